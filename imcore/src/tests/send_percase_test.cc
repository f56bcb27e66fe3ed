// Sending through a conversation: the send task against the messaging peer's send commands,
// with two logged-in users, a real store and the listener. One process per case.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "imcore/src/callbacks.h"
#include "imcore/src/link/pic_addr_key_task.h"
#include "imcore/src/link/upload_task.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/messages/msg_send_task.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/store/msg_store.h"
#include "imcore/src/tasks/task_queue.h"
#include "imcore/src/tests/support/fake_msg_parts.h"
#include "imcore/src/tests/support/msg_manager_fixture.h"
#include "platform/ProcessEnd.h"
#include "tests/peer/group/GroupPeer.h"
#include "tests/peer/im/MessagingPeer.h"
#include "tests/peer/sso/SsoCommandRouter.h"

namespace imcore {
namespace {

struct SendOutcome {
  std::atomic<int> calls{0};
  std::atomic<bool> on_main{true};
  int32_t code = 0;
  std::string text;
  BatchOprDetail detail;
};

class SendRecorder : public ISendMsg {
 public:
  explicit SendRecorder(std::shared_ptr<SendOutcome> out) : out_(std::move(out)) {}
  void Done() override { Record(0, ""); }
  void Fail(int32_t code, const std::string& text) override { Record(code, text); }

 private:
  void Record(int32_t code, const std::string& text) {
    out_->code = code;
    out_->text = text;
    if (!platform::MainLoop::instance().isMainThread()) out_->on_main = false;
    ++out_->calls;
    delete this;
  }
  std::shared_ptr<SendOutcome> out_;
};

class BatchRecorder : public IBatchOprCallback {
 public:
  explicit BatchRecorder(std::shared_ptr<SendOutcome> out) : out_(std::move(out)) {}
  void Done() override { Record(0, "", BatchOprDetail()); }
  void Fail(int32_t code, const std::string& text, const BatchOprDetail& detail) override {
    Record(code, text, detail);
  }

 private:
  void Record(int32_t code, const std::string& text, const BatchOprDetail& detail) {
    out_->code = code;
    out_->text = text;
    out_->detail = detail;
    ++out_->calls;
    delete this;
  }
  std::shared_ptr<SendOutcome> out_;
};

class SendTaskTest : public testing::MsgManagerFixture {
 protected:
  void SetUp() override {
    MsgManagerFixture::SetUp();
    InstallMsgSendStarters();
    std::map<std::string, uint64_t> table{{"stu_a", 1001}, {"tch_b", 2002}};
    for (int i = 0; i < 31; ++i) table["r" + std::to_string(i)] = 5000 + i;
    peer_.ServeIdConversion(table);
    for (const auto& [id, tiny] : table) groups_.AddUser(id, tiny);
    peer::group::GroupPeer::Group cls;
    cls.type = "AVChatRoom";
    cls.latestMsgSeq = 101;
    cls.members[1001] = {};
    cls.members[2002] = {};
    groups_.PutGroup("class1", cls);
    messaging_.SetTime(static_cast<uint32_t>(Now()) + 7);
    peer_.RegisterFrom("group_open_svc.group_msg_send",
                       [this](const std::string& from, const std::string& body) {
                         return Answer(messaging_.OnGroupMsgSend(from, body));
                       });
    peer_.RegisterFrom("im_open_msg.msg_send",
                       [this](const std::string& from, const std::string& body) {
                         return Answer(messaging_.OnC2CMsgSend(from, body));
                       });
    peer_.RegisterFrom("im_open_push.msg_push",
                       [this](const std::string& from, const std::string& body) {
                         messaging_.OnAck(from, body);
                         return testing::ImServicePeer::Reply("");
                       });
    BeforeLogin();
    ASSERT_TRUE(Login("stu_a", "1001"));
    ASSERT_TRUE(Login("tch_b", "2002"));
  }
  virtual void BeforeLogin() {}

  static testing::ScriptedReply Answer(const std::optional<std::string>& reply) {
    if (!reply) return testing::ScriptedReply{testing::ScriptedReply::Kind::kNoAnswer, "", 0, ""};
    return testing::ImServicePeer::Reply(*reply);
  }

  // Pushes reach their user's Task queue, as the SDK hands them over.
  void DeliverPush(const std::string& account, const std::string& body) {
    auto user = IMCoreCtx::GetInstance().GetUserImp(account);
    user->PostTask(UserJob::Detached([user, body] { user->ManualPush(body); }));
  }

  static MsgPtr Text(const std::string& text) {
    auto msg = std::make_shared<MsgNode>();
    auto* e = msg->record().add_elems();
    e->set_type(1);
    e->mutable_text_elem()->set_text(text);
    return msg;
  }

  SessionPtr Conversation(const std::string& user, int32_t type, const std::string& sid) {
    auto mm = Manager(user);
    SessionPtr s = mm->GetSession(type, sid);
    return s ? s : mm->NewSession(type, sid);
  }

  std::shared_ptr<SendOutcome> Send(const SessionPtr& s, const MsgPtr& msg, bool online = false) {
    auto out = std::make_shared<SendOutcome>();
    if (online) {
      Session::SendOnlineMsg(s, msg, new SendRecorder(out), 0);
    } else {
      Session::SendMsg(s, msg, new SendRecorder(out));
    }
    EXPECT_TRUE(platform::MainLoop::instance().runUntil([&] { return out->calls.load() > 0; }));
    Settle();
    return out;
  }

