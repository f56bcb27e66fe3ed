#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "harl/base/HarlIdentity.h"
#include "harl/base/HarlLog.h"
#include "harl/base/HarlTimer.h"
#include "harl/net/CConfigModule.h"
#include "harl/net/HarlLastSendRecord.h"
#include "harl/net/IHarlCallbackAdapter.h"
#include "harl/net/IHarlNetworkEnv.h"
#include "harl/net/IHarlPacketNetworkMgr.h"
#include "harl/net/ISSIDMgr.h"
#include "harl/net/NetworkBlockChecker.h"
#include "harl/net/PacketModule.h"
#include "harl/net/PacketModuleDetail.h"
#include "harl/service/CAuthModule.h"
#include "platform/Clock.h"

// The packet module's time-outs and connection events.

namespace harl {

bool HarlPacketModule::AllEmpty() const {
  return sendQueue_.empty() && replyQueue_.empty() && keyWaitList_.empty() && resendList_.empty();
}

void HarlPacketModule::StartCheckTimer() {
  if (checkTimer_) return;
  lastCheckTime_ = MonoSec();
  checkTimer_ = std::make_unique<TimerHolder>();
  checkTimer_->Start(true, checkCallback_.get(), kCheckIntervalSec);
}

void HarlPacketModule::StopCheckTimer() { checkTimer_.reset(); }

void HarlPacketModule::OnCheckRequestTimeout() {
  LANTREL_DCHECK_ON(checker_);
  const auto started = d_.clock->now();
  if (sendQueue_.size() >= 11) {
    HARL_LOG(5, "@XX", "OnCheckRequestTimeout, too many packets in send queue!!! - %d",
             static_cast<int>(sendQueue_.size()));
  }
  if (replyQueue_.size() >= 11) {
    HARL_LOG(5, "@XX", "OnCheckRequestTimeout, too many packets in recv queue!!! - %d",
             static_cast<int>(replyQueue_.size()));
  }
  const std::uint32_t now = MonoSec();
  const std::uint32_t step = std::max<std::uint32_t>(now - lastCheckTime_, 5);
  lastCheckTime_ = now;
  auto decrementOf = [&](const CNetworkRequestSO& r) -> std::int32_t {
    std::uint32_t age = now >= r.createTime ? now - r.createTime : 0;
    return static_cast<std::int32_t>(std::min(step, age));
  };
  // Returns true when the request ran out.
  auto runDown = [&](CNetworkRequestSO& r, std::int32_t dec) {
    r.timeout -= dec;
    if (r.timeout > 0) return false;
    if (r.resendNum > 0) {
      r.timeout = r.initialTimeout;
      r.resendNum -= 1;
      return false;
    }
    return true;
  };
  const char* version = GetHostAppVersion();

  for (auto it = sendQueue_.begin(); it != sendQueue_.end();) {
    CNetworkRequestSO& r = *it->request;
    if (!runDown(r, decrementOf(r))) {
      ++it;
      continue;
    }
    HARL_LOG(1, "@PK", "process request timeout(not sent), pcmd:%s, seqId:%d - %s",
             r.event.serviceCmd.c_str(), r.seq, version);
    std::unique_ptr<CNetworkRequestSO> owned = std::move(it->request);
    it = sendQueue_.erase(it);
    OnPacketState(4, kFailTimeoutOnReq, owned.get(), nullptr, false);
  }

  bool runBlockCheck = false;
  std::int32_t blocked = 0;
  for (auto& item : replyQueue_) {
    CNetworkRequestSO& r = *item.request;
    if (r.sentWhileConnected) r.blockedTime += static_cast<std::uint32_t>(decrementOf(r));
    if (r.blockedTime > 10) ++blocked;
  }
  for (auto it = replyQueue_.begin(); it != replyQueue_.end();) {
    CNetworkRequestSO& r = *it->request;
    if (!runDown(r, decrementOf(r))) {
      ++it;
      continue;
    }
    if (r.sentWhileConnected) {
      stats_.timeouts += 1;
      runBlockCheck = true;
    }
    HARL_LOG(1, "@PK", "process request timeout(recv), pcmd:%s, seqId:%d - %s",
             r.event.serviceCmd.c_str(), r.seq, version);
    std::unique_ptr<CNetworkRequestSO> owned = std::move(it->request);
    it = replyQueue_.erase(it);
    OnPacketState(4, kFailTimeoutOnResp, owned.get(), nullptr, false);
  }

  auto runList = [&](std::list<std::unique_ptr<CNetworkRequestSO>>& list, const char* what) {
    for (auto it = list.begin(); it != list.end();) {
      CNetworkRequestSO& r = **it;
      if (!runDown(r, decrementOf(r))) {
        ++it;
        continue;
      }
      HARL_LOG(1, "@PK", "process request timeout(%s), pcmd:%s, seqId:%d - %s", what,
               r.event.serviceCmd.c_str(), r.seq, version);
      std::unique_ptr<CNetworkRequestSO> owned = std::move(*it);
      it = list.erase(it);
      OnPacketState(4, kFailTimeoutOnReq, owned.get(), nullptr, false);
    }
  };
  runList(resendList_, "to resend");
  runList(keyWaitList_, "to send");

  if (runBlockCheck) blockChecker_->doCheck();

  if (AllEmpty()) {
    StopCheckTimer();
    if (d_.serverList && d_.serverList->IsCurrAddrReplaced())
      AskReconnect(packet_detail::kReasonAddrReplaced);
    blockedCount_ = 0;
  } else {
    blockedCount_ = blocked;
  }
  TrySendQueue();
  auto tookMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(d_.clock->now() - started).count();
  if (tookMs >= 201) HARL_LOG(1, "@PK", "too long!!!!%ld", static_cast<long>(tookMs));
}

void HarlPacketModule::NotifyConnectAttempt() {
  LANTREL_DCHECK_ON(checker_);
  blockedCount_ = 0;
  blockChecker_->stop();
}

void HarlPacketModule::NotifyToConnect(int reason) {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, "@NC", "==## NotifyToConnect");
  SetCountedLogLimit(30);
  (void)reason;
  if (d_.networkMgr) {
    const auto& uins = d_.auth->historyUins();
    if (!uins.empty() && !uins.front().empty()) {
      d_.networkMgr->setUin(std::strtoull(uins.front().c_str(), nullptr, 10));
    }
    d_.networkMgr->setAppId(d_.appId ? d_.appId->appId : 0);
    d_.networkMgr->setIMEI(GetIMEI());
  }
  const bool isWifi = d_.networkEnv && d_.networkEnv->netStatus() == 1;
  std::string name;
  std::string identity;
  if (isWifi) {
    if (d_.ssidMgr) d_.ssidMgr->getSSID(&name, &identity, 64);
  } else {
    name = GetIMSI();
    identity = GetIMSI();
  }
  if (d_.serverList) {
    bool changed = false;
    d_.serverList->DoReBuildServerList(isWifi, name, identity, &changed);
    if (changed && d_.config) d_.config->RequestHttpServerList(CConfigModule::kListBeforeConnect);
  }
  blockedCount_ = 0;
  blockChecker_->stop();
}

