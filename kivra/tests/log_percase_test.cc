// The facade log: line format, levels, console echo, the day's file, appending and the removal
// of week-old files. One process per case: the log manager is process-wide.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kivra/KivraLogManager.h"
#include "kivra/KivraSDK.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

namespace kivra {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kLogTestWallMs = 1495618212000;  // 2017-05-24 09:30:12 UTC

class KivraLogTest : public ::testing::Test {
 protected:
  // The time zone, home folder, clock and console sink are in place before the test body first
  // asks for the log manager, since that first call already writes or cleans files.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the zone just set, so that the expected times do not depend on
    // the machine.
    tzset();
    // The process id keeps cases that run side by side in separate folders; the next line clears
    // what an earlier process with the same id may have left.
    home_ = fs::temp_directory_path() / ("kivra_log_" + std::to_string(::getpid()));
    fs::remove_all(home_);
    setenv("LANTREL_HOME", home_.c_str(), 1);
    platform::Clock::setProcessClockForTesting(&clock_);
    consoleLines_.clear();
    KivraLogManager::setConsoleSinkForTesting(
        [this](const std::string& line) { consoleLines_.push_back(line); });
  }
  void TearDown() override {
    // The sink captures this fixture and the process clock points at its member, so both are taken
    // back before the fixture is destroyed.
    KivraLogManager::setConsoleSinkForTesting(nullptr);
    platform::Clock::setProcessClockForTesting(nullptr);
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  std::string cacheFile(const std::string& name = "kivrasdk_20170524.log") {
    return platform::Paths::join(platform::Paths::cacheDir(), name);
  }
  // A file that does not exist reads as an empty string, which lets a test take the "before" text
  // when nothing has been logged yet.
  static std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // A "kivrasdk_" file whose modification time lies `ageSec` before (or, negative, after) now.
  std::string makeAgedFile(const std::string& name, int64_t ageSec) {
    const std::string path = cacheFile(name);
    std::ofstream(path) << "old";
    // Milliseconds are cut to whole seconds, the unit of the age. An age of -604800 gives a time
    // one week ahead of the clock.
    const int64_t t = clock_.wallMs() / 1000 - ageSec;
    struct timespec times[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  }

  platform::ManualClock clock_{kLogTestWallMs};
  fs::path home_;
  std::vector<std::string> consoleLines_;
};

TEST_F(KivraLogTest, FirstRootCallWritesTheCreationLine) {
  KivraSDK::getInstance();
  EXPECT_EQ(readAll(cacheFile()),
            "[2017-05-24 09:30:12][KEY][I][KivraSDK->getInstance:][create instance succ]\n");
  EXPECT_EQ(KivraLogManager::shareInstance().getLogLevel(), 4);
  EXPECT_TRUE(consoleLines_.empty()) << "console echo starts off";
}

TEST_F(KivraLogTest, LevelsLettersAndConsole) {
  KivraLogManager& log = KivraLogManager::shareInstance();
  // The echo is off at the start, as the case above checks, so the console half of the table needs
  // it switched on.
  log.setConsoleLogPrint(true);
  struct Row {
    int64_t level;
    const char* letter;
    bool toFile;
  };
  // With the default level 4, level 5 stays out of the file but still reaches the console. Levels
  // outside 1 to 4 get the letter N, and 0 and -1 pass the file's limit.
  const Row rows[] = {{1, "E", true}, {2, "W", true},  {3, "I", true}, {4, "D", true},
                      {0, "N", true}, {5, "N", false}, {-1, "N", true}};
  std::string expectedFile;
  for (const Row& r : rows) {
    consoleLines_.clear();
    // The file grows from row to row; cutting off the earlier length leaves just what this row
    // added.
    const std::string before = readAll(cacheFile());
    log.printLog("DEV", r.level, "P->m:", "msg", "");
    const std::string added = readAll(cacheFile()).substr(before.size());
    EXPECT_EQ(added, r.toFile
                         ? "[2017-05-24 09:30:12][DEV][" + std::string(r.letter) + "][P->m:][msg]\n"
                         : "")
        << "level " << r.level;
    ASSERT_EQ(consoleLines_.size(), 1u) << "level " << r.level;
    // The console line is the file's line without the leading time.
    EXPECT_EQ(consoleLines_[0], "[DEV][" + std::string(r.letter) + "][P->m:][msg]\n");
  }

  // Empty pieces leave no brackets; the three-argument form adds none.
  const std::string before = readAll(cacheFile());
  log.printLog("KEY", 3, "", "", "");
  log.printLog("KEY", 3, "", "m", "x");
  // This form takes the level before the module, the other way round from the calls above.
  log.printLog(2, "DEV", "plain");
  EXPECT_EQ(readAll(cacheFile()).substr(before.size()),
            "[2017-05-24 09:30:12][KEY][I]\n"
            "[2017-05-24 09:30:12][KEY][I][m][x]\n"
            "[2017-05-24 09:30:12][DEV][W]plain\n");

  // Level 0 stops the file, not the console.
  KivraSDK::setLogLevel(0);
  EXPECT_EQ(KivraSDK::getLogLevel(), 0);
  consoleLines_.clear();
  const std::string stopped = readAll(cacheFile());
  // Zero works as an off switch and not as a limit: a line of level 0 would pass a plain "not
  // above the limit" comparison, yet it stays out of the file too.
  log.printLog("KEY", 0, "a", "b", "c");
  log.printLog("KEY", 1, "a", "b", "c");
  EXPECT_EQ(readAll(cacheFile()), stopped);
  EXPECT_EQ(consoleLines_.size(), 2u);

  // Logging off: nothing anywhere.
  KivraSDK::setLogLevel(4);
  // The level went back to 4 just before, so the silence that follows comes from this switch and
  // not from the level.
  log.initLogSettings(false, std::nullopt);
  consoleLines_.clear();
  log.printLog("KEY", 1, "a", "b", "c");
  EXPECT_EQ(readAll(cacheFile()), stopped);
  EXPECT_TRUE(consoleLines_.empty());
  EXPECT_EQ(log.getLogPath(), "");
}

TEST_F(KivraLogTest, SecondStartAppendsAndShortFolderFallsBack) {
  KivraLogManager& log = KivraLogManager::shareInstance();
  log.printLog("KEY", 3, "first", "", "");
  // Setting up again on the same day stands for a second start: the file is opened for appending,
  // and the first line has to survive.
  log.initLogSettings(true, std::nullopt);
  log.printLog("KEY", 3, "second", "", "");
  EXPECT_EQ(readAll(cacheFile()),
            "[2017-05-24 09:30:12][KEY][I][first]\n[2017-05-24 09:30:12][KEY][I][second]\n");

  // A folder of fewer than two characters means the cache folder; two characters are taken.
  log.initLogSettings(true, std::string("/"));
  EXPECT_EQ(log.getLogPath(), platform::Paths::cacheDir());
  log.initLogSettings(true, std::string(""));
  EXPECT_EQ(log.getLogPath(), platform::Paths::cacheDir());
  const std::string other = (home_ / "other").string();
  // The test does not create this folder; reading the third line back from it shows that the
  // manager did.
  log.initLogSettings(true, other);
  EXPECT_EQ(log.getLogPath(), other);
  log.printLog("KEY", 3, "third", "", "");
  EXPECT_EQ(readAll(platform::Paths::join(other, "kivrasdk_20170524.log")),
            "[2017-05-24 09:30:12][KEY][I][third]\n");

  // The day's file stays fixed past midnight.
  clock_.advanceMs(15 * 3600 * 1000);
  log.printLog("KEY", 3, "late", "", "");
  EXPECT_NE(readAll(platform::Paths::join(other, "kivrasdk_20170524.log")).find("[late]"),
            std::string::npos);
  // 09:30:12 plus 15 hours is 00:30:12 on the 25th. A newly computed name already has the new
  // date, while the line above went to the file chosen at set-up.
  EXPECT_EQ(KivraLogManager::logFileName(), "kivrasdk_20170525.log");
}

TEST_F(KivraLogTest, CleanUpKeepsAWeekAndDeletesOlderOrFuture) {
  // The aged files must lie in the cache folder before the manager exists, because the cleaning
  // under test happens when it is created.
  platform::Paths::makeDirs(platform::Paths::cacheDir());
  // A week is 7 * 86400 = 604800 seconds. A file exactly that far from now, back or ahead, is
  // kept; one second more in either direction deletes it.
  const std::string keptPast = makeAgedFile("kivrasdk_20170517.log", 604800);
  const std::string deletedPast = makeAgedFile("kivrasdk_20170516.log", 604801);
  const std::string keptFuture = makeAgedFile("kivrasdk_20170531.log", -604800);
  const std::string deletedFuture = makeAgedFile("kivrasdk_20170601.log", -604801);
  // Both of these are far older than a week and stay, one for its prefix and the other for its
  // extension: a file needs the right name at both ends to be deleted.
  const std::string otherName = makeAgedFile("orlet_20170101.log", 9999999);
  const std::string otherExt = makeAgedFile("kivrasdk_20170101.txt", 9999999);

  KivraLogManager::shareInstance();  // start-up cleans the cache folder
  EXPECT_TRUE(fs::exists(keptPast));
  EXPECT_FALSE(fs::exists(deletedPast));
  EXPECT_TRUE(fs::exists(keptFuture));
  EXPECT_FALSE(fs::exists(deletedFuture));
  EXPECT_TRUE(fs::exists(otherName));
  EXPECT_TRUE(fs::exists(otherExt));
  // The start-up cleaning has already removed this file, so a second attempt reports failure, as
  // does an empty path.
  EXPECT_FALSE(KivraLogManager::deleteFileAtPath(deletedPast));
  EXPECT_FALSE(KivraLogManager::deleteFileAtPath(""));
}

}  // namespace
}  // namespace kivra
