#include "tests/peer/sso/SsoCommandRouter.h"

#include "tests/peer/sso/ServerListPeer.h"

namespace peer::sso {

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
    helloEchoes_.push_back(r.body);
    return SsoAnswer{};
  };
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
  if (!request) {
    errors_.push_back(error);
    return SsoAnswer{};
  }
  requests_.push_back(*request);
  auto scripted = scripts_.find(request->command);
  if (scripted != scripts_.end()) {
    const SsoScript& s = scripted->second;
    if (s.drop) return SsoAnswer{};
    SsoAnswer answer;
    answer.delayMs = s.delayMs;
    answer.frames.push_back(Reply(*request, s));
    if (s.duplicate) answer.frames.push_back(answer.frames.back());
    return answer;
  }
  auto handler = handlers_.find(request->command);
  if (handler != handlers_.end()) return handler->second(*request);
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
