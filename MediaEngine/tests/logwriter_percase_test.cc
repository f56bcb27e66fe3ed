// The AV log writer: line layout, levels, roll-over, day files, callbacks across a day switch.
// Each case runs in its own process (the writer and the process clock are process-wide).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "MediaEngine/include/LogWriter.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

namespace {

// Takes calendar months and days counted from 1. timegm reads the fields as UTC whatever TZ says,
// so a value means the same instant before and after SetUp changes the zone. The milliseconds are
// added after the seconds are scaled by 1000.
std::int64_t UtcMs(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<std::int64_t>(timegm(&tm)) * 1000 + ms;
}

bool LwExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string LwRead(const std::string& path) {
  std::string s;
  platform::Paths::readFile(path, &s);
  return s;
}

// The file's lines after its banner.
std::vector<std::string> LwBody(const std::string& path) {
  const std::string text = LwRead(path);
  // The marker is the end of the banner's last line and is 10 characters long, hence the + 10
  // below. A file without a banner, such as one begun by a roll-over, is read from offset 0.
  const std::size_t header = text.find("| Content\n");
  std::vector<std::string> lines;
  for (std::size_t at = header == std::string::npos ? 0 : header + 10; at < text.size();) {
    const std::size_t nl = text.find('\n', at);
    // A trailing piece without a line feed is not counted as a line.
    if (nl == std::string::npos) break;
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

// The thread field as a line shows it: the id's first five digits, padded to five.
std::string ThreadField(long id) {
  // 1234567 gives "12345" with no padding, 4242 gives "4242 ". The cut comes first, so the padding
  // count below cannot go negative.
  std::string digits = std::to_string(id).substr(0, 5);
  return digits + std::string(5 - digits.size(), ' ');
}

void LwTouch(const std::string& path) { platform::Paths::writeFileAtomically(path, "x"); }

std::string DayName(int y, int m, int d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "SorelSDK_%04d%02d%02d.log", y, m, d);
  return buf;
}

class LogWriterTest : public ::testing::Test {
 protected:
  // The environment and the manual clock are in place before GetInstance. With TZ at UTC, local
  // time and UTC agree, so the times and day-file names expected by the tests match the UtcMs
  // values they were built from.
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/lantrel_logwriter_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    setenv("LANTREL_HOME", home_.c_str(), 1);
    setenv("TZ", "UTC", 1);
    tzset();
    platform::Clock::setProcessClockForTesting(&clock_);
    dir_ = home_ + "/logs/";
    platform::Paths::makeDirs(dir_);
    writer_ = LogWriter::GetInstance();
  }
  void TearDown() override {
    // Callbacks given to the writer capture locals of the test body, which has ended by now.
    // Passing null for both replaces them, and disabling the writer comes before its directory is
    // removed.
    writer_->Open(false, false, "", nullptr, LogWriter::kDefaultMaxFileSize, nullptr);
    // clock_ dies with the fixture, so the process must stop pointing at it first.
    platform::Clock::setProcessClockForTesting(nullptr);
    std::system(("rm -rf '" + home_ + "'").c_str());
  }

  std::string home_;
  std::string dir_;
  // The starting day fixes the name of the file most tests open: SorelSDK_20260310.log.
  platform::ManualClock clock_{UtcMs(2026, 3, 10, 12, 0, 0)};
  LogWriter* writer_ = nullptr;
};

TEST_F(LogWriterTest, LineLayoutTable) {
  // The groups fix the column widths: time 23, level 1, thread 5, module 7, source 50, with a
  // two-character "| " after each. That makes 23+2+1+2+5+2+7+2+50+2 = 96 characters before the
  // text, which the kPrefixLength check below must agree with.
  const std::regex layout(
      R"(^(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3})\| ([UEIDVW])\| ([0-9 ]{5})\| (.{7})\| )"
      R"((.{50})\| ([^\n]*)\n$)");
  // The rows cover cutting and padding: a module is cut or filled to 7 characters, a thread id to
  // 5. The source field drops the directories of the path and the class before "::", so
  // "AVVideoCtrlImpl::EnableScreen" shows as "EnableScreen".
  struct Row {
    const char* module;
    const char* function;
    std::uint32_t thread;
    int level;
    const char* wantModule;
    const char* wantSource;
    const char* wantThread;
  } rows[] = {
      {"CMultiMediaEngine", "Init", 4242, 1, "CMultiM", "engine.cc(77):Init", "4242 "},
      {"multi_room_network", "f", 1234567, 2, "multi_r", "engine.cc(77):f", "12345"},
      {"Client", "AVVideoCtrlImpl::EnableScreen", 7, 3, "Client ", "engine.cc(77):EnableScreen",
       "7    "},
      {"AVBase", "", 99, LogWriter::kWarning, "AVBase ", "engine.cc(77):", "99   "},
  };
  const std::int64_t when = UtcMs(2026, 3, 10, 8, 5, 9, 42);
  for (const Row& r : rows) {
    std::string line =
        LogWriter::FormatLineForTesting(when, r.thread, r.level, r.module,
                                        "/src/MediaEngine/engine.cc", 77, r.function, "the text");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, layout)) << line;
    EXPECT_EQ(m[1].str(), "2026/03/10 08:05:09.042");
    // The level is an index into the letters: 1 is E, 2 is I, 3 is D. Adding or renumbering a
    // level means changing this string and the regex too.
    EXPECT_EQ(m[2].str(), std::string(1, "UEIDVW"[r.level]));
    EXPECT_EQ(m[3].str(), r.wantThread) << r.module;
    EXPECT_EQ(m[4].str(), r.wantModule);
    // Only the start of the field is compared here; the regex has already proved that it is filled
    // to 50 characters.
    EXPECT_EQ(m[5].str().substr(0, std::strlen(r.wantSource)), r.wantSource);
    EXPECT_EQ(line.find("the text"), LogWriter::kPrefixLength);
  }
  // A text ending with its own line feed gets no second one.
  std::string own = LogWriter::FormatLineForTesting(when, 1, 1, "m", "a.cc", 1, "f", "done\n");
  EXPECT_EQ(own.substr(own.size() - 5), "done\n");
  // An over-long text is cut and still ends its line.
  std::string longLine = LogWriter::FormatLineForTesting(when, 1, 1, "m", "a.cc", 1, "f",
                                                         std::string(1500, 'a').c_str());
  // The limit counts the line feed, so the cut must leave room for it: the last byte is '\n' and
  // the one before it is still text.
  EXPECT_EQ(longLine.size(), LogWriter::kMaxLineLength);
  EXPECT_EQ(longLine.back(), '\n');
  EXPECT_EQ(longLine[longLine.size() - 2], 'a');
}

