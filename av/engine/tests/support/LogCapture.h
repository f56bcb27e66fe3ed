#pragma once
// Collects the lines the AV log writer hands its line callback while alive (every level), for
// tests that check what the engine logged. Lines from any thread.

#include <mutex>
#include <string>
#include <vector>

namespace avengine_test {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines();
  // How many lines contain `text`.
  int Count(const std::string& text);
  // The first line containing `text`, or "".
  std::string Find(const std::string& text);

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;  // guarded by mutex_
  int savedLevel_ = 1;
};

}  // namespace avengine_test
