// History pages through a conversation: local pages from a real store, the gap checks that
// decide on a roaming fetch, the merges, and look-ups by locator, against the history peer.
// One process per case.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>

#include "imcore/src/callbacks.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/messages/msg_ramble_task.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/store/msg_store.h"
#include "imcore/src/tests/support/history_fixture.h"
#include "tests/peer/group/GroupPeer.h"
#include "tests/peer/im/HistoryPeer.h"

namespace imcore {
namespace {

struct HistOutcome {
  std::atomic<int> calls{0};
  std::atomic<bool> on_main{true};
  int32_t code = 0;
  std::string text;
  std::vector<MsgPtr> msgs;
};

class HistRecorder : public IGetMsgs {
 public:
  explicit HistRecorder(std::shared_ptr<HistOutcome> out) : out_(std::move(out)) {}
  void Done(const std::vector<MsgPtr>& msgs) override {
    out_->msgs = msgs;
    Record(0, "");
  }
  void Fail(int32_t code, const std::string& text) override { Record(code, text); }

 private:
  void Record(int32_t code, const std::string& text) {
    out_->code = code;
    out_->text = text;
    if (!platform::MainLoop::instance().isMainThread()) out_->on_main = false;
    ++out_->calls;
    delete this;
  }
  std::shared_ptr<HistOutcome> out_;
};

enum class HistKind { kBackward, kForward, kLocal };

class HistoryTest : public testing::HistoryFixture {
 public:
  void SetUp() override {
    HistoryFixture::SetUp();
    std::map<std::string, uint64_t> table{{"stu_a", 1001}, {"tch_b", 2002}};
    for (int i = 1; i <= 9; ++i) table["p" + std::to_string(i)] = 3000 + i;
    ServeHistory(table);
    ASSERT_TRUE(Login("stu_a", "1001"));
  }

  // A conversation of stu_a, in the session cache; a group one is known to the group peer.
  SessionPtr Conv(int32_t type, const std::string& sid) {
    auto mm = Manager("stu_a");
    SessionPtr s = mm->GetSession(type, sid);
    if (s) return s;
    s = mm->NewSession(type, sid);
    mm->GetSessionCache().AddSession(s);
    if (type == 2) {
      peer::group::GroupPeer::Group g;
      g.type = "Public";
      g.members[1001] = {};
      g.members[2002] = {};
      groups_.PutGroup(sid, g);
    }
    return s;
  }
  // A message of the conversation; stored unless `store` is false.
  MsgPtr Put(const SessionPtr& s, uint32_t time, uint32_t seq, uint32_t rand, uint64_t flag = 0,
             int32_t status = 2, bool store = true) {
    pb::Msg r;
    r.set_server_time(time);
    r.set_client_time(time);
    r.set_seq(seq);
    r.set_rand(rand);
    r.set_flag(flag);
    r.set_status(status);
    r.set_sender("tch_b");
    auto m = std::make_shared<MsgNode>(r, s);
    if (store) EXPECT_EQ(Manager("stu_a")->SaveMsg(m), 0);
    return m;
  }
  uint64_t LatestOf(const std::string& sid) {
    return Manager("stu_a")->GetGroupSeqCache().Get(sid);
  }
  void SetLatest(const std::string& sid, uint32_t latest) {
    Manager("stu_a")->GetGroupSeqCache().Update(
        sid, [latest](GroupSeqCache::Pair& p) { p.latest = latest; });
  }

