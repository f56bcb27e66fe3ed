#pragma once
// Collects the lines the AV log writer hands its line callback while alive (every level), for
// tests that check what the engine logged. Lines from any thread.

#include <memory>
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
  // Shared with the writer's callback: a line being delivered on another thread while the
  // capture goes away still has somewhere to land.
  struct State {
    std::mutex mutex;
    std::vector<std::string> lines;  // guarded by mutex
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  int savedLevel_ = 1;
};

}  // namespace avengine_test
