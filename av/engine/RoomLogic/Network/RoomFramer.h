#pragma once
// The TCP stream framer of the room channel: the length of the next frame from its first
// `kRoomFramerHeadLen` bytes.
//
//   first byte 0x28 (protobuf): head length (u32 at 1) + body length (u32 at 5) + 10
//   first byte 0x02 (binary):   the u16 at offset 1
//   anything else:              framing failure
//
// A length under the framer's head, or over `kRoomMaxFrameLen`, is a failure too (the sum is
// taken in 64 bits): the channel closes on any failure rather than wait for bytes that make no
// frame.

#include <cstdint>

namespace morvane::av {

inline constexpr std::uint32_t kRoomFramerHeadLen = 9;
// The largest frame the room channel takes (its socket's packet limit).
inline constexpr std::uint32_t kRoomMaxFrameLen = 65535;

bool RoomPacketLenParser(const std::uint8_t* data, std::uint32_t avail, std::uint32_t* len);

}  // namespace morvane::av
