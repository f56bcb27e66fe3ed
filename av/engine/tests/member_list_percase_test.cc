// The member list: merging 0x19 pushes in sequence order, the gap wait and the fetch that
// follows it, fetch answers (refusals, transport failures, lists without the own uin, -15), the
// notifications as differences (checked against a model over random sequences), and the two
// member push codecs.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/RoomLogic/AVGUserInfoMgr.h"
#include "av/engine/RoomLogic/MemberPushes.h"
#include "av/engine/tests/support/AvLogicFakes.h"
#include "av/engine/tests/support/RoomLogicTestSupport.h"
#include "avbase/tests/support/TestMainThread.h"

namespace {

using namespace morvane::av;
using avbase_test::TestMainThread;
using avengine_test::UinsOf;

// Feeds a CAVGUserInfoMgr with hand-built 0x19 push bodies and fetch replies, and compares the
// notifications it raises with expected lines of text such as "join 5". A successful fetch sets
// the list and the sequence; the next push has to carry that sequence plus one to be merged at
// once. Taking the recorded lines also empties the record, so an expectation covers only what
// happened since the previous take. The gap timer lives on the task thread and a manual clock, so
// the gap tests sync that thread around each clock step. The two push codecs are tested directly,
// without a manager.
constexpr std::uint64_t kMlSelf = 1000;

struct MlChange {
  std::uint16_t change;
  std::uint64_t uin;
  std::uint8_t flag;
};

// Writes the low bytes of v, highest first, and drops the rest: MlBe(9, 4) gives 00 00 00 09.
std::string MlBe(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

// Layout: 2-byte count, 4-byte sequence, 12 bytes per change (2 change, 8 uin, 1 flag, 1 client
// type, fixed at 2), then the 4-byte keep value. One change makes 6 + 12 + 4 = 22 bytes. The keep
// value applies to the whole push, not to one change.
std::string MlPushBody(std::uint32_t seq, const std::vector<MlChange>& changes,
                       std::uint32_t keep = 0) {
  std::string body = MlBe(changes.size(), 2) + MlBe(seq, 4);
  for (const MlChange& c : changes) {
    body += MlBe(c.change, 2) + MlBe(c.uin, 8) + MlBe(c.flag, 1) + MlBe(2, 1);
  }
  return body + MlBe(keep, 4);
}

class MlSink final : public IAVGUserInfoSink {
 public:
  // Hands out no job, so a fetch shows only as a count and the test supplies the answer itself
  // through Fetched.
  void CreateFetchJob(Cs0x0B_0x0C::CCsCmdJob** out) override {
    std::lock_guard<std::mutex> lock(mu);
    ++fetches;
    *out = nullptr;
  }
  // The sub-command is printed in decimal, so a refusal of 0x0C reads "refused 12 -8".
  void OnServerRefused(std::uint16_t sub, std::int32_t code) override {
    Add("refused " + std::to_string(sub) + " " + std::to_string(code));
  }
  void OnUserDelete(bi_array* u) override { AddList("delete", u); }
  void OnUserInfoUpdate(bi_array* u) override { AddList("update", u); }
  void OnUserJoin(bi_array* u) override { AddList("join", u); }
  void OnUserPosChanged(bi_array* u) override { AddList("pos", u); }

  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<std::string> out;
    out.swap(events);
    return out;
  }
  int Fetches() {
    std::lock_guard<std::mutex> lock(mu);
    return fetches;
  }

 private:
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(e);
  }
  // Keeps the order of the array, which the position checks depend on. A null array is marked in
  // the text, so it can be told from an empty one.
  void AddList(const std::string& name, bi_array* users) {
    std::string text = name;
    if (users == nullptr) text += " null";
    for (std::uint64_t uin : UinsOf(users)) text += " " + std::to_string(uin);
    Add(text);
  }
  std::mutex mu;
  std::vector<std::string> events;
  int fetches = 0;
};

class MemberListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmt_ = &TestMainThread::get();
    AVGAPI_SetSDKEnv(kMlSelf, 7, 0x01020304, xp::strutf16(), 1);
    sink_ = new MlSink;
    mgr_ = new CAVGUserInfoMgr;
    mgr_->SetSink(sink_);
  }
  // The manager loses its sink before its release, and the task thread is synced before the sink
  // goes, so work still queued there cannot meet a freed sink.
  void TearDown() override {
    mgr_->SetSink(nullptr);
    mgr_->Release();
    avengine_test::SyncTaskThread();
    sink_->Release();
  }

  bool Push(std::uint32_t seq, const std::vector<MlChange>& changes, std::uint32_t keep = 0) {
    auto* push = new tagScPushPacketRecv;
    push->wSubCmd = 0x19;
    const std::string body = MlPushBody(seq, changes, keep);
    push->bufBody.SetData(reinterpret_cast<const std::uint8_t*>(body.data()),
                          static_cast<std::uint32_t>(body.size()));
    const bool ok = mgr_->ProcessScPush(push);
    push->Release();
    return ok;
  }
  // eResult is the outcome of the transport and code the server's own answer: (0, -8) is a
  // refusal, (-2, 1) a failed transfer. Members get flag 1 and client type 2.
  void Fetched(std::int32_t eResult, std::int32_t code, std::uint32_t seq,
               const std::vector<std::uint64_t>& uins) {
    auto* reply = new Cs0x0B_0x0C::tagDataReply;
    reply->nRetCode = code;
    reply->dwNewSeq = seq;
    for (std::uint64_t uin : uins) {
      auto* u = new tagUserInfo;
      u->u64Uin = uin;
      u->cFlag = 1;
      u->cClientType = 2;
      reply->vecMembers.Append(u);
    }
    mgr_->Fetch_OnCallback(eResult, reply);
    reply->Release();
  }
  // Gives an empty result both for a failed call and for an empty list. The array comes with a
  // reference that is released here.
  std::vector<std::uint64_t> List() {
    bi_array* list = nullptr;
    if (!mgr_->GetUserList(&list)) return {};
    auto uins = UinsOf(list);
    list->Release();
    return uins;
  }

  TestMainThread* tmt_ = nullptr;
  MlSink* sink_ = nullptr;
  CAVGUserInfoMgr* mgr_ = nullptr;
};

TEST_F(MemberListTest, PushesMergeInSequenceOrderAcrossAGap) {
  Fetched(0, 0, 4, {kMlSelf});
  sink_->Take();
  EXPECT_TRUE(Push(5, {{1, 5, 1}}));
  // The position event follows the join and carries the whole list in list order, not just the new
  // member.
  EXPECT_EQ(sink_->Take(), (std::vector<std::string>{"join 5", "pos 1000 5"}));
  EXPECT_TRUE(Push(7, {{1, 7, 1}}));  // waits for 6
  avengine_test::SyncTaskThread();
  EXPECT_TRUE(sink_->Take().empty());
  EXPECT_EQ(mgr_->PendingCountForTesting(), 1u);
  EXPECT_TRUE(Push(6, {{1, 6, 1}}));  // merges 6, then 7
  // Each merged push raises its own notifications, so the held 7 reports separately after 6
  // instead of being folded into it.
  EXPECT_EQ(sink_->Take(), (std::vector<std::string>{"join 6", "pos 1000 5 6", "join 7",
                                                     "pos 1000 5 6 7"}));
  EXPECT_EQ(mgr_->GetUpdateSeqForTesting(), 7u);
  EXPECT_EQ(mgr_->PendingCountForTesting(), 0u);
  // At or below the sequence: acknowledged, nothing changes.
  EXPECT_TRUE(Push(6, {{2, 5, 0}}));
  // Had the stale push been applied, 5 would have been reported as deleted.
  EXPECT_TRUE(sink_->Take().empty());
  // The gap timer that 7 started was killed by 6: nothing is fetched 5 s later.
  tmt_->advanceMs(5000);
  // Lets anything the timer might have queued run before the count is read; otherwise a late fetch
  // could go unnoticed.
  avengine_test::SyncTaskThread();
  EXPECT_EQ(sink_->Fetches(), 0);
}

TEST_F(MemberListTest, GapStillOpenAfterFiveSecondsDropsPushesAndFetches) {
  Fetched(0, 0, 4, {kMlSelf});
  sink_->Take();
  EXPECT_TRUE(Push(7, {{1, 7, 1}}));
  EXPECT_TRUE(Push(9, {{1, 9, 1}}));
  avengine_test::SyncTaskThread();  // the gap timer is armed on the task thread
  // 4999 ms and then 1 ms more pin the wait to 5000 ms exactly.
  tmt_->advanceMs(4999);
  avengine_test::SyncTaskThread();
  EXPECT_EQ(sink_->Fetches(), 0);
  tmt_->advanceMs(1);
  avengine_test::SyncTaskThread();
  ASSERT_TRUE(tmt_->runUntil([&] { return sink_->Fetches() == 1; }));
  // Both held pushes are dropped, so 7 and 9 stay out of the list until a fetch answer brings
  // them.
  EXPECT_EQ(mgr_->PendingCountForTesting(), 0u);
  EXPECT_EQ(List(), (std::vector<std::uint64_t>{kMlSelf}));
}

