#pragma once
// Status registration and heartbeat of the access layer.
//
// A bound account is online once "im_open_status.stat_reg" with the register body (command 11,
// status 1) succeeded; unbinding and a forced offline send the unregister body (21, 0). While
// any account is online a repeating timer on "harlsafethread" sends "im_open_status.stat_hello"
// for every online identifier, every `hellointerval` seconds (270 at start; a heartbeat reply
// with another positive interval replaces it and restarts the timer).
//
// Bodies both ways:
//   offset 0, 4 bytes: big-endian length of the whole body, these 4 bytes included
//   offset 4:          one protobuf message (stat_reg / stat_hello ReqBody or RspBody)
// A received body is accepted only when that length is above 3 and equals the byte count.
//
// Registration outcomes (to the bind callback stored in `bindingUin` for the tiny id, else to
// the user-status listener): reply code 0 → onSucc / onRegSucc: and the account goes online;
// a bad frame or an undecodable body → 5; 1002 → the account is unregistered, then 1002;
// other codes as they are; no reply after two resends → 6; other framework failures → 0.
//
// Threads: registration and unregistration from any thread; replies, the timer and heartbeat
// replies on "harlsafethread". Fields are atomics; the tables are the proxy's locked tables.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "harl/OMBRASDK/IOmbraStatusOps.h"
#include "harl/OMBRASDK/OmbraProtocols.h"

namespace harl {

class OmbraSDKProxy;

class OmbraStatusAdapter : public OmbraReqCallbackProtocol,
                           public std::enable_shared_from_this<OmbraStatusAdapter> {
 public:
  static constexpr const char* kStatRegCmd = "im_open_status.stat_reg";
  static constexpr const char* kStatHelloCmd = "im_open_status.stat_hello";
  static constexpr std::int32_t kInitialHelloInterval = 270;
  static constexpr std::int32_t kResendTimeout = 8;
  static constexpr std::int32_t kResends = 2;

  explicit OmbraStatusAdapter(OmbraSDKProxy& proxy);
  ~OmbraStatusAdapter() override;

  void regStatus(const std::string& tinyId, std::shared_ptr<OmbraBindCallbackProtocol> cb);
  void unregStatus(const std::string& tinyId, std::shared_ptr<OmbraBindCallbackProtocol> cb);

  // The serialised stat_reg.ReqBody (no frame).
  static std::string pack(std::uint64_t tinyId, const std::string& guid, std::uint32_t cmd,
                          std::uint32_t status);
  // The registration result code of a framed reply (5 for a bad frame or body).
  std::int32_t unpack(const platform::Bytes& body);

  void onReqSucc(const platform::Bytes& body) override {}
  // Registration replies and failures arrive as inner answers; this is only the send path
  // refusing a registration at once, on the sending thread.
  void onReqFail(int code) override;
  bool answersInnerReq() const override { return true; }
  void onInnerReqSucc(const std::string& uin, const platform::Bytes& body) override;
  void onInnerReqFail(const std::string& uin, int reason) override;

  void checkStatHB();
  void startStatHB();
  void stopStatHB();

  std::int32_t hellointerval() const { return hellointerval_.load(); }
  void setHellointerval(std::int32_t s) { hellointerval_.store(s); }
  std::int32_t isOnline() const { return isOnline_.load(); }
  bool hasTimerForTesting() const { return hbTimer_.load() != 0; }

 private:
  void log(const std::string& text);
  // A registration that never went out: answers the bind waiting on it and ends that bind, so
  // the account can be bound again.
  void failUnsent(const std::string& tinyId, const std::shared_ptr<OmbraBindCallbackProtocol>& cb,
                  int code);

  OmbraSDKProxy& proxy_;
  std::atomic<std::int32_t> hellointerval_{kInitialHelloInterval};
  std::atomic<std::int32_t> isOnline_{0};
  std::int32_t isAutoUnreg_ = 0;  // never changed by this program
  std::atomic<std::uint64_t> hbTimer_{0};
};

// Request callback of one heartbeat pass.
class OmbraStatusHBAdapter : public OmbraReqCallbackProtocol {
 public:
  explicit OmbraStatusHBAdapter(std::weak_ptr<OmbraStatusAdapter> adapter)
      : adapter_(std::move(adapter)) {}
  void onReqSucc(const platform::Bytes& body) override;
  void onReqFail(int code) override;

 private:
  std::weak_ptr<OmbraStatusAdapter> adapter_;
};

// The status part of the access layer as the proxy and the delegate call it: registration,
// unregistration, the registration callback, and the guest start-up, log-in and refresh.
class OmbraStatusOps : public IOmbraStatusOps {
 public:
  explicit OmbraStatusOps(OmbraSDKProxy& proxy);
  void regStatus(const std::string& tinyId, std::shared_ptr<OmbraBindCallbackProtocol> cb) override;
  void unregStatus(const std::string& tinyId,
                   std::shared_ptr<OmbraBindCallbackProtocol> cb) override;
  std::shared_ptr<OmbraReqCallbackProtocol> statusCallback() override { return adapter_; }
  void guestStartUp() override;
  void guestLogin() override;
  void refreshGuestTicket() override;

  std::shared_ptr<OmbraStatusAdapter> adapter() const { return adapter_; }

 private:
  OmbraSDKProxy& proxy_;
  std::shared_ptr<OmbraStatusAdapter> adapter_;
};

// Creates the status part and registers it with the proxy (call before initialisation).
std::shared_ptr<OmbraStatusOps> InstallOmbraStatusOps(OmbraSDKProxy& proxy);

}  // namespace harl
