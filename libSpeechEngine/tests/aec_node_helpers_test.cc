// The nodes' shared helpers: the debug dump path under the data folder and the level floor.

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "libSpeechEngine/aecmaec/AecmNodeHelpers.h"
#include "platform/Paths.h"

namespace VELM_AACLIB_SDK {
namespace {

// Checks two free functions that answer through arguments owned by the caller. The path test moves
// the data folder by changing LANTREL_HOME, which the whole process shares, so it puts the old
// value back at the end.
TEST(AecNodeHelpers, DebugDumpPath) {
  const char* old = std::getenv("LANTREL_HOME");
  // Copied because setenv may invalidate the text getenv returned.
  const std::string saved = old != nullptr ? old : "";
  char tmpl[] = "/tmp/lantrel-dump-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  ::setenv("LANTREL_HOME", tmpl, 1);
  const std::string expect = platform::Paths::dataDir() + "/VELM_DBG_DUMP/aec_in.pcm";
  char buf[512] = "stale";
  GetDebugDumpPath("aec_in.pcm", buf, sizeof(buf));
  EXPECT_EQ(std::string(buf), expect);
  struct stat st {};
  // Building the path also creates the dump folder.
  EXPECT_EQ(::stat((platform::Paths::dataDir() + "/VELM_DBG_DUMP").c_str(), &st), 0);
  char small[8] = "stale";
  GetDebugDumpPath("aec_in.pcm", small, expect.size());  // one short of the terminator
  EXPECT_EQ(small[0], '\0');
  GetDebugDumpPath(nullptr, buf, sizeof(buf));
  EXPECT_EQ(buf[0], '\0');
  if (old != nullptr) {
    ::setenv("LANTREL_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("LANTREL_HOME");
  }
  std::system((std::string("rm -rf ") + tmpl).c_str());
}

TEST(AecNodeHelpers, LevelHistoryKeepsTheWindowMinimum) {
  float window[kLevelHistoryWindow] = {};
  float floor = -50.0f;
  std::int32_t count = 7;
  // A level below the floor is taken at once and restarts the count.
  LevelHistoryPush(&floor, &count, window, -60.0f);
  EXPECT_EQ(floor, -60.0f);
  EXPECT_EQ(count, 0);
  // The floor rises only through a full window: its lowest entry, -30, replaces -60.
  for (int i = 0; i < kLevelHistoryWindow; ++i) LevelHistoryPush(&floor, &count, window, i == 5 ? -30.0f : -20.0f);
  EXPECT_EQ(floor, -30.0f) << "the minimum, not the average";
  // A window full of 6 would raise the floor to 6, so the limit of 0 applies.
  for (int i = 0; i < kLevelHistoryWindow; ++i) LevelHistoryPush(&floor, &count, window, 6.0f);
  EXPECT_EQ(floor, 0.0f) << "never above 0";
}

}  // namespace
}  // namespace VELM_AACLIB_SDK
