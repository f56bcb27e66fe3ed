#pragma once
// The connection framework's public entry. All framework work runs on "harlthread"
// (`HarlRunloop`); "harlsafethread" (`HarlSafeRunloop`) only delivers packet states upward.
// `HarlSDK` holds almost nothing: each operation reads the connection-state mirror on the
// calling thread, or hands the call to `HarlAdapter` on "harlthread".
//
// Kinds of operation:
//   read       runs on the calling thread against the mirror
//   direct     runs on the calling thread
//   post       queued on "harlthread"; the caller does not wait
//   wait       queued on "harlthread"; the caller blocks until it ran (inline on "harlthread")
//   main first off the main loop: re-sent to the main loop (not waiting), returns at once; on
//              the main loop the hop to "harlthread" happens (post or wait as listed)
//
// Thread safety: every operation from any thread. The framework is process-wide: the first
// `initWithAppId` builds it; later calls return the same instance.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "harl/HarlSDK/source/HarlDict.h"
#include "harl/HarlSDK/source/HarlIPInfo.h"
#include "platform/ThreadChecker.h"

namespace platform {
class Clock;
class MainLoop;
class RunLoopThread;
}  // namespace platform

namespace harl {

class HarlAdapter;
class HarlSDKCallbackProtocol;

// Where the framework finds the main loop and its clock. Set before the first
// `HarlSDK::initWithAppId` (tests); defaults: MainLoop::instance() and Clock::real().
struct HarlEnvironment {
  platform::MainLoop* mainLoop = nullptr;
  platform::Clock* clock = nullptr;
};
void SetHarlEnvironment(HarlEnvironment env);
HarlEnvironment GetHarlEnvironment();

// The framework thread "harlthread". Created on first use, lives as long as the process.
class HarlRunloop {
 public:
  static HarlRunloop& instance();
  // The instance is never destroyed but by the tests' reset: from then on, completions that
  // other threads still deliver (the HTTP client's) find no framework thread instead of a
  // destroyed one.
  ~HarlRunloop();
  platform::RunLoopThread& thread() { return *thread_; }
  const std::string& threadName() const { return name_; }
  // Marks the thread as terminating (nothing in the product stops it).
  void setIsTerminal(bool terminal) { isTerminal_ = terminal; }

 private:
  friend class HarlSDK;
  HarlRunloop();
  std::string name_ = "harlthread";
  std::unique_ptr<platform::RunLoopThread> thread_;
  bool isTerminal_ = false;
};

// The thread "harlsafethread" that delivers packet states.
class HarlSafeRunloop {
 public:
  static HarlSafeRunloop& instance();
  platform::RunLoopThread& thread() { return *thread_; }
  const std::string& threadName() const { return name_; }

 private:
  friend class HarlSDK;
  HarlSafeRunloop();
  std::string name_ = "harlsafethread";
  std::unique_ptr<platform::RunLoopThread> thread_;
};

class HarlSDK : public std::enable_shared_from_this<HarlSDK> {
 public:
  static std::shared_ptr<HarlSDK> sharedInstance();
  // Stores the app id and the upper callback object and starts the framework (both threads,
  // the module set, the modules' wiring). Main first, waiting.
  static std::shared_ptr<HarlSDK> initWithAppId(int appId,
                                                std::weak_ptr<HarlSDKCallbackProtocol> callback);
  ~HarlSDK();

  int appId() const { return appId_; }

  // Direct.
  std::int32_t getNextAppSeqId();
  std::int32_t getNextSendPacketSeqId() { return getNextAppSeqId(); }
  void assignSSOSvr(const std::string& ip, int port, int protocol);
  std::string getIMSI();
  std::string GetClientIP();
  std::optional<std::string> getClientSecurity(const Dict& d);
  void reportConnCost();
  void reportHttpCost(const Dict&) {}
  bool isSpecialIpUsed() const { return false; }
  std::optional<std::vector<HarlIPInfo>> getProxyIpListByServiceType(int) const {
    return std::nullopt;
  }

