#pragma once
// What a room logic reports upward: the room sink, implemented by the room logic proxy's
// delegate, which passes the events on to the session. Every notification carries the room
// logic that raised it first. Arrays are `bi_array`s of copies (`tagAVGUserInfo`,
// `tagAVGUserNetState`), valid during the call.
//
// Notifications a sink does not care about may be left to the empty defaults.
//
// Thread: the raising thread (the room logic's task thread, the network thread, the UDT
// receiver's thread or the main thread); the sink posts where it needs to.

#include <cstdint>
#include <string>

#include "avbase/common/AVObject.h"

namespace morvane::av {

class ICoreRoomLogic;
class bi_array;
struct tagAVGAbilityOption;
struct tagHelloSend;
struct tagScPushPacketRecv;
struct tagStreamPacket;
struct tagQosAudioParam;
struct tagVideoQosPush;
struct tagVideoFastCtrl;
struct tagBanNotifyInfo;

class IAVGRoomSink : public AVObject {
 public:
  virtual void RoomLogic_OnStateChanged(ICoreRoomLogic*, std::uint32_t, std::uint32_t) {}
  virtual void RoomLogic_OnConnectBreakup(ICoreRoomLogic*) {}
  // (packet, the UDT receiver's play delay as `std::uint32_t*`, or null for plain streams).
  virtual void RoomLogic_OnRecvStream(ICoreRoomLogic*, tagStreamPacket*, void*) {}
  // (sender, down-link sequence number, media with its head, length): a media packet as it
  // arrived, before the receive buffers; network thread.
  virtual void RoomLogic_OnRecvStreamArrival(ICoreRoomLogic*, std::uint64_t, std::uint32_t,
                                             const std::uint8_t*, std::uint32_t) {}
  virtual void RoomLogic_OnRecvCustomData(ICoreRoomLogic*, const std::uint64_t*) {}
  // (kind, detail, the kind's record: for kind 1 the failed address, `tagCsAddress`).
  virtual std::int32_t RoomLogic_OnRoomEvent(ICoreRoomLogic*, std::uint32_t, std::uint32_t,
                                             const void*) {
    return 0;
  }
  virtual void RoomLogic_OnStreamTimeout(ICoreRoomLogic*, std::uint64_t, std::uint8_t) {}
  // The session fills an ability option before it leaves (abilities, UDT limits).
  virtual void RoomLogic_OnFillRequestInfo(ICoreRoomLogic*, tagAVGAbilityOption*) {}
  // The session adds its statistics to a hello record before it leaves.
  virtual void RoomLogic_OnHelloBegin(ICoreRoomLogic*, tagHelloSend*) {}
  virtual void RoomLogic_OnHelloEnd(ICoreRoomLogic*, std::uint32_t rttMs, std::uint16_t loss) {}
  virtual void RoomLogic_OnServerRefused(ICoreRoomLogic*, std::uint16_t wSubCmdReply,
                                         std::int32_t nRetCode) {}
  virtual void RoomLogic_OnSelfAudioBeSelected(ICoreRoomLogic*, std::uint8_t) {}
  virtual void RoomLogic_OnRecvCodecHwFlag(ICoreRoomLogic*, std::uint32_t) {}
  virtual void RoomLogic_OnUserJoin(ICoreRoomLogic*, bi_array*) {}
  virtual void RoomLogic_OnUserDelete(ICoreRoomLogic*, bi_array*) {}
  virtual void RoomLogic_OnUserInfoUpdate(ICoreRoomLogic*, bi_array*) {}
  // Null when the list was emptied.
  virtual void RoomLogic_OnUserPosChanged(ICoreRoomLogic*, bi_array*) {}
  virtual void RoomLogic_OnUserNetStateNotify(ICoreRoomLogic*, bi_array*) {}
  virtual void RoomLogic_OnUserVideoStateChanged(ICoreRoomLogic*, bi_array*) {}
  virtual void RoomLogic_OnGroupVideoSecuritySet(ICoreRoomLogic*, std::uint8_t) {}
  virtual void RoomLogic_OnServerKickOut(ICoreRoomLogic*, std::uint8_t) {}
  // A binary push no route handles; the session may answer it through `SendScPushReply`.
  virtual void RoomLogic_OnRecvOtherScPush(ICoreRoomLogic*, tagScPushPacketRecv*) {}

  // ---- the push families' notifications ----
  // The 0x1B ability push as an ability option.
  virtual void RoomLogic_OnRecv0x1BScPush(ICoreRoomLogic*, tagAVGAbilityOption*) {}
  // The quality push: its ability option, the audio parameters and the video quality record.
  virtual void RoomLogic_OnRecvQosPush(ICoreRoomLogic*, tagAVGAbilityOption*, tagQosAudioParam*,
                                       tagVideoQosPush*) {}
  virtual void RoomLogic_OnRecvVideoFastCtrl(ICoreRoomLogic*, const tagVideoFastCtrl&) {}
  // (value, the new address text, two values).
  virtual void RoomLogic_OnRecvIpRedirectScPush(ICoreRoomLogic*, std::uint64_t,
                                                const std::u16string&, std::uint32_t,
                                                std::uint32_t) {}
  // Raised by the room logic proxy about its redirect: (error, status); the logic may be null.
  virtual void RoomLogic_OnIpRedirectStatus(ICoreRoomLogic*, std::uint32_t, std::uint32_t) {}
  virtual void RoomLogic_OnBanNotify(ICoreRoomLogic*, const tagBanNotifyInfo&) {}
};

}  // namespace morvane::av