  // Lets queued pushes, store writes and listener calls of both users run.
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      for (const char* id : {"stu_a", "tch_b"}) {
        ASSERT_TRUE(DrainTask(*Manager(id)));
        ASSERT_TRUE(DrainIO(*Manager(id)));
      }
      platform::MainLoop::instance().runPending();
    }
  }

  std::vector<MsgPtr> Stored(const std::string& user, int32_t type, const std::string& sid) {
    std::vector<MsgPtr> msgs;
    SessionPtr s = Manager(user)->GetSessionCache().GetSession(type, sid);
    if (s) Manager(user)->GetMsgStore()->ReadMsgs(s, 100, msgs, nullptr, true);
    return msgs;
  }

  std::vector<MsgPtr> TakeFresh() {
    std::lock_guard<std::mutex> lock(notify_->mu);
    std::vector<MsgPtr> out;
    for (const auto& batch : notify_->fresh) out.insert(out.end(), batch.begin(), batch.end());
    notify_->fresh.clear();
    return out;
  }

  peer::sso::SsoPeerAccounts accounts_;
  peer::sso::SsoCommandRouter router_{accounts_, [] { return int64_t{1700000000000}; }};
  peer::group::GroupPeer groups_{router_};
  peer::im::MessagingPeer messaging_{
      groups_,
      [this](const std::string& account, const std::string& body) { DeliverPush(account, body); }};
};

TEST_F(SendTaskTest, GroupSend) {
  auto mm = Manager("tch_b");
  mm->GetGroupSeqCache().Update("class1", [](GroupSeqCache::Pair& p) { p.latest = 60; });
  SessionPtr s = Conversation("tch_b", 2, "class1");
  MsgPtr msg = Text("LiveCommand_CloseCamera");
  auto out = std::make_shared<SendOutcome>();
  Session::SendMsg(s, msg, new SendRecorder(out));
  // Before the reply the message carries the cached latest seq.
  ASSERT_TRUE(testing::OnTaskQueue("tch_b", [] {}));
  EXPECT_EQ(msg->record().seq(), 60u);
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return out->calls.load() > 0; }));
  Settle();

  EXPECT_EQ(out->calls.load(), 1);
  EXPECT_EQ(out->code, 0) << out->text;
  EXPECT_TRUE(out->on_main.load());
  EXPECT_EQ(msg->record().seq(), 101u);
  EXPECT_EQ(msg->record().server_time(), Now() + 7);
  EXPECT_EQ(msg->record().status(), 2);
  uint64_t pair = mm->GetGroupSeqCache().Get("class1");
  EXPECT_GE(pair & 0xffffffffu, 101u);
  EXPECT_GE(pair >> 32, 101u);
  uint64_t latest = 0;
  ASSERT_TRUE(mm->GetMsgStore()->ReadGroupMsgLatestSeq("class1", latest));
  EXPECT_GE(latest, 101u);
  std::vector<MsgPtr> stored = Stored("tch_b", 2, "class1");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->record().seq(), 101u);
  EXPECT_EQ(stored[0]->record().status(), 2);

  // The student gets it by push from the teacher; the teacher's own echo is no new message.
  std::vector<MsgPtr> fresh = TakeFresh();
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0]->identifier(), "stu_a");
  EXPECT_EQ(Msg(fresh[0]).GetSender(), "tch_b");
  EXPECT_EQ(fresh[0]->record().elems(0).text_elem().text(), "LiveCommand_CloseCamera");
  EXPECT_EQ(Stored("tch_b", 2, "class1").size(), 1u);
}

// A conversation node made off the cache (as a conversation object does when the cache has no
// entry yet) while another node of the same conversation gets cached meanwhile: the message goes
// into the cached node, and the second node is freed once its holders let go.
TEST_F(SendTaskTest, SecondNodeOfACachedConversationIsNotKeptByItsMessage) {
  auto mm = Manager("tch_b");
  SessionPtr cached = mm->GetSessionCache().NewSession(2, "class1");
  SessionPtr second = mm->NewSession(2, "class1");
  ASSERT_NE(second, cached);
  MsgPtr msg = Text("hello");
  auto out = Send(second, msg);
  EXPECT_EQ(out->code, 0) << out->text;
  EXPECT_EQ(msg->session(), cached);
  const std::weak_ptr<SessionNode> gone = second;
  second.reset();
  EXPECT_TRUE(gone.expired()) << "the message keeps the second node alive";
  std::vector<MsgPtr> kept = cached->GetCachedMsgs(10, nullptr);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]->record().elems(0).text_elem().text(), "hello");
}

TEST_F(SendTaskTest, C2CSend) {
  SessionPtr s = Conversation("stu_a", 1, "tch_b");
  MsgPtr msg = Text("LiveCommand_ImReady__3");
  const uint64_t own_seq = msg->record().seq();
  auto out = Send(s, msg);
  EXPECT_EQ(out->code, 0) << out->text;
  EXPECT_EQ(peer_.Bodies("tarsk.pbuseridtotinyid").size(), 1u) << "receiver converted first";
  EXPECT_EQ(peer_.Bodies("im_open_msg.msg_send").size(), 1u);
  EXPECT_EQ(msg->record().seq(), own_seq);
  EXPECT_EQ(msg->record().server_time(), Now() + 7);
  EXPECT_EQ(msg->record().status(), 2);
  std::vector<MsgPtr> fresh = TakeFresh();
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0]->identifier(), "tch_b");
  EXPECT_EQ(Msg(fresh[0]).GetSender(), "stu_a");
}

