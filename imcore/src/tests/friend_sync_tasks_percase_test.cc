// The friend cache's server sync steps: what the profile step asks and hands to the cache (and
// leaves alone in the manager), what the group step asks and hands over, and the sync start
// while a sync runs. One process per case.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "imcore/src/callbacks.h"
#include "imcore/src/friendship/friendship_list_task.h"
#include "imcore/src/friendship/friendship_manager.h"
#include "imcore/src/friendship/friendship_proxy.h"
#include "imcore/src/friendship/friendship_tags.h"
#include "imcore/src/imcore_user.h"
#include "imcore/src/store/sqlite_store.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "imcore/src/tests/support/friend_store_fixture.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/tests/support/sns_mount.h"
#include "imcore/src/tests/support/test_util.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "proto/imcore/sns_friend_get_all.pb.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using testing::SharedEnv;
namespace fsk_pb = Morvane::Cirrel::Sns::FriendGetAll;
// This name both installs the scripted list answer on peer_ and looks requests up again, in peer_
// by body and in sns_ by received request.
constexpr const char* kFskListCmd = "Sns.FriendGetAll_PB";

using FskInitCb = testing::AnsweredFlagCb;

// The service already holds alice's friends and groups when a test starts, while the cache has
// only been loaded through Init. A test therefore decides for itself when a sync runs and what
// state it finds.
class FriendSyncTasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The helper fills data_ and store_, and data_ is passed to InitTarsk below, so mounting has
    // to come first. The wrapper is needed because a fatal failure inside a helper only returns
    // from that helper.
    ASSERT_NO_FATAL_FAILURE(testing::MountFriendshipOverStore(home_.path(), &data_, &store_));
    IMCoreCtx::GetInstance().SetClockForTesting(&clock_);
    peer_.Serve(*SharedEnv());
    peer_.ServeIdConversion({{"alice", 1000}, {"bob", 2002}, {"carol", 3003}});
    testing::MountSnsPeer(peer_, sns_);
    IMCoreCtx::GetInstance().InitTarsk("", data_, SharedEnv(), "2.5.4", "10421.10420");
    UserConfig config;
    // These flags and the custom tag decide what the sync asks for. The first test expects them as
    // Group, Remark, Nick and then the custom tag, which is not the order written here.
    config.friend_enable = true;
    config.friend_flags = kProfileFlagNick | kProfileFlagRemark | kProfileFlagGroup;
    config.friend_custom_tags = {"Tag_SNS_Custom_k"};
    ASSERT_TRUE(testing::LoginReady("alice", "1000", config));
    // Bob is in g1 and carol in g1 and g2, so after a sync g1 must list both and g2 only carol.
    sns_.AddFriend(1000, 2002, {"B", {"g1"}, {}, "", "", 0, 0});
    sns_.AddFriend(1000, 3003, {"C", {"g1", "g2"}, {}, "", "", 0, 0});
    InitCache();
  }
  // The core gets a pointer to clock_, which dies with the fixture, so the pointer is withdrawn
  // here, after Shutdown has ended the core's use of it.
  void TearDown() override {
    IMCoreCtx::GetInstance().Shutdown();
    IMCoreCtx::GetInstance().SetClockForTesting(nullptr);
  }
  // The proxy is looked up through the logged-in user on each call and the cast is unchecked, so
  // this works only between login and Shutdown.
  FriendshipProxy& Proxy() {
    return *static_cast<FriendshipProxy*>(
        IMCoreCtx::GetInstance().GetUserImp("alice")->GetFriendShipPrxy());
  }
  FriendshipManager& Mgr() {
    return *static_cast<FriendshipManager*>(
        IMCoreCtx::GetInstance().GetUserImp("alice")->GetFriendShipMgr());
  }
  // Init is started on alice's task queue and its answer arrives later through the flag, so the
  // queue call returning does not yet mean that the cache is loaded.
  void InitCache() {
    std::atomic<bool> done{false};
    ASSERT_TRUE(
        testing::OnTaskQueue("alice", [&] { Proxy().Init("alice", new FskInitCb(&done)); }));
    ASSERT_TRUE(testing::WaitFor([&] { return done.load(); }));
  }
  // Runs one sync as `SyncProxy` would start it and waits for its notice and store jobs.
  void SyncOnce() {
    Proxy().SetStatus(FriendProxyStatusNone);  // the loaded cache's status, told apart from the end
    (new FriendshipProxySyncTask("alice"))->work();
    // Waiting for either end state lets a failed sync stop the wait at once. The caller must still
    // check which of the two it got.
    ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] {
      const int32_t s = Proxy().GetStatus();
      return s == FriendProxyStatusSynced || s == FriendProxyStatusFailed;
    }));
    // This job is queued behind the sync's store writes and relies on jobs running in order.
    // Without it, reading the group sequence straight from store_ could come too early.
    std::atomic<bool> ran{false};
    ASSERT_TRUE(IMCoreCtx::GetInstance().GetUserImp("alice")->PostIOTask(
        UserJob::Detached([&] { ran = true; })));
    ASSERT_TRUE(testing::WaitFor([&] { return ran.load(); }));
  }

  // Declared first and so destroyed last, which keeps the directory object alive until the store
  // handle is gone.
  testing::TempDir home_;
  std::string data_;
  std::shared_ptr<SqliteMsgStore> store_;
  platform::ManualClock clock_;
  ImServicePeer peer_;
  peer::sns::SnsPeer sns_;
};