  // Main first.
  void connect();          // post
  void switchIPConnect();  // wait
  void disconnect();       // wait
  void bgConnect();        // wait
  void bgDisconnect();     // wait

  // Post.
  void switchHttpConn(bool isHttp);
  void notifyPreLogin(const Dict& d);
  void notifyLoginSuccess(const Dict& d);
  void notifyRefreshSigs(const Dict& d);
  void notifyClearSigs(const Dict& d);
  void notifyLogout(const Dict& d);
  void cancelPacket(int seq);
  void setHistorySigs(const Dict& d);
  void clearHistorySigs();
  void clearSendQueue();
  void debugInvoke(const Dict& d);
  void updateHarlParam(const Dict& d);
  void updateVoDataInHarl(const Dict& d);
  void updateNetIP(const Dict& d);
  void setFlowSaveMode(const Dict& d);
  void enableEventLogReport(const Dict& d);
  void setNetTestWhiteList(const Dict& d);
  // The adapter has no counterpart: no effect, never fails.
  void setMptcpConfig(const Dict& d);
  void refreshSSOServerList();
  void setLanguageLCID(const std::string& lcid);
  void setOpenAppid(const std::string& appid);

  // Sends one SSO request; returns its sequence number at once ("seqId" of `d` when given,
  // else a new application number). The request is validated later on "harlthread".
  std::int32_t sendPacket(const Dict& d);

  // Wait.
  // Sets "account" in `sigs`; always false (also for a null dictionary).
  bool checkHarlHistorySigs(const std::string& account, Dict* sigs);
  std::optional<Dict> SSOPack(const Dict& d);
  std::optional<Dict> SSOUnpack(const Dict& d);
  void assignAuthForQuickReply(const Dict& d);
  void setExternalIMEI(const std::string& imei);
  std::string getIMEI();
  int getBlockPakcetCount();

  // Read.
  bool isConnecting();
  bool isConnected();
  int getConnType();
  bool isBgConnecting();
  bool isBgConnected();
  int getBgConnType();
  bool isPollIpOver();
  int getServerTimeDiff();
  int getCurrentConnMode();
  int getPhoneNetworkType();
  std::vector<HarlIPInfo> getHttpIPList();

  HarlAdapter& adapterForTesting() { return *adapter_; }
  // Sees every record `sendPacket` numbers itself (with its new "seqId"), on the calling thread.
  void setSendObserverForTesting(std::function<void(const Dict&)> observer) {
    sendObserver_ = std::move(observer);
  }
  // Stops both threads and forgets the framework, so the next `initWithAppId` starts afresh.
  static void resetForTesting();
  // The framework's stop at the process's end (stage kAccess, registered when the first of its
  // threads is made): every request still pending fails with reason 3 (logged out) and is
  // reported upward; then "harlthread", the callback queue and "harlsafethread" are shut down
  // in that order, each running what it holds (so the reports reach the upper object), and
  // joined. The framework stays closed: later work is refused, and a thread made later is shut
  // down at once. True when every thread has ended.
  static bool endForProcess();

 private:
  HarlSDK(int appId, std::weak_ptr<HarlSDKCallbackProtocol> callback);
  void initHarlSDK();
  void post(std::function<void(HarlAdapter&)> work);
  void wait(std::function<void(HarlAdapter&)> work);
  // True when the call may go on here; false when it was re-sent to the main loop.
  bool onMainOrResend(std::function<void()> resend);

  int appId_;
  std::weak_ptr<HarlSDKCallbackProtocol> callback_;
  std::shared_ptr<HarlAdapter> adapter_;
  std::mutex seqMu_;
  std::int32_t appSeqId_ = 0;  // guarded by seqMu_
  struct Ticks;
  std::unique_ptr<Ticks> ticks_;
  std::function<void(const Dict&)> sendObserver_;
  // Posted and waited work runs on "harlthread", whichever thread asked for it.
  platform::ThreadChecker harlChecker_ = platform::ThreadChecker::forRunLoopNamed("harlthread");
};

}  // namespace harl