TEST_F(SendTaskTest, UnknownReceiverFailsWithoutRequest) {
  SessionPtr s = Conversation("stu_a", 1, "nobody");
  MsgPtr msg = Text("hello");
  auto out = Send(s, msg);
  EXPECT_EQ(out->code, 6011);
  EXPECT_EQ(out->text, "to user invalid");
  EXPECT_TRUE(peer_.Bodies("im_open_msg.msg_send").empty());
  std::vector<MsgPtr> stored = Stored("stu_a", 1, "nobody");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->record().status(), 3);
}

TEST_F(SendTaskTest, OnlineSendIsNeitherCachedNorStored) {
  Manager("tch_b")->GetGroupSeqCache().Update("class1",
                                              [](GroupSeqCache::Pair& p) { p.latest = 60; });
  SessionPtr s = Conversation("tch_b", 2, "class1");
  MsgPtr msg = Text("LiveCommand_Ping");
  auto out = Send(s, msg, true);
  EXPECT_EQ(out->code, 0) << out->text;
  EXPECT_EQ(peer_.Bodies("group_open_svc.group_msg_send").size(), 1u);
  EXPECT_EQ(msg->record().seq(), 60u) << "the cached latest, not the reply's 101";
  EXPECT_EQ(msg->record().server_time(), 0);
  EXPECT_TRUE(Stored("tch_b", 2, "class1").empty());
  EXPECT_TRUE(s->GetCachedMsgs(20, nullptr).empty());
  // The teacher's own echo is dropped; the student gets the push.
  std::vector<MsgPtr> fresh = TakeFresh();
  for (const auto& m : fresh) EXPECT_EQ(m->identifier(), "stu_a");
}

TEST_F(SendTaskTest, Failures) {
  struct Row {
    const char* what;
    std::function<void()> arm;
    int32_t code;
    std::string text;
  };
  std::vector<Row> rows = {
      {"server code", [&] { messaging_.FailNextSend(10017, "muted"); }, 10017, "muted"},
      {"unparsable reply", [&] { messaging_.MalformNextSend(); }, 6001, "parse response failed"},
      {"sso failure",
       [&] {
         peer_.Register("group_open_svc.group_msg_send", [](const std::string&) {
           return testing::ImServicePeer::Failure(-302, "sso timeout");
         });
       },
       -302, "sso timeout"},
  };
  SessionPtr s = Conversation("tch_b", 2, "class1");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.arm();
    MsgPtr msg = Text(row.what);
    auto out = Send(s, msg);
    EXPECT_EQ(out->calls.load(), 1);
    EXPECT_EQ(out->code, row.code);
    EXPECT_EQ(out->text, row.text);
    EXPECT_EQ(msg->record().status(), 3);
  }
  std::vector<MsgPtr> stored = Stored("tch_b", 2, "class1");
  ASSERT_EQ(stored.size(), rows.size());
  for (const auto& m : stored) EXPECT_EQ(m->record().status(), 3);

  // Sending a failed message again replaces its stored copy.
  peer_.RegisterFrom("group_open_svc.group_msg_send",
                     [this](const std::string& from, const std::string& body) {
                       return Answer(messaging_.OnGroupMsgSend(from, body));
                     });
  MsgPtr again = Text("again");
  messaging_.FailNextSend(10017, "muted");
  EXPECT_EQ(Send(s, again)->code, 10017);
  clock_.advance(std::chrono::seconds(5));
  EXPECT_EQ(Send(s, again)->code, 0);
  stored = Stored("tch_b", 2, "class1");
  int copies = 0;
  for (const auto& m : stored) {
    if (m->record().elems(0).text_elem().text() != "again") continue;
    ++copies;
    EXPECT_EQ(m->record().status(), 2);
  }
  EXPECT_EQ(copies, 1);
}

TEST_F(SendTaskTest, LostConversationAfterReplyEndsDone) {
  SessionPtr s = Conversation("tch_b", 2, "class1");
  MsgPtr msg = Text("detached");
  // The conversation link goes while the request is out.
  peer_.RegisterFrom("group_open_svc.group_msg_send",
                     [this, msg](const std::string& from, const std::string& body) {
                       // The sending copy is written before the link goes.
                       EXPECT_TRUE(DrainIO(*Manager("tch_b")));
                       {
                         std::lock_guard<std::mutex> lock(msg->mutex());
                         msg->SetSession(nullptr);
                       }
                       return Answer(messaging_.OnGroupMsgSend(from, body));
                     });
  auto out = Send(s, msg);
  EXPECT_EQ(out->code, 0) << out->text;
  EXPECT_EQ(msg->record().status(), 2);
}

// The two kinds of send a logout meets: one-to-one and to a group.
struct SendRow {
  const char* user;
  int32_t type;
  const char* sid;
  const char* cmd;
};
const SendRow kSendRows[] = {{"stu_a", 1, "tch_b", "im_open_msg.msg_send"},
                             {"tch_b", 2, "class1", "group_open_svc.group_msg_send"}};

