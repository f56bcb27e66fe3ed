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

// The room's periphery families, big-endian:
//   0x74 reply   u32 first value | u32 second value
//   0x64 push    u16 type | u16 A | A bytes | u16 B | B bytes        (acknowledged 0x65: u32 0)
//   0x28 reply   u64 uin | u32 ban result | u32 seconds | u32 reserved
//   0x2C, 0x72   u32 answer (BigEndianWords)
//   0x52 reply   u8 oper | u32 result | u32 reserve
//   0x76 reply   u16 lead | u16 item count | items (u16 kind | u16 length | payload)
//   0x78 reply   u16 item count | items (u16 kind | u16 length | u32 value | u32 L | L bytes)
//   0x79 push    u16 item count | items (u16 kind | u16 length | payload)   (ack 0x80: empty)
struct MicItem {
  std::uint16_t kind = 0;
  std::string payload;  // as it travels (the kind's fields)
};
struct MicTextItem {
  std::uint16_t kind = 0;
  std::uint32_t value = 0;
  std::string utf8;
};
std::string EmbedReplyBody(std::uint32_t first, std::uint32_t second);
std::string EmbedPushBody(std::uint16_t type, const std::string& first, const std::string& second);
std::string BanReplyBody(std::uint64_t uin, std::uint32_t result, std::uint32_t seconds,
                         std::uint32_t reserved = 0);
std::string OCReplyBody(std::uint8_t oper, std::uint32_t result, std::uint32_t reserve);
std::string MicGetReplyBody(std::uint16_t lead, const std::vector<MicItem>& items);
std::string MicSetReplyBody(const std::vector<MicTextItem>& items);
std::string MicDataPushBody(const std::vector<MicItem>& items);
// The acknowledgement body a client owes for a push of these families (0x64: u32 0; 0x79:
// empty), or nullopt for a push sub-command not listed.
std::optional<std::string> PeripheryAckBody(std::uint16_t pushSub);

}  // namespace peer::room
