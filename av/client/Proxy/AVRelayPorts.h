#pragma once
// The messaging SDK as the audio/video stack's relay channel needs it: the relay's operations
// (registered under "OrletInt" as `AVRelayPorts`), the SDK manager's three log getters (under
// "VixManager" as `AVRelayLogPorts`) and the presence of its identifier record ("IMUserId", any
// interface). The facade, which links both sides, registers adapters over the messaging SDK at
// start-up; the audio/video stack includes nothing of the messaging SDK.
//
// Relay answers (each request calls exactly one of its two blocks, once, later, on the relay's
// own thread; a request answered -1 was not sent and calls neither):
//   - commands: ok(reply body) / err(code, tip), 6012 being the relay's time-out;
//   - conversions: ok(users with their tiny ids) / err(code);
//   - named requests: succ(reply without its length prefix) / fail(code, text).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane::av {

inline constexpr char kAVRelayPortsName[] = "OrletInt";
inline constexpr char kAVRelayLogPortsName[] = "VixManager";
inline constexpr char kAVRelayUserIdName[] = "IMUserId";

// The messaging SDK's identifier record.
struct AVRelayUserId {
  std::string uidtype;
  std::optional<std::string> userid;  // absent when the service sent none
  std::uint32_t userappid = 0;
  std::uint64_t tinyid = 0;
};

class AVRelayPorts {
 public:
  using CmdOk = std::function<void(const std::string& body)>;
  using CmdErr = std::function<void(std::int32_t code, const std::string& tips)>;
  using UsersOk = std::function<void(const std::vector<AVRelayUserId>& users)>;
  using CodeErr = std::function<void(std::int32_t code)>;
  using Done = std::function<void()>;

  virtual ~AVRelayPorts() = default;
  virtual std::uint64_t getTinyId() = 0;
  virtual void setReqTimeout(std::int32_t timeout) = 0;
  // 0 sent, -1 not sent.
  virtual std::int32_t requestMultiVideoApp(const std::string& body, CmdOk ok, CmdErr err) = 0;
  virtual std::int32_t requestMultiVideoInfo(const std::string& body, CmdOk ok, CmdErr err) = 0;
  virtual std::int32_t requestQualityReport(const std::string& body, std::uint32_t type, Done succ,
                                            CmdErr fail) = 0;
  virtual std::int32_t request(const std::string& cmd, const std::string& body, CmdOk succ,
                               CmdErr fail) = 0;
  virtual std::int32_t userIdToTinyId(const std::vector<AVRelayUserId>& users, UsersOk ok,
                                      CodeErr err) = 0;
  virtual std::int32_t tinyIdToUserId(const std::vector<std::uint64_t>& tinyIds, UsersOk ok,
                                      CodeErr err) = 0;
  virtual void logFennick(std::int32_t level, const std::string& tag, const std::string& text) = 0;
  virtual void setFennickComponentIdentifier(const std::string& identifier,
                                             const std::string& version) = 0;
};

class AVRelayLogPorts {
 public:
  virtual ~AVRelayLogPorts() = default;
  virtual std::string getLogPath() = 0;
  // 0: no log file writing.
  virtual std::int64_t getLogLevel() = 0;
  virtual bool getIsLogPrintEnabled() = 0;
};

// Registered under "IMUserId" when the messaging SDK's identifier record is there.
class AVRelayUserIdPresence {
 public:
  virtual ~AVRelayUserIdPresence() = default;
};

}  // namespace morvane::av
