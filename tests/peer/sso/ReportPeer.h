#pragma once
// The statistics service on the SSO command router: "imopenstat.report". Each request is
// decoded by hand (framed ReqBody), recorded, checked and answered as switched: success, a
// failure (code, text), nothing, or late (the success reply is held until the test takes it,
// `LoopbackSsoService::releaseLateReports`).
//
//   ReqBody  1 msg_items (bytes), 2 evt_items (bytes: EvtItem), 3 sdk_version, 4 build_version
//   EvtItem  1 report_uid (12 bytes, unique), 2 event_id, 3 report_time, 4 result {1 code,
//            2 text}, 5 cost, 6 msg_stats {1 type, 2 delay, 3 count}, 7 device_id {1..4}
//
// It also records the connection-report uploads, "CliLogSvc.OmbraUpload", decoded by hand and
// never answered (the client awaits no answer):
//   body     BE32 total length (counting itself), then Request
//   Request  1 seqno, 2 conn (bytes: Conn, 1 timestamp ... 10 server_ip_port, 15 env)
//
// Thread safety: every method from any thread (the handler runs on the router's owner thread).

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/peer/sso/SsoCommandRouter.h"

namespace peer::sso {

class ReportPeer {
 public:
  enum class Answer { kSuccess, kFailure, kNone, kLate };

  struct MsgStat {
    std::uint32_t type = 0, delay = 0, count = 0;
  };
  struct Item {
    std::string uid;
    std::uint32_t eventId = 0, reportTime = 0, cost = 0;
    bool hasResult = false, hasCost = false, hasDeviceId = false;
    std::uint32_t code = 0;
    std::string text;
    std::vector<MsgStat> stats;
    std::string deviceIds[4];
  };
  struct Report {
    std::string account;
    std::vector<std::string> msgItems;
    std::vector<Item> items;
    bool hasSdkVersion = false, hasBuildVersion = false;
    std::string sdkVersion, buildVersion;
  };

  struct ConnUpload {
    std::string account;
    std::uint32_t seqno = 0;
    std::vector<std::uint32_t> timestamps;  // one per conn entry
    std::vector<std::string> serverIpPorts;
  };

  // Registers the handler on `router`, which must outlive the peer's use.
  explicit ReportPeer(SsoCommandRouter& router);

  void SetAnswer(Answer answer, std::int32_t code = 0, const std::string& text = "");
  // The held replies of late answers, oldest first; they are no longer held.
  std::vector<std::string> TakeLate();

  std::vector<Report> reports() const;
  // Requests that did not decode, and uids that were not 12 bytes or came twice.
  std::vector<std::string> errors() const;

  std::vector<ConnUpload> uploads() const;
  // Decodes an upload body (with its frame); false when malformed.
  static bool ParseConnUpload(const std::string& body, ConnUpload* out);

  // Decodes a ReqBody message (without its frame); false when malformed.
  static bool ParseReport(const std::string& message, Report* out);

 private:
  SsoAnswer OnReport(const SsoRequestFrame& request);

  SsoCommandRouter& router_;
  mutable std::mutex mu_;
  Answer answer_ = Answer::kSuccess;  // guarded by mu_
  std::int32_t code_ = 0;             // guarded by mu_
  std::string text_;                  // guarded by mu_
  std::vector<std::string> late_;     // guarded by mu_
  std::vector<Report> reports_;       // guarded by mu_
  std::vector<std::string> errors_;   // guarded by mu_
  std::set<std::string> uids_;        // guarded by mu_
  std::vector<ConnUpload> uploads_;   // guarded by mu_
};

}  // namespace peer::sso
