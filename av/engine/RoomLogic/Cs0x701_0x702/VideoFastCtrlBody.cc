#include "av/engine/RoomLogic/Cs0x701_0x702/VideoFastCtrlBody.h"

#include <limits>

#include "av/engine/RoomLogic/AVGAccessCodec.h"
#include "av/engine/RoomLogic/PBBody.h"
#include "avbase/common/BIBuffer.h"
#include "proto/avengine/groupvideo_body.pb.h"

namespace morvane::av {

namespace {
namespace access = morvane::im::groupvideo::access;
}  // namespace

bool EncodeVideoFastCtrlBody(const tagVideoFastCtrl& record, CBIBuffer* out) {
  if (out == nullptr) return false;
  access::GroupVideoBodyReq body;
  if (!AVGAccessCodec::FillVideoFastCtrlReq(record, body.mutable_msg_video_fast_ctrl_req())) return false;
  return WritePBBody(body, out);
}

bool DecodeVideoFastCtrlReply(const std::uint8_t* data, std::size_t length) {
  if (data == nullptr || length == 0 ||
      length > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return false;
  }
  access::GroupVideoBodyRes body;
  // ParseFromArray consumes every byte and checks every present message's required fields.
  if (!body.ParseFromArray(data, static_cast<int>(length))) return false;
  return body.has_msg_video_fast_ctrl_res();
}

}  // namespace morvane::av
