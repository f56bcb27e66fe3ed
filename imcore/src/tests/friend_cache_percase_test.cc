// The friend cache's maps and merge rule, and its load from a real message store at `Init`:
// tag checks, the running-sync refusal, illegal stored data reset, legal data loaded. One
// process per case.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "imcore/src/callbacks.h"
#include "imcore/src/friendship/friendship_manager.h"
#include "imcore/src/friendship/friendship_proxy.h"
#include "imcore/src/friendship/friendship_tags.h"
#include "imcore/src/store/sqlite_store.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "imcore/src/tests/support/friend_store_fixture.h"
#include "imcore/src/tests/support/test_util.h"
#include "platform/MainLoop.h"

namespace imcore {
namespace {

using testing::SharedEnv;

// A message manager with real queues over a real store.
struct FcaHeard {
  std::atomic<bool> called{false};
  bool ok = false;
  int32_t code = 0;
  std::string text;
};

class FcaCb final : public IFriendshipCallback {
 public:
  explicit FcaCb(FcaHeard* h) : h_(h) {}
  void Done() override {
    h_->ok = true;
    h_->called = true;
    delete this;
  }
  void Fail(int32_t code, const std::string& text) override {
    h_->code = code;
    h_->text = text;
    h_->called = true;
    delete this;
  }

 private:
  FcaHeard* h_;
};

FriendProfile FcaProfile(const std::string& id, uint64_t flags) {
  FriendProfile p;
  p.identifier = id;
  p.flags = flags;
  p.nickname = "n-" + id;
  p.remark = "r-" + id;
  p.gender = 2;
  p.friend_groups = {"g-" + id};
  p.custom_info = {{"Tag_SNS_Custom_a", "c-" + id}};
  return p;
}

class FriendCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testing::MountFriendshipOverStore(home_.path(), &data_, &store_));
    IMCoreCtx::GetInstance().InitTarsk("", data_, SharedEnv(), "2.5.4", "10421.10420");
    ASSERT_TRUE(testing::LoginReady("alice", "1000"));  // the cache off at login
  }
  void TearDown() override { IMCoreCtx::GetInstance().Shutdown(); }
  FriendshipProxy& Proxy() {
    return *static_cast<FriendshipProxy*>(
        IMCoreCtx::GetInstance().GetUserImp("alice")->GetFriendShipPrxy());
  }
  // `Init` on the "Task" queue, as the login's init task calls it; waits for the answer.
  void InitCache(FcaHeard* h) {
    ASSERT_TRUE(testing::OnTaskQueue("alice", [&] { Proxy().Init("alice", new FcaCb(h)); }));
    ASSERT_TRUE(testing::WaitFor([&] { return h->called.load(); }));
  }
  // What a complete sync leaves in the store.
  void StoreSynced(uint64_t flags, const std::vector<std::string>& tags) {
    ASSERT_TRUE(store_->WriteFriendConsistency(true));
    ASSERT_TRUE(store_->WriteFriendListLatesTime(11));
    ASSERT_TRUE(store_->WriteFriendListLatestSeq(12));
    ASSERT_TRUE(store_->WriteFriendGroupLatestSeq(13));
    ASSERT_TRUE(store_->WriteFriendProfileFlags(flags));
    ASSERT_TRUE(store_->WriteFriendCustom(tags));
    ASSERT_TRUE(store_->WriteFriendList({FcaProfile("bob", 0x1), FcaProfile("carol", 0x1)}));
    ASSERT_TRUE(store_->WriteFriendGroupList({{"work", {"carol", "bob"}}, {"home", {"bob"}}}));
  }
  testing::TempDir home_;
  std::string data_;
  std::shared_ptr<SqliteMsgStore> store_;
};

TEST_F(FriendCacheTest, MapsMergeRuleAndGroupRecords) {
  FriendProfileCache cache;
  cache.Put(FcaProfile("bob", 0x1));
  FriendProfile nick = FcaProfile("bob", kProfileFlagNick);
  nick.nickname = "Bobby";
  nick.remark = "ignored";
  nick.custom_info = {{"Tag_SNS_Custom_b", "new"}};
  FriendProfile bare;  // flags 0: only its custom entries count
  bare.identifier = "bob";
  bare.custom_info = {{"Tag_SNS_Custom_a", "changed"}};
  FriendProfile nameless = FcaProfile("", 0x1);
  cache.Merge({nick, bare, nameless, FcaProfile("dave", 0)});
  const FriendProfile bob = cache.Get("bob");
  EXPECT_EQ(bob.nickname, "Bobby");
  EXPECT_EQ(bob.remark, "r-bob");
  EXPECT_EQ(bob.friend_groups, (std::vector<std::string>{"g-bob"}));
  EXPECT_EQ(bob.custom_info.at("Tag_SNS_Custom_a"), "changed");
  EXPECT_EQ(bob.custom_info.at("Tag_SNS_Custom_b"), "new");
  EXPECT_EQ(bob.flags, 0x1u);                     // the cached record's own flags stay
  EXPECT_EQ(cache.Get("dave").remark, "r-dave");  // uncached: inserted whole
  EXPECT_EQ(cache.AllIdentifiers(), (std::vector<std::string>{"bob", "dave"}));
  EXPECT_EQ(cache.Get("nobody").flags, 0u);
  EXPECT_EQ(cache.Get(std::vector<std::string>{"dave", "x", "bob"}).size(), 2u);

  FriendGroupCache groups;
  EXPECT_FALSE(groups.AddMember("work", "bob"));
  EXPECT_TRUE(groups.AddMember("work", "amy"));
  groups.RemoveMember("gone", "amy");  // no phantom group
  EXPECT_FALSE(groups.Contains("gone"));
  groups.AddMember("home", "amy");
  groups.RemoveMember("", "amy");
  EXPECT_EQ(groups.Get("work").friends, (std::set<std::string>{"bob"}));
  Friend2GroupCache f2g;
  EXPECT_FALSE(f2g.AddGroup("bob", "work"));
  EXPECT_TRUE(f2g.AddGroup("bob", "home"));
  f2g.RemoveGroup("", "work");
  EXPECT_EQ(f2g.Get("bob"), (std::set<std::string>{"home"}));

  const auto made = FriendshipProxy::MakeFriendGroups({{"work", {"zed", "amy"}}, {"none", {}}});
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].members, (std::vector<std::string>{"amy", "zed"}));
  EXPECT_EQ(made[0].count, 2u);
  EXPECT_EQ(made[1].count, 0u);
  EXPECT_TRUE(FriendshipProxy::MakeFriendGroups({}).empty());
}

