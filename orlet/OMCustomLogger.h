#pragma once
// The SDK's logger: every class of the messaging SDK writes through it. A line passes when the
// application installed a log block, or when the shared manager's level is not 0 and at least
// the line's level (1 error, 2 warning, 3 info, 4 debug). Passing lines go to the core's log
// file while the core is in use, else to stderr as "[tag]msg". The core's own lines come back
// through `callback`, which hands them to the application's block.
//
// Thread safety: any thread; the block is guarded by a lock and called outside it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace orlet {

class OMCustomLogger {
 public:
  using ExtLogger = std::function<void(int64_t level, const std::string& text)>;

  // The single logger; also makes sure the core's logger exists while the core is in use.
  static OMCustomLogger& sharedInstance();

  void initLogger(const std::string& logPath, const std::string& level, const std::string& cbLevel,
                  bool isPrint);
  void log(int32_t level, const std::string& tag, const char* file, const char* function,
           uint64_t line, const std::string& msg);
  // A line of normal operation that a user has nothing to do about (a call the user made, a
  // push for a user just gone): the core's file keeps it at its level, the application's block
  // (the terminal) never gets it. Without the core it goes nowhere.
  void logToFile(int32_t level, const std::string& tag, const std::string& msg);
  // printf-style form.
  void logf(int32_t level, const std::string& tag, const char* file, const char* function,
            uint64_t line, const char* format, ...) __attribute__((format(printf, 7, 8)));
  void callback(int64_t level, const std::string& msg);

  void setExtLogger(ExtLogger logger);
  bool hasExtLogger() const;

  int32_t logLevel = 5;  // read by nobody

 private:
  OMCustomLogger() = default;

  mutable std::mutex mu_;
  std::shared_ptr<ExtLogger> extLogger_;  // guarded by mu_
};

// SDK lines with the tag "Orlet".
void VixLog(int32_t level, const std::string& msg);
void VixLogf(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same for the log file only (`OMCustomLogger::logToFile`).
void VixLogToFile(int32_t level, const std::string& msg);
void VixLogToFilef(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace orlet
