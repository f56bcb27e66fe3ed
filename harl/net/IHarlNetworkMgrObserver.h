#pragma once
// The connection manager's events, observed by the SSO packet module. Every call arrives on
// "harlthread".

namespace harl {

// Called by the connection manager.
class IHarlNetworkMgrObserver {
 public:
  virtual ~IHarlNetworkMgrObserver() = default;
  virtual void NotifyConnectAttempt() = 0;
  virtual void NotifyToConnect(int reason) = 0;
  virtual void NotifyConnectSuccess() = 0;
  virtual void NotifyConnectFail() = 0;
  virtual void NotifyDisConnect() = 0;
  virtual void NotifySigleDisConnect() = 0;
  virtual void NotifyPreSendData() = 0;
  virtual void NotifyPreSendDataFail() = 0;
};

}  // namespace harl
