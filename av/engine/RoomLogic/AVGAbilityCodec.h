#pragma once
// The ability option's two wire forms and the server's ability response.
//
// Binary form (room request 0x09, ability change 0xB9), big-endian:
//   u16 count = number of bits set in dwFlags (all 32 counted; never bounds a read loop)
//   items, each u16 tag | u16 length | value, in this order, each only with its flag bit:
//     bit 0  -> tag 1   cClientType, 1 byte          bit 9  -> tag 10  item 10, 1 byte
//     bit 1..8 -> tag 2..9  byte items 2..9          bit 10 -> tag 12  item 12 as UTF-8
//     bit 12 -> tag 16  cPeer, 1 byte
// Decoding reads items until the bytes run out; a truncated item head ends it without failure,
// a value shorter than its length (or than its type) fails. Tags 2-9 set bits 1-8, 15 sets bit
// 11 and 25 bit 13; tags 11, 13, 18-20, 25 are kept as bytes, 14 as a little-endian u32, 15, 21
// and 22 as one byte; tags 1, 10, 12, 16 and unknown tags are skipped.
//
// Protobuf form (`AbilityOption`, room request 0x109, ability change 0x1B9): general, audio,
// video limits and the special parameters, each filled from the record (`CodeAbilityOption`).
//
// Thread safety: plain functions; a codec object is used by one thread at a time.

#include <cstdint>

#include "av/engine/RoomLogic/AVGAbilityOption.h"
#include "av/engine/RoomLogic/AVGCmdCodec.h"

namespace morvane::im::groupvideo::access {
class AbilityOption;
class AbilityOptionRes;
}  // namespace morvane::im::groupvideo::access

namespace morvane::av {

namespace AVGRoomLogic::CmdCodec {

class CAVGAbilityCodec final : public CAVGCmdCodecT<tagAVGAbilityOption, tagAVGAbilityOption> {
 public:
  void EncodeBody(tagAVGAbilityOption& option, CBIPack& pack) override;
  void DecodeBody(tagAVGAbilityOption& option, CBIPack& pack) override;
};

}  // namespace AVGRoomLogic::CmdCodec

// The binary form appended to `pack` through a temporary codec; false when it cannot be built.
bool PackAbilityOption(tagAVGAbilityOption* option, CBIPack& pack);

// Fills `out` from the record (logging each part); false for a null argument or a failed part.
bool CodeAbilityOption(const tagAVGAbilityOption* option,
                       morvane::im::groupvideo::access::AbilityOption* out);
// Fills `out` from the message; false for a null output.
bool DecodeAbilityOptionRes(const morvane::im::groupvideo::access::AbilityOptionRes& in,
                            tagAbilityOptionRes* out);

}  // namespace morvane::av
