#include "MediaEngine/include/LogWriter.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <utility>

#include "MediaEngine/VideoCtrl/CodecLog.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/ProcessEnd.h"
#include "platform/StringFormat.h"

namespace {

std::atomic<LogWriter*> g_currentLogWriter{nullptr};

// By level number: 0 to 4 the threshold's scale, then the warning (LogWriter::kWarning).
constexpr char kLevelLetters[] = "UEIDVW";
static_assert(sizeof kLevelLetters == LogWriter::kWarning + 2);
constexpr std::size_t kTimeWidth = 23;
constexpr std::size_t kThreadWidth = 5;
constexpr std::size_t kModuleWidth = 7;
constexpr std::size_t kSourceWidth = 50;

// Columns 24, 28, 43, 53 and 122 hold the bars; 132 bytes with the line feed.
constexpr char kHeaderLine[] =
    "Time                    | L | Thread       | Module  | Source File:Line:Function          "
    "                                | Content\n";
static_assert(sizeof(kHeaderLine) - 1 == 132);

struct tm LocalTimeOf(std::int64_t wallMs) {
  std::time_t secs = static_cast<std::time_t>(wallMs / 1000);
  struct tm tm {};
  localtime_r(&secs, &tm);
  return tm;
}

const char* AfterLast(const char* s, char c) {
  if (s == nullptr) return "";
  const char* p = std::strrchr(s, c);
  return p == nullptr ? s : p + 1;
}

std::string EndWithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string DefaultLogDir() { return EndWithSlash(platform::Paths::dataDir()); }

std::string DefaultFileNameFor(const struct tm& tm) {
  return platform::stringFormat(0, "SorelSDK_%04d%02d%02d.log", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday);
}

std::string DefaultFileName() {
  return DefaultFileNameFor(LocalTimeOf(platform::Clock::process().wallMs()));
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void DeleteDayFile(const std::string& dir, int year, int month, int day) {
  std::string path =
      platform::stringFormat(0, "%sSorelSDK_%04d%02d%02d.log", dir.c_str(), year, month, day);
  std::remove(path.c_str());
  for (int i = 9; i >= 1; --i) std::remove((path + "." + std::to_string(i)).c_str());
}

// Keeps today's file and those of the two calendar days before it, across a month boundary;
// deletes the rest of this month and the whole previous month.
void DeleteOldDayFiles(const std::string& directory, std::int64_t wallMs) {
  const std::string dir = EndWithSlash(directory);
  struct tm today = LocalTimeOf(wallMs);
  const int year = today.tm_year + 1900, month = today.tm_mon + 1, day = today.tm_mday;
  struct Kept {
    int year, month, day;
  } kept[3];
  for (int back = 0; back < 3; ++back) {
    struct tm t {};
    t.tm_year = today.tm_year;
    t.tm_mon = today.tm_mon;
    t.tm_mday = today.tm_mday - back;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    std::mktime(&t);
    kept[back] = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday};
  }
  auto isKept = [&](int y, int m, int d) {
    for (const Kept& k : kept) {
      if (k.year == y && k.month == m && k.day == d) return true;
    }
    return false;
  };
  for (int d = 1; d <= day - 3; ++d) DeleteDayFile(dir, year, month, d);
  const int prevYear = month == 1 ? year - 1 : year;
  const int prevMonth = month == 1 ? 12 : month - 1;
  for (int d = 1; d <= 31; ++d) {
    if (!isKept(prevYear, prevMonth, d)) DeleteDayFile(dir, prevYear, prevMonth, d);
  }
}

// The local time of one wall-clock second as the line prefix shows it, and its date. Kept per
// thread for the last second that thread wrote in, so that a burst of lines converts the time
// and formats it once.
struct LocalSecond {
  std::int64_t second = INT64_MIN;
  char text[40] = {};  // "%Y/%m/%d %H:%M:%S"
  std::size_t length = 0;
  int year = 0, month = 0, day = 0, hour = 0;
};

const LocalSecond& LocalSecondOf(std::int64_t wallMs) {
  thread_local LocalSecond cached;
  const std::int64_t second = wallMs / 1000;
  if (cached.second != second) {
    struct tm tm = LocalTimeOf(wallMs);
    cached.length = std::strftime(cached.text, sizeof cached.text, "%Y/%m/%d %H:%M:%S", &tm);
    cached.year = tm.tm_year + 1900;
    cached.month = tm.tm_mon + 1;
    cached.day = tm.tm_mday;
    cached.hour = tm.tm_hour;
    cached.second = second;
  }
  return cached;
}

// Counts the forks this process came through: a forked child's threads have kernel ids of
// their own, so a thread's remembered id is asked again after one.
std::atomic<unsigned> g_forks{0};

// The calling thread's kernel id, asked of the kernel once per thread and fork.
std::uint32_t CurrentThreadId() {
  static const int atFork = pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1); });
  (void)atFork;
  thread_local std::uint32_t id = 0;
  thread_local unsigned forks = UINT_MAX;
  const unsigned now = g_forks.load(std::memory_order_relaxed);
  if (forks != now) {
    id = static_cast<std::uint32_t>(::gettid());
    forks = now;
  }
  return id;
}

