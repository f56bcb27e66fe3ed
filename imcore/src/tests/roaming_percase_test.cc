// Roaming history fetches against the history peer: the group page request, the one-to-one
// request loop with its package framing, and their failures. One process per case.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <type_traits>

#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_builder.h"
#include "imcore/src/messages/msg_ramble_task.h"
#include "imcore/src/tests/support/history_fixture.h"
#include "imcore/src/tests/support/log_capture.h"
#include "tests/peer/group/GroupPeer.h"
#include "tests/peer/im/HistoryPeer.h"

namespace imcore {
namespace {

// Drives one roaming fetch at a time for the logged-in user stu_a and checks both what the fetch
// ends with and which requests the peer saw. Group() and C2C() fill a task's fields through a
// setup function, and Run() puts that task under a RoamRoot and pumps the main loop. The root
// steps the task until it finishes, then copies its code, text and result into a RoamOutcome
// shared with the test. The edge cases run as a table in one login, each row on fresh history. A
// second fixture swaps in a counting message builder before login to check that pages are built
// through it.
struct RoamOutcome {
  std::atomic<bool> done{false};
  int32_t code = 0;
  std::string text;
  // Filled from one-to-one fetches only; after a group fetch it stays false whatever the page
  // held.
  bool ended = false;
  pb::SyncMsgsResult result;
};

// A root that runs one fetch and records what it ended with.
template <typename Fetch>
class RoamRoot : public IMCoreTask {
 public:
  RoamRoot(const std::string& id, std::shared_ptr<RoamOutcome> out,
           std::function<void(Fetch&)> setup)
      : IMCoreTask(id), fetch_(id), out_(std::move(out)), setup_(std::move(setup)) {}
  int run() override {
    // Setup happens once. A resumed run() finds resume_point_ at 1 and goes straight to step(), so
    // the request fields are not rewritten in the middle of a fetch.
    if (resume_point_ == 0) {
      setup_(fetch_);
      fetch_.set_parent(this);
      resume_point_ = 1;
    }
    // An unfinished fetch leaves the outcome untouched, so nothing partial can be read from it.
    if (!fetch_.step()) return kRunSuspended;
    out_->code = fetch_.error_code();
    out_->text = fetch_.error_message();
    out_->result = fetch_.result;
    // Decided at compile time, so the group instantiation never names a field of the other task
    // type.
    if constexpr (std::is_same_v<Fetch, MsgGetC2CRambleTask>) out_->ended = fetch_.ended;
    // Must come after the plain fields above: the waiting test polls this atomic and reads the
    // others without a lock as soon as it turns true.
    out_->done = true;
    return Finish();
  }

 private:
  Fetch fetch_;
  // Shared with the test, so a fetch that ends after the test stopped waiting still writes into a
  // live object.
  std::shared_ptr<RoamOutcome> out_;
  std::function<void(Fetch&)> setup_;
};

class RoamingTest : public testing::HistoryFixture {
 public:
  void SetUp() override {
    log_ = testing::CaptureLog();
    HistoryFixture::SetUp();
    ServeHistory({{"stu_a", 1001}, {"tch_b", 2002}});
    peer::group::GroupPeer::Group cls;
    cls.type = "AVChatRoom";
    cls.members[1001] = {};
    cls.members[2002] = {};
    groups_.PutGroup("class1", cls);
    // Has to precede Login(), because parts installed later would not reach the user that the
    // login makes.
    InstallParts();
    ASSERT_TRUE(Login("stu_a", "1001"));
  }
  // Runs before the login: the parts a case's user is made with.
  virtual void InstallParts() {}

  // Fetch cannot be deduced from a lambda, so callers name the task type. If the wait fails, the
  // test is marked failed but the outcome still comes back with its defaults, code 0 and no
  // messages; a code of 0 alone therefore does not prove the fetch ended.
  template <typename Fetch>
  std::shared_ptr<RoamOutcome> Run(std::function<void(Fetch&)> setup) {
    auto out = std::make_shared<RoamOutcome>();
    (new RoamRoot<Fetch>("stu_a", out, std::move(setup)))->work();
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(platform::MainLoop::instance().runUntil([&] { return out->done.load(); }));
    return out;
  }

