#pragma once
// Small fixtures shared by the base library's tests.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "avbase/common/RefCount.h"
#include "avbase/common/xplog.h"
#include "avbase/common/xptask.h"

namespace avbase_test {

using morvane::av::CRefCountSafe;
using morvane::av::CScopeCall;

// A counted callee running a closure; its result is the call's result.
class FnCall : public CRefCountSafe {
 public:
  explicit FnCall(std::function<std::int32_t()> fn) : fn_(std::move(fn)) {}
  std::int32_t Run(CRefCountSafe*) { return fn_(); }

 private:
  std::function<std::int32_t()> fn_;
};

inline CScopeCall MakeCall(std::function<std::int32_t()> fn) {
  auto* callee = new FnCall(std::move(fn));
  CScopeCall call(callee, callee, &FnCall::Run, static_cast<CRefCountSafe*>(nullptr));
  callee->Release();  // the call holds it
  return call;
}

// Log lines delivered to the sink (installed once per process).
struct LogCapture {
  std::mutex mu;
  std::vector<std::string> lines;

  static LogCapture& instance() {
    static LogCapture* c = new LogCapture;
    return *c;
  }
  static void sink(int, const char*, int, const char* text, std::size_t) {
    LogCapture& c = instance();
    std::lock_guard<std::mutex> g(c.mu);
    c.lines.emplace_back(text);
  }
  bool contains(const std::string& piece) {
    std::lock_guard<std::mutex> g(mu);
    for (const auto& l : lines) {
      if (l.find(piece) != std::string::npos) return true;
    }
    return false;
  }
};

// Waits (bounded, real time) until `pred` holds.
inline bool waitFor(const std::function<bool()>& pred,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs `fn` on the task's thread and waits (bounded) until it has run.
inline bool runOn(morvane::av::CXPTaskBase* task, std::function<void()> fn) {
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  task->PushTask(MakeCall([fn, done] {
    fn();
    std::lock_guard<std::mutex> g(done->mu);
    done->done = true;
    done->cv.notify_all();
    return 0;
  }));
  std::unique_lock<std::mutex> lock(done->mu);
  return done->cv.wait_for(lock, std::chrono::seconds(10), [&] { return done->done; });
}

// Every task that is due now on the task's thread has run: each pass runs one immediate and one
// due delayed task, so `passes` barriers let that many due delayed tasks run.
inline bool settle(morvane::av::CXPTaskBase* task, int passes = 3) {
  for (int i = 0; i < passes; ++i) {
    if (!runOn(task, [] {})) return false;
  }
  return true;
}

}  // namespace avbase_test
