#pragma once
// The video fast-control record and the body of its room command (request 0x701, reply 0x702):
// a receiving decoder asks the sender for a key frame (type 1) or reports which reference frames
// it holds (type 2). The command's codec asks these two steps for the request body's bytes and
// for the reply body's check.
//
// Request body: GroupVideoBodyReq with field 25 (VideoFastCtrlReq) alone: field 1 the type; type
// 1 one VideoFastUpdateMsg per used `vfu` entry, type 2 one DpbSlotMsg per used `dpbs` entry,
// every entry with all five fields, zero values included. Reply body: GroupVideoBodyRes with
// field 25 present and complete, every byte consumed.
//
// Thread safety: plain functions over the caller's values.

#include <cstddef>
#include <cstdint>

namespace morvane::av {

class CBIBuffer;

// The same shape for key-frame requests and reference slots; field 5 is the request's reason or
// the slot's status word.
struct tagVideoFastCtrlEntry {
  std::uint64_t uint64_tiny_id = 0;
  std::uint32_t uint32_stream_type = 0;  // 1 main, 2 small, 3 sub video
  std::uint32_t uint32_gop_index = 0;
  std::uint32_t uint32_frame = 0;  // last valid frame (type 1) or the slot's frame (type 2)
  std::uint32_t uint32_reason_or_status = 0;
};

// A zero-filled record is a valid empty one.
struct tagVideoFastCtrl {
  static constexpr std::uint32_t kMaxVfu = 3;
  static constexpr std::uint32_t kMaxDpb = 16;
  std::uint32_t optType = 0;  // 1 key-frame request, 2 reference-buffer report
  std::uint32_t vfuCnt = 0;
  tagVideoFastCtrlEntry vfu[kMaxVfu] = {};
  std::uint32_t dpbCount = 0;
  tagVideoFastCtrlEntry dpbs[kMaxDpb] = {};
};

// True when `out` holds exactly the serialised request body. False (and `out` unsized or not
// filled) when the used count of the record's type exceeds its array.
bool EncodeVideoFastCtrlBody(const tagVideoFastCtrl& record, CBIBuffer* out);
// True when the bytes are a complete reply body with field 25 present.
bool DecodeVideoFastCtrlReply(const std::uint8_t* data, std::size_t length);

}  // namespace morvane::av
