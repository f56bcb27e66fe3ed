// One-time initialisation of the SDK, one process per case (the initialised flag and the
// shared manager are process-wide).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "orlet/IOSEnv.h"
#include "orlet/OrletNeighbours.h"
#include "orlet/VixGlobalConfig.h"
#include "orlet/VixInnerPush.h"
#include "orlet/VixManager.h"
#include "orlet/tests/support/OrletFakes.h"
#include "orlet/tests/support/RemoveTree.h"
#include "platform/Http.h"
#include "platform/MainLoop.h"
#include "platform/Paths.h"
#include "platform/ProcessEnd.h"
#include "platform/SerialQueue.h"
#include "platform/tests/support/ThreadNames.h"

namespace orlet {
namespace {

namespace fs = std::filesystem;
using testing::FakeOmbra;

class InitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("orlet_init_" + std::to_string(::getpid()));
    orlet::test::removeTree(home_);
    setenv("LANTREL_HOME", home_.c_str(), 1);
    platform::MainLoop::instance().setMainThread();
    ombra_ = std::make_shared<FakeOmbra>();
    setOrletOmbra(ombra_);
  }
  void TearDown() override {
    setOrletOmbra(nullptr);
    orlet::test::removeTree(home_);
  }
  fs::path home_;
  std::shared_ptr<FakeOmbra> ombra_;
};

TEST_F(InitTest, SecondInitSkips) {
  auto core = testing::installFakeCore();
  VixManager& m = VixManager::sharedInstance();
  EXPECT_EQ(m.initSdk(1400000001, "36862"), 0);
  EXPECT_TRUE(VixManager::isInitializedForTesting());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(m.initSdk(1400000099, "1"), 0);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(m.getCurrentUser().sdkAppId, 1400000001);
  EXPECT_EQ(ombra_->inits, 1);
  EXPECT_EQ(ombra_->lastAccType, 36862);
  EXPECT_EQ(ombra_->pushCmds, (std::vector<std::string>{"im_open_push.msg_push"}));
  EXPECT_NE(ombra_->statusListener, nullptr);
  EXPECT_NE(VixInnerRunloop::instance().thread(), nullptr);
  std::lock_guard<std::mutex> lock(core->mu);
  EXPECT_EQ(core->initTarsks, 1);
}

// The process's end joins each of the SDK's own threads (a per-case process, so the end is this
// case's): every stop ran and joined, and no thread of that name is left. Afterwards the SDK's
// queues refuse work and an HTTPS send is answered at once as cancelled.
TEST_F(InitTest, TheProcessEndJoinsEveryThreadOfTheSdk) {
  auto core = testing::installFakeCore();
  ASSERT_EQ(VixManager::sharedInstance().initSdk(1400000001, "36862"), 0);
  IOSEnv::instance().flushForTesting();
  std::promise<platform::HttpResult> first;
  platform::HttpRequest request;
  request.url = "https://127.0.0.1:1/";
  VixInnerHttpsDelegate::sharedInstance().send(
      request, [](std::function<void()> f) { f(); },
      [&](platform::HttpResult r) { first.set_value(std::move(r)); });
  testing::fakeCoreWorker().postAndWait([] {});
  // The HTTPS client's worker names itself once it runs, which may be after `send` returned.
  for (int i = 0; i < 1000 && platform::testing::threadsLeft({"platform.http"}).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const struct {
    const char* stop;
    const char* thread;
  } rows[] = {
      {"messaging SDK run loop \"VixInnerThread\"", "VixInnerThread"},
      {"messaging SDK bridge \"IMCoreImpl\"", "IMCoreImpl"},
      {"messaging SDK HTTPS clients", "platform.http"},
      {"fake core worker", "fake.core.worker"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(platform::testing::threadsLeft({row.thread}).size(), 1u) << row.thread;
  }
  platform::ProcessEnd::process().finish(0);
  const std::vector<platform::ProcessEnd::Ran> ran =
      platform::ProcessEnd::process().ranForTesting();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stop);
    auto it =
        std::find_if(ran.begin(), ran.end(), [&](const auto& r) { return r.name == row.stop; });
    ASSERT_NE(it, ran.end());
    EXPECT_TRUE(it->joined);
    EXPECT_TRUE(platform::testing::threadsLeft({row.thread}).empty());
  }
  ASSERT_EQ(first.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready)
      << "the request pending at the end is answered";
  EXPECT_FALSE(VixInnerRunloop::instance().post([] {}));
  EXPECT_FALSE(IOSEnv::bridgeQueue().post([] {}));
  std::optional<platform::HttpError> later;
  VixInnerHttpsDelegate::sharedInstance().send(
      request, [](std::function<void()> f) { f(); },
      [&](platform::HttpResult r) { later = r.error; });
  EXPECT_EQ(later, platform::HttpError::kCancelled);
}

TEST_F(InitTest, SkipIsLogged) {
  VixManager& m = VixManager::sharedInstance();
  ASSERT_EQ(m.initSdk(7), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(m.initSdk(8), 0);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[Orlet]Has InitSDK, skip"),
            std::string::npos);
  EXPECT_EQ(m.getCurrentUser().sdkAppId, 7);
}

TEST_F(InitTest, FailingAccessLayerLeavesItUninitialised) {
  auto core = testing::installFakeCore();
  VixManager& m = VixManager::sharedInstance();
  ombra_->initOk = false;
  EXPECT_EQ(m.initSdk(1400000001, "0"), 1);
  EXPECT_FALSE(VixManager::isInitializedForTesting());
  EXPECT_TRUE(ombra_->pushCmds.empty());
  {
    std::lock_guard<std::mutex> lock(core->mu);
    EXPECT_EQ(core->initTarsks, 0);
  }
  ombra_->initOk = true;
  EXPECT_EQ(m.initSdk(1400000001, "0"), 0);
  EXPECT_EQ(ombra_->inits, 2);
  EXPECT_EQ(ombra_->pushCmds.size(), 1u);
  std::lock_guard<std::mutex> lock(core->mu);
  EXPECT_EQ(core->initTarsks, 1);
}

