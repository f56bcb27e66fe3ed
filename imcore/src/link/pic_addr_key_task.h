#pragma once
// Fetches the transfer engine's session ticket and key and its server lists
// ("IMFALMO.GetKeyAndIp") and hands them to the user's engine. Runs once the user is ready, on
// the user's 30-minute timer, and inside a send when the engine holds no session yet. A failed
// request is sent again at once, up to three more times. Nothing is stored: the engine keeps
// what the last good answer gave.
//
// The request carries the A2 ticket and the answer the session key, so neither body is logged.
//
// Threads: the owning user's "Task" queue.

#include <cstdint>
#include <memory>
#include <string>

#include "imcore/src/link/sso_task.h"

namespace imcore {

class UpdatePicAddrAndKeyTask : public IMCoreTask {
 public:
  static constexpr const char* kCmd = "IMFALMO.GetKeyAndIp";
  static constexpr int32_t kRetries = 3;

  explicit UpdatePicAddrAndKeyTask(const std::string& identifier);
  ~UpdatePicAddrAndKeyTask() override;
  int run() override;

 private:
  static constexpr uint16_t kSendPoint = 20;
  struct Bodies;

  int32_t retries_left_ = kRetries;
  std::unique_ptr<Bodies> bodies_;
  SSOTask sso_;
};

}  // namespace imcore
