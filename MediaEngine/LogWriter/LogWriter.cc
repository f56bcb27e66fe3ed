#include "MediaEngine/include/LogWriter.h"

#include <sys/stat.h>
#include <unistd.h>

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

constexpr char kLevelLetters[] = "UEIDV";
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

void AppendField(std::string* out, const char* text, std::size_t width) {
  std::size_t n = text == nullptr ? 0 : strnlen(text, width);
  out->append(text == nullptr ? "" : text, n);
  out->append(width - n, ' ');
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

std::string BuildLine(std::int64_t wallMs, std::uint32_t threadId, int level, const char* module,
                      const char* file, int line, const char* function, const char* format,
                      va_list args) {
  std::string out;
  out.reserve(LogWriter::kMaxLineLength + 1);

  struct tm tm = LocalTimeOf(wallMs);
  char when[40];
  std::size_t n = std::strftime(when, sizeof when, "%Y/%m/%d %H:%M:%S", &tm);
  long ms = static_cast<long>(((wallMs % 1000) + 1000) % 1000);
  std::snprintf(when + n, sizeof when - n, ".%03ld ", ms);
  AppendField(&out, when, kTimeWidth);
  out += "| ";
  out += (level >= 0 && level <= 4) ? kLevelLetters[level] : ' ';
  out += "| ";
  AppendField(&out, std::to_string(threadId).c_str(), kThreadWidth);
  out += "| ";
  AppendField(&out, module, kModuleWidth);
  out += "| ";
  std::string source = platform::stringFormat(kSourceWidth, "%s(%d):%s", AfterLast(file, '/'), line,
                                              AfterLast(function, ':'));
  AppendField(&out, source.c_str(), kSourceWidth);
  out += "| ";

  out += platform::stringFormatV(LogWriter::kMaxLineLength - LogWriter::kPrefixLength,
                                 format == nullptr ? "" : format, args);
  if (out.back() != '\n') {
    if (out.size() >= LogWriter::kMaxLineLength) out.resize(LogWriter::kMaxLineLength - 1);
    out += '\n';
  }
  return out;
}

std::string FormatLineVForTest(std::int64_t wallMs, std::uint32_t threadId, int level,
                               const char* module, const char* file, int line, const char* function,
                               const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = BuildLine(wallMs, threadId, level, module, file, line, function, format, args);
  va_end(args);
  return s;
}

}  // namespace

LogWriter::Date LogWriter::TodayDate() {
  struct tm tm = LocalTimeOf(platform::Clock::process().wallMs());
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour};
}

LogWriter* LogWriter::GetInstance() {
  static LogWriter instance;
  // The log writers end last: every thread stopped before may still log on its way out. The
  // object itself stays until the static destructors.
  static const bool registered =
      platform::ProcessEnd::process().add(platform::EndStage::kLogs, "engine log writer", [] {
        instance.CloseAtProcessEnd();
        return true;
      });
  (void)registered;
  if (!platform::ProcessEnd::process().ending()) {
    g_currentLogWriter.store(&instance, std::memory_order_release);
  }
  return &instance;
}

void LogWriter::CloseAtProcessEnd() {
  LogWriter* self = this;
  g_currentLogWriter.compare_exchange_strong(self, nullptr);
  std::lock_guard<std::mutex> lock(mu_);
  // Every line written so far is on disk once the file is closed.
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

LogWriter::~LogWriter() {
  SetCodecLogSink(nullptr);
  LogWriter* self = this;
  g_currentLogWriter.compare_exchange_strong(self, nullptr);
  std::lock_guard<std::mutex> lock(mu_);
  OpenLocked(false, false, std::string(), nullptr, kDefaultMaxFileSize, nullptr);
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

void LogWriter::WriteToFileLocked(const std::string& line, const Date& now) {
  if (!opened_ || file_ == nullptr) return;
  std::size_t n = std::fwrite(line.data(), 1, line.size(), file_);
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
  if (level > GetLogLevel()) return;
  const std::int64_t wallMs = platform::Clock::process().wallMs();
  const std::string text = BuildLine(wallMs, static_cast<std::uint32_t>(::gettid()), level, module,
                                     file, line, function, format, args);
  struct tm tm = LocalTimeOf(wallMs);
  const Date now{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour};

  bool console = false;
  LineCallback report, application;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (enabled_) {
      WriteToFileLocked(text, now);
      console = console_;
    }
    if (callbacks) {
      report = report_;
      application = application_;
    }
  }
  if (console) std::puts(text.c_str());
  if (report) report(text.c_str(), level);
  if (application) application(text.c_str(), level);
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
