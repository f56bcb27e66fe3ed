#pragma once
// An environment that keeps every SSO request with its closure so a test can answer it when
// and as often as it likes (the closure is released only by `Release`). Threads and the main
// thread go to a scripted environment. Optionally fails each request inside the call.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imcore/src/env.h"
#include "imcore/src/tests/support/scripted_env.h"

namespace imcore::testing {

class CaptureEnv final : public IEnv {
 public:
  struct Sent {
    std::string identifier, cmd, body;
    EnvRequestClosure* closure = nullptr;
    int32_t timeout = 0;
  };

  bool HttpRequest(const std::string& identifier, int32_t method, const std::string& url,
                   const std::string& body, EnvRequestClosure* closure) override {
    return inner_.HttpRequest(identifier, method, url, body, closure);
  }
  int32_t SSORequest(const std::string& identifier, const std::string& cmd, const std::string& body,
                     EnvRequestClosure* closure, int32_t timeout_s) override {
    if (fail_inside_call_ && closure) {
      closure->OnFailure(fail_code_, fail_text_);
      closure->Release();
      closure = nullptr;
    }
    std::lock_guard<std::mutex> lock(mu_);
    sent_.push_back(Sent{identifier, cmd, body, closure, timeout_s});
    return 1;
  }
  bool StartThread(Closure<ThreadEntry>* closure) override { return inner_.StartThread(closure); }
  void JoinFinishedThreads() override { inner_.JoinFinishedThreads(); }
  bool EndThreads(std::chrono::milliseconds grace) override { return inner_.EndThreads(grace); }
  bool RunOnMainThread(Closure<RunClosure>* closure) override {
    return inner_.RunOnMainThread(closure);
  }
  int32_t UploadLogFile(const std::string& identifier, const UploadLogFileOpts& opts) override {
    return inner_.UploadLogFile(identifier, opts);
  }

  void FailInsideCall(int32_t code, const std::string& text) {
    fail_inside_call_ = true;
    fail_code_ = code;
    fail_text_ = text;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_.size();
  }
  Sent at(size_t i) {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_.at(i);
  }

 private:
  ScriptedEnv inner_;
  std::mutex mu_;
  std::vector<Sent> sent_;
  bool fail_inside_call_ = false;
  int32_t fail_code_ = 0;
  std::string fail_text_;
};

}  // namespace imcore::testing
