#pragma once
// The network manager's upward notices in the product: connection states and socket notices go
// to the callback adapter, the TCP view is the data adapter's, and a cancelled connect event
// goes to the event reporter. Called on "harlthread"; each target posts onward itself.

#include <string>

#include "harl/base/HarlThreadChecker.h"
#include "harl/net/NetworkMgrModule.h"

namespace harl {

class HarlCallbackAdapter;
class HarlDataAdapter;
class HarlHavrelEventReporter;

class HarlNetworkMgrNotices : public IHarlNetworkMgrNotices {
 public:
  HarlNetworkMgrNotices(HarlCallbackAdapter* callback, HarlDataAdapter* data,
                        HarlHavrelEventReporter* reporter)
      : callback_(callback), data_(data), reporter_(reporter) {}
  void NotifyNetworkState(int reason, int channel, int state, const std::string& ip, int port,
                          int connNum) override;
  void NotifyApnState(int state) override;
  void NotifyPollIpUpdated(int flag) override;
  void NotifySocketHandle(int handle) override;
  void NotifySocketFlowFlush() override;
  bool isTcpConnected() override;
  void cancelConnAndRecvEvent() override;

 private:
  platform::ThreadChecker checker_ = HarlThreadChecker();
  HarlCallbackAdapter* callback_;
  HarlDataAdapter* data_;
  HarlHavrelEventReporter* reporter_;
};

}  // namespace harl
