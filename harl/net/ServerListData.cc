#include "harl/net/ServerListData.h"

#include <arpa/inet.h>

#include <algorithm>

namespace harl {
namespace {
// The smallest stored entry: empty ip (4) + port (4) + four bytes + timeout (4) + merge (1).
constexpr std::uint32_t kServerListDataMinEntryBytes = 17;

void WriteEntry(CHarlBufStream& s, const ServerAddress& a) {
  s.WriteStoredString(a.ip);
  s.WriteLE32(static_cast<std::uint32_t>(a.port));
  s.WriteU8(static_cast<std::uint8_t>(a.linkType));
  s.WriteU8(a.proxy ? 1 : 0);
  s.WriteU8(static_cast<std::uint8_t>(a.protocolType));
  s.WriteU8(static_cast<std::uint8_t>(a.source));
  s.WriteLE32(static_cast<std::uint32_t>(a.timeout));
  s.WriteU8(a.supportMerge ? 1 : 0);
}

bool ReadEntries(CHarlBufStream& s, std::vector<ServerAddress>* out) {
  std::uint32_t ignoredIndex = 0, count = 0;
  if (!s.ReadLE32(&ignoredIndex) || !s.ReadLE32(&count)) return false;
  if (count > static_cast<std::uint32_t>(s.remaining()) / kServerListDataMinEntryBytes)
    return false;
  out->clear();
  out->reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    ServerAddress a;
    std::uint32_t port, timeout;
    std::uint8_t linkType, proxy, protocolType, source, merge;
    if (!s.ReadStoredString(&a.ip) || !s.ReadLE32(&port) || !s.ReadU8(&linkType) ||
        !s.ReadU8(&proxy) || !s.ReadU8(&protocolType) || !s.ReadU8(&source) ||
        !s.ReadLE32(&timeout) || !s.ReadU8(&merge)) {
      return false;
    }
    a.port = static_cast<std::int32_t>(port);
    a.linkType = static_cast<std::int8_t>(linkType);
    a.proxy = proxy != 0;
    a.protocolType = static_cast<std::int8_t>(protocolType);
    a.source = static_cast<std::int8_t>(source);
    a.timeout = static_cast<std::int32_t>(timeout);
    a.supportMerge = merge != 0;
    a.valid = true;
    out->push_back(std::move(a));
  }
  return true;
}

}  // namespace

const char* ServerAddress::SourceName(std::int8_t source) {
  switch (source) {
    case kRememberPort:
      return "RememberPort";
    case kPushIP:
      return "PushIP";
    case kHttpIP:
      return "HttpIP";
    case kLocalIP:
      return "LocalIP";
    default:
      return "OtherIP";
  }
}

bool IsAcceptableServerAddress(const std::string& host, std::int64_t port) {
  if (port < 1 || port > 65535 || host.empty() || host.size() > 253) return false;
  unsigned char buf[16];
  if (inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1) {
    return true;
  }
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
  });
}

std::int32_t CServerListData::ClampedUpdateInterval() const {
  return std::clamp(updateInterval, kMinUpdateInterval, kMaxUpdateInterval);
}

void CServerListData::InvalidateAddr(bool wifi) {
  auto& l = list(wifi);
  std::int32_t i = index(wifi);
  if (i >= 0 && static_cast<size_t>(i) < l.size()) l[i].valid = false;
}

void CServerListData::ResetValid() {
  for (auto& a : carrierList) a.valid = true;
  for (auto& a : wifiList) a.valid = true;
}

bool CServerListData::HasValid(bool wifi) const {
  const auto& l = list(wifi);
  return std::any_of(l.begin(), l.end(), [](const ServerAddress& a) { return a.valid; });
}

void CServerListData::Serialize(CHarlBufStream& s) const {
  s.WriteLE16(version1);
  s.WriteLE16(version2);
  s.WriteLE32(static_cast<std::uint32_t>(version3));
  s.WriteLE32(static_cast<std::uint32_t>(version4));
  s.WriteLE32(lastUpdateTime);
  s.WriteStoredString(operatorId);
  s.WriteLE32(static_cast<std::uint32_t>(updateInterval));
  s.WriteLE32(static_cast<std::uint32_t>(iMultiConn));
  s.WriteLE32(static_cast<std::uint32_t>(iConnFailRateWeight));
  s.WriteLE32(static_cast<std::uint32_t>(carrierIndex));
  s.WriteLE32(static_cast<std::uint32_t>(carrierList.size()));
  for (const auto& a : carrierList) WriteEntry(s, a);
  s.WriteLE32(static_cast<std::uint32_t>(wifiIndex));
  s.WriteLE32(static_cast<std::uint32_t>(wifiList.size()));
  for (const auto& a : wifiList) WriteEntry(s, a);
}

std::uint32_t CServerListData::SerializedSize() const {
  std::uint32_t size = 2 + 2 + 4 + 4 + 4 + 4 + operatorId.size() + 12 + 8 + 8;
  for (const auto* l : {&carrierList, &wifiList}) {
    for (const auto& a : *l) size += 4 + a.ip.size() + 4 + 4 + 4 + 1;
  }
  return size;
}

bool CServerListData::DeSerializeL(CHarlBufStream& s) {
  CServerListData d;
  std::uint32_t v3, v4, interval, multi, weight;
  if (!s.ReadLE16(&d.version1) || !s.ReadLE16(&d.version2) || !s.ReadLE32(&v3) ||
      !s.ReadLE32(&v4) || !s.ReadLE32(&d.lastUpdateTime) || !s.ReadStoredString(&d.operatorId) ||
      !s.ReadLE32(&interval) || !s.ReadLE32(&multi) || !s.ReadLE32(&weight) ||
      !ReadEntries(s, &d.carrierList) || !ReadEntries(s, &d.wifiList)) {
    return false;
  }
  d.version3 = static_cast<std::int32_t>(v3);
  d.version4 = static_cast<std::int32_t>(v4);
  d.updateInterval = static_cast<std::int32_t>(interval);
  d.iMultiConn = static_cast<std::int32_t>(multi);
  d.iConnFailRateWeight = static_cast<std::int32_t>(weight);
  *this = std::move(d);
  return true;
}

}  // namespace harl
