#pragma once
// The SDK's entry to the messaging core's log: the core's daily file under the SDK's log folder
// (base "<log path>orlet"), the SDK's lines through the core's "LOG" queue, and the core's lines
// back to the application's log block.
//
// Thread safety: `sharedInstance` is first called during the SDK's single-threaded start-up;
// the other operations from any thread. The callback runs on the core's "LOG" thread.

#include <cstdint>
#include <string>

#include "imcore/src/log.h"

namespace orlet {

class VixIMCoreLogger {
 public:
  // Made on first use; its construction sets up the core's log file.
  static VixIMCoreLogger& sharedInstance();

  void initLogger(const std::string& logPath, const std::string& level, const std::string& cbLevel,
                  bool isPrint);
  void log(int32_t level, const std::string& tag, const char* file, const char* function,
           uint64_t line, const std::string& msg);
  // Into the core's file only: the application's log block does not get the line.
  void logToFile(int32_t level, const std::string& tag, const char* file, const char* function,
                 uint64_t line, const std::string& msg);

 private:
  VixIMCoreLogger();
};

// Hands each core line to the SDK logger's `callback:msg:`.
class VixInnerLogMsgCallback final : public imcore::ILogMsgCallback {
 public:
  void OnLogMsg(const std::string& line, int32_t level, const std::string& tag) override;
};

}  // namespace orlet