TEST_F(FriendSyncTasksTest, StepsHandTheServiceAnswersToTheCacheAndLeaveTheManager) {
  // Dave exists only in the manager and is unknown to the service. If the profile step wrote to
  // the manager's list, he would be replaced or joined by bob and carol.
  FriendProfile dave;
  dave.identifier = "dave";
  dave.tinyid = 4004;
  Mgr().UpdateCachedFriend(dave);
  Mgr().SetFriendListMarks(7, 8);
  // A group the service does not have: it survives if the group step merges and disappears if it
  // replaces.
  FriendGroupItem stale;
  stale.name = "old";
  Proxy().groups().Put(stale);
  sns_.AddFriendGroup(1000, "g3");  // moves the service's group sequence off 0
  // A known last page: the cache must take exactly these marks.
  fsk_pb::RspBody page;
  page.set_status("OK");
  page.set_timestamp(777);
  page.set_info_seq(888);
  for (uint64_t tiny : {2002ull, 3003ull}) {
    // This adds a friend and its first profile item in one go. The next line reaches the same
    // friend again through rbegin() to give it its tiny id.
    auto* item = page.add_friends()->add_profile_items();
    page.mutable_friends()->rbegin()->set_tiny_id(tiny);
    item->set_tag(kTagSNSIMRemark);
    item->set_value_bytes(tiny == 2002 ? "B" : "C");
  }
  // List requests now get this fixed page, while group requests are still answered from sns_. The
  // lambda keeps its own serialized copy.
  peer_.Register(kFskListCmd, [body = page.SerializeAsString()](const std::string&) {
    return ImServicePeer::Reply(body);
  });
  SyncOnce();
  ASSERT_EQ(Proxy().GetStatus(), FriendProxyStatusSynced);

  // A never-synced cache asks from 0/0, with the cache's fields.
  fsk_pb::ReqBody req;
  ASSERT_TRUE(req.ParseFromString(peer_.Bodies(kFskListCmd).at(0)));
  EXPECT_EQ(req.timestamp(), 0u);
  EXPECT_EQ(req.info_seq(), 0u);
  // Zero is also what an unset field reads as, so only the presence checks prove that both marks
  // were sent.
  EXPECT_TRUE(req.has_timestamp() && req.has_info_seq());
  EXPECT_EQ(std::vector<std::string>(req.tags().begin(), req.tags().end()),
            (std::vector<std::string>{kTagSNSIMGroup, kTagSNSIMRemark, kTagProfileIMNick,
                                      "Tag_SNS_Custom_k"}));
  // The profile step: profiles and marks to the cache; the manager's list and marks untouched.
  EXPECT_EQ(Proxy().profiles().AllIdentifiers(), (std::vector<std::string>{"bob", "carol"}));
  EXPECT_EQ(Proxy().profiles().Get("carol").remark, "C");
  uint64_t time = 0, seq = 0;
  Proxy().GetFriendListMarks(&time, &seq);
  EXPECT_EQ(time, 777u);
  EXPECT_EQ(seq, 888u);
  std::vector<FriendProfile> managed = Mgr().GetCachedFriendList();
  ASSERT_EQ(managed.size(), 1u);
  EXPECT_EQ(managed[0].identifier, "dave");
  // Both variables still hold 777 and 888 from the cache, so reading 7 and 8 shows that the
  // manager really supplied its own marks.
  Mgr().GetFriendListMarks(&time, &seq);
  EXPECT_EQ(time, 7u);
  EXPECT_EQ(seq, 8u);

  // The group step: every group with its members, replacing what the cache held, and the
  // service's group sequence.
  const auto groups = sns_.Received("Sns.GroupGet_PB");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].texts(3), (std::vector<std::string>{"Need_Friend_Type_Yes"}));
  EXPECT_FALSE(groups[0].has(4));
  EXPECT_FALSE(Proxy().groups().Contains("old"));
  EXPECT_EQ(Proxy().groups().Get("g1").friends, (std::set<std::string>{"bob", "carol"}));
  EXPECT_EQ(Proxy().groups().Get("g2").friends, (std::set<std::string>{"carol"}));
  // Nobody belongs to g3, so this also shows that an empty group is kept.
  EXPECT_TRUE(Proxy().groups().Contains("g3"));
  // Starting from 0 makes the check against 0 meaningful: a read that stored nothing would fail
  // it.
  uint64_t stored_group_seq = 0;
  store_->ReadFriendGroupLatestSeq(stored_group_seq);
  EXPECT_NE(stored_group_seq, 0u);
  EXPECT_EQ(stored_group_seq, Mgr().GetFriendGroupSeq());
}

