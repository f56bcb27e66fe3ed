/*
 * Exercises the core's logging from one formatted line up to the dated files it ends in. Some
 * cases drive LogLine and LogFile directly and pass the time in, so their results can be read back
 * at once. Others go through the IMCoreCtx singleton, where a log worker handles the lines later,
 * so they wait for text to appear before they check it. The singleton's clock, callback and levels
 * outlast a case, so each case sets those it depends on. The last pair runs this binary again as a
 * child, because the end of a process can only be judged from outside.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "imcore/src/ctx.h"
#include "imcore/src/log.h"
#include "imcore/src/tasks/task_queue.h"
#include "imcore/src/tests/support/log_capture.h"
#include "imcore/src/tests/support/scripted_env.h"
#include "imcore/src/tests/support/test_util.h"
#include "platform/Clock.h"
#include "platform/ProcessEnd.h"
#include "platform/tests/support/RerunSelf.h"

namespace imcore {
namespace {

using testing::TempDir;
using testing::WaitFor;

constexpr int64_t kMay16_093012 = 1494927012;  // 2017-05-16 09:30:12 UTC

// The expected stamps and file dates are written in UTC, while the log formats local time. Setting
// TZ alone is not enough: tzset makes the C library read it again.
void UseUtc() {
  setenv("TZ", "UTC", 1);
  tzset();
}

// The environment is created on the first call and never deleted, so the singleton can go on using
// it after the case that started it. Later calls pass the same object again.
void StartLogCore() {
  static testing::ScriptedEnv* env = new testing::ScriptedEnv;
  IMCoreCtx::GetInstance().InitTarsk("", "", env, "2.5.4", "10421.10420");
}

// A file that cannot be opened reads as an empty string, so comparing the result with "" does not
// prove that the file exists.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Three mappings are pinned here. Core levels outside 1 to 4 print as DEBUG, and core level 1
// prints as EVENT although the name that selects it is ERROR. Level names are matched by exact
// case, so "debug" gives 0 just as an unknown name does.
TEST(CoreLog, LevelTables) {
  struct {
    int32_t core;
    const char* name;
  } lines[] = {{1, "EVENT"}, {2, "WARN"}, {3, "INFO"}, {4, "DEBUG"}, {0, "DEBUG"}, {5, "DEBUG"}};
  for (const auto& row : lines) {
    EXPECT_STREQ(FileLevelName(CoreToFileLevel(row.core)), row.name) << "core level " << row.core;
  }
  struct {
    const char* name;
    int32_t log_level;
  } init[] = {{"ERROR", 1}, {"WARN", 2},  {"INFO", 3},   {"DEBUG", 4}, {"NOTICE", 0},
              {"TRACE", 0}, {"FATAL", 0}, {"METHOD", 0}, {"debug", 0}, {"", 0}};
  IMCoreCtx& ctx = IMCoreCtx::GetInstance();
  for (const auto& row : init) {
    ctx.LOGGER_INIT("", row.name, false, nullptr);
    EXPECT_EQ(ctx.log_level(), row.log_level) << row.name;
  }
  struct {
    const char* name;
    int32_t cb_level;
  } cb[] = {{"DEBUG", 4}, {"INFO", 3}, {"WARN", 2}, {"ERROR", 1}, {"verbose", 0}, {"EVENT", 0}};
  // The callback's level is kept apart from the log level set above, but it accepts the same four
  // names and also falls back to 0.
  for (const auto& row : cb) {
    ctx.LOGGER_SETLOGCBLEVEL(row.name);
    EXPECT_EQ(ctx.cb_level(), row.cb_level) << row.name;
  }
}

// Only the part of the file name after the last slash is printed. The bracket with file and line
// disappears as a whole when the file is null or the line is 0.
TEST(CoreLog, LineShape) {
  UseUtc();
  struct {
    const char* file;
    int32_t line;
    const char* expect;
  } rows[] = {
      {"a/b/ctx", 12, "[17-05-16 09:30:12][INFO][ctx:12][fn][IMCore]text\n"},
      {"ctx", 12, "[17-05-16 09:30:12][INFO][ctx:12][fn][IMCore]text\n"},
      {"a/b/ctx", 0, "[17-05-16 09:30:12][INFO][fn][IMCore]text\n"},
      {nullptr, 12, "[17-05-16 09:30:12][INFO][fn][IMCore]text\n"},
  };
  for (const auto& row : rows) {
    // The level here is on the file scale, where 6 prints as INFO; on the core scale used by
    // LOGGER_LOG, INFO is 3.
    LogLine l(6, row.file, row.line, "fn", "IMCore", kMay16_093012);
    l << "text";
    EXPECT_EQ(l.str(), row.expect) << (row.file ? row.file : "(null)") << ":" << row.line;
  }
  // An unknown level still gives a complete line: null parts leave out their brackets, and the
  // newline is there even without text.
  LogLine bare(99, nullptr, 0, nullptr, nullptr, kMay16_093012);
  EXPECT_EQ(bare.str(), "[17-05-16 09:30:12][UNKNOWN]\n");
}

TEST(CoreLog, LinesThroughTheContextAndTheFormattingLimit) {
  UseUtc();
  // The clock counts milliseconds, hence the factor of 1000. It is leaked on purpose, since the
  // context keeps a pointer to it beyond this case.
  static platform::ManualClock& clock = *new platform::ManualClock(kMay16_093012 * 1000);
  IMCoreCtx& ctx = IMCoreCtx::GetInstance();
  ctx.SetClockForTesting(&clock);
  StartLogCore();
  auto log = testing::CaptureLog();
  ctx.LOGGER_LOG(3, "a/b/ctx", 12, "fn", "IMCore", "text");
  // Through the context, a null function and tag become empty brackets, whereas a bare LogLine
  // leaves them out.
  ctx.LOGGER_LOG(3, "a/b/ctx", 0, nullptr, nullptr, "bare");
  EXPECT_TRUE(log->WaitContains("[17-05-16 09:30:12][INFO][ctx:12][fn][IMCore]text\n"));
  EXPECT_TRUE(log->WaitContains("[17-05-16 09:30:12][INFO][][]bare\n"));

  // A text of 2000 characters passes whole, while one of 20000 is replaced by the error text
  // rather than cut short.
  std::string two_k(2000, 'k'), twenty_k(20000, 'z');
  ctx.Log(3, "f", "fn", 1, "%s|end2k", two_k.c_str());
  ctx.Log(3, "f", "fn", 1, "%s", twenty_k.c_str());
  EXPECT_TRUE(log->WaitContains(two_k + "|end2k\n"));
  EXPECT_TRUE(log->WaitContains("[IMCore](string_format error)\n"));
  // Checked only after the error line has arrived, so the missing text cannot merely be late.
  EXPECT_FALSE(log->Contains(std::string(13312, 'z')));
}

// Lines stay in memory until twenty are pending or their bytes pass 16 KiB, whichever comes first.
// The pending count and the file's content are checked together on both sides of each limit.
TEST(CoreLog, FileBatchesTwentyLinesOrSixteenKiB) {
  UseUtc();
  TempDir dir;
  LogFile f;
  f.Init(dir.path() + "/orlet", "DEBUG", 3600, kMay16_093012);
  const std::string path = dir.path() + "/orlet_20170516.log";
  EXPECT_EQ(f.current_path(), path);
  for (int i = 0; i < 19; ++i) ASSERT_TRUE(f.Write("line\n", kMay16_093012));
  EXPECT_EQ(f.pending_count_for_testing(), 19);
  EXPECT_EQ(ReadAll(path), "");
  ASSERT_TRUE(f.Write("line\n", kMay16_093012));
  EXPECT_EQ(f.pending_count_for_testing(), 0);
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "line\n";
  EXPECT_EQ(ReadAll(path), twenty);

  // Each big line is 9001 bytes. One stays pending, and two make 18002, which is past 16384, so
  // the second is written out long before twenty lines are reached.
  std::string big(9000, 'b');
  big += "\n";
  ASSERT_TRUE(f.Write(big, kMay16_093012));
  EXPECT_EQ(f.pending_count_for_testing(), 1);
  ASSERT_TRUE(f.Write(big, kMay16_093012));  // pending now past 16 KiB
  EXPECT_EQ(f.pending_count_for_testing(), 0);
  EXPECT_EQ(ReadAll(path), twenty + big + big);
  EXPECT_TRUE(f.Write("", kMay16_093012));
}

TEST(CoreLog, ANewDayStartsTheNextFile) {
  UseUtc();
  TempDir dir;
  LogFile f;
  f.Init(dir.path() + "/orlet", "INFO", 3600, kMay16_093012);
  ASSERT_TRUE(f.Write("day16\n", kMay16_093012));
  ASSERT_TRUE(f.Write("day17\n", kMay16_093012 + 86400));
  // Read before Close: a single line is far from a full batch, so only the change of day can have
  // written it out.
  EXPECT_EQ(ReadAll(dir.path() + "/orlet_20170516.log"), "day16\n");
  f.Close();
  EXPECT_EQ(ReadAll(dir.path() + "/orlet_20170517.log"), "day17\n");
}

TEST(CoreLog, PastTheSizeLimitTheFileRestarts) {
  UseUtc();
  TempDir dir;
  const std::string path = dir.path() + "/orlet_20170516.log";
  {
    // The inner block closes the stream, so these bytes are on disk before LogFile opens the same
    // path and counts them towards its limit.
    std::ofstream out(path, std::ios::binary);
    out << std::string(LogFile::kMaxFileSize - 100, 'o');
  }
  LogFile f;
  f.Init(dir.path() + "/orlet", "INFO", 3600, kMay16_093012);
  ASSERT_TRUE(f.Write(std::string(99, 'a') + "\n", kMay16_093012));  // exactly at the limit
  ASSERT_TRUE(f.Write("over\n", kMay16_093012));  // past it: the day's file starts again
  f.Close();
  // The 100 bytes that exactly reached the limit are gone along with the old content; only the
  // line that crossed it remains.
  EXPECT_EQ(ReadAll(path), "over\n");
}

TEST(CoreLog, ClearLogTable) {
  TempDir dir;
  IMCoreCtx& ctx = IMCoreCtx::GetInstance();
  StartLogCore();
  auto log = testing::CaptureLog();
  const int64_t now = 2000000000, week = 604800;
  auto make = [&](const std::string& name, int64_t atime, int64_t mtime) {
    std::string p = dir.path() + "/" + name;
    // The temporary stream closes at the end of this statement. The times have to be set
    // afterwards, or the write would replace them.
    std::ofstream(p) << "x";
    struct timeval tv[2] = {{atime, 0}, {mtime, 0}};
    utimes(p.c_str(), tv);
    return p;
  };
  // Ten seconds past the deadline: 2000000000 - 604800 - 10 = 1999395190.
  const int64_t old = now - week - 10;
  std::string o1 = make("orlet_1.log", old, old), o2 = make("orlet_2.log", old, old),
              o3 = make("orlet_3.log", old, old);
  std::string recent_access = make("orlet_4.log", now - 5, old);
  std::string other = make("sdk_5.log", old, old);
  mkdir((dir.path() + "/orlet_dir").c_str(), 0700);

  // Captured lines pile up over the runs, so each run waits for one more end line than the run
  // before; a plain search would find the old one.
  int ends = 0;
  auto run = [&](uint64_t n, const std::string& prefix, uint64_t age, int32_t max) {
    ctx.ClearLog(dir.path(), n, prefix, age, max);
    ++ends;
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> lock(log->mu);
      int seen = 0;
      for (auto& l : log->lines) seen += l.find("ClearLog end!") != std::string::npos;
      return seen >= ends;
    }));
  };
  ctx.ClearLog(dir.path(), 5, "orlet", week, 20);  // now earlier than the age
  EXPECT_TRUE(log->WaitContains("invalid param|now: 5|time_before: 604800|deadline: -604795"));
  run(now, "/orlet", week, 20);  // a prefix with "/" matches no listed name
  for (auto& p : {o1, o2, o3, recent_access, other}) EXPECT_TRUE(Exists(p)) << p;

  run(now, "orlet", week, 2);
  // With a limit of 2, two of the three old files go. Which two is left open, so only their number
  // is checked.
  int gone = !Exists(o1) + !Exists(o2) + !Exists(o3);
  EXPECT_EQ(gone, 2);
  run(now, "orlet", week, 20);
  EXPECT_FALSE(Exists(o1) || Exists(o2) || Exists(o3));
  EXPECT_TRUE(Exists(recent_access)) << "a recent access time keeps the file";
  EXPECT_TRUE(Exists(other));
  EXPECT_TRUE(Exists(dir.path() + "/orlet_dir"));
}

// Lines of normal operation reach the file at their level and never the application's block
// (the terminal), in order with the lines that reach both.
TEST(CoreLog, FileOnlyLinesSkipTheApplicationsBlock) {
  UseUtc();
  static platform::ManualClock& clock = *new platform::ManualClock(kMay16_093012 * 1000);
  IMCoreCtx& ctx = IMCoreCtx::GetInstance();
  ctx.SetClockForTesting(&clock);
  StartLogCore();
  TempDir dir;
  // The test shares ownership of the captured lines, so it can read them whatever happens to the
  // callback object it hands over.
  auto seen = std::make_shared<testing::LogLines>();
  ctx.LOGGER_INIT(dir.path() + "/orlet", "DEBUG", false, new testing::CapturingLog(seen));
  ctx.LOGGER_SETLOGCBLEVEL("DEBUG");
  IMLOG_TO_FILE(kLogWarn, "dup msg key: %d", 7);
  ctx.LOGGER_LOG_TO_FILE(2, nullptr, 0, nullptr, "Orlet", "user call logout");
  IMLOG(kLogWarn, "shown %d", 8);
  // This line was logged last, so once it shows up, the two file-only lines would already have
  // been seen if they were passed on.
  ASSERT_TRUE(seen->WaitContains("shown 8"));
  EXPECT_FALSE(seen->Contains("dup msg key"));
  EXPECT_FALSE(seen->Contains("user call logout"));
  // The file writes in batches of twenty lines.
  for (int i = 0; i < LogFile::kFlushLines; ++i)
    ctx.LOGGER_LOG_TO_FILE(3, "f", 1, "fn", "T", "fill");
  const std::string path = dir.path() + "/orlet_20170516.log";
  // Three lines plus twenty fillers are more than one batch, so the worker is bound to write out
  // the part that holds this text.
  ASSERT_TRUE(WaitFor([&] { return ReadAll(path).find("shown 8") != std::string::npos; }));
  const std::string text = ReadAll(path);
  const size_t dup = text.find("[WARN]");
  ASSERT_NE(dup, std::string::npos) << text;
  EXPECT_NE(text.find("dup msg key: 7\n", dup), std::string::npos) << text;
  EXPECT_NE(text.find("[WARN][][Orlet]user call logout\n"), std::string::npos) << text;
  EXPECT_LT(text.find("user call logout"), text.find("shown 8")) << text;
}

TEST(CoreLog, ExchangingTheCallbackWhileLinesAreInFlight) {
  StartLogCore();
  IMCoreCtx& ctx = IMCoreCtx::GetInstance();
  ctx.LOGGER_SETLOGCBLEVEL("DEBUG");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) ctx.LOGGER_LOG(3, "f", 1, "fn", "T", "in flight");
  });
  for (int i = 0; i < 200; ++i) {
    ctx.LOGGER_INIT("", "", false,
                    new testing::CapturingLog(std::make_shared<testing::LogLines>()));
  }
  // The writer must be stopped and joined first, or its lines could keep the queue from draining
  // below.
  stop = true;
  writer.join();
  auto last = testing::CaptureLog();
  // The flood may have filled the bounded queue; a line is accepted again once it drains.
  ASSERT_TRUE(WaitFor([&] { return ctx.LogQueueForTesting()->PendingForTesting() == 0; }));
  ctx.LOGGER_LOG(3, "f", 1, "fn", "T", "after");
  EXPECT_TRUE(last->WaitContains("after"));
}

// The child: core lines still gathered by the log worker or batched in the file when the
// process's end is cut short by a stop of an earlier stage that left its thread running.
TEST(CoreLogEndChild, DISABLED_LinesAreBufferedWhenTheEndIsCut) {
  StartLogCore();
  IMCoreCtx& ctx = IMCoreCtx::GetInstance();
  ctx.LOGGER_INIT(std::getenv("LANTREL_CORE_LOG_BASE"), "DEBUG", false, nullptr);
  // Five lines are fewer than a batch of twenty, so they do not reach the disk by count alone.
  for (int i = 1; i <= 5; ++i)
    ctx.LOGGER_LOG_TO_FILE(3, "f", 1, "fn", "T", "before the cut " + std::to_string(i));
  // Returning false reports that the thread is still running, and this is what cuts the end short.
  // The end itself comes after the case has returned.
  ASSERT_TRUE(platform::ProcessEnd::process().add(platform::EndStage::kMedia, "stalled worker",
                                                  [] { return false; }));
}

TEST(CoreLog, ACutEndStillWritesEveryLineToTheFile) {
  TempDir dir;
  const platform_test::ChildRun child =
      platform_test::rerunSelf("CoreLogEndChild.DISABLED_LinesAreBufferedWhenTheEndIsCut",
                               {"LANTREL_CORE_LOG_BASE=" + dir.path() + "/orlet"});
  ASSERT_TRUE(child.exitedZero()) << child.describe() << "\n" << child.output;
  // Proves that the end really was cut; without it, an orderly shutdown would pass the checks
  // below as well.
  EXPECT_NE(child.output.find("stalled worker left a thread running"), std::string::npos)
      << child.output;
  std::string text;
  // The child runs on the real clock, so its file's date is not known here and whatever lies in
  // the folder is read.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    text += ReadAll(entry.path().string());
  }
  // Every line, in order, then the end's.
  const size_t first = text.find("before the cut 1\n");
  const size_t fifth = text.find("before the cut 5\n");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(fifth, std::string::npos) << text;
  EXPECT_LT(first, fifth);
  const std::string end = "[IMCore]the process ends before the core stopped; its log closes\n";
  // With a shorter text the subtraction below would wrap around and substr would throw.
  ASSERT_GE(text.size(), end.size()) << text;
  EXPECT_EQ(text.substr(text.size() - end.size()), end) << text;
}

}  // namespace
}  // namespace imcore
