#pragma once
// The network manager: decides when the framework connects, over which channel (the TCP
// engine or the HTTP channel) and whether to the next server or the list from the start. Every
// input (application calls, reachability changes, engine events, the packet module's demands)
// becomes a reconnect decision for a numbered reason; a decision clears the current connection
// and starts a new one at once or after a delay, unless the reason says to stay disconnected,
// the network is unreachable, or builds have been too frequent.
//
// Connection modes: 0 unknown (at creation), 1 TCP, 2 HTTP, 3 sideway HTTP (logs only).
// Flags: keepDisconnect (set at creation and by reasons 1 and 35, cleared by 2 and 3);
// notStable (a socket error was seen, until the next build starts); delayConnect (a delayed
// build is pending); unreachableAtConnect (the application connected while unreachable: the
// next reachability change builds at once).
// Frequency: the last 30 build starts are kept in a ring; a build is refused when n builds
// already started within 60 s (n = 20 for reachability changes, 15 for socket errors and
// server demands, 30 otherwise); the first refusal of a run is reported upward (state 1).
// Fallback: a failed build arms one timer (a later failure re-arms it, a successful build
// cancels it); its expiry decides again with reason 41 in the stored mode. The wait is short
// ("harl.reconnect_quick_wait_sec", 5 s) while the link was last ready less than
// "harl.reconnect_recent_link_sec" (480 s) ago, so a server restart costs seconds; otherwise,
// and before any link was ready, it is "harl.reconnect_wait_sec" (120 s). The waits are read
// when the manager is made.
//
// Every duration runs on the injected clock's monotonic time; the idle test reads the
// wall-clock last-send record. Lives on "harlthread", except `GetClientIP`, `connMode` and
// `GetBgConnState`, which any thread may read.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "harl/HarlSettings.h"
#include "harl/base/HarlThreadChecker.h"
#include "harl/base/HarlTimer.h"
#include "harl/net/IHarlHttpEngineEx.h"
#include "harl/net/IHarlNetworkMgrInterface.h"
#include "harl/net/IHarlPacketNetworkMgr.h"
#include "harl/net/NetworkEnv.h"
#include "harl/net/TcpEngine.h"

namespace platform {
class Clock;
}

