#pragma once
// A log callback that keeps every line, for tests that look for a log text.

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imcore/src/ctx.h"
#include "imcore/src/tasks/task_queue.h"
#include "imcore/src/tests/support/test_util.h"

namespace imcore::testing {

// Returns once every line logged before the call has been handled by the core's "LOG" worker
// (which gathers a burst before it writes), so a check sees all of them, absent ones included.
inline void DrainLog() {
  auto q = IMCoreCtx::GetInstance().LogQueueForTesting();
  if (!q || q->StopRequestedForTesting()) return;
  auto done = std::make_shared<std::atomic<bool>>(false);
  q->PostUnbounded([done] { done->store(true); });
  WaitFor([&] { return done->load(); });
}

struct LogLines {
  std::mutex mu;
  std::vector<std::string> lines;

  bool Contains(const std::string& part) {
    DrainLog();
    std::lock_guard<std::mutex> lock(mu);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  bool WaitContains(const std::string& part) {
    return WaitFor([&] { return Contains(part); });
  }
};

class CapturingLog final : public ILogMsgCallback {
 public:
  explicit CapturingLog(std::shared_ptr<LogLines> out) : out_(std::move(out)) {}
  void OnLogMsg(const std::string& line, int32_t, const std::string&) override {
    std::lock_guard<std::mutex> lock(out_->mu);
    out_->lines.push_back(line);
  }

 private:
  std::shared_ptr<LogLines> out_;
};

// Sends every core line of DEBUG and above to the returned record (no file, no console).
inline std::shared_ptr<LogLines> CaptureLog() {
  auto lines = std::make_shared<LogLines>();
  IMCoreCtx& ctx = IMCoreCtx::GetInstance();
  ctx.LOGGER_INIT("", "", false, new CapturingLog(lines));
  ctx.LOGGER_SETLOGCBLEVEL("DEBUG");
  return lines;
}

}  // namespace imcore::testing
