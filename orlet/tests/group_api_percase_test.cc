// The client's group calls over the core's group manager and the scripted service: argument
// failures, log lines and reports, and the service's refusals. One process per case.
#include <gtest/gtest.h>

#include "imcore/src/ctx.h"
#include "imcore/src/group_manager_proto.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "orlet/CallbackAdapters.h"
#include "orlet/VixGroupManager.h"
#include "orlet/VixManager.h"
#include "orlet/tests/support/FakeVixServices.h"
#include "platform/MainLoop.h"
#include "proto/imcore/apply_join_group.pb.h"
#include "proto/imcore/create_group.pb.h"
#include "proto/imcore/quit_group.pb.h"

namespace orlet {
namespace {

using imcore::testing::ImServicePeer;

template <typename Rsp>
std::string refusal(uint32_t code, const std::string& text) {
  Rsp rsp;
  rsp.mutable_result()->set_code(code);
  rsp.mutable_result()->set_error_message(text);
  return rsp.SerializeAsString();
}

class GroupApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    world_ = &imcore::testing::InstallFakeParts();
    peer_.Serve(*imcore::testing::SharedEnv());
    imcore::testing::StartCore();
    services_ = std::make_shared<testing::FakeVixServices>();
    setVixSdkServices(services_);
    ASSERT_TRUE(imcore::testing::LoginReady("alice", "1001"));
    VixInnerUser u;
    u.identifier = "alice";
    groups_.setUser(u);
    live_ = AdapterLife::liveForTesting();
  }
  void TearDown() override {
    EXPECT_EQ(AdapterLife::liveForTesting(), live_);
    imcore::IMCoreCtx::GetInstance().Shutdown();
    setVixSdkServices(nullptr);
  }
  void refuse(const std::string& cmd, const std::string& body) {
    peer_.Register(cmd, [body](const std::string&) { return ImServicePeer::Reply(body); });
  }
  bool sawLine(int level, const std::string& text) {
    std::lock_guard<std::mutex> lock(services_->mu);
    for (const auto& l : services_->lines)
      if (l.level == level && l.text == text) return true;
    return false;
  }

  imcore::testing::FakeWorld* world_ = nullptr;
  ImServicePeer peer_;
  std::shared_ptr<testing::FakeVixServices> services_;
  VixGroupManager groups_;
  int live_ = 0;
};

TEST_F(GroupApiTest, ArgumentFailures) {
  std::vector<std::string> got;
  auto fail = [&](int32_t c, const std::string& t) { got.push_back(std::to_string(c) + ":" + t); };
  const std::string id = "1234";
  EXPECT_EQ(groups_.CreateGroup(std::nullopt, std::nullopt, id, id, nullptr, fail), 0);
  EXPECT_EQ(
      groups_.CreateGroup(std::string("AVChatRoom"), std::nullopt, std::nullopt, id, nullptr, fail),
      0);
  EXPECT_EQ(
      groups_.CreateGroup(std::string("AVChatRoom"), std::nullopt, id, std::nullopt, nullptr, fail),
      0);
  EXPECT_EQ(groups_.JoinGroup(std::nullopt, std::nullopt, nullptr, fail), 0);
  EXPECT_EQ(groups_.QuitGroup(std::nullopt, nullptr, fail), 0);
  EXPECT_EQ(groups_.DeleteGroup(std::nullopt, nullptr, fail), 0);
  // No failure block: nothing is reported, nothing started.
  EXPECT_EQ(groups_.JoinGroup(std::nullopt, std::nullopt, nullptr, nullptr), 0);
  const std::string createText = "6017:type, groupName, groupId should not be nil";
  EXPECT_EQ(got, (std::vector<std::string>{createText, createText, createText, "6017:group nil",
                                           "6017:group nil", "6017:group nil"}));
  EXPECT_TRUE(sawLine(1, "JoinGroup|1-Begin|Fail|group id is nil"));
  EXPECT_TRUE(peer_.Bodies(imcore::GroupManager::kApplyJoinCmd).empty());
  EXPECT_TRUE(peer_.Bodies(imcore::GroupManager::kCreateCmd).empty());
}

TEST_F(GroupApiTest, JoinAndCreateReportTheirEvents) {
  refuse(imcore::GroupManager::kApplyJoinCmd,
         refusal<morvane::im::im_service::apply_join_group::RspBody>(10013, "already member"));
  refuse(imcore::GroupManager::kCreateCmd,
         refusal<morvane::im::im_service::create_group::RspBody>(10025, "group id used"));
  refuse(imcore::GroupManager::kQuitCmd,
         refusal<morvane::im::im_service::quit_group::RspBody>(10009, "owner cannot quit"));
  const int before = world_->report_events.load();
  std::vector<std::pair<int32_t, std::string>> fails;
  bool onMain = true;
  auto fail = [&](int32_t c, const std::string& t) {
    onMain = onMain && platform::MainLoop::instance().isMainThread();
    fails.emplace_back(c, t);
  };
  EXPECT_EQ(groups_.JoinGroup(std::string("g1"), std::nullopt, nullptr, fail), 0);
  EXPECT_EQ(groups_.CreateGroup(std::string("AVChatRoom"), std::nullopt, std::string("1234"),
                                std::string("1234"), nullptr, fail),
            0);
  EXPECT_EQ(groups_.QuitGroup(std::string("g1"), nullptr, fail), 0);
  EXPECT_TRUE(fails.empty());  // answered later, on the main loop
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return fails.size() == 3; }));
  EXPECT_TRUE(onMain);
  std::sort(fails.begin(), fails.end());
  EXPECT_EQ(fails, (std::vector<std::pair<int32_t, std::string>>{{10009, "owner cannot quit"},
                                                                 {10013, "already member"},
                                                                 {10025, "group id used"}}));
  EXPECT_TRUE(sawLine(1, "JoinGroup|1-Begin|Succ|group id=g1"));
  EXPECT_TRUE(sawLine(1, "JoinGroup|3-Callback|Succ|code=10013, msg=already member"));
  // The join (9) and the creation (10); quit reports nothing.
  EXPECT_EQ(world_->report_events.load(), before + 2);
  // The join went out with an empty application text.
  morvane::im::im_service::apply_join_group::ReqBody req;
  ASSERT_TRUE(req.ParseFromString(peer_.Bodies(imcore::GroupManager::kApplyJoinCmd).at(0)));
  EXPECT_TRUE(req.subcmd_0x1().has_apply_msg());
  EXPECT_EQ(req.subcmd_0x1().apply_msg(), "");
}

TEST_F(GroupApiTest, AfterLogoutJoinAnswers6014BeforeReturning) {
  imcore::IMCoreCtx::GetInstance().UnInitUser("alice");
  int32_t code = 0;
  groups_.JoinGroup(std::string("g1"), std::nullopt, nullptr,
                    [&](int32_t c, const std::string&) { code = c; });
  EXPECT_EQ(code, 6014);
}

TEST_F(GroupApiTest, SharedInstanceIsNewEachTime) {
  EXPECT_NE(VixGroupManager::sharedInstance(), VixGroupManager::sharedInstance());
}

}  // namespace
}  // namespace orlet