// Appends to a line being built in a caller's buffer of kMaxLineLength + 1 bytes.
class LineBuilder {
 public:
  explicit LineBuilder(char* out) : out_(out) {}

  // `text` cut at `width` bytes, then spaces up to `width`.
  void Field(const char* text, std::size_t n, std::size_t width) {
    if (n > width) n = width;
    std::memcpy(out_ + size_, text, n);
    std::memset(out_ + size_ + n, ' ', width - n);
    size_ += width;
  }
  void Bar() {
    out_[size_++] = '|';
    out_[size_++] = ' ';
  }
  void Char(char c) { out_[size_++] = c; }
  // The printf expansion, cut to what is left of the line; nothing for a format error.
  void Text(const char* format, va_list args) {
    const std::size_t room = LogWriter::kMaxLineLength - size_;
    const int n = std::vsnprintf(out_ + size_, room + 1, format, args);
    if (n > 0) size_ += std::min(static_cast<std::size_t>(n), room);
  }
  // Every line ends with a line feed, within kMaxLineLength bytes.
  std::size_t Finish() {
    if (out_[size_ - 1] != '\n') {
      if (size_ >= LogWriter::kMaxLineLength) size_ = LogWriter::kMaxLineLength - 1;
      out_[size_++] = '\n';
    }
    out_[size_] = '\0';
    return size_;
  }

 private:
  char* out_;
  std::size_t size_ = 0;
};

// Bounded appends of the source field's pieces.
struct Capped {
  char* out;
  std::size_t cap;
  std::size_t n = 0;
  void Append(const char* s, std::size_t len) {
    const std::size_t take = std::min(len, cap - n);
    std::memcpy(out + n, s, take);
    n += take;
  }
};