TEST_F(LogWriterTest, FileBannerLevelsAndCallbacks) {
  std::vector<std::pair<std::string, int>> got;
  auto cb = [&](const char* line, int level) { got.emplace_back(line, level); };
  // The same lambda goes into both callback slots, so each accepted line shows up twice in got.
  // Opening itself reports nothing to them: got is still empty after the first, dropped line.
  ASSERT_TRUE(writer_->Open(true, false, dir_, cb, LogWriter::kDefaultMaxFileSize, cb));
  const std::string path = dir_ + DayName(2026, 3, 10);
  EXPECT_EQ(writer_->GetLogFilePath(), path);
  EXPECT_EQ(writer_->GetLogDir(), dir_);
  const std::string banner = LwRead(path);
  EXPECT_EQ(banner.substr(0, 146), "\n" + std::string(144, '*') + "\n");
  EXPECT_NE(banner.find("Start to print log. Process ID["), std::string::npos);
  // The column header runs to the end of the banner. Its last bar is at 122 and starts the 10
  // characters "| Content\n", giving 122 + 10 = 132, the same marker LwBody searches for.
  const std::string header = banner.substr(banner.find("Time "));
  ASSERT_EQ(header.size(), 132u);
  for (std::size_t col : {24u, 28u, 43u, 53u, 122u}) EXPECT_EQ(header[col], '|') << col;

  // No level has been set yet, so this shows the starting threshold: level 2 is dropped, level 1
  // passes. A dropped line reaches neither the file nor the callbacks.
  AVLOG(2, "Client", "too verbose %d", 1);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(LwRead(path), banner);

  AVLOG(1, "Client", "one %s", "error\n");
  std::string longText(1500, 'b');
  AVLOG(1, "Client", "%s", longText.c_str());
  AVLOG(1, "Client", "after");
  ASSERT_EQ(got.size(), 6u);  // both callbacks, three lines
  EXPECT_EQ(got[0].first, got[1].first);
  EXPECT_EQ(got[0].second, 1);
  // Lines are appended after the banner, so skipping its size leaves just what was logged since.
  const std::string body = LwRead(path).substr(banner.size());
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < body.size();) {
    std::size_t nl = body.find('\n', at);
    lines.push_back(body.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(LogWriter::kPrefixLength), "one error");
  // One less than the limit, because splitting removed the line feed that the limit includes.
  EXPECT_EQ(lines[1].size(), LogWriter::kMaxLineLength - 1);
  EXPECT_EQ(lines[2].substr(LogWriter::kPrefixLength), "after");

  // WriteV reaches the file but no callback.
  writer_->Write(1, "x", "f.cc", 1, "g", "%s", "direct");
  // Cleared after the Write call, so that whatever is in got afterwards could only come from
  // WriteV.
  got.clear();
  // A va_list can only be started inside a variadic function, so this lambda stands in for a
  // caller that forwards its own arguments.
  auto viaV = [&](const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    writer_->WriteV(1, "udt", "u.cc", 2, "h", fmt, ap);
    va_end(ap);
  };
  viaV("through %s", "WriteV");
  EXPECT_TRUE(got.empty());
  EXPECT_NE(LwRead(path).find("through WriteV\n"), std::string::npos);
}

