/*
 * Decides when the TCP or HTTP link is torn down and rebuilt, driven by numeric connect reasons. A
 * reason goes to the check of the current mode, which records it in lastReason_, clears the links
 * and asks for a build where the reason calls for one. TCP builds pass through startConnect, an
 * optional delay and startConnectImpl with its frequency limit; HTTP builds start at once.
 * insureConnected is the sending side's way in and raises reason 31 when no link is up. Init must
 * come first, and keepDisconnect_ blocks building until reason 2 or 3 lifts it.
 */
#include "harl/net/NetworkMgrModule.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "harl/base/HarlLog.h"
#include "harl/net/HarlLastSendRecord.h"
#include "harl/net/HarlParamMgr.h"
#include "harl/net/NetworkMgrModuleDetail.h"
#include "harl/net/PacketModule.h"
#include "harl/net/ServerListInfoTable.h"
#include "platform/Clock.h"
#include "platform/RunLoopThread.h"

namespace harl {
namespace {

bool In(int v, std::initializer_list<int> list) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

// The text is not just for logs: startConnectImpl also hands it to the TCP engine's buildConnect.
// Codes without a case give "unknown".
const char* HarlConnectReasonName(int reason) {
  switch (reason) {
    case 1:
      return "AppInvoke_Disconnect";
    case 2:
      return "AppInvoke_Connect";
    case 3:
      return "AppInvoke_SwitchIPConnect";
    case 11:
      return "Apn_NotReachable";
    case 12:
      return "Apn_ReachableViaWWAN";
    case 13:
      return "Apn_ReachableViaWIFI";
    case 14:
      return "Apn_ReachableNeedVerify";
    case 21:
      return "SocketReset";
    case 22:
      return "SocketWirteError";
    case 23:
      return "SocketReadError";
    case 24:
      return "SocketStreamErrorOccurred";
    case 25:
      return "SocketStreamEndEncountered";
    case 31:
      return "InsureConnectCheck";
    case 32:
      return "ConsecutivePacketTimeout";
    case 33:
      return "ServerConnectFull";
    case 34:
      return "ConfigPushReconnect";
    case 35:
      return "ServerForceDisconnect";
    case 41:
      return "AutoCheckConnect";
    case 51:
      return "ModeToHttp";
    case 52:
      return "ModeToHttpM";
    case 53:
      return "ModeToTcp";
    case 54:
      return "ModeToTcpM";
    case 55:
      return "HttpTimeout";
    case 56:
      return "HttpError";
    case 57:
      return "HttpRecvOther";
    case 61:
      return "TcpCheckToTcp";
    default:
      return "unknown";
  }
}

// --- The HTTP channel stand-in ---

void HarlNoHttpEngineEx::buildHttpConnect(bool, bool) {
  platform::RunLoopThread* loop = HarlThread();
  if (loop == nullptr) loop = platform::RunLoopThread::current();
  if (loop == nullptr || event_ == nullptr) return;
  HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "no http channel: the build fails");
  std::weak_ptr<bool> token = token_;
  IHarlHttpEngineExEvent* event = event_;
  // The failure is posted, not reported from inside the call, so the manager finishes its own step
  // before it reacts. If the engine is destroyed first, the token has expired and the task does
  // nothing.
  loop->post([token, event] {
    if (!token.expired()) event->onHttpConnectEnd(false);
  });
}

// --- The manager ---

HarlNetworkMgrModule::HarlNetworkMgrModule(Deps deps) : d_(deps), waits_(ReconnectWaitSettings()) {
  tcp_ = d_.tcpEngine;
  if (tcp_ == nullptr) {
    ownTcp_ = std::make_unique<HarlTcpEngine>(d_.engineNeighbours, d_.params);
    tcp_ = ownTcp_.get();
  }
  http_ = d_.httpEngine;
  if (http_ == nullptr) {
    ownHttp_ = std::make_unique<HarlNoHttpEngineEx>();
    http_ = ownHttp_.get();
  }
  tcpChecker_ = d_.tcpChecker;
  if (tcpChecker_ == nullptr) {
    ownTcpChecker_ = std::make_unique<HarlIdleTcpChecker>();
    tcpChecker_ = ownTcpChecker_.get();
  }
  networkChecker_ = d_.networkChecker;
  if (networkChecker_ == nullptr) {
    ownNetworkChecker_ = std::make_unique<HarlIdleNetworkChecker>();
    networkChecker_ = ownNetworkChecker_.get();
  }
}

HarlNetworkMgrModule::~HarlNetworkMgrModule() {
  *token_ = false;
  // OnDelayTimer gets a bare pointer to this manager, so a pending timer must not outlive it.
  delayTimer_.reset();
  autoCheckTimer_.reset();
  netChangeTimer_.reset();
  // The engines report nothing more to a manager that is going away.
  tcp_->setEvent(nullptr);
  http_->setEvent(nullptr);
}

std::int64_t HarlNetworkMgrModule::nowMs() const { return d_.clock->nowMs(); }

void HarlNetworkMgrModule::Init(IHarlNetworkMgrObserver* observer,
                                IHarlDataDelegate* dataDelegate) {
  LANTREL_DCHECK_ON(checker_);
  observer_ = observer;
  connMode_ = EHarlConnMode_Unknown;
  // Together with the unknown mode this keeps both links down until the application connects:
  // HarlConnect picks the mode, and its reason 2 lifts the flag.
  keepDisconnect_ = true;
  notStable_ = delayConnect_ = unreachableAtConnect_ = false;
  tcp_->setEvent(this);
  tcp_->setDataDelegate(dataDelegate);
  http_->setEvent(this);
  http_->setDataDelegate(dataDelegate);
  for (auto& r : startRecords_) r = StartRecord();
  startPos_ = 0;
  // Seconds, in force until config replaces them.
  wifiDelay_ = wwanDelay_ = socketErrorDelay_ = 0.1;
}

void HarlNetworkMgrModule::Init(IHarlPacketAdapterInterface* packetModule) {
  LANTREL_DCHECK_ON(checker_);
  // The interfaces are unrelated by inheritance, so these casts search the module's real class. A
  // module that does not implement one of them yields null for it.
  Init(dynamic_cast<IHarlNetworkMgrObserver*>(packetModule),
       dynamic_cast<IHarlDataDelegate*>(packetModule));
}

// Takes three delays in milliseconds, parted by bars: Wi-Fi, WWAN, socket error. "1500|300|x"
// gives 1.5 s, 0.3 s and 0, because atoi reads text without digits as 0, and startConnect builds
// at once on 0. Fewer than three fields change nothing; further fields are ignored.
void HarlNetworkMgrModule::config(const std::string& text) {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "HarlNetworkMgrModule config:%s", text.c_str());
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t bar = text.find('|', start);
    parts.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  if (parts.size() < 3) return;
  double values[3];
  for (int i = 0; i < 3; ++i) {
    values[i] = static_cast<double>(std::atoi(parts[i].c_str())) / 1000.0;
  }
  wifiDelay_ = values[0];
  wwanDelay_ = values[1];
  socketErrorDelay_ = values[2];
}

