#pragma once
// The protobuf command frame of the room channel and its codec: requests, replies, pushes and
// push acknowledgements alike.
//
//   offset  size  field
//   0       1     start mark (0x28 on everything the client builds; not checked on receipt)
//   1       4     H = head length
//   5       4     B = body length
//   9       H     head: one serialised morvane.im.groupvideo.access.GroupVideoHead
//   9+H     B     body: the family's own bytes
//   9+H+B   1     end mark (0x29; not checked on receipt)
//
// On receipt the head is accepted only with head version 1, an access head, and in it the
// sequence and the sub-command; fields 3 to 6 are kept when present, field 11 sets the result
// with its flag, field 12 (GBK text) becomes UTF-16. A head length of 0 parses no head. A body
// length read as a negative i32 takes every remaining byte, so the end-mark read then fails.

#include <cstdint>

#include "av/engine/RoomLogic/AVGCmdCodec.h"
#include "av/engine/RoomLogic/AVGCsCmdData.h"

namespace morvane::av {

inline constexpr std::uint8_t kPBStartMark = 0x28;
inline constexpr std::uint8_t kPBEndMark = 0x29;
// Start mark and both lengths: what the stream framer needs to size a protobuf frame.
inline constexpr std::uint32_t kPBFixedHeadLen = 9;

struct tagPBCmdPacket : public tag_pt_obj {
  std::uint32_t dwFlags = 0;  // bit 0: dwResult is valid
  std::uint8_t cStart = kPBStartMark;
  std::uint32_t dwHeadLen = 0;
  std::uint32_t dwBodyLen = 0;  // as on the wire
  std::uint32_t dwSeq = 0;
  std::uint32_t dwSubCmd = 0;
  std::uint64_t ddwUin = 0;
  std::uint32_t dwRoomID = 0;
  std::uint32_t dwRoomInstance = 0;
  tag_bi_buf bufAuthKey;
  std::uint32_t dwResult = 1;  // an i32 on the wire: -5 reads as 0xFFFFFFFB
  tag_bi_stru16 strErrMsg;
  TagObjPtr<tagSimpleBodyExt> pBodyExt;
  tag_bi_buf bufBody;
  std::uint8_t cEnd = kPBEndMark;

  bool HasResult() const { return (dwFlags & 1u) != 0; }
  void SetResult(std::uint32_t result) {
    dwResult = result;
    dwFlags |= 1u;
  }
};

// The frame length H + B + 10, in 64 bits so two wire values cannot wrap it.
inline std::uint64_t GetPBCmdPacketLen(std::uint32_t headLen, std::uint32_t bodyLen) {
  return std::uint64_t{headLen} + bodyLen + 10;
}

class CPBCmdPacketCodec final : public CAVGCmdCodecT<tagPBCmdPacket, tagPBCmdPacket> {
 public:
  void EncodeBody(tagPBCmdPacket& packet, CBIPack& pack) override;
  void DecodeBody(tagPBCmdPacket& packet, CBIPack& pack) override;
};

}  // namespace morvane::av