  std::shared_ptr<HistOutcome> Get(HistKind kind, const SessionPtr& s, int32_t count,
                                   const MsgPtr& last) {
    EXPECT_TRUE(DrainIO(*Manager("stu_a")));
    auto out = std::make_shared<HistOutcome>();
    switch (kind) {
      case HistKind::kBackward:
        Session::GetMsgs(s, count, last, new HistRecorder(out));
        break;
      case HistKind::kForward:
        Session::GetMsgsForward(s, count, last, new HistRecorder(out));
        break;
      case HistKind::kLocal:
        Session::GetLocalMsgs(s, count, last, new HistRecorder(out));
        break;
    }
    EXPECT_TRUE(platform::MainLoop::instance().runUntil([&] { return out->calls.load() > 0; }));
    EXPECT_TRUE(DrainTask(*Manager("stu_a")));
    EXPECT_TRUE(DrainIO(*Manager("stu_a")));
    platform::MainLoop::instance().runPending();
    EXPECT_EQ(out->calls.load(), 1);
    EXPECT_TRUE(out->on_main.load());
    return out;
  }
  static std::vector<uint64_t> Seqs(const std::vector<MsgPtr>& msgs) {
    std::vector<uint64_t> out;
    for (const MsgPtr& m : msgs) out.push_back(m->record().seq());
    return out;
  }
  static std::vector<uint64_t> Range(uint64_t from, uint64_t to) {  // from down or up to `to`
    std::vector<uint64_t> out;
    if (from >= to) {
      for (uint64_t s = from; s >= to && s != 0; --s) out.push_back(s);
    } else {
      for (uint64_t s = from; s <= to; ++s) out.push_back(s);
    }
    return out;
  }
  MsgPtr StoredCopy(const SessionPtr& s, const MsgPtr& m) {
    return Manager("stu_a")->FindMessage(s, m->record().seq(), m->record().rand(),
                                         m->record().server_time(), m->record().is_self());
  }
};

TEST_F(HistoryTest, EdgeCases) {
  struct Row {
    const char* what;
    std::function<void(HistoryTest&)> run;
  };
  const Row rows[] = {
      {"C2C backward, twenty stored without flags: no request",
       [](HistoryTest& t) {
         SessionPtr s = t.Conv(1, "p1");
         for (uint32_t k = 1; k <= 25; ++k) t.Put(s, 2000 + k, k, 100 + k);
         auto o = t.Get(HistKind::kBackward, s, 20, nullptr);
         EXPECT_EQ(o->code, 0) << o->text;
         EXPECT_EQ(Seqs(o->msgs), Range(25, 6));
         EXPECT_TRUE(t.history_->c2cRequests().empty());
       }},
      {"C2C backward, the 5th newest flagged: 15 older than it are fetched, its flag cleared",
       [](HistoryTest& t) {
         SessionPtr s = t.Conv(1, "p2");
         MsgPtr flagged;
         for (uint32_t k = 27; k <= 34; ++k) {
           MsgPtr m = t.Put(s, 2000 + k, k, 100 + k, k == 30 ? 1 : 0);
           if (k == 30) flagged = m;
         }
         for (uint32_t k = 1; k <= 29; ++k) {
           t.history_->AddC2CText("p2", "stu_a", 2000 + k, k, 100 + k, "m");
         }
         auto o = t.Get(HistKind::kBackward, s, 20, nullptr);
         EXPECT_EQ(o->code, 0) << o->text;
         auto reqs = t.history_->c2cRequests();
         ASSERT_EQ(reqs.size(), 1u);
         EXPECT_EQ(reqs[0].number, 15u);
         EXPECT_EQ(reqs[0].keyTime, 2030u);
         EXPECT_EQ(reqs[0].keySeq, 30u);
         EXPECT_EQ(reqs[0].condition, 2u);
         EXPECT_EQ(Seqs(o->msgs), Range(34, 15));
         for (const MsgPtr& m : o->msgs) {
           if (m->record().seq() == 30) EXPECT_EQ(m->record().flag(), 0u);
         }
         MsgPtr stored = t.StoredCopy(s, flagged);
         ASSERT_NE(stored, nullptr);
         EXPECT_EQ(stored->record().flag(), 0u);
       }},
      {"C2C backward on an empty conversation without a last message: no request",
       [](HistoryTest& t) {
         SessionPtr s = t.Conv(1, "p3");
         auto o = t.Get(HistKind::kBackward, s, 20, nullptr);
         EXPECT_EQ(o->code, 0);
         EXPECT_TRUE(o->msgs.empty());
         EXPECT_TRUE(t.history_->c2cRequests().empty());
       }},
      {"C2C local only with a flagged message: no request",
       [](HistoryTest& t) {
         SessionPtr s = t.Conv(1, "p4");
         for (uint32_t k = 1; k <= 5; ++k) t.Put(s, 2000 + k, k, 100 + k, k == 4 ? 1 : 0);
         auto o = t.Get(HistKind::kLocal, s, 20, nullptr);
         EXPECT_EQ(Seqs(o->msgs), Range(5, 1));
         EXPECT_TRUE(t.history_->c2cRequests().empty());
       }},
      {"C2C forward, the 3rd oldest flagged: 18 newer than the 2nd are fetched",
       [](HistoryTest& t) {
         SessionPtr s = t.Conv(1, "p5");
         MsgPtr last = t.Put(s, 2010, 10, 110);
         MsgPtr flagged;
         for (uint32_t k = 11; k <= 15; ++k) {
           MsgPtr m = t.Put(s, 2000 + k, k, 100 + k, k == 13 ? 1 : 0);
           if (k == 13) flagged = m;
         }
         for (uint32_t k = 13; k <= 20; ++k) {
           t.history_->AddC2CText("p5", "stu_a", 2000 + k, k, 100 + k, "m");
         }
         auto o = t.Get(HistKind::kForward, s, 20, last);
         EXPECT_EQ(o->code, 0) << o->text;
         auto reqs = t.history_->c2cRequests();
         ASSERT_EQ(reqs.size(), 1u);
         EXPECT_EQ(reqs[0].condition, 5u);
         EXPECT_EQ(reqs[0].number, 18u);
         EXPECT_EQ(reqs[0].keySeq, 12u);
         EXPECT_EQ(Seqs(o->msgs), Range(11, 20));  // oldest first, each once
         MsgPtr stored = t.StoredCopy(s, flagged);
         ASSERT_NE(stored, nullptr);
         EXPECT_EQ(stored->record().flag(), 0u);  // set before the fetched messages' end
       }},
      {"C2C backward from a flagged last message: count older than it, its flag cleared",
       [](HistoryTest& t) {
         SessionPtr s = t.Conv(1, "p7");
         for (uint32_t k = 1; k <= 5; ++k) t.Put(s, 2000 + k, k, 100 + k);
         MsgPtr last = t.Put(s, 2010, 10, 110, 1);
         for (uint32_t k = 6; k <= 9; ++k) {
           t.history_->AddC2CText("p7", "stu_a", 2000 + k, k, 100 + k, "m");
         }
         auto o = t.Get(HistKind::kBackward, s, 20, last);
         auto reqs = t.history_->c2cRequests();
         ASSERT_EQ(reqs.size(), 1u);
         EXPECT_EQ(reqs[0].number, 20u);
         EXPECT_EQ(reqs[0].keyTime, 2010u);
         EXPECT_EQ(reqs[0].keySeq, 10u);
         EXPECT_EQ(Seqs(o->msgs), Range(9, 1));
         MsgPtr stored = t.StoredCopy(s, last);
         ASSERT_NE(stored, nullptr);
         EXPECT_EQ(stored->record().flag(), 0u);
       }},
      {"group backward, latest 100, page 100 99 97: fetch top 98, number 20",
       [](HistoryTest& t) {
         SessionPtr s = t.Conv(2, "g4");
         t.SetLatest("g4", 100);
         for (uint32_t q : {97u, 99u, 100u}) t.Put(s, 3000 + q, q, q);
         auto o = t.Get(HistKind::kBackward, s, 20, nullptr);
         EXPECT_EQ(o->code, 0) << o->text;
         auto reqs = t.history_->groupRequests();
         ASSERT_EQ(reqs.size(), 1u);
         EXPECT_EQ(reqs[0].groupId, "g4");
         EXPECT_EQ(reqs[0].topSeq.value_or(0), 98u);
         EXPECT_EQ(reqs[0].number, 20u);
       }},
      {"group backward, latest 100, seqs 100 to 81: no fetch",
       [](HistoryTest& t) {
         SessionPtr s = t.Conv(2, "g5");
         t.SetLatest("g5", 100);
         for (uint32_t q = 81; q <= 100; ++q) t.Put(s, 3000 + q, q, q);
         auto o = t.Get(HistKind::kBackward, s, 20, nullptr);
         EXPECT_EQ(Seqs(o->msgs), Range(100, 81));
         EXPECT_TRUE(t.history_->groupRequests().empty());
       }},
      {"group backward, latest 100, five of 20: fetch top 95; fetched messages merge in",
       [](HistoryTest& t) {
         SessionPtr s = t.Conv(2, "g6");
         t.SetLatest("g6", 100);
         for (uint32_t q = 96; q <= 100; ++q) t.Put(s, 3000 + q, q, 7000 + q);
         for (uint32_t q = 70; q <= 95; ++q)
           t.history_->AddGroupText("g6", q, "tch_b", "m", 3000 + q);
         auto o = t.Get(HistKind::kBackward, s, 20, nullptr);
         auto reqs = t.history_->groupRequests();
         ASSERT_EQ(reqs.size(), 1u);
         EXPECT_EQ(reqs[0].topSeq.value_or(0), 95u);
         EXPECT_EQ(reqs[0].number, 20u);
         EXPECT_EQ(Seqs(o->msgs), Range(100, 81));
       }},
      {"group backward reaching flag 4 at the expected seq: no fetch",
       [](HistoryTest& t) {
         SessionPtr s = t.Conv(2, "g7");
         t.SetLatest("g7", 100);
         for (uint32_t q = 96; q <= 100; ++q) t.Put(s, 3000 + q, q, q, q == 96 ? 4 : 0);
         auto o = t.Get(HistKind::kBackward, s, 20, nullptr);
         EXPECT_EQ(Seqs(o->msgs), Range(100, 96));
         EXPECT_TRUE(t.history_->groupRequests().empty());
       }},
      {"group backward absent from the seq cache: fetch without top; latest seq cached",
       [](HistoryTest& t) {
         SessionPtr s = t.Conv(2, "g8");
         for (uint32_t q = 1; q <= 30; ++q)
           t.history_->AddGroupText("g8", q, "tch_b", "m", 3000 + q);
         auto o = t.Get(HistKind::kBackward, s, 20, nullptr);
         auto reqs = t.history_->groupRequests();
         ASSERT_EQ(reqs.size(), 1u);
         EXPECT_FALSE(reqs[0].topSeq.has_value());
         EXPECT_EQ(reqs[0].number, 20u);
         EXPECT_EQ(Seqs(o->msgs), Range(30, 11));
         EXPECT_EQ(t.LatestOf("g8") & 0xffffffffu, 30u);
       }},
      {"forward without a last message: 6017",
       [](HistoryTest& t) {
         SessionPtr s = t.Conv(2, "g9");
         auto o = t.Get(HistKind::kForward, s, 20, nullptr);
         EXPECT_EQ(o->code, 6017);
         EXPECT_EQ(o->text, "last msg nullptr");
       }},
      {"forward group, last 50, latest 60, page 51 to 55: fetch top 60, number 5",
       [](HistoryTest& t) {
         SessionPtr s = t.Conv(2, "g10");
         t.SetLatest("g10", 60);
         MsgPtr last = t.Put(s, 3050, 50, 50);
         for (uint32_t q = 51; q <= 55; ++q) t.Put(s, 3000 + q, q, q);
         for (uint32_t q = 56; q <= 60; ++q)
           t.history_->AddGroupText("g10", q, "tch_b", "m", 3000 + q);
         auto o = t.Get(HistKind::kForward, s, 20, last);
         auto reqs = t.history_->groupRequests();
         ASSERT_EQ(reqs.size(), 1u);
         EXPECT_EQ(reqs[0].topSeq.value_or(0), 60u);
         EXPECT_EQ(reqs[0].number, 5u);
         EXPECT_EQ(Seqs(o->msgs), Range(51, 60));  // oldest first
       }},
      {"forward group without a latest seq asks for last seq + count, number count",
       [](HistoryTest& t) {
         SessionPtr s = t.Conv(2, "g11");
         MsgPtr last = t.Put(s, 3050, 50, 50);
         auto o = t.Get(HistKind::kForward, s, 20, last);
         auto reqs = t.history_->groupRequests();
         ASSERT_EQ(reqs.size(), 1u);
         EXPECT_EQ(reqs[0].topSeq.value_or(0), 70u);
         EXPECT_EQ(reqs[0].number, 20u);
       }},
      {"backward group from a last message of seq 0 asks for nothing",
       [](HistoryTest& t) {
         SessionPtr s = t.Conv(2, "g12");
         t.SetLatest("g12", 100);
         MsgPtr last = t.Put(s, 3000, 0, 1);
         auto o = t.Get(HistKind::kBackward, s, 20, last);
         EXPECT_EQ(o->code, 0);
         EXPECT_TRUE(t.history_->groupRequests().empty());
       }},
      {"a failing fetch answers the local page as a success",
       [](HistoryTest& t) {
         SessionPtr s = t.Conv(2, "g13");
         t.SetLatest("g13", 100);
         for (uint32_t q = 96; q <= 100; ++q) t.Put(s, 3000 + q, q, q);
         t.history_->FailNext(10004, "busy");
         auto o = t.Get(HistKind::kBackward, s, 20, nullptr);
         EXPECT_EQ(o->code, 0);
         EXPECT_EQ(Seqs(o->msgs), Range(100, 96));
         EXPECT_EQ(t.history_->groupRequests().size(), 1u);
       }},
      {"twenty of which three removed: a second pass fills the page",
       [](HistoryTest& t) {
         SessionPtr s = t.Conv(1, "p6");
         for (uint32_t k = 1; k <= 30; ++k) {
           t.Put(s, 2000 + k, k, 100 + k, 0, (k == 29 || k == 25 || k == 20) ? 4 : 2);
         }
         auto o = t.Get(HistKind::kBackward, s, 20, nullptr);
         std::vector<uint64_t> want;
         for (uint64_t k = 30; want.size() < 20; --k) {
           if (k != 29 && k != 25 && k != 20) want.push_back(k);
         }
         EXPECT_EQ(Seqs(o->msgs), want);
         EXPECT_TRUE(t.history_->c2cRequests().empty());
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    FreshHistory();
    r.run(*this);
  }
}

TEST_F(HistoryTest, FindByLocators) {
  SessionPtr s = Conv(1, "tch_b");
  MsgPtr stored = Put(s, 2001, 1, 101);
  ASSERT_TRUE(DrainIO(*Manager("stu_a")));
  std::vector<MsgLocator> locators = {
      {2005, 5, 105, false}, {2001, 1, 101, false}, {2009, 9, 109, false}};
  auto out = std::make_shared<HistOutcome>();
  Session::FindMsgs(s, locators, new HistRecorder(out));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return out->calls.load() > 0; }));
  EXPECT_EQ(out->code, 0);
  EXPECT_TRUE(out->on_main.load());
  ASSERT_EQ(out->msgs.size(), 1u);
  EXPECT_EQ(out->msgs[0]->record().seq(), 1u);
  EXPECT_EQ(out->msgs[0]->record().rand(), 101u);
}

}  // namespace
}  // namespace imcore