// A warning shows "W" and is kept or dropped as information is; the callbacks see it as one.
TEST_F(LogWriterTest, AWarningIsWrittenWhereInformationIs) {
  std::vector<int> levels;
  auto cb = [&](const char*, int level) { levels.push_back(level); };
  ASSERT_TRUE(writer_->Open(true, false, dir_, cb, LogWriter::kDefaultMaxFileSize, nullptr));
  const std::string path = dir_ + DayName(2026, 3, 10);
  struct Row {
    int threshold;
    bool written;
  } rows[] = {{LogWriter::kError, false}, {LogWriter::kInfo, true}, {LogWriter::kDebug, true}};
  for (const Row& r : rows) {
    writer_->SetLogLevel(r.threshold);
    levels.clear();
    // The file grows across the rows, so the threshold in the text keeps a row from finding an
    // earlier row's line.
    const std::string text = "a warning at threshold " + std::to_string(r.threshold);
    AVLOG(LogWriter::kWarning, "Client", "%s", text.c_str());
    const std::string log = LwRead(path);
    const std::size_t at = log.find(text);
    EXPECT_EQ(at != std::string::npos, r.written) << r.threshold;
    EXPECT_EQ(levels, r.written ? std::vector<int>{LogWriter::kWarning} : std::vector<int>{})
        << r.threshold;
    if (at != std::string::npos) {
      // Going back by the prefix length reaches the start of the line; the time takes 23
      // characters, and the bar, space and level letter follow.
      EXPECT_EQ(log.substr(at - LogWriter::kPrefixLength + 23, 3), "| W") << r.threshold;
    }
  }
}

// Each line shows the time of its own write, however the clock moved since the line before.
TEST_F(LogWriterTest, EachLineCarriesTheTimeOfItsWrite) {
  ASSERT_TRUE(writer_->Open(true, false, dir_, nullptr, 1 << 20, nullptr));
  struct Row {
    std::int64_t wallMs;
    // The steps are those a reused time text would get wrong: a change within one second, the next
    // second, a step backwards, and a jump of exactly one hour where minute, second and
    // millisecond stay the same. All stay within one day, so a single file holds every line.
    const char* want;
  } rows[] = {
      {UtcMs(2026, 3, 10, 12, 0, 0, 0), "2026/03/10 12:00:00.000"},
      {UtcMs(2026, 3, 10, 12, 0, 0, 999), "2026/03/10 12:00:00.999"},
      {UtcMs(2026, 3, 10, 12, 0, 1, 0), "2026/03/10 12:00:01.000"},
      {UtcMs(2026, 3, 10, 11, 59, 59, 5), "2026/03/10 11:59:59.005"},
      {UtcMs(2026, 3, 10, 12, 0, 1, 20), "2026/03/10 12:00:01.020"},
      {UtcMs(2026, 3, 10, 13, 0, 1, 20), "2026/03/10 13:00:01.020"},
  };
  for (const Row& r : rows) {
    clock_.setWallMs(r.wallMs);
    AVLOG(1, "Client", "at %s", r.want);
  }
  const std::vector<std::string> lines = LwBody(writer_->GetLogFilePath());
  ASSERT_EQ(lines.size(), std::size(rows));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(0, 23), rows[i].want) << lines[i];
    EXPECT_EQ(lines[i].substr(LogWriter::kPrefixLength), std::string("at ") + rows[i].want);
  }
}

