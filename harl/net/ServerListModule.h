#pragma once
// The SSO server lists: per network, the addresses for the TCP link and for the HTTP fallback,
// each for the carrier and for Wi-Fi. Filled from the network's stored list file, the built-in
// groups (ServerListSettings.h), pushed lists and fetched lists; picks weight every address by
// its failure rate (CHarlServerListInfoTable); failed addresses stay marked invalid until the
// marks are reset.
//
// Data: `tcpData` and `httpData` are the working lists; `storedData` is what the file holds and
// what was last pushed or fetched (TCP and HTTP entries together, HTTP ones with protocolType
// 3). Recorded indices: the last pick of each kind, -1 for none.
//
// Entries that are not acceptable server addresses (IsAcceptableServerAddress) are logged and
// never installed. An install raises the list-replaced flag of the network whose stored list it
// replaced, so IsCurrAddrReplaced can move an idle link to the new list.
//
// Lives on "harlthread"; one instance for the framework's life.

#include <cstdint>
#include <functional>
#include <string>

#include "harl/base/HarlThreadChecker.h"
#include "harl/net/HarlTransportInterfaces.h"
#include "harl/net/ServerListData.h"

namespace platform {
class Clock;
}

namespace harl {

class CHarlServerListInfoTable;
class CHarlConnModeInfo;
class SSIDMgr;

// Receives the current network's HTTP address list (NotifyHttpIPList of the callback adapter).
class IHarlHttpIpListObserver {
 public:
  virtual ~IHarlHttpIpListObserver() = default;
  virtual void NotifyHttpIPList(const CServerListData& httpList, bool isWifi) = 0;
};

class CServerListModule : public IServerListInterface {
 public:
  struct Neighbours {
    IHarlNetworkMgr* networkMgr = nullptr;  // IsWifi: the current network's kind
    CHarlServerListInfoTable* statsTable = nullptr;
    CHarlConnModeInfo* connMode = nullptr;
    SSIDMgr* ssidMgr = nullptr;
    IHarlHttpIpListObserver* httpIpList = nullptr;
    std::function<bool()> hasTestServer;  // CConfigModule::HasTestServerConfig
    std::function<std::string()> imsi;    // default GetIMSI
    std::function<int()> draw;            // uniform 0..100; default the secure random source
    platform::Clock* clock = nullptr;     // wall time of fetched lists; default the real clock
  };

  explicit CServerListModule(Neighbours neighbours);
  ~CServerListModule() override;

  ServerAddress GetConnectCarrierAddress();
  ServerAddress GetConnectWifiAddress();
  ServerAddress GetCurrentUsingAddress();
  ServerAddress GetCurrAddressAndRecordIt();
  ServerAddress GetFirstValidAddress();
  void InvalidateCurrAddr();
  void InvalidateCurrentCarrierAddr();
  void InvalidateCurrentWifiAddr();
  void ResetAddressValid();
  bool HasValidAddress();
  bool HasValidCarrierAddress();
  bool HasValidWifiAddress();
  bool IsServerListUpdated() override;
  void SetOperatorId(const std::string& operatorId);
  const CServerListData& GetStoredServerList() const { return storedData_; }
  void ResetAddressIndex();
  void HandlePushServerList(const HarlSsoList& list) override;
  bool IsCurrAddrReplaced() override;
  void HandleHttpServerList(const HarlSsoList& list) override;
  void DoReBuildServerList(bool isWifi, const std::string& networkName,
                           const std::string& networkIdentity, bool* rebuilt) override;
  std::int32_t GetMultiConn() const;
  std::int32_t GetConnFailRateWeight() const;
  bool IsPushAddress(const std::string& ip, std::int32_t port);
  bool IsHttpListAddress(const std::string& ip, std::int32_t port);
  const std::string& GetCurrentNetworkName() const { return networkName_; }
  ServerAddress GetAddressAndRecordIt_Http();
  ServerAddress GetFirstValidAddress_Http();
  void InvalidateCurrAddr_Http();
  void ResetAddressValid_Http();
  bool HasValidAddress_Http();
  void ResetAddressIndex_Http();

  void Load();
  bool LoadFromFile();
  void LoadFromInit();
  void BuildServerListImpl(bool keepState, bool isHttp);
  void SaveServerList();

  // The address a pick returns when a list has nothing usable; a new copy every time.
  static ServerAddress FallbackAddress();

  const CServerListData& tcpDataForTesting() const { return tcpData_; }
  const CServerListData& httpDataForTesting() const { return httpData_; }
  CServerListData& storedDataForTesting() { return storedData_; }

 private:
  bool CurrentIsWifi() const;
  std::string NameString() const;
  ServerAddress Pick(CServerListData& data, bool wifi);
  ServerAddress FirstValid(CServerListData& data, bool wifi);
  void Install(const HarlSsoList& list, bool fetched);
  void RemoveWifiServerListInfos();
  void NotifyHttpList();
  void LogImsi() const;
  bool InStoredList(const std::string& ip, std::int32_t port, std::int8_t source);

  Neighbours n_;
  bool isWifi_ = true;
  std::string networkName_;
  std::string networkIdentity_;
  CServerListData tcpData_;
  CServerListData httpData_;
  CServerListData storedData_;
  bool wifiListReplaced_ = false;
  bool carrierListReplaced_ = false;
  ServerAddress currentAddress_;
  platform::ThreadChecker checker_ = HarlThreadChecker();
};

}  // namespace harl