void HarlNetworkMgrModule::notifyState(int channel, int state, const std::string& ip, int port,
                                       int connNum) {
  // The reason sent along is the latest one recorded, so lastReason_ has to be set before a state
  // is reported.
  if (d_.notices != nullptr) {
    d_.notices->NotifyNetworkState(lastReason_, channel, state, ip, port, connNum);
  }
}

bool HarlNetworkMgrModule::unreachable() { return d_.env == nullptr || d_.env->netStatus() == 0; }

bool HarlNetworkMgrModule::IsWifi() {
  LANTREL_DCHECK_ON(checker_);
  return d_.env != nullptr && d_.env->netStatus() == 1;
}

void HarlNetworkMgrModule::cancelCheckers() {
  tcpChecker_->cancelTcpCheck();
  networkChecker_->cancelTcpCheck();
}

// With the mode still unknown the reason is logged and dropped, so neither link is touched.
void HarlNetworkMgrModule::decideByMode(int reason) {
  switch (connMode_.load()) {
    case EHarlConnMode_Tcp:
      reconnectCheckTcp(reason);
      break;
    case EHarlConnMode_Http:
      reconnectCheckHttpImpl(reason);
      break;
    case EHarlConnMode_SidewayHttp:
      reconnectCheckSidewayHttp(reason);
      break;
    default:
      netmgr_detail::LogUnknownMode();
      break;
  }
}

