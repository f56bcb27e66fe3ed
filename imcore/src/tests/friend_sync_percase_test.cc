// The friend cache's server sync against the friendship service peer, on core time of a manual
// clock and a real message store: the 50 s limit, the failing profile step, incremental and full
// friend lists, group replacement, the store jobs and the next start. One process per case.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "imcore/src/callbacks.h"
#include "imcore/src/friendship/friendship_manager.h"
#include "imcore/src/friendship/friendship_proxy.h"
#include "imcore/src/friendship/friendship_tags.h"
#include "imcore/src/imcore_user.h"
#include "imcore/src/store/sqlite_store.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "imcore/src/tests/support/friend_store_fixture.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/tests/support/log_capture.h"
#include "imcore/src/tests/support/sns_mount.h"
#include "imcore/src/tests/support/test_util.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using testing::SharedEnv;

class FsyListener final : public IFriendshipProxyListener {
 public:
  void OnProxyStatusChange(int32_t status) override {
    std::lock_guard<std::mutex> lock(mu_);
    statuses_.push_back(status);
  }
  std::vector<int32_t> statuses() {
    std::lock_guard<std::mutex> lock(mu_);
    return statuses_;
  }

 private:
  std::mutex mu_;
  std::vector<int32_t> statuses_;
};

using FsyInitCb = testing::AnsweredFlagCb;

class FriendSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testing::MountFriendshipOverStore(home_.path(), &data_, &store_));
    IMCoreCtx::GetInstance().SetClockForTesting(&clock_);
    peer_.Serve(*SharedEnv());
    peer_.ServeIdConversion({{"alice", 1000}, {"bob", 2002}, {"carol", 3003}});
    testing::MountSnsPeer(peer_, sns_);
    IMCoreCtx::GetInstance().InitTarsk("", data_, SharedEnv(), "2.5.4", "10421.10420");
    log_ = testing::CaptureLog();
    UserConfig config;
    config.friend_enable = true;
    config.friend_flags = kProfileFlagNick | kProfileFlagRemark | kProfileFlagGroup;
    config.friend_custom_tags = {"Tag_SNS_Custom_k"};
    config.friend_listener = listener_;
    ASSERT_TRUE(testing::LoginReady("alice", "1000", config));
    sns_.SetProfile(2002, kTagProfileIMNick, "Bob");
    sns_.SetProfile(3003, kTagProfileIMNick, "Carol");
    sns_.AddFriend(1000, 2002, {"B", {"g1"}, {{"Tag_SNS_Custom_k", "v"}}, "", "", 0, 0});
    sns_.AddFriend(1000, 3003, {"C", {"g1", "g2"}, {}, "", "", 0, 0});
  }
  void TearDown() override {
    IMCoreCtx::GetInstance().Shutdown();
    IMCoreCtx::GetInstance().SetClockForTesting(nullptr);
  }
  FriendshipProxy& Proxy() {
    return *static_cast<FriendshipProxy*>(
        IMCoreCtx::GetInstance().GetUserImp("alice")->GetFriendShipPrxy());
  }
  void InitCache() {
    std::atomic<bool> done{false};
    ASSERT_TRUE(
        testing::OnTaskQueue("alice", [&] { Proxy().Init("alice", new FsyInitCb(&done)); }));
    ASSERT_TRUE(testing::WaitFor([&] { return done.load(); }));
  }
  // `SyncProxy` on the "Task" queue; waits for the sync it may start to end.
  void Sync() {
    const size_t notices = listener_->statuses().size();
    const size_t lists = sns_.Received("Sns.FriendGetAll_PB").size();
    ASSERT_TRUE(testing::OnTaskQueue("alice", [&] { Proxy().SyncProxy(); }));
    // Replies come through the main loop.
    platform::MainLoop& loop = platform::MainLoop::instance();
    if (!loop.runUntil([&] { return sns_.Received("Sns.FriendGetAll_PB").size() > lists; },
                       std::chrono::milliseconds(300))) {
      return;  // none started
    }
    ASSERT_TRUE(loop.runUntil([&] { return listener_->statuses().size() > notices; }));
    Drain();
  }
  // Waits until the "IO" queue has run what was posted before.
  void Drain() {
    std::atomic<bool> ran{false};
    ASSERT_TRUE(IMCoreCtx::GetInstance().GetUserImp("alice")->PostIOTask(
        UserJob::Detached([&] { ran = true; })));
    ASSERT_TRUE(testing::WaitFor([&] { return ran.load(); }));
  }
  size_t Lists() { return sns_.Received("Sns.FriendGetAll_PB").size(); }

  testing::TempDir home_;
  std::string data_;
  std::shared_ptr<SqliteMsgStore> store_;
  platform::ManualClock clock_;
  std::shared_ptr<testing::LogLines> log_;
  std::shared_ptr<FsyListener> listener_ = std::make_shared<FsyListener>();
  ImServicePeer peer_;
  peer::sns::SnsPeer sns_;
};

