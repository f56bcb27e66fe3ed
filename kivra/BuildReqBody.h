#pragma once
// The facade's group-video common operations: heads, request frames and the reader of reply
// frames (layouts in orlet/CommOprFrame.h, which both this class and the SDK entry's
// `AVGroupInfoReqs` use). Class methods only, no state. The head carries the logged-in user's
// tiny id (`OrletInt::getTinyId`) and the facade's application id (`KivraSDK::getAppId`).
//
// Threads: any.

#include <cstdint>
#include <optional>
#include <string>

#include <vector>

#include "kivra/KivraSpeedTestRecords.h"

namespace morvane::im::groupvideo::commonoperate {
class ReqBody;
class RspBody;
class GVCommOprHead;
class SpeedTestHeadPkt;
}  // namespace morvane::im::groupvideo::commonoperate

namespace kivra {

namespace commonoperate = morvane::im::groupvideo::commonoperate;

class BuildReqBody {
 public:
  // Fills `head` in place: body command, fields 3 = 7 and 4 = 6, relation id, tiny id, SDK
  // application id.
  static void buildMultiVideoCommOprHead(commonoperate::GVCommOprHead* head, uint32_t relationId,
                                         uint32_t bodyCmd);
  // The request frame (low 16 bits of `subCmd` written), or none when it cannot be built.
  static std::optional<std::string> buildMultiVideoReq(const commonoperate::ReqBody& body,
                                                       const commonoperate::GVCommOprHead& head,
                                                       const std::string& signature,
                                                       uint32_t subCmd, uint32_t roomId);
  // Whether the whole frame was read; `code` and `err` always get the head's result and error
  // text (0 and empty when the head was not read).
  static bool parseMultiVideoRsp(const std::string& data, commonoperate::RspBody* body,
                                 uint32_t* code, std::string* err);

  // ---- the facade speed test ----
  // Probe datagram, integers big-endian: 0 headsign 0x95 | 1 ver 0x01 | 2 pkt_len u16 (the
  // requested size) | 4 pb_len u16 (P) | 6 test_id u64 | 14 SpeedTestHeadPkt (P bytes) |
  // padding of 0x01 up to the requested size (none when 14 + P is larger).
  // Fills the body's SpeedTestReq_0x8 (field 8).
  static void buildSpeedTestReqBody(commonoperate::ReqBody* body, uint32_t callType,
                                    uint32_t roomId, uint32_t testPurpose);
  // Fills fields 1-7 of `head` (uin = the user's tiny id, sdkappid = the facade's application
  // id, send_timestamp = `nowMs`) and returns the same values as a record.
  static SpeedTestPbPkg buildSpeedTestPkgHead(commonoperate::SpeedTestHeadPkt* head,
                                              uint64_t testId, uint32_t seq, int16_t bussType,
                                              uint32_t accessIp, uint64_t nowMs);
  // The probe; `*testPkgSize` becomes the real length when the packet is longer. None when the
  // head cannot be serialized.
  static std::optional<std::string> buildSpeedTestPkg(const commonoperate::SpeedTestHeadPkt& head,
                                                      uint16_t* testPkgSize);
  // None for fewer than 14 bytes, a message running past the end, or one that does not parse.
  static std::optional<SpeedTestPkg> parseSpeedTestRsp(const std::string& datagram);
  // Fills the body's SpeedResultReportReq_0x9 (field 9).
  static void buildReportReqBody(commonoperate::ReqBody* body, const SpeedTestRsp_0x8& rsp,
                                 uint32_t callType, uint64_t testTime,
                                 const std::vector<SpeedTestResultItem>& results,
                                 uint32_t netChangeCnt, uint32_t accessIp, uint32_t accessPort);
};

}  // namespace kivra
