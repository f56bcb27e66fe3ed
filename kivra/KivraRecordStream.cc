/*
 * Starts and stops the recording of a room with the same request path as the push streams: fill a
 * body, pick a shape, let `detail::sendStreamRequest` send it and hand back the reply. A start
 * answers with bare success, a stop with the names of the recorded files. Both handlers check the
 * sub-response's result before they touch the success block.
 */
#include "kivra/KivraRecordStream.h"

#include "kivra/BuildReqBody.h"
#include "kivra/KivraSDK.h"
#include "kivra/KivraStreamRequest.h"
#include "proto/orlet/commonoperate.pb.h"

namespace kivra {

namespace {

constexpr uint32_t kRecordBodyCmd = 5;
constexpr uint32_t kRecordSubCmd = 322;
constexpr uint32_t kRecordOperStart = 1;
constexpr uint32_t kRecordOperStop = 2;

// The last value is true in this shape and false in the stop's, in line with the two requests
// reporting a refused head differently; keep it when copying a shape.
const detail::StreamRequestShape kRecordStartShape{
    "KivraRecordStream->requestMultiVideoRecorderStart:",
    kTagDev,
    kRecordBodyCmd,
    kRecordSubCmd,
    "start record",
    "req buff:",
    "record succ",
    "rsp buff:",
    kModuleOrlet,
    true};
const detail::StreamRequestShape kRecordStopShape{
    "KivraRecordStream->requestMultiVideoRecorderStop:",
    kTagDev,
    kRecordBodyCmd,
    kRecordSubCmd,
    "req start",
    "reqbuff:",
    "req succ",
    "rspbuff:",
    kModuleKivra,
    false};

// Joins the text tags for the request's description: {"a", 5, "b"} gives "(a,b)" and no tags give
// "()". The pointer form of `any_cast` yields null for another type instead of throwing, so such
// elements are skipped; a `const char*` element counts as another type too.
std::string textTags(const std::vector<std::any>& tags) {
  std::string out;
  for (const std::any& t : tags)
    if (const std::string* s = std::any_cast<std::string>(&t)) out += (out.empty() ? "" : ",") + *s;
  return "(" + out + ")";
}

}  // namespace

KivraRecordStream& KivraRecordStream::shareInstance() {
  static KivraRecordStream* instance = new KivraRecordStream();
  return *instance;
}

int32_t KivraRecordStream::requestMultiVideoRecorderStart(
    uint32_t roomId, uint32_t relationId, const std::shared_ptr<KivraRecordOption>& recordInfo,
    KivraSucc okBlock, KivraFail errBlock) {
  commonoperate::ReqBody body;
  BuildReqBody::buildMultiRecorderReqBody(&body, kRecordOperStart, recordInfo);
  // A null option is described by the defaults, for instance "fileName=(null)", "tag=()" and
  // "zuRuvType=1", while the builder above received the null itself.
  KivraRecordOption o = recordInfo ? *recordInfo : KivraRecordOption();
  const std::string extra =
      "roomId=" + std::to_string(roomId) + ",relationId=" + std::to_string(relationId) +
      ",fileName=" + o.fileName.value_or("(null)") + ",tag=" + textTags(o.tags) +
      ",classId=" + std::to_string(o.classId) + ",isTransCode=" + std::to_string(o.isTransCode) +
      ",isScreenShot=" + std::to_string(o.isScreenShot) +
      ",isWaterMark=" + std::to_string(o.isWaterMark) +
      ",zuRuvType=" + std::to_string(o.zuRuvType) + ",recordType=" + std::to_string(o.recordType);
  return detail::sendStreamRequest(
      kRecordStartShape, body, roomId, relationId, extra,
      [okBlock, errBlock](const commonoperate::RspBody& rsp) {
        const commonoperate::SubRsp_0x5& sub = rsp.subrsp_0x5();
        // Exactly one of the two blocks can follow from here, and a missing success block is
        // skipped after the log line.
        if (sub.result() != 0) {
          detail::failSubResponse(kRecordStartShape, sub.result(), sub.err_msg(), errBlock);
          return;
        }
        KivraSDK::kivraLog(kTagDev, kLogInfo, kRecordStartShape.pos, "req succ", "");
        if (okBlock) okBlock();
      },
      errBlock);
}

int32_t KivraRecordStream::requestMultiVideoRecorderStop(uint32_t roomId, uint32_t relationId,
                                                         NamesSucc okBlock, KivraFail errBlock) {
  commonoperate::ReqBody body;
  // A stop carries no recording options, so the operation code is what sets this body apart from a
  // start.
  BuildReqBody::buildMultiRecorderReqBody(&body, kRecordOperStop, nullptr);
  const std::string extra =
      "roomId=" + std::to_string(roomId) + ",relationId=" + std::to_string(relationId) + ".";
  return detail::sendStreamRequest(
      kRecordStopShape, body, roomId, relationId, extra,
      [okBlock, errBlock](const commonoperate::RspBody& rsp) {
        const commonoperate::SubRsp_0x5& sub = rsp.subrsp_0x5();
        if (sub.result() != 0) {
          detail::failSubResponse(kRecordStopShape, sub.result(), sub.err_msg(), errBlock);
          return;
        }
        KivraSDK::kivraLog(kTagDev, kLogInfo, kRecordStopShape.pos, "stop succ", "");
        if (!okBlock) return;
        // An empty list is reported as none, so the block never sees an empty vector.
        if (sub.result_items_size() == 0) {
          okBlock(std::nullopt);
          return;
        }
        // Copies the names out of the reply; the block receives them by reference to a temporary
        // and must copy what it keeps.
        okBlock(std::vector<std::string>(sub.result_items().begin(), sub.result_items().end()));
      },
      errBlock);
}

}  // namespace kivra
