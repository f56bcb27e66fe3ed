#pragma once
// The facade's own leveled log: one text file per calendar day, "kivrasdk_<yyyyMMdd>.log", in
// the cache folder (or a folder the caller names), an optional echo of every line to the
// console (standard error), and the removal of week-old files at start-up.
//
// File line:    "[<yyyy-MM-dd HH:mm:ss>][<tag>][<letter>]<message>\n", written while logging
//               is on and 0 < logLevel >= level (signed comparison).
// Console line: "[<tag>][<letter>]<message>\n", written while logging and the echo are on,
//               whatever the level.
// Letters: 1 "E", 2 "W", 3 "I", 4 "D", any other level "N".
// The message of `printLog(tag, level, pos, msg, ext)` is "[pos][msg][ext]", an empty piece
// leaving no brackets.
//
// Time stamps come from `platform::Clock::process()`'s wall time in local time. The day's file
// is fixed when the settings are made: lines after midnight still go to that day's file. A
// file's age is its modification time.
//
// Threads: any. Each line is composed and written on the caller's thread; one mutex serialises
// the writes (so lines never mix) and guards the folder and the file; level and switches are
// atomic.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace kivra {

class KivraLogManager {
 public:
  // Created on the first call (once per process): logging on in the cache folder, level 4,
  // week-old files removed, console echo off.
  static KivraLogManager& shareInstance();

  // Enabling chooses the folder (`logPath` when it has at least two characters, else the cache
  // folder) and opens the day's file for appending; disabling clears the folder.
  void initLogSettings(bool enable, const std::optional<std::string>& logPath);
  void setConsoleLogPrint(bool print) { printConsolLog_.store(print); }

  void printLog(const std::string& tag, int64_t level, const std::string& pos,
                const std::string& msg, const std::string& ext);
  void printLog(int64_t level, const std::string& tag, const std::string& msg);
  void writeLogToConsole(int64_t level, const std::string& tag, const std::string& msg);
  void writeLogToFile(int64_t level, const std::string& tag, const std::string& msg);

  static std::string getLogLevelStr(int64_t level);
  // The wall time now, "yyyy-MM-dd HH:mm:ss" in local time.
  static std::string getCurrentTime();

  std::string getLogPath() const;
  bool getIsLogPrintEnabled() const { return printLog_.load(); }
  int64_t getLogLevel() const { return logLevel_.load(); }
  void setLogLevel(int64_t level) { logLevel_.store(level); }

  static std::string getCachePath();
  // "kivrasdk_<today's yyyyMMdd>.log".
  static std::string logFileName();
  static bool isExistFile(const std::string& path);
  // `logPath` joined with `logFileName()`; the file is created empty when missing.
  std::string getLogFullPath() const;
  // Removes every "kivrasdk_*.log" of the cache folder whose age exceeds 604,800 s, in the past
  // or in the future, except the file being written. Failures are ignored.
  void clearLog();
  static bool deleteFileAtPath(const std::string& path);

  // Where console lines go (standard error unless a test installs a sink). Any thread.
  static void setConsoleSinkForTesting(std::function<void(const std::string&)> sink);
  // True while a day's file is open.
  bool hasFileForTesting() const;

 private:
  KivraLogManager() = default;
  void writeFile(const std::string& line);

  std::atomic<bool> printLog_{false};
  std::atomic<int64_t> logLevel_{0};
  std::atomic<bool> printConsolLog_{false};
  mutable std::mutex mu_;
  std::string logPath_;   // guarded by mu_
  int fd_ = -1;           // guarded by mu_; the day's file, opened for appending
  std::string openPath_;  // guarded by mu_; the path of `fd_`
};

}  // namespace kivra
