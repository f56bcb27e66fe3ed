// Conversation steps behind the client's conversation object: unread counts, the last cached
// messages, local save and import, deletion of local messages, drafts, and the answers of an
// empty conversation handle.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "imcore/src/callbacks.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/store/msg_store.h"
#include "imcore/src/tests/support/msg_manager_fixture.h"

namespace imcore {
namespace {

// Records the one answer of any conversation callback and the thread it came on.
struct SessOpsAnswer : ISendMsg, IGetMsgs, IDeleteLocalMsg, ISetReadMsg {
  std::atomic<int> calls{0};
  int32_t code = 0;
  std::string text;
  std::thread::id thread;
  bool done = false;
  void Done() override { Note(true, 0, ""); }
  void Done(const std::vector<MsgPtr>&) override { Note(true, 0, ""); }
  void Fail(int32_t c, const std::string& t) override { Note(false, c, t); }
  void Note(bool ok, int32_t c, const std::string& t) {
    done = ok;
    code = c;
    text = t;
    thread = std::this_thread::get_id();
    ++calls;
  }
};

class SessionOpsTest : public testing::MsgManagerFixture {
 protected:
  void SetUp() override {
    MsgManagerFixture::SetUp();
    ASSERT_TRUE(Login("stu_a", "10001"));
    mm_ = Manager("stu_a");
    ASSERT_TRUE(mm_);
  }
  SessionPtr Conv(int32_t type, const std::string& sid) {
    return mm_->GetSessionCache().NewSession(type, sid);
  }
  MsgPtr Message(const SessionPtr& s, uint64_t seq, int64_t time, bool read, int32_t status = 2) {
    pb::Msg r;
    r.set_seq(seq);
    r.set_rand(1000 + seq);
    r.set_server_time(time);
    r.set_client_time(time);
    r.set_is_read(read);
    r.set_status(status);
    r.set_sender("bob");
    return std::make_shared<MsgNode>(r, s);
  }
  std::shared_ptr<MsgManager> mm_;
};

TEST_F(SessionOpsTest, EdgeCases) {
  // Group unread counts from the sequence cache.
  struct SeqRow {
    const char* group;
    bool present;
    uint32_t latest, read, unread;
  };
  const SeqRow seqs[] = {{"g_ahead", true, 10, 4, 6},
                         {"g_read_past_latest", true, 4, 10, 0},
                         {"g_missing", false, 0, 0, 0}};
  for (const SeqRow& r : seqs) {
    SCOPED_TRACE(r.group);
    if (r.present) {
      mm_->GetGroupSeqCache().Update(r.group, [&](GroupSeqCache::Pair& p) {
        p.latest = r.latest;
        p.read = r.read;
      });
    }
    EXPECT_EQ(Session::msg_unread(Conv(2, r.group)), r.unread);
  }

  // The last messages look at the 20 cached ones only and leave removed ones out.
  SessionPtr many = Conv(1, "many");
  for (uint64_t i = 1; i <= 25; ++i) many->AddMsg(Message(many, i, 1000 + i, true, 2), false);
  int removed = 0;
  for (const MsgPtr& m : many->GetCachedMsgs(20, nullptr)) {
    if (removed < 3) {
      m->record().set_status(4);
      ++removed;
    }
  }
  EXPECT_EQ(Session::GetLastMsgs(many, 100).size(), 17u);
  EXPECT_EQ(Session::GetLastMsgs(many, 5).size(), 5u);

  // A local save by the owner is read and own whatever is-read says.
  SessionPtr bob = Conv(1, "bob");
  struct SaveRow {
    const char* sender;
    bool read_arg, read, self;
  };
  const SaveRow saves[] = {
      {"stu_a", false, true, true}, {"bob", false, false, false}, {"bob", true, true, false}};
  for (const SaveRow& r : saves) {
    SCOPED_TRACE(r.sender);
    MsgPtr m = Msg::NewMsg().GetNode();
    EXPECT_EQ(Session::SaveMsg(bob, m, r.sender, r.read_arg), 0);
    EXPECT_EQ(m->record().status(), 2);
    EXPECT_EQ(m->record().is_read(), r.read);
    EXPECT_EQ(m->record().is_self(), r.self);
    EXPECT_EQ(m->session(), bob);
  }

  // A group save takes the group's latest seq; an import sets it to 0; singles may fail.
  SessionPtr g = Conv(2, "g_ahead");
  MsgPtr saved = Msg::NewMsg().GetNode();
  EXPECT_EQ(Session::SaveMsg(g, saved, "bob", false), 0);
  EXPECT_EQ(saved->record().seq(), 10u);
  MsgPtr imported = Message(nullptr, 77, 900, false);
  imported->record().set_sender("stu_a");
  EXPECT_EQ(Session::ImportMsgs(g, {imported, nullptr}), 0);
  EXPECT_EQ(imported->record().seq(), 0u);
  EXPECT_TRUE(imported->record().is_read());
  EXPECT_TRUE(imported->record().is_self());

  // Deleting: an unread one-to-one message at count 0 stays at 0; a group keeps its count.
  SessionPtr zero = Conv(1, "zero");
  MsgPtr unread = Message(zero, 1, 2000, false);
  zero->AddMsg(unread, false);
  zero->Modify([](pb::Session& r) { r.set_msg_unread(0); });
  EXPECT_EQ(Session::DeleteLocalMsg(zero, unread, nullptr), 0);
  EXPECT_EQ(zero->Snapshot().msg_unread(), 0u);
  g->Modify([](pb::Session& r) { r.set_msg_unread(5); });
  EXPECT_EQ(Session::DeleteLocalMsg(g, nullptr, nullptr), 0);
  EXPECT_EQ(g->Snapshot().msg_unread(), 5u);

  // Drafts: the core's time is the edit time; an empty draft drops a never-active conversation
  // and only clears an active one.
  clock_.advance(std::chrono::seconds(500));
  SessionPtr fresh = Conv(1, "fresh");
  Draft d;
  d.user_define = "half";
  d.uint64_edit_time = 1;
  Session::SetDraft(fresh, d);
  EXPECT_TRUE(Session::HasDraft(fresh));
  const Draft back = Session::GetDraft(fresh);
  EXPECT_EQ(back.user_define, "half");
  EXPECT_EQ(back.uint64_edit_time, static_cast<uint64_t>(Now()));
  Session::SetDraft(fresh, Draft());
  EXPECT_FALSE(Session::HasDraft(fresh));
  EXPECT_EQ(mm_->GetSession(1, "fresh"), nullptr);
  Session::SetDraft(bob, d);
  Session::SetDraft(bob, Draft());
  EXPECT_FALSE(Session::HasDraft(bob));
  EXPECT_EQ(mm_->GetSession(1, "bob"), bob);
}

TEST_F(SessionOpsTest, EmptyHandleAnswersOnTheCallingThread) {
  struct Row {
    const char* what;
    std::function<void(SessOpsAnswer*)> call;
    const char* text;
  };
  const Row rows[] = {
      {"send", [](SessOpsAnswer* a) { Session::SendMsg(nullptr, Msg::NewMsg().GetNode(), a); },
       "invalid conversation"},
      {"send online",
       [](SessOpsAnswer* a) { Session::SendOnlineMsg(nullptr, Msg::NewMsg().GetNode(), a, 0); },
       "invalid conversation"},
      {"send like",
       [](SessOpsAnswer* a) { Session::SendLikeMsg(nullptr, Msg::NewMsg().GetNode(), a); },
       "invalid conversation"},
      {"history", [](SessOpsAnswer* a) { Session::GetMsgs(nullptr, 10, nullptr, a); },
       "invalid conversation"},
      {"forward", [](SessOpsAnswer* a) { Session::GetMsgsForward(nullptr, 10, nullptr, a); },
       "invalid conversation"},
      {"local", [](SessOpsAnswer* a) { Session::GetLocalMsgs(nullptr, 10, nullptr, a); },
       "invalid conversation"},
      {"find", [](SessOpsAnswer* a) { Session::FindMsgs(nullptr, {}, a); }, "invalid conversation"},
      {"delete",
       [](SessOpsAnswer* a) { EXPECT_EQ(Session::DeleteLocalMsg(nullptr, nullptr, a), 6004); },
       "invalid conversation"},
      {"read", [](SessOpsAnswer* a) { Session::ReportReaded(nullptr, nullptr, a); },
       "session not exist"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    SessOpsAnswer a;
    r.call(&a);
    EXPECT_EQ(a.calls.load(), 1);
    EXPECT_EQ(a.code, 6004);
    EXPECT_EQ(a.text, r.text);
    EXPECT_EQ(a.thread, std::this_thread::get_id());
  }
  MsgPtr m = Msg::NewMsg().GetNode();
  Session::SendMsg(nullptr, m, nullptr);
  EXPECT_EQ(m->record().status(), 3);
  EXPECT_EQ(Session::SaveMsg(nullptr, m, "stu_a", true), 6004);
  EXPECT_EQ(Session::ImportMsgs(nullptr, {m}), 6004);
  EXPECT_EQ(Session::msg_unread(nullptr), 0u);
  EXPECT_TRUE(Session::GetLastMsgs(nullptr, 5).empty());
  EXPECT_FALSE(Session::HasDraft(nullptr));
}

TEST_F(SessionOpsTest, DeleteAnswersOnTheMainLoopAndStoresTheLoweredCount) {
  SessionPtr bob = Conv(1, "bob");
  MsgPtr older = Message(bob, 1, 1000, false);
  MsgPtr newer = Message(bob, 2, 1001, false);
  for (const MsgPtr& m : {older, newer}) {
    bob->AddMsg(m, false);
    ASSERT_EQ(mm_->SaveMsg(m), 0);
  }
  ASSERT_TRUE(mm_->SaveSession(bob));
  ASSERT_TRUE(DrainIO(*mm_));  // the store holds the count 2 before the deletion
  ASSERT_EQ(bob->Snapshot().msg_unread(), 2u);

  SessOpsAnswer a;
  EXPECT_EQ(Session::DeleteLocalMsg(bob, newer, &a), 0);
  EXPECT_EQ(bob->Snapshot().msg_unread(), 1u);
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return a.calls.load() == 1; }));
  EXPECT_TRUE(a.done);
  EXPECT_EQ(a.thread, std::this_thread::get_id());  // the test thread drives the main loop
  EXPECT_TRUE(Session::GetLastMsgs(bob, 20).empty());

  ASSERT_TRUE(DrainIO(*mm_));
  std::vector<SessionPtr> stored;
  ASSERT_TRUE(mm_->GetMsgStore()->ReadSessions(stored));
  bool found = false;
  for (const SessionPtr& s : stored) {
    if (s->type() == 1 && s->sid() == "bob") {
      found = true;
      EXPECT_EQ(s->Snapshot().msg_unread(), 1u);
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace imcore