// Decimal digits of `v` into `buf` (at least 20 bytes); returns their count.
std::size_t Decimal(std::uint64_t v, char* buf) {
  char rev[20];
  std::size_t n = 0;
  do {
    rev[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (std::size_t i = 0; i < n; ++i) buf[i] = rev[n - 1 - i];
  return n;
}

// One whole line into `out` (kMaxLineLength + 1 bytes); returns its length.
std::size_t FormatLine(char* out, std::int64_t wallMs, const LocalSecond& when,
                       std::uint32_t threadId, int level, const char* module, const char* file,
                       int line, const char* function, const char* format, va_list args) {
  LineBuilder b(out);

  char time[48];
  std::memcpy(time, when.text, when.length);
  const long ms = static_cast<long>(((wallMs % 1000) + 1000) % 1000);
  time[when.length] = '.';
  time[when.length + 1] = static_cast<char>('0' + ms / 100);
  time[when.length + 2] = static_cast<char>('0' + ms / 10 % 10);
  time[when.length + 3] = static_cast<char>('0' + ms % 10);
  b.Field(time, when.length + 4, kTimeWidth);
  b.Bar();
  b.Char((level >= 0 && level <= LogWriter::kWarning) ? kLevelLetters[level] : ' ');
  b.Bar();
  char digits[20];
  b.Field(digits, Decimal(threadId, digits), kThreadWidth);
  b.Bar();
  b.Field(module == nullptr ? "" : module, module == nullptr ? 0 : strnlen(module, kModuleWidth),
          kModuleWidth);
  b.Bar();
  // "%s(%d):%s" of the base name, the line and the function's last name, cut to its width.
  char source[kSourceWidth];
  Capped src{source, kSourceWidth};
  const char* base = AfterLast(file, '/');
  src.Append(base, std::strlen(base));
  src.Append("(", 1);
  if (line < 0) src.Append("-", 1);
  src.Append(digits, Decimal(line < 0 ? 0 - static_cast<std::uint64_t>(line)
                                      : static_cast<std::uint64_t>(line),
                             digits));
  src.Append("):", 2);
  const char* name = AfterLast(function, ':');
  src.Append(name, std::strlen(name));
  b.Field(source, src.n, kSourceWidth);
  b.Bar();
  b.Text(format == nullptr ? "" : format, args);
  return b.Finish();
}

std::string FormatLineVForTest(std::int64_t wallMs, std::uint32_t threadId, int level,
                               const char* module, const char* file, int line, const char* function,
                               const char* format, ...) {
  va_list args;
  va_start(args, format);
  char out[LogWriter::kMaxLineLength + 1];
  const std::size_t n = FormatLine(out, wallMs, LocalSecondOf(wallMs), threadId, level, module,
                                   file, line, function, format, args);
  va_end(args);
  return std::string(out, n);
}

}  // namespace

LogWriter::Date LogWriter::TodayDate() {
  struct tm tm = LocalTimeOf(platform::Clock::process().wallMs());
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour};
}

LogWriter* LogWriter::GetInstance() {
  // Never destroyed: a thread may write a line while `exit` runs the static destructors. Each
  // line is on disk when its write returns, so nothing waits for a close there.
  static LogWriter* const instance = new LogWriter;
  // The log writers end last: every thread stopped before may still log on its way out.
  static const bool registered =
      platform::ProcessEnd::process().add(platform::EndStage::kLogs, "engine log writer", [] {
        instance->CloseAtProcessEnd(platform::ProcessEnd::process().outcome());
        return true;
      });
  (void)registered;
  if (!platform::ProcessEnd::process().ending()) {
    g_currentLogWriter.store(instance, std::memory_order_release);
  }
  return instance;
}

namespace {

std::size_t FormatEndLine(char* out, std::int64_t wallMs, const LocalSecond& when,
                          std::uint32_t threadId, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::size_t n = FormatLine(out, wallMs, when, threadId, 1, "Process", __FILE__, __LINE__,
                                   "CloseAtProcessEnd", format, args);
  va_end(args);
  return n;
}

}  // namespace

void LogWriter::CloseAtProcessEnd(const std::string& outcome) {
  LogWriter* self = this;
  g_currentLogWriter.compare_exchange_strong(self, nullptr);
  const std::int64_t wallMs = platform::Clock::process().wallMs();
  const LocalSecond& when = LocalSecondOf(wallMs);
  char text[kMaxLineLength + 1];
  const std::size_t length =
      FormatEndLine(text, wallMs, when, CurrentThreadId(), "the process ends: %s", outcome.c_str());
  std::lock_guard<std::mutex> lock(mu_);
  // The end's line is the last: a line another thread writes now came before it, or comes after
  // the close and is dropped. Every line written so far is on disk once the file is closed.
  if (enabled_) WriteToFileLocked(text, length, Date{when.year, when.month, when.day, when.hour});
  OpenLocked(false, false, std::string(), nullptr, kDefaultMaxFileSize, nullptr);
}

LogWriter* LogWriter::Current() { return g_currentLogWriter.load(std::memory_order_acquire); }

void LogWriter::Destroy() {
  AVLOG(1, "unnamed", "LogWriter::Destroy()");
  g_currentLogWriter.store(nullptr, std::memory_order_release);
}

