#pragma once
// The access layer: the one object through which the messaging SDK, the login SDK and the
// audio/video relay reach the connection framework. A process-wide singleton that owns the
// framework (`HarlSDK`), its callback object (`HarlDelegate`) and the tables that tie
// identifiers to tiny ids and requests to callbacks.
//
// Tables (all VoLockDictionary, any thread):
//   connDic      identifier → tiny id text: accounts whose tickets went to the framework
//   bindingUin   tiny id text → bind callback: binds whose registration is outstanding
//   bindedUin    identifier → tiny id text: accounts registered online
//   seq2uin      sequence number text → uin text, for requests sent with a callback
//   sendque      sequence number text → parked "ombra.http" request
//   resendqueue  sequence number text → resendable status registration
//
// Every request with a callback is answered exactly once: refusals at once on the caller's
// thread (the call then returns -2 or the framework's value), everything later by the delegate
// on "harlsafethread". A send holds sendMu_ from handing the record to the framework until
// its callback is stored, and the delegate passes through the same lock before looking a
// packet state up, so an immediate answer cannot overtake its own registration.
//
// Thread safety: every operation from any thread. Initialisation is serialised by initMu_;
// flags set before initialisation are read by it. Sends count themselves in and out of a gate:
// `resetForTesting` closes it (a send arriving later is refused with 11) and waits for the sends
// inside to return before it stops the framework and deletes the proxy, so a send on another
// thread never stores its callback into tables that are being freed.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "harl/OMBRASDK/OmbraProtocols.h"
#include "harl/OMBRASDK/VoLockDictionary.h"

namespace harl {

class HarlDelegate;
class HarlSDK;
class IOmbraStatusOps;

// The access layer's settings ("harl.ombra_test_server": the access server used when the
// environment is 1, default "127.0.0.1"; port 80 and protocol 0 are fixed).
void RegisterOmbraSettings();

class OmbraSDKProxy {
 public:
  static OmbraSDKProxy& sharedInstance();
  // Forgets the singleton, waits for the sends in flight on other threads, stops the framework
  // and deletes the proxy (tests only). A caller still holding the old reference may only be
  // inside `sendMsgWithID` meanwhile.
  static void resetForTesting();
  // The access layer's stop at the process's end (stage kAccess, registered by the first
  // initialisation): later sends are refused with 11 at once, the sends in flight finish, the
  // background timer goes, then the framework ends (`HarlSDK::endForProcess`: what is pending
  // fails with reason 3). The proxy itself is kept for callers still holding it.
  static bool endForProcess();

  // Initialises once (later calls change nothing). Framework app id 0 means 537049206.
  OmbraSDKProxy& initWithAppid(std::int32_t harlAppid, std::int32_t sdkAppid, std::int32_t accType);
  // Guest mode, then initWithAppid(0, sdkAppid, 0).
  OmbraSDKProxy& initOmbra(std::int32_t sdkAppid);

  // Take effect only before initialisation (closeLocalLog at any time).
  void setSupportGuestMode() { guestmode_ = 1; }
  void setShortConn() { isShortConn_ = 1; }
  void closeLocalLog() { closeLocal_ = 1; }
  void setEnv(std::int32_t env);

  void setConnectionListener(std::shared_ptr<OmbraConnListenerProtocol> l);
  void setLogListener(std::shared_ptr<OmbraLogListenerProtocol> l);
  void setUserStatusListener(std::shared_ptr<OmbraUserStatusListenerProtocol> l);
  // Lost when made before initialisation.
  void addPushListener(const std::string& cmd, std::shared_ptr<OmbraPushListenerProtocol> l);
  void setOpenAppid(const std::string& appid);
  static void setHarlFilePath(const std::string& path);

  std::string getSDKVer() const;
  std::string getHarlAppid() const { return "537049206"; }
  int getNetType();
  bool isConnected();
  void disconnect();
  std::optional<std::string> getIdentifier() const;

  // Background timer: 170 s after entering the background the link is closed; coming back
  // reopens it when it was closed so. On the caller's run-loop thread, else on the main loop.
  void applicationWillEnterBackground();
  void applicationWillEnterForeground();
  void bgDisConnect();

  // Log lines: to the log listener (on the caller's thread).
  void log(int level, const std::string& tag, const std::string& msg);
  void applog(int level, const std::string& tag, const std::string& msg);
  void reportUserData();

  // Sends one SSO request. Returns the framework's sequence number, -1 when parked, -2 when
  // refused (the callback already got 3 or 11), or the framework's value when it refused.
  std::int32_t sendMsgWithID(const std::optional<std::string>& identifier, const std::string& cmd,
                             const platform::Bytes& body, std::int32_t timeout,
                             std::shared_ptr<OmbraReqCallbackProtocol> cb);
  static std::string getReqKey(const std::string& cmd, std::int32_t seq);
  static bool isZeroKeyCmd(const std::string& cmd);
  void clearCb(std::int32_t seq);
  // Sends the parked requests again under the guest identifier and empties the park; a record
  // that cannot be sent now is answered with 3.
  void flushSendQueue();

