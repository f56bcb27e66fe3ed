// The friend relation commands against the friendship service: the request each one writes,
// field by field, and what a result does to the user's friend list. One process per case.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "imcore/src/tests/support/friend_service_fixture.h"

namespace imcore {
namespace {

using FrlSns = peer::sns::SnsPeer;

FriendProfile FrlUser(const std::string& id, const std::string& remark = std::string(),
                      std::vector<std::string> groups = {}, const std::string& source = "",
                      const std::string& wording = "", const std::string& action = "") {
  FriendProfile p;
  p.identifier = id;
  p.remark = remark;
  p.friend_groups = std::move(groups);
  p.add_source = source;
  p.add_wording = wording;
  p.result_text = action;
  return p;
}

using FrlOutcome = testing::FriendOutcome;
using FrlCb = testing::RecordingActionCb;

class FriendRelationTest : public testing::FriendServiceTest {
 protected:
  void SetUp() override {
    StartWith({{"bob", 2002}, {"carol", 3003}, {"dave", 4004}});
    mgr_ = user_mgr_;
  }

  void Run(const std::function<void(FrlCb*)>& start, FrlOutcome* out) {
    start(new FrlCb(out));
    Wait(*out);
  }
  FrlSns::Request Last(const std::string& cmd) { return LastRequest(cmd); }
  std::vector<uint64_t> CachedTinyIds() {
    std::vector<uint64_t> ids;
    for (const auto& f : mgr_->GetCachedFriendList()) ids.push_back(f.tinyid);
    return ids;
  }