// --- Application calls ---

void HarlNetworkMgrModule::HarlConnect(bool background) {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "====## HarlConnect, isBgConn:%d", background ? 1 : 0);
  auto reportConnected = [&] {
    notifyState(netmgr_detail::kChannelTcp, 2);
    notifyState(netmgr_detail::kChannelTcp, 3, tcp_->connIP(), tcp_->connPort(), tcp_->connNum());
  };
  // The foreground takes over a TCP link built for the background and replays its states without a
  // rebuild. A second foreground call does not come this way: bgConnState_ is then 1, and reason 2
  // clears the link and builds a new one.
  if (!background && bgConnState_ == 2 && tcp_->isConnected()) {
    HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "====## Reuse bg connection");
    bgConnState_ = 1;
    reportConnected();
    return;
  }
  bgConnState_ = background ? 2 : 1;
  http_->clearHttpConnect(0);
  if (tcp_->isConnecting() || http_->isConnecting()) {
    HARL_LOG(1, netmgr_detail::kNetworkMgrTag,
             tcp_->isConnecting() ? "====## tcp already connecting, return"
                                  : "====## http already connecting, return");
    if (d_.notices != nullptr && d_.notices->isTcpConnected()) reportConnected();
    return;
  }
  // Read anew on each connect that gets this far, so a mode set by an earlier switch to HTTP or
  // TCP does not stick.
  connMode_ = d_.connModeInfo->GetConnMode();
  decideByMode(2);
}

void HarlNetworkMgrModule::HarlSwitchIPConnect() {
  LANTREL_DCHECK_ON(checker_);
  // A build already under way is left to finish. Otherwise reason 3 rebuilds in the current mode
  // with a change of address.
  if (tcp_->isConnecting() || http_->isConnecting()) return;
  decideByMode(3);
}

void HarlNetworkMgrModule::HarlDisConnect() {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "HarlDisConnect");
  bgConnState_ = 0;
  // Reason 1 sets keepDisconnect_, so later network changes or send attempts do not bring the link
  // back.
  decideByMode(1);
  HARL_LOG(3, netmgr_detail::kNetworkMgrTag, "DoAutoConnCheck-OnAppDisconn");
}

std::string HarlNetworkMgrModule::GetClientIP() {
  // Callers may be on another thread, so the text is copied under the lock that updateClientIP
  // takes to write it.
  std::lock_guard<std::mutex> lock(clientIpMu_);
  return clientIp_;
}

void HarlNetworkMgrModule::updateClientIP() {
  // The engine is asked before the lock is taken, so a reader waits for a string copy at most.
  std::string ip = tcp_->connClinetIP();
  std::lock_guard<std::mutex> lock(clientIpMu_);
  clientIp_ = ip;
}

// --- Decisions ---