  std::shared_ptr<RoamOutcome> Group(uint64_t top, uint64_t number) {
    // Captured by value, as the setup function is kept in the root and runs from its run(), not
    // here.
    return Run<MsgGetGroupRambleTask>([top, number](MsgGetGroupRambleTask& t) {
      t.group_id = "class1";
      t.top_seq = top;
      t.number = number;
    });
  }
  // A null start is allowed and means no starting key. The lambda's copy of the pointer keeps a
  // given start message alive until setup runs.
  std::shared_ptr<RoamOutcome> C2C(MsgPtr start, uint64_t number, bool forward) {
    return Run<MsgGetC2CRambleTask>([start, number, forward](MsgGetC2CRambleTask& t) {
      t.peer_id = "tch_b";
      t.start_msg = start;
      t.req_number = number;
      t.forward = forward;
    });
  }
  // Builds a bare message holding just the three values a one-to-one request takes its key from:
  // time, seq and random.
  static MsgPtr At(uint32_t time, uint32_t seq, uint32_t rand) {
    auto m = std::make_shared<MsgNode>();
    m->record().set_server_time(time);
    m->record().set_seq(seq);
    m->record().set_rand(rand);
    return m;
  }
  // Gives the first session entry, or a shared empty one when the result has none, so failure rows
  // can ask for msgs_size() without indexing an empty list. The reference points into the outcome,
  // which the caller must keep alive while using it.
  static const pb::SyncMsgsResult::SessionMsgs& Entry(const RoamOutcome& o) {
    static const pb::SyncMsgsResult::SessionMsgs kEmpty;
    return o.result.session_msgs_size() ? o.result.session_msgs(0) : kEmpty;
  }

