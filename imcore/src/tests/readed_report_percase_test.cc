// Read reports: the reporter's 300 ms batches on the manual clock, its IO jobs against a real
// store and the service's report commands, local reads of other devices, and the answers every
// caller gets. One process per case.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "imcore/src/callbacks.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/messages/msg_readed_reporter.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/store/msg_store.h"
#include "imcore/src/tasks/timer_queue.h"
#include "imcore/src/tests/support/msg_manager_fixture.h"
#include "proto/imcore/group_msg_report.pb.h"
#include "proto/imcore/msg_report.pb.h"

namespace imcore {
namespace {

struct ReadedAnswers {
  std::mutex mu;
  std::vector<std::string> got;  // "ok" or "<code>:<text>", in answer order
  std::atomic<bool> off_main{false};
  size_t size() {
    std::lock_guard<std::mutex> lock(mu);
    return got.size();
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<std::string> out;
    out.swap(got);
    return out;
  }
};

class ReadedRecorder : public ISetReadMsg {
 public:
  explicit ReadedRecorder(std::shared_ptr<ReadedAnswers> a) : a_(std::move(a)) {}
  void Done() override { Record("ok"); }
  void Fail(int32_t code, const std::string& text) override {
    Record(std::to_string(code) + ":" + text);
  }

 private:
  void Record(const std::string& s) {
    if (!platform::MainLoop::instance().isMainThread()) a_->off_main = true;
    {
      std::lock_guard<std::mutex> lock(a_->mu);
      a_->got.push_back(s);
    }
    delete this;
  }
  std::shared_ptr<ReadedAnswers> a_;
};

class ReadedReportTest : public testing::MsgManagerFixture {
 public:
  void SetUp() override {
    MsgManagerFixture::SetUp();
    peer_.ServeIdConversion({{"stu_a", 1001}, {"bob", 3003}, {"x", 4004}});
    peer_.Register("im_open_msg.msg_report", [this](const std::string& body) {
      morvane::im::im_service::msg_report::ReqBody req;
      req.ParseFromString(body);
      for (const auto& r : req.rpt_msg_uin_pair_read_info()) {
        Sent("c2c:" + std::to_string(r.uint64_peer_tinyid()) + "@" +
             std::to_string(r.uint32_last_read_time()));
      }
      return Answer<morvane::im::im_service::msg_report::RspBody>();
    });
    peer_.Register("group_open_svc.group_msg_report", [this](const std::string& body) {
      morvane::im::im_service::group_msg_report::ReqBody req;
      req.ParseFromString(body);
      Sent("group:" + req.bytes_group_id() + "@" + std::to_string(req.uint64_msg_seq()));
      return Answer<morvane::im::im_service::group_msg_report::RspBody>();
    });
    ASSERT_TRUE(Login("stu_a", "1001"));
    t0_ = static_cast<uint32_t>(Now());
  }

  template <typename Rsp>
  testing::ScriptedReply Answer() {
    Rsp rsp;
    if (code_ != 0) {
      rsp.mutable_msg_cmd_error_code()->set_uint32_err_code(static_cast<uint32_t>(code_));
      rsp.mutable_msg_cmd_error_code()->set_bytes_err_msg("report refused");
    }
    return testing::ImServicePeer::Reply(rsp.SerializeAsString());
  }
  void Sent(const std::string& s) {
    std::lock_guard<std::mutex> lock(sent_mu_);
    sent_.push_back(s);
  }
  std::vector<std::string> TakeSent() {
    std::lock_guard<std::mutex> lock(sent_mu_);
    std::vector<std::string> out;
    out.swap(sent_);
    return out;
  }

  std::shared_ptr<MsgManager> mm() { return Manager("stu_a"); }
  SessionPtr Conv(int32_t type, const std::string& sid) {
    return mm()->GetSessionCache().NewSession(type, sid);
  }
  // A received message of the conversation.
  static MsgPtr Received(const SessionPtr& s, uint64_t seq, int64_t time, uint64_t rand = 1) {
    auto msg = std::make_shared<MsgNode>();
    auto& r = msg->record();
    r.set_seq(seq);
    r.set_rand(rand);
    r.set_server_time(time);
    r.set_client_time(time);
    r.set_is_self(false);
    r.set_is_read(false);
    r.set_status(2);
    r.set_sender(s->sid());
    auto* e = r.add_elems();
    e->set_type(1);
    e->mutable_text_elem()->set_text("hi");
    msg->SetSession(s);
    return msg;
  }
  ISetReadMsg* Cb() { return new ReadedRecorder(answers_); }