// The messaging peer's replies to a row's sends, held until the case lets each go (from any
// thread), in the order the sends came.
struct HeldReplies {
  struct Held {
    testing::ScriptedReply::Responder answer;
    testing::ScriptedReply reply;
  };
  std::mutex mu;
  std::vector<Held> held;  // guarded by mu
  size_t size() {
    std::lock_guard<std::mutex> lock(mu);
    return held.size();
  }
  // Lets reply `i` go.
  void Answer(size_t i) {
    Held h;
    {
      std::lock_guard<std::mutex> lock(mu);
      h = held.at(i);
    }
    h.answer(h.reply);
  }
};

// Holds the messaging peer's replies to the row's send command.
std::shared_ptr<HeldReplies> HoldReplies(testing::ImServicePeer& peer,
                                         peer::im::MessagingPeer& messaging, const SendRow& row) {
  auto held = std::make_shared<HeldReplies>();
  const bool group = row.type == 2;
  peer.RegisterFrom(
      row.cmd, [&messaging, held, group](const std::string& from, const std::string& body) {
        const std::optional<std::string> answer =
            group ? messaging.OnGroupMsgSend(from, body) : messaging.OnC2CMsgSend(from, body);
        testing::ScriptedReply reply =
            answer ? testing::ImServicePeer::Reply(*answer)
                   : testing::ScriptedReply{testing::ScriptedReply::Kind::kNoAnswer, "", 0, ""};
        testing::ScriptedReply later{testing::ScriptedReply::Kind::kLater, "", 0, ""};
        later.later = [held, reply](testing::ScriptedReply::Responder respond) {
          std::lock_guard<std::mutex> lock(held->mu);
          held->held.push_back({std::move(respond), reply});
        };
        return later;
      });
  return held;
}

// Holds one of a user's queues from inside one of its jobs until the queue is asked to stop or to
// finish its answers (the logout has begun), so that what is queued behind it is still queued
// when the logout comes.
struct QueueGate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::atomic<bool> done{false};
  void Open() {
    if (!done.exchange(true)) open.set_value();
  }
};
// Read by the hook on whichever thread stops a queue; the gates live as long as the process.
std::atomic<QueueGate*> g_task_gate{nullptr}, g_io_gate{nullptr};
void OpenQueueGate(const std::string& name) {
  QueueGate* gate = name == "Task" ? g_task_gate.load() : name == "IO" ? g_io_gate.load() : nullptr;
  if (gate) gate->Open();
}

// A logout while two sends are out: the send whose reply has come (its resumption still waits on
// the "Task" queue, and the store has not written the sending copy yet) is answered as the server
// answered it, once, and stored as sent; the send the server has not answered yet is answered once
// with "not logged in" by the logout itself, stored as failed, and its reply after the logout
// changes nothing.
TEST_F(SendTaskTest, ALogoutAnswersEachSendAsTheServerDid) {
  const auto& rows = kSendRows;
  for (const SendRow& row : rows) {
    SCOPED_TRACE(row.cmd);
    std::shared_ptr<HeldReplies> held = HoldReplies(peer_, messaging_, row);
    const auto answer = [&](size_t i) { held->Answer(i); };

    auto user = IMCoreCtx::GetInstance().GetUserImp(row.user);
    static QueueGate task_gates[std::size(rows)], io_gates[std::size(rows)];
    QueueGate& task_gate = task_gates[&row - rows];
    QueueGate& io_gate = io_gates[&row - rows];
    g_task_gate = &task_gate;
    g_io_gate = &io_gate;
    const auto hold = [&](QueueGate& gate, bool io) {
      auto entered = std::make_shared<std::atomic<bool>>(false);
      auto job = UserJob::Detached([entered, opened = gate.opened] {
        *entered = true;
        opened.wait();
      });
      return (io ? user->PostIOTask(job) : user->PostTask(job)) &&
             testing::WaitFor([&] { return entered->load(); });
    };
    ASSERT_TRUE(hold(io_gate, /*io=*/true));

    SessionPtr s = Conversation(row.user, row.type, row.sid);
    MsgPtr replied = Text("LiveCommand_QuitRoom");
    MsgPtr unanswered = Text("still out");
    auto replied_out = std::make_shared<SendOutcome>();
    auto unanswered_out = std::make_shared<SendOutcome>();
    Session::SendMsg(s, replied, new SendRecorder(replied_out));
    Session::SendMsg(s, unanswered, new SendRecorder(unanswered_out));
    ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return held->size() == 2; }));

    ASSERT_TRUE(hold(task_gate, /*io=*/false));
    answer(0);  // the server's reply to the first send: its resumption queues behind the hold
    platform::MainLoop::instance().runPending();
    std::shared_ptr<MsgStore> store = Manager(row.user)->GetMsgStore();
    user.reset();

    TaskQueue::SetStopHookForTesting(&OpenQueueGate);
    IMCoreCtx::GetInstance().UnInitUser(row.user);
    const bool heard =
        platform::MainLoop::instance().runUntil([&] { return replied_out->calls.load() > 0; });
    task_gate.Open();  // whatever the logout did, the holds end
    io_gate.Open();
    ASSERT_TRUE(heard);
    // Refused at the logout, not when a reply or a time-out comes.
    EXPECT_TRUE(platform::MainLoop::instance().runUntil(
        [&] { return unanswered_out->calls.load() > 0; }, std::chrono::seconds(2)));
    answer(1);  // the second send's reply comes after the logout
    for (int i = 0; i < 3; ++i) platform::MainLoop::instance().runPending();
    TaskQueue::SetStopHookForTesting(nullptr);

    EXPECT_EQ(replied_out->calls.load(), 1);
    EXPECT_EQ(replied_out->code, 0) << replied_out->text;
    EXPECT_EQ(replied->record().status(), 2);
    EXPECT_EQ(unanswered_out->calls.load(), 1);
    EXPECT_EQ(unanswered_out->code, err::kNotLogin) << unanswered_out->text;
    std::vector<MsgPtr> stored;
    store->ReadMsgs(s, 100, stored, nullptr, true);
    int sent = 0, failed = 0;
    for (const auto& m : stored) {
      if (m->record().elems(0).text_elem().text() == "LiveCommand_QuitRoom") {
        ++sent;
        EXPECT_EQ(m->record().status(), 2);
      }
      if (m->record().elems(0).text_elem().text() == "still out") {
        ++failed;
        EXPECT_EQ(m->record().status(), 3) << "stored as its answer says";
      }
    }
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(failed, 1);
  }
}

