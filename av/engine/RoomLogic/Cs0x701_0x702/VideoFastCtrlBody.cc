#include "av/engine/RoomLogic/Cs0x701_0x702/VideoFastCtrlBody.h"

#include <limits>
#include <type_traits>

#include "avbase/common/BIBuffer.h"
#include "proto/avengine/groupvideo_body.pb.h"

namespace morvane::av {

namespace {

namespace access = morvane::im::groupvideo::access;

template <typename Msg>
void FillFastCtrlEntry(const tagVideoFastCtrlEntry& e, Msg* msg) {
  msg->set_uint64_tiny_id(e.uint64_tiny_id);
  msg->set_uint32_stream_type(e.uint32_stream_type);
  msg->set_uint32_gop_index(e.uint32_gop_index);
  if constexpr (std::is_same_v<Msg, access::VideoFastUpdateMsg>) {
    msg->set_uint32_last_valid_frame(e.uint32_frame);
    msg->set_uint32_reason(e.uint32_reason_or_status);
  } else {
    msg->set_uint32_frame_index(e.uint32_frame);
    msg->set_uint32_status(e.uint32_reason_or_status);
  }
}

// The record's used entries as the request's repeated fields. The counts come from the room
// engine's record: a count beyond its array is refused rather than read past it.
bool FillVideoFastCtrlReq(const tagVideoFastCtrl& record, access::VideoFastCtrlReq* req) {
  req->set_uint32_opt_type(record.optType);
  if (record.optType == 1) {
    if (record.vfuCnt > tagVideoFastCtrl::kMaxVfu) return false;
    for (std::uint32_t i = 0; i < record.vfuCnt; ++i)
      FillFastCtrlEntry(record.vfu[i], req->add_msg_vfu());
  } else if (record.optType == 2) {
    if (record.dpbCount > tagVideoFastCtrl::kMaxDpb) return false;
    for (std::uint32_t i = 0; i < record.dpbCount; ++i)
      FillFastCtrlEntry(record.dpbs[i], req->add_msg_dpb());
  }
  return true;
}

}  // namespace

bool EncodeVideoFastCtrlBody(const tagVideoFastCtrl& record, CBIBuffer* out) {
  if (out == nullptr) return false;
  access::GroupVideoBodyReq body;
  if (!FillVideoFastCtrlReq(record, body.mutable_msg_video_fast_ctrl_req())) return false;
  const std::size_t size = body.ByteSizeLong();
  if (size == 0 || size > std::numeric_limits<std::uint32_t>::max()) return false;
  std::uint8_t* bytes = out->Resize(static_cast<std::uint32_t>(size));
  if (bytes == nullptr) return false;
  return body.SerializeToArray(bytes, static_cast<int>(size));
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