  // Binding (OmbraBinding.cc): hands the login SDK's tickets for `identifier` to the framework
  // and registers the account online; `cb` (may be null) gets one result. Unbinding answers
  // `onSucc` at once and sends the unregistration. The access layer's own log-in exchanges a
  // user signature for tickets, then binds.
  void bindID(const std::string& identifier, std::shared_ptr<OmbraBindCallbackProtocol> cb);
  void unbindID(const std::string& identifier, std::shared_ptr<OmbraBindCallbackProtocol> cb);
  void login(const std::string& identifier, const std::string& userSig, const std::string& appid3rd,
             const std::string& accType, std::shared_ptr<OmbraBindCallbackProtocol> cb);
  bool isBinding(const std::string& tinyId) const;
  bool isUinLogin(const std::string& tinyId) const;
  // The identifier bound to `tinyId` in connDic (the last one found), or nullopt.
  std::optional<std::string> identifierForUin(const std::string& tinyId) const;
  void regStatus(const std::string& tinyId, std::shared_ptr<OmbraBindCallbackProtocol> cb);
  void unregStatus(const std::string& tinyId, std::shared_ptr<OmbraBindCallbackProtocol> cb);
  void setStatusOps(std::shared_ptr<IOmbraStatusOps> ops);
  std::shared_ptr<IOmbraStatusOps> statusOps() const;

  bool isInit() const { return isInit_.load() == 1; }
  std::int32_t sdkAppid() const { return sdkAppid_; }
  std::int32_t accType() const { return accType_; }
  const std::string& guid() const { return guid_; }
  void setOmbraID(std::optional<std::string> id);

  std::shared_ptr<HarlSDK> harlSDK() const { return harlsdk_; }
  std::shared_ptr<HarlDelegate> delegate() const { return delegate_; }
  VoLockDictionary<std::string>& connDic() { return *connDic_; }
  VoLockDictionary<OmbraBindCallbackProtocol>& bindingUin() { return *bindingUin_; }
  VoLockDictionary<std::string>& bindedUin() { return *bindedUin_; }
  VoLockDictionary<std::string>& seq2uin() { return *seq2uin_; }
  VoLockDictionary<OmbraPackInfo>& sendque() { return *sendque_; }
  VoLockDictionary<OmbraPackInfo>& resendqueue() { return *resendqueue_; }
  // The barrier the delegate passes before handling a packet state.
  void waitForPendingSends() { std::lock_guard<std::mutex> lock(sendMu_); }

 private:
  OmbraSDKProxy();
  // Counts a send in; false when the gate is closed (the send is counted all the same and must
  // leave).
  bool enterSend();
  void leaveSend();
  // Refuses the sends that come later and waits until those inside have left.
  void closeSendsAndWait();
  void logOmbra(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  std::mutex initMu_;
  std::atomic<std::int32_t> env_{0};
  std::int32_t sdkAppid_ = 0;
  std::int32_t accType_ = 0;
  std::atomic<std::int32_t> isInit_{0};
  std::atomic<std::uint32_t> guestmode_{0};
  std::atomic<std::uint32_t> isShortConn_{0};
  std::atomic<std::uint32_t> closeLocal_{0};
  std::atomic<std::uint32_t> isReportUser_{0};
  std::atomic<std::uint32_t> needReBind_{0};
  std::atomic<std::uint32_t> didBgDisconnect_{0};

  mutable std::mutex listenerMu_;
  std::shared_ptr<OmbraConnListenerProtocol> conncb_;          // guarded by listenerMu_
  std::shared_ptr<OmbraLogListenerProtocol> logcb_;            // guarded by listenerMu_
  std::shared_ptr<OmbraUserStatusListenerProtocol> statuscb_;  // guarded by listenerMu_
  std::shared_ptr<IOmbraStatusOps> statusOps_;                 // guarded by listenerMu_
  std::optional<std::string> ombraID_;                         // guarded by listenerMu_

  // Set during initialisation, read-only afterwards.
  std::shared_ptr<HarlDelegate> delegate_;
  std::shared_ptr<HarlSDK> harlsdk_;
  std::string guid_;
  std::shared_ptr<VoLockDictionary<OmbraPackInfo>> sendque_;
  std::shared_ptr<VoLockDictionary<OmbraPackInfo>> resendqueue_;
  std::shared_ptr<VoLockDictionary<std::string>> connDic_;
  std::shared_ptr<VoLockDictionary<OmbraBindCallbackProtocol>> bindingUin_;
  std::shared_ptr<VoLockDictionary<std::string>> bindedUin_;
  std::shared_ptr<VoLockDictionary<std::string>> seq2uin_;

  std::mutex sendMu_;

  std::mutex sendGateMu_;
  std::condition_variable sendGateIdle_;
  int sendsInFlight_ = 0;     // guarded by sendGateMu_
  bool sendsClosed_ = false;  // guarded by sendGateMu_

  std::mutex bgMu_;
  struct BgTimer;
  std::shared_ptr<BgTimer> bgTimer_;  // guarded by bgMu_
};

}  // namespace harl
