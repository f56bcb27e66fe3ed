/*
 * Sends one heartbeat probe and judges from its reply, or from two timers running beside it,
 * whether the link is blocked. probeSeq_ ties the steps together: doCheck sets it, onResponse and
 * stop put it back to 0, and replies and the check timeout are measured against it. The owner has
 * to hand received responses to onResponse, since the checker does not fetch them itself.
 */
#include "harl/net/NetworkBlockChecker.h"

#include "harl/base/HarlLog.h"
#include "harl/base/NetSeqIdMgr.h"
#include "harl/net/HarlParamMgr.h"
#include "harl/net/HarlTransportInterfaces.h"
#include "harl/net/NetworkRecords.h"

namespace harl {

NetworkBlockChecker::NetworkBlockChecker(IHarlNetworkBlockCheckResult* listener,
                                         IHarlPacketInterface* packetModule,
                                         IHarlNetworkMgr* networkMgr, NetSeqIdMgr& seqMgr,
                                         const HarlParamMgr& params)
    : listener_(listener),
      packetModule_(packetModule),
      networkMgr_(networkMgr),
      seqMgr_(seqMgr),
      params_(params) {
  checkCallback_ = {&NetworkBlockChecker::OnCheckTimeout, this};
  switchCallback_ = {&NetworkBlockChecker::OnSwitchToHttpTimeout, this};
}

NetworkBlockChecker::~NetworkBlockChecker() { StopTimers(); }

void NetworkBlockChecker::StopTimers() {
  checkTimer_.reset();
  switchTimer_.reset();
}

void NetworkBlockChecker::doCheck() {
  LANTREL_DCHECK_ON(checker_);
  // A running check is left alone, so repeated calls send one probe. The number outlives a
  // "blocked" verdict, so the listener must call stop before another check can begin.
  if (probeSeq_ > 0) return;
  HARL_LOG(1, "@NC", "tcp block check ...");
  // Stored before the probe is queued, so that a reply can be matched whenever it comes.
  probeSeq_ = seqMgr_.getNextSeq();
  StopTimers();
  switchTimer_ = std::make_unique<TimerHolder>();
  switchTimer_->Start(false, &switchCallback_, kSwitchToHttpSec);
  checkTimer_ = std::make_unique<TimerHolder>();
  checkTimer_->Start(false, &checkCallback_, kCheckTimeoutSec);

  auto probe = std::make_unique<CNetworkRequestSO>();
  probe->event.serviceCmd = "Heartbeat.Alive";
  probe->event.uin = CVoUin(0, "0");
  // The explicit length keeps the leading zero bytes; without it the text would end at the first
  // one and be empty.
  probe->event.data = std::string("\x00\x00\x00\x04", 4);
  probe->answerFlag = CNetworkRequestSO::kAnswerAwaited;
  probe->seq = probeSeq_;
  probe->timeout = 30;
  probe->initialTimeout = 30;
  probe->sendPriority = 110;
  if (packetModule_) packetModule_->QueuePriorityRequest(std::move(probe));
}

void NetworkBlockChecker::onResponse(const CNetworkResponseSO& response) {
  LANTREL_DCHECK_ON(checker_);
  if (probeSeq_ <= 0 || response.seq != probeSeq_) return;
  StopTimers();
  probeSeq_ = 0;
  HARL_LOG(1, "@NC", "tcp block check: no block");
  if (listener_) listener_->onHarlNetworkBlockCheckResult(false);
}

void NetworkBlockChecker::stop() {
  LANTREL_DCHECK_ON(checker_);
  StopTimers();
  probeSeq_ = 0;
}

int NetworkBlockChecker::OnSwitchToHttpTimeout(void* self) {
  auto* checker = static_cast<NetworkBlockChecker*>(self);
  if (!checker->params_.openQuickHttp()) return 0;
  HARL_LOG(1, "@NC", "onSwitchToHttpTimeout");
  // Stopping first cancels the check timer, so no "blocked" verdict follows once the connection
  // manager has been told.
  checker->stop();
  if (checker->networkMgr_) checker->networkMgr_->onPacketTimeout();
  return 0;
}

int NetworkBlockChecker::OnCheckTimeout(void* self) {
  auto* checker = static_cast<NetworkBlockChecker*>(self);
  if (checker->probeSeq_ <= 0) return 0;
  HARL_LOG(1, "@NC", "tcp block check: blocked");
  if (checker->listener_) checker->listener_->onHarlNetworkBlockCheckResult(true);
  return 0;
}

}  // namespace harl
