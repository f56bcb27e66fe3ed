#pragma once
// What a room logic raises towards its owner: the room logic proxy listens to its room logics
// through one, and the session listens to its proxy through another. Every record handed over
// is valid during the call; a listener that keeps one takes a reference (records are counted)
// or a copy.
//
// Threads: raised on the room logic's task thread ("sdk_task_default"), on the network thread
// (pushes, received streams) or on the UDT receiver's thread (stream time-outs). Listeners post
// what must reach the main thread.
//
// Notifications name the room logic that raised them where its owner must tell its room logics
// apart (the proxy during a redirect).
//
// Every operation has a body that does nothing, so a listener implements what it serves.

#include <cstdint>
#include <string>

#include "av/client/AVObject.h"

namespace morvane::av {

class ICoreRoomLogic;
class bi_array;
class tag_pt_obj;
struct tagAVGAbilityOption;
struct tagHelloSend;
struct tagQosAudioParam;
struct tagVideoQosPush;
struct tagVideoFastCtrl;
struct tagScPushPacketRecv;
struct tagStreamPacket;
struct tagBanNotifyInfo;

class IAVGRoomSink : public AVObject {
 public:
  virtual void RoomLogic_OnStateChanged(ICoreRoomLogic* logic, std::uint32_t oldState,
                                        std::uint32_t newState) {}
  // Member lists: a `bi_array` of `tagAVGUserInfo`.
  virtual void RoomLogic_OnUserDelete(ICoreRoomLogic* logic, bi_array* users) {}
  virtual void RoomLogic_OnUserInfoUpdate(ICoreRoomLogic* logic, bi_array* users) {}
  virtual void RoomLogic_OnUserJoin(ICoreRoomLogic* logic, bi_array* users) {}
  virtual void RoomLogic_OnUserPosChanged(ICoreRoomLogic* logic, bi_array* users) {}
  virtual void RoomLogic_OnUserVideoStateChanged(bi_array* users, ICoreRoomLogic* logic) {}
  virtual void RoomLogic_OnRecvCustomData(const std::uint64_t* data) {}
  // Fills the request option of a room request; false when it could not.
  virtual bool RoomLogic_OnFillRequestInfo(tagAVGAbilityOption* option) { return false; }
  virtual void RoomLogic_OnHelloBegin(ICoreRoomLogic* logic, tagHelloSend* hello) {}
  virtual void RoomLogic_OnHelloEnd(ICoreRoomLogic* logic, std::uint32_t rttMs,
                                    std::uint16_t upLoss) {}
  virtual void RoomLogic_OnRecv0x1BScPush(ICoreRoomLogic* logic, tagAVGAbilityOption* push) {}
  virtual void RoomLogic_OnRecvQosPush(ICoreRoomLogic* logic, tagAVGAbilityOption* push,
                                       tagQosAudioParam* audio, tagVideoQosPush* video) {}
  virtual void RoomLogic_OnRecvVideoFastCtrl(const tagVideoFastCtrl& record) {}
  // The member network-state record.
  virtual void RoomLogic_OnUserNetStateNotify(tag_pt_obj* record) {}
  virtual void RoomLogic_OnSelfAudioBeSelected(ICoreRoomLogic* logic, bool selected) {}
  virtual void RoomLogic_OnRecvOtherScPush(ICoreRoomLogic* logic, tagScPushPacketRecv* push) {}
  // A received stream packet; `adjust` (may be null) is subtracted from the audio time stamp.
  virtual void RoomLogic_OnRecvStream(ICoreRoomLogic* logic, tagStreamPacket* packet,
                                      const std::uint32_t* adjust) {}
  virtual void RoomLogic_OnServerRefused(ICoreRoomLogic* logic, std::uint16_t code,
                                         std::uint32_t value) {}
  virtual void RoomLogic_OnConnectBreakup(ICoreRoomLogic* logic) {}
  virtual void RoomLogic_OnServerKickOut(ICoreRoomLogic* logic, std::uint8_t clientType) {}
  virtual void RoomLogic_OnBanNotify(ICoreRoomLogic* logic, const tagBanNotifyInfo& info) {}
  virtual void RoomLogic_OnRecvCodecHwFlag(std::uint32_t flag) {}
  virtual void RoomLogic_OnGroupVideoSecuritySet(std::uint8_t value) {}
  virtual void RoomLogic_OnRecvIpRedirectScPush(std::uint64_t value, const std::u16string& text,
                                                std::uint32_t value1, std::uint32_t value2) {}
  virtual void RoomLogic_OnIpRedirectStatus(std::uint32_t error, std::uint32_t status) {}
  // Event 1: `data` is the event's record, which `GetRoomEventData` fills.
  virtual void RoomLogic_OnRoomEvent(ICoreRoomLogic* logic, std::uint32_t event,
                                     std::uint32_t value, void* data) {}
  // Kinds 2, 3, 4 camera video, 7 sub video.
  virtual void RoomLogic_OnStreamTimeout(std::uint64_t tinyId, std::uint8_t kind) {}
};

}  // namespace morvane::av