  FriendshipManager* mgr_ = nullptr;
};

using FrlStrings = std::vector<std::string>;
using FrlNumbers = std::vector<uint64_t>;

TEST_F(FriendRelationTest, RequestFields) {
  sns_.AddFriend(1000, 2002);
  sns_.AddPendency({2002, 1000, 5, "src", "hi"});
  sns_.AddPendency({3003, 1000, 6, "src", "hi"});
  struct Row {
    const char* what;
    const char* cmd;
    std::function<void(FriendshipManager&, FrlCb*)> start;
    std::function<void(const FrlSns::Request&)> check;
  } rows[] = {
      {"check, the kind word as given, a user twice is sent twice", "Sns.FriendCheck_PB",
       [](FriendshipManager& m, FrlCb* cb) {
         m.CheckFriends({"bob", "nobody", "bob", "carol"}, "CheckResult_Type_Singal", cb);
       },
       [](const FrlSns::Request& r) {
         EXPECT_EQ(r.values(1), FrlNumbers{1000});
         EXPECT_EQ(r.values(2), (FrlNumbers{2002, 2002, 3003}));
         EXPECT_EQ(r.texts(3), FrlStrings{"CheckResult_Type_Singal"});
       }},
      {"add: empty remark and wording left out, first group only, default source",
       "Sns.FriendAdd_PB",
       [](FriendshipManager& m, FrlCb* cb) {
         m.AddFriend({FrlUser("carol", "", {"g1", "g2"}),
                      FrlUser("dave", "pal", {}, "AddSource_Type_Web", "hello")},
                     cb);
       },
       [](const FrlSns::Request& r) {
         EXPECT_EQ(r.values(1), FrlNumbers{1000});
         std::vector<FrlSns::Request> items = r.messages(2);
         ASSERT_EQ(items.size(), 2u);
         EXPECT_EQ(items[0].values(1), FrlNumbers{3003});
         EXPECT_FALSE(items[0].has(2));
         EXPECT_EQ(items[0].texts(3), FrlStrings{"g1"});
         EXPECT_EQ(items[0].texts(4), FrlStrings{"AddSource_Type_Unknow"});
         EXPECT_FALSE(items[0].has(5));
         EXPECT_EQ(items[1].values(1), FrlNumbers{4004});
         EXPECT_EQ(items[1].texts(2), FrlStrings{"pal"});
         EXPECT_FALSE(items[1].has(3));
         EXPECT_EQ(items[1].texts(4), FrlStrings{"AddSource_Type_Web"});
         EXPECT_EQ(items[1].texts(5), FrlStrings{"hello"});
       }},
      {"delete type 1", "Sns.FriendDelete_PB",
       [](FriendshipManager& m, FrlCb* cb) { m.DelFriend(1, {FrlUser("bob")}, cb); },
       [](const FrlSns::Request& r) {
         EXPECT_EQ(r.values(2), FrlNumbers{2002});
         EXPECT_EQ(r.texts(3), FrlStrings{"Delete_Type_Single"});
       }},
      {"delete type 2", "Sns.FriendDelete_PB",
       [](FriendshipManager& m, FrlCb* cb) { m.DelFriend(2, {FrlUser("bob")}, cb); },
       [](const FrlSns::Request& r) { EXPECT_EQ(r.texts(3), FrlStrings{"Delete_Type_Both"}); }},
      {"delete of another type sends no type", "Sns.FriendDelete_PB",
       [](FriendshipManager& m, FrlCb* cb) { m.DelFriend(7, {FrlUser("bob")}, cb); },
       [](const FrlSns::Request& r) {
         EXPECT_EQ(r.values(1), FrlNumbers{1000});
         EXPECT_FALSE(r.has(3));
       }},
      {"response: field 4 always, field 3 never, remark only when given",
       "Sns.FriendResponse_PB",
       [](FriendshipManager& m, FrlCb* cb) {
         m.DoResponse({FrlUser("bob", "", {}, "", "", "Response_Action_Reject"),
                       FrlUser("carol", "mate", {}, "", "", "")},
                      cb);
       },
       [](const FrlSns::Request& r) {
         std::vector<FrlSns::Request> items = r.messages(2);
         ASSERT_EQ(items.size(), 2u);
         EXPECT_EQ(items[0].values(1), FrlNumbers{2002});
         EXPECT_FALSE(items[0].has(2));
         EXPECT_FALSE(items[0].has(3));
         EXPECT_EQ(items[0].texts(4), FrlStrings{"Response_Action_Reject"});
         EXPECT_EQ(items[1].texts(2), FrlStrings{"mate"});
         EXPECT_FALSE(items[1].has(3));
         EXPECT_TRUE(items[1].has(4));  // an empty action is still written
       }},
  };
  for (const Row& row : rows) {
    FrlOutcome out;
    Run([&](FrlCb* cb) { row.start(*mgr_, cb); }, &out);
    EXPECT_TRUE(out.ok) << row.what << ": " << out.code << " " << out.text;
    row.check(Last(row.cmd));
  }
}

TEST_F(FriendRelationTest, ResultsChangeTheFriendList) {
  sns_.SetProfile(3003, "Tag_Profile_IM_AllowType", "AllowType_Type_NeedConfirm");
  FrlOutcome added;
  Run([&](FrlCb* cb) { mgr_->AddFriend({FrlUser("bob"), FrlUser("carol")}, cb); }, &added);
  ASSERT_TRUE(added.ok);
  ASSERT_EQ(added.results.size(), 2u);
  EXPECT_EQ(added.results[1].result_code, 30539u);
  EXPECT_EQ(CachedTinyIds(), FrlNumbers{2002});  // only the result 0
  EXPECT_EQ(mgr_->GetCachedFriendList()[0].identifier, "bob");

  FrlOutcome not_friend;
  Run([&](FrlCb* cb) { mgr_->DelFriend(1, {FrlUser("carol")}, cb); }, &not_friend);
  EXPECT_EQ(not_friend.results.at(0).result_code, 31704u);
  EXPECT_EQ(CachedTinyIds(), FrlNumbers{2002});

  FrlOutcome deleted;
  Run([&](FrlCb* cb) { mgr_->DelFriend(1, {FrlUser("bob")}, cb); }, &deleted);
  EXPECT_EQ(deleted.results.at(0).result_code, 0u);
  EXPECT_TRUE(CachedTinyIds().empty());
}

TEST_F(FriendRelationTest, ResultForAnUnsentUserChangesNothing) {
  // An entry already listed under the tiny id the service makes up: a result for that tiny id
  // must neither add a second entry nor remove this one.
  FriendProfile dave;
  dave.identifier = "dave";
  dave.tinyid = FrlSns::kUnsentTinyId;
  mgr_->UpdateCachedFriend(dave);

  sns_.SetFault("Sns.FriendAdd_PB", FrlSns::Fault::kUnsentResult);
  FrlOutcome added;
  Run([&](FrlCb* cb) { mgr_->AddFriend({FrlUser("bob")}, cb); }, &added);
  ASSERT_TRUE(added.ok);
  ASSERT_EQ(added.results.size(), 2u);
  EXPECT_EQ(added.results[1].tinyid, FrlSns::kUnsentTinyId);
  EXPECT_EQ(added.results[1].identifier, "");
  EXPECT_EQ(CachedTinyIds(), (FrlNumbers{FrlSns::kUnsentTinyId, 2002}));
  EXPECT_EQ(mgr_->GetCachedFriendList()[0].identifier, "dave");

  sns_.SetFault("Sns.FriendDelete_PB", FrlSns::Fault::kUnsentResult);
  FrlOutcome deleted;
  Run([&](FrlCb* cb) { mgr_->DelFriend(1, {FrlUser("bob")}, cb); }, &deleted);
  ASSERT_TRUE(deleted.ok);
  ASSERT_EQ(deleted.results.size(), 2u);
  EXPECT_EQ(deleted.results[1].identifier, "");
  EXPECT_EQ(CachedTinyIds(), FrlNumbers{FrlSns::kUnsentTinyId});
}

}  // namespace
}  // namespace imcore
