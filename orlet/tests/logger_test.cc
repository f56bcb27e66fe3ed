// The SDK's entry to the core's log: the file base under the SDK's log folder and the callback
// to the application's log block on the core's "LOG" thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "orlet/tests/support/RemoveTree.h"
#include "imcore/src/ctx.h"
#include "imcore/src/tasks/task_queue.h"
#include "orlet/IOSEnv.h"
#include "orlet/VixIMCoreLogger.h"
#include "orlet/tests/support/FakeVixServices.h"

namespace orlet {
namespace {

namespace fs = std::filesystem;

// Runs a job on the core's "LOG" queue and returns that thread's label once every line logged
// before it has been handled.
std::string drainLogQueue() {
  std::promise<std::string> label;
  auto q = imcore::IMCoreCtx::GetInstance().LogQueueForTesting();
  EXPECT_TRUE(q);
  q->PostUnbounded([&] { label.set_value(IOSEnv::currentThreadLabel()); });
  return label.get_future().get();
}

TEST(LoggerTest, FileBaseAndCallbackOnTheLogThread) {
  const fs::path home = fs::temp_directory_path() / ("orlet_logger_" + std::to_string(getpid()));
  fs::create_directories(home / "logs");
  auto services = std::make_shared<testing::FakeVixServices>();
  services->logPath = (home / "logs").string() + "/";
  services->level = "DEBUG";
  setVixSdkServices(services);

  VixIMCoreLogger& logger = VixIMCoreLogger::sharedInstance();
  imcore::IMCoreCtx& ctx = imcore::IMCoreCtx::GetInstance();
  EXPECT_EQ(ctx.GetLogFile().current_path().rfind((home / "logs" / "orlet_").string(), 0), 0u)
      << ctx.GetLogFile().current_path();

  ctx.InitTarsk("", home.string(), &IOSEnv::instance(), "2.5.4", "10421.10420");
  const std::string base = (home / "logs" / "orlet").string();

  // No log block at set-up: no callback, also once the block is set later.
  logger.initLogger(base, "DEBUG", "DEBUG", false);
  logger.log(3, "Orlet", "f.mm", "fn", 10, "first line");
  services->extLogger = true;
  logger.log(3, "Orlet", "f.mm", "fn", 11, "second line");
  const std::string logThread = drainLogQueue();
  EXPECT_EQ(logThread.rfind("com.morvane.orlet_", 0), 0u) << logThread;
  {
    std::lock_guard<std::mutex> lock(services->mu);
    EXPECT_TRUE(services->callbacks.empty());
  }

  logger.initLogger(base, "DEBUG", "DEBUG", false);
  logger.log(3, "Orlet", "f.mm", "fn", 12, "third line");
  drainLogQueue();
  {
    std::lock_guard<std::mutex> lock(services->mu);
    int third = 0;
    for (const auto& cb : services->callbacks) {
      EXPECT_EQ(cb.threadLabel, logThread) << cb.text;
      if (cb.text.find("third line") != std::string::npos) {
        ++third;
        EXPECT_EQ(cb.level, 3);
      }
      EXPECT_EQ(cb.text.find("second line"), std::string::npos);
    }
    EXPECT_EQ(third, 1);
  }

  ctx.Shutdown();
  setVixSdkServices(nullptr);
  orlet::test::removeTree(home);
}

}  // namespace
}  // namespace orlet
