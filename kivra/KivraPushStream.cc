/*
 * Starts and stops the push of a room's video by filling a request body and passing it to
 * `detail::sendStreamRequest` with a constant shape and a reply handler. The shape carries the
 * commands, log texts and failure module in which requests differ; the handler reads the
 * sub-response, reports a refusal or turns the reply into the caller's result. Start and stop
 * share both command numbers and are told apart by the operation code inside the body.
 */
#include "kivra/KivraPushStream.h"

#include "kivra/BuildReqBody.h"
#include "kivra/KivraSDK.h"
#include "kivra/KivraStreamRequest.h"
#include "proto/orlet/commonoperate.pb.h"

namespace kivra {

namespace {

constexpr uint32_t kStreamBodyCmd = 6;
constexpr uint32_t kStreamSubCmd = 320;
constexpr uint32_t kOperStart = 1;
constexpr uint32_t kOperStop = 2;

// The values are positional, so their order must follow the fields of `StreamRequestShape`. The
// module near the end is the one reported for an unreadable reply, which is why it differs between
// start and stop.
const detail::StreamRequestShape kPushStartShape{"KivraPushStream->requestMultiVideoStreamerStart:",
                                                 kTagKey,
                                                 kStreamBodyCmd,
                                                 kStreamSubCmd,
                                                 "req start",
                                                 "req buff:",
                                                 "req succ",
                                                 "rsp buff:",
                                                 kModuleKivra,
                                                 false};
const detail::StreamRequestShape kPushStopShape{"KivraPushStream->requestMultiVideoStreamerStop:",
                                                kTagKey,
                                                kStreamBodyCmd,
                                                kStreamSubCmd,
                                                "req start",
                                                "reqbuff:",
                                                "req succ",
                                                "rspbuff:",
                                                kModuleOrlet,
                                                false};

// 0 → 1, 10 → 2, 20 → 4, any other → 0.
int64_t rateTypeOf(int wire) {
  switch (wire) {
    case 0:
      return 1;
    case 10:
      return 2;
    case 20:
      return 4;
    default:
      // An unlisted rate still yields a URL entry, with rate type 0, rather than dropping it.
      return 0;
  }
}

}  // namespace

KivraPushStream& KivraPushStream::shareInstance() {
  // Never deleted, so a reply that arrives during process exit does not meet a destroyed instance.
  static KivraPushStream* instance = new KivraPushStream();
  return *instance;
}

int32_t KivraPushStream::requestMultiVideoStreamerStart(
    uint32_t roomId, uint32_t relationId, const std::shared_ptr<KivraPushOption>& pushOption,
    const std::optional<std::vector<uint64_t>>& channels, StreamerSucc succ, KivraFail fail) {
  commonoperate::ReqBody body;
  BuildReqBody::buildMultiVideoStreamerReqBody(&body, kOperStart, roomId, relationId, pushOption,
                                               channels);
  std::string name, desc;
  // Both the option and its channel info may be null; name and description then stay empty in the
  // text below, while the body builder has received the option as it came.
  if (pushOption && pushOption->channelInfo) {
    name = pushOption->channelInfo->channelName.value_or("");
    desc = pushOption->channelInfo->channelDesc.value_or("");
  }
  // With room 7, relation 9 and no option this gives
  // "roomId:7|relationId:9|channelName:|channelDesc:|encodeType:0|recordFileType:0".
  const std::string extra =
      "roomId:" + std::to_string(roomId) + "|relationId:" + std::to_string(relationId) +
      "|channelName:" + name + "|channelDesc:" + desc +
      "|encodeType:" + std::to_string(pushOption ? pushOption->encodeType : 0) +
      "|recordFileType:" + std::to_string(pushOption ? pushOption->recrodFileType : 0);
  return detail::sendStreamRequest(
      kPushStartShape, body, roomId, relationId, extra,
      [succ, fail](const commonoperate::RspBody& rsp) {
        const commonoperate::SubRsp_0x6& sub = rsp.subrsp_0x6();
        // A refused sub-response ends here, so the success block cannot run after the failure
        // block.
        if (sub.result() != 0) {
          detail::failSubResponse(kPushStartShape, sub.result(), sub.err_msg(), fail);
          return;
        }
        KivraSDK::kivraLog(kTagKey, kLogInfo, kPushStartShape.pos, "req succ", "");
        if (!succ) return;
        // Without URLs the block gets no record at all, so the channel id and record task id are
        // not passed on either.
        if (sub.live_urls_size() == 0) {
          succ(std::nullopt);
          return;
        }
        orlet::AVStreamerResp resp;
        for (const auto& u : sub.live_urls()) {
          orlet::AVLiveUrl url;
          url.type = u.type();
          url.playUrl = u.play_url();
          // A wire rate of 10 arrives as 2, and 30 as 0.
          url.rateType = rateTypeOf(u.rate_type());
          resp.urls.push_back(std::move(url));
        }
        resp.channelID = sub.channel_id();
        resp.recordTaskId = sub.record_task_id();
        succ(resp);
      },
      fail);
}

// Takes the channel ids as a plain vector, where start may have none; an empty vector is passed to
// the builder without a check here. The option is null because a stop describes no channel.
int32_t KivraPushStream::requestMultiVideoStreamerStop(uint32_t roomId, uint32_t relationId,
                                                       const std::vector<uint64_t>& channelIDs,
                                                       KivraSucc okBlock, KivraFail errBlock) {
  commonoperate::ReqBody body;
  BuildReqBody::buildMultiVideoStreamerReqBody(&body, kOperStop, roomId, relationId, nullptr,
                                               channelIDs);
  const std::string extra =
      "roomId=" + std::to_string(roomId) + ",relationId=" + std::to_string(relationId) + ".";
  return detail::sendStreamRequest(
      kPushStopShape, body, roomId, relationId, extra,
      [okBlock, errBlock](const commonoperate::RspBody& rsp) {
        const commonoperate::SubRsp_0x6& sub = rsp.subrsp_0x6();
        if (sub.result() != 0) {
          detail::failSubResponse(kPushStopShape, sub.result(), sub.err_msg(), errBlock);
          return;
        }
        KivraSDK::kivraLog(kTagKey, kLogInfo, kPushStopShape.pos, "stop succ", "");
        if (okBlock) okBlock();
      },
      errBlock);
}

}  // namespace kivra
