/*
 * Drives the framework object on its own, with fake modules, a manual clock and a main loop that
 * runs only when a test tells it to. Calls from another thread pass through the main loop to the
 * harl thread and end in the fake modules, which record them in log_. A test therefore runs main_
 * first and drains the harl thread afterwards before it looks at the records. The remaining tests
 * cover start-up, the tick timers and the joining of threads at the process's end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "harl/HarlSDK/source/HarlAdapter.h"
#include "harl/HarlSDK/source/HarlSDK.h"
#include "harl/OMBRASDK/OmbraLocalLog.h"
#include "harl/base/HarlDataFiles.h"
#include "harl/base/HarlFrameworkSettings.h"
#include "harl/base/NetSeqIdMgr.h"
#include "harl/tests/HarlFakeModules.h"
#include "harl/tests/HarlTestThreads.h"
#include "harl/tests/TestSupport.h"
#include "platform/Paths.h"
#include "platform/ProcessEnd.h"
#include "platform/RunLoopThread.h"
#include "platform/tests/support/ThreadNames.h"

namespace harl {
namespace {

using testing::FakeLog;
using testing::RecordingUpper;

class SdkTest : public testing::HomeFixture {
 protected:
  // Environment and module factory have to be in place before initWithAppId(), which builds the
  // modules. The framework itself is not started here, so a test can set switches first.
  void SetUp() override {
    HomeFixture::SetUp();
    main_.setMainThread();
    SetHarlEnvironment({&main_, &clock_});
    log_ = std::make_shared<FakeLog>();
    testing::InstallFakeModules(log_, nullptr, &builds_);
    upper_ = std::make_shared<RecordingUpper>(main_);
  }
  void TearDown() override {
    // The framework goes first, while the clock, the main loop and the factory it was given are
    // still there; the home directory goes last, as it came first.
    HarlSDK::resetForTesting();
    SetHarlModuleFactory(nullptr);
    SetHarlEnvironment({});
    HomeFixture::TearDown();
  }
  // Posts an empty task and waits for it, so tasks queued on the harl thread before it have run.
  // It does not run the main loop: work still waiting there is not covered.
  void drainHarl() {
    HarlRunloop::instance().thread().postAndWait([] {});
  }
  size_t requestCount() {
    // Requests are recorded on the harl thread, so the size is read under the same lock.
    std::lock_guard<std::mutex> lock(log_->mu);
    return log_->requests.size();
  }

  platform::ManualClock clock_;
  // Built from clock_, which must therefore stay declared above it.
  platform::MainLoop main_{clock_};
  std::shared_ptr<FakeLog> log_;
  int builds_ = 0;
  std::shared_ptr<RecordingUpper> upper_;
};

// Carries no seqId, so sendPacket() has to assign one.
Dict Packet(const std::string& cmd) {
  return Dict{{"type", "1"},    {"uin", "0"},       {"cmd", cmd}, {"data", ToBytes("body")},
              {"timeout", "5"}, {"answerFlag", "1"}};
}

TEST_F(SdkTest, StartUpStartsBothThreadsAndBuildsModulesOnce) {
  EXPECT_EQ(HarlSDK::sharedInstance(), nullptr);
  auto sdk = HarlSDK::initWithAppId(537049206, upper_);
  ASSERT_NE(sdk, nullptr);
  EXPECT_EQ(HarlSDK::sharedInstance(), sdk);
  EXPECT_EQ(HarlRunloop::instance().threadName(), "harlthread");
  EXPECT_EQ(HarlSafeRunloop::instance().threadName(), "harlsafethread");
  std::string harlName, safeName;
  HarlRunloop::instance().thread().postAndWait(
      [&] { harlName = platform::RunLoopThread::current()->name(); });
  HarlSafeRunloop::instance().thread().postAndWait(
      [&] { safeName = platform::RunLoopThread::current()->name(); });
  EXPECT_EQ(harlName, "harlthread");
  EXPECT_EQ(safeName, "harlsafethread");
  EXPECT_EQ(log_->count("Init"), 1);
  EXPECT_EQ(log_->count("NetInit"), 1);

  // A second start with another app id returns the running object and builds nothing.
  auto again = HarlSDK::initWithAppId(1, upper_);
  EXPECT_EQ(again, sdk);
  EXPECT_EQ(builds_, 1);
  EXPECT_EQ(log_->count("Init"), 1);
}

// At the process's end (in a child, which ends there) the framework's threads and the access
// layer's log queue are joined, work handed over later is refused, and a line logged later
// still reaches the log file.
TEST_F(SdkTest, TheProcessEndJoinsTheFrameworkAndTheLogThreads) {
  // In this style the child starts the test program anew and runs only this test, so it does not
  // inherit a copy of a process whose other threads are gone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto child = [this] {
    OmbraLocalLog& log = OmbraLocalLog::instance();
    log.prepareChannels(platform::Paths::cacheDir());
    // Written before the end, so it can pass through the log queue; the line after the end has no
    // such thread left to carry it and must still reach the file.
    log.log(3, "end", "a line before the end");
    auto sdk = HarlSDK::initWithAppId(537049206, upper_);
    drainHarl();
    // Returns to the caller here, which lets the child go on to look at what is left.
    platform::ProcessEnd::process().finish(0);
    // post() answers false once the thread has been joined, so later work is refused and not
    // silently queued.
    const bool refused = !HarlRunloop::instance().thread().post([] {});
    log.log(3, "end", "a line after the end");
    const std::vector<std::string> left = platform::testing::threadsLeft(
        {"harlthread", "harlsafethread", "HarlCallbackAdapter queue", "log"});
    std::string text;
    for (const auto& e : std::filesystem::directory_iterator(platform::Paths::cacheDir())) {
      std::string s;
      // rfind() with position 0 matches only at the start of the name, so this is a prefix test.
      if (e.path().filename().string().rfind("sdk.log.", 0) == 0 &&
          platform::Paths::readFile(e.path().string(), &s)) {
        text += s;
      }
    }
    const bool lines = text.find("a line before the end") != std::string::npos &&
                       text.find("a line after the end") != std::string::npos;
    std::fprintf(stderr, "threads left %zu, later work refused %d, both lines in the file %d\n",
                 left.size(), refused ? 1 : 0, lines ? 1 : 0);
    // Flushed by hand because _Exit() below runs neither exit handlers nor static destructors. The
    // parent compares this text, so a change to its wording has to be made in EXPECT_EXIT too.
    std::fflush(stderr);
    std::_Exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0),
              "threads left 0, later work refused 1, both lines in the file 1");
}

TEST_F(SdkTest, SendPacketOffMainGoesThroughMainLoop) {
  auto sdk = HarlSDK::initWithAppId(537049206, upper_);
  const std::int32_t first = sdk->adapterForTesting().modules().seqMgr->GetFirstAppSeq();
  std::int32_t seq = 0;
  std::thread caller([&] { seq = sdk->sendPacket(Packet("im.a")); });
  caller.join();
  // The caller gets its number at once, although the packet itself still waits on the main loop.
  EXPECT_EQ(seq, first + 1);
  drainHarl();
  EXPECT_EQ(requestCount(), 0u) << "not before the main loop passed it on";
  main_.runPending();
  drainHarl();
  ASSERT_EQ(requestCount(), 1u);
  EXPECT_EQ(log_->requests[0].seq, seq);
}

TEST_F(SdkTest, SequenceNumbersKeptOrConsecutive) {
  auto sdk = HarlSDK::initWithAppId(537049206, upper_);
  const std::int32_t first = sdk->adapterForTesting().modules().seqMgr->GetFirstAppSeq();
  Dict given = Packet("im.given");
  given["seqId"] = "4242";
  // A number supplied by the caller is kept and uses up none of the framework's own: the next
  // packets get first + 1 and first + 2.
  EXPECT_EQ(sdk->sendPacket(given), 4242);
  EXPECT_EQ(sdk->sendPacket(Packet("im.b")), first + 1);
  EXPECT_EQ(sdk->sendPacket(Packet("im.c")), first + 2);
  EXPECT_EQ(sdk->getNextSendPacketSeqId(), first + 3);
  drainHarl();
  ASSERT_EQ(requestCount(), 3u);
  EXPECT_EQ(log_->requests[0].seq, 4242);
  EXPECT_EQ(log_->requests[1].seq, first + 1);
}

TEST_F(SdkTest, WaitOperationOnHarlThreadRunsInline) {
  auto sdk = HarlSDK::initWithAppId(537049206, upper_);
  int count = -1;
  std::string imei;
  // These calls normally wait for the harl thread. Made on that thread they must run in place, or
  // it would wait for itself and never return.
  HarlRunloop::instance().thread().postAndWait([&] {
    count = sdk->getBlockPakcetCount();
    imei = sdk->getIMEI();
  });
  EXPECT_EQ(count, 7);
  EXPECT_FALSE(imei.empty());
  EXPECT_EQ(sdk->getIMEI(), imei);
}

TEST_F(SdkTest, StubbedOperations) {
  auto sdk = HarlSDK::initWithAppId(537049206, upper_);
  Dict sigs;
  EXPECT_FALSE(sdk->checkHarlHistorySigs("alice", &sigs));
  // The account is filled in even though the answer is false, and a null result pointer is
  // accepted.
  EXPECT_EQ(DictString(sigs, "account"), "alice");
  EXPECT_FALSE(sdk->checkHarlHistorySigs("", nullptr));
  EXPECT_FALSE(sdk->SSOPack(Packet("im.a")).has_value());
  EXPECT_FALSE(sdk->SSOUnpack(Dict{{"packetStreamData", ToBytes("xx")}}).has_value());
  sdk->setMptcpConfig(Dict{{"anything", "1"}});
  drainHarl();
  EXPECT_FALSE(sdk->isSpecialIpUsed());
  EXPECT_FALSE(sdk->getProxyIpListByServiceType(3).has_value());
  EXPECT_EQ(sdk->getPhoneNetworkType(), -1);
  EXPECT_FALSE(sdk->isConnected());
  EXPECT_EQ(sdk->getCurrentConnMode(), 1);
  EXPECT_EQ(requestCount(), 0u);
}

TEST_F(SdkTest, MainFirstConnectFromAnotherThread) {
  auto sdk = HarlSDK::initWithAppId(537049206, upper_);
  std::thread caller([&] { sdk->connect(); });
  caller.join();
  drainHarl();
  // The drained harl thread has seen nothing yet: the connect is still queued on the main loop.
  EXPECT_EQ(log_->count("HarlConnect:fg"), 0);
  main_.runPending();
  drainHarl();
  EXPECT_EQ(log_->count("HarlConnect:fg"), 1);
  // Called on the main thread, it returns after the work is done, so the count needs no drain.
  sdk->disconnect();  // waits on the main loop
  EXPECT_EQ(log_->count("HarlDisConnect"), 1);
}

TEST_F(SdkTest, TickTimersOnlyWithDebugSwitch) {
  testing::LogCapture capture;
  // Read when the framework starts, so it must be set before initWithAppId(). Setting it back to 0
  // below does not stop the timers already running.
  SetFrameworkSwitch(12, 1);
  auto sdk = HarlSDK::initWithAppId(537049206, upper_);
  auto tick = [&](int seconds) {
    clock_.advance(std::chrono::seconds(seconds));
    HarlRunloop::instance().thread().postAndWait([] {});
    HarlSafeRunloop::instance().thread().postAndWait([] {});
  };
  // Both threads must have installed their timers before the clock moves; otherwise the first
  // ticks would be missed and the count below would be off.
  drainHarl();
  HarlSafeRunloop::instance().thread().postAndWait([] {});
  SetFrameworkSwitch(12, 0);
  tick(1);
  tick(2);  // a late tick is marked
  // One tick after 1 s, one late tick after 2 s and these 27 make 29. The thirtieth writes the
  // collected lines, and the late one carries the error mark.
  for (int i = 0; i < 27; ++i) tick(1);
  EXPECT_FALSE(capture.contains("HARL THREAD")) << "29 ticks so far";
  tick(1);
  EXPECT_TRUE(capture.contains("HARL THREAD-"));
  EXPECT_TRUE(capture.contains("HARL SAFE THREAD-"));
  EXPECT_TRUE(capture.contains("-HARLSAFEERRORTIME"));
}

TEST_F(SdkTest, ReportConnCostEmptiesTheReportFile) {
  auto sdk = HarlSDK::initWithAppId(537049206, upper_);
  ASSERT_TRUE(Serialize(GetConnReportPath(), "old report", false));
  sdk->reportConnCost();
  std::error_code ec;
  EXPECT_EQ(std::filesystem::file_size(GetConnReportPath(), ec), 0u);
  // file_size() reports an error for a missing file, so this tells an emptied file from a removed
  // one.
  EXPECT_FALSE(ec);
}

TEST_F(SdkTest, NoTickTimersByDefault) {
  testing::LogCapture capture;
  auto sdk = HarlSDK::initWithAppId(537049206, upper_);
  drainHarl();
  // 31 seconds, one more than the 30 ticks after which running timers would have written their
  // line.
  for (int i = 0; i < 31; ++i) {
    clock_.advance(std::chrono::seconds(1));
    drainHarl();
  }
  EXPECT_FALSE(capture.contains("HARL THREAD"));
}

}  // namespace
}  // namespace harl
