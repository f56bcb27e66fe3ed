#pragma once
// Small helpers shared by the core's tests.

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace imcore::testing {

// Polls `pred` until it holds; a safety net for threads, never a timing assertion.
inline bool WaitFor(const std::function<bool()>& pred, int timeout_ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A fresh temporary folder (removed with its files by the destructor).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace imcore::testing