  // Lets the IO jobs, the service's answers on the main loop and the posted answers run.
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(DrainIO(*mm()));
      platform::MainLoop::instance().runPending();
    }
  }
  // Advances the manual clock and waits until the due timers have run.
  void Advance(int64_t ms) {
    clock_.advanceMs(ms);
    ASSERT_TRUE(IMCoreCtx::GetInstance().TimerQueueForTesting()->WaitIdleForTesting());
    Settle();
  }
  bool TimerPending() {
    return IMCoreCtx::GetInstance().HasTimer(mm()->ReadedReporter().timer_name());
  }
  std::string Option(const std::string& name) {
    std::string v;
    mm()->GetMsgStore()->ReadOption(name, v);
    return v;
  }
  bool StoredRead(const SessionPtr& s, uint64_t seq) {
    std::vector<MsgPtr> msgs;
    mm()->GetMsgStore()->ReadMsgs(s, 100, msgs, nullptr, true);
    for (const MsgPtr& m : msgs) {
      if (m->record().seq() == seq) return m->record().is_read();
    }
    ADD_FAILURE() << "no stored message of seq " << seq;
    return false;
  }

  std::shared_ptr<ReadedAnswers> answers_ = std::make_shared<ReadedAnswers>();
  std::mutex sent_mu_;
  std::vector<std::string> sent_;
  int32_t code_ = 0;
  uint32_t t0_ = 0;
};

TEST_F(ReadedReportTest, FirstCommitsAtOnceLaterOnesWaitForTheTimer) {
  SessionPtr bob = Conv(1, "bob");
  mm()->ReportReaded(Received(bob, 1, t0_ - 50), Cb());
  EXPECT_FALSE(TimerPending());  // the first report leaves at once (last commit 0)
  Settle();
  EXPECT_EQ(TakeSent(), std::vector<std::string>{"c2c:3003@" + std::to_string(t0_ - 50)});
  EXPECT_EQ(answers_->Take(), std::vector<std::string>{"ok"});

  // Three more within 300 ms: one timer, one report for the newest, every callback answered.
  clock_.advanceMs(100);
  mm()->ReportReaded(Received(bob, 2, t0_ - 40), Cb());
  EXPECT_TRUE(TimerPending());
  mm()->ReportReaded(Received(bob, 4, t0_ - 20), Cb());
  mm()->ReportReaded(Received(bob, 3, t0_ - 30), Cb());  // older: the newest stays
  EXPECT_TRUE(mm()->ReadedReporter().CommitMsgReadedReport());
  auto state = mm()->ReadedReporter().StateForTesting();
  {
    std::lock_guard<std::mutex> lock(state->mu);
    ASSERT_EQ(state->prepare.size(), 1u);
    EXPECT_EQ(state->prepare.begin()->second.msg->record().seq(), 4u);
    EXPECT_EQ(state->prepare.begin()->second.cbs.size(), 3u);
  }
  Advance(299);
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_EQ(answers_->size(), 0u);
  Advance(1);
  EXPECT_EQ(TakeSent(), std::vector<std::string>{"c2c:3003@" + std::to_string(t0_ - 20)});
  EXPECT_EQ(answers_->Take(), (std::vector<std::string>{"ok", "ok", "ok"}));
  EXPECT_FALSE(answers_->off_main.load());
  EXPECT_FALSE(TimerPending());
  // The read time went into the cache, the option and the stored conversation.
  EXPECT_EQ(mm()->GetC2CReadedTimeCache().Get("bob"), t0_ - 20);
  EXPECT_EQ(Option("GCookie_C2CSeq_bob"), std::to_string(t0_ - 20));
}

// Group "x" and one-to-one "x" are two conversations of one batch.
TEST_F(ReadedReportTest, SameIdInTwoKindsReportsBoth) {
  mm()->GetGroupSeqCache().Update("x", [](GroupSeqCache::Pair& p) { p.latest = 9; });
  clock_.advanceMs(50);
  mm()->ReportReaded(Received(Conv(1, "bob"), 1, t0_), Cb());  // commits now
  mm()->ReportReaded(Received(Conv(2, "x"), 7, t0_), Cb());
  mm()->ReportReaded(Received(Conv(1, "x"), 8, t0_ - 5), Cb());
  Settle();
  TakeSent();
  Advance(300);
  std::vector<std::string> sent = TakeSent();
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"c2c:4004@" + std::to_string(t0_ - 5), "group:x@7"}));
  EXPECT_EQ(answers_->Take(), (std::vector<std::string>{"ok", "ok", "ok"}));
  EXPECT_EQ(mm()->GetGroupSeqCache().Get("x") >> 32, 7u);
  EXPECT_EQ(Option("GCookie_Readed_x"), "7");
}