// Set while a case wants the server's reply to come just as the logout begins: the hook of the
// user's queues runs it, on a thread of its own as the link's, once the logout's finish waits for
// the "Task" queue, then lets the queue go on.
std::function<void()>* g_reply_at_logout = nullptr;
void ReplyAtLogout(const std::string& name) {
  if (name != "Task" || !g_reply_at_logout) return;
  std::function<void()> reply = std::move(*g_reply_at_logout);
  g_reply_at_logout = nullptr;
  std::thread link(reply);
  link.join();
  OpenQueueGate(name);
}

// A reply that reaches the core while the logout finishes (on the link's thread, after the finish
// looked at what was queued) answers its send as the server did, once, and stores it as sent.
TEST_F(SendTaskTest, AReplyThatComesWhileTheLogoutFinishesAnswersItsSend) {
  const auto& rows = kSendRows;
  for (const SendRow& row : rows) {
    SCOPED_TRACE(row.cmd);
    std::shared_ptr<HeldReplies> held = HoldReplies(peer_, messaging_, row);
    auto user = IMCoreCtx::GetInstance().GetUserImp(row.user);
    SessionPtr s = Conversation(row.user, row.type, row.sid);
    MsgPtr msg = Text("LiveCommand_QuitRoom");
    auto out = std::make_shared<SendOutcome>();
    Session::SendMsg(s, msg, new SendRecorder(out));
    ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return held->size() == 1; }));
    ASSERT_TRUE(DrainIO(*Manager(row.user)));
    std::function<void()> reply = [held] { held->Answer(0); };
    std::shared_ptr<MsgStore> store = Manager(row.user)->GetMsgStore();

    // The finish waits for a job running on "Task"; the reply comes then.
    static QueueGate task_gates[std::size(rows)];
    g_task_gate = &task_gates[&row - rows];
    auto entered = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(user->PostTask(UserJob::Detached([entered, opened = g_task_gate.load()->opened] {
      *entered = true;
      opened.wait();
    })));
    ASSERT_TRUE(testing::WaitFor([&] { return entered->load(); }));
    user.reset();
    g_reply_at_logout = &reply;
    TaskQueue::SetStopHookForTesting(&ReplyAtLogout);
    IMCoreCtx::GetInstance().UnInitUser(row.user);
    TaskQueue::SetStopHookForTesting(nullptr);
    g_task_gate.load()->Open();
    EXPECT_EQ(g_reply_at_logout, nullptr) << "the reply never came";
    ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return out->calls.load() > 0; }));
    for (int i = 0; i < 3; ++i) platform::MainLoop::instance().runPending();

    EXPECT_EQ(out->calls.load(), 1);
    EXPECT_EQ(out->code, 0) << out->text;
    EXPECT_EQ(msg->record().status(), 2);
    std::vector<MsgPtr> stored;
    store->ReadMsgs(s, 100, stored, nullptr, true);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->record().status(), 2);
  }
}

