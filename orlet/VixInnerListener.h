#pragma once
// The adapters through which the access layer and the login SDK report back to the SDK: each
// turns a neighbour's callback into the SDK's blocks, codes and texts, and (all but the
// audio/video request adapter and the connection and log adapters) hops to the main loop
// first, never running a block inline. `VixInnerRequest` is the SDK's one way to send an SSO
// command, behind its log-in check.
//
// Request code mapping (access-layer code → SDK code, text):
//   -10003 → 6206 "usersig expired, please login again"; else c = code when >= 1001, else
//   code + 6120; then 6120..6131 and 6206 map as the table in the .cc; 6125 (5) gives 6012 while
//   the network type is not 0, else 6200; any other c passes with the empty text.
// Bind code mapping: -10003 → 6206 "usersig expired"; c = code when >= 1001, else code + 6100;
//   6100..6107, 1002 and 6206 as the table; any other c with the empty text.
//
// Threads: the access layer answers requests and status events on "harlsafethread", connection
// events on the main loop; the login SDK on its delivering thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "harl/OMBRASDK/OmbraProtocols.h"
#include "login/GantRecords.h"

namespace orlet {

struct VixErrMapping {
  int32_t code = 0;
  std::string err;
};

using VixReqSucc = std::function<void(const std::string& data)>;
using VixFail = std::function<void(int32_t code, const std::string& text)>;
using VixSucc = std::function<void()>;

class VixInnerOmbraProtocol : public harl::OmbraReqCallbackProtocol {
 public:
  VixInnerOmbraProtocol(VixReqSucc succ, VixFail fail, std::string identifier)
      : succ_(std::move(succ)), fail_(std::move(fail)), identifier_(std::move(identifier)) {}
  static VixErrMapping Ombra2IMCoreErrcode(int32_t code);

  void onReqSucc(const platform::Bytes& body) override;
  void onReqFail(int code) override { onReqFailWithText(code, std::string()); }
  // The link layer's text, when it gives one, replaces the code's own.
  void onReqFailWithText(int code, const std::string& text) override;
  const std::string& identifier() const { return identifier_; }

 protected:
  VixReqSucc succ_;
  VixFail fail_;
  std::string identifier_;
};

// Answers on the access layer's thread, without a hop.
class VixInnerAVOmbraProtocol final : public VixInnerOmbraProtocol {
 public:
  using VixInnerOmbraProtocol::VixInnerOmbraProtocol;
  void onReqSucc(const platform::Bytes& body) override;
  void onReqFail(int code) override { onReqFailWithText(code, std::string()); }
  void onReqFailWithText(int code, const std::string& text) override;
};

class VixInnerOmbraBindProtocol final : public harl::OmbraBindCallbackProtocol {
 public:
  VixInnerOmbraBindProtocol(VixSucc succ, VixFail fail)
      : succ_(std::move(succ)), fail_(std::move(fail)) {}
  static VixErrMapping Ombra2IMCoreErrcode(int32_t code);
  void onSucc() override;
  void onFail(int code) override;

 private:
  VixSucc succ_;
  VixFail fail_;
};

class VixInnerTicketProtocol final : public gant::GantExchangeTicketListener {
 public:
  VixInnerTicketProtocol(VixSucc succ, VixFail fail)
      : succ_(std::move(succ)), fail_(std::move(fail)) {}
  bool OnExchangeTicketSuccess() override;
  bool OnExchangeTicketFail(const gant::GantErrInfo& info) override;
  bool OnExchangeTicketTimeout(const gant::GantErrInfo& info) override;

 private:
  VixSucc succ_;
  VixFail fail_;
};

class VixInnerUserStatusProtocol final : public harl::OmbraUserStatusListenerProtocol {
 public:
  using IdBlock = std::function<void(const std::string& identifier)>;
  using IdFailBlock =
      std::function<void(const std::string& identifier, int32_t code, const std::string& text)>;
  IdBlock regSucc, forceOffline;
  IdFailBlock regFail, userSigExpire;

  void onRegSucc(const std::string& identifier) override;
  void onRegFail(int code, const std::string& msg, const std::string& identifier) override;
  void onForceOffLine(const std::string& identifier) override;
  void onTicketError(const std::string& identifier, const std::string& code) override;
};

// Runs its blocks on the reporting thread (the main loop).
class VixInnerConnProtocol final : public harl::OmbraConnListenerProtocol {
 public:
  VixSucc onConn;
  VixFail onDisconn;
  VixSucc onConnectingCallback;
  std::function<void(int type)> onNetType;

  void onConnSucc(const std::string& ip, const std::string& port) override;
  void onDisconnected() override;
  void onConnecting() override;
  void onNeedAuth() override;
  void onNetTypeChanged(int type) override;
};

class VixInnerOmbraLogListenerProtocol final : public harl::OmbraLogListenerProtocol {
 public:
  void log(int level, const std::string& tag, const std::string& msg) override;
};

class VixInnerRequest {
 public:
  static constexpr const char* kAlwaysAllowedCmd = "IMFALMO.GetKeyAndIp";

  static bool checkSSOPermision(const std::optional<std::string>& identifier,
                                const std::string& cmd);
  // Without blocks: sent with time-out 1 and no adapter, not awaited.
  static void request(const std::optional<std::string>& identifier, const std::string& cmd,
                      const std::string& body, VixReqSucc succ, VixFail fail);
  static void request(const std::optional<std::string>& identifier, const std::string& cmd,
                      const std::string& body, int32_t timeout, VixReqSucc succ, VixFail fail);
  // Under the shared manager's current user.
  static void request(const std::string& cmd, const std::string& body, int32_t timeout,
                      VixReqSucc succ, VixFail fail);
  // As the second form, answered where the answer arrives: on the access layer's thread, or
  // inside the call when it is refused at once.
  static void requestAnsweredOnArrival(const std::optional<std::string>& identifier,
                                       const std::string& cmd, const std::string& body,
                                       int32_t timeout, VixReqSucc succ, VixFail fail);
  // As the third form, answered on the access layer's thread.
  static void avRequest(const std::string& cmd, const std::string& body, int32_t timeout,
                        VixReqSucc succ, VixFail fail);
};

}  // namespace orlet