TEST_F(FriendSyncTasksTest, TheSyncStartLeavesARunningSyncAlone) {
  // The second field is how many list requests the start should cause: none while a sync is
  // running, one after a finished sync, which does not block a new one.
  struct Row {
    int32_t status;
    size_t lists;
  } rows[] = {{FriendProxyStatusSyncing, 0}, {FriendProxyStatusSynced, 1}};
  for (const Row& row : rows) {
    Proxy().SetStatus(row.status);
    // Received requests accumulate across rows, so only the difference counts.
    const size_t before = sns_.Received(kFskListCmd).size();
    ASSERT_TRUE(testing::OnTaskQueue("alice", [] {
      FriendProxySyncTask start("alice");
      start.set_parent(&start);  // embedded: ends at once either way
      // Finding a sync already running is not an error: the step completes with code 0 in both
      // rows.
      EXPECT_TRUE(start.step());
      EXPECT_EQ(start.error_code(), 0);
    }));
    if (row.lists) {
      // The status was already Synced before the start, so it proves nothing alone. The first
      // group request shows that the new sync got past the profile step.
      ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] {
        return Proxy().GetStatus() == FriendProxyStatusSynced &&
               sns_.Received("Sns.GroupGet_PB").size() == 1;
      }));
    } else {
      // There is no event to wait for when nothing should happen. The loop runs for the full 300
      // ms to give an unwanted request time to appear.
      platform::MainLoop::instance().runUntil([] { return false; }, std::chrono::milliseconds(300));
      EXPECT_EQ(Proxy().GetStatus(), FriendProxyStatusSyncing);
    }
    EXPECT_EQ(sns_.Received(kFskListCmd).size() - before, row.lists) << row.status;
  }
}

}  // namespace
}  // namespace imcore
