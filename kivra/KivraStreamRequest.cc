/*
 * Sends one framed request through the relay and brings its outcome back to the caller: the reply
 * body goes to `onBody`, or a module, a code and a text go to `fail`. `sendStreamRequest` builds
 * the head and the frame, then hands the frame over with two callbacks, one that reads the reply
 * and one for the relay's own errors. `failSubResponse` serves the step after that, when the reply
 * was read but a result inside it is a refusal.
 */
#include "kivra/KivraStreamRequest.h"

#include <cstring>

#include "kivra/BuildReqBody.h"
#include "kivra/KivraSDK.h"
#include "orlet/OrletInt.h"
#include "proto/orlet/commonoperate.pb.h"

namespace kivra::detail {

namespace {

constexpr const char kStreamSignature[] = "0";

// The bytes as a C string: up to the first zero byte.
std::string streamCString(const std::string& bytes) { return std::string(bytes.c_str()); }

// Code 8052 with module "KivraSDK" gives "errCode:8052|module:KivraSDK".
std::string streamErrExtra(int64_t code, const char* module) {
  return "errCode:" + std::to_string(code) + "|module:" + module;
}

}  // namespace

void failSubResponse(const StreamRequestShape& shape, uint32_t result, const std::string& errMsg,
                     const KivraFail& fail) {
  KivraSDK::kivraLog(shape.tag, kLogError, shape.pos, errMsg, streamErrExtra(result, kModuleOrlet));
  // The log above widens `result` without a sign, while `fail` gets a signed 32-bit number:
  // 4294967295 is logged as such but reported as -1.
  if (fail) fail(kModuleOrlet, static_cast<int32_t>(result), errMsg);
}

int32_t sendStreamRequest(const StreamRequestShape& shape, const commonoperate::ReqBody& body,
                          uint32_t roomId, uint32_t relationId, const std::string& sentExtra,
                          std::function<void(const commonoperate::RspBody&)> onBody,
                          KivraFail fail) {
  commonoperate::GVCommOprHead head;
  BuildReqBody::buildMultiVideoCommOprHead(&head, relationId, shape.bodyCmd);
  std::optional<std::string> frame =
      BuildReqBody::buildMultiVideoReq(body, head, kStreamSignature, shape.subCmd, roomId);
  // Captures by reference, so it may only be called before this function returns; the relay
  // callbacks must not use it.
  auto refuse = [&] {
    if (fail) fail(kModuleKivra, kErrBuildRequest, kTextBuildRequest);
    return kErrBuildRequest;
  };
  if (!frame) return refuse();
  KivraSDK::kivraLog(shape.tag, kLogInfo, shape.pos, shape.sentMsg, sentExtra);
  KivraSDK::kivraLog(shape.tag, kLogInfo, shape.pos, "req buff",
                     shape.reqDumpFmt + streamCString(body.SerializeAsString()));
  // The callbacks may run after the caller's `shape` is gone, so they hold a copy. Only the
  // pointers are copied: the strings behind them must still exist when the reply comes, as
  // literals do.
  const StreamRequestShape s = shape;
  const int32_t r = orlet::OrletInt::sharedInstance().requestMultiVideoInfo(
      *frame,
      [s, onBody, fail](const orlet::OMCommandResp& resp) {
        KivraSDK::kivraLog(s.tag, kLogInfo, s.pos, s.answeredMsg, "");
        KivraSDK::kivraLog(s.tag, kLogInfo, s.pos, "rsp buff",
                           s.rspDumpFmt + streamCString(resp.rspbody));
        commonoperate::RspBody rsp;
        uint32_t code = 0;
        std::string err;
        const bool read = BuildReqBody::parseMultiVideoRsp(resp.rspbody, &rsp, &code, &err);
        // Two failures meet here: the frame could not be read, or it was read and its head carries
        // a code other than 0.
        if (!read || code != 0) {
          KivraSDK::kivraLog(s.tag, kLogError, s.pos, err, streamErrExtra(code, kModuleKivra));
          if (!fail) return;
          if (!read) {
            fail(s.parseFailModule, kErrParseResponse, kTextParseResponse);
          } else if (s.headFailIsParseFail) {
            // The caller sees a parse failure; the head's own code and text appear only in the log
            // line above.
            fail(kModuleKivra, kErrParseResponse, kTextParseResponse);
          } else {
            fail(kModuleKivra, static_cast<int32_t>(code), err);
          }
          return;
        }
        // Called without a check, so `onBody` must hold a function.
        onBody(rsp);
      },
      [s, fail](const orlet::OMErrResp& e) {
        KivraSDK::kivraLog(s.tag, kLogError, s.pos, e.errTips,
                           streamErrExtra(e.errCode, kModuleOrlet));
        if (fail) fail(kModuleOrlet, e.errCode, e.errTips);
      });
  // A request the relay did not take would never be answered.
  if (r != 0) return refuse();
  return 0;
}

}  // namespace kivra::detail
