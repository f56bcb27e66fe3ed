// The friend-group commands against the friendship service: their requests, the groups read
// back, and when the group sequence moves. One process per case.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "imcore/src/log.h"
#include "imcore/src/tests/support/friend_service_fixture.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using FgrSns = peer::sns::SnsPeer;
using FgrOutcome = testing::FriendOutcome;
using FgrActionCb = testing::RecordingActionCb;
using FgrPlainCb = testing::RecordingPlainCb;
using FgrGroupCb = testing::RecordingGroupCb;
using FgrStrings = std::vector<std::string>;
using FgrNumbers = std::vector<uint64_t>;

// Keeps every core log line with its level.
struct FgrLog final : public ILogMsgCallback {
  struct Shared {
    std::mutex mu;
    std::vector<std::pair<int32_t, std::string>> lines;
  };
  explicit FgrLog(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
  void OnLogMsg(const std::string& line, int32_t level, const std::string&) override {
    std::lock_guard<std::mutex> lock(shared->mu);
    shared->lines.emplace_back(level, line);
  }
  std::shared_ptr<Shared> shared;
};

class FriendGroupsTest : public testing::FriendServiceTest {
 protected:
  void SetUp() override {
    StartWith({{"bob", 2002}, {"carol", 3003}});
    log_ = std::make_shared<FgrLog::Shared>();
    IMCoreCtx::GetInstance().LOGGER_INIT("", "", false, new FgrLog(log_));
    IMCoreCtx::GetInstance().LOGGER_SETLOGCBLEVEL("DEBUG");
    mgr_ = user_mgr_;
    sns_.AddFriend(1000, 2002);
    sns_.AddFriend(1000, 3003);
  }