bool HarlNetworkMgrModule::reconnectCheckTcp(int reason) {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "====## reconnectCheck, reason = %s",
           HarlConnectReasonName(reason));
  cancelCheckers();
  if (In(reason, {1, 11, 12, 13, 35}) && d_.notices != nullptr) {
    d_.notices->cancelConnAndRecvEvent();
  }
  lastReason_ = reason;

  // Wi-Fi appearing under a live link does not clear that link; wifiCase decides whether to probe
  // for a better one.
  if (reason == 13 && (tcp_->isConnected() || http_->isConnected())) {
    notStable_ = delayConnect_ = false;
    wifiCase();
    return true;
  }
  tcp_->clearConnect(reason);
  http_->clearHttpConnect(0);
  notStable_ = delayConnect_ = false;
  // The flag survives reasons 12 and 13 because they use it: after a connect without network, the
  // first network to appear is used with delay 0 in place of wwanDelay_ or wifiDelay_.
  if (reason != 12 && reason != 13) unreachableAtConnect_ = false;

  switch (reason) {
    case 1:
    // A forced disconnect by the server holds like one by the application: nothing is built until
    // reason 2 or 3.
    case 35:
      keepDisconnect_ = true;
      return true;
    case 2:
      if (d_.notices != nullptr) d_.notices->NotifyPollIpUpdated(0);
      keepDisconnect_ = false;
      startConnect(false, 0);
      return true;
    case 3:
      keepDisconnect_ = false;
      startConnect(true, 0);
      return true;
    // These reasons speak against the present server, so the build starts at once and asks for
    // another address.
    case 32:
    case 33:
    case 34:
    case 41:
      startConnect(true, 0);
      return true;
    case 11:
    case 14:
      return true;
    case 12:
      netChangeTimer_.reset();
      startConnect(false, unreachableAtConnect_ ? 0 : wwanDelay_);
      return true;
    case 13:
      wifiCase();
      return true;
    case 21:
      startConnect(true, 1.0);
      return true;
    case 22:
    case 23:
    case 24:
    case 25:
      // Makes insureConnected refuse packets until the rebuild starts; startConnectImpl clears it.
      notStable_ = true;
      startConnect(true, socketErrorDelay_);
      return true;
    case 31:
      startConnect(false, socketErrorDelay_);
      return true;
    case 53:
    case 61:
      connMode_ = EHarlConnMode_Tcp;
      startConnect(false, 0);
      return true;
    case 51:
    case 52:
    case 54:
    case 55:
    case 56:
    case 57:
      HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "no, tcp not here, reason:%s",
               HarlConnectReasonName(reason));
      return true;
    default:
      return false;
  }
}

// A live link that was started on WWAN stays up while Wi-Fi servers are probed, with a timer
// bounding the wait. In the other cases a build is requested, and startConnectImpl drops it if TCP
// is still connected.
void HarlNetworkMgrModule::wifiCase() {
  netChangeTimer_.reset();
  if (startNetStatus_ == 2 && (tcp_->isConnected() || http_->isConnected())) {
    netChangeTimer_ = std::make_unique<TimerHolder>();
    netChangeTimer_->Start(false, &netChangeCb_, d_.params->networkChangeTimeout());
    networkChecker_->startTcpCheck();
    return;
  }
  startConnect(false, unreachableAtConnect_ ? 0 : wifiDelay_);
}

// The HTTP counterpart of reconnectCheckTcp. It clears both links for each reason, Wi-Fi included,
// and builds without delay. Reason 51 also moves the mode to HTTP.
bool HarlNetworkMgrModule::reconnectCheckHttpImpl(int reason) {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "====## reconnectCheckHttp, reason = %s",
           HarlConnectReasonName(reason));
  cancelCheckers();
  if (In(reason, {1, 11, 12, 13, 35}) && d_.notices != nullptr) {
    d_.notices->cancelConnAndRecvEvent();
  }
  lastReason_ = reason;
  tcp_->clearConnect(reason);
  http_->clearHttpConnect(reason);
  switch (reason) {
    case 1:
    case 35:
      keepDisconnect_ = true;
      return true;
    case 11:
      return true;
    case 2:
      if (d_.notices != nullptr) d_.notices->NotifyPollIpUpdated(0);
      keepDisconnect_ = false;
      startHttpConnect(false);
      return true;
    case 12:
    case 13:
    case 31:
      startHttpConnect(false);
      return true;
    case 3:
      keepDisconnect_ = false;
      startHttpConnect(true);
      return true;
    case 32:
    case 33:
    case 34:
    case 41:
    case 55:
    case 56:
    case 57:
      startHttpConnect(true);
      return true;
    case 51:
      connMode_ = EHarlConnMode_Http;
      startHttpConnect(false);
      return true;
    case 14:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
    case 52:
    case 53:
    case 54:
    case 61:
      HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "no, http not here, reason:%s",
               HarlConnectReasonName(reason));
      return true;
    default:
      return false;
  }
}