// The thread field names the thread that wrote the line: another thread, and the thread of a
// child forked after its parent had written, show their own ids.
TEST_F(LogWriterTest, ThreadFieldIsTheWritingThreads) {
  ASSERT_TRUE(writer_->Open(true, false, dir_, nullptr, 1 << 20, nullptr));
  const std::string path = writer_->GetLogFilePath();
  AVLOG(1, "Client", "parent");
  long other = 0;
  // Joining at once makes other safe to read and fixes this line's place before the child's.
  std::thread([&] {
    other = static_cast<long>(::gettid());
    AVLOG(1, "Client", "other thread");
  }).join();
  // The child inherits a copy of the writer's memory, including anything remembered about the
  // parent's thread. Its only thread has an id equal to its process id, which is why child serves
  // as the expected id below.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    AVLOG(1, "Client", "child");
    // _exit skips exit handlers and static destructors, and keeps the child from running the rest
    // of the test.
    _exit(0);
  }
  int status = 0;
  // Waiting here puts "child" in the file before "parent again", the order ids relies on.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  AVLOG(1, "Client", "parent again");

  const std::vector<std::string> lines = LwBody(path);
  ASSERT_EQ(lines.size(), 4u);
  const long self = static_cast<long>(::gettid());
  const long ids[] = {self, other, static_cast<long>(child), self};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The thread field starts at 28: 23 for the time, 2 for its separator, 1 for the level, 2 for
    // the next separator.
    EXPECT_EQ(lines[i].substr(28, 5), ThreadField(ids[i])) << lines[i];
  }
}

// Rolls until `rolls` roll-overs happened, detected by the day file shrinking.
void RollTimes(const std::string& path, int rolls) {
  // With the 96-character prefix and line feed, each line takes 397 bytes, so a 2048-byte limit is
  // reached after a few writes.
  std::string text(300, 'r');
  long last = static_cast<long>(LwRead(path).size());
  int seen = 0;
  // The cap ends the loop if the file never shrinks, for example when path is not the file being
  // written.
  for (int i = 0; i < 10000 && seen < rolls; ++i) {
    AVLOG(1, "Client", "%s", text.c_str());
    long now = static_cast<long>(LwRead(path).size());
    if (now < last) ++seen;
    last = now;
  }
  ASSERT_EQ(seen, rolls);
}

TEST_F(LogWriterTest, RollOverKeepsNineBackupsWithoutBanner) {
  ASSERT_TRUE(writer_->Open(true, false, dir_, nullptr, 2048, nullptr));
  const std::string path = writer_->GetLogFilePath();
  // Twelve rolls push the first file out: it becomes ".1" at the first, ".9" at the ninth, and is
  // gone at the tenth. Since only that file had a banner, neither the day file nor ".9" may
  // contain one.
  RollTimes(path, 12);
  for (int i = 1; i <= 9; ++i) EXPECT_TRUE(LwExists(path + "." + std::to_string(i))) << i;
  EXPECT_FALSE(LwExists(path + ".10"));
  EXPECT_EQ(LwRead(path).find("Start to print log"), std::string::npos);
  EXPECT_EQ(LwRead(path + ".9").find("Start to print log"), std::string::npos);
}

