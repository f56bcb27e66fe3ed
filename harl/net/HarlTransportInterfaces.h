#pragma once
// What the framework's base modules call in the transport half (the SSO packet module, the
// connection manager, the server-list module, the HTTP engine, the event reporter) and in the
// upward callback adapter. The framework adapter creates the real modules and hands them to the
// base modules at start-up; tests hand in recording fakes. Every call arrives on "harlthread".
//
// Each interface lists the operations used here; the transport modules add their own.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace harl {

class CNetworkRequestSO;
class CNetworkResponseSO;
class CHttpRequestSO;
class CHttpResponseSO;

// A parsed SSO server list (pushed or fetched), entries in message order.
struct HarlSsoAddress {
  std::string ip;
  std::int32_t port = 0;
  bool operator==(const HarlSsoAddress& o) const { return ip == o.ip && port == o.port; }
};
struct HarlSsoList {
  std::int32_t iTimeout = 0;
  std::vector<HarlSsoAddress> tcpList;
  std::vector<HarlSsoAddress> httpList;
};

// SSO packet module.
class IHarlPacketInterface {
 public:
  virtual ~IHarlPacketInterface() = default;
  // Internal requests; the module takes the record, re-bases its sequence number
  // (NetSeqIdMgr::fixSeq) and queues it with send priority 110 or 109.
  virtual void QueuePriorityRequest(std::unique_ptr<CNetworkRequestSO> request) = 0;
  virtual void QueueRequest(std::unique_ptr<CNetworkRequestSO> request) = 0;
  // Package-combining settings from the server's parameter record.
  virtual void SetPackageCombineConfig(const std::string& text) {}
  virtual void SetPackageCombineCmdList(const std::string& text) {}
  virtual void SetPackageCombineSwitch(const std::string& text) {}
};

// Listener of the TCP block check (the packet module).
class IHarlNetworkBlockCheckResult {
 public:
  virtual ~IHarlNetworkBlockCheckResult() = default;
  virtual void onHarlNetworkBlockCheckResult(bool blocked) = 0;
};

// Connection manager.
class IHarlNetworkMgr {
 public:
  virtual ~IHarlNetworkMgr() = default;
  virtual bool IsWifi() = 0;
  // A packet timed out while quick HTTP is on: move the connection towards HTTP.
  virtual void onPacketTimeout() = 0;
  // "networkDelayConfig" from the server's parameter record.
  virtual void config(const std::string& text) {}
};

// Server-list module.
class IServerListInterface {
 public:
  virtual ~IServerListInterface() = default;
  virtual bool IsServerListUpdated() = 0;
  virtual void HandlePushServerList(const HarlSsoList& list) = 0;
  virtual void HandleHttpServerList(const HarlSsoList& list) = 0;
  // Used by the packet module when a connection build starts and when its queues run empty.
  // Rebuilds the lists for the network named `name` (`identity`: BSSID or operator identity);
  // `changed` tells whether they differ from the current ones.
  virtual void DoReBuildServerList(bool isWifi, const std::string& name,
                                   const std::string& identity, bool* changed) {
    *changed = false;
  }
  // The address in use was replaced by a newer list.
  virtual bool IsCurrAddrReplaced() { return false; }
};

// Receiver of the HTTP engine's answers.
class IHarlHttpSysEngineEvent {
 public:
  virtual ~IHarlHttpSysEngineEvent() = default;
  // Exactly once per request the engine accepted. `response.seq` is the request's seq.
  virtual void onHttpSysEngineResponse(const CHttpResponseSO& response, int turnaroundMs,
                                       int tag) = 0;
};

// The framework's HTTP engine.
class IHarlHttpSysEngine {
 public:
  virtual ~IHarlHttpSysEngine() = default;
  // Returns the engine's tag, or -1 when the request is refused (no answer follows then).
  virtual int SendHttpRequest(const CHttpRequestSO& request, IHarlHttpSysEngineEvent* event) = 0;
};

// Connection event reporter.
class IHarlEventReporter {
 public:
  virtual ~IHarlEventReporter() = default;
  // 0 success, 1 failure of the HTTP server-list request of a connectivity check.
  virtual void updateConnAndRecvEvent_HttpRequestRes(std::uint8_t result) = 0;
  // The packet module's send and receive times (wall-clock milliseconds; 0 = not yet).
  virtual void updateConnAndRecvEvent_PacketTime(std::uint64_t sendTimeMs,
                                                 std::uint64_t recvTimeMs) {}
  // Ends the running connect-and-receive event (1: a reply arrived).
  virtual void endConnAndRecvEvent(int result) {}
};

// Upward callback adapter: the corrected server time.
class IHarlServerTimeObserver {
 public:
  virtual ~IHarlServerTimeObserver() = default;
  virtual void NotifyServerTime(std::int64_t serverTimeSec, std::int64_t packetTimeCostMs,
                                std::int64_t localRecvTimeMs) = 0;
};

}  // namespace harl
