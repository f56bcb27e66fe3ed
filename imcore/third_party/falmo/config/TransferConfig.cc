#include "imcore/third_party/falmo/config/TransferConfig.h"

#include <arpa/inet.h>

#include <cstring>

#include "imcore/third_party/falmo/config/FalmoSettings.h"
#include "imcore/third_party/falmo/utils/FalmoLog.h"
#include "platform/Clock.h"

namespace openfalmo {
namespace {

constexpr char kServerConfSource[] = "imcore/third_party/falmo/config/serverConf";
constexpr char kSessionConfSource[] = "imcore/third_party/falmo/config/sessionConf";
constexpr char kNetSegConfSource[] = "imcore/third_party/falmo/config/netSegConf";
constexpr char kUserConfSource[] = "imcore/third_party/falmo/config/userConf";

std::string addrText(const sockaddr_in& a) {
  char ip[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// "a.b.c.d:port,..." → addresses; malformed entries are skipped.
std::vector<sockaddr_in> parseServerList(const std::string& text) {
  std::vector<sockaddr_in> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(',', pos);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(pos, end - pos);
    const size_t colon = item.rfind(':');
    if (colon != std::string::npos) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      const std::string host = item.substr(0, colon);
      const std::string port = item.substr(colon + 1);
      char* stop = nullptr;
      const unsigned long p = std::strtoul(port.c_str(), &stop, 10);
      if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) == 1 && !port.empty() && *stop == '\0' &&
          p > 0 && p <= 65535) {
        a.sin_port = htons(static_cast<uint16_t>(p));
        out.push_back(a);
      }
    }
    pos = end + 1;
  }
  return out;
}

}  // namespace

// The configuration objects are never destroyed. The core stops a user's engine when it
// uninitialises the user, and at exit that happens in the core context's shut-down, which runs
// from the context's own static destructor: these objects, first used after the context was
// made, would be gone by then, while the engine thread (until it is joined) and the answers to
// its last transfers still read them.

// ---- ServerConf

ServerConf& ServerConf::instance() {
  static ServerConf* const conf = new ServerConf;  // never destroyed, see the note above
  return *conf;
}

ServerConf::ServerConf() : builtin_(parseServerList(FalmoSettings::Get().builtin_servers)) {}

void ServerConf::setServerAddr(const std::vector<sockaddr_in>& addrs, const std::string& domain) {
  if (addrs.empty()) {
    FALMO_LOG(kServerConfSource, 1, "[falmo]setServerAddr size is 0\n");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    servers_ = addrs;
    domain_ = domain;
  }
  for (const auto& a : addrs) {
    FALMO_LOG(kServerConfSource, 1, "[falmo]setServerAddr:%s\n", addrText(a).c_str());
  }
  FALMO_LOG(kServerConfSource, 1, "[falmo]setServerAddr domain:%s\n", domain.c_str());
}

sockaddr_in ServerConf::getAddr() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!servers_.empty()) return servers_.front();
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (builtin_.empty()) return a;
  const int64_t seconds = platform::Clock::process().wallMs() / 1000;
  a = builtin_[static_cast<uint64_t>(seconds) % builtin_.size()];
  FALMO_LOG(kServerConfSource, 1, "[falmo]no server addr, get hardcode one,ip:%u, port:%u\n",
            a.sin_addr.s_addr, static_cast<unsigned>(ntohs(a.sin_port)));
  return a;
}

void ServerConf::rotateServerAddr() {
  std::lock_guard<std::mutex> lock(mu_);
  if (servers_.empty()) return;
  sockaddr_in front = servers_.front();
  servers_.erase(servers_.begin());
  servers_.push_back(front);
}

std::vector<sockaddr_in> ServerConf::getServerAddrs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return servers_;
}

std::string ServerConf::getDomain() const {
  std::lock_guard<std::mutex> lock(mu_);
  return domain_;
}

void ServerConf::setCommFileSrvAddr(const std::vector<sockaddr_in>& addrs) {
  if (addrs.empty()) {
    FALMO_LOG(kServerConfSource, 1, "[falmo]setCommFileSrvAddr size is 0\n");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    commFile_ = addrs;
  }
  for (const auto& a : addrs) {
    FALMO_LOG(kServerConfSource, 1, "[falmo]setCommFileSrvAddr:%s\n", addrText(a).c_str());
  }
}

void ServerConf::setCommFileAuthKey(const std::string& key, uint32_t expireTime, uint32_t version) {
  FALMO_LOG(kServerConfSource, 1, "[falmo]setCommFileAuthKey, authkey:%u, expiretime:%u, ver:%u\n",
            static_cast<unsigned>(key.size()), expireTime, version);
  std::lock_guard<std::mutex> lock(mu_);
  if (!key.empty()) authKey_ = key;
  if (expireTime != 0) authKeyExpire_ = expireTime;
  authKeyVersion_ = version;
}

