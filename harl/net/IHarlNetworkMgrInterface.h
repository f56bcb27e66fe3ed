#pragma once
// What the framework adapter and the callback adapter call on the connection manager beyond
// the base modules' slice (`IHarlNetworkMgr`) and the connection mode (`IHarlConnMode`). Every call
// arrives on "harlthread", except `GetClientIP` (a direct operation of the framework API, on the
// caller's thread).

#include <cstdint>
#include <string>

#include "harl/net/HarlTransportInterfaces.h"
#include "harl/net/IHarlPacketNetworkMgr.h"

namespace harl {

class IHarlPacketAdapterInterface;

class IHarlNetworkMgrInterface : public IHarlNetworkMgr, public IHarlConnMode {
 public:
  ~IHarlNetworkMgrInterface() override = default;
  // Wires the packet module in as observer and data delegate.
  virtual void Init(IHarlPacketAdapterInterface* packetModule) = 0;
  // background false: foreground owner (1); true: background owner (2).
  virtual void HarlConnect(bool background) = 0;
  virtual void HarlSwitchIPConnect() = 0;
  virtual void HarlDisConnect() = 0;
  // 0 disconnected by the application, 1 foreground wanted, 2 background wanted.
  virtual std::int32_t GetBgConnState() = 0;
  virtual std::string GetClientIP() = 0;
};

}  // namespace harl
