#include "harl/HarlSDK/source/HarlNetworkMgrNotices.h"

#include "harl/HarlSDK/source/HarlCallbackAdapter.h"
#include "harl/HarlSDK/source/HarlDataAdapter.h"
#include "harl/net/HavrelEventReporter.h"

namespace harl {

void HarlNetworkMgrNotices::NotifyNetworkState(int reason, int channel, int state,
                                               const std::string& ip, int port, int connNum) {
  LANTREL_DCHECK_ON(checker_);
  if (callback_ != nullptr)
    callback_->NotifyNetworkState(reason, channel, state, ip, port, connNum);
}
void HarlNetworkMgrNotices::NotifyApnState(int state) {
  LANTREL_DCHECK_ON(checker_);
  if (callback_ != nullptr) callback_->NotifyApnState(state);
}
void HarlNetworkMgrNotices::NotifyPollIpUpdated(int flag) {
  LANTREL_DCHECK_ON(checker_);
  if (callback_ != nullptr) callback_->NotifyPollIpOver(flag != 0);
}
void HarlNetworkMgrNotices::NotifySocketHandle(int handle) {
  LANTREL_DCHECK_ON(checker_);
  if (callback_ != nullptr) callback_->NotifySocketHandle(handle);
}
void HarlNetworkMgrNotices::NotifySocketFlowFlush() {
  LANTREL_DCHECK_ON(checker_);
  if (callback_ != nullptr) callback_->NotifySocketFlow(-1, 0, std::string());
}
bool HarlNetworkMgrNotices::isTcpConnected() {
  LANTREL_DCHECK_ON(checker_);
  return data_ != nullptr && data_->isTcpConnected();
}
void HarlNetworkMgrNotices::cancelConnAndRecvEvent() {
  LANTREL_DCHECK_ON(checker_);
  if (reporter_ != nullptr) reporter_->cancelConnAndRecvEvent();
}

}  // namespace harl