std::vector<sockaddr_in> ServerConf::getCommFileSrvAddrs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return commFile_;
}
std::string ServerConf::getCommFileAuthKey() const {
  std::lock_guard<std::mutex> lock(mu_);
  return authKey_;
}
uint32_t ServerConf::getCommFileAuthKeyVersion() const {
  std::lock_guard<std::mutex> lock(mu_);
  return authKeyVersion_;
}
uint32_t ServerConf::getCommFileAuthKeyExpire() const {
  std::lock_guard<std::mutex> lock(mu_);
  return authKeyExpire_;
}

// ---- SessionConf

SessionConf& SessionConf::instance() {
  static SessionConf* const conf = new SessionConf;  // never destroyed, see the note above
  return *conf;
}

SessionConf::SessionConf() : loginTicket_(FalmoSettings::Get().login_ticket) {}

void SessionConf::setFalmoSessionInfo(const std::string& ticket, const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!ticket.empty()) ticket_ = ticket;
    if (!key.empty()) key_ = key;
  }
  // The key is a secret: only its length reaches the log.
  FALMO_LOG(kSessionConfSource, 1, "[falmo]setSessionInfo, ticket:%u, key length:%u\n",
            static_cast<unsigned>(ticket.size()), static_cast<unsigned>(key.size()));
}

void SessionConf::clearSession() {
  std::lock_guard<std::mutex> lock(mu_);
  ticket_.clear();
  key_.clear();
}

bool SessionConf::isSessionReady() const {
  std::lock_guard<std::mutex> lock(mu_);
  return !key_.empty() && !ticket_.empty();
}

std::string SessionConf::getSessionKey() const {
  std::lock_guard<std::mutex> lock(mu_);
  return key_;
}
std::string SessionConf::getSessionTicket() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ticket_;
}
std::string SessionConf::getLoginedTicket() const {
  std::lock_guard<std::mutex> lock(mu_);
  return loginTicket_;
}
void SessionConf::setLoginedTicket(const std::string& ticket) {
  std::lock_guard<std::mutex> lock(mu_);
  loginTicket_ = ticket;
}

// ---- NetSegConf

NetSegConf& NetSegConf::instance() {
  static NetSegConf* const conf = new NetSegConf;  // never destroyed, see the note above
  return *conf;
}

void NetSegConf::setNetSegConf(const std::vector<NetSegEntry>& entries, int32_t netType) {
  FALMO_LOG(kNetSegConfSource, 1, "[falmo]setNetSegConf size:%d, netType:%d\n",
            static_cast<int>(entries.size()), netType);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (netType >= 0) netType_ = static_cast<uint32_t>(netType);
    if (!entries.empty()) table_ = entries;
  }
  for (const auto& e : entries) {
    FALMO_LOG(kNetSegConfSource, 1,
              "[falmo]setNetSegConf netType:%u, segSize:%u, segNum:%u, connNum:%u\n", e.netType,
              e.segSize, e.segNum, e.connNum);
  }
}

void NetSegConf::setNetType(uint32_t type) {
  std::lock_guard<std::mutex> lock(mu_);
  netType_ = type;
}

uint32_t NetSegConf::getNetType() const {
  std::lock_guard<std::mutex> lock(mu_);
  return netType_;
}

NetSegEntry NetSegConf::current() const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& e : table_) {
    if (e.netType == netType_) return e;
  }
  return default_;
}

uint32_t NetSegConf::getSegSize() const { return current().segSize; }
uint32_t NetSegConf::getSegNum() const { return current().segNum; }
uint32_t NetSegConf::getConnNum() const { return current().connNum; }

// ---- UserConf

UserConf& UserConf::instance() {
  static UserConf* const conf = new UserConf;  // never destroyed, see the note above
  return *conf;
}

void UserConf::setUserInfo(const std::string& tinyId, uint32_t appId) {
  bool userChanged = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    userChanged = tinyId != tinyId_;
    tinyId_ = tinyId;
    appId_ = appId;
  }
  if (userChanged) {
    SessionConf::instance().clearSession();
    FALMO_LOG(kUserConfSource, 3, "[falmo]setUserInfo: new user, transfer session cleared\n");
  }
}

void UserConf::setCompressCacheDir(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  cacheDir_ = path;
}

std::string UserConf::getTinyId() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tinyId_;
}
uint32_t UserConf::getAppId() const {
  std::lock_guard<std::mutex> lock(mu_);
  return appId_;
}
std::string UserConf::getCompressCacheDir() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cacheDir_;
}

}  // namespace openfalmo