struct ReadedRow {
  const char* name;
  std::function<void(ReadedReportTest&)> setup;
  std::function<void(ReadedReportTest&)> report;
  std::vector<std::string> sent;
  std::vector<std::string> answers;
};

TEST_F(ReadedReportTest, EdgeCases) {
  const std::vector<ReadedRow> rows = {
      {"group seq below the read seq: success, nothing written or sent",
       [](ReadedReportTest& t) {
         t.mm()->GetGroupSeqCache().Update("g1", [](GroupSeqCache::Pair& p) {
           p.latest = 60;
           p.read = 50;
         });
       },
       [](ReadedReportTest& t) { t.mm()->ReportReaded(Received(t.Conv(2, "g1"), 40, 1), t.Cb()); },
       {},
       {"ok"}},
      {"message without a conversation",
       nullptr,
       [](ReadedReportTest& t) { t.mm()->ReportReaded(std::make_shared<MsgNode>(), t.Cb()); },
       {},
       {"6004:msg conversation is invalid"}},
      {"the service refuses the report: its code for the caller",
       [](ReadedReportTest& t) { t.code_ = 1234; },
       [](ReadedReportTest& t) { t.mm()->ReportReaded(Received(t.Conv(1, "bob"), 1, 5), t.Cb()); },
       {"c2c:3003@5"},
       {"1234:report refused"}},
      {"a conversation marked no-report is stored but not sent",
       [](ReadedReportTest& t) {
         t.Conv(2, "quiet")->Modify([](pb::Session& s) { s.set_no_report(1); });
       },
       [](ReadedReportTest& t) {
         t.mm()->ReportReaded(Received(t.Conv(2, "quiet"), 3, 5), t.Cb());
       },
       {},
       {"ok"}},
      {"a null callback is skipped",
       nullptr,
       [](ReadedReportTest& t) { t.mm()->ReportReaded(Received(t.Conv(2, "g2"), 3, 5), nullptr); },
       {"group:g2@3"},
       {}},
  };
  for (const ReadedRow& row : rows) {
    SCOPED_TRACE(row.name);
    clock_.advanceMs(1000);  // each row commits at once
    code_ = 0;
    if (row.setup) row.setup(*this);
    row.report(*this);
    Settle();
    EXPECT_EQ(TakeSent(), row.sent);
    EXPECT_EQ(answers_->Take(), row.answers);
  }
  EXPECT_EQ(Option("GCookie_Readed_g1"), "");  // the refused group row wrote nothing
  EXPECT_EQ(Option("GCookie_Readed_quiet"), "3");
}

// A local group read at the cached position answers at once and queues nothing; a newer one
// writes only the seq option: the stored messages (marked by time) stay as they are. A local
// one-to-one read marks the stored messages up to its time.
TEST_F(ReadedReportTest, LocalReads) {
  SessionPtr g = Conv(2, "g1");
  SessionPtr bob = Conv(1, "bob");
  ASSERT_TRUE(mm()->StoreMsg(Received(g, 20, 25)));
  ASSERT_TRUE(mm()->StoreMsg(Received(bob, 1, t0_ - 10)));
  ASSERT_TRUE(mm()->StoreMsg(Received(bob, 2, t0_ + 10)));
  Settle();
  mm()->GetGroupSeqCache().Update("g1", [](GroupSeqCache::Pair& p) {
    p.latest = 40;
    p.read = 30;
  });

  std::vector<std::string> got;
  auto succ = [&got] { got.push_back("ok"); };
  auto err = [&got](int32_t code, const std::string& t) { got.push_back(std::to_string(code)); };
  EXPECT_TRUE(mm()->ReportLocalReaded("g1", 2, 30, succ, err));
  EXPECT_EQ(got, std::vector<std::string>{"ok"});  // on this thread, before returning
  Settle();
  EXPECT_EQ(Option("GCookie_Readed_g1"), "");

  got.clear();
  EXPECT_TRUE(mm()->ReportLocalReaded("g1", 2, 35, succ, err));
  Settle();
  EXPECT_EQ(got, std::vector<std::string>{"ok"});
  EXPECT_EQ(mm()->GetGroupSeqCache().Get("g1") >> 32, 35u);
  EXPECT_EQ(Option("GCookie_Readed_g1"), "35");
  EXPECT_FALSE(StoredRead(g, 20));  // seq 35 is no time: time 25 stays unread

  got.clear();
  EXPECT_TRUE(mm()->ReportLocalReaded("bob", 1, t0_, succ, err));
  Settle();
  EXPECT_EQ(got, std::vector<std::string>{"ok"});
  EXPECT_EQ(Option("GCookie_C2CSeq_bob"), std::to_string(t0_));
  EXPECT_TRUE(StoredRead(bob, 1));
  EXPECT_FALSE(StoredRead(bob, 2));
  EXPECT_TRUE(TakeSent().empty());  // local reads send nothing
}