void HarlNetworkMgrModule::reconnectCheckSidewayHttp(int reason) {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "====## reconnectCheckHttp, reason = %s",
           HarlConnectReasonName(reason));
}

// Applies the lasting effects of a reason, such as the disconnect flag or the mode, and clears
// both links, but starts no build. It also drops a waiting delay timer.
void HarlNetworkMgrModule::reconnectCheckMptcp(int reason) {
  HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "====## reconnectCheckMptcp, reason = %s",
           HarlConnectReasonName(reason));
  lastReason_ = reason;
  delayTimer_.reset();
  tcp_->clearConnect(reason);
  http_->clearHttpConnect(reason);
  notStable_ = delayConnect_ = unreachableAtConnect_ = false;
  if (reason == 1 || reason == 35) {
    keepDisconnect_ = true;
  } else if (reason == 2 || reason == 3) {
    keepDisconnect_ = false;
  } else if (reason == 53 || reason == 61) {
    connMode_ = EHarlConnMode_Tcp;
  } else if (In(reason, {51, 52, 54, 55, 56, 57})) {
    HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "no, tcp not here, reason:%s",
             HarlConnectReasonName(reason));
  }
}

// --- Builds ---

void HarlNetworkMgrModule::startConnect(bool changeAddress, double delaySec) {
  if (keepDisconnect_) {
    HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "network keep disconnect, return");
    return;
  }
  if (unreachable()) {
    // Remembered for an application connect only, so that the next network change can skip its
    // delay.
    if (lastReason_ == 2) {
      HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "Connecting but net not reach");
      unreachableAtConnect_ = true;
    }
    if (d_.notices != nullptr) d_.notices->NotifyApnState(3);
    HARL_LOG(3, netmgr_detail::kNetworkMgrTag, "DoAutoConnCheck-OnNetNotReach");
    return;
  }
  // There is one delay timer, so a newer request replaces a waiting one along with its address
  // choice.
  delayTimer_.reset();
  if (delaySec <= 0) {
    startConnectImpl(changeAddress);
    return;
  }
  delayedChangeAddress_ = changeAddress;
  // The flag holds back sending during the wait. A link that is up or being built goes on serving
  // packets, so it is not set then.
  if (!tcp_->isConnected() && !tcp_->isConnecting()) {
    HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "_isNetworkDelayConnect:set");
    delayConnect_ = true;
  }
  delayTimer_ = std::make_unique<TimerHolder>();
  delayTimer_->Start(false, &delayCb_, std::max(delaySec, 0.001));
}

int HarlNetworkMgrModule::OnDelayTimer(void* self) {
  auto* m = static_cast<HarlNetworkMgrModule*>(self);
  m->delayTimer_.reset();
  // The address choice is the one stored when the timer was set, while the reason is whatever
  // lastReason_ holds now.
  m->startConnectImpl(m->delayedChangeAddress_);
  return 0;
}

void HarlNetworkMgrModule::startConnectImpl(bool changeAddress) {
  // Both gates are tested again because reasons such as 1 or 11 leave a waiting delay timer
  // running, and the state may have changed since startConnect looked.
  if (keepDisconnect_) {
    HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "network keep disconnect in impl, return");
    return;
  }
  if (unreachable()) {
    if (d_.notices != nullptr) d_.notices->NotifyApnState(3);
    HARL_LOG(3, netmgr_detail::kNetworkMgrTag, "DoAutoConnCheck-OnNetNotReach");
    return;
  }
  notStable_ = delayConnect_ = false;
  bool opened = false;
  // Asked before this start is recorded, so it is weighed against earlier starts only.
  if (isConnectOpTooFrequent(lastReason_, &opened)) {
    HARL_LOG(1, netmgr_detail::kNetworkMgrTag,
             "Network connection is too frequent, so return. Net change reason: %s, isStart: %d",
             HarlConnectReasonName(lastReason_), opened ? 1 : 0);
    // Reported once when the limit closes, not for each refused start after it.
    if (opened) notifyState(netmgr_detail::kChannelTcp, 1);
    return;
  }
  std::int64_t now = nowMs();
  // Recorded before the engine is looked at, so starts that end in "already connected" count
  // towards the limit too.
  startRecords_[startPos_] = {lastReason_, now, true};
  startPos_ = (startPos_ + 1) % kRingSize;
  lastStartTimeMs_ = now;
  if (tcp_->isConnected()) {
    HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "startConnectImpl: already connected");
    return;
  }
  if (tcp_->isConnecting()) {
    HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "startConnectImpl: already connecting");
    return;
  }
  startReason_ = lastReason_;
  // Kept for wifiCase, which needs to know whether the link began on WWAN.
  startNetStatus_ = d_.env->netStatus();
  if (lastReason_ == 2) tcp_->resetConnLog();
  tcp_->buildConnect(HarlConnectReasonName(lastReason_), lastReason_, bgConnState_,
                     startNetStatus_ == 1, changeAddress);
}