namespace harl {

class CHarlConnModeInfo;
class HarlParamMgr;
class IHarlDataDelegate;
class IHarlNetworkMgrObserver;
struct HarlLastSendRecord;

// The name a connect reason is logged with ("unknown" outside the table).
const char* HarlConnectReasonName(int reason);

// Upward notices and the neighbours' views the manager reads.
class IHarlNetworkMgrNotices {
 public:
  virtual ~IHarlNetworkMgrNotices() = default;
  // channel 1 TCP, 4 HTTP; state 1 too frequent, 2 connecting, 3 connected, 4 and 6 build
  // failed, 5 disconnected.
  virtual void NotifyNetworkState(int reason, int channel, int state, const std::string& ip,
                                  int port, int connNum) = 0;
  virtual void NotifyApnState(int state) = 0;  // 1 WWAN, 2 Wi-Fi, 3 unreachable
  virtual void NotifyPollIpUpdated(int flag) = 0;
  virtual void NotifySocketHandle(int handle) = 0;
  virtual void NotifySocketFlowFlush() = 0;
  // The upper layer's view that the TCP channel is connected.
  virtual bool isTcpConnected() = 0;
  virtual void cancelConnAndRecvEvent() = 0;
};

class HarlNetworkMgrModule : public IHarlNetworkMgrInterface,
                             public IHarlPacketNetworkMgr,
                             public IHarlNetEnvEvent,
                             public IHarlTcpEngineEvent,
                             public IHarlHttpEngineExEvent {
 public:
  static constexpr int kRingSize = 30;
  static constexpr std::int64_t kIdleLimitSec = 1200;

  // Neighbours are borrowed and outlive the manager. Engines and checkers left null are made
  // here: the TCP engine over `engineNeighbours`, the HTTP channel that fails every build, and
  // checkers that do nothing.
  struct Deps {
    platform::Clock* clock = nullptr;
    const HarlParamMgr* params = nullptr;
    IHarlNetworkEnv* env = nullptr;
    CHarlConnModeInfo* connModeInfo = nullptr;
    HarlLastSendRecord* lastSend = nullptr;
    IHarlNetworkMgrNotices* notices = nullptr;
    IHarlTcpEngine* tcpEngine = nullptr;
    IHarlTcpEngineNeighbours* engineNeighbours = nullptr;
    IHarlHttpEngineEx* httpEngine = nullptr;
    IHarlTcpChecker* tcpChecker = nullptr;
    IHarlNetworkChecker* networkChecker = nullptr;
  };

  explicit HarlNetworkMgrModule(Deps deps);
  ~HarlNetworkMgrModule() override;
  HarlNetworkMgrModule(const HarlNetworkMgrModule&) = delete;
  HarlNetworkMgrModule& operator=(const HarlNetworkMgrModule&) = delete;

  void Init(IHarlNetworkMgrObserver* observer, IHarlDataDelegate* dataDelegate);

  // IHarlNetworkMgrInterface (the framework adapter).
  void Init(IHarlPacketAdapterInterface* packetModule) override;
  void HarlConnect(bool background) override;
  void HarlSwitchIPConnect() override;
  void HarlDisConnect() override;
  std::int32_t GetBgConnState() override { return bgConnState_; }
  std::string GetClientIP() override;
  std::int32_t connMode() override { return connMode_; }
  void TcpCheckOkConnect();

  // IHarlNetworkMgr.
  bool IsWifi() override;
  void onPacketTimeout() override;
  void config(const std::string& text) override;

  // IHarlPacketNetworkMgr (the packet module).
  bool insureConnected() override;
  void trySendPacket() override;
  void reconnectCheck(int reason) override { reconnectCheckTcp(reason); }
  void reconnectCheckHttp(int reason) override { reconnectCheckHttpImpl(reason); }
  void reconnectCheckSidewayHttp(int reason) override;
  bool isTcpConnected() override;
  bool isHttpConnected() override;
  void setUin(std::uint64_t uin) override;
  void setAppId(std::uint32_t appId) override;
  void setIMEI(const std::string& imei) override;
  std::string connIP() override;
  int connPort() override;

  // IHarlNetEnvEvent.
  void onNetChange(int type) override;

  // IHarlTcpEngineEvent.
  void onConnectAttempt() override;
  void onConnectStart() override;
  void onConnectEnd(bool success) override;
  void onConnectError(std::int32_t state) override;
  void onDisConnect(std::int32_t reason) override;
  void onSigleDisConnect() override;
  void onPreSendData(std::int32_t socketHandle) override;
  void onPreSendDataFail() override;

  // IHarlHttpEngineExEvent.
  void onHttpConnectStart() override;
  void onHttpConnectEnd(bool success) override;
  void onHttpConnectError() override;
  void onHttpDisConnect() override;
  void onHttpSigleDisConnect() override;
  void onHttpPreSendData() override;

  // Multipath slots: kept for the channel that may use them; nothing raises them yet.
  void onMptcpConnectStartInternal();
  void onMptcpConnectStart();
  void onMptcpConnectEnd(bool success);
  void onMptcpConnectError(std::int32_t state);
  void onMptcpDisConnect();
  void onMptcpSigleDisConnect();
  void onMptcpPreSendData();
  void onMptcpPreSendDataFail();

  // Returns whether the reason was handled.
  bool reconnectCheckTcp(int reason);
  bool reconnectCheckHttpImpl(int reason);

  // Test views.
  bool keepDisconnectForTesting() const { return keepDisconnect_; }
  bool notStableForTesting() const { return notStable_; }
  bool delayConnectForTesting() const { return delayConnect_; }
  bool tooFrequentLatchForTesting() const { return tooFrequentLatch_; }
  bool netChangeTimerForTesting() const { return netChangeTimer_ != nullptr; }
  bool fallbackTimerForTesting() const { return autoCheckTimer_ != nullptr; }
  // The wait of the pending fallback, in seconds (0 when none is pending).
  double fallbackWaitForTesting() const { return autoCheckTimer_ ? fallbackWaitSec_ : 0; }
  bool delayTimerForTesting() const { return delayTimer_ != nullptr; }
  int lastReasonForTesting() const { return lastReason_; }
  double delayForTesting(int which) const {
    return which == 0 ? wifiDelay_ : which == 1 ? wwanDelay_ : socketErrorDelay_;
  }
  IHarlTcpEngine& tcpEngineForTesting() { return *tcp_; }
  // The fallback's parts as wired (the idle stand-ins when none was given).
  IHarlHttpEngineEx* httpEngineForTesting() const { return http_; }
  IHarlTcpChecker* tcpCheckerForTesting() const { return tcpChecker_; }
  IHarlNetworkChecker* networkCheckerForTesting() const { return networkChecker_; }

 private:
  struct StartRecord {
    int reason = 0;
    std::int64_t timeMs = 0;
    bool used = false;
  };

  void decideByMode(int reason);
  void wifiCase();
  void startConnect(bool changeAddress, double delaySec);
  void startConnectImpl(bool changeAddress);
  bool isConnectOpTooFrequent(int reason, bool* opened);
  void startHttpConnect(bool changeAddress);
  void reconnectCheckMptcp(int reason);
  void doAutoConnCheckOnConnFail();
  bool unreachable();
  void cancelCheckers();
  void notifyState(int channel, int state, const std::string& ip = std::string(), int port = 0,
                   int connNum = 0);
  void updateClientIP();
  std::int64_t nowMs() const;

  static int OnDelayTimer(void* self);
  static int OnAutoCheckTimer(void* self);
  static int OnNetChangeTimer(void* self);

  Deps d_;
  std::unique_ptr<IHarlTcpEngine> ownTcp_;
  std::unique_ptr<IHarlHttpEngineEx> ownHttp_;
  std::unique_ptr<IHarlTcpChecker> ownTcpChecker_;
  std::unique_ptr<IHarlNetworkChecker> ownNetworkChecker_;
  IHarlTcpEngine* tcp_ = nullptr;
  IHarlHttpEngineEx* http_ = nullptr;
  IHarlTcpChecker* tcpChecker_ = nullptr;
  IHarlNetworkChecker* networkChecker_ = nullptr;
  IHarlNetworkMgrObserver* observer_ = nullptr;

  std::atomic<std::int32_t> connMode_{0};
  std::atomic<std::int32_t> bgConnState_{0};
  int lastReason_ = 0;
  int startReason_ = 0;
  int startNetStatus_ = 0;
  bool keepDisconnect_ = true;
  bool notStable_ = false;
  bool delayConnect_ = false;
  bool unreachableAtConnect_ = false;
  bool delayedChangeAddress_ = false;
  StartRecord startRecords_[kRingSize];
  int startPos_ = 0;
  bool tooFrequentLatch_ = false;
  std::optional<std::int64_t> lastStartTimeMs_;
  int frequencyChecks_ = 0;
  double wifiDelay_ = 0.1;
  double wwanDelay_ = 0.1;
  double socketErrorDelay_ = 0.1;
  ReconnectWaits waits_;
  // When a link was last known ready: stamped when a build gives one, while it carries requests
  // and when it is lost. A long-lived link dropped by a server restart counts as ready just now.
  std::optional<std::int64_t> lastReadyMs_;
  bool linkReady_ = false;  // a built link is up (until it is cleared)
  double fallbackWaitSec_ = 0;

  TTimerCallBack delayCb_{&OnDelayTimer, this};
  TTimerCallBack autoCheckCb_{&OnAutoCheckTimer, this};
  TTimerCallBack netChangeCb_{&OnNetChangeTimer, this};
  std::unique_ptr<TimerHolder> delayTimer_, autoCheckTimer_, netChangeTimer_;

  mutable std::mutex clientIpMu_;  // guards clientIp_
  std::string clientIp_;
  // Posted tryWrite tasks check it, so none runs after the manager is gone.
  std::shared_ptr<bool> token_ = std::make_shared<bool>(true);
  platform::ThreadChecker checker_ = HarlThreadChecker();
};

}  // namespace harl