// Reading a whole conversation: a group at its latest seq, a one-to-one conversation up to now;
// the unread count drops to 0.
TEST_F(ReadedReportTest, WholeConversationThroughTheNode) {
  mm()->GetGroupSeqCache().Update("g1", [](GroupSeqCache::Pair& p) { p.latest = 77; });
  SessionPtr g = Conv(2, "g1");
  Session::ReportReaded(g, nullptr, nullptr);
  Settle();
  EXPECT_EQ(TakeSent(), std::vector<std::string>{"group:g1@77"});

  SessionPtr bob = Conv(1, "bob");
  bob->Modify([](pb::Session& s) { s.set_msg_unread(4); });
  clock_.advanceMs(1000);
  Session::ReportReaded(bob, nullptr, nullptr);
  EXPECT_EQ(Session::msg_unread(bob), 0u);
  Settle();
  EXPECT_EQ(TakeSent(), std::vector<std::string>{"c2c:3003@" + std::to_string(Now())});

  // With a message and a callback: the reporter answers it on the main loop.
  clock_.advanceMs(1000);
  Session::ReportReaded(bob, Received(bob, 9, t0_ + 100), Cb());
  Settle();
  EXPECT_EQ(answers_->Take(), std::vector<std::string>{"ok"});
}

// Jobs the user can no longer take answer 6014; so do reports still waiting when the reporter
// goes, and a reporter destroyed while its timer job runs leaves the job nothing to touch.
TEST_F(ReadedReportTest, RefusedAndTornDown) {
  MsgReadedReporter ghost("ghost");  // no such user: its IO jobs are refused
  SessionPtr bob = Conv(1, "bob");
  ghost.ReportReaded(Received(bob, 1, 5), {Cb(), nullptr, Cb()});
  std::vector<std::string> local;
  ghost.ReportLocalReaded(
      "bob", 1, 9, [&] { local.push_back("ok"); },
      [&](int32_t code, const std::string& t) { local.push_back(std::to_string(code) + ":" + t); });
  EXPECT_EQ(local, std::vector<std::string>{"6014:current user not login"});
  platform::MainLoop::instance().runPending();
  EXPECT_EQ(answers_->Take(), (std::vector<std::string>{"6014:current user not login",
                                                        "6014:current user not login"}));

  // A reporter of the logged-in user with a batch waiting on its timer.
  auto reporter = std::make_unique<MsgReadedReporter>("stu_a");
  clock_.advanceMs(1000);
  reporter->AddReportMsg(Received(bob, 1, t0_ - 9), Cb());
  Settle();  // the first batch's job ran before the next report raises the read time
  reporter->AddReportMsg(Received(bob, 2, t0_ - 8), Cb());
  ASSERT_TRUE(IMCoreCtx::GetInstance().HasTimer(reporter->timer_name()));
  // A timer due in the same pass and named before the reporter's destroys it first.
  std::atomic<bool> destroyed{false};
  IMCoreCtx::GetInstance().AddTimer(TimerItem("0-destroy", 300, false, [&] {
    reporter.reset();
    destroyed = true;
  }));
  Advance(300);
  EXPECT_TRUE(destroyed.load());
  std::vector<std::string> got = answers_->Take();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"6014:current user not login", "ok"}));
  EXPECT_EQ(TakeSent(), std::vector<std::string>{"c2c:3003@" + std::to_string(t0_ - 9)});
}

}  // namespace
}  // namespace imcore
