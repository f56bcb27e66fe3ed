#pragma once
// The leaf task through which a core task sends one SSO command and waits for its answer.
// The parent sets command, request body and time-out, drives it with `step()`, and once it is
// done reads the error (0 = success) or the response body. Reused with `Reset()` in between.
//
// Every send gets a number of its own in a process-wide registry of outstanding sends; the
// first answer for that number takes it out and reaches the task, any later answer for it (or
// an answer for an earlier send of the same task, or for a task already destroyed) is dropped
// with "callback more than once!! bad guy!!". The destructor withdraws an outstanding send.
// A send the environment releases unanswered fails with 6014 (see `Closure<EnvRequestClosure>`).
//
// Threads: `run` on the user's "Task" queue; the answers on the environment's callback thread,
// where they only store the result into the suspended task and queue its resumption.

#include <cstdint>
#include <string>

#include "imcore/src/tasks/task.h"

namespace imcore {

class SSOTask : public IMCoreTask {
 public:
  static constexpr uint16_t kWaitPoint = 69;
  // Long-polling answers are large and frequent: their bodies stay out of the log.
  static constexpr const char* kLongPollingCmd = "group_open_long_polling_svc.get_msg";
  // The transfer key request carries the A2 ticket, its answer the session key: neither body is
  // logged.
  static constexpr const char* kTransferKeyCmd = "IMFALMO.GetKeyAndIp";

  explicit SSOTask(const std::string& identifier) : IMCoreTask(identifier) {}
  ~SSOTask() override;

  int run() override;

  // Readies a fresh send of `body` as `cmd`, with the default time-out, as a child of `parent`.
  void Arm(const std::string& cmd, const std::string& body, Task* parent) {
    Reset();
    set_command(cmd);
    set_request(body);
    set_timeout(0);
    set_parent(parent);
  }
  void set_command(const std::string& cmd) { command_ = cmd; }
  void set_request(const std::string& body) { request_ = body; }
  void set_timeout(int32_t seconds) { timeout_s_ = seconds; }
  const std::string& command() const { return command_; }
  const std::string& request() const { return request_; }
  const std::string& response() const { return response_; }
  int32_t timeout() const { return timeout_s_; }

  static size_t PendingForTesting();

 private:
  static SSOTask* CheckAndErase(uint64_t send_id);
  bool BodyStaysOutOfLog() const;
  void OnAnswer(bool ok, const std::string& body, int32_t code, const std::string& text);

  std::string command_;
  std::string request_;
  std::string response_;
  int32_t timeout_s_ = 0;
  uint64_t send_id_ = 0;  // of the send in flight, or of the last one
};

}  // namespace imcore
