/*
 * Checks how the proxy's set-up calls, its initialisation and its background timer work together.
 * Calls made through proxy() before init() leave state that init() then uses: short connection,
 * test environment, listeners. The outcome is read from recorders in the fixture: fakeLog_ counts
 * connects and disconnects, gant_ holds the login SDK's calls and logListener_ the logged text.
 * Some of the work is posted to other threads, so drain() comes before counts that depend on it.
 */
#include <gtest/gtest.h>

#include "harl/base/HarlTimer.h"
#include "harl/net/CConfigModule.h"
#include "platform/RunLoopThread.h"
#include "harl/tests/OmbraTestSupport.h"
#include "platform/Settings.h"

namespace harl {
namespace {

using testing::RecordingConn;
using testing::RecordingStatus;

class ProxyTest : public testing::ProxyFixture {};

TEST_F(ProxyTest, FrameworkAppIdAndVersions) {
  // App id 0 selects the default, 537049206, which both the framework and getHarlAppid() then
  // report.
  auto& p = init(0);
  EXPECT_EQ(p.harlSDK()->appId(), 537049206);
  EXPECT_EQ(p.getHarlAppid(), "537049206");
  EXPECT_EQ(p.getSDKVer(), "1.4.2.106373");
  EXPECT_FALSE(p.guid().empty());
  EXPECT_EQ(p.getNetType(), -1);
  EXPECT_FALSE(p.getIdentifier().has_value());
  EXPECT_EQ(p.harlSDK()->adapterForTesting().openAppId(), 1400001u);
}

TEST_F(ProxyTest, OtherAppIdStillReportsDefault) {
  // A non-zero id reaches the framework as given, 1234 here, while getHarlAppid() keeps answering
  // the default.
  auto& p = init(1234);
  EXPECT_EQ(p.harlSDK()->appId(), 1234);
  EXPECT_EQ(p.getHarlAppid(), "537049206");
}

TEST_F(ProxyTest, ConnectsAtOnceUnlessShortConnection) {
  init();
  EXPECT_EQ(fakeLog_->count("HarlConnect:fg"), 1);
}

TEST_F(ProxyTest, ShortConnectionWaitsForFirstRequest) {
  proxy().setShortConn();
  auto& p = init();
  EXPECT_EQ(fakeLog_->count("HarlConnect:fg"), 0);
  p.sendMsgWithID(std::string(), "tessel64.login", ToBytes("body"), 5, nullptr);
  drain();
  // A lower bound, so that a further connect caused by the same first request does not fail the
  // test.
  EXPECT_GE(fakeLog_->count("HarlConnect:fg"), 1);
}

TEST_F(ProxyTest, TestEnvironmentOnlyBeforeInit) {
  platform::Settings::set("harl.ombra_test_server", "127.0.0.2");
  proxy().setLogListener(logListener_);
  proxy().setEnv(1);
  auto& p = init();
  std::string ip;
  std::uint32_t port = 0;
  // Starts at 9 so that the 0 expected below must have been written by the load; port starts at 0
  // for the same reason.
  std::uint8_t protocol = 9;
  auto& config = *p.harlSDK()->adapterForTesting().modules().configModule;
  bool loaded = false;  // read where the module lives, after the posted assignment
  HarlThread()->postAndWait([&] { loaded = config.LoadTestServerConfig(&ip, &port, &protocol); });
  ASSERT_TRUE(loaded);
  EXPECT_EQ(ip, "127.0.0.2");
  EXPECT_EQ(port, 80u);
  EXPECT_EQ(protocol, 0);
  EXPECT_TRUE(logListener_->contains("set env success,env=1"));
  EXPECT_TRUE(logListener_->contains("connect in init"));
}

TEST_F(ProxyTest, TestEnvironmentAfterInitChangesNothing) {
  auto& p = init();
  p.setEnv(1);
  EXPECT_FALSE(p.harlSDK()->adapterForTesting().modules().configModule->HasTestServerConfig());
}

TEST_F(ProxyTest, FrameworkStartsBeforeLoginSdk) {
  init();
  EXPECT_EQ(gant_->calls.all(), (std::vector<std::string>{"init:1400001:1.0:after-framework"}));
}

TEST_F(ProxyTest, ListenersBeforeInitReachDelegateLaterOnesReplace) {
  auto conn = std::make_shared<RecordingConn>();
  auto status = std::make_shared<RecordingStatus>(main_);
  proxy().setConnectionListener(conn);
  proxy().setUserStatusListener(status);
  auto& p = init();
  EXPECT_EQ(p.delegate()->conncb(), conn);
  EXPECT_EQ(p.delegate()->userStatuscb(), status);
  EXPECT_EQ(p.delegate()->logcb(), logListener_);
  auto conn2 = std::make_shared<RecordingConn>();
  p.setConnectionListener(conn2);
  EXPECT_EQ(p.delegate()->conncb(), conn2);
  p.setConnectionListener(nullptr);
  EXPECT_EQ(p.delegate()->conncb(), nullptr);
}

TEST_F(ProxyTest, SecondInitialisationChangesNothing) {
  auto& p = init();
  auto sdk = p.harlSDK();
  // The second call must leave the app id, the framework object and the connect count as the first
  // one set them.
  p.initWithAppid(99, 7, 7);
  EXPECT_EQ(p.sdkAppid(), 1400001);
  EXPECT_EQ(p.harlSDK(), sdk);
  EXPECT_EQ(gant_->calls.all().size(), 1u);
  EXPECT_EQ(fakeLog_->count("HarlConnect:fg"), 1);
}

TEST_F(ProxyTest, PushListenerBeforeInitIsLost) {
  proxy().addPushListener("im_open_push.msg_push", nullptr);
  auto& p = init();
  EXPECT_EQ(p.delegate()->pushcbDic().objectForKey("im_open_push.msg_push"), nullptr);
}

TEST_F(ProxyTest, BackgroundTimer) {
  auto& p = init();
  auto disconnects = [&] { return fakeLog_->count("HarlDisConnect"); };
  auto connects = [&] { return fakeLog_->count("HarlConnect:fg"); };
  // Drains even for 0 seconds, because entering or leaving the background may post work that must
  // finish before the counts are read.
  auto advance = [&](int sec) {
    clock_.advance(std::chrono::seconds(sec));
    drain();
  };
  struct Step {
    const char* action;  // "bg", "fg" or "wait"
    int seconds;
    // Both counts are running totals since init(), not per step; connects starts at 1 because
    // init() connects at once.
    int disconnects;
    int connects;
  } steps[] = {
      {"bg", 0, 0, 1},     {"wait", 100, 0, 1}, {"bg", 0, 0, 1},  // entering twice restarts
      {"wait", 100, 0, 1}, {"wait", 70, 1, 1},                    // 170 s after the second
      {"fg", 0, 1, 2},     {"fg", 0, 1, 2},                       // reconnects once
      {"bg", 0, 1, 2},     {"wait", 169, 1, 2}, {"fg", 0, 1, 2},  // back in time: link kept
      {"wait", 10, 1, 2},
  };
  // The last three steps show that coming back cancels the timer: 169 s in the background, then
  // foreground, then 10 s more pass the 170 s mark without a second disconnect.
  int i = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE("step " + std::to_string(i++) + " " + s.action);
    if (std::string(s.action) == "bg") p.applicationWillEnterBackground();
    if (std::string(s.action) == "fg") p.applicationWillEnterForeground();
    advance(s.seconds);
    EXPECT_EQ(disconnects(), s.disconnects);
    EXPECT_EQ(connects(), s.connects);
  }
}

}  // namespace
}  // namespace harl
