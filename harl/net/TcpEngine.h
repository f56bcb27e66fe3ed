#pragma once
// The TCP engine: turns one request to connect into connection attempts to the addresses the
// server list hands out, first serially ("S conn"), then a batch in parallel ("P conn"); the
// first attempt whose ping is echoed becomes the link and every other attempt is dropped. It
// records each server's success or failure, keeps the connection texts of the event report and
// tells the network manager how the build goes. Packets never pass through here: every
// connection talks to the data delegate (the SSO packet module) directly.
//
// States: 0 idle, 1 serial phase, 2 parallel phase, 3 connected.
//   0 -> 1 buildConnect; 1 -> 2 serial attempts used up; 1|2 -> 3 first echoed ping;
//   1|2 -> 0 no attempt left (onConnectEnd(false)) or clearConnect; 3 -> 0 clearConnect.
// A link that breaks later stays in 3: its error state goes up through onConnectError.
// At most 50 attempts start between two resets of the address list.
//
// Dropped connections are released by a task posted to "harlthread", never inside their own
// callback. Lives on "harlthread".

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "harl/base/HarlThreadChecker.h"
#include "harl/net/ServerListData.h"
#include "harl/net/TcpConnect.h"

namespace harl {

class CConfigModule;
class CHarlServerListInfoTable;
class CServerListModule;
class HarlHavrelEventReporter;
class IHarlDataDelegate;
class IHarlNetworkEnv;
struct HarlAppId;

// The network manager's side; slot order as declared.
class IHarlTcpEngineEvent {
 public:
  virtual void onConnectAttempt() = 0;
  virtual void onConnectStart() = 0;
  virtual void onConnectEnd(bool success) = 0;
  virtual void onConnectError(std::int32_t state) = 0;
  virtual void onDisConnect(std::int32_t reason) = 0;
  virtual void onSigleDisConnect() = 0;
  virtual void onPreSendData(std::int32_t socketHandle) = 0;
  virtual void onPreSendDataFail() = 0;

 protected:
  ~IHarlTcpEngineEvent() = default;
};

// What the engine uses of the server list, the server statistics, the event reporter, the
// configuration module's test server and the environment. `HarlTcpEngineModules` forwards to
// the framework's modules; tests hand in fakes.
class IHarlTcpEngineNeighbours {
 public:
  virtual ~IHarlTcpEngineNeighbours() = default;
  virtual bool HasValidAddress() = 0;
  virtual ServerAddress GetCurrAddressAndRecordIt() = 0;
  virtual void InvalidateCurrAddr() = 0;
  virtual void ResetAddressValid() = 0;
  virtual void ResetAddressIndex() = 0;
  virtual std::int32_t GetMultiConn() = 0;
  virtual std::string GetCurrentNetworkName() = 0;
  virtual void OnConnectSuccess(const std::string& ip, std::int32_t port, std::int8_t protocol,
                                std::int32_t connId) = 0;
  virtual void OnConnectFail(const std::string& ip, std::int32_t port, std::int8_t protocol,
                             std::int32_t connId) = 0;
  virtual void startConnAndRecvEvent(int flag) {}
  virtual void updateConnAndRecvEvent_ToConnTime() {}
  virtual void updateConnAndRecvEvent_Info1(const std::string& text) {}
  virtual void updateConnAndRecvEvent(int state, const std::string& info2, bool ipEnd) {}
  virtual void updateConnAndRecvEvent_ConnSuccessTime() {}
  virtual bool LoadTestServerConfig(std::string* ip, std::uint32_t* port, std::uint8_t* protocol) {
    return false;
  }
  virtual std::uint32_t AppId() { return 0; }
  virtual std::string BundleVersion() { return std::string(); }
  virtual int NetworkType() { return 0; }
};

class HarlTcpEngineModules : public IHarlTcpEngineNeighbours {
 public:
  struct Modules {
    CServerListModule* servers = nullptr;
    CHarlServerListInfoTable* stats = nullptr;
    HarlHavrelEventReporter* reporter = nullptr;  // may be null
    CConfigModule* config = nullptr;              // may be null
    IHarlNetworkEnv* env = nullptr;               // may be null
    const HarlAppId* appId = nullptr;             // may be null
  };
  explicit HarlTcpEngineModules(Modules modules) : m_(modules) {}

  bool HasValidAddress() override;
  ServerAddress GetCurrAddressAndRecordIt() override;
  void InvalidateCurrAddr() override;
  void ResetAddressValid() override;
  void ResetAddressIndex() override;
  std::int32_t GetMultiConn() override;
  std::string GetCurrentNetworkName() override;
  void OnConnectSuccess(const std::string& ip, std::int32_t port, std::int8_t protocol,
                        std::int32_t connId) override;
  void OnConnectFail(const std::string& ip, std::int32_t port, std::int8_t protocol,
                     std::int32_t connId) override;
  void startConnAndRecvEvent(int flag) override;
  void updateConnAndRecvEvent_ToConnTime() override;
  void updateConnAndRecvEvent_Info1(const std::string& text) override;
  void updateConnAndRecvEvent(int state, const std::string& info2, bool ipEnd) override;
  void updateConnAndRecvEvent_ConnSuccessTime() override;
  bool LoadTestServerConfig(std::string* ip, std::uint32_t* port, std::uint8_t* protocol) override;
  std::uint32_t AppId() override;
  std::string BundleVersion() override;
  int NetworkType() override;

