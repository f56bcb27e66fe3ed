#pragma once
// The core's daily log file and log lines.
//
// Core levels (callers, the context's log and callback levels): 1 ERROR, 2 WARN, 3 INFO,
// 4 DEBUG; 0 lets nothing through. File levels (inside the file object and in printed level
// names): 1 FATAL, 2 EVENT, 3 ERROR, 4 WARN, 5 NOTICE, 6 INFO, 7 DEBUG, 8 TRACE, 9 METHOD.
//
// `LogFile` has no lock: it is written from the context's "LOG" queue thread only. Its level is
// atomic because callers on any thread test it before queueing a line.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <sstream>
#include <string>

namespace imcore {

enum LogLevel : int32_t { kLogError = 1, kLogWarn = 2, kLogInfo = 3, kLogDebug = 4 };

// Core level → file level (ERROR is written as EVENT); anything outside 1..4 → 7.
int32_t CoreToFileLevel(int32_t core_level);
// File level → core level: 3→1, 4→2, 6→3, 7→4, anything else 0.
int32_t FileToCoreLevel(int32_t file_level);
// "FATAL" … "METHOD" → 1 … 9, anything else 0.
int32_t FileLevelFromName(const std::string& name);
// 1 … 9 → "FATAL" … "METHOD", anything else "UNKNOWN".
const char* FileLevelName(int32_t file_level);

class ILogMsgCallback {
 public:
  virtual ~ILogMsgCallback() = default;
  // `line` ends in a line feed; `level` is the core level.
  virtual void OnLogMsg(const std::string& line, int32_t level, const std::string& tag) = 0;
};

class LogFile {
 public:
  static constexpr int64_t kMaxFileSize = 0x200000;  // bytes per day before the file restarts
  static constexpr int32_t kFlushLines = 20;
  static constexpr size_t kFlushBytes = 16384;

  LogFile() = default;
  ~LogFile();  // writes what is pending and closes
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Sets the level from its name and the base path; the file opens on the first write.
  // `now` is the wall time whose local date names the file.
  void Init(const std::string& base_path, const std::string& level_name, int32_t interval_s,
            time_t now);
  bool Write(const std::string& line, time_t line_time);
  bool IsLevelEnabled(int32_t file_level) const { return level_.load() >= file_level; }
  int32_t level() const { return level_.load(); }
  void SetLevel(int32_t file_level) { level_.store(file_level); }
  void Close();
  // Whether a file is open (from the first line written until `Close`).
  bool IsOpen() const { return fd_ >= 0; }

  const std::string& current_path() const { return current_path_; }
  int32_t pending_count_for_testing() const { return pending_count_; }

 private:
  bool Open();
  void FlushPending();
  void SetPathFor(time_t t);

  std::string base_path_;
  std::string current_path_;
  int32_t day_ = -1;
  int fd_ = -1;
  std::string pending_;
  int32_t pending_count_ = 0;
  int64_t size_ = 0;
  std::atomic<int32_t> level_{0};
  int32_t interval_s_ = 3600;
};

// One line: "[time][LEVEL][file:line][function][tag]text\n". Parts without a value are left out
// (the file part also when `line` is 0).
class LogLine {
 public:
  LogLine(int32_t file_level, const char* file, int32_t line, const char* function, const char* tag,
          time_t now);
  template <typename T>
  LogLine& operator<<(const T& v) {
    stream_ << v;
    return *this;
  }
  std::string str() const { return stream_.str() + "\n"; }
  time_t time() const { return time_; }
  // Hands the line to `file`.
  bool Flush(LogFile& file) const { return file.Write(str(), time_); }

 private:
  std::ostringstream stream_;
  time_t time_;
};

// Last path component of `file` ("a/b/ctx" → "ctx").
std::string LogFileComponent(const char* file);

}  // namespace imcore
