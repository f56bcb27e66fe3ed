#include "harl/net/ServerListInfoTable.h"

#include <algorithm>

#include "harl/base/HarlDataFiles.h"
#include "harl/base/HarlLog.h"
#include "platform/Clock.h"

namespace harl {
namespace {
constexpr char kServerListInfoTableTagSl[] = "@SL";
constexpr char kServerListInfoTableTagXx[] = "@XX";
// The smallest stored entry: empty ip (4) + port (4) + protocol (1) + two counts (8).
constexpr std::uint32_t kMinEntryBytes = 17;
}  // namespace

CHarlServerListInfoTable::CHarlServerListInfoTable(Neighbours neighbours)
    : n_(std::move(neighbours)) {}

std::uint32_t CHarlServerListInfoTable::NowSec() const {
  std::int64_t ms = n_.clock ? n_.clock->wallMs() : platform::Clock::real().wallMs();
  return static_cast<std::uint32_t>(ms / 1000);
}

std::string CHarlServerListInfoTable::FilePath() const {
  if (!n_.nameString) return {};
  return GetServerListTablePath(n_.nameString(networkIdentity_));
}

ServerStatEntry* CHarlServerListInfoTable::Find(const std::string& ip, std::int32_t port) {
  for (auto& e : entries_) {
    if (e.ip == ip && e.port == port) return &e;
  }
  return nullptr;
}

const ServerStatEntry* CHarlServerListInfoTable::Find(const std::string& ip,
                                                      std::int32_t port) const {
  return const_cast<CHarlServerListInfoTable*>(this)->Find(ip, port);
}

void CHarlServerListInfoTable::Halve(ServerStatEntry& e) {
  if (e.successCount > kCountLimit || e.failCount > kCountLimit) {
    e.successCount /= 2;
    e.failCount /= 2;
  }
}

void CHarlServerListInfoTable::ClearRemembered() {
  rememberedIp_.clear();
  rememberedPort_ = 0;
  rememberedProtocol_ = 0;
  rememberedTime_ = 0;
}

void CHarlServerListInfoTable::Clear() {
  LANTREL_DCHECK_ON(checker_);
  entries_.clear();
  failedPorts_.clear();
  ClearRemembered();
}

void CHarlServerListInfoTable::SetNetworkIdentity(const std::string& identity) {
  LANTREL_DCHECK_ON(checker_);
  networkIdentity_ = identity;
  Clear();
  loadFromFile();
  if (rememberedTime_ != 0) {
    std::uint32_t now = NowSec();
    if (now > rememberedTime_ && now - rememberedTime_ > kRememberedMaxAgeSec) {
      HARL_LOG(1, kServerListInfoTableTagXx, "remember success ip - expired");
      ClearRemembered();
      SaveToFile();
    }
  }
}

void CHarlServerListInfoTable::loadFromFile() {
  LANTREL_DCHECK_ON(checker_);
  std::string path = FilePath();
  std::string bytes;
  if (path.empty() || !DeSerializeFromFile(path, &bytes)) return;
  CHarlServerListInfoTable loaded(n_);
  if (!DeSerializeFromString(loaded, bytes)) {
    HARL_LOG(1, kServerListInfoTableTagSl, "server list info unreadable, from file:%s",
             path.c_str());
    return;
  }
  entries_ = std::move(loaded.entries_);
  rememberedIp_ = loaded.rememberedIp_;
  rememberedPort_ = loaded.rememberedPort_;
  rememberedProtocol_ = loaded.rememberedProtocol_;
  rememberedTime_ = loaded.rememberedTime_;
  HARL_LOG(1, kServerListInfoTableTagSl, "server list info count:%d, from file:%s",
           static_cast<int>(entries_.size()), path.c_str());
  for (size_t i = 0; i < entries_.size(); ++i) {
    const auto& e = entries_[i];
    HARL_LOG(1, kServerListInfoTableTagSl, "server list info:%d-%s:%d:%d:%d", static_cast<int>(i),
             e.ip.c_str(), e.port, e.successCount, e.failCount);
  }
  HARL_LOG(1, kServerListInfoTableTagSl, "server list info, success ip:%s:%d",
           rememberedIp_.c_str(), rememberedPort_);
}

void CHarlServerListInfoTable::SaveToFile() {
  LANTREL_DCHECK_ON(checker_);
  std::string path = FilePath();
  if (path.empty()) return;
  if (!SerializeToFile(path, SerializeToString(*this))) {
    HARL_LOG(1, kServerListInfoTableTagSl, "server list info save failed:%s", path.c_str());
  }
}

void CHarlServerListInfoTable::onConnectIP(const std::string& ip, std::int32_t port,
                                           std::int8_t protocol, std::int32_t connectionNumber,
                                           bool success) {
  if (connectionNumber < 1) return;
  if (connectionNumber == 1) {
    failedPorts_.clear();
    if (!success) failedPorts_.insert(port);
    return;
  }
  if (!success) {
    failedPorts_.insert(port);
    return;
  }
  if (!failedPorts_.count(port)) {
    HARL_LOG(1, kServerListInfoTableTagXx, "remember success ip - set:%s:%d:%d:%d", ip.c_str(),
             port, protocol, connectionNumber);
    rememberedIp_ = ip;
    rememberedPort_ = port;
    rememberedProtocol_ = protocol;
    rememberedTime_ = NowSec();
    SaveToFile();
  } else if (!rememberedIp_.empty() || rememberedTime_ != 0) {
    HARL_LOG(1, kServerListInfoTableTagXx, "remember success ip - reset");
    ClearRemembered();
    SaveToFile();
  }
}

void CHarlServerListInfoTable::OnConnectSuccess(const std::string& ip, std::int32_t port,
                                                std::int8_t protocol,
                                                std::int32_t connectionNumber) {
  LANTREL_DCHECK_ON(checker_);
  onConnectIP(ip, port, protocol, connectionNumber, true);
  if (ServerStatEntry* e = Find(ip, port)) {
    e->successCount += 1;
    Halve(*e);
  } else {
    entries_.push_back({ip, port, protocol, 11, 0});
  }
  SaveToFile();
}

void CHarlServerListInfoTable::OnConnectFail(const std::string& ip, std::int32_t port,
                                             std::int8_t protocol, std::int32_t connectionNumber) {
  LANTREL_DCHECK_ON(checker_);
  onConnectIP(ip, port, protocol, connectionNumber, false);
  if (ServerStatEntry* e = Find(ip, port)) {
    e->failCount += 1;
    Halve(*e);
  } else {
    entries_.push_back({ip, port, protocol, 10, 1});
  }
  SaveToFile();
}

void CHarlServerListInfoTable::GetConnectCounts(const std::string& ip, std::int32_t port,
                                                std::int32_t* successCount,
                                                std::int32_t* failCount) const {
  LANTREL_DCHECK_ON(checker_);
  const ServerStatEntry* e = Find(ip, port);
  *successCount = e ? e->successCount : 10;
  *failCount = e ? e->failCount : 0;
}

float CHarlServerListInfoTable::getFailRate(const std::string& ip, std::int32_t port) const {
  LANTREL_DCHECK_ON(checker_);
  const ServerStatEntry* e = Find(ip, port);
  if (!e) return 0.0f;
  std::int64_t s = e->successCount;
  std::int64_t f = e->failCount;
  std::int64_t w = n_.failRateWeight ? n_.failRateWeight() : 5;
  float rate = 0.0f;
  std::int64_t denominator = s * w + f;
  if ((s > 0 || f > 0) && denominator > 0 && f > 0) {
    rate = static_cast<float>((f * 100) / denominator) / 100.0f;
    rate = std::min(rate, 0.99f);
  }
  HARL_LOG(1, kServerListInfoTableTagSl,
           "server list fail rate,ip:%s,port:%d,successCnt:%d,failCnt:%d,rate:%f", ip.c_str(), port,
           e->successCount, e->failCount, rate);
  return rate;
}

void CHarlServerListInfoTable::Serialize(CHarlBufStream& stream) const {
  LANTREL_DCHECK_ON(checker_);
  stream.WriteLE32(static_cast<std::uint32_t>(entries_.size()));
  for (const auto& e : entries_) {
    stream.WriteStoredString(e.ip);
    stream.WriteLE32(static_cast<std::uint32_t>(e.port));
    stream.WriteU8(static_cast<std::uint8_t>(e.protocol));
    stream.WriteLE32(static_cast<std::uint32_t>(e.successCount));
    stream.WriteLE32(static_cast<std::uint32_t>(e.failCount));
  }
  stream.WriteStoredString(rememberedIp_);
  stream.WriteLE32(static_cast<std::uint32_t>(rememberedPort_));
  stream.WriteU8(static_cast<std::uint8_t>(rememberedProtocol_));
  stream.WriteLE32(rememberedTime_);
}

std::uint32_t CHarlServerListInfoTable::SerializedSize() const {
  LANTREL_DCHECK_ON(checker_);
  std::uint32_t size = 4;
  for (const auto& e : entries_) size += 4 + e.ip.size() + 4 + 1 + 4 + 4;
  return size + 4 + rememberedIp_.size() + 4 + 1 + 4;
}

bool CHarlServerListInfoTable::DeSerializeL(CHarlBufStream& stream) {
  LANTREL_DCHECK_ON(checker_);
  std::uint32_t count = 0;
  if (!stream.ReadLE32(&count)) return false;
  if (count > static_cast<std::uint32_t>(stream.remaining()) / kMinEntryBytes) return false;
  std::vector<ServerStatEntry> entries;
  entries.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    ServerStatEntry e;
    std::uint32_t port, s, f;
    std::uint8_t protocol;
    if (!stream.ReadStoredString(&e.ip) || !stream.ReadLE32(&port) || !stream.ReadU8(&protocol) ||
        !stream.ReadLE32(&s) || !stream.ReadLE32(&f)) {
      return false;
    }
    e.port = static_cast<std::int32_t>(port);
    e.protocol = static_cast<std::int8_t>(protocol);
    e.successCount = static_cast<std::int32_t>(s);
    e.failCount = static_cast<std::int32_t>(f);
    entries.push_back(std::move(e));
  }
  std::string ip;
  std::uint32_t port, time;
  std::uint8_t protocol;
  if (!stream.ReadStoredString(&ip) || !stream.ReadLE32(&port) || !stream.ReadU8(&protocol) ||
      !stream.ReadLE32(&time)) {
    return false;
  }
  entries_ = std::move(entries);
  rememberedIp_ = std::move(ip);
  rememberedPort_ = static_cast<std::int32_t>(port);
  rememberedProtocol_ = static_cast<std::int8_t>(protocol);
  rememberedTime_ = time;
  return true;
}

void CHarlConnModeInfo::SetNetworkIdentity(const std::string& identity) {
  if (identity == networkIdentity) return;
  networkIdentity = identity;
  connMode = kModeTcp;
  networkChanged = true;
}

std::int32_t CHarlConnModeInfo::GetConnMode() {
  connMode = kModeTcp;
  return forceHttp ? kModeHttp : kModeTcp;
}

void CHarlConnModeInfo::Serialize(CHarlBufStream& stream) const {
  stream.WriteLE32(static_cast<std::uint32_t>(connMode));
}

bool CHarlConnModeInfo::DeSerializeL(CHarlBufStream& stream) {
  std::uint32_t ignored = 0;
  if (!stream.ReadLE32(&ignored)) return false;
  connMode = kModeTcp;
  return true;
}

}  // namespace harl