TEST_F(FriendCacheTest, InitRefusesBadTagsAndARunningSync) {
  struct Row {
    std::vector<std::string> tags;
    int32_t status;
    int32_t code;
  } rows[] = {{{"Tag_Profile_Custom_a", "Tag_SNS_Custom_b"}, FriendProxyStatusNone, 0},
              {{"Tag_Profile_Custom_a", "Tag_Other"}, FriendProxyStatusNone, 6017},
              {{""}, FriendProxyStatusNone, 6017},
              {{}, FriendProxyStatusSyncing, 6015}};
  for (const Row& row : rows) {
    Proxy().profiles().Put(FcaProfile("kept", 0));
    Proxy().SetConfig({true, 0x1, row.tags, nullptr});
    Proxy().SetStatus(row.status);
    FcaHeard h;
    InitCache(&h);
    EXPECT_EQ(h.code, row.code);
    EXPECT_EQ(h.ok, row.code == 0);
    // A refusal changes nothing; a load empties the caches (the store is empty).
    EXPECT_EQ(Proxy().profiles().Contains("kept"), row.code != 0);
    EXPECT_EQ(Proxy().GetStatus(), row.code == 0 ? FriendProxyStatusFailed : row.status);
  }
}

TEST_F(FriendCacheTest, IllegalStoredDataIsReset) {
  struct Row {
    uint64_t flags;
    std::vector<std::string> tags;
  } rows[] = {{0x3, {"Tag_SNS_Custom_a"}},                          // other flags
              {0x1, {"Tag_SNS_Custom_a", "Tag_Profile_Custom_b"}},  // a tag more
              {0x1, {}}};                                           // a tag fewer
  for (const Row& row : rows) {
    StoreSynced(0x1, {"Tag_SNS_Custom_a"});
    Proxy().SetConfig({true, row.flags, row.tags, nullptr});
    FcaHeard h;
    InitCache(&h);
    ASSERT_TRUE(h.ok);
    EXPECT_TRUE(Proxy().profiles().All().empty());
    EXPECT_TRUE(Proxy().groups().All().empty());
    bool consistent = true;
    uint64_t time = 1;
    std::map<std::string, FriendProfile> friends;
    std::map<std::string, FriendGroupItem> groups;
    store_->ReadFriendConsistency(consistent);
    store_->ReadFriendListLatestTime(time);
    store_->ReadFriendList(friends);
    store_->ReadFriendGroupList(groups);
    EXPECT_FALSE(consistent);
    EXPECT_EQ(time, 0u);
    EXPECT_TRUE(friends.empty());
    EXPECT_TRUE(groups.empty());
    uint64_t mark_time = 1, mark_seq = 1;
    Proxy().GetFriendListMarks(&mark_time, &mark_seq);
    EXPECT_EQ(mark_time, 0u);
    EXPECT_EQ(mark_seq, 0u);
    EXPECT_EQ(Proxy().GetStatus(), FriendProxyStatusFailed);
  }
}

TEST_F(FriendCacheTest, LegalStoredDataFillsAllThreeMaps) {
  StoreSynced(0x1, {"Tag_SNS_Custom_a"});
  Proxy().SetConfig({true, 0x1, {"Tag_SNS_Custom_a"}, nullptr});
  FcaHeard h;
  InitCache(&h);
  ASSERT_TRUE(h.ok);
  EXPECT_EQ(Proxy().profiles().AllIdentifiers(), (std::vector<std::string>{"bob", "carol"}));
  EXPECT_EQ(Proxy().profiles().Get("bob").nickname, "n-bob");
  EXPECT_EQ(Proxy().groups().Get("work").friends, (std::set<std::string>{"bob", "carol"}));
  EXPECT_EQ(Proxy().friend_groups().Get("bob"), (std::set<std::string>{"home", "work"}));
  EXPECT_EQ(Proxy().friend_groups().Get("carol"), (std::set<std::string>{"work"}));
  uint64_t time = 0, seq = 0;
  Proxy().GetFriendListMarks(&time, &seq);
  EXPECT_EQ(time, 11u);
  EXPECT_EQ(seq, 12u);
  EXPECT_EQ(Proxy().GetStatus(), FriendProxyStatusFailed);  // until a sync succeeds
}

}  // namespace
}  // namespace imcore
