#pragma once
// The pass-through service on the SSO command router: "imopen_passthrough.callback" and
// "imopen_passthrough.callback_emp" record each request body and answer, as switched, with an
// echo of the body (its 4-byte length prefix included, so the client sees its own data back),
// a canned body, a body shorter than the prefix, a return code with its text, or nothing.
//
// Thread safety: every method from any thread (handlers run on the router's owner thread).

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/peer/sso/SsoCommandRouter.h"

namespace peer::sso {

class PassthroughPeer {
 public:
  static constexpr const char* kEncryptedCmd = "imopen_passthrough.callback";
  static constexpr const char* kPlainCmd = "imopen_passthrough.callback_emp";

  enum class Answer { kEcho, kCanned, kShort, kReturnCode, kNone };
  struct Received {
    std::string command;
    std::string account;
    std::string body;
  };

  explicit PassthroughPeer(SsoCommandRouter& router);

  void SetAnswer(Answer answer);
  void SetCanned(const std::string& body);                        // for kCanned
  void SetReturnCode(std::int32_t code, const std::string& msg);  // for kReturnCode
  std::vector<Received> received() const;

 private:
  SsoAnswer OnRequest(const SsoRequestFrame& request);

  SsoCommandRouter& router_;
  mutable std::mutex mu_;
  Answer answer_ = Answer::kEcho;   // guarded by mu_
  std::string canned_;              // guarded by mu_
  std::int32_t retCode_ = 0;        // guarded by mu_
  std::string retMsg_;              // guarded by mu_
  std::vector<Received> received_;  // guarded by mu_
};

}  // namespace peer::sso
