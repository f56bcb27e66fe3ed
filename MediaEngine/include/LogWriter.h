#pragma once
// The one log sink of the audio/video stack: one file per local calendar day, fixed-width line
// prefixes, optional console echo, two line callbacks (the host's loggers), roll-over past a size
// limit and deletion of old day files when opened. The file and line layout is read by log upload
// and by people, so it is kept byte for byte.
//
// Files, in the log directory:
//   "SorelSDK_%04d%02d%02d.log"        the day file (local year, month, day)
//   "SorelSDK_%04d%02d%02d.log.1".."9" rolled files, ".1" the newest
// A day file starts with a banner: "\n", 144 '*', "\n", "Start to print log. Process ID[%d]\n"
// and a header line; a file emptied by a roll-over starts without one.
//
// Line layout (column counted from 0):
//   0   time "%Y/%m/%d %H:%M:%S.mmm", 23 wide     (local time of the process clock's wall time)
//   23  "| " level letter (0 U, 1 E, 2 I, 3 D, 4 V; kWarning W)
//   26  "| " thread (kernel id, first 5 digits, 5 wide)
//   33  "| " module tag (first 7 characters, 7 wide)
//   42  "| " "file(line):function" (base name, function after its last ':'), 50 wide
//   94  "| " then the text from column 96
// A line is at most 1,022 bytes and always ends with one line feed: a longer text is cut.
//
// Process-wide: `GetInstance` creates the writer once (never destroyed) and makes it the current
// writer; `Destroy` clears the current writer, and so does the process's end, which closes the
// writer after every other thread has stopped. Log statements test `Current()` and
// write nothing while it is empty (`AVLOG`).
//
// Writing: a line is formatted on the writing thread's stack, then written and flushed under the
// lock, so lines reach the file whole, in the order of their writes, and each is there when
// `Write` returns.
//
// Thread safety: any thread. One lock guards the file, the size counters, the paths, the flags
// and the callbacks; the level threshold is atomic. Callbacks run on the writing thread with no
// lock held.

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

class LogWriter {
 public:
  // The formatted line (ends with its line feed) and its level.
  using LineCallback = std::function<void(const char* line, int level)>;

  static constexpr std::int32_t kDefaultMaxFileSize = 52'428'800;
  static constexpr std::int32_t kDefaultBackupCount = 9;
  static constexpr std::size_t kMaxLineLength = 1022;
  static constexpr std::size_t kPrefixLength = 96;

  // Levels: the threshold's scale is 0 U to 4 V, the steps the log configuration's words name
  // ("error" 1, "info" 2, "debug" 3, "verbose" 4).
  static constexpr int kError = 1;
  static constexpr int kInfo = 2;
  static constexpr int kDebug = 3;
  // A warning: its line shows "W", and it is kept or dropped as information is (the scale has no
  // step of its own for it). The line callbacks receive it as kWarning.
  static constexpr int kWarning = 5;

  // Creates the writer on first use and makes it the current writer.
  static LogWriter* GetInstance();
  // The current writer, or null after `Destroy()` (and before the first `GetInstance`).
  static LogWriter* Current();
  // Writes "LogWriter::Destroy()" (level 1, "unnamed"), then clears the current writer.
  static void Destroy();
  // The process's end (after every other thread stopped): clears the current writer, writes the
  // end's line ("the process ends: <outcome>", level 1, module "Process") as the file's last,
  // closes the file with every line on disk and lets go of the callbacks; later lines are
  // dropped.
  void CloseAtProcessEnd(const std::string& outcome);

  // Configures and opens (enable) or closes (disable). The callbacks and the size limit are
  // stored whatever else happens. An empty directory keeps the current one (the data folder
  // at first). False when the day file cannot be opened; the writer is then disabled.
  bool Open(bool enable, bool console, const std::string& directory, LineCallback report,
            std::int32_t maxFileSize, LineCallback application);

  void Write(int level, const char* module, const char* file, int line, const char* function,
             const char* format, ...) __attribute__((format(printf, 7, 8)));
  // As Write, but the line callbacks are not called.
  void WriteV(int level, const char* module, const char* file, int line, const char* function,
              const char* format, va_list args);

  // True when the day file is there; otherwise opens it again (new banner) and answers false.
  bool CheckFileExists();
  std::string GetLogFilePath();
  std::string GetLogDir();
  // Copies the default log directory (ending in "/") into `buffer` when it fits with its
  // terminator; prints "LogWriter logDir = %s.".
  static void CopyDefaultLogDir(char* buffer, std::size_t capacity);
  // Backup count = total / 50 MiB, clamped to 1..9.
  void SetMaxTotalSize(std::int64_t totalSize);
  bool IsAvailable() const { return true; }

  // Lines of a level above the threshold are dropped (1 at start); a warning counts as kInfo.
  int GetLogLevel() const { return level_.load(std::memory_order_relaxed); }
  void SetLogLevel(int level) { level_.store(level, std::memory_order_relaxed); }

  std::int32_t GetBackupCountForTesting();
  // The arguments of the last `Open` (callbacks as whether they were given).
  struct OpenArgs {
    bool enable = false;
    bool console = false;
    std::string directory;
    bool report = false;
    std::int32_t maxFileSize = 0;
    bool application = false;
  };
  OpenArgs LastOpenForTesting();

  // Builds one line (prefix and text) as `Write` does, for a given wall time and thread id.
  static std::string FormatLineForTesting(std::int64_t wallMs, std::uint32_t threadId, int level,
                                          const char* module, const char* file, int line,
                                          const char* function, const char* text);

  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

 private:
  struct Date {
    int year = 0, month = 0, day = 0, hour = 0;
  };

  LogWriter();
  ~LogWriter() = delete;

  static Date TodayDate();

  void WriteLine(int level, const char* module, const char* file, int line, const char* function,
                 const char* format, va_list args, bool callbacks);

  // All below: mu_ held.
  bool OpenLocked(bool enable, bool console, const std::string& directory, LineCallback report,
                  std::int32_t maxFileSize, LineCallback application);
  void ReopenLocked();
  void CloseLocked();
  void RollOverLocked();
  void WriteToFileLocked(const char* line, std::size_t length, const Date& now);

  std::mutex mu_;
  std::string filePath_;
  std::string directory_;
  bool enabled_ = false;
  bool console_ = false;
  bool opened_ = false;
  LineCallback report_;
  LineCallback application_;
  std::int32_t maxFileSize_ = kDefaultMaxFileSize;
  std::int32_t backupCount_ = kDefaultBackupCount;
  bool backupsScanned_ = false;  // the first roll-over looks for older rolled files
  std::FILE* file_ = nullptr;
  std::int64_t bytesWritten_ = 0;
  std::int32_t pendingWrites_ = 0;
  Date currentDate_;
  Date fileDate_;
  std::atomic<int> level_{1};
  OpenArgs lastOpen_;  // guarded by mu_
};

// Writes through the current writer, if any.
#define AVLOG(level, module, ...)                                                         \
  do {                                                                                    \
    if (LogWriter* avlog_writer_ = LogWriter::Current())                                  \
      avlog_writer_->Write((level), (module), __FILE__, __LINE__, __func__, __VA_ARGS__); \
  } while (0)