// Refuses a start when the last n starts all fall within 60 s; n is 20 for network changes, 15 for
// socket errors and reasons 31 to 34, and 30 otherwise. opened becomes true only on the call that
// closes the latch.
bool HarlNetworkMgrModule::isConnectOpTooFrequent(int reason, bool* opened) {
  *opened = false;
  int f = ++frequencyChecks_;
  if (reason == 1 || reason == 11 || reason == 14) {
    tooFrequentLatch_ = false;
    return false;
  }
  int n = 30;
  if (reason == 12 || reason == 13) {
    n = 20;
  } else if ((reason >= 21 && reason <= 25) || (reason >= 31 && reason <= 34)) {
    n = 15;
  }
  std::int64_t now = nowMs();
  HARL_LOG(8, netmgr_detail::kFreqTag, "f:%d, MaxConnectCnt:%d, TimeInterval:%d, reason:%d", f, n,
           60, reason);
  if (n != 30) {
    // With the latch closed, reasons limited to 20 or 15 are refused without a look at the ring.
    // In this method it opens again on reason 1, 11 or 14, or when a reason with limit 30 passes
    // the test below.
    if (tooFrequentLatch_) return true;
    // A send attempt may not restart within 3 s of the last start: after a start at 10000 ms, one
    // at 12500 is refused and one at 13000 goes on. The latch is not closed by this.
    if (reason == 31 && lastStartTimeMs_ && now - *lastStartTimeMs_ < 3000) return true;
  }
  HARL_LOG(8, netmgr_detail::kFreqTag, "f:%d, _connectOpPos:%d", f, startPos_);
  // startPos_ is the next slot to write, so a used record there means the ring has wrapped.
  bool full = startRecords_[startPos_].used;
  HARL_LOG(8, netmgr_detail::kFreqTag, "f:%d, isFullRecord:%d", f, full ? 1 : 0);
  int head = -1;
  int count = 0;
  if (full) {
    // Steps back n slots to the nth newest start. kRingSize must be at least 30, the largest n, or
    // the index could turn negative.
    head = (startPos_ + kRingSize - n) % kRingSize;
    count = n;
  } else if (startPos_ > 0) {
    // Before the ring wraps the records begin at slot 0. With startPos_ 20 and n 15, head is 5 and
    // count 15; with startPos_ 4, head is 0 and count 4, too few to refuse.
    head = std::max(startPos_ - n, 0);
    count = startPos_ - head;
  }
  std::int64_t headTime = head >= 0 ? startRecords_[head].timeMs : now;
  HARL_LOG(8, netmgr_detail::kFreqTag, "f:%d, headPos:%d, headTime:%d, tailTime:%d", f, head,
           static_cast<int>(headTime / 1000), static_cast<int>(now / 1000));
  // For reason 22, fifteen starts of which the oldest is 40 s old mean refusal; at 61 s the start
  // is allowed. Exactly 60 s still refuses.
  if (now - headTime > 60'000 || count < n) {
    tooFrequentLatch_ = false;
    return false;
  }
  if (!tooFrequentLatch_) {
    tooFrequentLatch_ = true;
    *opened = true;
  }
  return true;
}

