#pragma once
// The room server stand-in's wire helpers: big-endian fields, the TCP channel's framing, the UDT
// frame layout and the acknowledgement rule of pushes.
//
// Thread safety: plain functions.

#include <cstdint>
#include <string>
#include <string_view>

namespace peer::room {

// Big-endian unsigned fields of `width` bytes; ReadBe reads bytes the caller has checked are
// there.
std::uint64_t ReadBe(const std::string& s, size_t at, int width);
void PutBe(std::string& s, std::uint64_t v, int width);

// A UDT frame sent on: its command (u16 at 7) and packet sequence (u32 at 3), the number of the
// link it goes down.
void Readdress(std::string& frame, std::uint16_t cmd, std::uint32_t seq);

// The acknowledgement of a push: the next sub-command, except 0x79, answered by 0x80.
std::uint16_t AckSubOf(std::uint16_t push);

// Its own framer by the channel's rules: 0x02 u16 total at 1; 0x28 head + body + 10.
// The frame's length once it is whole, 0 while it is not, -1 when it cannot be a frame.
long RoomFrameLength(std::string_view b);

// A UDT frame: v1 head 31 bytes, v2 head 42 bytes plus the extension block; body; 0x03.
std::string UdtFrame(bool v2, std::uint16_t cmd, std::uint32_t seq, std::uint64_t uin,
                     std::uint8_t subType, std::uint32_t senderSeq, std::uint16_t dataTime,
                     const std::string& ext, const std::string& body);

}  // namespace peer::room
