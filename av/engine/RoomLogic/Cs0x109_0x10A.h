#pragma once
// The protobuf room request: 0x109 asks the interface server for the room with the client's
// ability option, 0x10A answers with the room's identity, the server's ability response and the
// members sent automatically.
//
// 0x109 body: GroupVideoBodyReq with field 1 (CreateRoomAndInReq) alone:
//   1 AbilityOption (always), 3 video receive mode (always), 5 screen receive mode (always),
//   6 extra value (only when it is not 0xFFFFFFFF); 2 and 4 never set.
// 0x10A body: GroupVideoBodyRes whose field 1 (CreateRoomAndInRes) must be present:
//   1 value 1, 2 room id, 3 instance value, 4 second identifier, 5 old-room value (each copied
//   when present), 10 AbilityOptionRes (a response that does not decode fails the reply),
//   11 repeated AutoRecVideoUserInfo, 12 server flag, 13 server mark.
// The decoder feeds the quality statistics: the server flag, the server mark and the report
// header (the room id, and the room id and instance printed one after the other as a number).
//
// Thread safety: a codec belongs to one command and is used on the network thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "av/engine/Include/ICoreRoomLogic.h"
#include "av/engine/RoomLogic/AVGAbilityOption.h"
#include "av/engine/RoomLogic/AVGCmdCodec.h"
#include "av/engine/RoomLogic/AVGCsCmdData.h"

namespace morvane::av::Cs0x109_0x10A {

inline constexpr std::uint16_t kSend = 0x109;
inline constexpr std::uint16_t kReply = 0x10A;
inline constexpr std::uint32_t kExtraAbsent = 0xFFFFFFFF;

struct tagDataSend : public tagCsCmdDataSend {
  tagDataSend() : tagCsCmdDataSend(kSend, kReply) {}
  TagObjPtr<tagAVGAbilityOption> pAbilityOption;
  std::uint32_t dwVideoRecvMode = 0;
  std::uint32_t dwScreenRecvMode = 0;
  std::uint32_t dwExtraValue = kExtraAbsent;
};

struct tagDataReply : public tagCsCmdDataReply {
  tagDataReply() : tagCsCmdDataReply(kReply) {}
  std::uint32_t dwValue1 = 0;
  std::uint32_t dwRoomID = 0;
  std::uint32_t dwInstance = 0;
  std::uint32_t dwSecondID = 0;
  std::uint32_t dwOldRoom = 0;
  std::unique_ptr<tagAbilityOptionRes> pAbilityOptionRes;
  std::vector<tagRoomUserEntry> vecUsers;
  std::uint8_t cServerFlag = 0;
  std::uint32_t dwServerMark = 0;
};

class CCmdCodec final : public CAVGCmdCodecT<tagDataSend, tagDataReply> {
 public:
  using CAVGCmdCodecT::Decode;
  bool Encode(tagDataSend* send, CBIBuffer* out) override;
  bool Decode(const std::uint8_t* data, std::uint32_t len, tagDataReply* reply) override;
};

// The room id and the instance printed one after the other as unsigned decimals, read back as a
// 64-bit number (7 and 12 give 712); 0 when the text does not fit 64 bits.
std::uint64_t CombinedRoomNumber(std::uint32_t roomId, std::uint32_t instance);

}  // namespace morvane::av::Cs0x109_0x10A