TEST_F(InitTest, NoAccessLayerGivesOne) {
  setOrletOmbra(nullptr);
  EXPECT_EQ(VixManager::sharedInstance().initSdk(5), 1);
  EXPECT_FALSE(VixManager::isInitializedForTesting());
}

TEST_F(InitTest, AccountTypeLeadingDigits) {
  struct Case {
    const char* text;
    int32_t number;
  };
  // Only the first call initialises; the number is read from a fresh manager's parse through
  // a failing access layer so every row reaches it.
  ombra_->initOk = false;
  const Case cases[] = {{" 12abc", 12}, {"abc", 0}, {"36862", 36862}, {"-3", -3}, {"", 0}};
  for (const Case& c : cases) {
    VixManager::sharedInstance().initSdk(1, c.text);
    EXPECT_EQ(ombra_->lastAccType, c.number) << "'" << c.text << "'";
  }
}

TEST_F(InitTest, LogPaths) {
  VixManager& m = VixManager::sharedInstance();
  EXPECT_EQ(m.getLogPath(), platform::Paths::cacheDir() + "/");
  EXPECT_EQ(m.getVideoCachePath(), platform::Paths::cacheDir() + "/video/");
  EXPECT_TRUE(m.getIsLogPrintEnabled());
  ::testing::internal::CaptureStderr();
  m.initLogSettings(false, "/var/tmp/mylogs");
  EXPECT_EQ(m.getLogPath(), "/var/tmp/mylogs");
  EXPECT_FALSE(m.getIsLogPrintEnabled());
  EXPECT_EQ(m.initSdk(3), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Orlet]log file path: /var/tmp/mylogsorlet\n"), std::string::npos) << err;
}

TEST_F(InitTest, LevelsAndSwitches) {
  VixManager& m = VixManager::sharedInstance();
  VixGlobalConfig& g = VixGlobalConfig::sharedInstance();
  m.setLogLevel(2);
  EXPECT_EQ(g.logLevel(), "WARN");
  m.setLogLevel(7);
  EXPECT_EQ(m.getLogLevel(), 7);
  EXPECT_EQ(g.logLevel(), "WARN");
  m.setLogListenerLevel(0);
  EXPECT_EQ(g.logListenerLevel(), "FATAL");
  EXPECT_EQ(m.getLogListenerLevelString(), "FATAL");  // no block installed
  m.setLogListenerLevel(3);
  m.setLogFunc([](int64_t, const std::string&) {});
  EXPECT_EQ(m.getLogListenerLevelString(), "INFO");
  EXPECT_EQ(m.setDBPath(""), 1);
  EXPECT_FALSE(g.dbPath().has_value());
  EXPECT_EQ(m.setDBPath("/data/db"), 0);
  EXPECT_EQ(g.dbPath(), "/data/db");
  m.setEnv(1);
  EXPECT_EQ(m.getEnv(), 1);
  EXPECT_EQ(ombra_->env.load(), 1);
  EXPECT_EQ(m.networkStatus(), 2);
  ombra_->connected = true;
  EXPECT_EQ(m.networkStatus(), 1);
  const VixUserConfig c = m.getUserConfig();
  EXPECT_TRUE(c.enableAutoReport && c.enableRecnetContact && c.enableStorage &&
              c.enableRecnetContactNotify);
  EXPECT_FALSE(c.enableReadReceipt || c.enableFriendProxy || c.enableGroupAss);
  EXPECT_EQ(VixManager::getManager("nobody"), nullptr);
}

struct Conn final : VixConnListener {
  std::vector<std::string> events;
  bool answerDisconnect = true;
  bool answersDisconnect() const override { return answerDisconnect; }
  void onConnSucc() override { events.push_back("succ"); }
  void onDisconnect(int32_t c, const std::string& e) override {
    events.push_back("disc " + std::to_string(c) + " [" + e + "]");
  }
  void onConnecting() override { events.push_back("connecting"); }
};

TEST_F(InitTest, ConnectionRelay) {
  VixManager& m = VixManager::sharedInstance();
  ASSERT_EQ(m.initSdk(3), 0);
  auto conn = ombra_->connListener;
  ASSERT_NE(conn, nullptr);
  ::testing::internal::CaptureStderr();
  conn->onConnSucc("127.0.0.1", "80");
  conn->onDisconnected();
  conn->onConnecting();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("connect callback not set"), std::string::npos);
  EXPECT_NE(err.find("disconnect callback not set"), std::string::npos);
  EXPECT_NE(err.find("onConnecting callback not set"), std::string::npos);

  auto l = std::make_shared<Conn>();
  m.setConnListener(l);
  conn->onConnSucc("127.0.0.1", "80");
  conn->onDisconnected();
  conn->onConnecting();
  EXPECT_EQ(l->events, (std::vector<std::string>{"succ", "disc 1 []", "connecting"}));
  l->answerDisconnect = false;
  ::testing::internal::CaptureStderr();
  conn->onDisconnected();
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("disconnect callback not set"), std::string::npos);
  EXPECT_EQ(l->events.size(), 3u);
  l.reset();  // held weakly: a dropped listener is not called
  ::testing::internal::CaptureStderr();
  conn->onConnSucc("127.0.0.1", "80");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("connect callback not set"),
            std::string::npos);
}

}  // namespace
}  // namespace orlet
