#pragma once
// Process-wide set-up of the UDT tests: one manual clock as the process clock and the UDT tick,
// and a recording log callback. Use it from *_percase_test.cc files (each case a process).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace morvane::av::udtns::testing {

struct UdtLogLine {
  int level;
  std::string tag;
  std::string text;
};

class UdtTestEnv {
 public:
  // Installs the clock, the tick source and the log recorder.
  UdtTestEnv();
  // Removes the process clock (the tick source stays, reading the real clock).
  ~UdtTestEnv();

  platform::ManualClock& clock() { return clock_; }
  void advanceMs(std::int64_t ms) { clock_.advanceMs(ms); }

  static std::vector<UdtLogLine> logLines();
  static void clearLog();
  // Lines whose text contains `needle`.
  static std::size_t countLog(const std::string& needle);

 private:
  platform::ManualClock clock_;
};

}  // namespace morvane::av::udtns::testing
