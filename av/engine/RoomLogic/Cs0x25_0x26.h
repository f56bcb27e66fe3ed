#pragma once
// ChangeAVState (0x25/0x26, binary, one try): asks the server to change the client's audio/video
// state. 0x25 body: u8 change type, u32 0. 0x26 body: u32 change result, u32 second value.
// The requester hears (eResult, reply, change type, change result), with nRetCode 1 and change
// result 0 when there is no reply.
//
// Thread: `ChangeAVState` on the room logic's thread; the completion on the main thread.

#include <cstdint>

#include "av/engine/Include/IAVGRoomCallbacks.h"
#include "av/engine/RoomLogic/AVGCmdCodec.h"
#include "av/engine/RoomLogic/AVGCsCmdData.h"
#include "av/engine/RoomLogic/AVGCsCmdJobT.h"

namespace morvane::av {

namespace Cs0x25_0x26 {

inline constexpr std::uint16_t kSend = 0x25;
inline constexpr std::uint16_t kReply = 0x26;

struct tagDataSend : public tagCsCmdDataSend {
  tagDataSend() : tagCsCmdDataSend(kSend, kReply) {}
  std::uint8_t eChangeType = 0;
  std::uint32_t dwValue = 0;
};

class CCmdCodec final : public CAVGCmdCodecT<tagDataSend, tagDataReply> {
 public:
  void EncodeBody(tagDataSend& send, CBIPack& pack) override;
  void DecodeBody(tagDataReply& reply, CBIPack& pack) override;
};

class CCsCmdJob final : public CAVGCsCmdJobT<tagDataSend, tagDataReply, CCmdCodec,
                                             IAVGChangeAVStateCallback, AVObject> {
 public:
  // The change type is sent as its low byte.
  bool ChangeAVState(std::uint32_t eChangeType, IAVGChangeAVStateCallback* callback);

 protected:
  void HandleReplyData(std::int32_t& eResult, tagDataSend* send, tagDataReply* reply) override;
  void Callback(std::int32_t eResult, tagDataSend* send, tagDataReply* reply) override;
};

}  // namespace Cs0x25_0x26
}  // namespace morvane::av
