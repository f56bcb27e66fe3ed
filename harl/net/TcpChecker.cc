#include "harl/net/TcpChecker.h"

#include <chrono>

#include "harl/base/HarlLog.h"
#include "harl/net/HarlLinkNeighbours.h"
#include "harl/net/HarlParamMgr.h"
#include "platform/Clock.h"
#include "platform/RunLoopThread.h"

namespace harl {
namespace {

constexpr char kTcpCheckerTag[] = "@TC";

}  // namespace

void HarlReleaseProbeLater(std::unique_ptr<HarlTcpConnect> probe) {
  if (!probe) return;
  std::shared_ptr<HarlTcpConnect> held(std::move(probe));
  platform::RunLoopThread* loop = HarlThread();
  if (loop == nullptr) loop = platform::RunLoopThread::current();
  if (loop != nullptr) loop->post([held] {});
}

std::int64_t HarlCheckerNowSec(const platform::Clock* clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock->now().time_since_epoch()).count();
}

void HarlProbeConnAdapter::onConnect(std::int32_t connId, std::int32_t state,
                                     std::optional<std::int64_t> exParam) {
  if (checker_ != nullptr) checker_->onProbeState(state);
}

HarlProbeChecker::HarlProbeChecker(IHarlLinkNeighbours* neighbours, const HarlParamMgr* params,
                                   platform::Clock* clock)
    : n_(neighbours), params_(params), clock_(clock) {}

HarlProbeChecker::~HarlProbeChecker() {
  sendTimer_.reset();
  if (probe_) {
    probe_->setDelegate(nullptr);
    probe_->disConnect();
    HarlReleaseProbeLater(std::move(probe_));
  }
}

void HarlProbeChecker::newProbe() {
  --probeId_;
  probe_ = std::make_unique<HarlTcpConnect>(probeId_, params_);
  probe_->setDelegate(&adapter_);
  probe_->setDataDelegate(this);
}

void HarlProbeChecker::dropProbe() {
  if (!probe_) return;
  probe_->disConnect();
  HarlReleaseProbeLater(std::move(probe_));
}

void HarlProbeChecker::ensureSendTimer(double intervalSec) {
  if (sendTimer_) return;
  sendTimer_ = std::make_unique<TimerHolder>();
  sendTimer_->Start(true, &sendTimerCb_, intervalSec);
}

int HarlProbeChecker::OnSendTimer(void* self) {
  static_cast<HarlProbeChecker*>(self)->onSendTimer();
  return 0;
}

void HarlProbeChecker::onProbeState(std::int32_t state) {
  LANTREL_DCHECK_ON(checker_);
  if (state < 4 || state > 18) return;
  if (state == 7) {
    onProbeConnected();
  } else {
    onFailure(state);
  }
}

HarlTcpChecker::HarlTcpChecker(IHarlLinkNeighbours* neighbours, const HarlParamMgr* params,
                               platform::Clock* clock)
    : HarlProbeChecker(neighbours, params, clock) {}

void HarlTcpChecker::arm() {
  LANTREL_DCHECK_ON(checker_);
  checkState_ = 1;
  armTime_ = HarlCheckerNowSec(clock_);
}

void HarlTcpChecker::tick() {
  LANTREL_DCHECK_ON(checker_);
  if (checkState_ != 1 || armTime_ == 0) return;
  if (HarlCheckerNowSec(clock_) - armTime_ <= params_->tcpCheckInterval()) return;
  checkState_ = 2;
  startCheck();
}

void HarlTcpChecker::startCheck() {
  HARL_LOG(1, kTcpCheckerTag, "start check");
  n_->ResetAddressValid();
  n_->ResetAddressIndex();
  dropProbe();
  probeId_ = 0;
  openProbe();
}

void HarlTcpChecker::openProbe() {
  newProbe();
  if (!n_->HasValidAddress()) {
    // Nothing to probe: wait for the next arming interval instead of staying "checking".
    HARL_LOG(1, kTcpCheckerTag, "no valid address");
    dropProbe();
    cancelTcpCheck();
    checkState_ = 1;
    armTime_ = HarlCheckerNowSec(clock_);
    return;
  }
  ServerAddress a = n_->GetFirstValidAddress();
  probe_->connect(a.ip, a.port, a.protocolType, a.timeout, n_->IsWifi(), std::string());
}

void HarlTcpChecker::onProbeConnected() {
  HARL_LOG(1, kTcpCheckerTag, "conn ok");
  sendTime_ = HarlCheckerNowSec(clock_);
  sendDue_ = true;
  if (probe_) probe_->tryWrite();
  ensureSendTimer(kSendIntervalSec);
}

void HarlTcpChecker::onSendTimer() {
  HARL_LOG(1, kTcpCheckerTag, "send");
  sendTime_ = HarlCheckerNowSec(clock_);
  sendDue_ = true;
  if (probe_) probe_->tryWrite();
}

bool HarlTcpChecker::onToSendPacket(int channel, OutPacket* out) {
  LANTREL_DCHECK_ON(checker_);
  if (!sendDue_) return false;
  sendDue_ = false;
  const std::int32_t seq = n_->getNextSeq();
  if (!n_->BuildHelloPacket(seq, &out->frame)) return false;
  out->seq = seq;
  out->command = "Heartbeat.Alive";
  return true;
}

void HarlTcpChecker::onRecvPacket(int channel, const std::string& bytes) {
  LANTREL_DCHECK_ON(checker_);
  if (!n_->CanParseRespPacket(bytes)) {
    HARL_LOG(1, kTcpCheckerTag, "recv error packet");
    onFailure(254);
    return;
  }
  const std::int64_t now = HarlCheckerNowSec(clock_);
  const std::int64_t delay = now - sendTime_;
  if (delay > kMaxAnswerSec) {
    HARL_LOG(1, kTcpCheckerTag, "recv too slow:%d", static_cast<int>(delay));
    onFailure(255);
    return;
  }
  HARL_LOG(1, kTcpCheckerTag, "recv normal");
  if (now - armTime_ >= params_->tcpCheckOkKeepTime()) {
    HARL_LOG(1, kTcpCheckerTag, "check ok");
    cancelTcpCheck();
    n_->TcpCheckOkConnect();
  }
}

void HarlTcpChecker::onFailure(std::int32_t code) {
  HARL_LOG(1, kTcpCheckerTag, "conn error:%d", code);
  dropProbe();
  n_->InvalidateCurrAddr();
  if (n_->HasValidAddress()) {
    openProbe();
    return;
  }
  cancelTcpCheck();
  checkState_ = 1;
  armTime_ = HarlCheckerNowSec(clock_);
}

void HarlTcpChecker::cancelTcpCheck() {
  LANTREL_DCHECK_ON(checker_);
  if (checkState_ == 0) return;
  HARL_LOG(1, kTcpCheckerTag, "cancel check");
  dropProbe();
  if (checkState_ == 2) {
    n_->ResetAddressValid();
    n_->ResetAddressIndex();
  }
  checkState_ = 0;
  armTime_ = 0;
  sendTime_ = 0;
  sendDue_ = false;
  sendTimer_.reset();
}

}  // namespace harl
