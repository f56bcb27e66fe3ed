#include "orlet/VixInnerListener.h"

#include "orlet/OMCustomLogger.h"
#include "orlet/OrletErrors.h"
#include "orlet/OrletNeighbours.h"
#include "orlet/VixManager.h"
#include "platform/MainLoop.h"

namespace orlet {

namespace {

struct CodeRow {
  int32_t from;
  int32_t to;
  const char* text;
};

using err::kTimeoutText;

constexpr CodeRow kRequestCodes[] = {
    {6120, 6120, "packet failed: unknown"},
    {6121, 6200, "packet failed: no net on request"},
    {6122, 6201, "packet failed: no net on response"},
    {6123, 6123, "packet failed: no auth on request"},
    {6124, 6124, "packet failed: sso err"},
    {6125, 6012, kTimeoutText},  // 6200 while there is no network
    {6126, 6012, kTimeoutText},
    {6127, 6127, "packet failed: request on resend"},
    {6128, 6128, "packet failed:  response on resend"},
    {6129, 6129, "packet failed: flow save filtered"},
    {6130, 6130, "packet failed: request over load"},
    {6131, 6131, "packet failed: logic err"},
    {6206, 6206, "usersig expired, please login again"},
};

constexpr CodeRow kBindCodes[] = {
    {6100, 6100, "BIND failed: unknown"},
    {6101, 6101, "BIND failed: no sso ticket"},
    {6102, 6102, "unBIND failed: repeat unbind"},
    {6103, 6103, "BIND failed: tinyid null"},
    {6104, 6104, "BIND failed: guid null"},
    {6105, 6105, "BIND failed: unpack reg pack failed"},
    {6106, 6106, "BIND failed: reg timeout"},
    {6107, 6107, "BIND failed: previous binding operation is being implemented"},
    {1002, 1002, "other device has login"},
    {6206, 6206, "usersig expired"},
};

uint32_t netType() {
  auto ombra = orletOmbra();
  return ombra ? ombra->getNetType() : 0;
}

std::string toString(const platform::Bytes& b) { return std::string(b.begin(), b.end()); }

void post(std::function<void()> f) { platform::MainLoop::postToMain(std::move(f)); }

void sendVia(const std::optional<std::string>& identifier, const std::string& cmd,
             const std::string& body, int32_t timeout,
             std::shared_ptr<harl::OmbraReqCallbackProtocol> cb) {
  auto ombra = orletOmbra();
  if (!ombra) {
    // No access layer: answer as the access layer answers a packet it cannot take.
    if (cb) cb->onReqFail(harl::kOmbraNotAccepted);
    return;
  }
  ombra->sendMsgWithID(identifier, cmd, platform::Bytes(body.begin(), body.end()), timeout,
                       std::move(cb));
}

void refuse(const std::string& cmd, const VixFail& fail, const char* text) {
  VixLogf(1, "SSORequest but not login: %s", cmd.c_str());
  if (fail) post([fail, t = std::string(text)] { fail(err::kNotLogin, t); });
}

}  // namespace

VixErrMapping VixInnerOmbraProtocol::Ombra2IMCoreErrcode(int32_t code) {
  if (code == -10003) return {err::kUserSigExpired, err::kUserSigExpiredText};
  const int32_t c = code >= 1001 ? code : code + 6120;
  for (const CodeRow& r : kRequestCodes) {
    if (r.from != c) continue;
    if (c == 6125) return {netType() != 0 ? err::kTimeout : err::kNoNetwork, r.text};
    return {r.to, r.text};
  }
  return {c, ""};
}

void VixInnerOmbraProtocol::onReqSucc(const platform::Bytes& body) {
  if (succ_) post([s = succ_, data = toString(body)] { s(data); });
}

void VixInnerOmbraProtocol::onReqFailWithText(int code, const std::string& text) {
  if (fail_) {
    post([f = fail_, code, text] {
      VixErrMapping m = Ombra2IMCoreErrcode(code);
      f(m.code, text.empty() ? m.err : text);
    });
  }
}

void VixInnerAVOmbraProtocol::onReqSucc(const platform::Bytes& body) {
  if (succ_) succ_(toString(body));
}

void VixInnerAVOmbraProtocol::onReqFailWithText(int code, const std::string& text) {
  if (fail_) {
    VixErrMapping m = Ombra2IMCoreErrcode(code);
    fail_(m.code, text.empty() ? m.err : text);
  }
}

VixErrMapping VixInnerOmbraBindProtocol::Ombra2IMCoreErrcode(int32_t code) {
  if (code == -10003) return {err::kUserSigExpired, err::kUserSigExpiredShortText};
  const int32_t c = code >= 1001 ? code : code + 6100;
  for (const CodeRow& r : kBindCodes)
    if (r.from == c) return {r.to, r.text};
  return {c, ""};
}

void VixInnerOmbraBindProtocol::onSucc() {
  if (succ_) post(succ_);
}

void VixInnerOmbraBindProtocol::onFail(int code) {
  if (!fail_) return;
  VixErrMapping m = Ombra2IMCoreErrcode(code);
  post([f = fail_, m] { f(m.code, m.err); });
}

bool VixInnerTicketProtocol::OnExchangeTicketSuccess() {
  if (succ_) post(succ_);
  return true;
}

bool VixInnerTicketProtocol::OnExchangeTicketFail(const gant::GantErrInfo& info) {
  if (fail_) post([f = fail_, code = info.dwErrorCode, msg = info.sErrorMsg] { f(code, msg); });
  return true;
}

bool VixInnerTicketProtocol::OnExchangeTicketTimeout(const gant::GantErrInfo& info) {
  VixLogf(3, "OnExchangeTicketTimeout: code|%d err|%s", info.dwErrorCode, info.sErrorMsg.c_str());
  if (fail_) {
    post([f = fail_] {
      if (netType() != 0)
        f(err::kTimeout, kTimeoutText);
      else
        f(err::kNoNetwork, err::kNoNetworkAvailableText);
    });
  }
  return true;
}

void VixInnerUserStatusProtocol::onRegSucc(const std::string& identifier) {
  if (regSucc) post([b = regSucc, identifier] { b(identifier); });
}

void VixInnerUserStatusProtocol::onRegFail(int, const std::string&, const std::string& identifier) {
  // The access layer's code and text stay with the access layer.
  if (regFail) post([b = regFail, identifier] { b(identifier, 1, ""); });
}

void VixInnerUserStatusProtocol::onForceOffLine(const std::string& identifier) {
  if (forceOffline) post([b = forceOffline, identifier] { b(identifier); });
}

void VixInnerUserStatusProtocol::onTicketError(const std::string& identifier,
                                               const std::string& code) {
  if (userSigExpire && code == "-10003")
    post([b = userSigExpire, identifier] { b(identifier, 1, ""); });
}

void VixInnerConnProtocol::onConnSucc(const std::string&, const std::string&) {
  if (onConn) onConn();
}

void VixInnerConnProtocol::onDisconnected() {
  if (onDisconn) onDisconn(1, "");
}

void VixInnerConnProtocol::onConnecting() {
  if (onConnectingCallback) onConnectingCallback();
}

void VixInnerConnProtocol::onNeedAuth() { VixLog(1, "onNeedAuth"); }

void VixInnerConnProtocol::onNetTypeChanged(int type) {
  if (onNetType) onNetType(type);
}

void VixInnerOmbraLogListenerProtocol::log(int level, const std::string& tag,
                                           const std::string& msg) {
  VixManager::sharedInstance().log(level, tag, msg);
}

bool VixInnerRequest::checkSSOPermision(const std::optional<std::string>& identifier,
                                        const std::string& cmd) {
  if (cmd == kAlwaysAllowedCmd) return true;
  std::optional<std::string> shared = VixManager::sharedInstance().getLoginUser();
  if (!identifier) return shared.has_value();
  if (shared && *shared == *identifier) return true;
  std::shared_ptr<VixManager> m = VixManager::getManager(*identifier);
  if (!m) return false;
  std::optional<std::string> user = m->getLoginUser();
  return user && *user == *identifier;
}

void VixInnerRequest::request(const std::optional<std::string>& identifier, const std::string& cmd,
                              const std::string& body, VixReqSucc succ, VixFail fail) {
  if (!checkSSOPermision(identifier, cmd)) {
    refuse(cmd, fail, err::kUserNotLoginText);
    return;
  }
  if (succ || fail) {
    auto cb = std::make_shared<VixInnerOmbraProtocol>(std::move(succ), std::move(fail),
                                                      identifier.value_or(""));
    sendVia(identifier, cmd, body, 0, std::move(cb));
  } else {
    sendVia(identifier, cmd, body, 1, nullptr);
  }
}

void VixInnerRequest::request(const std::optional<std::string>& identifier, const std::string& cmd,
                              const std::string& body, int32_t timeout, VixReqSucc succ,
                              VixFail fail) {
  if (!checkSSOPermision(identifier, cmd)) {
    refuse(cmd, fail, err::kNotInitOrNotLoginText);
    return;
  }
  auto cb = std::make_shared<VixInnerOmbraProtocol>(std::move(succ), std::move(fail),
                                                    identifier.value_or(""));
  sendVia(identifier, cmd, body, timeout, std::move(cb));
}

void VixInnerRequest::requestAnsweredOnArrival(const std::optional<std::string>& identifier,
                                               const std::string& cmd, const std::string& body,
                                               int32_t timeout, VixReqSucc succ, VixFail fail) {
  if (!checkSSOPermision(identifier, cmd)) {
    VixLogf(1, "SSORequest but not login: %s", cmd.c_str());
    if (fail) fail(err::kNotLogin, err::kNotInitOrNotLoginText);
    return;
  }
  auto cb = std::make_shared<VixInnerAVOmbraProtocol>(std::move(succ), std::move(fail),
                                                      identifier.value_or(""));
  sendVia(identifier, cmd, body, timeout, std::move(cb));
}

void VixInnerRequest::request(const std::string& cmd, const std::string& body, int32_t timeout,
                              VixReqSucc succ, VixFail fail) {
  if (!checkSSOPermision(std::nullopt, cmd)) {
    refuse(cmd, fail, err::kNotInitOrNotLoginText);
    return;
  }
  const std::string id = VixManager::sharedInstance().getCurrentIdentifier().value_or("");
  auto cb = std::make_shared<VixInnerOmbraProtocol>(std::move(succ), std::move(fail), id);
  sendVia(id, cmd, body, timeout, std::move(cb));
}

void VixInnerRequest::avRequest(const std::string& cmd, const std::string& body, int32_t timeout,
                                VixReqSucc succ, VixFail fail) {
  if (!checkSSOPermision(std::nullopt, cmd)) {
    refuse(cmd, fail, err::kNotInitOrNotLoginText);
    return;
  }
  const std::string id = VixManager::sharedInstance().getCurrentIdentifier().value_or("");
  auto cb = std::make_shared<VixInnerAVOmbraProtocol>(std::move(succ), std::move(fail), id);
  sendVia(id, cmd, body, timeout, std::move(cb));
}

}  // namespace orlet
