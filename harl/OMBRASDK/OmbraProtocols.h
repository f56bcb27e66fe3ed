#pragma once
// The access layer's listener and callback interfaces (implemented by its callers: the
// messaging SDK, the login SDK, the status adapter) and the parked-request record.
//
// Threads: request callbacks, push listeners and the user-status calls `onRegSucc`,
// `onRegFail` and `onForceOffLine` arrive on "harlsafethread"; the connection listener and
// `onTicketError` on the main loop; the log listener on the logging thread. A refusal found
// before anything is queued answers on the caller's thread before the call returns.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace harl {

class OmbraConnListenerProtocol {
 public:
  virtual ~OmbraConnListenerProtocol() = default;
  virtual void onConnSucc(const std::string& ip, const std::string& port) = 0;
  virtual void onDisconnected() = 0;
  virtual void onConnecting() = 0;
  virtual void onNeedAuth() = 0;
  // The device's network type after each change of reachability (and once at start): 0 no
  // network, 1 Wi-Fi, 2 WWAN.
  virtual void onNetTypeChanged(int type) {}
};

class OmbraLogListenerProtocol {
 public:
  virtual ~OmbraLogListenerProtocol() = default;
  virtual void log(int level, const std::string& tag, const std::string& msg) = 0;
};

class OmbraUserStatusListenerProtocol {
 public:
  virtual ~OmbraUserStatusListenerProtocol() = default;
  virtual void onRegSucc(const std::string& identifier) = 0;
  virtual void onRegFail(int code, const std::string& msg, const std::string& identifier) = 0;
  virtual void onForceOffLine(const std::string& identifier) = 0;
  virtual void onTicketError(const std::string& identifier, const std::string& code) = 0;
};

class OmbraPushListenerProtocol {
 public:
  virtual ~OmbraPushListenerProtocol() = default;
  // `identifier` is nullopt when the push's uin is bound to no identifier.
  virtual void onPushSucc(const platform::Bytes& body, const std::string& cmd,
                          const std::optional<std::string>& identifier) = 0;
  virtual void onPushFail(int reason) = 0;
};

// A request's callback: answered exactly once per accepted request (success with the reply
// body, or failure with a result code), or at once on refusal.
class OmbraReqCallbackProtocol {
 public:
  virtual ~OmbraReqCallbackProtocol() = default;
  virtual void onReqSucc(const platform::Bytes& body) = 0;
  virtual void onReqFail(int code) = 0;
  // A failure with the link layer's text (e.g. kUnreadableReplyTips); callbacks that show no
  // text keep the one-argument form.
  virtual void onReqFailWithText(int code, const std::string& text) { onReqFail(code); }
  // Optional: used only for status registrations ("im_open_status.stat_reg").
  virtual bool answersInnerReq() const { return false; }
  virtual void onInnerReqSucc(const std::string& uin, const platform::Bytes& body) {}
  virtual void onInnerReqFail(const std::string& uin, int reason) {}
};

class OmbraBindCallbackProtocol {
 public:
  virtual ~OmbraBindCallbackProtocol() = default;
  virtual void onSucc() = 0;
  virtual void onFail(int code) = 0;
};

// A parked "ombra.http" request or a resendable status registration.
struct OmbraPackInfo {
  std::optional<std::string> identifier;
  std::string cmd;
  platform::Bytes body;
  std::int32_t timeout = 0;
  std::shared_ptr<OmbraReqCallbackProtocol> cb;
  std::shared_ptr<OmbraBindCallbackProtocol> bindCb;
  std::int32_t ResendNum = 0;
};

// Result codes the access layer gives to request callbacks (framework failure reasons pass
// through unchanged).
enum OmbraResult : int {
  kOmbraNoNetOnReq = 1,
  kOmbraLinkClosed = 2,
  kOmbraRefused = 3,
  kOmbraReplyFailed = 4,
  kOmbraTimeoutBeforeSend = 5,
  kOmbraNoReply = 6,
  kOmbraNotAccepted = 11,
};

}  // namespace harl
