#pragma once
// What the HTTP channel and the two TCP checkers read from their neighbours: the server lists
// (TCP and HTTP addresses of the current network), the packet module's hello frames and
// response checks, the sequence numbers and the network manager. The framework adapter hands in
// `HarlProductLinkNeighbours`; tests hand in fakes. Every call arrives on "harlthread".

#include <cstdint>
#include <functional>
#include <string>

#include "harl/net/NetworkRecords.h"
#include "harl/net/ServerListData.h"

namespace harl {

class CServerListModule;
class HarlNetworkMgrModule;
class HarlPacketModule;
class NetSeqIdMgr;

class IHarlLinkNeighbours {
 public:
  virtual ~IHarlLinkNeighbours() = default;

  // Network manager.
  virtual bool IsWifi() = 0;
  virtual void TcpCheckOkConnect() = 0;

  // TCP addresses of the current network.
  virtual bool HasValidAddress() = 0;
  virtual ServerAddress GetFirstValidAddress() = 0;
  virtual void InvalidateCurrAddr() = 0;
  virtual void ResetAddressValid() = 0;
  virtual void ResetAddressIndex() = 0;
  virtual bool HasValidWifiAddress() = 0;
  virtual ServerAddress GetConnectWifiAddress() = 0;
  virtual void InvalidateCurrentWifiAddr() = 0;

  // HTTP addresses of the current network.
  virtual bool HasValidAddress_Http() = 0;
  virtual ServerAddress GetAddressAndRecordIt_Http() = 0;
  virtual void InvalidateCurrAddr_Http() = 0;
  virtual void ResetAddressValid_Http() = 0;
  virtual void ResetAddressIndex_Http() = 0;
  virtual std::string GetCurrentNetworkName() = 0;
  // The test-server file's address, when it gives one.
  virtual bool LoadTestServerConfig(std::string* ip, std::uint32_t* port) { return false; }

  // Packet module and sequence numbers.
  virtual std::int32_t getNextSeq() = 0;
  virtual bool BuildHelloPacket(std::int32_t seq, std::string* frame) = 0;
  virtual bool CanParseRespPacket(const std::string& bytes) = 0;
  // The decoded response; its `seq` is 0 when the bytes do not decode.
  virtual CNetworkResponseSO parseRespPacket(const std::string& bytes) = 0;
};

// The product's neighbours. The manager and the packet module are made after the lists; their
// pointers are set once they exist and are read on "harlthread" only.
class HarlProductLinkNeighbours : public IHarlLinkNeighbours {
 public:
  HarlProductLinkNeighbours(CServerListModule& servers, NetSeqIdMgr& seq)
      : servers_(servers), seq_(seq) {}
  void setManager(HarlNetworkMgrModule* mgr) { mgr_ = mgr; }
  void setPacketModule(HarlPacketModule* packets) { packets_ = packets; }
  void setTestServer(std::function<bool(std::string*, std::uint32_t*)> testServer) {
    testServer_ = std::move(testServer);
  }

  bool IsWifi() override;
  void TcpCheckOkConnect() override;
  bool HasValidAddress() override;
  ServerAddress GetFirstValidAddress() override;
  void InvalidateCurrAddr() override;
  void ResetAddressValid() override;
  void ResetAddressIndex() override;
  bool HasValidWifiAddress() override;
  ServerAddress GetConnectWifiAddress() override;
  void InvalidateCurrentWifiAddr() override;
  bool HasValidAddress_Http() override;
  ServerAddress GetAddressAndRecordIt_Http() override;
  void InvalidateCurrAddr_Http() override;
  void ResetAddressValid_Http() override;
  void ResetAddressIndex_Http() override;
  std::string GetCurrentNetworkName() override;
  bool LoadTestServerConfig(std::string* ip, std::uint32_t* port) override;
  std::int32_t getNextSeq() override;
  bool BuildHelloPacket(std::int32_t seq, std::string* frame) override;
  bool CanParseRespPacket(const std::string& bytes) override;
  CNetworkResponseSO parseRespPacket(const std::string& bytes) override;

 private:
  CServerListModule& servers_;
  NetSeqIdMgr& seq_;
  HarlNetworkMgrModule* mgr_ = nullptr;
  HarlPacketModule* packets_ = nullptr;
  std::function<bool(std::string*, std::uint32_t*)> testServer_;
};

}  // namespace harl