namespace imcore {
namespace {

TEST_F(HistoryTest, FetchOutstandingAtLogoutIsAnsweredOnce) {
  SessionPtr s = Conv(2, "g20");
  SetLatest("g20", 100);
  for (uint32_t q = 96; q <= 100; ++q) Put(s, 3000 + q, q, q);
  ASSERT_TRUE(DrainIO(*Manager("stu_a")));
  history_->DropNext();
  auto out = std::make_shared<HistOutcome>();
  Session::GetMsgs(s, 20, nullptr, new HistRecorder(out));
  // The peer sees the request before the environment holds it; the environment counts it as it
  // holds it, so only then is there something for `FailHeld` to fail.
  ASSERT_TRUE(platform::MainLoop::instance().runUntil(
      [&] { return testing::SharedEnv()->requests(MsgGetGroupRambleTask::kCmd) == 1; }));
  ASSERT_EQ(history_->groupRequests().size(), 1u);
  EXPECT_EQ(out->calls.load(), 0);               // the fetch is outstanding
  IMCoreCtx::GetInstance().UnInitUser("stu_a");  // the tear-down runs on a thread of its own
  testing::SharedEnv()->FailHeld(6014, "current user not login");
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return out->calls.load() > 0; }));
  platform::MainLoop::instance().runPending();
  EXPECT_EQ(out->calls.load(), 1);
  // Refused with the user's queues, or (when the failure came first) the local page.
  if (out->code != 0) {
    EXPECT_EQ(out->code, 6014);
  } else {
    EXPECT_EQ(out->msgs.size(), 5u);
  }
}

}  // namespace
}  // namespace imcore
