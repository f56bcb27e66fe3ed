#pragma once
// Per-network server statistics and the connection mode.
//
// CHarlServerListInfoTable counts successes and failures per (ip, port) of the loaded network,
// turns them into the failure rate that weights the server-list picks, and remembers the
// address that succeeded after other ports had failed in one link build. Every change is saved
// at once to ".HarlSrvlstTableV5_<name string>.dat" (enciphered data file). Stored form,
// integers little-endian, a string is a u32 length and the bytes:
//
//   u32 entry count
//   per entry: string ip, i32 port, i8 protocol, i32 successCount, i32 failCount
//   string rememberedIp, i32 rememberedPort, i8 rememberedProtocol, u32 rememberedTime
//
// Invariants: an entry's (ip, port) is unique; counts stay below 2^24 (both halve when either
// passes 0xFFFFFF); `failedPorts` lives only for one link build and is never stored.
//
// CHarlConnModeInfo holds the connection mode the network manager asks for (always TCP unless
// HTTP is forced) and the network-changed mark. The mode is not persisted: its stored form
// (i32 connMode) decodes back to mode 1.
//
// Both live on "harlthread" (the mode record is a plain value its owner keeps there).

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "harl/base/HarlThreadChecker.h"
#include "harl/net/NetworkRecords.h"

namespace platform {
class Clock;
}

namespace harl {

struct ServerStatEntry {
  std::string ip;
  std::int32_t port = 0;
  std::int8_t protocol = 0;
  std::int32_t successCount = 0;
  std::int32_t failCount = 0;
};

class CHarlServerListInfoTable : public CIMSO {
 public:
  static constexpr std::int32_t kCountLimit = 0xFFFFFF;
  static constexpr std::uint32_t kRememberedMaxAgeSec = 604800;

  struct Neighbours {
    // Name string of a network identity (GetCurrentWifiName).
    std::function<std::string(const std::string& identity)> nameString;
    // Weight of successes against failures (the server-list module's GetConnFailRateWeight).
    std::function<std::int32_t()> failRateWeight;
    platform::Clock* clock = nullptr;  // wall time of the remembered success
  };

  explicit CHarlServerListInfoTable(Neighbours neighbours);

  void SetNetworkIdentity(const std::string& identity);
  void loadFromFile();
  void SaveToFile();
  void Clear();

  void OnConnectSuccess(const std::string& ip, std::int32_t port, std::int8_t protocol,
                        std::int32_t connectionNumber);
  void OnConnectFail(const std::string& ip, std::int32_t port, std::int8_t protocol,
                     std::int32_t connectionNumber);
  // 10 and 0 for an address without entry.
  void GetConnectCounts(const std::string& ip, std::int32_t port, std::int32_t* successCount,
                        std::int32_t* failCount) const;
  // 0..0.99.
  float getFailRate(const std::string& ip, std::int32_t port) const;

  void Serialize(CHarlBufStream& stream) const override;
  std::uint32_t SerializedSize() const override;
  bool DeSerializeL(CHarlBufStream& stream) override;

  const std::string& networkIdentity() const { return networkIdentity_; }
  const std::vector<ServerStatEntry>& entries() const { return entries_; }
  const std::string& rememberedIp() const { return rememberedIp_; }
  std::int32_t rememberedPort() const { return rememberedPort_; }
  std::int8_t rememberedProtocol() const { return rememberedProtocol_; }
  std::uint32_t rememberedTime() const { return rememberedTime_; }

 private:
  ServerStatEntry* Find(const std::string& ip, std::int32_t port);
  const ServerStatEntry* Find(const std::string& ip, std::int32_t port) const;
  static void Halve(ServerStatEntry& entry);
  void onConnectIP(const std::string& ip, std::int32_t port, std::int8_t protocol,
                   std::int32_t connectionNumber, bool success);
  void ClearRemembered();
  std::uint32_t NowSec() const;
  std::string FilePath() const;

  platform::ThreadChecker checker_ = HarlThreadChecker();
  Neighbours n_;
  std::string networkIdentity_;
  std::vector<ServerStatEntry> entries_;
  std::set<std::int32_t> failedPorts_;
  std::string rememberedIp_;
  std::int32_t rememberedPort_ = 0;
  std::int8_t rememberedProtocol_ = 0;
  std::uint32_t rememberedTime_ = 0;
};

class CHarlConnModeInfo : public CIMSO {
 public:
  enum : std::int32_t { kModeTcp = 1, kModeHttp = 2 };

  void SetNetworkIdentity(const std::string& identity);
  void ResetConnMode() { connMode = kModeTcp; }
  // Sets the mode to TCP and answers HTTP when HTTP is forced, else TCP.
  std::int32_t GetConnMode();
  void SetForceHttp(bool flag) { forceHttp = flag; }

  void Serialize(CHarlBufStream& stream) const override;
  std::uint32_t SerializedSize() const override { return 4; }
  bool DeSerializeL(CHarlBufStream& stream) override;

  std::string networkIdentity;
  std::int32_t connMode = kModeTcp;
  bool networkChanged = true;
  bool forceHttp = false;
};

}  // namespace harl
