#pragma once
// What the SSO packet module asks of the connection manager and, through it, of the TCP
// engine. The connection manager implements it next to `IHarlNetworkMgrInterface` (the
// framework adapter's slice); tests hand in recording fakes. Every call arrives on
// "harlthread".

#include <cstdint>
#include <string>

namespace harl {

// Connection modes of the connection manager.
enum EHarlConnMode : int {
  EHarlConnMode_Unknown = 0,
  EHarlConnMode_Tcp = 1,
  EHarlConnMode_Http = 2,
  EHarlConnMode_SidewayHttp = 3,
};

// The connection mode, asked by the framework adapter, the packet module and the disaster
// tolerance; declared once so the connection manager answers all of them with one method.
class IHarlConnMode {
 public:
  virtual ~IHarlConnMode() = default;
  // One of EHarlConnMode.
  virtual std::int32_t connMode() = 0;
};

// What the disaster tolerance asks of the connection manager: the mode and the connection
// checks with a connect reason (32 blocked or consecutive time-outs, 33 and 35 server codes,
// 34 replaced address), one per connection mode.
class IHarlReconnectTarget : public IHarlConnMode {
 public:
  virtual void reconnectCheck(int reason) = 0;
  virtual void reconnectCheckHttp(int reason) = 0;
};

class IHarlPacketNetworkMgr : public IHarlReconnectTarget {
 public:
  // True when packets may be handed to the link now; may start a connection build instead.
  virtual bool insureConnected() = 0;
  // Has the active link pull frames (onToSendPacket) soon; never calls back from inside.
  virtual void trySendPacket() = 0;
  virtual void reconnectCheckSidewayHttp(int reason) = 0;
  virtual bool isTcpConnected() = 0;
  virtual bool isHttpConnected() = 0;
  // The TCP engine's connection text.
  virtual void setUin(std::uint64_t uin) = 0;
  virtual void setAppId(std::uint32_t appId) = 0;
  virtual void setIMEI(const std::string& imei) = 0;
  // The server address of the active link, for send log lines.
  virtual std::string connIP() { return std::string(); }
  virtual int connPort() { return 0; }
};

}  // namespace harl