// Once the process's end has fixed its deadline, a logout waits within what is left of it, not
// for its own whole bound: a store job that stalls holds the logout only that long.
TEST_F(SendTaskTest, ALogoutDuringTheEndWaitsWithinWhatIsLeftOfItsDeadline) {
  auto user = IMCoreCtx::GetInstance().GetUserImp("stu_a");
  QueueGate stalled;
  auto entered = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(user->PostIOTask(UserJob::Detached([entered, opened = stalled.opened] {
    *entered = true;
    opened.wait();
  })));
  ASSERT_TRUE(testing::WaitFor([&] { return entered->load(); }));
  // A reply's store write behind it: the logout waits for it.
  ASSERT_TRUE(user->PostIOTask(UserJob::Answer([] {}, nullptr)));
  user.reset();
  platform::ProcessEnd::process().sharedWait(std::chrono::milliseconds(200));
  std::atomic<bool> returned{false};
  std::thread logout([&] {
    IMCoreCtx::GetInstance().UnInitUser("stu_a");
    returned = true;
  });
  // The core's clock goes past what the end had left, and far short of the logout's own bound.
  for (int ms = 0; ms < 250 && !returned.load(); ms += 10) {
    clock_.advance(std::chrono::milliseconds(10));
    testing::WaitFor([&] { return returned.load(); }, 20);
  }
  const bool within = returned.load();
  while (!returned.load()) {  // the old bound: let it go
    clock_.advance(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  logout.join();
  stalled.Open();
  EXPECT_TRUE(within) << "the logout waited past the end's deadline";
}

TEST_F(SendTaskTest, Batch) {
  auto batch = [&](std::vector<std::string> users) {
    auto out = std::make_shared<SendOutcome>();
    MsgPtr msg = Text("LiveCommand_Batch");
    IMCoreCtx::GetInstance().GetUserImp("tch_b")->SendMsgToMultiUsers(users, msg,
                                                                      new BatchRecorder(out));
    EXPECT_TRUE(platform::MainLoop::instance().runUntil([&] { return out->calls.load() > 0; }));
    Settle();
    EXPECT_FALSE(msg->session()) << "the caller's message stays unbound";
    return out;
  };
  std::vector<std::string> thirty;
  for (int i = 0; i < 30; ++i) thirty.push_back("r" + std::to_string(i));
  auto out = batch(thirty);
  EXPECT_EQ(out->code, 0) << out->text;
  EXPECT_EQ(peer_.Bodies("im_open_msg.msg_send").size(), 30u);

  std::vector<std::string> many = thirty;
  many.push_back("r30");
  out = batch(many);
  EXPECT_EQ(out->code, 6017);
  EXPECT_EQ(out->detail.succ_cnt + out->detail.fail_cnt, 0u);
  EXPECT_TRUE(out->detail.errs.empty());
  EXPECT_EQ(peer_.Bodies("im_open_msg.msg_send").size(), 30u);

  out = batch({"r0", "ghost1", "r1", "ghost2", "r2"});
  EXPECT_EQ(out->code, 6003);
  EXPECT_EQ(out->detail.succ_cnt, 3u);
  EXPECT_EQ(out->detail.fail_cnt, 2u);
  ASSERT_EQ(out->detail.errs.size(), 2u);
  EXPECT_EQ(out->detail.errs[0].identifier, "ghost1");
  EXPECT_EQ(out->detail.errs[1].identifier, "ghost2");
  EXPECT_EQ(out->detail.errs[0].code, 6011);
  // Each receiver's conversation has its own row with its own status.
  for (const char* id : {"r0", "r1", "r2"}) {
    auto rows = Stored("tch_b", 1, id);
    ASSERT_FALSE(rows.empty()) << id;
    EXPECT_EQ(rows.back()->record().status(), 2) << id;
  }
  for (const char* id : {"ghost1", "ghost2"}) {
    auto rows = Stored("tch_b", 1, id);
    ASSERT_EQ(rows.size(), 1u) << id;
    EXPECT_EQ(rows[0]->record().status(), 3) << id;
  }
}

// ---- uploads ----

// Each user's transfer engine answers uploads on its own thread: a path containing "bad" fails
// with (7300, "upload refused"), reaching the sender as 7300 + 115000, any other gets the three
// picture variants (or the video and its snapshot, or one file entry).
class SendUploadTest : public SendTaskTest {
 protected:
  void BeforeLogin() override {
    world_ = &testing::InstallFakeParts(false);  // the fakes already in place; their record
    UserParts::Update([this](UserParts& p) {
      p.transfer_engine = [this] {
        auto e = std::make_unique<testing::RecordingEngine>();
        e->answer_uploads = [](const std::string& path, int32_t type) {
          testing::RecordingEngine::UploadAnswer a;
          if (path.find("bad") != std::string::npos) {
            a.code = 7300;
            a.text = "upload refused";
            return a;
          }
          if (type == 1) {
            a.entries = {{"pic", 1, "https://files/orig", 1000, 1280, 960, 2, 0},
                         {"pic", 2, "https://files/thumb", 100, 0, 0, 2, 0},
                         {"pic", 4, "https://files/large", 500, 0, 0, 2, 0}};
          } else if (type == 5) {  // the video (type 2), then its snapshot (type 0)
            a.entries = {{"file-5", 2, "https://files/v", 10, 0, 0, 0, 2},
                         {"snap-5", 0, "https://files/s", 5, 0, 0, 0, 2}};
          } else {
            a.entries = {{"file-" + std::to_string(type), 0, "https://files/f", 10, 0, 0, 0, 2}};
          }
          return a;
        };
        std::lock_guard<std::mutex> lock(engines_mu_);
        engines_.push_back(e.get());
        return std::unique_ptr<ITransferEngine>(std::move(e));
      };
    });
  }
  // The engine of the user logged in `n`-th (0 stu_a, 1 tch_b).
  testing::RecordingEngine* Engine(size_t n) {
    std::lock_guard<std::mutex> lock(engines_mu_);
    return n < engines_.size() ? engines_[n] : nullptr;
  }
  static MsgPtr Pictures(const std::vector<std::string>& paths, uint64_t flag = 0) {
    auto msg = std::make_shared<MsgNode>();
    for (const std::string& p : paths) {
      auto* e = msg->record().add_elems();
      e->set_type(4);
      e->set_data(p);
    }
    auto* t = msg->record().add_elems();
    t->set_type(1);
    t->mutable_text_elem()->set_text("see the board");
    msg->record().set_flag(flag);
    return msg;
  }
  std::vector<std::pair<int32_t, int32_t>> UploadEvents() {
    std::lock_guard<std::mutex> lock(world_->mu);
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const auto& ev : world_->event_codes) {
      if (ev.first == 3 || ev.first == 5 || ev.first == 7 || ev.first == 15) out.push_back(ev);
    }
    return out;
  }
  // tch_b sends two pictures whose uploads its engine holds; `cbs` gets their answer callbacks.
  void SendTwoHeldPictures(const std::shared_ptr<SendOutcome>& out,
                           std::vector<openfalmo::ITransCallback*>* cbs) {
    testing::RecordingEngine* engine = Engine(1);
    ASSERT_NE(engine, nullptr);
    engine->setFalmoSessionInfo("t", "k");
    {
      std::lock_guard<std::mutex> lock(engine->mu);
      engine->answer_uploads = nullptr;  // answered by hand
    }
    Session::SendMsg(Conversation("tch_b", 2, "class1"), Pictures({"/p/a.jpg", "/p/b.jpg"}),
                     new SendRecorder(out));
    ASSERT_TRUE(testing::WaitFor([&] {
      std::lock_guard<std::mutex> lock(engine->mu);
      *cbs = engine->uploads;
      return cbs->size() == 2;
    }));
    std::lock_guard<std::mutex> lock(engine->mu);
    EXPECT_EQ(engine->busi_ids, (std::vector<uint32_t>{1, 1}));  // a group session's uploads
  }
  std::vector<std::string> Log(testing::RecordingEngine* e) {
    std::lock_guard<std::mutex> lock(e->mu);
    return e->upload_log;
  }

  testing::FakeWorld* world_ = nullptr;
  std::mutex engines_mu_;
  std::vector<testing::RecordingEngine*> engines_;
};

TEST_F(SendUploadTest, CopiedMessageUploadsNothing) {
  ASSERT_NE(Engine(1), nullptr);
  Engine(1)->setFalmoSessionInfo("t", "k");
  MsgPtr msg = Pictures({"/pics/board.jpg"}, 8);
  auto out = Send(Conversation("tch_b", 2, "class1"), msg);
  EXPECT_EQ(out->code, 0) << out->text;
  EXPECT_TRUE(Log(Engine(1)).empty());
  EXPECT_TRUE(UploadEvents().empty());
  EXPECT_EQ(msg->record().elems(0).image_elem().orig_url(), "");
}

TEST_F(SendUploadTest, TwoPicturesTheSecondFailing) {
  ASSERT_NE(Engine(1), nullptr);
  Engine(1)->setFalmoSessionInfo("t", "k");
  MsgPtr msg = Pictures({"/pics/one.jpg", "/pics/two-bad.jpg"});
  auto out = Send(Conversation("tch_b", 2, "class1"), msg);
  EXPECT_EQ(out->calls.load(), 1);
  EXPECT_TRUE(out->on_main.load());
  EXPECT_EQ(out->code, 7300 + 115000);  // engine codes are moved past the core's own
  EXPECT_EQ(out->text, "upload refused");
  // Both uploads ran to their end; both events reported, in element order.
  EXPECT_EQ(Log(Engine(1)), (std::vector<std::string>{"1:/pics/one.jpg", "1:/pics/two-bad.jpg"}));
  EXPECT_EQ(UploadEvents(), (std::vector<std::pair<int32_t, int32_t>>{{3, 0}, {3, 7300 + 115000}}));
  EXPECT_EQ(msg->record().status(), 3);
  // The first picture's result was written into its element all the same.
  EXPECT_EQ(msg->record().elems(0).image_elem().orig_url(), "https://files/orig");
  EXPECT_TRUE(messaging_.relayed().empty());
  std::vector<MsgPtr> stored = Stored("tch_b", 2, "class1");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->record().status(), 3);
}

