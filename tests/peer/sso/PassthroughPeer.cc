#include "tests/peer/sso/PassthroughPeer.h"

namespace peer::sso {

PassthroughPeer::PassthroughPeer(SsoCommandRouter& router) : router_(router) {
  for (const char* cmd : {kEncryptedCmd, kPlainCmd})
    router_.Register(cmd, [this](const SsoRequestFrame& r) { return OnRequest(r); });
}

void PassthroughPeer::SetAnswer(Answer answer) {
  std::lock_guard<std::mutex> lock(mu_);
  answer_ = answer;
}

void PassthroughPeer::SetCanned(const std::string& body) {
  std::lock_guard<std::mutex> lock(mu_);
  canned_ = body;
}

void PassthroughPeer::SetReturnCode(std::int32_t code, const std::string& msg) {
  std::lock_guard<std::mutex> lock(mu_);
  retCode_ = code;
  retMsg_ = msg;
}

std::vector<PassthroughPeer::Received> PassthroughPeer::received() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

SsoAnswer PassthroughPeer::OnRequest(const SsoRequestFrame& request) {
  SsoScript script;
  {
    std::lock_guard<std::mutex> lock(mu_);
    received_.push_back({request.command, request.account, request.body});
    switch (answer_) {
      case Answer::kEcho:
        script.body = request.body;
        break;
      case Answer::kCanned:
        script.body = canned_;
        break;
      case Answer::kShort:
        script.body = std::string("\x00\x00", 2);
        break;
      case Answer::kReturnCode:
        script.retCode = retCode_;
        script.errMsg = retMsg_;
        break;
      case Answer::kNone:
        return SsoAnswer{};
    }
  }
  return SsoAnswer{{router_.Reply(request, script)}, 0};
}

}  // namespace peer::sso
