// The audio/video base's lines in the engine log, as the SDK's start-up hands them over
// (OpenAVLogWriter): each base level shows as the engine level of its meaning, and a task
// thread's own lines (its creation, its loop, its deletion) as information.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "MediaEngine/include/LogWriter.h"
#include "av/client/AVLogWriterSetup.h"
#include "avbase/common/xplog.h"
#include "avbase/common/xptask.h"
#include "platform/Paths.h"

namespace {

class BaseLogLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lantrel_base_log_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    setenv("LANTREL_HOME", home_.c_str(), 1);
    morvane::av::OpenAVLogWriter();
    ASSERT_NE(LogWriter::Current(), nullptr);
    LogWriter::Current()->SetLogLevel(4);  // every line is written
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  // The level letter of the first engine log line holding `text`; ' ' when none does.
  static char LetterOf(const std::string& text) {
    std::string log;
    platform::Paths::readFile(LogWriter::Current()->GetLogFilePath(), &log);
    const std::size_t at = log.find(text);
    if (at == std::string::npos) return ' ';
    const std::size_t start = log.rfind('\n', at) + 1;
    return log[start + 25];  // after the time and "| "
  }

  std::string home_;
};

TEST_F(BaseLogLinesTest, EachBaseLevelShowsAsTheEngineLevelOfItsMeaning) {
  struct Row {
    int base;
    int engine;
    char letter;
  } rows[] = {
      {0, LogWriter::kError, 'E'},    // important: a broken contract
      {1, LogWriter::kError, 'E'},    // error
      {2, LogWriter::kWarning, 'W'},  // warning
      {3, LogWriter::kInfo, 'I'},     // notice
      {4, LogWriter::kDebug, 'D'},    // debug
  };
  for (const Row& r : rows) {
    EXPECT_EQ(morvane::av::EngineLogLevelOfBaseLevel(r.base), r.engine) << r.base;
    const std::string text = "a base line of level " + std::to_string(r.base);
    XPLOG(r.base, "levels", "%s", text.c_str());
    EXPECT_EQ(LetterOf(text), r.letter) << r.base;
  }
}

TEST_F(BaseLogLinesTest, ATaskThreadsOwnLinesAreInformation) {
  auto* task = new morvane::av::CXPTaskBase("levels_probe", 10, 1);
  ASSERT_TRUE(task->Start());
  for (int i = 0; i < 1000 && LetterOf("Runloop[levels_probe]") == ' '; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  task->Stop();
  task->Release();
  for (const char* line :
       {"create[levels_probe]", "Runloop[levels_probe]", "delete[levels_probe]"}) {
    EXPECT_EQ(LetterOf(line), 'I') << line;
  }
}

}  // namespace