TEST_F(MemberListTest, LeaveKeepsQuitMembersOnlyWhenAsked) {
  Fetched(0, 0, 1, {kMlSelf, 5, 6});
  sink_->Take();
  EXPECT_TRUE(Push(2, {{2, 5, 0}}, /*keep=*/1));
  // A kept leave is an update and not a delete, and as nobody changes place no position event
  // follows.
  EXPECT_EQ(sink_->Take(), (std::vector<std::string>{"update 5"}));
  tagAVGUserInfo* info = nullptr;
  ASSERT_TRUE(mgr_->GetUserInfo(5, &info));
  // This is the flag value, not the uin. The push carried flag 0, so the manager sets 5 itself for
  // a member that quit.
  EXPECT_EQ(info->cFlag, 5);
  EXPECT_EQ(info->dwQuitMark, 1u);
  EXPECT_TRUE(info->HasQuited());
  info->Release();
  EXPECT_TRUE(Push(3, {{2, 6, 0}}, /*keep=*/0));
  // The kept member 5 still holds its place in the position list although it has quit.
  EXPECT_EQ(sink_->Take(), (std::vector<std::string>{"delete 6", "pos 1000 5"}));
  // The own uin never leaves.
  EXPECT_TRUE(Push(4, {{2, kMlSelf, 0}}));
  EXPECT_TRUE(sink_->Take().empty());
  // A quit member that comes back takes a new place at the end.
  Fetched(0, 0, 10, {kMlSelf, 8, 9});
  sink_->Take();
  EXPECT_TRUE(Push(11, {{2, 8, 0}}, 1));
  EXPECT_TRUE(Push(12, {{3, 8, 1}}));
  // The first update is the kept leave, the second the return. The return is no join, because 8
  // was still listed, but it moves 8 behind 9 and so raises a position event.
  EXPECT_EQ(sink_->Take(), (std::vector<std::string>{"update 8", "update 8", "pos 1000 9 8"}));
}

TEST_F(MemberListTest, RefusalsClearTheListAndAreReported) {
  for (std::int32_t code : {-8, -10, -11, -12}) {
    // The refusal empties the list, so every round has to fill it again.
    Fetched(0, 0, 1, {kMlSelf, 5});
    sink_->Take();
    Fetched(0, code, 0, {});
    // The delete names the own uin too, in ascending order; then come the null position list and,
    // last, the refusal.
    EXPECT_EQ(sink_->Take(),
              (std::vector<std::string>{"delete 5 1000", "pos null",
                                        "refused 12 " + std::to_string(code)}))
        << code;
    EXPECT_EQ(mgr_->GetUserCount(), 0u) << code;
  }
  // Other failures and -15 leave list and sequence alone.
  Fetched(0, 0, 3, {kMlSelf, 5});
  sink_->Take();
  // -9 lies between the codes that clear the list, so those are single values and not a range.
  for (std::int32_t code : {-15, -9, 7}) {
    Fetched(0, code, 0, {});
    EXPECT_TRUE(sink_->Take().empty()) << code;
    EXPECT_EQ(mgr_->GetUserCount(), 2u) << code;
    // The reply carried sequence 0, which must not overwrite the 3.
    EXPECT_EQ(mgr_->GetUpdateSeqForTesting(), 3u) << code;
  }
}

TEST_F(MemberListTest, TransportFailuresUpToTheLimitClearTheList) {
  mgr_->SetFailLimit(3);
  Fetched(0, 0, 1, {kMlSelf, 5});
  sink_->Take();
  Fetched(-2, 1, 0, {});
  Fetched(-1, 1, 0, {});
  EXPECT_TRUE(sink_->Take().empty());
  Fetched(0, -15, 0, {});  // an answer in between starts the count again
  // Without the restart this would be the third failure and would clear the list.
  Fetched(-2, 1, 0, {});
  Fetched(-2, 1, 0, {});
  EXPECT_TRUE(sink_->Take().empty());
  Fetched(-2, 1, 0, {});
  // The third failure in a row reaches the limit. Unlike a refusal it raises no "refused" line.
  EXPECT_EQ(sink_->Take(), (std::vector<std::string>{"delete 5 1000", "pos null"}));
}

