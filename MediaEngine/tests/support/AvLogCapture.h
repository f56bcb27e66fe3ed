#pragma once
// Test fixture piece for code that logs through the AV log writer: a temporary LANTREL_HOME, the
// writer opened in its "logs/" folder at level 4 with a callback that keeps every line, and a
// manual process clock. For `*_percase_test.cc` files (the writer and the clock are
// process-wide).

#include <stdlib.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "MediaEngine/include/LogWriter.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

namespace lantrel_test {

class AvLogCapture {
 public:
  // The clock starts `startMs` into its monotonic time (engine ticks count from there).
  explicit AvLogCapture(std::int64_t startMs = 100000) {
    char tmpl[] = "/tmp/lantrel_avlog_XXXXXX";
    if (mkdtemp(tmpl)) home_ = tmpl;
    setenv("LANTREL_HOME", home_.c_str(), 1);
    clock_.advanceMs(startMs);
    platform::Clock::setProcessClockForTesting(&clock_);
    dir_ = home_ + "/logs/";
    platform::Paths::makeDirs(dir_);
    LogWriter* writer = LogWriter::GetInstance();
    writer->Open(
        true, false, dir_,
        [this](const char* line, int) {
          std::lock_guard<std::mutex> lock(mu_);
          lines_.emplace_back(line);
        },
        LogWriter::kDefaultMaxFileSize, nullptr);
    writer->SetLogLevel(4);
  }
  ~AvLogCapture() {
    if (LogWriter* writer = LogWriter::Current()) {
      writer->Open(false, false, "", nullptr, LogWriter::kDefaultMaxFileSize, nullptr);
    }
    platform::Clock::setProcessClockForTesting(nullptr);
    if (!home_.empty()) std::system(("rm -rf '" + home_ + "'").c_str());
  }

  // Lines containing `text`.
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const std::string& l : lines_) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

  platform::ManualClock& clock() { return clock_; }
  const std::string& dir() const { return dir_; }
  const std::string& home() const { return home_; }

 private:
  std::string home_;
  std::string dir_;
  platform::ManualClock clock_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace lantrel_test