TEST_F(LogWriterTest, FirstRollRaisesBackupCountToOldestFound) {
  const std::string path = dir_ + DayName(2026, 3, 10);
  LwTouch(path + ".5");
  platform::Paths::writeFileAtomically(path + ".2", "two");
  // Room for two files of the default size gives a count of 2, lower than the ".5" already on
  // disk, so the first roll has something to raise.
  writer_->SetMaxTotalSize(2LL * LogWriter::kDefaultMaxFileSize);
  EXPECT_EQ(writer_->GetBackupCountForTesting(), 2);
  ASSERT_TRUE(writer_->Open(true, false, dir_, nullptr, 2048, nullptr));
  RollTimes(path, 1);
  EXPECT_EQ(writer_->GetBackupCountForTesting(), 5);
  // Five kept: ".2" moved up instead of being deleted, ".5" made room.
  EXPECT_EQ(LwRead(path + ".3"), "two");
  // Nothing was at ".4" to move up, so the slot stays empty once the old ".5" is deleted.
  EXPECT_FALSE(LwExists(path + ".5"));
  EXPECT_FALSE(LwExists(path + ".6"));
  EXPECT_NE(LwRead(path + ".1").find("Start to print log"), std::string::npos);
  // The count stays within 1 to 9: a total of 0 still keeps one backup, and 100 files' worth is
  // held at nine.
  writer_->SetMaxTotalSize(0);
  EXPECT_EQ(writer_->GetBackupCountForTesting(), 1);
  writer_->SetMaxTotalSize(100LL * LogWriter::kDefaultMaxFileSize);
  EXPECT_EQ(writer_->GetBackupCountForTesting(), 9);
}

TEST_F(LogWriterTest, OpeningDeletesOldDayFiles) {
  struct Row {
    int month, day;
    // The current day and the two before it are kept, counted by calendar. On March 2 that reaches
    // back to February 28, as 2026 is no leap year; on January 1 it reaches December 30 of 2025,
    // which yearOf supplies.
    std::vector<std::pair<int, int>> kept, deleted;  // (month, day)
  } rows[] = {
      {3, 10, {{3, 8}, {3, 9}, {3, 10}}, {{3, 1}, {3, 7}, {2, 1}, {2, 28}}},
      {3, 2, {{3, 1}, {3, 2}, {2, 28}}, {{2, 1}, {2, 27}, {2, 26}}},
      {1, 1, {{12, 31}, {12, 30}, {1, 1}}, {{12, 29}, {12, 1}}},
  };
  for (const Row& r : rows) {
    auto yearOf = [&](int month) { return (r.month == 1 && month == 12) ? 2025 : 2026; };
    for (const auto& [m, d] : r.kept) LwTouch(dir_ + DayName(yearOf(m), m, d));
    for (const auto& [m, d] : r.deleted) {
      LwTouch(dir_ + DayName(yearOf(m), m, d));
      // A rolled backup must go together with its day file.
      LwTouch(dir_ + DayName(yearOf(m), m, d) + ".3");
    }
    // The clock moves before Open, because opening is what deletes, measured from the clock's day.
    clock_.setWallMs(UtcMs(2026, r.month, r.day, 9, 0, 0));
    ASSERT_TRUE(writer_->Open(true, false, dir_, nullptr, 1 << 20, nullptr));
    for (const auto& [m, d] : r.kept) {
      EXPECT_TRUE(LwExists(dir_ + DayName(yearOf(m), m, d))) << r.day << ": " << m << "/" << d;
    }
    for (const auto& [m, d] : r.deleted) {
      EXPECT_FALSE(LwExists(dir_ + DayName(yearOf(m), m, d))) << r.day << ": " << m << "/" << d;
      EXPECT_FALSE(LwExists(dir_ + DayName(yearOf(m), m, d) + ".3"));
    }
    ASSERT_TRUE(writer_->Open(false, false, "", nullptr, 1 << 20, nullptr));
  }
}