  void Wait(FgrOutcome* out) { FriendServiceTest::Wait(*out); }
  FgrSns::Request Last(const std::string& cmd) { return LastRequest(cmd); }
  size_t Conversions() { return peer_.Bodies("tarsk.pbuseridtotinyid").size(); }
  // The level of the first line holding `part` (lines are written on the logger's own pace, so
  // it is waited for); -1 when none comes.
  int32_t LevelOf(const std::string& part) {
    int32_t found = -1;
    testing::WaitFor([&] {
      std::lock_guard<std::mutex> lock(log_->mu);
      for (const auto& [level, line] : log_->lines) {
        if (line.find(part) != std::string::npos) {
          found = level;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  FriendshipManager* mgr_ = nullptr;
  std::shared_ptr<FgrLog::Shared> log_;
};

TEST_F(FriendGroupsTest, Requests) {
  {  // Creating without identifiers: no conversion, no tiny ids.
    FgrOutcome out;
    mgr_->CreateFriendGroup({"mates", "work"}, {}, new FgrActionCb(&out));
    Wait(&out);
    ASSERT_TRUE(out.ok) << out.code << " " << out.text;
    FgrSns::Request r = Last("Sns.GroupAdd_PB");
    EXPECT_EQ(r.values(1), FgrNumbers{1000});
    EXPECT_EQ(r.texts(2), (FgrStrings{"mates", "work"}));
    EXPECT_FALSE(r.has(3));
    EXPECT_EQ(Conversions(), 0u);
  }
  {  // Creating with members: their tiny ids, one result each.
    FgrOutcome out;
    mgr_->CreateFriendGroup({"mates"}, {"bob", "carol"}, new FgrActionCb(&out));
    Wait(&out);
    EXPECT_EQ(Last("Sns.GroupAdd_PB").values(3), (FgrNumbers{2002, 3003}));
    ASSERT_EQ(out.results.size(), 2u);
    EXPECT_EQ(out.results[0].identifier, "bob");
  }
  {  // Members that do not convert: the update still goes out, with no items.
    FgrOutcome out;
    mgr_->AddFriendsToFriendGroup("mates", {"ghost"}, new FgrActionCb(&out));
    Wait(&out);
    EXPECT_TRUE(out.ok);
    FgrSns::Request r = Last("Sns.GroupUpdate_PB");
    EXPECT_EQ(r.texts(2), FgrStrings{"mates"});
    EXPECT_FALSE(r.has(4));
    EXPECT_TRUE(out.results.empty());
  }
  {  // Removing a member: one item with the action, the result with the group's name.
    FgrOutcome out;
    mgr_->DelFriendsFromFriendGroup("mates", {"bob"}, new FgrActionCb(&out));
    Wait(&out);
    std::vector<FgrSns::Request> items = Last("Sns.GroupUpdate_PB").messages(4);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].values(1), FgrNumbers{2002});
    EXPECT_EQ(items[0].texts(2), FgrStrings{"Update_Type_Delete"});
    ASSERT_EQ(out.results.size(), 1u);
    EXPECT_EQ(out.results[0].identifier, "bob");
    EXPECT_EQ(out.results[0].result_text, "mates");
    EXPECT_EQ(out.results[0].result_code, 0u);
  }
  {  // A rename: old and new name, no items.
    FgrOutcome out;
    mgr_->RenameFriendGroup("work", "office", new FgrActionCb(&out));
    Wait(&out);
    FgrSns::Request r = Last("Sns.GroupUpdate_PB");
    EXPECT_EQ(r.texts(2), FgrStrings{"work"});
    EXPECT_EQ(r.texts(3), FgrStrings{"office"});
    EXPECT_FALSE(r.has(4));
  }
  {  // A fetch without names asks for all groups.
    FgrOutcome out;
    mgr_->GetFriendGroup({}, true, new FgrGroupCb(&out));
    Wait(&out);
    EXPECT_FALSE(Last("Sns.GroupGet_PB").has(4));
    EXPECT_EQ(Last("Sns.GroupGet_PB").texts(3), FgrStrings{"Need_Friend_Type_Yes"});
    ASSERT_EQ(out.groups.size(), 2u);
    EXPECT_EQ(out.groups[0].name, "mates");
    EXPECT_EQ(out.groups[0].members, FgrStrings{"carol"});
    EXPECT_EQ(out.groups[1].name, "office");
  }
}

TEST_F(FriendGroupsTest, MemberCounts) {
  FgrOutcome made;
  mgr_->CreateFriendGroup({"mates"}, {"bob", "carol"}, new FgrActionCb(&made));
  Wait(&made);
  sns_.AddFriendGroup(1000, "mates");
  sns_.SetGroupCountOffset(1);
  struct Row {
    bool members;
    uint64_t count;
    FgrNumbers tinyids;
    FgrStrings identifiers;
  } rows[] = {
      {true, 2, {2002, 3003}, {"bob", "carol"}},  // the list's length wins over 3
      {false, 3, {}, {}},                         // no list: the count as answered
  };
  for (const Row& row : rows) {
    FgrOutcome out;
    mgr_->GetFriendGroup({"mates"}, row.members, new FgrGroupCb(&out));
    Wait(&out);
    ASSERT_EQ(out.groups.size(), 1u);
    EXPECT_EQ(out.groups[0].count, row.count);
    EXPECT_EQ(out.groups[0].tinyids, row.tinyids);
    EXPECT_EQ(out.groups[0].members, row.identifiers);
  }
  EXPECT_EQ(LevelOf("tinyid cnt=3 is not the same with tinyid list size 2"), kLogInfo);
}

TEST_F(FriendGroupsTest, SequenceMovesOnlyAfterASuccess) {
  FgrOutcome first;
  mgr_->CreateFriendGroup({"mates"}, {"bob"}, new FgrActionCb(&first));
  Wait(&first);
  ASSERT_TRUE(first.ok);
  const uint64_t seq = mgr_->GetFriendGroupSeq();
  EXPECT_EQ(seq, 1u);

  // Refused: logged at error level, field 1002 handed over, the sequence stays.
  sns_.SetFault("Sns.GroupDelete_PB", FgrSns::Fault::kRefuse, 0x2'0000'0007ull, "info", "shown");
  FgrOutcome refused;
  mgr_->DeleteFriendGroup({"mates"}, new FgrPlainCb(&refused));
  Wait(&refused);
  EXPECT_EQ(refused.code, 7);
  EXPECT_EQ(refused.text, "info");
  EXPECT_EQ(LevelOf("ApiCall(Sns.GroupDelete_PB) resp fail code:8589934599|info:info|display:shown"),
            kLogError);
  EXPECT_EQ(mgr_->GetFriendGroupSeq(), seq);

  // The reply was good but a tiny id in it (one never sent, so not known from the way out)
  // does not convert back: the records stay, the task fails and the sequence stays.
  peer_.Register("tarsk.pbtinyidtouserid",
                 [](const std::string&) { return ImServicePeer::Failure(6006, "net down"); });
  sns_.SetFault("Sns.GroupAdd_PB", FgrSns::Fault::kUnsentResult);
  FgrOutcome unconverted;
  mgr_->CreateFriendGroup({"mates"}, {"carol"}, new FgrActionCb(&unconverted));
  Wait(&unconverted);
  EXPECT_FALSE(unconverted.ok);
  EXPECT_EQ(unconverted.code, 6006);
  ASSERT_EQ(unconverted.results.size(), 2u);
  EXPECT_EQ(unconverted.results[0].tinyid, 3003u);
  EXPECT_EQ(unconverted.results[1].tinyid, FgrSns::kUnsentTinyId);
  EXPECT_EQ(mgr_->GetFriendGroupSeq(), seq);

  FgrOutcome fetch;
  mgr_->GetFriendGroup({}, false, new FgrGroupCb(&fetch));
  Wait(&fetch);
  EXPECT_TRUE(fetch.ok);
  EXPECT_EQ(mgr_->GetFriendGroupSeq(), 2u);  // the service moved on with the update
}

}  // namespace
}  // namespace imcore
