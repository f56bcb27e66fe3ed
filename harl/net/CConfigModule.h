#pragma once
// Configuration from the server side or a local test file: clock correction
// ("Client.CorrectTime"), the answer to "SSO.HelloPush", pushed server lists
// ("ConfigPushSvc.PushReq"), the HTTP server-list fetch from the configuration server, and the
// test server from "sso_config.txt" or the host.
//
// Server-list package (pushed, or the deciphered HTTP answer), integers big-endian:
//   offset  size        field
//   0       1           0x02
//   1       4           total length, both marker bytes included
//   5       2           version
//   7       2           mobile command
//   9       4           mobile sequence
//   13      total - 14  MobRouteSSOList (protobuf)
//   total-1 1           0x03
//
// HTTP list request: MobRouteSSOListReq {20, "0", IMSI, 1 on Wi-Fi else 2, app id, device id},
// enciphered (HarlCCrypt, modes 0/0) under the setting "harl.serverlist_key", POSTed to
// "harl.serverlist_url" with a "Content-Length" header. The request's kind + 1 (1..4) travels in
// the request record's seq and comes back in the response's; kind 1 (a connectivity check)
// reports its outcome to the event reporter.
//
// Lives on "harlthread"; the HTTP engine answers there.

#include <cstdint>
#include <optional>
#include <string>

#include "harl/base/HarlThreadChecker.h"
#include "harl/net/HarlTransportInterfaces.h"

namespace platform {
class Clock;
}

namespace harl {

class NetSeqIdMgr;

bool ParseSsoList(const std::string& package, HarlSsoList* list);

class CConfigModule : public IHarlHttpSysEngineEvent {
 public:
  struct Neighbours {
    IHarlPacketInterface* packetModule = nullptr;
    IServerListInterface* serverList = nullptr;
    IHarlNetworkMgr* networkMgr = nullptr;
    IHarlHttpSysEngine* httpEngine = nullptr;
    IHarlEventReporter* eventReporter = nullptr;
    IHarlServerTimeObserver* serverTime = nullptr;
  };

  // Kinds of HTTP list request.
  enum : int {
    kListBeforeConnect = 0,
    kListConnectivityCheck = 1,
    kListHostRefresh = 2,
    kListConnectFailed = 3,
  };
  static constexpr std::int64_t kConnectFailedListIntervalSec = 3600;

  CConfigModule(Neighbours neighbours, NetSeqIdMgr& seqMgr, std::uint32_t appId,
                platform::Clock& clock);
  ~CConfigModule() override;

  void SendCorrectTimeRequest(bool force);
  // True when the command was one of "Client.CorrectTime", "SSO.HelloPush",
  // "ConfigPushSvc.PushReq" and was handled.
  bool HandleConfigPacket(const CNetworkResponseSO& packet, std::int64_t packetTimeCostMs,
                          std::int64_t localRecvTimeMs);
  void RequestHttpServerList(int kind);

  bool HasTestServerConfig() const { return !testIp_.empty(); }
  bool LoadTestServerConfig(std::string* ip, std::uint32_t* port, std::uint8_t* protocol);
  // The framework API's server assignment, posted to "harlthread".
  void AssignSSOServer(const std::string& ip, std::uint32_t port, std::uint8_t protocol);

  void onHttpSysEngineResponse(const CHttpResponseSO& response, int turnaroundMs, int tag) override;

  bool correctTimePendingForTesting() const { return correctTimePending_; }

 private:
  bool OnCorrectTimeReply(const CNetworkResponseSO& packet, std::int64_t cost,
                          std::int64_t recvTime);
  bool OnHelloPush(const CNetworkResponseSO& packet);
  bool HandleConfigPushSvc(const CNetworkResponseSO& packet);
  void HandleHttpServerListResponse(const CHttpResponseSO& response);
  void Report(int requestTag, std::uint8_t result);

  Neighbours n_;
  NetSeqIdMgr& seqMgr_;
  std::uint32_t appId_;
  platform::Clock& clock_;

  std::string testIp_;
  std::uint32_t testPort_ = 0;
  std::uint8_t testProtocol_ = 0;
  bool correctTimePending_ = true;
  std::string assignedIp_;
  std::uint32_t assignedPort_ = 0;
  std::uint8_t assignedProtocol_ = 0;
  // Monotonic time of the last kind-3 request.
  std::optional<std::int64_t> lastConnectFailedListMs_;
  platform::ThreadChecker checker_ = HarlThreadChecker();
};

}  // namespace harl