TEST_F(LogWriterTest, CallbacksAndSizeLimitSurviveADaySwitch) {
  clock_.setWallMs(UtcMs(2026, 3, 10, 23, 59, 59));
  int calls = 0;
  auto cb = [&](const char*, int) { ++calls; };
  ASSERT_TRUE(writer_->Open(true, false, dir_, cb, 2048, nullptr));
  const std::string oldPath = dir_ + DayName(2026, 3, 10);
  const std::string newPath = dir_ + DayName(2026, 3, 11);
  AVLOG(1, "Client", "before midnight");
  // From 23:59:59 this lands on 00:00:01 of March 11. The next line is still written to the old
  // file and only then does the writer switch, so the line after it is the first in the new one.
  clock_.advanceMs(2000);
  AVLOG(1, "Client", "detects the day");
  EXPECT_NE(LwRead(oldPath).find("detects the day"), std::string::npos);
  EXPECT_EQ(writer_->GetLogFilePath(), newPath);
  EXPECT_EQ(writer_->GetLogDir(), dir_);
  AVLOG(1, "Client", "new day");
  EXPECT_NE(LwRead(newPath).find("new day"), std::string::npos);
  EXPECT_EQ(calls, 3);
  RollTimes(newPath, 1);  // the 2 KB limit still holds
  EXPECT_TRUE(LwExists(newPath + ".1"));
}

TEST_F(LogWriterTest, CheckFileExistsRecreatesADeletedFile) {
  ASSERT_TRUE(writer_->Open(true, false, dir_, nullptr, 1 << 20, nullptr));
  const std::string path = writer_->GetLogFilePath();
  EXPECT_TRUE(writer_->CheckFileExists());
  std::remove(path.c_str());
  // The result tells what was found, not what is there afterwards: false means the file was gone
  // and has been recreated, with a banner. A removed file can still be written through an open
  // handle, so the next line must be seen in the new one.
  EXPECT_FALSE(writer_->CheckFileExists());
  EXPECT_NE(LwRead(path).find("Start to print log"), std::string::npos);
  AVLOG(1, "Client", "into the new file");
  EXPECT_NE(LwRead(path).find("into the new file"), std::string::npos);
  EXPECT_TRUE(writer_->CheckFileExists());
}

TEST_F(LogWriterTest, OpenFailureAndDisableLeaveTheWriterDisabled) {
  int calls = 0;
  auto cb = [&](const char*, int) { ++calls; };
  // The directory does not exist, so Open fails and no path is set, yet the callback has been
  // stored and still gets lines.
  EXPECT_FALSE(writer_->Open(true, false, home_ + "/missing/dir", cb, 1 << 20, nullptr));
  EXPECT_EQ(writer_->GetLogFilePath(), "");
  AVLOG(1, "Client", "still reaches the callback");
  EXPECT_EQ(calls, 1);
  // Disabling while disabled stores the callbacks and changes nothing else.
  EXPECT_TRUE(writer_->Open(false, false, "", nullptr, 1 << 20, nullptr));
  AVLOG(1, "Client", "no callback now");
  EXPECT_EQ(calls, 1);
  // An empty directory falls back to the data folder.
  ASSERT_TRUE(writer_->Open(true, false, "", nullptr, 1 << 20, nullptr));
  EXPECT_EQ(writer_->GetLogDir(), platform::Paths::dataDir() + "/");
  char buf[512];
  LogWriter::CopyDefaultLogDir(buf, sizeof buf);
  EXPECT_EQ(std::string(buf), platform::Paths::dataDir() + "/");
  // Four bytes cannot hold the path, and the call then leaves the first byte as it was instead of
  // starting a cut copy.
  char tiny[4] = {'k', 'e', 'e', 'p'};
  LogWriter::CopyDefaultLogDir(tiny, sizeof tiny);
  EXPECT_EQ(tiny[0], 'k');
}

TEST_F(LogWriterTest, NothingIsWrittenAfterDestroy) {
  int calls = 0;
  ASSERT_TRUE(writer_->Open(
      true, false, dir_, [&](const char*, int) { ++calls; }, 1 << 20, nullptr));
  const std::string path = writer_->GetLogFilePath();
  // Destroy logs one last line, which reaches both the file and the callback; that is the single
  // call counted below.
  LogWriter::Destroy();
  EXPECT_EQ(LogWriter::Current(), nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_NE(LwRead(path).find("LogWriter::Destroy()"), std::string::npos);
  const std::string before = LwRead(path);
  AVLOG(1, "Client", "dropped");
  EXPECT_EQ(LwRead(path), before);
  EXPECT_EQ(calls, 1);
  // GetInstance brings back the same object, so writer_ stays usable for TearDown, and Current
  // reports it again.
  EXPECT_EQ(LogWriter::GetInstance(), writer_);
  EXPECT_EQ(LogWriter::Current(), writer_);
}

}  // namespace