LogWriter::LogWriter() {
  const std::int64_t now = platform::Clock::process().wallMs();
  struct tm tm = LocalTimeOf(now);
  currentDate_ = fileDate_ = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour};
  directory_ = DefaultLogDir();
  filePath_ = directory_ + DefaultFileNameFor(tm);
  // The codec wrappers log through the current writer from now on.
  SetCodecLogSink([](const CodecLogLine& l) {
    if (LogWriter* w = LogWriter::Current()) {
      w->Write(l.level, l.tag, l.file, l.line, l.function, "%s", l.text.c_str());
    }
  });
}

bool LogWriter::Open(bool enable, bool console, const std::string& directory, LineCallback report,
                     std::int32_t maxFileSize, LineCallback application) {
  std::lock_guard<std::mutex> lock(mu_);
  lastOpen_ = OpenArgs{enable,      console,
                       directory,   static_cast<bool>(report),
                       maxFileSize, static_cast<bool>(application)};
  return OpenLocked(enable, console, directory, std::move(report), maxFileSize,
                    std::move(application));
}

LogWriter::OpenArgs LogWriter::LastOpenForTesting() {
  std::lock_guard<std::mutex> lock(mu_);
  return lastOpen_;
}

bool LogWriter::OpenLocked(bool enable, bool console, const std::string& directory,
                           LineCallback report, std::int32_t maxFileSize,
                           LineCallback application) {
  report_ = std::move(report);
  application_ = std::move(application);
  maxFileSize_ = maxFileSize;
  if (enable == enabled_) {
    if (!enable) return true;
    CloseLocked();
  }
  enabled_ = enable;
  console_ = console;
  if (!enable) {
    CloseLocked();
    enabled_ = false;
    console_ = false;
    filePath_.clear();
    directory_.clear();
    return true;
  }
  if (!directory.empty()) {
    directory_ = directory;
    filePath_ = EndWithSlash(directory_) + DefaultFileName();
    fileDate_ = TodayDate();
  } else if (filePath_.empty()) {
    directory_ = DefaultLogDir();
    std::printf("LogWriter logDir = %s.\n", directory_.c_str());
    filePath_ = directory_ + DefaultFileName();
    fileDate_ = TodayDate();
  }
  DeleteOldDayFiles(directory_, platform::Clock::process().wallMs());
  ReopenLocked();
  if (file_ == nullptr) {
    enabled_ = false;
    console_ = false;
    filePath_.clear();
    directory_.clear();
    return false;
  }
  enabled_ = true;
  return true;
}

void LogWriter::ReopenLocked() {
  if (opened_) return;
  file_ = filePath_.empty() ? nullptr : std::fopen(filePath_.c_str(), "a");
  if (file_ != nullptr) {
    std::fputc('\n', file_);
    for (int i = 0; i < 144; ++i) std::fputc('*', file_);
    std::fputc('\n', file_);
    std::fprintf(file_, "Start to print log. Process ID[%d]\n", static_cast<int>(::getpid()));
    std::fputs(kHeaderLine, file_);
    std::fflush(file_);
    long pos = std::ftell(file_);
    bytesWritten_ = pos < 0 ? 0 : pos;
    pendingWrites_ = 0;
  }
  opened_ = file_ != nullptr;
}

void LogWriter::CloseLocked() {
  if (!opened_) return;
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  opened_ = false;
  bytesWritten_ = 0;
  pendingWrites_ = 0;
}

void LogWriter::RollOverLocked() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  auto rolled = [this](int i) { return filePath_ + "." + std::to_string(i); };
  if (!backupsScanned_) {
    backupsScanned_ = true;
    for (int k = 9; k >= 2; --k) {
      if (FileExists(rolled(k))) {
        if (k > backupCount_) backupCount_ = k;
        break;
      }
    }
  }
  const int n = backupCount_;
  std::remove(rolled(n).c_str());
  for (int i = n - 1; i >= 1; --i) {
    if (FileExists(rolled(i))) std::rename(rolled(i).c_str(), rolled(i + 1).c_str());
  }
  std::rename(filePath_.c_str(), rolled(1).c_str());
  file_ = std::fopen(filePath_.c_str(), "w");
  bytesWritten_ = 0;
  pendingWrites_ = 0;
}

