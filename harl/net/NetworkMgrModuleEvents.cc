// HarlNetworkMgrModule's reactions to reachability changes and to the TCP and HTTP channels'
// events, and the fallback checks after a failed connect.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "harl/base/HarlLog.h"
#include "harl/net/HarlLastSendRecord.h"
#include "harl/net/HarlParamMgr.h"
#include "harl/net/NetworkMgrModule.h"
#include "harl/net/NetworkMgrModuleDetail.h"
#include "harl/net/PacketModule.h"
#include "harl/net/ServerListInfoTable.h"
#include "platform/Clock.h"
#include "platform/RunLoopThread.h"

namespace harl {

// --- Reachability ---

void HarlNetworkMgrModule::onNetChange(int type) {
  LANTREL_DCHECK_ON(checker_);
  int reason;
  if (type == 2) {
    if (d_.notices != nullptr) d_.notices->NotifyApnState(1);
    connMode_ = d_.connModeInfo->GetConnMode();
    reason = 12;
  } else if (type == 1) {
    if (d_.notices != nullptr) d_.notices->NotifyApnState(2);
    connMode_ = d_.connModeInfo->GetConnMode();
    reason = 13;
  } else {
    if (d_.notices != nullptr) d_.notices->NotifyApnState(3);
    HARL_LOG(3, netmgr_detail::kNetworkMgrTag, "DoAutoConnCheck-OnNetNotReach");
    reason = 11;
  }
  decideByMode(reason);
}

// --- TCP engine events ---

void HarlNetworkMgrModule::onConnectAttempt() {
  LANTREL_DCHECK_ON(checker_);
  if (observer_ != nullptr) observer_->NotifyConnectAttempt();
}

void HarlNetworkMgrModule::onConnectStart() {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(3, netmgr_detail::kNetworkMgrTag, "DoAutoConnCheck-OnToConn:%d", lastReason_);
  if (observer_ != nullptr) observer_->NotifyToConnect(lastReason_);
  if (connMode_ == EHarlConnMode_Tcp) notifyState(netmgr_detail::kChannelTcp, 2);
}

void HarlNetworkMgrModule::onConnectEnd(bool success) {
  LANTREL_DCHECK_ON(checker_);
  if (success) {
    if (observer_ != nullptr) observer_->NotifyConnectSuccess();
    d_.connModeInfo->networkChanged = false;
    autoCheckTimer_.reset();  // a healthy link needs no fallback
    lastReadyMs_ = nowMs();
    linkReady_ = true;
    updateClientIP();
    return;
  }
  if (connMode_ == EHarlConnMode_Unknown) {
    netmgr_detail::LogUnknownMode();
    return;
  }
  if (connMode_ != EHarlConnMode_Tcp) return;
  if (observer_ != nullptr) observer_->NotifyConnectFail();
  notifyState(netmgr_detail::kChannelTcp, 4);
  notifyState(netmgr_detail::kChannelTcp, 6);
  std::int32_t mode = d_.connModeInfo->GetConnMode();
  if (mode == 1 && d_.connModeInfo->networkChanged) {
    HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "goto http mode");
    reconnectCheckHttpImpl(51);
    return;
  }
  if (mode == 1) HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "no to use http");
  if (d_.notices != nullptr) d_.notices->NotifyPollIpUpdated(1);
  doAutoConnCheckOnConnFail();
}

void HarlNetworkMgrModule::onConnectError(std::int32_t state) {
  LANTREL_DCHECK_ON(checker_);
  const int reason = netmgr_detail::ReconnectReasonForConnectError(state);
  if (reason == 0) return;
  reconnectCheckTcp(reason);
}

void HarlNetworkMgrModule::onDisConnect(std::int32_t reason) {
  LANTREL_DCHECK_ON(checker_);
  if (linkReady_) {
    linkReady_ = false;
    lastReadyMs_ = nowMs();  // ready until this moment
  }
  {
    std::lock_guard<std::mutex> lock(clientIpMu_);
    clientIp_.clear();
  }
  if (connMode_ == EHarlConnMode_Unknown) {
    netmgr_detail::LogUnknownMode();
    return;
  }
  if (connMode_ != EHarlConnMode_Tcp) return;
  if (observer_ != nullptr) observer_->NotifyDisConnect();
  notifyState(netmgr_detail::kChannelTcp, 5);
  if (d_.notices != nullptr) d_.notices->NotifySocketFlowFlush();
}

void HarlNetworkMgrModule::onSigleDisConnect() {
  LANTREL_DCHECK_ON(checker_);
  if (connMode_ == EHarlConnMode_Unknown) {
    netmgr_detail::LogUnknownMode();
  } else if (connMode_ == EHarlConnMode_Tcp && observer_ != nullptr) {
    observer_->NotifySigleDisConnect();
  }
}

void HarlNetworkMgrModule::onPreSendData(std::int32_t socketHandle) {
  LANTREL_DCHECK_ON(checker_);
  if (connMode_ == EHarlConnMode_Unknown) {
    netmgr_detail::LogUnknownMode();
    return;
  }
  if (connMode_ != EHarlConnMode_Tcp) return;
  if (linkReady_) lastReadyMs_ = nowMs();
  if (observer_ != nullptr) observer_->NotifyPreSendData();
  if (d_.notices != nullptr) d_.notices->NotifySocketHandle(socketHandle);
  notifyState(netmgr_detail::kChannelTcp, 3, tcp_->connIP(), tcp_->connPort(), tcp_->connNum());
}

