#pragma once
// The messaging service's audio/video and status side services on the SSO command router:
//   "AVQualityReportSvc.C2S"   RspBody {1 code, 2 err_msg}
//   "im_open_msg.nelvo"        RspBody {1 {1 code, 2 err_msg}, 2 rsp_body (the request's
//                              message content echoed)}
//   "tarsk.videoinvitaion"     RsqMsgBody {1 repeated {1 user, 2 result 0}} one per receiver
//   "open_logs.report"         empty answer
//   "im_open_status.stat_settoken", "stat_set_pushsound", "stat_get_pushsound",
//   "stat_background", "stat_foreground"   RspBody {1 {1 code, 2 err_msg}, 2 err_msg}
// Every request is recorded (frame included) with its top-level fields decoded. Bodies both
// ways: BE32 total length (counts itself), then the message. Each command has a fault switch:
// kOk, kErrorCode (the switched code and text in the family's error record), kGarbage (a frame
// whose message does not parse), kShort (3 bytes), kSilence (no answer).
//
// Thread safety: every method from any thread (handlers run on the router's owner thread).

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/peer/sso/SsoCommandRouter.h"

namespace peer::sso {

class AvServicesPeer {
 public:
  enum class Fault { kOk, kErrorCode, kGarbage, kShort, kSilence };

  struct Received {
    std::string command;
    std::string account;
    std::string body;     // as received, frame included
    bool framed = false;  // the prefix counted the body
    // Top-level fields: number → varint values / length-delimited values, in order.
    std::map<std::uint32_t, std::vector<std::uint64_t>> numbers;
    std::map<std::uint32_t, std::vector<std::string>> bytes;
  };

  explicit AvServicesPeer(SsoCommandRouter& router);

  void SetFault(const std::string& command, Fault fault, std::uint32_t code = 0,
                const std::string& errMsg = "");
  std::vector<Received> received() const;
  std::vector<Received> receivedOf(const std::string& command) const;

  static const std::vector<std::string>& Commands();

 private:
  SsoAnswer OnRequest(const SsoRequestFrame& request);

  SsoCommandRouter& router_;
  mutable std::mutex mu_;
  struct Switch {
    Fault fault = Fault::kOk;
    std::uint32_t code = 0;
    std::string errMsg;
  };
  std::map<std::string, Switch> switches_;  // guarded by mu_
  std::vector<Received> received_;          // guarded by mu_
};

}  // namespace peer::sso
