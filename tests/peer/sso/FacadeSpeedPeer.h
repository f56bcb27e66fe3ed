#pragma once
// The group-video service's side of the facade speed test, behind the relay's common
// operations (mounted through SpeedTestPeer::SetCommOprHandler):
//   0x144  ReqBody 8 SpeedTestReq_0x8 {1 room, 2 call type, 3 net type, 4 client type, 5, 6
//          purpose, 7, 8 os version} → RspBody 8 SpeedTestRsp_0x8 {1 client ip, 2 test id,
//          3 result (sint32), 4 test type, 5 access points {1 ip … 9 size}} or a head result
//   0x146  ReqBody 9 SpeedResultReportReq_0x9, recorded (top-level numbers, the results' numbers
//          and their up/down sequence lists), answered with an empty body
// and the echo format of its UDP probes: 0x95 | 0x01 | size u16 | P u16 | test id u64 |
// SpeedTestHeadPkt {1 test id, 2 uin, 3 app id, 4 seq, 5 send time, 6 business, 7 address,
// 8 up seqs} | padding. An echo keeps the test id and seq, carries the sender's address as the
// service sees it (least significant byte first) and the sequences received so far.
//
// Thread safety: every method from any thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/peer/UdpEndpoint.h"

namespace peer::sso {

class FacadeSpeedPeer {
 public:
  struct Access {
    std::uint32_t ip = 0;
    std::uint32_t port = 0;
    std::uint32_t isp = 1, country = 156, prov = 31;
    std::uint32_t cnt = 3, gap = 0, timeout = 1000, size = 100;
  };
  struct Plan {
    std::int32_t headResult = 0;
    std::int32_t result = 0;
    std::uint32_t clientIp = 0x0100007F;
    std::uint64_t testId = 77;
    std::uint32_t testType = 2;
    std::vector<Access> access;
    bool garbage = false;  // answer bytes the reader cannot take
  };
  struct Message {
    std::map<std::uint32_t, std::uint64_t> numbers;
    std::map<std::uint32_t, std::string> strings;
    std::vector<std::map<std::uint32_t, std::uint64_t>> results;  // field 14 of a report
    std::vector<std::vector<std::uint32_t>> upSeqs, dwSeqs;
  };
  struct Probe {
    std::uint16_t pktLen = 0;
    std::uint64_t testId = 0;
    std::map<std::uint32_t, std::uint64_t> head;
    std::size_t size = 0;
  };

  void SetPlan(const Plan& plan);
  std::vector<Message> requests() const;  // 0x144 bodies
  std::vector<Message> reports() const;   // 0x146 bodies
  // Hands a common-operation frame to the service; nothing for other sub-commands.
  std::optional<std::string> Handle(std::uint16_t subCmd, const std::string& frame);

  static std::optional<Probe> ParseProbe(const std::string& datagram);
  static std::string Echo(const Probe& probe, const UdpAddress& from,
                          const std::vector<std::uint32_t>& upSeqs);

 private:
  mutable std::mutex mu_;
  Plan plan_;                       // guarded by mu_
  std::vector<Message> requests_;   // guarded by mu_
  std::vector<Message> reports_;    // guarded by mu_
};

}  // namespace peer::sso