 private:
  Modules m_;
};

// What the network manager calls on the TCP engine (tests hand in fakes).
class IHarlTcpEngine {
 public:
  virtual ~IHarlTcpEngine() = default;
  virtual void setEvent(IHarlTcpEngineEvent* event) = 0;
  virtual void setDataDelegate(IHarlDataDelegate* dataDelegate) = 0;
  virtual void setUin(std::uint32_t uin) = 0;
  virtual void resetConnLog() = 0;
  virtual void buildConnect(const std::string& reasonName, std::int32_t reason, std::int32_t source,
                            bool isWifi, bool isChangeIP) = 0;
  virtual void clearConnect(std::int32_t reason) = 0;
  virtual bool isConnecting() const = 0;
  virtual bool isConnected() const = 0;
  virtual bool tryWrite() = 0;
  virtual std::string connIP() const = 0;
  virtual std::int32_t connPort() const = 0;
  virtual std::int32_t connNum() const = 0;
  virtual std::string connClinetIP() const = 0;
};

class HarlTcpEngine : public HarlTcpStateDelegate, public IHarlTcpEngine {
 public:
  static constexpr std::int32_t kMaxAttempts = 50;
  static constexpr std::size_t kMaxConnLog2 = 2048;

  // Both borrowed; they outlive the engine.
  HarlTcpEngine(IHarlTcpEngineNeighbours* neighbours, const HarlParamMgr* params);
  ~HarlTcpEngine() override;
  HarlTcpEngine(const HarlTcpEngine&) = delete;
  HarlTcpEngine& operator=(const HarlTcpEngine&) = delete;

  void setEvent(IHarlTcpEngineEvent* event) override { event_ = event; }
  void setDataDelegate(IHarlDataDelegate* dataDelegate) override { dataDelegate_ = dataDelegate; }

  void setUin(std::uint32_t uin) override { uin_ = uin; }
  static void setAppId(std::uint32_t appId) { HarlTcpConnect::setAppId(appId); }
  static void setIMEI(const std::string& imei) { HarlTcpConnect::setIMEI(imei); }
  void resetConnLog() override { isConnLogReset_ = true; }

  void buildConnect(const std::string& reasonName, std::int32_t reason, std::int32_t source,
                    bool isWifi, bool isChangeIP) override;
  void clearConnect(std::int32_t reason) override;
  bool isConnecting() const override { return state_ == 1 || state_ == 2; }
  bool isConnected() const override { return state_ == 3; }
  bool tryWrite() override;

  std::string connIP() const override;
  std::int32_t connPort() const override;
  std::int32_t connNum() const override { return state_ == 3 ? iTConnCount_ : 0; }
  std::int8_t connProtocol() const;
  bool connUseProxy() const;
  std::string connClinetIP() const override;

  // HarlTcpStateDelegate.
  void onConnect(std::int32_t connId, std::int32_t state,
                 std::optional<std::int64_t> exParam) override;

  std::int32_t state() const { return state_; }
  const std::string& connLog1() const { return connLog1_; }
  const std::string& connLog2() const { return connLog2_; }
  std::size_t inFlightForTesting() const { return conns_.size(); }
  std::int32_t sconnNumForTesting() const { return SCONN_NUM_; }
  std::int32_t pconnNumForTesting() const { return PCONN_NUM_; }
  HarlTcpConnect* linkForTesting() const { return conn_; }

 private:
  bool doConnect();
  void onConnected(std::int32_t connId);
  void onSuccess(std::int32_t connId);
  void onConnectFailHandle(std::int32_t connId, std::int32_t state);
  void appendConnLog2(const std::string& text);
  void release(std::unique_ptr<HarlTcpConnect> conn);

  IHarlTcpEngineNeighbours* n_;
  const HarlParamMgr* params_;
  IHarlTcpEngineEvent* event_ = nullptr;
  IHarlDataDelegate* dataDelegate_ = nullptr;
  std::uint32_t uin_ = 0;
  std::int32_t SCONN_NUM_ = 1;
  std::int32_t PCONN_NUM_ = 1;
  std::int32_t state_ = 0;
  // The link once a ping was echoed (owned), else null.
  std::unique_ptr<HarlTcpConnect> link_;
  // The connection packets go to: the link, or in the serial phase the attempt that reached
  // state 3 (still owned by conns_); null otherwise.
  HarlTcpConnect* conn_ = nullptr;
  std::map<std::int32_t, std::unique_ptr<HarlTcpConnect>> conns_;
  std::int32_t iSConnCount_ = 0;
  std::int32_t iPConnCount_ = 0;
  std::int32_t iTConnCount_ = 0;
  std::string connReason_;
  std::string connLog1_;
  std::string connLog2_;
  bool isWifi_ = false;
  bool isConnLogReset_ = false;
  platform::ThreadChecker checker_ = HarlThreadChecker();
};

}  // namespace harl
