#pragma once
// One server address and one server list for both network kinds (carrier and Wi-Fi).
//
// Stored form of CServerListData (inside the enciphered ".HarlSrvlstHttpV8_<name>.dat"),
// integers little-endian, a string is a u32 length and the bytes:
//
//   u16 version1, u16 version2, u32 version3, u32 version4, u32 lastUpdateTime
//   string operatorId
//   i32 updateInterval, i32 iMultiConn, i32 iConnFailRateWeight
//   i32 carrierIndex (ignored when read), u32 carrier count, carrier entries
//   i32 wifiIndex (ignored when read), u32 Wi-Fi count, Wi-Fi entries
//   entry: string ip, i32 port, i8 linkType, u8 proxy, i8 protocolType, i8 source,
//          i32 timeout, u8 supportMerge            (`valid` is not stored; read back as set)
//
// Invariant: no list holds the same (ip, port) twice when filled by the server-list module.
// Plain values; the owner's thread ("harlthread").

#include <cstdint>
#include <string>
#include <vector>

#include "harl/net/NetworkRecords.h"

namespace harl {

struct ServerAddress {
  // Where an address came from.
  enum : std::int8_t { kRememberPort = -1, kPushIP = 0, kHttpIP = 1, kLocalIP = 2, kOther = -10 };
  static constexpr std::int8_t kProtocolHttp = 3;

  std::string ip;
  std::int32_t port = 0;
  std::int8_t linkType = 1;
  bool valid = true;
  bool proxy = true;
  std::int8_t protocolType = 0;
  std::int8_t source = kOther;
  std::int32_t timeout = 0;
  bool supportMerge = false;

  bool usable() const { return !ip.empty() && port > 0 && valid; }
  bool sameAddress(const ServerAddress& o) const { return ip == o.ip && port == o.port; }
  // "RememberPort", "PushIP", "HttpIP", "LocalIP" or "OtherIP".
  static const char* SourceName(std::int8_t source);
};

// Whether `host` may be used as a server address: an IPv4 or IPv6 literal, or a host name of
// letters, digits, "-" and "." of at most 253 characters; and `port` is 1..65535.
bool IsAcceptableServerAddress(const std::string& host, std::int64_t port);

class CServerListData : public CIMSO {
 public:
  static constexpr std::int32_t kMinUpdateInterval = 600;
  static constexpr std::int32_t kMaxUpdateInterval = 604800;

  void Reset() { *this = CServerListData(); }
  std::vector<ServerAddress>& list(bool wifi) { return wifi ? wifiList : carrierList; }
  const std::vector<ServerAddress>& list(bool wifi) const { return wifi ? wifiList : carrierList; }
  std::int32_t& index(bool wifi) { return wifi ? wifiIndex : carrierIndex; }
  // `updateInterval` clamped to 600..604800.
  std::int32_t ClampedUpdateInterval() const;
  // Clears `valid` of the entry at the recorded index of the kind, when inside the list.
  void InvalidateAddr(bool wifi);
  void ResetValid();
  bool HasValid(bool wifi) const;

  void Serialize(CHarlBufStream& stream) const override;
  std::uint32_t SerializedSize() const override;
  bool DeSerializeL(CHarlBufStream& stream) override;

  std::uint16_t version1 = 1;
  std::uint16_t version2 = 1;
  std::int32_t version3 = 1;
  std::int32_t version4 = 0;
  std::uint32_t lastUpdateTime = 0;
  std::string operatorId;
  std::vector<ServerAddress> carrierList;
  std::vector<ServerAddress> wifiList;
  std::int32_t carrierIndex = 0;
  std::int32_t wifiIndex = 0;
  std::int32_t updateInterval = 3600;
  std::int32_t iMultiConn = 1;
  std::int32_t iConnFailRateWeight = 5;
  bool lastPickWasWifi = false;
};

}  // namespace harl
