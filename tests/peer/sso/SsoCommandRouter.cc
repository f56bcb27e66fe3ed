#include "tests/peer/sso/SsoCommandRouter.h"

#include <optional>

#include "tests/peer/detail/ProtoWire.h"
#include "tests/peer/sso/ServerListPeer.h"

namespace peer::sso {

using peer::detail::LockedCopy;

SsoCommandRouter::SsoCommandRouter(SsoPeerAccounts& accounts, std::function<std::int64_t()> wallMs)
    : accounts_(accounts), wallMs_(std::move(wallMs)) {
  handlers_["Heartbeat.Alive"] = [this](const SsoRequestFrame& r) {
    return SsoAnswer{{Reply(r, SsoScript{})}, 0};
  };
  handlers_["Client.CorrectTime"] = [this](const SsoRequestFrame& r) {
    SsoScript s;
    s.body = CorrectTimeAnswer(static_cast<std::uint32_t>(wallMs_() / 1000));
    return SsoAnswer{{Reply(r, s)}, 0};
  };
  handlers_["SSO.HelloPush"] = [this](const SsoRequestFrame& r) {
    std::lock_guard<std::mutex> lock(mu_);
    helloEchoes_.push_back(r.body);
    return SsoAnswer{};
  };
}

void SsoCommandRouter::Register(const std::string& command, Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handlers_[command] = std::move(handler);
}

void SsoCommandRouter::Script(const std::string& command, SsoScript script) {
  std::lock_guard<std::mutex> lock(mu_);
  scripts_[command] = std::move(script);
}

void SsoCommandRouter::Unscript(const std::string& command) {
  std::lock_guard<std::mutex> lock(mu_);
  scripts_.erase(command);
}

std::vector<SsoRequestFrame> SsoCommandRouter::requests() const {
  return LockedCopy(mu_, requests_);
}
std::vector<std::string> SsoCommandRouter::errors() const { return LockedCopy(mu_, errors_); }
std::vector<std::string> SsoCommandRouter::helloEchoes() const {
  return LockedCopy(mu_, helloEchoes_);
}

std::string SsoCommandRouter::Reply(const SsoRequestFrame& r, const SsoScript& s) const {
  SsoResponseSpec spec;
  spec.seq = r.seq;
  spec.retCode = s.retCode;
  spec.errMsg = s.errMsg;
  spec.command = s.replyCommand.empty() ? r.command : s.replyCommand;
  spec.cookie = s.cookie;
  spec.compress = s.compress;
  spec.body = s.body;
  spec.accountType = r.accountType;
  spec.account = r.account;
  spec.encryptType = static_cast<std::uint8_t>(s.encryptType >= 0 ? s.encryptType : r.encryptType);
  spec.key = spec.encryptType == 1 ? accounts_.ReplyKey(r.account) : kZeroKey;
  return EncodeResponse(spec);
}

SsoAnswer SsoCommandRouter::Handle(const std::string& frame) {
  std::string error;
  auto request = accounts_.Decode(frame, &error);
  std::optional<SsoScript> script;
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!request) {
      errors_.push_back(error);
      return SsoAnswer{};
    }
    requests_.push_back(*request);
    auto scripted = scripts_.find(request->command);
    if (scripted != scripts_.end()) {
      script = scripted->second;
    } else if (auto found = handlers_.find(request->command); found != handlers_.end()) {
      handler = found->second;
    }
  }
  if (script) {
    if (script->drop) return SsoAnswer{};
    SsoAnswer answer;
    answer.delayMs = script->delayMs;
    answer.frames.push_back(Reply(*request, *script));
    if (script->duplicate) answer.frames.push_back(answer.frames.back());
    return answer;
  }
  if (handler) return handler(*request);
  return SsoAnswer{{Reply(*request, SsoScript{})}, 0};
}

std::string BuildPush(const SsoPeerAccounts& accounts, const std::string& account,
                      const std::string& command, const std::string& body, int encryptType) {
  SsoResponseSpec spec;
  spec.seq = 0;
  spec.command = command;
  spec.body = body;
  spec.account = account;
  spec.encryptType = static_cast<std::uint8_t>(encryptType);
  spec.key = encryptType == 1 ? accounts.ReplyKey(account) : kZeroKey;
  return EncodeResponse(spec);
}

}  // namespace peer::sso

namespace peer::sso {

std::string BuildConfigPush(const SsoPeerAccounts& accounts, const std::string& account,
                            const ServerList& list, int encryptType) {
  return BuildPush(accounts, account, "ConfigPushSvc.PushReq",
                   BE32(0) + BuildServerListPackage(list), encryptType);
}

}  // namespace peer::sso
