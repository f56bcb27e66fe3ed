#pragma once
// Leaving a room: the quit command (0x11/0x12, binary, 10 × 1000 ms) and `CRoomQuitHandler`, the
// room-state handler that carries it. Room states: 2 or 3 before, 4 once the 0x11 is on its
// way, 0 when the quit completes (reply, refusal, time-out) or the channel closes meanwhile.
//
//   0x11 body (big-endian): u32 quit flag (1 for reason 1, else 0) | u32 0
//   0x12 body:              u32 reply value (not read)
//
// When the channel reports connected again while the 0x11 is still pending, the stale command
// is dropped at the processor and the quit sent again, so it completes from the server's reply.
// The outcome reaches the room logic's `Quit_AsynCallback` once: (result, reply, room id).
//
// Thread: `Quit` on the room logic's thread; completions of the first send and channel states on
// the main thread (the room logic forwards the states there); a send after a reconnection
// completes on the network thread.

#include <cstdint>

#include "av/engine/RoomLogic/AVGCmdCodec.h"
#include "av/engine/RoomLogic/AVGCsCmdData.h"
#include "av/engine/RoomLogic/AVGCsCmdJobT.h"
#include "av/engine/RoomLogic/RoomStateHandler.h"

namespace morvane::av {

namespace Cs0x11_0x12 {

inline constexpr std::uint16_t kSend = 0x11;
inline constexpr std::uint16_t kReply = 0x12;

struct tagDataSend : public tagCsCmdDataSend {
  tagDataSend() : tagCsCmdDataSend(kSend, kReply) {}
  std::uint32_t dwQuitFlag = 0;
  std::uint32_t dwValue = 0;
};

struct tagDataReply : public tagCsCmdDataReply {
  tagDataReply() : tagCsCmdDataReply(kReply) {}
  std::uint32_t dwValue = 0;
};

class CCmdCodec final : public CAVGCmdCodecT<tagDataSend, tagDataReply> {
 public:
  void EncodeBody(tagDataSend& send, CBIPack& pack) override;
  void DecodeBody(tagDataReply& reply, CBIPack& pack) override;
};

}  // namespace Cs0x11_0x12

// The room-state handler part of a quit: kind 4.
class CQuitStateHandler : public CRoomStateHandler {
 public:
  CQuitStateHandler() : CRoomStateHandler(4) {}
};

class CRoomQuitHandler final
    : public CAVGCsCmdJobT<Cs0x11_0x12::tagDataSend, Cs0x11_0x12::tagDataReply,
                           Cs0x11_0x12::CCmdCodec, IAVGRoomQuitCallback, CQuitStateHandler> {
 public:
  // False outside room states 2 and 3, without the room logic or a connected processor, or
  // when the send is refused.
  bool Quit(tagRoomInfo* room, std::uint32_t reason, IAVGRoomQuitCallback* callback);
  void OnCsStateChanged(std::uint32_t oldState, std::uint32_t newState) override;
  // The requester hears (eResult, no reply, the room id).
  void AbortForOwner(std::int32_t eResult) override;

 protected:
  void HandleReplyData(std::int32_t& eResult, Cs0x11_0x12::tagDataSend* send,
                       Cs0x11_0x12::tagDataReply* reply) override;
  void Callback(std::int32_t eResult, Cs0x11_0x12::tagDataSend* send,
                Cs0x11_0x12::tagDataReply* reply) override;

 private:
  std::uint32_t RoomId() const { return m_pRoomInfo ? m_pRoomInfo->dwRoomID : 0; }

  TagObjPtr<Cs0x11_0x12::tagDataSend> m_pSendData;
};

}  // namespace morvane::av
