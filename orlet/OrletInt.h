#pragma once
// The audio/video stack's road through the messaging service: "tarsk." relay commands, the
// identifier and tiny-id conversions and raw SSO requests, each sent over the one SSO link of
// the access layer (`VixInnerRequest::avRequest`), never through the core's task queues.
//
// Relay body framing, both directions (integers big-endian):
//   offset 0   4 bytes   L = 4 + N (the prefix counts itself); a reply's L is not checked
//   offset 4   N bytes   the serialized message
// A reply shorter than its 4-byte prefix cannot be parsed (6001 for the relay and the
// conversions, 7000 for the raw request).
//
// Every request calls exactly one of its two blocks, once, after the method returned, unless
// the method returns -1 (nothing sent, no block). Replies arrive on the access layer's safe
// thread "harlsafethread"; the not-logged-in refusal (6014) on the main loop.
//
// Threads: any. `reqtimeout` is one value shared by every caller (atomic); the Nelvo listeners
// are guarded by mu_ and called outside it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orlet/OrletIntRecords.h"
#include "orlet/VixAVInvite.h"
#include "orlet/VixAVSpeedPackets.h"
#include "orlet/VixParams.h"

namespace orlet {

// The codes and texts of `OrletInt`'s own answers.
namespace orletint_err {
inline constexpr int32_t kParseFail = 6001;
inline constexpr const char* kParseFailText = "parse response package fail";
inline constexpr int32_t kDataNil = 6017;
inline constexpr const char* kDataNilText = "data is nil";
inline constexpr int32_t kUnknown = 7000;
inline constexpr const char* kUnknownText = "Unkown Failed";
inline constexpr int32_t kAllocFail = 1;
inline constexpr const char* kAllocFailText = "allocate req buffer failed";
}  // namespace orletint_err

class OrletInt {
 public:
  using OkBlock = std::function<void(const OMCommandResp&)>;
  using ErrBlock = std::function<void(const OMErrResp&)>;
  using UserIdOkBlock = std::function<void(const OMUserIdResp&)>;
  using DataSucc = std::function<void(const std::string& data)>;
  using CodeFail = std::function<void(int32_t code, const std::string& text)>;

  static OrletInt& sharedInstance();

  // The current user's tiny id and application id; 0 before login.
  uint64_t getTinyId() const;
  int32_t getSdkAppId() const;
  // Handed unchanged with every request but the invitation; 0 (the access layer's default)
  // until first set.
  void setReqTimeout(int32_t timeout) { reqtimeout_.store(timeout); }
  int32_t reqTimeout() const { return reqtimeout_.load(); }

  // 0 when handed to the transport, -1 when not sent.
  int32_t requestTarskRelay(const std::string& suffix, const std::string& req, OkBlock okBlock,
                            ErrBlock errBlock);
  int32_t requestMultiVideoApp(const std::string& req, OkBlock okBlock, ErrBlock errBlock) {
    return requestTarskRelay("pbvideoapp", req, std::move(okBlock), std::move(errBlock));
  }
  int32_t requestMultiVideoInfo(const std::string& req, OkBlock okBlock, ErrBlock errBlock) {
    return requestTarskRelay("pbvideoinfo", req, std::move(okBlock), std::move(errBlock));
  }
  // Elements that are `IMUserId` are sent, in order; others are skipped.
  int32_t userIdToTinyId(const OrletAnyList& users, UserIdOkBlock okBlock, ErrBlock errBlock);
  // Elements that hold an integer (any width; read as unsigned 64-bit) are sent, in order.
  int32_t tinyIdToUserId(const OrletAnyList& tinyIds, UserIdOkBlock okBlock, ErrBlock errBlock);
  // `body` without its prefix; the command is used unchanged. Always 0.
  int32_t request(const std::string& cmd, const std::string& body, DataSucc succ, CodeFail fail);

  // ---- stream and recording requests over "tarsk.pbvideoinfo" (OrletIntAV.cc) ----
  // 0 once handed on; 1 (errBlock(1, "allocate req buffer failed") first) when the packet
  // could not be built or the relay refused it. Replies on "harlsafethread".
  using StreamerOk = std::function<void(const std::optional<AVStreamerResp>& resp)>;
  using RecorderStopOk = std::function<void(const std::optional<std::vector<std::string>>& names)>;
  using Done = std::function<void()>;
  int32_t requestMultiVideoStreamerStart(const OMAVRoomInfo& roomInfo,
                                         const AVStreamInfo& streamInfo, StreamerOk okBlock,
                                         CodeFail errBlock);
  int32_t requestMultiVideoStreamerStop(const OMAVRoomInfo& roomInfo,
                                        const std::vector<uint64_t>& channelIDs, Done okBlock,
                                        CodeFail errBlock);
  int32_t requestMultiVideoRecorderStart(const OMAVRoomInfo& roomInfo,
                                         const AVRecordInfo& recordInfo, Done okBlock,
                                         CodeFail errBlock);
  int32_t requestMultiVideoRecorderStop(const OMAVRoomInfo& roomInfo, RecorderStopOk okBlock,
                                        CodeFail errBlock);