TEST_F(MemberListTest, ListWithoutTheOwnUinIsNotApplied) {
  Fetched(0, 0, 1, {kMlSelf, 5});
  sink_->Take();
  Fetched(0, 0, 2, {5, 6});
  // The reply is dropped whole: 6 does not join even though it was listed.
  EXPECT_TRUE(sink_->Take().empty());
  // GetUserList orders by uin, while position events follow list order, so 5 comes before 1000
  // here.
  EXPECT_EQ(List(), (std::vector<std::uint64_t>{5, kMlSelf}));
  // The same members in the same order raise nothing.
  Fetched(0, 0, 3, {kMlSelf, 5});
  EXPECT_TRUE(sink_->Take().empty());
}

// Random in-order pushes and fetches against a model: the list matches, and the notifications
// are exactly the differences.
TEST_F(MemberListTest, RandomSequencesMatchAModelList) {
  struct Member {
    std::uint8_t flag;
    std::uint32_t quit;
  };
  // The map's ascending keys match the order of GetUserList, so both can be compared directly at
  // the end of a step.
  std::map<std::uint64_t, Member> model{{kMlSelf, {1, 0}}};
  Fetched(0, 0, 1, {kMlSelf});
  sink_->Take();
  std::mt19937 rng(4242);
  std::uint32_t seq = 1;
  for (int step = 0; step < 300; ++step) {
    // Notifications are expected as the net difference of a step. A uin that joins and leaves
    // within one push appears in neither set.
    const std::map<std::uint64_t, Member> before = model;
    std::set<std::uint64_t> joined, deleted, updated;
    if (rng() % 10 == 0) {
      // The own uin is always included, since a list without it would not be applied and the model
      // would drift from the manager.
      std::vector<std::uint64_t> uins{kMlSelf};
      for (std::uint64_t uin = 1; uin <= 8; ++uin) {
        if (rng() % 2) uins.push_back(uin);
      }
      model.clear();
      for (std::uint64_t uin : uins) model[uin] = {1, 0};
      Fetched(0, 0, ++seq, uins);
    } else {
      std::vector<MlChange> changes;
      const std::uint32_t keep = rng() % 2;
      for (int n = rng() % 3 + 1; n > 0; --n) {
        // Draws 1 to 8, so the own uin is never changed here; the same uin may come up twice in
        // one push.
        const std::uint64_t uin = rng() % 8 + 1;
        const std::uint16_t change = static_cast<std::uint16_t>(rng() % 3 + 1);
        const std::uint8_t flag = static_cast<std::uint8_t>(rng() % 3 + 1);
        changes.push_back({change, uin, flag});
        if (change == 2) {
          if (keep == 1) {
            // Also adds a uin that was not listed: a kept leave of an unknown member is expected
            // as a join with flag 5 and quit mark 1.
            model[uin] = {5, 1};
          } else {
            model.erase(uin);
          }
        } else if (change == 1 || model.count(uin) == 0) {
          // A join replaces the whole entry and clears the quit mark; change 3 for an unknown uin
          // acts the same way.
          model[uin] = {flag, 0};
        } else {
          // Change 3 on a listed member sets only the flag, so a quit mark survives it.
          model[uin].flag = flag;
        }
      }
      // The sequence rises by one each step, fetches included, so no gap opens and the push is
      // merged before the call returns.
      ASSERT_TRUE(Push(++seq, changes, keep));
    }
    for (const auto& [uin, m] : model) {
      auto it = before.find(uin);
      if (it == before.end()) {
        joined.insert(uin);
      } else if (it->second.flag != m.flag || it->second.quit != m.quit) {
        updated.insert(uin);
      }
    }
    for (const auto& [uin, m] : before) {
      if (model.count(uin) == 0) deleted.insert(uin);
    }
    std::set<std::uint64_t> gotJoined, gotDeleted, gotUpdated;
    for (const std::string& e : sink_->Take()) {
      // rfind with position 0 tests for a prefix. Position events match none and are skipped, as
      // the model keeps no list order.
      std::set<std::uint64_t>* target = e.rfind("join", 0) == 0     ? &gotJoined
                                        : e.rfind("delete", 0) == 0 ? &gotDeleted
                                        : e.rfind("update", 0) == 0 ? &gotUpdated
                                                                    : nullptr;
      if (target == nullptr) continue;
      // stoull stops at the next space: "join 5 7" yields 5 from offset 5 and then 7 from offset
      // 7.
      size_t at = e.find(' ');
      while (at != std::string::npos) {
        target->insert(std::stoull(e.substr(at + 1)));
        at = e.find(' ', at + 1);
      }
    }
    ASSERT_EQ(gotJoined, joined) << step;
    ASSERT_EQ(gotDeleted, deleted) << step;
    ASSERT_EQ(gotUpdated, updated) << step;
    std::vector<std::uint64_t> expected;
    for (const auto& [uin, m] : model) expected.push_back(uin);
    ASSERT_EQ(List(), expected) << step;
  }
}

