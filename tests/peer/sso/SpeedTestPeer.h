#pragma once
// The speed-test services behind the relay's "tarsk.pbvideoinfo":
//
//   - measure plans (the big-endian family): a request whose word at offset 10 is 0x00D0 is a
//     plan request: CLD head (10: version, cmd, seq s16, uin u32), long-connection head
//     (wSubCmd s16, account s64, key length u8, key, room u32), plan body (client type u8,
//     task type u16, business u16, auth u16, app id u32, group u32, reserved length u16, block,
//     reserve u16). It is answered with an 18-byte head and the plan: task type u8, client ip
//     u32, isp u8, country u16, province u16, interval u32, time-out u32, probes u32, payload
//     length u32, payload, trace u8, machine count u8, machines (ip u32, port u16, idc u8,
//     isp u8), reserved length u16, reserve u16. 0x00D2 (result report) is recorded and
//     answered with 00 00 00 00.
//   - facade speed tests (common-operation frames, layout in orlet/CommOprFrame.h): 0x144 and
//     0x146 are recorded by the facade speed-test peer when one is installed.
//
// Thread safety: every method from any thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace peer::sso {

class SpeedTestPeer {
 public:
  struct Machine {
    std::uint32_t ip = 0;  // least significant byte = first octet
    std::uint16_t port = 0;
    std::uint8_t idc = 0;
    std::uint8_t isp = 0;
  };
  struct Plan {
    std::uint8_t taskType = 1;
    std::uint32_t clientIp = 0;
    std::uint8_t clientIsp = 0;
    std::uint16_t country = 0;
    std::uint16_t province = 0;
    std::uint32_t interval = 0;  // ms
    std::uint32_t timeOut = 1;   // s
    std::uint32_t sendPkgNum = 3;
    std::string payload;
    std::vector<Machine> machines;
  };
  struct PlanRequest {
    std::int16_t seq = 0;
    std::int16_t subCmd = 0;
    std::int64_t account = 0;
    std::uint8_t clientType = 0;
    std::uint16_t taskType = 0;
    std::uint16_t bussType = 0;
    std::uint16_t authType = 0;
    std::uint32_t sdkAppId = 0;
    std::uint32_t groupUin = 0;
    std::size_t size = 0;
  };
  struct ReportItem {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    std::uint8_t idc = 0;
    std::uint8_t isp = 0;
    std::uint32_t clientIp = 0;
    std::uint32_t sent = 0;
    std::uint32_t received = 0;
    std::uint32_t delay = 0;
  };
  struct Report {
    PlanRequest head;  // seq, subCmd, account; bussType/authType/sdkAppId from the body
    std::uint8_t reportNum = 0;
    std::vector<ReportItem> items;
    std::string raw;
  };
  // Handles common-operation frames of the facade's speed test (0x144, 0x146).
  using CommOprHandler =
      std::function<std::optional<std::string>(std::uint16_t subCmd, const std::string& frame)>;

  // The rsp_body for `reqBody`, or nothing when it is not a speed-test frame.
  std::optional<std::string> Handle(const std::string& reqBody);

  void SetPlan(const Plan& plan);
  // Answer plan requests with these bytes as they stand (nullopt: back to the built plan).
  void SetRawPlanAnswer(const std::optional<std::string>& raw);
  void SetCommOprHandler(CommOprHandler handler);

  std::vector<PlanRequest> planRequests() const;
  std::vector<Report> reports() const;

  static std::string BuildPlan(const Plan& plan);
  static std::uint32_t Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return std::uint32_t{a} | (std::uint32_t{b} << 8) | (std::uint32_t{c} << 16) |
           (std::uint32_t{d} << 24);
  }

 private:
  mutable std::mutex mu_;
  Plan plan_;                            // guarded by mu_
  std::optional<std::string> rawPlan_;   // guarded by mu_
  CommOprHandler commOpr_;               // guarded by mu_
  std::vector<PlanRequest> planRequests_;  // guarded by mu_
  std::vector<Report> reports_;            // guarded by mu_
};

}  // namespace peer::sso