void LogWriter::WriteToFileLocked(const char* line, std::size_t length, const Date& now) {
  if (!opened_ || file_ == nullptr) return;
  std::size_t n = std::fwrite(line, 1, length, file_);
  bytesWritten_ += static_cast<std::int64_t>(n);
  ++pendingWrites_;
  std::fflush(file_);
  pendingWrites_ = 0;

  currentDate_ = now;
  if (now.year != fileDate_.year || now.month != fileDate_.month || now.day != fileDate_.day) {
    fileDate_ = now;
    // A new day: the same directory, echo, size limit and callbacks on the new day's file.
    const bool console = console_;
    const std::string dir = directory_;
    LineCallback report = report_;
    LineCallback application = application_;
    const std::int32_t maxSize = maxFileSize_;
    OpenLocked(false, false, std::string(), report, maxSize, application);
    OpenLocked(true, console, dir, report, maxSize, application);
  }
  if (file_ != nullptr && bytesWritten_ > maxFileSize_) RollOverLocked();
}

void LogWriter::Write(int level, const char* module, const char* file, int line,
                      const char* function, const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine(level, module, file, line, function, format, args, true);
  va_end(args);
}

void LogWriter::WriteV(int level, const char* module, const char* file, int line,
                       const char* function, const char* format, va_list args) {
  WriteLine(level, module, file, line, function, format, args, false);
}

void LogWriter::WriteLine(int level, const char* module, const char* file, int line,
                          const char* function, const char* format, va_list args, bool callbacks) {
  if ((level == kWarning ? kInfo : level) > GetLogLevel()) return;
  const std::int64_t wallMs = platform::Clock::process().wallMs();
  const LocalSecond& when = LocalSecondOf(wallMs);
  char text[kMaxLineLength + 1];
  const std::size_t length = FormatLine(text, wallMs, when, CurrentThreadId(), level, module, file,
                                        line, function, format, args);
  const Date now{when.year, when.month, when.day, when.hour};

  bool console = false;
  LineCallback report, application;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (enabled_) {
      WriteToFileLocked(text, length, now);
      console = console_;
    }
    if (callbacks) {
      report = report_;
      application = application_;
    }
  }
  if (console) std::puts(text);
  if (report) report(text, level);
  if (application) application(text, level);
}

bool LogWriter::CheckFileExists() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!filePath_.empty()) {
    if (std::FILE* f = std::fopen(filePath_.c_str(), "r")) {
      std::fclose(f);
      return true;
    }
  }
  // The stream of a file deleted from outside is closed, not leaked, before the new one opens.
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  opened_ = false;
  if (enabled_) ReopenLocked();
  return false;
}

std::string LogWriter::GetLogFilePath() {
  std::lock_guard<std::mutex> lock(mu_);
  return filePath_;
}

std::string LogWriter::GetLogDir() {
  std::lock_guard<std::mutex> lock(mu_);
  return directory_;
}

void LogWriter::CopyDefaultLogDir(char* buffer, std::size_t capacity) {
  if (buffer == nullptr) return;
  const std::string dir = DefaultLogDir();
  if (dir.size() + 1 <= capacity) std::memcpy(buffer, dir.c_str(), dir.size() + 1);
  std::printf("LogWriter logDir = %s.\n", dir.c_str());
}

void LogWriter::SetMaxTotalSize(std::int64_t totalSize) {
  std::int64_t count = totalSize / kDefaultMaxFileSize;
  if (count < 1) count = 1;
  if (count > 9) count = 9;
  std::lock_guard<std::mutex> lock(mu_);
  backupCount_ = static_cast<std::int32_t>(count);
}

std::int32_t LogWriter::GetBackupCountForTesting() {
  std::lock_guard<std::mutex> lock(mu_);
  return backupCount_;
}

std::string LogWriter::FormatLineForTesting(std::int64_t wallMs, std::uint32_t threadId, int level,
                                            const char* module, const char* file, int line,
                                            const char* function, const char* text) {
  return FormatLineVForTest(wallMs, threadId, level, module, file, line, function, "%s", text);
}
