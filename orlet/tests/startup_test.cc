// The start-up bridges between the access layer and the login SDK, on their own: answers of
// refused requests, ticket look-ups without tickets, and replies handed back once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "orlet/tests/support/RemoveTree.h"
#include "harl/OMBRASDK/IGantHelper.h"
#include "harl/OMBRASDK/OmbraSDKProxy.h"
#include "login/GantHelper.h"
#include "login/OmbraSDKProxyInterface.h"
#include "orlet/OrletStartup.h"

namespace orlet {
namespace {

namespace fs = std::filesystem;

class StartupBridges : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("orlet_startup_" + std::to_string(::getpid()));
    orlet::test::removeTree(home_);
    setenv("LANTREL_HOME", home_.c_str(), 1);
  }
  void TearDown() override { orlet::test::removeTree(home_); }
  fs::path home_;
};

TEST_F(StartupBridges, AnExchangeTheLoginSdkRefusesAtOnceIsStillAnsweredOnce) {
  // No packet transport is installed in this process: the login SDK refuses the send.
  gant::GantHelper helper;
  helper.init(1400000001, "1.0");
  auto bridge = makeAccessLayerGantHelper(helper);
  std::vector<harl::IGantHelper::Result> results;
  bridge->exchangeTicket("10086", "sig",
                         [&](const harl::IGantHelper::Result& r) { results.push_back(r); });
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].kind, harl::IGantHelper::Result::kFail);
  EXPECT_NE(results[0].code, 0);
  // No tickets: nothing to bind with.
  EXPECT_EQ(bridge->getSSOTicket("10086"), std::nullopt);
  EXPECT_EQ(bridge->getSSOId(), std::nullopt);
  EXPECT_TRUE(bridge->needLogin("10086"));
}

class Reply : public gant::OmbraReqCallbackProtocol {
 public:
  void onReqSucc(const std::vector<std::uint8_t>&) override { answers.push_back("succ"); }
  void onReqFail(std::int32_t code) override { answers.push_back("fail:" + std::to_string(code)); }
  std::vector<std::string> answers;
};

TEST_F(StartupBridges, ALoginPacketBeforeTheAccessLayerStartsFailsOnceWithItsCode) {
  auto bridge = makeLoginAccessLayer();
  auto reply = std::make_shared<Reply>();
  bridge->sendMsgWithID("", "tessel64.trans_emp", {0, 0, 0, 5, 1}, 5, reply);
  ASSERT_EQ(reply->answers.size(), 1u);
  EXPECT_EQ(reply->answers[0], "fail:" + std::to_string(harl::kOmbraNotAccepted));
  harl::OmbraSDKProxy::resetForTesting();
}

}  // namespace
}  // namespace orlet