// Unlike the TCP path this has neither a delay nor a frequency limit.
void HarlNetworkMgrModule::startHttpConnect(bool changeAddress) {
  if (keepDisconnect_) {
    HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "http network keep disconnect, return");
    return;
  }
  if (unreachable()) {
    if (d_.notices != nullptr) d_.notices->NotifyApnState(3);
    HARL_LOG(3, netmgr_detail::kNetworkMgrTag, "DoAutoConnCheck-OnNetNotReach");
    return;
  }
  if (http_->isConnecting() || http_->isConnected()) {
    HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "startHttpConnect: already connected");
    return;
  }
  startReason_ = lastReason_;
  startNetStatus_ = d_.env->netStatus();
  http_->buildHttpConnect(startNetStatus_ == 1, changeAddress);
}

// --- Sending ---

bool HarlNetworkMgrModule::insureConnected() {
  LANTREL_DCHECK_ON(checker_);
  if (keepDisconnect_) {
    HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "network keep disconnect, return");
    return false;
  }
  switch (connMode_.load()) {
    case EHarlConnMode_Unknown:
      netmgr_detail::LogUnknownMode();
      return false;
    case EHarlConnMode_Http:
      if (http_->isConnecting() || http_->isConnected()) return true;
      if (!unreachable()) {
        HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "http nework need connect, return");
        reconnectCheckHttpImpl(31);
      }
      return false;
    case EHarlConnMode_Tcp: {
      if (notStable_) {
        HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "network not stable, return");
        return false;
      }
      // A build is already waiting on the delay timer. Raising reason 31 here would restart that
      // wait with every send attempt.
      if (delayConnect_) {
        HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "network delay connect, return");
        return false;
      }
      const HarlLastSendRecord* last = d_.lastSend;
      // A link idle for longer than the limit is rebuilt even if the engine still calls it
      // connected. The test is skipped when no send time is recorded or the clock was changed, as
      // the wall-clock difference would mean nothing.
      if (last != nullptr && last->lastSendSec != 0 && !last->clockChanged &&
          d_.clock->wallMs() / 1000 - last->lastSendSec > kIdleLimitSec) {
        if (!unreachable()) {
          HARL_LOG(1, netmgr_detail::kNetworkMgrTag,
                   "network need connect, for idle too long, return");
          reconnectCheckTcp(31);
        }
        return false;
      }
      if (tcp_->isConnecting() || tcp_->isConnected()) return true;
      if (!unreachable()) {
        HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "network need connect, return");
        reconnectCheckTcp(31);
      }
      return false;
    }
    default:
      return false;
  }
}

void HarlNetworkMgrModule::trySendPacket() {
  LANTREL_DCHECK_ON(checker_);
  switch (connMode_.load()) {
    case EHarlConnMode_Http:
      http_->SendPacket();
      tcpChecker_->tick();
      break;
    case EHarlConnMode_Tcp: {
      platform::RunLoopThread* loop = HarlThread();
      if (loop == nullptr) loop = platform::RunLoopThread::current();
      if (loop == nullptr) return;
      std::weak_ptr<bool> token = token_;
      IHarlTcpEngine* tcp = tcp_;
      // Posted so that the engine does not pull frames from inside the caller's own step. The
      // token guards the bare engine pointer, since an engine owned here dies with the manager.
      loop->post([token, tcp] {
        if (!token.expired()) tcp->tryWrite();
      });
      break;
    }
    case EHarlConnMode_Unknown:
      netmgr_detail::LogUnknownMode();
      break;
    default:
      break;
  }
}

void HarlNetworkMgrModule::onPacketTimeout() {
  LANTREL_DCHECK_ON(checker_);
  if (connMode_ == EHarlConnMode_Unknown) {
    netmgr_detail::LogUnknownMode();
    return;
  }
  // Acts only on TCP with quick HTTP switched on. Reason 51 then clears both links and builds
  // HTTP; if the network is unreachable, the mode still changes but no build starts.
  if (connMode_ != EHarlConnMode_Tcp || !d_.params->openQuickHttp()) return;
  // The decision below cancels the checker again: no check survives the switch.
  networkChecker_->startTcpCheck();
  connMode_ = EHarlConnMode_Http;
  reconnectCheckHttpImpl(51);
}

