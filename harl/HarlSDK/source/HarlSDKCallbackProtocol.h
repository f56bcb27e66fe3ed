#pragma once
// The framework's upward interface: what the upper callback object given to
// `HarlSDK::initWithAppId` answers. In this system it is the access layer's `HarlDelegate`.
//
// Threads (see HarlCallbackAdapter): `onHarlPacketState` on "harlsafethread"; every other
// required operation on the main loop; `getAuthForSidewayTcp` on "harlthread"; `onHTTPStatus`
// on the adapter's serial queue. The optional operations are called only when the matching
// `answers…` flag is true.

#include <vector>

#include "harl/HarlSDK/source/HarlDict.h"

namespace harl {

class HarlSDKCallbackProtocol {
 public:
  virtual ~HarlSDKCallbackProtocol() = default;

  virtual void onHarlIllegalApp() = 0;
  virtual void onHarlNotGrayUser(const Dict& info) = 0;
  virtual void onHarlNetworkState(const Dict& info) = 0;
  virtual void onHarlApnState(const Dict& info) = 0;
  virtual void onHarlPacketState(const Dict& info) = 0;
  virtual void onHarlSocketFlow(const std::vector<Dict>& flows) = 0;
  virtual void onHarlSSOReturn(const Dict& info) = 0;
  virtual void onHarlNetworkSocketHandle(const Dict& info) = 0;
  virtual void onHarlServerTimeUpdated(const Dict& info) = 0;

  // Optional operations.
  virtual bool answersStartTCPDump() const { return false; }
  virtual void startTCPDump() {}
  virtual bool answersEndTCPDump() const { return false; }
  virtual void endTCPDump() {}
  virtual bool answersGetAuthForSidewayTcp() const { return false; }
  virtual void getAuthForSidewayTcp(Dict& auth) {}
  virtual bool answersOnHTTPStatus() const { return false; }
  virtual void onHTTPStatus(const Dict& info) {}
  // The device's network type (0 none, 1 Wi-Fi, 2 WWAN) after each change; on the main loop.
  virtual void onHarlPhoneNetworkType(int type) {}
};

}  // namespace harl
