#pragma once
// The facade speed test's records: the caller's parameters, the service's plan with its access
// points and their probes, a parsed reply datagram, the per-access-point statistics and the
// test's result; and the statistics (`KivraTools`) and name tables (`KivraCIISwitchManager`).
//
// An access point's address is a 32-bit number whose least significant byte is the first octet
// of the dotted form.
//
// Threads: plain values. The statistics read copies; the manager guards the live records.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivra {

struct SpeedTestRequestParam {
  uint32_t callType = 1;
  uint32_t roomId = 0;
};

struct SpeedTestProgressItem {
  uint32_t recvPkgNum = 0;
  uint32_t totalPkgNum = 0;
};

// One probe and its reply.
struct SpeedTestPbPkg {
  uint64_t test_id = 0;
  uint64_t uin = 0;
  uint32_t sdkappid = 0;
  uint64_t seq = 0;
  uint64_t send_timestamp = 0;  // ms since 1970
  uint32_t buss_type = 0;
  uint32_t access_client_ip = 0;
  std::vector<uint32_t> up_seqs;  // from the reply
  uint64_t recv_timestamp = 0;    // ms since 1970; 0 until a reply is accepted
  bool isRecv = false;
};

struct SpeedAccessInf {
  uint32_t access_ip = 0;
  uint32_t access_port = 0;
  uint32_t access_isp = 0;
  uint32_t access_country = 0;
  uint32_t access_prov = 0;
  uint32_t test_cnt = 0;
  uint32_t test_gap = 0;       // ms
  uint32_t test_timeout = 0;   // ms
  uint32_t test_pkg_size = 0;  // bytes
  std::vector<SpeedTestPbPkg> send_pkg_items;  // index = sequence number
  std::vector<uint32_t> recv_pkg_seq;          // accepted replies in arrival order
};

struct SpeedTestRsp_0x8 {
  uint32_t client_ip = 0;
  uint64_t test_id = 0;
  uint32_t result = 0;
  uint32_t test_type = 0;
  std::vector<SpeedAccessInf> access_list;
};

// A parsed datagram.
struct SpeedTestPkg {
  uint8_t headsign = 0;
  uint8_t ver = 0;
  uint16_t pkt_len = 0;
  uint16_t pb_len = 0;
  uint64_t test_id = 0;
  SpeedTestPbPkg pbPkg;
};

struct SpeedTestResultItem {
  uint32_t accessIp = 0, accessPort = 0, clientIp = 0, testCnt = 0, testPkgSize = 0;
  uint32_t avgRtt = 0, maxRtt = 0, minRtt = 0;
  uint32_t rtt0_50 = 0, rtt50_100 = 0, rtt100_200 = 0, rtt200_300 = 0, rtt300_700 = 0,
           rtt700_1000 = 0, rtt1000 = 0;
  uint32_t jitter0_20 = 0, jitter20_50 = 0, jitter50_100 = 0, jitter100_200 = 0,
           jitter200_300 = 0, jitter300_500 = 0, jitter500_800 = 0, jitter800 = 0;
  uint32_t upLoss = 0, dwLoss = 0;  // 1/10000
  uint32_t upConsLoss0 = 0, upConsLoss1 = 0, upConsLoss2 = 0, upConsLoss3 = 0, upConsLossb3 = 0;
  uint32_t dwConsLoss0 = 0, dwConsLoss1 = 0, dwConsLoss2 = 0, dwConsLoss3 = 0, dwConsLossb3 = 0;
  uint32_t upDisorder = 0, dwDisorder = 0;
  std::vector<uint32_t> upSeqs, dwSeqs;
  std::optional<std::string> accessCountry, accessProv, accessIsp;
};

struct SpeedTestResult {
  uint64_t testId = 0;
  uint64_t testTime = 0;  // 0 while running; ms since 1970 in the final result
  uint64_t clientType = 0;
  uint32_t netType = 0;
  uint32_t netChangeCnt = 0;
  uint32_t clientIp = 0;
  uint32_t callType = 0;
  uint32_t sdkAppid = 0;
  std::vector<SpeedTestResultItem> results;
  uint64_t roomid = 0;
  std::optional<std::string> net_name, wifi_name;
  double longitude = 0, latitude = 0;
  uint32_t test_type = 0;
  int16_t buss_type = 7;
  int32_t send_pkg_num = 0;
  int32_t recv_pkg_num = 0;
};

class KivraTools {
 public:
  // Fills `item` from the access point's probes and replies.
  static void statistics(const SpeedAccessInf& access, SpeedTestResultItem& item);
  static void setUpConsLoss(int32_t length, SpeedTestResultItem& item);
  static void setDwConsLoss(int32_t length, SpeedTestResultItem& item);
  // 0 not reachable, 1 reachable, 255 otherwise (no public host is contacted).
  static uint32_t getNetType();
  // 3 for a computer named "iPhone", 4 for "iPad", else 0.
  static uint32_t getClientType();
  // "Mac OS X" followed by the system's version.
  static std::string systemVersion();
};

class KivraCIISwitchManager {
 public:
  // Names; a code outside a table gives its decimal text.
  static std::string countrySwitchWithCode(int32_t code);
  static std::string idcSwitchWithCode(int32_t code);
  static std::string ispSwitchWithCode(int32_t code);
};

// The dotted text of an access point's address.
std::string kivraDottedAddress(uint32_t address);

}  // namespace kivra