void HarlNetworkMgrModule::onPreSendDataFail() {
  LANTREL_DCHECK_ON(checker_);
  if (connMode_ == EHarlConnMode_Unknown) {
    netmgr_detail::LogUnknownMode();
  } else if (connMode_ == EHarlConnMode_Tcp && observer_ != nullptr) {
    observer_->NotifyPreSendDataFail();
  }
}

// --- Fallback ---

void HarlNetworkMgrModule::doAutoConnCheckOnConnFail() {
  HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "DoAutoConnCheck-OnConnFail:%d", lastReason_);
  if (connMode_ == EHarlConnMode_Unknown) {
    netmgr_detail::LogUnknownMode();
    return;
  }
  notifyState(netmgr_detail::kChannelTcp, 4);
  notifyState(netmgr_detail::kChannelTcp, 6);
  // One pending decision: a later failure moves it, a successful build cancels it. A link that
  // was ready a short while ago most likely meets a server restarting: try again soon.
  const bool recent = lastReadyMs_ && nowMs() - *lastReadyMs_ <
                                          static_cast<std::int64_t>(waits_.recentLinkSec * 1000);
  fallbackWaitSec_ = recent ? waits_.quickSec : waits_.longSec;
  HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "DoAutoConnCheck wait:%.0f s", fallbackWaitSec_);
  autoCheckTimer_ = std::make_unique<TimerHolder>();
  autoCheckTimer_->Start(false, &autoCheckCb_, fallbackWaitSec_);
}

int HarlNetworkMgrModule::OnAutoCheckTimer(void* self) {
  auto* m = static_cast<HarlNetworkMgrModule*>(self);
  m->autoCheckTimer_.reset();
  HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "DoAutoConnCheckTimeout");
  m->connMode_ = m->d_.connModeInfo->GetConnMode();
  HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "OnAutoConnCheckTimeout:%d", m->connMode_.load());
  m->decideByMode(41);
  return 0;
}

int HarlNetworkMgrModule::OnNetChangeTimer(void* self) {
  auto* m = static_cast<HarlNetworkMgrModule*>(self);
  m->netChangeTimer_.reset();
  HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "DoNetChangeTimeout");
  m->reconnectCheckTcp(53);
  return 0;
}

// --- HTTP channel events ---

void HarlNetworkMgrModule::onHttpConnectStart() {
  LANTREL_DCHECK_ON(checker_);
  if (connMode_ != EHarlConnMode_Http) return;
  HARL_LOG(3, netmgr_detail::kNetworkMgrTag, "DoAutoConnCheck-OnToConn:%d", lastReason_);
  if (observer_ != nullptr) observer_->NotifyToConnect(lastReason_);
  notifyState(netmgr_detail::kChannelHttp, 2);
}

void HarlNetworkMgrModule::onHttpConnectEnd(bool success) {
  LANTREL_DCHECK_ON(checker_);
  if (success) {
    if (connMode_ != EHarlConnMode_Http) return;
    if (observer_ != nullptr) observer_->NotifyConnectSuccess();
    autoCheckTimer_.reset();
    lastReadyMs_ = nowMs();
    if (!d_.connModeInfo->forceHttp) tcpChecker_->arm();
    return;
  }
  if (connMode_ == EHarlConnMode_Tcp) {
    reconnectCheckTcp(12);
    return;
  }
  if (connMode_ != EHarlConnMode_Http) return;
  if (observer_ != nullptr) observer_->NotifyConnectFail();
  notifyState(netmgr_detail::kChannelHttp, 4);
  notifyState(netmgr_detail::kChannelHttp, 6);
  if (!d_.connModeInfo->forceHttp) {
    if (d_.notices != nullptr) d_.notices->NotifyPollIpUpdated(1);
    doAutoConnCheckOnConnFail();
  }
}

void HarlNetworkMgrModule::onHttpConnectError() {
  LANTREL_DCHECK_ON(checker_);
  reconnectCheckTcp(56);
}

void HarlNetworkMgrModule::onHttpDisConnect() {
  LANTREL_DCHECK_ON(checker_);
  if (connMode_ == EHarlConnMode_Http) {
    if (observer_ != nullptr) observer_->NotifyDisConnect();
    notifyState(netmgr_detail::kChannelHttp, 5);
  }
  if (d_.notices != nullptr) d_.notices->NotifySocketFlowFlush();
}

void HarlNetworkMgrModule::onHttpSigleDisConnect() {
  LANTREL_DCHECK_ON(checker_);
  if (connMode_ == EHarlConnMode_Http && observer_ != nullptr) observer_->NotifySigleDisConnect();
}

void HarlNetworkMgrModule::onHttpPreSendData() {
  LANTREL_DCHECK_ON(checker_);
  if (connMode_ != EHarlConnMode_Http) return;
  if (observer_ != nullptr) observer_->NotifyPreSendData();
  notifyState(netmgr_detail::kChannelHttp, 3, http_->host(), http_->port(), http_->tryCount());
}

// --- Checkers ---

void HarlNetworkMgrModule::TcpCheckOkConnect() {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, netmgr_detail::kNetworkMgrTag, "TcpCheckOkConnect");
  netChangeTimer_.reset();
  http_->clearHttpConnect(0);
  reconnectCheckTcp(61);
}

}  // namespace harl
