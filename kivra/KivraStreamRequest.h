#pragma once
// The sequence the push and record stream requests share (internal to the facade): frame the
// request body, hand it to the relay, read the reply frame and check its head, then give the
// reply body to the caller's step. Failures follow each request's table (see KivraPushStream.h
// and KivraRecordStream.h).
//
// Threads: any; replies run on the relay's thread.

#include <cstdint>
#include <functional>
#include <string>

#include "kivra/KivraResult.h"

namespace morvane::im::groupvideo::commonoperate {
class ReqBody;
class RspBody;
}  // namespace morvane::im::groupvideo::commonoperate

namespace kivra::detail {

struct StreamRequestShape {
  const char* pos;          // "KivraPushStream->requestMultiVideoStreamerStart:"
  const char* tag;          // "KEY" for streams, "DEV" for recordings
  uint32_t bodyCmd;         // 6 streams, 5 recordings
  uint32_t subCmd;          // 320 streams, 322 recordings
  const char* sentMsg;      // log message when sent ("req start", "start record")
  const char* reqDumpFmt;   // "req buff:" or "reqbuff:"
  const char* answeredMsg;  // "req succ" or "record succ"
  const char* rspDumpFmt;   // "rsp buff:" or "rspbuff:"
  const char* parseFailModule;
  bool headFailIsParseFail;  // a refused head reads as ("KivraSDK", 8052, "parse response fail")
};

// 0 once handed to the relay; 8053 (after `fail`) when it could not be.
int32_t sendStreamRequest(
    const StreamRequestShape& shape, const morvane::im::groupvideo::commonoperate::ReqBody& body,
    uint32_t roomId, uint32_t relationId, const std::string& sentExtra,
    std::function<void(const morvane::im::groupvideo::commonoperate::RspBody&)> onBody,
    KivraFail fail);

// Logs a refused sub-response and reports it as ("ORLET", result, err_msg).
void failSubResponse(const StreamRequestShape& shape, uint32_t result, const std::string& errMsg,
                     const KivraFail& fail);

}  // namespace kivra::detail