void HarlPacketModule::NotifyConnectSuccess() {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, "@NC", "==## NotifyConnectSuccess");
  if (d_.lastSend) d_.lastSend->Clear();
  if (d_.dataAdapter) d_.dataAdapter->setPingSuccess(true);
  stats_ = ClientStats{};
  TrySendQueue();
}

void HarlPacketModule::NotifyConnectFail() {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, "@NC", "==## NotifyConnectFail");
  if (d_.config) d_.config->RequestHttpServerList(CConfigModule::kListConnectFailed);
}

void HarlPacketModule::NotifyDisConnect() {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, "@NC", "==## NotifyDisConnect");
  if (d_.lastSend) d_.lastSend->Clear();
  ParkOrFailQueued();
}

void HarlPacketModule::NotifySigleDisConnect() {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, "@XX", "sigle dis conn");
  ParkOrFailQueued();
}

void HarlPacketModule::ParkOrFailQueued() {
  LANTREL_DCHECK_ON(checker_);
  for (auto* queue : {&replyQueue_, &sendQueue_}) {
    std::list<SendQueueItem> taken;
    taken.swap(*queue);
    for (auto& item : taken) {
      if (item.request->isNotResend) {
        OnPacketState(4, kFailNoNetOnResp, item.request.get(), nullptr, false);
      } else {
        resendList_.push_back(std::move(item.request));
      }
    }
  }
}

void HarlPacketModule::NotifyPreSendData() {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, "@NC", "==## NotifyPreSendData");
  cookieManager_->ClearForNewConnection();
  RequeueWaitingRequests();
}

void HarlPacketModule::NotifyPreSendDataFail() {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, "@NC", "==## NotifyPreSendDataFail");
}

void HarlPacketModule::RequeueWaitingRequests() {
  LANTREL_DCHECK_ON(checker_);
  std::list<std::unique_ptr<CNetworkRequestSO>> ready;
  for (auto it = resendList_.begin(); it != resendList_.end();) {
    if (HasKeys(**it)) {
      ready.push_back(std::move(*it));
      it = resendList_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& request : ready) {
    request->blockedTime = 0;
    request->sentWhileConnected = 0;
    QueueInternal(std::move(request), 109);
  }
  ready.clear();
  for (auto it = keyWaitList_.begin(); it != keyWaitList_.end();) {
    if (HasKeys(**it)) {
      ready.push_back(std::move(*it));
      it = keyWaitList_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& request : ready) EnqueueRequest(std::move(request));
}

void HarlPacketModule::StartBlockCheck() {
  LANTREL_DCHECK_ON(checker_);
  blockChecker_->doCheck();
}

void HarlPacketModule::onHarlNetworkBlockCheckResult(bool blocked) {
  LANTREL_DCHECK_ON(checker_);
  if (!blocked || !d_.networkMgr) return;
  switch (ActiveConnMode()) {
    case EHarlConnMode_Tcp:
      d_.networkMgr->reconnectCheck(packet_detail::kReasonBlocked);
      break;
    case EHarlConnMode_Http:
      d_.networkMgr->reconnectCheckHttp(packet_detail::kReasonBlocked);
      break;
    case EHarlConnMode_SidewayHttp:
      d_.networkMgr->reconnectCheckSidewayHttp(packet_detail::kReasonBlocked);
      break;
    default:
      HARL_LOG(1, "@NC", "error:EHarlConnMode_Unknown");
      break;
  }
}
}  // namespace harl
