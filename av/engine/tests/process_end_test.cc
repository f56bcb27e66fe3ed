// The end of a program whose media teardown does not finish: the exit waits for it as long as
// its bound, logs the one line naming what it left, and ends the process with that line on disk,
// without running a static destructor beneath the worker. The child program is this one, run
// again with only the switched-off case selected.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/Session/AVGTeardown.h"
#include "platform/Paths.h"
#include "platform/tests/support/RerunSelf.h"

namespace {

// The child: opens the engine log as the client's start-up does, hands the teardown a job that
// stalls (logging as an engine's stop does) for far longer than the exit waits, and ends.
TEST(AvEngineEndChild, DISABLED_ATeardownJobStallsPastTheCutWhenTheProgramEnds) {
  static platform_test::StaticsEndWatch watch;
  LogWriter* writer = LogWriter::GetInstance();
  ASSERT_TRUE(writer->Open(true, false, platform::Paths::cacheDir() + "/", nullptr,
                           LogWriter::kDefaultMaxFileSize, nullptr));
  std::atomic<bool>* entered = new std::atomic<bool>(false);
  morvane::av::CAVGTeardown::Instance().Run("the stalled engine", [entered] {
    *entered = true;
    for (int i = 0; i < 6000; ++i) {
      AVLOG(1, "Stalled", "still stopping the audio device (%d)", i);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  while (!entered->load()) std::this_thread::yield();
  delete entered;  // the job only wrote it before it stalled
}

TEST(AvEngineEnd, ATeardownStalledPastTheCutEndsTheProcessWithItsLineOnDisk) {
  char pattern[] = "/tmp/lantrel-engine-end-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string home = pattern;
  const auto started = std::chrono::steady_clock::now();
  const platform_test::ChildRun child = platform_test::rerunSelf(
      "AvEngineEndChild.DISABLED_ATeardownJobStallsPastTheCutWhenTheProgramEnds",
      {"LANTREL_HOME=" + home, "LANTREL_SETTING_AVENGINE_TEARDOWN_EXIT_WAIT_MS=300"});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(child.exitedZero()) << child.describe() << "\n" << child.output;
  // Bounded by the cut, not by the job (a minute).
  EXPECT_LT(took, std::chrono::seconds(40));

  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(home + "/cache")) {
    if (entry.path().filename().string().rfind("SorelSDK_", 0) != 0) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    log += text.str();
  }
  const size_t cut =
      log.find("exit did not wait longer than 300 ms for the teardown of the stalled engine");
  EXPECT_NE(cut, std::string::npos) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  // The last line says what the end left.
  ASSERT_EQ(log.back(), '\n');
  const size_t last = log.rfind('\n', log.size() - 2) + 1;
  EXPECT_NE(log.find("the process ends: media teardown worker left a thread running (", last),
            std::string::npos)
      << log.substr(last);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

}  // namespace
