#pragma once
// The object API's engine log lines, recorded: register it under `kAVEngineLogWriterName`.
//
// Thread safety: every method from any thread.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "av/client/SorelLog.h"

namespace avclient_test {

class EngineLogLines : public morvane::av::AVEngineLogWriter {
 public:
  void Write(std::int32_t, const char*, const char*, std::int32_t, const char*,
             const std::string& text) override {
    std::lock_guard<std::mutex> g(mu_);
    lines_.push_back(text);
  }
  // Lines containing `text`.
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> g(mu_);
    int n = 0;
    for (const std::string& l : lines_) n += l.find(text) != std::string::npos;
    return n;
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(mu_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace avclient_test
