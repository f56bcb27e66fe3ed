/*
 * Works out the total length of the next TCP frame from its first nine bytes, with the start byte
 * choosing between the two layouts.
 */
#include "av/engine/RoomLogic/Network/RoomFramer.h"

#include "av/engine/RoomLogic/Network/PacketRecords.h"
#include "av/engine/RoomLogic/PBCmdPacket.h"

namespace morvane::av {
namespace {

std::uint32_t ReadBE32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

bool RoomPacketLenParser(const std::uint8_t* data, std::uint32_t avail, std::uint32_t* len) {
  if (data == nullptr || len == nullptr || avail < kRoomFramerHeadLen) return false;
  std::uint64_t total = 0;
  if (data[0] == kPBStartMark) {
    total = GetPBCmdPacketLen(ReadBE32(data + 1), ReadBE32(data + 5));
  } else if (data[0] == kRoomStx) {
    // Bytes 02 01 2C give 0x012C, a 300-byte frame.
    total = std::uint32_t{data[1]} << 8 | data[2];
  } else {
    return false;
  }
  // Both bounds are inclusive: totals of 9 and 65535 pass.
  if (total < kRoomFramerHeadLen || total > kRoomMaxFrameLen) return false;
  *len = static_cast<std::uint32_t>(total);
  return true;
}

}  // namespace morvane::av