  std::shared_ptr<testing::LogLines> log_;
};

// Each row is a void lambda, so a failed ASSERT inside it leaves that row only and the loop goes
// on with the next.
TEST_F(RoamingTest, EdgeCases) {
  struct Row {
    const char* what;
    std::function<void(RoamingTest&)> run;
  };
  // Read once for the whole table. Rows compare request times with it for equality, so the
  // fixture's clock must not move while they run.
  const uint32_t now = static_cast<uint32_t>(Now());
  const Row rows[] = {
      {"group top 0 asks without a top seq; an end mark flags every record 4",
       [](RoamingTest& t) {
         for (uint32_t s = 1; s <= 3; ++s)
           t.history_->AddGroupText("class1", s, "tch_b", "m", 100 + s);
         // Asks for 20 where only 3 exist, so the page reaches seq 1, the start of the group's
         // history.
         auto o = t.Group(0, 20);
         EXPECT_EQ(o->code, 0) << o->text;
         auto reqs = t.history_->groupRequests();
         ASSERT_EQ(reqs.size(), 1u);
         EXPECT_FALSE(reqs[0].topSeq.has_value());
         EXPECT_EQ(reqs[0].number, 20u);
         EXPECT_EQ(o->result.sync_flag(), 1u);
         EXPECT_EQ(Entry(*o).session().type(), 2);
         EXPECT_EQ(Entry(*o).session().sid(), "class1");
         ASSERT_EQ(Entry(*o).msgs_size(), 3);
         for (int i = 0; i < 3; ++i) {
           EXPECT_EQ(Entry(*o).msgs(i).seq(), 3u - i);  // newest first
           EXPECT_EQ(Entry(*o).msgs(i).flag(), 4u);
           EXPECT_EQ(Entry(*o).msgs(i).sender(), "tch_b");
         }
       }},
      {"group page above seq 1 carries no end mark",
       [](RoamingTest& t) {
         for (uint32_t s = 1; s <= 10; ++s)
           t.history_->AddGroupText("class1", s, "tch_b", "m", 100 + s);
         // Top 8 with 3 wanted gives seqs 8, 7 and 6. The page stops short of seq 1, so the flags
         // stay 0.
         auto o = t.Group(8, 3);
         auto reqs = t.history_->groupRequests();
         ASSERT_EQ(reqs.size(), 1u);
         EXPECT_EQ(reqs[0].topSeq.value_or(0), 8u);
         ASSERT_EQ(Entry(*o).msgs_size(), 3);
         EXPECT_EQ(Entry(*o).msgs(0).seq(), 8u);
         EXPECT_EQ(Entry(*o).msgs(2).seq(), 6u);
         for (const auto& m : Entry(*o).msgs()) EXPECT_EQ(m.flag(), 0u);
       }},
      {"group server error reaches the task",
       [](RoamingTest& t) {
         t.history_->FailNext(10007, "not a member");
         auto o = t.Group(0, 20);
         EXPECT_EQ(o->code, 10007);
         EXPECT_EQ(o->text, "not a member");
       }},
      {"group answer that does not parse",
       [](RoamingTest& t) {
         t.history_->MalformNext();
         auto o = t.Group(0, 20);
         EXPECT_EQ(o->code, 6001);
         // The group task words its parse failure differently from the one-to-one task, which says
         // "parse response failed" under the same code 6001.
         EXPECT_EQ(o->text, "parse rsp failed");
       }},
      {"forward C2C without a start message sends nothing",
       [](RoamingTest& t) {
         auto o = t.C2C(nullptr, 20, true);
         // Not an error: the fetch ends with code 0 and an empty result.
         EXPECT_EQ(o->code, 0);
         EXPECT_EQ(Entry(*o).msgs_size(), 0);
         EXPECT_TRUE(t.history_->c2cRequests().empty());
       }},
      {"backward C2C without a start message starts at the core time, keys 0",
       [now](RoamingTest& t) {
         t.history_->AddC2CText("tch_b", "stu_a", now - 10, 1, 11, "older");
         auto o = t.C2C(nullptr, 20, false);
         EXPECT_EQ(o->code, 0) << o->text;
         auto reqs = t.history_->c2cRequests();
         ASSERT_EQ(reqs.size(), 1u);
         EXPECT_EQ(reqs[0].keyTime, now);
         EXPECT_EQ(reqs[0].conditionTime, now);
         EXPECT_EQ(reqs[0].keySeq, 0u);
         EXPECT_EQ(reqs[0].keyRandom, 0u);
         EXPECT_EQ(reqs[0].condition, 2u);
         EXPECT_EQ(reqs[0].mode, 2u);
         EXPECT_EQ(reqs[0].uin, 1001u);
         EXPECT_EQ(reqs[0].command, 1u);
         EXPECT_EQ(reqs[0].ownTinyId, 1001u);
         EXPECT_EQ(reqs[0].peerTinyId, 2002u);
         EXPECT_EQ(reqs[0].appId, static_cast<uint32_t>(testing::kSdkAppId));
         EXPECT_EQ(reqs[0].number, 20u);
         // One message came back for 20 wanted, which marks the end of the history and keeps the
         // request count at 1.
         EXPECT_TRUE(o->ended);
         EXPECT_EQ(Entry(*o).session().type(), 1);
         EXPECT_EQ(Entry(*o).session().sid(), "tch_b");
         ASSERT_EQ(Entry(*o).msgs_size(), 1);
         EXPECT_EQ(Entry(*o).msgs(0).sender(), "tch_b");
       }},
      {"forward C2C from a start message asks with condition 5 for newer ones",
       [](RoamingTest& t) {
         for (uint32_t i = 0; i < 4; ++i)
           t.history_->AddC2CText("tch_b", "stu_a", 500 + i, i, 20 + i, "m");
         // The start is the stored message with i = 1. Those at 502 and 503 are newer, so 2 come
         // back for 5 wanted and the fetch has ended.
         auto o = t.C2C(At(501, 1, 21), 5, true);
         auto reqs = t.history_->c2cRequests();
         ASSERT_EQ(reqs.size(), 1u);
         EXPECT_EQ(reqs[0].condition, 5u);
         EXPECT_EQ(reqs[0].mode, 2u);
         EXPECT_EQ(reqs[0].keyTime, 501u);
         EXPECT_EQ(reqs[0].keySeq, 1u);
         EXPECT_EQ(reqs[0].keyRandom, 21u);
         ASSERT_EQ(Entry(*o).msgs_size(), 2);
         // Forward results run oldest first, 502 before 503, while backward ones run newest first.
         EXPECT_EQ(Entry(*o).msgs(0).server_time(), 502u);
         EXPECT_TRUE(o->ended);
       }},
      {"a server that never moves its key gets exactly 10 requests",
       [now](RoamingTest& t) {
         t.history_->SetStuck(true);
         auto o = t.C2C(At(now, 3, 4), 20, false);
         EXPECT_EQ(o->code, 0);
         EXPECT_EQ(t.history_->c2cRequests().size(), 10u);
         // Giving up at the request cap is not the end of the history, so the code is 0 and ended
         // stays false.
         EXPECT_FALSE(o->ended);
       }},
      {"a head result ends the fetch after one request with the head's code and text",
       [](RoamingTest& t) {
         t.history_->AddC2CText("tch_b", "stu_a", 300, 1, 1, "m");
         // Every answer would refuse: a fetch that asks again sends up to 10 requests.
         t.history_->SetHeadResult(5, 10, "frequency limit");
         auto o = t.C2C(At(400, 9, 9), 20, false);
         EXPECT_EQ(o->code, 5);
         EXPECT_EQ(o->text, "frequency limit");
         EXPECT_EQ(t.history_->c2cRequests().size(), 1u);
         EXPECT_EQ(Entry(*o).msgs_size(), 0);
         EXPECT_TRUE(t.log_->WaitContains("c2c ramble failed, code: 5"));
       }},
      {"a head result without a text ends the fetch with an empty text",
       [](RoamingTest& t) {
         t.history_->SetHeadResult(7, 10);
         auto o = t.C2C(At(400, 9, 9), 20, false);
         EXPECT_EQ(o->code, 7);
         EXPECT_EQ(o->text, "");
         EXPECT_EQ(t.history_->c2cRequests().size(), 1u);
       }},
      {"a package of 7 bytes",
       [](RoamingTest& t) {
         t.history_->TruncateNextPackage(7);
         auto o = t.C2C(At(400, 1, 1), 20, false);
         EXPECT_EQ(o->code, 6001);
         EXPECT_EQ(o->text, "parse response failed");
       }},
      {"a head length past the package's end",
       [](RoamingTest& t) {
         // The head alone claims 4096 bytes, more than the package holds.
         t.history_->SetNextHeadLength(4096, 0);
         auto o = t.C2C(At(400, 1, 1), 20, false);
         EXPECT_EQ(o->code, 6001);
         EXPECT_EQ(o->text, "parse response failed");
       }},
      {"lengths summing past 2^32",
       [](RoamingTest& t) {
         // 0x10 + 0xfffffff8 is 2^32 + 8, which wraps to 8 in 32 bits. A bounds check that added
         // the lengths in 32 bits would see a small total and accept them.
         t.history_->SetNextHeadLength(0x10, 0xfffffff8u);
         auto o = t.C2C(At(400, 1, 1), 20, false);
         EXPECT_EQ(o->code, 6001);
         EXPECT_EQ(o->text, "parse response failed");
       }},
      {"a carrier answer that does not parse",
       [](RoamingTest& t) {
         t.history_->MalformNext();
         auto o = t.C2C(At(400, 1, 1), 20, false);
         EXPECT_EQ(o->code, 6001);
         EXPECT_EQ(o->text, "parse response failed");
       }},
      {"a carrier error code",
       [](RoamingTest& t) {
         t.history_->FailNext(20001, "busy");
         auto o = t.C2C(At(400, 1, 1), 20, false);
         EXPECT_EQ(o->code, 20001);
         EXPECT_EQ(o->text, "busy");
       }},
      {"a message of sub type 0x22 is skipped and the next request goes on from the key",
       [](RoamingTest& t) {
         t.history_->AddC2CText("tch_b", "stu_a", 100, 1, 1, "a");
         t.history_->AddC2CText("tch_b", "stu_a", 101, 2, 2, "log", 0x22);
         t.history_->AddC2CText("tch_b", "stu_a", 102, 3, 3, "b");
         t.history_->AddC2CText("tch_b", "stu_a", 103, 4, 4, "c");
         // The first answer holds 103, 102 and 101. The one at 101 is skipped, leaving 2 kept, so
         // the second request asks for 3 - 2 = 1 and brings the message at 100.
         auto o = t.C2C(At(200, 9, 9), 3, false);
         EXPECT_EQ(o->code, 0) << o->text;
         EXPECT_TRUE(t.log_->WaitContains("not session msg. subtype=34"));
         auto reqs = t.history_->c2cRequests();
         ASSERT_EQ(reqs.size(), 2u);
         EXPECT_EQ(reqs[1].number, 1u);
         EXPECT_EQ(reqs[1].keyTime, 101u);  // the last message the first answer held
         // The key follows the skipped message too. Going on from 102, the last one kept, would
         // fetch the one at 101 again.
         EXPECT_EQ(reqs[1].keySeq, 2u);
         ASSERT_EQ(Entry(*o).msgs_size(), 3);
         EXPECT_EQ(Entry(*o).msgs(0).server_time(), 103u);
         EXPECT_EQ(Entry(*o).msgs(2).server_time(), 100u);
       }},
      {"a peer that converts to no tiny id",
       [](RoamingTest& t) {
         // Calls Run() directly because C2C() always asks for tch_b; "nobody" is not in the id
         // table served at SetUp.
         auto o = t.Run<MsgGetC2CRambleTask>([](MsgGetC2CRambleTask& f) {
           f.peer_id = "nobody";
           f.req_number = 5;
         });
         EXPECT_EQ(o->code, 6003);
         EXPECT_EQ(o->text, "identifier check failed");
         EXPECT_TRUE(t.history_->c2cRequests().empty());
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Rows count requests and messages exactly, so leftovers from an earlier row would break them.
    FreshHistory();
    r.run(*this);
  }
}

// The owner's message builder, counting what it is asked and handing the work to the product's.
struct RoamBuilderCalls {
  // Atomic, so the test can read the counts whichever thread the builder runs on.
  std::atomic<int> tinyids{0};
  std::atomic<int> builds{0};
};

// Counts each call before passing it on unchanged, so pages come out as the product's builder
// makes them. It does not own the counters, which must outlive it.
class RoamCountingBuilder final : public IMsgBuilder {
 public:
  RoamCountingBuilder(const std::string& id, RoamBuilderCalls* calls) : real_(id), calls_(calls) {}
  void GetMsgTinyidList(const WireMsg& msg, std::set<uint64_t>* tinyids) override {
    ++calls_->tinyids;
    real_.GetMsgTinyidList(msg, tinyids);
  }
  void BuildLocalPbMsg(const WireMsg& msg, uint32_t read_seq,
                       const std::map<uint64_t, VixUser>& users, pb::Msg* out) override {
    ++calls_->builds;
    real_.BuildLocalPbMsg(msg, read_seq, users, out);
  }

 private:
  MsgBuilder real_;
  RoamBuilderCalls* calls_;
};

class RoamingWithOwnBuilderTest : public RoamingTest {
 public:
  void InstallParts() override {
    // Made once per process and never freed, so a builder that outlives the fixture still has
    // counters to write to. Counts are not reset between tests. Being static, it is also usable in
    // the lambda below without a capture.
    static RoamBuilderCalls* calls = new RoamBuilderCalls;
    calls_ = calls;
    UserParts::Update([](UserParts& p) {
      p.msg_builder = [](const std::string& id) {
        return std::make_unique<RoamCountingBuilder>(id, calls);
      };
    });
  }
  RoamBuilderCalls* calls_ = nullptr;
};

// Roaming pages build their records as the sync and recent-contact pages do: through the
// builder the owner's parts installed, never around it.
TEST_F(RoamingWithOwnBuilderTest, PagesGoThroughTheOwnersBuilder) {
  for (uint32_t s = 1; s <= 2; ++s) history_->AddGroupText("class1", s, "tch_b", "m", 100 + s);
  auto group = Group(0, 20);
  EXPECT_EQ(group->code, 0) << group->text;
  ASSERT_EQ(Entry(*group).msgs_size(), 2);
  EXPECT_EQ(Entry(*group).msgs(0).sender(), "tch_b");
  // One call of each kind per message. An exact 2 also requires that the login itself built
  // nothing through this builder.
  EXPECT_EQ(calls_->tinyids.load(), 2);
  EXPECT_EQ(calls_->builds.load(), 2);

  for (uint32_t i = 0; i < 3; ++i) history_->AddC2CText("tch_b", "stu_a", 500 + i, i, 20 + i, "m");
  // The start at 600 lies after all three messages, at 500 to 502, so the backward fetch returns
  // them all.
  auto c2c = C2C(At(600, 9, 9), 20, false);
  EXPECT_EQ(c2c->code, 0) << c2c->text;
  ASSERT_EQ(Entry(*c2c).msgs_size(), 3);
  EXPECT_EQ(Entry(*c2c).msgs(0).sender(), "tch_b");
  // Running totals: 2 from the group page plus 3 from the one-to-one page.
  EXPECT_EQ(calls_->tinyids.load(), 5);
  EXPECT_EQ(calls_->builds.load(), 5);
}

}  // namespace
}  // namespace imcore
