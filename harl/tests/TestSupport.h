#pragma once
// Shared fixtures of the framework's tests: a temporary LANTREL_HOME per test, a keychain file
// inside it, and a capture of framework log lines.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "harl/base/HarlFrameworkSettings.h"
#include "harl/base/HarlLog.h"
#include "harl/base/KeychainOp.h"
#include "platform/Keychain.h"
#include "platform/Settings.h"

namespace harl::testing {

struct LogLine {
  int level;
  std::string tag;
  std::string message;
};

class LogCapture {
 public:
  // The framework calls its hook outside its lock, so a line being written while the capture
  // goes can still arrive: it lands in the record the hook shares, never in a destroyed one.
  explicit LogCapture(int level = 7) {
    SetFrameworkLogHook(
        [state = state_](int lvl, const char* tag, const char*, const char*, int, const char* msg) {
          std::lock_guard<std::mutex> lock(state->mu);
          state->lines.push_back({lvl, tag ? tag : "", msg ? msg : ""});
        },
        level);
  }
  ~LogCapture() { SetFrameworkLogHook(nullptr, 5); }

  std::vector<LogLine> lines() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->lines;
  }
  bool contains(const std::string& text) const {
    for (const auto& l : lines()) {
      if (l.message.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::size_t count(const std::string& text) const {
    std::size_t n = 0;
    for (const auto& l : lines()) n += l.message.find(text) != std::string::npos;
    return n;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->lines.clear();
  }

 private:
  struct State {
    std::mutex mu;
    std::vector<LogLine> lines;  // guarded by mu
  };
  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A fresh LANTREL_HOME, the framework file path unset, a keychain file of its own.
class HomeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/harl_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    setenv("LANTREL_HOME", home_.c_str(), 1);
    SetHarlFilePath("");
    keychain_ = std::make_unique<platform::Keychain>(home_ + "/test-keychain.json");
    KeychainOp::SetKeychainForTesting(keychain_.get());
  }
  void TearDown() override {
    KeychainOp::SetKeychainForTesting(nullptr);
    SetHarlFilePath("");
    platform::Settings::clearOverrides();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  std::string home_;
  std::unique_ptr<platform::Keychain> keychain_;
};

}  // namespace harl::testing