TEST_F(SendUploadTest, UninitialisedEngineFetchesKeysFirst) {
  ASSERT_NE(Engine(1), nullptr);
  ASSERT_FALSE(Engine(1)->isSessionReady());
  peer_.Register(UpdatePicAddrAndKeyTask::kCmd, [this](const std::string& body) {
    return testing::ImServicePeer::Reply(messaging_.OnGetKeyAndIp(body));
  });
  const size_t keysBefore = peer_.Bodies(UpdatePicAddrAndKeyTask::kCmd).size();
  MsgPtr msg = Pictures({"/pics/one.jpg"});
  auto out = Send(Conversation("tch_b", 1, "stu_a"), msg);
  EXPECT_EQ(out->code, 0) << out->text;
  EXPECT_GE(peer_.Bodies(UpdatePicAddrAndKeyTask::kCmd).size(), keysBefore + 1);
  EXPECT_TRUE(Engine(1)->isSessionReady());
  // The upload left only once the engine held the session the reply gave.
  EXPECT_EQ(Log(Engine(1)), (std::vector<std::string>{"1:/pics/one.jpg"}));
  EXPECT_EQ(UploadEvents(), (std::vector<std::pair<int32_t, int32_t>>{{3, 0}}));
  const auto& img = msg->record().elems(0).image_elem();
  EXPECT_EQ(img.uuid(), "pic");
  EXPECT_EQ(img.format(), 2);
  EXPECT_EQ(img.orig_url(), "https://files/orig");
  EXPECT_EQ(img.orig_width(), 1280);
  EXPECT_EQ(img.thumb_url(), "https://files/thumb");
  EXPECT_EQ(img.thumb_height(), 198);
  EXPECT_EQ(img.large_url(), "https://files/large");
  EXPECT_EQ(img.large_height(), 720);
  EXPECT_EQ(msg->record().status(), 2);
  std::vector<MsgPtr> stored = Stored("tch_b", 1, "stu_a");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->record().elems(0).image_elem().orig_url(), "https://files/orig");
}

