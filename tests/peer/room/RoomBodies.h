#pragma once
// Reply bodies of the room commands as an interface server writes them, hand-encoded with the
// peers' own protobuf writer (field numbers of morvane.im.groupvideo.access):
//   0x10A  GroupVideoBodyRes{1: CreateRoomAndInRes}
//   0x0A   five big-endian u32
//   0x1BA  GroupVideoBodyRes{5: ChangeAbilityRes{1: AbilityOptionRes}}
//   0x26   two big-endian u32;  0xBA one big-endian u32
//   0x10E  GroupVideoBodyRes{2: GetInRoomRes}
//
// Thread safety: plain functions.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace peer::room {

struct CodeEntry {
  std::uint32_t dataLen = 0, leftFrm = 0, totalFrm = 0;
};

struct AbilityResponse {
  std::optional<std::uint32_t> videoLimit;  // VideoLimitRes field 1
  std::vector<CodeEntry> codeTable;         // field 2
  std::vector<CodeEntry> micCodeTable;      // field 4
};

struct RoomUser {
  std::uint64_t uin = 0;
  std::uint32_t flag = 0, videoSizeType = 0, value4 = 0;
  std::optional<bool> connUser;
};

struct RoomReply {
  std::optional<std::uint32_t> value1, roomId, instance, secondId, oldRoom;
  std::optional<AbilityResponse> ability;
  std::vector<RoomUser> users;
  std::optional<std::uint32_t> serverFlag, serverMark;
};

// One AccountInfo of an accept reply; an absent field is left out.
struct AccountEntry {
  std::optional<std::uint64_t> uin;
  std::optional<std::uint32_t> flag, clientType;
};

struct AcceptReply {
  std::optional<std::uint32_t> value1, roomId, value3, instance, value5;
  std::vector<AccountEntry> members;
  std::optional<AbilityResponse> ability;
};

std::string AbilityResponseMessage(const AbilityResponse& a);
std::string AcceptReplyBody(const AcceptReply& r);
std::string RoomReplyBody(const RoomReply& r);
std::string ChangeAbilityReplyBody(const std::optional<AbilityResponse>& a);
std::string BigEndianWords(const std::vector<std::uint32_t>& words);

// A QoS push body (0x1B): an ability option in the client's item format (u16 item count, then
// per item u16 tag, u16 length, value; big-endian) followed by a u32 0. `items` maps tags to
// values (3: H.264 encode bit map, 2: VP8, 11: GOP, FEC type, I/SP FEC percent, MTU / 10;
// 25: flow-control block).
std::string QosPushBody(const std::vector<std::pair<std::uint16_t, std::string>>& items);
// The stand-in's choice for a class: H.264 640 x 480 at 500 kbit/s and 15 fps (row 19), GOP 15,
// FEC type 1, 20 % FEC on I and SP frames, MTU 1200; the microphone's echo cancellation, gain
// control and noise suppression off (item 15).
std::string DefaultQosPushBody();

}  // namespace peer::room
