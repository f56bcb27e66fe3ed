// The live room's group calls end to end, one process per case: a real login over the loopback
// messaging service, then create, join, quit and dismiss a group through the client's group
// interface and the core's real group manager, against the loopback group service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "imcore/src/ctx.h"
#include "imcore/src/groups/group_manager.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "orlet/CallbackAdapters.h"
#include "orlet/VixClassRegistry.h"
#include "orlet/VixGroupManager.h"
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

constexpr int32_t kJoinAppId = 1400000001;

class GroupJoinE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("orlet_group_join_e2e_" + std::to_string(::getpid()));
    orlet::test::removeTree(home_);
    setenv("LANTREL_HOME", home_.c_str(), 1);
    main().setMainThread();
    ASSERT_TRUE(service_.ok());
    testing::pointAccessLayerAt(service_.port());
    imcore::testing::InstallFakeParts();
    registerOrletStartup();  // the core's own parts: the real group manager
    VixManager& m = VixManager::sharedInstance();
    m.initLogSettings(false, (home_ / "logs").string() + "/");
    ASSERT_EQ(m.initSdk(kJoinAppId, "36862"), 0);
    testing::loginThrough(service_, "10086", service_.userSigOf("10086"));
  }
  void TearDown() override { testing::endLoopbackCase(home_); }
  static platform::MainLoop& main() { return platform::MainLoop::instance(); }

  // Waits for one answer; the count of succ calls and whether they ran on the main loop.
  struct Answer {
    int succ = 0;
    int32_t code = 0;
    std::string text;
    bool onMain = true;
  };
  VixGroupManager::Succ succOf(Answer& a) {
    return [&a] {
      a.onMain = a.onMain && main().isMainThread();
      ++a.succ;
    };
  }
  VixGroupManager::Fail failOf(Answer& a) {
    return [&a](int32_t c, const std::string& t) { a.code = c, a.text = t; };
  }
  void wait(Answer& a) {
    ASSERT_TRUE(
        main().runUntil([&] { return a.succ > 0 || a.code != 0; }, std::chrono::seconds(30)));
    main().runPending();
  }

  fs::path home_;
  peer::sso::LoopbackSsoService service_;
};

TEST_F(GroupJoinE2E, CreateJoinQuitDismiss) {
  std::shared_ptr<VixGroupManager> groups = VixGroupManager::sharedInstance();
  ASSERT_EQ(groups->getIdentifier(), "10086");

  Answer created;
  std::string id;
  ASSERT_EQ(groups->CreateGroup(
                std::string("AVChatRoom"), std::nullopt, std::string("1234"), std::string("1234"),
                [&](const std::string& g) {
                  created.onMain = main().isMainThread();
                  id = g;
                  ++created.succ;
                },
                failOf(created)),
            0);
  wait(created);
  EXPECT_EQ(created.succ, 1) << created.code << " " << created.text;
  EXPECT_EQ(id, "1234");

  Answer joined;
  ASSERT_EQ(groups->JoinGroup(std::string("1234"), std::nullopt, succOf(joined), failOf(joined)),
            0);
  wait(joined);
  EXPECT_EQ(joined.succ, 1) << joined.code << " " << joined.text;

  // The joined group is listed, with its sequences.
  bool listed = false;
  std::vector<VixGroupInfo> list;
  dynamic_cast<imcore::GroupManager&>(
      *imcore::IMCoreCtx::GetInstance().GetUser("10086")->GetGroupMgr())
      .GetGroupList(false, new GroupListCallbackImpl(
                               [&](const std::vector<VixGroupInfo>& g) {
                                 list = g;
                                 listed = true;
                               },
                               [&](int32_t, const std::string&) { listed = true; }));
  ASSERT_TRUE(main().runUntil([&] { return listed; }, std::chrono::seconds(30)));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].group, "1234");
  EXPECT_EQ(list[0].groupType, "AVChatRoom");

  Answer quit;
  ASSERT_EQ(groups->QuitGroup(std::string("1234"), succOf(quit), failOf(quit)), 0);
  wait(quit);
  EXPECT_EQ(quit.succ, 1) << quit.code << " " << quit.text;

  Answer dismissed;
  ASSERT_EQ(groups->DeleteGroup(std::string("1234"), succOf(dismissed), failOf(dismissed)), 0);
  wait(dismissed);
  EXPECT_EQ(dismissed.succ, 1) << dismissed.code << " " << dismissed.text;
  EXPECT_TRUE(created.onMain && joined.onMain && quit.onMain && dismissed.onMain);

  // Each command reached the service once, with the bytes the core builds.
  peer::group::GroupPeer& peer = service_.groups();
  ASSERT_EQ(peer.received(imcore::GroupManager::kCreateCmd).size(), 1u);
  EXPECT_EQ(peer.received(imcore::GroupManager::kCreateCmd)[0].message,
            std::string("\x08\x01\x12\x18\x0a\x0a"
                        "AVChatRoom"
                        "\x12\x04"
                        "1234"
                        "\x3a\x04"
                        "1234",
                        28));
  ASSERT_EQ(peer.received(imcore::GroupManager::kApplyJoinCmd).size(), 1u);
  EXPECT_EQ(peer.received(imcore::GroupManager::kApplyJoinCmd)[0].message,
            std::string("\x08\x01\x12\x08\x0a\x04"
                        "1234"
                        "\x12\x00",
                        12));
  ASSERT_EQ(peer.received(imcore::GroupManager::kQuitCmd).size(), 1u);
  EXPECT_EQ(peer.received(imcore::GroupManager::kQuitCmd)[0].message, std::string("\x0a\x04"
                                                                                  "1234",
                                                                                  6));
  ASSERT_EQ(peer.received(imcore::GroupManager::kDestroyCmd).size(), 1u);
  EXPECT_FALSE(peer.group("1234").has_value());
}

}  // namespace
}  // namespace orlet
