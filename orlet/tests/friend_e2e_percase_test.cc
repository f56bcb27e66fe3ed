// Friends end to end, one process per case: a real login over the loopback messaging service
// (which reads the own profile), then a friend added and the friend list read through the
// client's friendship interface and the core's real friendship manager, against the loopback
// friendship service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "imcore/src/ctx.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "orlet/VixClassRegistry.h"
#include "orlet/VixFriendshipManager.h"
#include "orlet/VixManager.h"
#include "orlet/tests/support/LoopbackLogin.h"
#include "orlet/tests/support/LoopbackRoad.h"
#include "orlet/tests/support/RemoveTree.h"
#include "platform/MainLoop.h"
#include "platform/Settings.h"
#include "tests/peer/sso/LoopbackSsoService.h"

namespace orlet {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kFriendAppId = 1400000001;
constexpr uint64_t kFriendTinyId = 144115198000010010ull;

class FriendE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("orlet_friend_e2e_" + std::to_string(::getpid()));
    orlet::test::removeTree(home_);
    setenv("LANTREL_HOME", home_.c_str(), 1);
    main().setMainThread();
    ASSERT_TRUE(service_.ok());
    testing::pointAccessLayerAt(service_.port());
    imcore::testing::InstallFakeParts();
    registerOrletStartup();  // the core's own parts: the real friendship manager
    service_.groups().AddUser("10010", kFriendTinyId);
    VixManager& m = VixManager::sharedInstance();
    m.initLogSettings(false, (home_ / "logs").string() + "/");
    ASSERT_EQ(m.initSdk(kFriendAppId, "36862"), 0);
    testing::loginThrough(service_, "10086", service_.userSigOf("10086"));
  }
  void TearDown() override { testing::endLoopbackCase(home_); }
  static platform::MainLoop& main() { return platform::MainLoop::instance(); }

  fs::path home_;
  peer::sso::LoopbackSsoService service_;
};

TEST_F(FriendE2E, LoginReadsTheOwnProfileThenAFriendIsAddedAndListed) {
  // The login's own-profile read asked for the logged-in user.
  ASSERT_TRUE(main().runUntil(
      [&] { return !service_.sns().Received("Profile.PortraitGet_PB").empty(); },
      std::chrono::seconds(10)));
  const auto reads = service_.sns().Received("Profile.PortraitGet_PB");
  const std::vector<uint64_t> asked = reads.front().values(2);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(reads.front().values(1), asked);

  std::shared_ptr<VixFriendshipManager> friends = VixFriendshipManager::sharedInstance();
  auto request = std::make_shared<VixAddFriendRequest>();
  request->identifier = "10010";
  request->remark = "desk mate";
  bool added = false, addedOnMain = false;
  int32_t code = 0;
  std::vector<VixFriendResult> results;
  ASSERT_EQ(friends->AddFriend(
                std::vector<std::shared_ptr<VixAddFriendRequest>>{request},
                [&](const std::vector<VixFriendResult>& r) {
                  addedOnMain = main().isMainThread();
                  results = r;
                  added = true;
                },
                [&](int32_t c, const std::string&) { code = c, added = true; }),
            0);
  ASSERT_TRUE(main().runUntil([&] { return added; }, std::chrono::seconds(30)));
  ASSERT_EQ(code, 0);
  EXPECT_TRUE(addedOnMain);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].identifier, "10010");
  EXPECT_EQ(results[0].status, 0);
  EXPECT_EQ(service_.sns().FriendsOf(asked[0]), (std::vector<uint64_t>{kFriendTinyId}));

  bool listed = false;
  std::vector<VixUserProfile> list;
  ASSERT_EQ(friends->GetFriendList(
                [&](const std::vector<VixUserProfile>& l) {
                  list = l;
                  listed = true;
                },
                [&](int32_t c, const std::string&) { code = c, listed = true; }),
            0);
  ASSERT_TRUE(main().runUntil([&] { return listed; }, std::chrono::seconds(30)));
  ASSERT_EQ(code, 0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].identifier, "10010");
  EXPECT_EQ(list[0].remark, "desk mate");
}

}  // namespace
}  // namespace orlet