  // ---- speed measurement over "tarsk.pbvideoinfo" (OrletIntSpeed.cc) ----
  // The plan request (sub-command 208) and the result report (210); the relay's results and
  // errors reach succ and fail unchanged. 0 once handed on, -1 when not sent (no block).
  int32_t requestMeasureSpeedWith(int16_t bussType, int16_t authType, OkBlock succ,
                                  ErrBlock fail) {
    return requestMeasureSpeedWith(bussType, authType, 0, std::move(succ), std::move(fail));
  }
  int32_t requestMeasureSpeedWith(int16_t bussType, int16_t authType, uint32_t groupId,
                                  OkBlock succ, ErrBlock fail);
  // Runs `statisticalSpeedResult` on `plan` and reports one item per interface machine.
  int32_t reportMeasureSpeedResult(VixAVTestSpeedResp_PKG& plan, int16_t bussType,
                                   int16_t authType, OkBlock succ, ErrBlock fail);

  // ---- quality reports (OrletIntQuality.cc) ----
  // No data: fail(6017, "data is nil"), 0. -1 when the request cannot be framed (no block).
  // A report whose sending fails is stored; any reply to a fresh report starts a resend of at
  // most 10 stored ones on "VixInnerThread".
  int32_t requestQualityReport(const std::optional<std::string>& data, uint32_t type, Done succ,
                               CodeFail fail);
  // Both run on "VixInnerThread", queued without waiting.
  void storeReport(const std::string& framedBody);
  void uploadLocalReports();

  // ---- invitation and Nelvo (OrletIntNelvo.cc) ----
  // "tarsk.videoinvitaion" with time-out 5, answered on the main loop. 1 (nothing sent) without
  // a current user, its account type or identifier; -1 when it cannot be framed. A reply that
  // does not parse reaches `rspErr` (when set) and errBlock(6001).
  int32_t requestVideoInvitation(int32_t bussType, int32_t authType, uint32_t authid,
                                 int32_t requestType, const std::vector<std::string>& receivers,
                                 int64_t roomid, const std::optional<std::string>& bytesBuffer,
                                 OkBlock okBlock, ErrBlock errBlock);
  // 0 and nothing for no request; the receivers are the parties' open ids.
  int32_t requestVideoInvitation(const AVMultiInvitationReq* req, OkBlock okBlock,
                                 ErrBlock errBlock);
  // A type-561 message to `peerTinyId` over "im_open_msg.nelvo". okBlock (empty) runs at once,
  // before the method returns; the reply reaches `rspSucc`/`rspErr`, a transport failure
  // errBlock. 0, or -1 when it cannot be framed (no block).
  int32_t requestNelvoSvr(uint64_t peerTinyId, const std::string& req, OkBlock okBlock,
                          ErrBlock errBlock);
  int32_t responseNelvoSvr(uint64_t peerTinyId, const std::string& req, OkBlock okBlock,
                           ErrBlock errBlock) {
    return requestNelvoSvr(peerTinyId, req, std::move(okBlock), std::move(errBlock));
  }
  int32_t setNelvoSvrPushListener(OkBlock succ, ErrBlock err);
  int32_t setNelvoSvrRspListener(OkBlock succ, ErrBlock err);
  // A pushed type-734 content: to `pushSucc` when set.
  void doIMPush(const std::string& content);

  // ---- glue ----
  void setFennickComponentIdentifier(const std::string& identifier, const std::string& version);
  void logFennick(int64_t level, const std::string& tag, const std::string& log);
  // 1 (nothing reported) for no item or an event below 100, else 0.
  int32_t reportEvent(const VixEventReportItem* item);
  int32_t setZuRUVVersion(const std::optional<std::string>& version);

  // Frames `message` bytes as above.
  static std::string frame(const std::string& message);

  // Test-only: forgets the time-out and the listeners; makes the relay refuse (-1) every
  // request while set.
  void resetForTesting();
  void setRelayRefusesForTesting(bool on) { relayRefuses_.store(on); }

 private:
  OrletInt() = default;

  std::atomic<int32_t> reqtimeout_{0};
  std::atomic<bool> relayRefuses_{false};
  mutable std::mutex mu_;
  OkBlock pushSucc_;  // guarded by mu_
  OkBlock rspSucc_;   // guarded by mu_
  ErrBlock pushErr_;  // guarded by mu_; never called
  ErrBlock rspErr_;   // guarded by mu_
};

}  // namespace orlet
