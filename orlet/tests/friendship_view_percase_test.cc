// The friend cache view over a logged-in core user: refusals read as nothing, the friends, given
// friends and groups with members' profiles, and the status. One process per case.
#include <gtest/gtest.h>

#include "imcore/src/friendship/friendship_manager.h"
#include "imcore/src/friendship/friendship_proxy.h"
#include "imcore/src/tests/support/core_login.h"
#include "orlet/VixFriendshipProxy.h"
#include "platform/MainLoop.h"

namespace orlet {
namespace {

// Runs the friend view against a core with real friendship parts, where the tests write the cache
// by hand instead of syncing it. `SetUp` swaps in the real manager and proxy, logs in alice and
// ties `view_` to her. The tests then reach the core's own proxy through `Cache()`, set its status
// and contents, and read the result back through `view_`. The status comes first: until it is set
// to synced, the friend list is refused.
class FriendshipViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    imcore::testing::InstallFakeParts();
    // The factories must be in place before the login, since `Cache()` casts the user's proxy to
    // the type made here.
    imcore::UserParts::Update([](imcore::UserParts& p) {
      p.friendship_manager = [](const std::string& id) {
        return std::make_unique<imcore::FriendshipManager>(id);
      };
      p.friendship_proxy = [] { return std::make_unique<imcore::FriendshipProxy>(); };
    });
    imcore::testing::StartCore();
    imcore::UserConfig config;
    config.friend_enable = true;
    ASSERT_TRUE(imcore::testing::LoginReady("alice", "1000", config));
    VixInnerUser user;
    user.identifier = "alice";
    view_.setUser(user);
  }
  void TearDown() override { imcore::IMCoreCtx::GetInstance().Shutdown(); }
  imcore::FriendshipProxy& Cache() {
    // Valid only while alice is logged in; a different proxy factory would make this cast
    // undefined.
    return *static_cast<imcore::FriendshipProxy*>(
        imcore::IMCoreCtx::GetInstance().GetUserImp("alice")->GetFriendShipPrxy());
  }
  void Friend(const std::string& id, const std::string& nick) {
    imcore::FriendProfile p;
    p.identifier = id;
    p.nickname = nick;
    Cache().profiles().Put(p);
  }
  VixFriendshipProxy view_;
};

TEST_F(FriendshipViewTest, RefusalsReadAsNothing) {
  // Not set up yet (status none), then another user's view, then the cache off.
  EXPECT_FALSE(view_.GetFriendList().has_value());
  EXPECT_EQ(view_.GetStaus(), 0);
  VixFriendshipProxy nobody;
  EXPECT_FALSE(nobody.GetFriendGroupList().has_value());
  EXPECT_EQ(nobody.GetStaus(), 0);
  // With the status synced, the refusals below can only come from the cache being switched off.
  Cache().SetStatus(imcore::FriendProxyStatusSynced);
  Cache().ApplySettings(false, 0, {}, nullptr);
  EXPECT_FALSE(view_.GetFriendsProfile(std::vector<std::string>{}).has_value());
  EXPECT_FALSE(view_.GetFriendGroup(std::vector<std::string>{""}).has_value());
  // Turning the cache off leaves the status as it was, 2 for synced.
  EXPECT_EQ(view_.GetStaus(), 2);
  auto a = VixFriendshipProxy::sharedInstance();
  auto b = VixFriendshipProxy::sharedInstance();
  EXPECT_NE(a.get(), b.get());
}

TEST_F(FriendshipViewTest, FriendsAndGroups) {
  Cache().SetStatus(imcore::FriendProxyStatusSynced);
  Friend("bob", "Bob");
  Friend("carol", "Carol");
  auto all = view_.GetFriendList();
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].nickname, "Bob");

  EXPECT_FALSE(view_.GetFriendsProfile(std::nullopt).has_value());
  auto none = view_.GetFriendsProfile(std::vector<std::string>{});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // One unknown identifier, `zed`, refuses the whole call; bob is not returned alone.
  EXPECT_FALSE(view_.GetFriendsProfile(std::vector<std::string>{"bob", "zed"}).has_value());

  // No groups: one group with the empty name holding every friend.
  auto groups = view_.GetFriendGroupList();
  ASSERT_TRUE(groups.has_value());
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ((*groups)[0].name, "");
  EXPECT_EQ((*groups)[0].userCnt, 2u);
  ASSERT_EQ((*groups)[0].profiles.size(), 2u);
  EXPECT_EQ((*groups)[0].profiles[1].nickname, "Carol");

  // Membership is held twice, by group and by friend, so both sides are written here.
  Cache().groups().AddMember("work", "bob");
  Cache().friend_groups().AddGroup("bob", "work");
  auto only = view_.GetFriendGroup(std::vector<std::string>{""});
  ASSERT_TRUE(only.has_value());
  ASSERT_EQ(only->size(), 1u);
  // Bob now has a group, so the empty-named one is left with carol alone.
  EXPECT_EQ((*only)[0].friends, (std::vector<std::string>{"carol"}));
  auto work = view_.GetFriendGroup(std::vector<std::string>{"work"});
  ASSERT_TRUE(work.has_value());
  EXPECT_EQ((*work)[0].profiles[0].friendGroups, (std::vector<std::string>{"work"}));
  EXPECT_FALSE(view_.GetFriendGroup(std::vector<std::string>{"nope"}).has_value());
  EXPECT_FALSE(view_.GetFriendGroup(std::nullopt).has_value());
}

}  // namespace
}  // namespace orlet
