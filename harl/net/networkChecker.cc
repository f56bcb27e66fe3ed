#include "harl/net/networkChecker.h"

#include "harl/base/HarlLog.h"
#include "harl/net/HarlLinkNeighbours.h"
#include "harl/net/HarlParamMgr.h"
#include "harl/net/TcpChecker.h"

namespace harl {
namespace {

constexpr char kNetworkCheckerTag[] = "@NK";

}  // namespace

HarlNetworkChecker::HarlNetworkChecker(IHarlLinkNeighbours* neighbours, const HarlParamMgr* params,
                                       platform::Clock* clock)
    : HarlProbeChecker(neighbours, params, clock) {}

void HarlNetworkChecker::startTcpCheck() {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, kNetworkCheckerTag, "start check");
  keyTime_ = HarlCheckerNowSec(clock_);
  checkState_ = 1;
  waitForTick_ = false;
  n_->ResetAddressValid();
  n_->ResetAddressIndex();
  dropProbe();
  probeId_ = 0;
  openProbe();
}

void HarlNetworkChecker::openProbe() {
  newProbe();
  if (!n_->HasValidWifiAddress()) {
    HARL_LOG(1, kNetworkCheckerTag, "Has not Valided IP");
    n_->ResetAddressValid();
    n_->ResetAddressIndex();
  }
  ServerAddress a = n_->GetConnectWifiAddress();
  probe_->connect(a.ip, a.port, a.protocolType, a.timeout, n_->IsWifi(), std::string());
}

void HarlNetworkChecker::onProbeConnected() {
  HARL_LOG(1, kNetworkCheckerTag, "conn ok");
  if (probe_) probe_->tryWrite();
  ensureSendTimer(kSendIntervalSec);
  keyTime_ = HarlCheckerNowSec(clock_);
}

void HarlNetworkChecker::onSendTimer() {
  HARL_LOG(1, kNetworkCheckerTag, "send");
  if (waitForTick_) {
    waitForTick_ = false;
    openProbe();
    return;
  }
  const std::int64_t now = HarlCheckerNowSec(clock_);
  for (const auto& [seq, sent] : pending_) {
    if (now - sent > kPendingLimitSec) {
      HARL_LOG(1, kNetworkCheckerTag, "timeout");
      onFailure(8);
      return;
    }
  }
  sendDue_ = true;
  if (probe_) probe_->tryWrite();
}

bool HarlNetworkChecker::onToSendPacket(int channel, OutPacket* out) {
  LANTREL_DCHECK_ON(checker_);
  if (!sendDue_) return false;
  sendDue_ = false;
  sendTime_ = HarlCheckerNowSec(clock_);
  probeSeq_ = n_->getNextSeq();
  if (!n_->BuildHelloPacket(probeSeq_, &out->frame)) return false;
  out->seq = probeSeq_;
  out->command = "Heartbeat.Alive";
  pending_[probeSeq_] = sendTime_;
  return true;
}

void HarlNetworkChecker::onRecvPacket(int channel, const std::string& bytes) {
  LANTREL_DCHECK_ON(checker_);
  CNetworkResponseSO response = n_->parseRespPacket(bytes);
  if (response.seq != probeSeq_ || probeSeq_ == 0) {
    HARL_LOG(1, kNetworkCheckerTag, "recv error packet");
    onFailure(-2);
    return;
  }
  const std::int64_t now = HarlCheckerNowSec(clock_);
  if (now - sendTime_ > kMaxAnswerSec || now - keyTime_ < kMinConnectedSec) {
    HARL_LOG(1, kNetworkCheckerTag, "recv too slow t:%d  _sendTime:%d  _keyTime:%d",
             static_cast<int>(now), static_cast<int>(sendTime_), static_cast<int>(keyTime_));
    return;
  }
  HARL_LOG(1, kNetworkCheckerTag, "check ok");
  cancelTcpCheck();
  n_->TcpCheckOkConnect();
}

void HarlNetworkChecker::onFailure(std::int32_t code) {
  HARL_LOG(1, kNetworkCheckerTag, "conn error:%d", code);
  dropProbe();
  n_->InvalidateCurrentWifiAddr();
  bool passDone = false;
  if (!n_->HasValidWifiAddress()) {
    HARL_LOG(1, kNetworkCheckerTag, "HarlNetworkChecker reset");
    checkState_ = 1;
    keyTime_ = HarlCheckerNowSec(clock_);
    pending_.clear();
    HARL_LOG(1, kNetworkCheckerTag, "Has not Valided IP");
    n_->ResetAddressValid();
    n_->ResetAddressIndex();
    passDone = true;
  }
  pending_.clear();
  if (!passDone) {
    openProbe();
    return;
  }
  // Every address failed this pass: try again at the next tick, not at once.
  waitForTick_ = true;
  ensureSendTimer(kSendIntervalSec);
}

void HarlNetworkChecker::cancelTcpCheck() {
  LANTREL_DCHECK_ON(checker_);
  if (checkState_ == 0) return;
  HARL_LOG(1, kNetworkCheckerTag, "cancel check");
  dropProbe();
  n_->ResetAddressValid();
  n_->ResetAddressIndex();
  checkState_ = 0;
  keyTime_ = 0;
  sendTime_ = 0;
  sendDue_ = false;
  waitForTick_ = false;
  sendTimer_.reset();
  pending_.clear();
}

}  // namespace harl