bool HarlNetworkMgrModule::isTcpConnected() {
  LANTREL_DCHECK_ON(checker_);
  return tcp_->isConnected();
}
bool HarlNetworkMgrModule::isHttpConnected() {
  LANTREL_DCHECK_ON(checker_);
  return http_->isConnected();
}
void HarlNetworkMgrModule::setUin(std::uint64_t uin) {
  LANTREL_DCHECK_ON(checker_);
  // The engine takes 32 bits, so the upper half is cut off: 0x100000005 arrives as 5.
  tcp_->setUin(static_cast<std::uint32_t>(uin & 0xffffffffu));
}
void HarlNetworkMgrModule::setAppId(std::uint32_t appId) {
  LANTREL_DCHECK_ON(checker_);
  // Goes to the connection class and not through tcp_, so an engine passed in by the caller is not
  // told by this call.
  HarlTcpConnect::setAppId(appId);
}
void HarlNetworkMgrModule::setIMEI(const std::string& imei) {
  LANTREL_DCHECK_ON(checker_);
  HarlTcpConnect::setIMEI(imei);
}
std::string HarlNetworkMgrModule::connIP() {
  LANTREL_DCHECK_ON(checker_);
  return tcp_->connIP();
}
int HarlNetworkMgrModule::connPort() {
  LANTREL_DCHECK_ON(checker_);
  return tcp_->connPort();
}

// --- Multipath slots ---

void HarlNetworkMgrModule::onMptcpConnectStartInternal() {
  LANTREL_DCHECK_ON(checker_);
  if (connMode_ == EHarlConnMode_Unknown) netmgr_detail::LogUnknownMode();
}
void HarlNetworkMgrModule::onMptcpConnectStart() {
  LANTREL_DCHECK_ON(checker_);
  if (connMode_ == EHarlConnMode_Unknown) netmgr_detail::LogUnknownMode();
}
void HarlNetworkMgrModule::onMptcpConnectEnd(bool success) {
  LANTREL_DCHECK_ON(checker_);
  if (connMode_ == EHarlConnMode_Unknown) {
    netmgr_detail::LogUnknownMode();
    return;
  }
  // Under forced HTTP the checker stays unarmed, so it does not look for a way back to TCP.
  if (success && !d_.connModeInfo->forceHttp) tcpChecker_->arm();
}
void HarlNetworkMgrModule::onMptcpConnectError(std::int32_t state) {
  LANTREL_DCHECK_ON(checker_);
  if (connMode_ == EHarlConnMode_Unknown) {
    netmgr_detail::LogUnknownMode();
    return;
  }
  const int reason = netmgr_detail::ReconnectReasonForConnectError(state);
  // Zero means the error state calls for no reaction, and the links stay as they are.
  if (reason == 0) return;
  reconnectCheckMptcp(reason);
}
void HarlNetworkMgrModule::onMptcpDisConnect() {
  LANTREL_DCHECK_ON(checker_);
  if (connMode_ == EHarlConnMode_Unknown) netmgr_detail::LogUnknownMode();
}
void HarlNetworkMgrModule::onMptcpSigleDisConnect() {
  LANTREL_DCHECK_ON(checker_);
  if (connMode_ == EHarlConnMode_Unknown) netmgr_detail::LogUnknownMode();
}
void HarlNetworkMgrModule::onMptcpPreSendData() {
  LANTREL_DCHECK_ON(checker_);
  if (connMode_ == EHarlConnMode_Unknown) netmgr_detail::LogUnknownMode();
}
void HarlNetworkMgrModule::onMptcpPreSendDataFail() {
  LANTREL_DCHECK_ON(checker_);
  if (connMode_ == EHarlConnMode_Unknown) netmgr_detail::LogUnknownMode();
}

}  // namespace harl