TEST_F(FriendSyncTest, OneStartPerFiftySeconds) {
  // Not loaded yet: refused, and the clock of the last start does not move.
  ASSERT_TRUE(testing::OnTaskQueue("alice", [&] { Proxy().SyncProxy(); }));
  EXPECT_TRUE(log_->WaitContains("Friendship Porxy exit sycing: status none or syncing"));
  InitCache();
  struct Step {
    int64_t at_s;
    bool starts;
  } steps[] = {{0, true}, {30, false}, {50, false}, {51, true}};
  const int64_t start = clock_.wallMs();
  for (const Step& step : steps) {
    clock_.setWallMs(start + step.at_s * 1000);
    const size_t before = Lists();
    Sync();
    EXPECT_EQ(Lists() > before, step.starts) << step.at_s;
    EXPECT_EQ(Proxy().GetStatus(), FriendProxyStatusSynced) << step.at_s;
  }
  EXPECT_TRUE(log_->WaitContains("Friendship Proxy exit syncing: frequency limit"));
  // Each sync that ends is heard once (from the silent syncing status).
  EXPECT_EQ(listener_->statuses(),
            (std::vector<int32_t>{FriendProxyStatusSynced, FriendProxyStatusSynced}));
}

TEST_F(FriendSyncTest, FailedProfileStepSkipsTheGroupsAndKeepsTheStore) {
  InitCache();
  sns_.SetFault("Sns.FriendGetAll_PB", peer::sns::SnsPeer::Fault::kGarbage);
  Sync();
  EXPECT_TRUE(sns_.Received("Sns.GroupGet_PB").empty());
  EXPECT_EQ(Proxy().GetStatus(), FriendProxyStatusFailed);
  EXPECT_EQ(listener_->statuses(), (std::vector<int32_t>{FriendProxyStatusFailed}));
  bool consistent = true;
  store_->ReadFriendConsistency(consistent);
  EXPECT_FALSE(consistent);
}

TEST_F(FriendSyncTest, IncrementalMergesFullReplacesGroupsReplaceAndTheNextStartLoads) {
  InitCache();
  Sync();  // from marks 0: everything
  ASSERT_EQ(Proxy().GetStatus(), FriendProxyStatusSynced);
  EXPECT_EQ(Proxy().profiles().AllIdentifiers(), (std::vector<std::string>{"bob", "carol"}));
  EXPECT_EQ(Proxy().profiles().Get("bob").custom_info.at("Tag_SNS_Custom_k"), "v");
  EXPECT_EQ(Proxy().groups().Get("g1").friends, (std::set<std::string>{"bob", "carol"}));
  EXPECT_EQ(Proxy().friend_groups().Get("carol"), (std::set<std::string>{"g1", "g2"}));
  bool consistent = false;
  store_->ReadFriendConsistency(consistent);
  EXPECT_TRUE(consistent);
  uint64_t stored_flags = 0;
  store_->ReadFriendProfileFlags(stored_flags);
  EXPECT_EQ(stored_flags, kProfileFlagNick | kProfileFlagRemark | kProfileFlagGroup);

  // Incremental: bob changed (now only in g2), carol left the service's list but stays cached
  // and stored; the groups are replaced as a whole.
  sns_.AddFriend(1000, 2002, {"B2", {"g2"}, {}, "", "", 0, 0});
  sns_.RemoveFriend(1000, 3003);
  clock_.advanceMs(51'000);
  Sync();
  const auto sent = sns_.Received("Sns.FriendGetAll_PB").back();
  EXPECT_NE(sent.values(5), (std::vector<uint64_t>{0}));  // from the marks
  EXPECT_EQ(Proxy().profiles().Get("bob").remark, "B2");
  EXPECT_TRUE(Proxy().profiles().Contains("carol"));
  EXPECT_TRUE(Proxy().groups().Get("g1").friends.empty());  // memberships replaced too
  EXPECT_EQ(Proxy().groups().Get("g2").friends, (std::set<std::string>{"bob"}));
  EXPECT_EQ(Proxy().friend_groups().Get("bob"), (std::set<std::string>{"g2"}));
  std::map<std::string, FriendProfile> stored;
  store_->ReadFriendList(stored);
  EXPECT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored["bob"].remark, "B2");
  std::map<std::string, FriendGroupItem> stored_groups;
  store_->ReadFriendGroupList(stored_groups);
  ASSERT_EQ(stored_groups.size(), 2u);
  EXPECT_TRUE(stored_groups["g1"].friends.empty());

  // A full list (the service orders a refetch) replaces the cache and the stored list.
  sns_.ForceGetAll(1);
  clock_.advanceMs(51'000);
  Sync();
  EXPECT_EQ(Proxy().profiles().AllIdentifiers(), (std::vector<std::string>{"bob"}));
  stored.clear();
  store_->ReadFriendList(stored);
  EXPECT_EQ(stored.size(), 1u);
  uint64_t time = 0, seq = 0;
  store_->ReadFriendListLatestTime(time);
  store_->ReadFriendListLatestSeq(seq);
  uint64_t cached_time = 0, cached_seq = 0;
  Proxy().GetFriendListMarks(&cached_time, &cached_seq);
  EXPECT_EQ(time, cached_time);
  EXPECT_EQ(seq, cached_seq);

  // The next start finds the stored data legal and fills the cache from it.
  Proxy().profiles().Clear();
  Proxy().groups().Clear();
  InitCache();
  EXPECT_EQ(Proxy().profiles().AllIdentifiers(), (std::vector<std::string>{"bob"}));
  EXPECT_EQ(Proxy().groups().Get("g2").friends, (std::set<std::string>{"bob"}));
  EXPECT_TRUE(log_->WaitContains("friendship proxy local data legal: update cache from store"));
}

}  // namespace
}  // namespace imcore