// ---- codecs ----

struct MlDecodeRow {
  const char* name;
  std::string body;
  bool ok;
  // Entries left in the record after decoding, counted for failed decodes as well.
  std::uint32_t entries;
};

TEST(MemberPushCodecTest, MemberInformationDecodeTable) {
  // The zero client type is added as a counted string, because a plain literal would end at the
  // zero byte.
  const std::string entry = MlBe(1, 2) + MlBe(0x1122334455667788ull, 8) + "\x05" + std::string(1, '\0');
  const MlDecodeRow rows[] = {
      {"one entry", MlBe(1, 2) + MlBe(9, 4) + entry + MlBe(1, 4), true, 1},
      {"no entries", MlBe(0, 2) + MlBe(9, 4) + MlBe(0, 4), true, 0},
      {"trailing value missing", MlBe(1, 2) + MlBe(9, 4) + entry, false, 1},
      {"entry cut short", MlBe(2, 2) + MlBe(9, 4) + entry + entry.substr(0, 11), false, 1},
      // 65535 entries claimed in a 22-byte push: one is made, the decode fails.
      {"count beyond the body", MlBe(65535, 2) + MlBe(9, 4) + entry + MlBe(0, 4), false, 1},
  };
  for (const MlDecodeRow& row : rows) {
    Sc0x19_0x1A::CCmdCodec codec;
    auto* recv = new Sc0x19_0x1A::tagDataRecv;
    EXPECT_EQ(codec.Decode(reinterpret_cast<const std::uint8_t*>(row.body.data()),
                           static_cast<std::uint32_t>(row.body.size()), recv),
              row.ok)
        << row.name;
    EXPECT_EQ(recv->vecUsers.GetCount(), row.entries) << row.name;
    if (row.ok && row.entries == 1) {
      const tagUserInfo& u = *recv->vecUsers.Get(0);
      EXPECT_EQ(u.wChangeValue, 1);
      EXPECT_EQ(u.u64Uin, 0x1122334455667788ull);
      EXPECT_EQ(u.cFlag, 5);
      EXPECT_EQ(u.cClientType, 0);
      EXPECT_EQ(recv->dwSeq, 9u);
      EXPECT_EQ(recv->dwKeepQuit, 1u);
    }
    recv->Release();
  }
}

class MlNetStateSink final : public Sc0x2D_0x2E::IUserNetStateSink {
 public:
  void OnUserNetState(bi_array* states) override { calls.push_back(UinsOf(states)); }
  std::vector<std::vector<std::uint64_t>> calls;
};

TEST(MemberPushCodecTest, NetStatePushesAreAcknowledgedEvenWhenEmpty) {
  auto* sink = new MlNetStateSink;
  auto* handler = new Sc0x2D_0x2E::CScPushHandler;
  handler->SetSink(sink);
  auto push = [&](const std::string& body) {
    auto* p = new tagScPushPacketRecv;
    p->wSubCmd = 0x2D;
    p->bufBody.SetData(reinterpret_cast<const std::uint8_t*>(body.data()),
                       static_cast<std::uint32_t>(body.size()));
    const bool ok = handler->ProcessScPush(p);
    p->Release();
    return ok;
  };
  EXPECT_TRUE(push(MlBe(0, 2) + MlBe(3, 4)));
  EXPECT_TRUE(sink->calls.empty());
  const std::string one = MlBe(7, 8) + MlBe(2, 2) + MlBe(40, 4);
  EXPECT_FALSE(push(MlBe(2, 2) + one + MlBe(8, 8) + MlBe(2, 2)));  // second lacks its value
  // The first entry was complete, yet nothing is delivered: a body that fails to decode reaches
  // the sink not even in part.
  EXPECT_TRUE(sink->calls.empty());
  EXPECT_TRUE(push(MlBe(2, 2) + one + MlBe(8, 8) + MlBe(1, 2) + MlBe(0, 4) + MlBe(0, 4)));
  // Both states arrive in one call, not one call each.
  EXPECT_EQ(sink->calls, (std::vector<std::vector<std::uint64_t>>{{7, 8}}));
  handler->Release();
  sink->Release();
}

}  // namespace
