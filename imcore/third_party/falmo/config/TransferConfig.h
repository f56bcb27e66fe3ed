#pragma once
// The transfer engine's four process-wide configuration objects, each built on first use and
// kept until exit:
//   ServerConf   where new connections go; the common-file service's addresses and auth key;
//   SessionConf  the transfer session (key, ticket) and the login ticket of the common head;
//   NetSegConf   segment size, segments in flight and connections, per network type;
//   UserConf     the user identity of every request and the compressed-picture folder.
// The messaging core fills them through the manager's setters (user initialisation, each
// "IMFALMO.GetKeyAndIp" reply); the engine thread reads them.
//
// Addresses and ports are stored as given, in network byte order.
//
// Thread safety: any thread. Each object has its own mutex, held only inside one call; readers
// get copies, so every value read is one that a setter stored whole. `UserConf::setUserInfo`
// calls into `SessionConf` after releasing its own lock.

#include <netinet/in.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace openfalmo {

class ServerConf {
 public:
  static ServerConf& instance();

  // An empty list is refused (logged) and changes nothing, the domain included.
  void setServerAddr(const std::vector<sockaddr_in>& addrs, const std::string& domain);
  // The front of the server list; with none, built-in entry (wall seconds mod the count), logged.
  sockaddr_in getAddr();
  // Moves the front entry to the back (after a refused first connect).
  void rotateServerAddr();
  std::vector<sockaddr_in> getServerAddrs() const;
  std::string getDomain() const;
  const std::vector<sockaddr_in>& builtinAddrs() const { return builtin_; }

  // An empty list is refused (logged) and changes nothing.
  void setCommFileSrvAddr(const std::vector<sockaddr_in>& addrs);
  // Stores the key when non-empty, the expiry when non-zero, the version always.
  void setCommFileAuthKey(const std::string& key, uint32_t expireTime, uint32_t version);
  std::vector<sockaddr_in> getCommFileSrvAddrs() const;
  std::string getCommFileAuthKey() const;
  uint32_t getCommFileAuthKeyVersion() const;
  uint32_t getCommFileAuthKeyExpire() const;

 private:
  ServerConf();

  mutable std::mutex mu_;
  std::vector<sockaddr_in> servers_;   // guarded by mu_
  std::vector<sockaddr_in> builtin_;   // fixed at construction
  std::string domain_;                 // guarded by mu_
  std::vector<sockaddr_in> commFile_;  // guarded by mu_
  std::string authKey_;                // guarded by mu_
  uint32_t authKeyExpire_ = 0;         // guarded by mu_
  uint32_t authKeyVersion_ = 0;        // guarded by mu_
};

class SessionConf {
 public:
  static SessionConf& instance();

  // Stores each of ticket and key only when it is non-empty. Logs their lengths, never the key.
  void setFalmoSessionInfo(const std::string& ticket, const std::string& key);
  // Forgets ticket and key (another user took over the process).
  void clearSession();
  bool isSessionReady() const;
  std::string getSessionKey() const;
  std::string getSessionTicket() const;
  std::string getLoginedTicket() const;
  void setLoginedTicket(const std::string& ticket);

 private:
  SessionConf();

  mutable std::mutex mu_;
  std::string key_;          // guarded by mu_
  std::string ticket_;       // guarded by mu_
  std::string loginTicket_;  // guarded by mu_
};

struct NetSegEntry {
  uint32_t netType = 0;
  uint32_t segSize = 0;  // bytes per segment request
  uint32_t segNum = 0;   // data requests queued plus sent at once
  uint32_t connNum = 0;  // connections kept
};

class NetSegConf {
 public:
  static NetSegConf& instance();

  // A netType that is not negative becomes the current type; a non-empty list replaces the
  // table (an empty one keeps it).
  void setNetSegConf(const std::vector<NetSegEntry>& entries, int32_t netType);
  void setNetType(uint32_t type);
  uint32_t getNetType() const;
  // The current type's first table entry, else the default entry (8192, 8, 2).
  uint32_t getSegSize() const;
  uint32_t getSegNum() const;
  uint32_t getConnNum() const;

 private:
  NetSegConf() = default;
  NetSegEntry current() const;

  mutable std::mutex mu_;
  uint32_t netType_ = 0;  // guarded by mu_
  const NetSegEntry default_{0, 8192, 8, 2};
  std::vector<NetSegEntry> table_;  // guarded by mu_
};

class UserConf {
 public:
  static UserConf& instance();

  // A tiny id other than the stored one also clears the transfer session, so a new user never
  // uploads under the previous user's session.
  void setUserInfo(const std::string& tinyId, uint32_t appId);
  void setCompressCacheDir(const std::string& path);
  std::string getTinyId() const;
  uint32_t getAppId() const;
  std::string getCompressCacheDir() const;

 private:
  UserConf() = default;

  mutable std::mutex mu_;
  std::string tinyId_;    // guarded by mu_
  uint32_t appId_ = 0;    // guarded by mu_
  std::string cacheDir_;  // guarded by mu_
};

}  // namespace openfalmo
