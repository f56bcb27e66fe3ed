#pragma once
// The binary room request's records and codec (big-endian):
//   0x09 body: the ability option in its binary item form (no length prefix), u32 request value
//   0x0A body: five u32 (dwReplyWord0, dwRoomID, dwRoomInstance, dwRoomExisted, dwReplyWord4);
//              a body shorter than 20 bytes fails
//
// Thread safety: a codec belongs to one command and is used on the network thread.

#include <cstdint>

#include "av/engine/RoomLogic/AVGAbilityOption.h"
#include "av/engine/RoomLogic/AVGCmdCodec.h"
#include "av/engine/RoomLogic/AVGCsCmdData.h"

namespace morvane::av::Cs0x09_0x0A {

inline constexpr std::uint16_t kSend = 0x09;
inline constexpr std::uint16_t kReply = 0x0A;

struct tagDataSend : public tagCsCmdDataSend {
  tagDataSend() : tagCsCmdDataSend(kSend, kReply) {}
  TagObjPtr<tagAVGAbilityOption> pAbilityOption;
  std::uint32_t dwReserved = 0;
};

struct tagDataReply : public tagCsCmdDataReply {
  tagDataReply() : tagCsCmdDataReply(kReply) {}
  std::uint32_t dwReplyWord0 = 0;
  std::uint32_t dwRoomID = 0;
  std::uint32_t dwRoomInstance = 0;
  std::uint32_t dwRoomExisted = 0;
  std::uint32_t dwReplyWord4 = 0;
};

class CCmdCodec final : public CAVGCmdCodecT<tagDataSend, tagDataReply> {
 public:
  void EncodeBody(tagDataSend& send, CBIPack& pack) override;
  void DecodeBody(tagDataReply& reply, CBIPack& pack) override;
};

}  // namespace morvane::av::Cs0x09_0x0A