TEST_F(SendUploadTest, SoundFileAndVideoResults) {
  ASSERT_NE(Engine(1), nullptr);
  Engine(1)->setFalmoSessionInfo("t", "k");
  auto msg = std::make_shared<MsgNode>();
  auto* sound = msg->record().add_elems();
  sound->set_type(5);
  sound->set_data("voice bytes");  // no path: handed over through a temporary file
  auto* file = msg->record().add_elems();
  file->set_type(7);
  file->mutable_file_elem()->set_path("/docs/notes.pdf");
  auto* video = msg->record().add_elems();
  video->set_type(15);
  const std::string clips = ::testing::TempDir() + "/send_clips_" + std::to_string(::getpid());
  std::filesystem::create_directories(clips);
  std::ofstream(clips + "/lesson.mp4") << "video bytes";
  std::ofstream(clips + "/lesson.jpg") << "snap";
  video->mutable_video_elem()->set_video_path(clips + "/lesson.mp4");
  video->mutable_video_elem()->set_snapshot_path(clips + "/lesson.jpg");
  auto out = Send(Conversation("tch_b", 2, "class1"), msg);
  EXPECT_EQ(out->code, 0) << out->text;
  const auto log = Log(Engine(1));
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].rfind("4:", 0), 0u);
  EXPECT_NE(log[0], "4:");
  EXPECT_EQ(log[1], "3:/docs/notes.pdf");
  EXPECT_EQ(log[2].rfind("5:", 0), 0u);  // the snapshot and the video joined into one file
  EXPECT_FALSE(std::filesystem::exists(log[2].substr(2)));  // and removed after the answer
  EXPECT_EQ(UploadEvents(), (std::vector<std::pair<int32_t, int32_t>>{{5, 0}, {15, 0}, {7, 0}}));
  const pb::Msg& r = msg->record();
  EXPECT_EQ(r.elems(0).data(), "");  // the bytes left with the upload
  EXPECT_EQ(r.elems(0).sound_elem().uuid(), "file-4");
  EXPECT_EQ(r.elems(0).sound_elem().business_id(), 1);  // a group message
  EXPECT_EQ(r.elems(0).sound_elem().download_flag(), 2);
  ASSERT_EQ(r.elems(1).file_elem().urls_size(), 1);
  EXPECT_EQ(r.elems(1).file_elem().urls(0), "https://files/f");
  EXPECT_EQ(r.elems(2).video_elem().video_uuid(), "file-5");
  ASSERT_EQ(r.elems(2).video_elem().video_urls_size(), 1);
  EXPECT_EQ(r.elems(2).video_elem().video_urls(0), "https://files/v");
  EXPECT_EQ(r.elems(2).video_elem().video_size(), 11);  // the local sizes, not the reply's
  EXPECT_EQ(r.elems(2).video_elem().snapshot_uuid(), "snap-5");
  EXPECT_EQ(r.elems(2).video_elem().snapshot_size(), 4);
}

// The user goes while both uploads are out: the first answer's resumption is refused, the send
// answers 6014 and is freed with its upload tasks; the second, later answer finds nothing.
TEST_F(SendUploadTest, LateUploadAnswerAfterTheUserWent) {
  auto out = std::make_shared<SendOutcome>();
  std::vector<openfalmo::ITransCallback*> cbs;
  ASSERT_NO_FATAL_FAILURE(SendTwoHeldPictures(out, &cbs));
  IMCoreCtx::GetInstance().UnInitUser("tch_b");  // the tear-down goes on on its own thread
  std::thread([&] { cbs[0]->OnSuccess({{"a", 1, "https://files/a", 1, 0, 0, 0, 0}}); }).join();
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return out->calls.load() > 0; }));
  EXPECT_EQ(out->code, 6014);
  std::thread([&] { cbs[1]->OnError(7300, "late"); }).join();
  platform::MainLoop::instance().runPending();
  EXPECT_EQ(out->calls.load(), 1);
}

// The second answer, given from inside the first one's window: past the waiting table's lock,
// before the first resumption is queued. Refused with the user gone, it would end the chain and
// free both upload tasks there, unless the first resumption already holds the chain.
std::function<void()> g_send_second_answer;
void SendAnswerInTheWindow() {
  if (auto second = std::exchange(g_send_second_answer, nullptr)) std::thread(second).join();
}

TEST_F(SendUploadTest, AnswerRacingTheChainsRefusalReadsNoFreedTask) {
  auto out = std::make_shared<SendOutcome>();
  std::vector<openfalmo::ITransCallback*> cbs;
  ASSERT_NO_FATAL_FAILURE(SendTwoHeldPictures(out, &cbs));
  IMCoreCtx::GetInstance().UnInitUser("tch_b");  // resumptions are refused from here on
  g_send_second_answer = [&] { cbs[1]->OnError(7300, "second"); };
  UploadTask::SetAnswerHookForTesting(&SendAnswerInTheWindow);
  std::thread([&] { cbs[0]->OnSuccess({{"a", 1, "https://files/a", 1, 0, 0, 0, 0}}); }).join();
  UploadTask::SetAnswerHookForTesting(nullptr);
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return out->calls.load() > 0; }));
  platform::MainLoop::instance().runPending();
  EXPECT_EQ(out->calls.load(), 1);
  EXPECT_EQ(out->code, 6014);
}

}  // namespace
}  // namespace imcore
