/*
 * Turns a run of request time-outs into a single reconnect check. Each counting time-out adds its
 * command to a set and raises a counter, and then both are compared with their limits. The set and
 * the counter are cleared together on connect, on disconnect, on an answer to a counting command
 * and after a check.
 */
#include "harl/net/HarlDisasterTolerance.h"

#include <cstdlib>

#include "harl/base/HarlLog.h"
#include "harl/net/NetworkRecords.h"

namespace harl {

HarlDisasterTolerance::HarlDisasterTolerance(IHarlReconnectTarget* networkMgr)
    : networkMgr_(networkMgr) {}

void HarlDisasterTolerance::updateConfig(const std::string& config) {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, "@NN", "HarlDisasterTolerance config:%s", config.c_str());
  // "10|3" gives the limits 10 and 3; text after a second bar is ignored.
  size_t bar = config.find('|');
  if (bar == std::string::npos) return;
  std::string second = config.substr(bar + 1);
  second = second.substr(0, second.find('|'));
  maxCount_ = std::atoi(config.substr(0, bar).c_str());
  maxCmdCount_ = std::atoi(second.c_str());
}

void HarlDisasterTolerance::connectSuccess() {
  LANTREL_DCHECK_ON(checker_);
  disconnected_ = false;
  commands_.clear();
  count_ = 0;
  HARL_LOG(5, "@NN", "connectSuccess");
}

void HarlDisasterTolerance::disconnect() {
  LANTREL_DCHECK_ON(checker_);
  disconnected_ = true;
  commands_.clear();
  count_ = 0;
  HARL_LOG(5, "@NN", "disconnect");
}

void HarlDisasterTolerance::reset() {
  LANTREL_DCHECK_ON(checker_);
  commands_.clear();
  count_ = 0;
  HARL_LOG(5, "@NN", "reset");
}

void HarlDisasterTolerance::onPacketRecv(const CNetworkResponseSO& response) {
  LANTREL_DCHECK_ON(checker_);
  // An answered heartbeat is on the white list, so it does not clear the run.
  if (isVailCommand(response.event.serviceCmd)) reset();
}

void HarlDisasterTolerance::onPacketRecvTimeout(const CNetworkRequestSO& request) {
  LANTREL_DCHECK_ON(checker_);
  const std::string& cmd = request.event.serviceCmd;
  if (disconnected_ || !isVailCommand(cmd)) return;
  commands_.insert(cmd);
  ++count_;
  doReconnectCheckIfApplicable();
}

void HarlDisasterTolerance::doReconnectCheckIfApplicable() {
  LANTREL_DCHECK_ON(checker_);
  // Both limits must be met. With 10 and 3, ten time-outs of two commands do nothing; an eleventh
  // from a third command triggers the check.
  if (count_ < maxCount_ || static_cast<std::int32_t>(commands_.size()) < maxCmdCount_) return;
  HARL_LOG(1, "@NN", "doReconnectCheckIfApplicable _count:%d, _pDictionary count:%d", count_,
           static_cast<int>(commands_.size()));
  // A null manager reads as mode 0 and ends in the logging branch, so the pointer is not used
  // below.
  std::int32_t mode = networkMgr_ ? networkMgr_->connMode() : 0;
  if (mode == 1) {
    networkMgr_->reconnectCheck(kReasonConsecutivePacketTimeout);
  } else if (mode == 2) {
    networkMgr_->reconnectCheckHttp(kReasonConsecutivePacketTimeout);
  } else {
    HARL_LOG(1, "@NC", "error:EHarlConnMode_Unknown");
  }
  // Cleared in the unknown mode too, so the next check needs a full new run.
  reset();
}

bool HarlDisasterTolerance::isVailCommand(const std::string& command) const {
  LANTREL_DCHECK_ON(checker_);
  size_t dot = command.find('.');
  if (dot == std::string::npos) return !whiteList_.count(command);
  return !whiteList_.count(command.substr(0, dot)) && !whiteList_.count(command);
}

}  // namespace harl
