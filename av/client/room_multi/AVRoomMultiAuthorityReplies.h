/*
 * Carries each engine answer or timer tick back to the room that asked for it. An engine call
 * lands on one of the small objects here, which locks its weak pointer to the room, turns a raw
 * reply into an AVGReplyRecord where the room wants one, and calls the matching room handler. If
 * the room is already gone the lock fails and the answer is dropped. RaReplies owns one set of
 * these objects for a room, and Replies builds that set in the caller's slot on the first call and
 * hands back the same set afterwards.
 */
#pragma once
// What the room's authority change and the server events that move the room share: the
// change's states, and the reply and timer objects through which the engine answers the room
// (made on first use, each reaching the room weakly).
//
// Thread: the main thread.

#include <cstdint>

#include "av/client/AVTimer.h"
#include "av/client/AppLogic/Multi/AVMultiAppLogicImpl.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"

namespace morvane::av::authority {

inline constexpr char kAuthFile[] = "av_room_multi_impl";

// Unscoped and fixed to int32, so a state can be stored in or compared with a plain integer
// without a cast.
enum : std::int32_t {
  kCaNone = 0,
  kCaRequest = 1,
  kCaWaitRedirectPush = 2,
  kCaRequestRedirectRoom = 3,
  kCaRedirect = 4,
  kCaComplete = 5,
  kCaFail = 6,
};

template <typename Room>
class CAVGChangeAVStateCallback : public IAVGChangeAVStateCallback {
 public:
  explicit CAVGChangeAVStateCallback(Room* room) : m_room(room) {}
  void OnChangeAVState(std::int32_t result, Cs0x25_0x26::tagDataReply* reply,
                       std::uint32_t requested, std::uint32_t response) override {
    // The locked pointer holds the room for the whole call, so the room cannot be destroyed
    // halfway through its own handler.
    if (AVObjectPtr<Room> room = m_room.Lock()) {
      // The record lives on this stack frame and the pointer given to the room may point into it,
      // so the handler must copy whatever it needs after it returns.
      AVGReplyRecord storage;
      room->ChangeAVState_OnCallback(result, ReplyRecordOf(result, reply, &storage),
                                     static_cast<std::int32_t>(requested),
                                     static_cast<std::int32_t>(response));
    }
  }

 private:
  AVWeakPtr<Room> m_room;
};

// The request (`kRequest`) and release answers of the share right share one room handler.
template <typename Room, bool kRequest>
class CAVGShareRightCallbackT : public IAVGShareRightCallback {
 public:
  explicit CAVGShareRightCallbackT(Room* room) : m_room(room) {}
  void OnShareRight(std::int32_t result, const AVGReplyRecord* reply, std::uint32_t type) override {
    // kRequest is not passed on. It only makes two distinct types, so the room cannot tell a
    // request answer from a release answer by the arguments.
    if (AVObjectPtr<Room> room = m_room.Lock()) room->ShareRight_OnCallback(result, reply, type);
  }

 private:
  AVWeakPtr<Room> m_room;
};
template <typename Room>
using CAVGRequestShareRightCallback = CAVGShareRightCallbackT<Room, true>;
template <typename Room>
using CAVGReleaseShareRightCallback = CAVGShareRightCallbackT<Room, false>;

template <typename Room>
class CAVGChangeAVAbilityCallback : public IAVGCsCmdCallback {
 public:
  explicit CAVGChangeAVAbilityCallback(Room* room) : m_room(room) {}
  // The sent data is ignored; only the result and the reply reach the room.
  void OnCallback(std::int32_t result, tagCsCmdDataSend*, tagCsCmdDataReply* reply) override {
    if (AVObjectPtr<Room> room = m_room.Lock()) {
      AVGReplyRecord storage;
      room->ChangeAVAbility_OnCallback(result, ReplyRecordOf(result, reply, &storage));
    }
  }

 private:
  AVWeakPtr<Room> m_room;
};

// `CChangeAuthorityCallback`: the 0xE0 answer.
template <typename Room>
class CChangeAuthorityCallback : public multi::app::ChangeAuthorityCallback {
 public:
  explicit CChangeAuthorityCallback(Room* room) : m_room(room) {}
  void OnComplete(std::uint32_t result, std::uint32_t value) override {
    if (AVObjectPtr<Room> room = m_room.Lock()) room->ChangeAuthority_OnCompelete(result, value);
  }

 private:
  AVWeakPtr<Room> m_room;
};

// `CRedirectRoomCallback`: the server-list answer of a redirect.
template <typename Room>
class CRedirectRoomCallback : public multi::app::EnterRoomCallback {
 public:
  explicit CRedirectRoomCallback(Room* room) : m_room(room) {}
  // The servers pointer and its count are forwarded as they came, without a copy.
  void OnSuccess(std::uint32_t result, const std::vector<std::uint8_t>& replyBuffer,
                 const AVServerEntry* servers, std::uint32_t count) override {
    if (AVObjectPtr<Room> room = m_room.Lock())
      room->RedirectRoom_OnSuccess(result, replyBuffer, servers, count);
  }
  // The error code and text stop here, because the room's error handler takes no arguments.
  void OnError(std::int32_t, const std::string&) override {
    if (AVObjectPtr<Room> room = m_room.Lock()) room->RedirectRoom_OnError();
  }

 private:
  AVWeakPtr<Room> m_room;
};

template <typename Room>
class CAVTimerCallBack : public AVTimerCallBack {
 public:
  explicit CAVTimerCallBack(Room* room) : m_room(room) {}
  // Passing self lets one room handler serve both timers: it can compare the pointer with
  // avStateTimer and redirectTimer.
  void OnTimer(AVTimerCallBack* self) override {
    if (AVObjectPtr<Room> room = m_room.Lock()) room->AVTimer_OnTimer(self);
  }

 private:
  AVWeakPtr<Room> m_room;
};

// The room's reply and timer objects, made on first use; each reaches the room weakly.
class RaReplies : public AVObject {
 public:
  // Each object is created holding one reference that belongs to this set; the destructor gives
  // back exactly these, so a new member needs a line in both places.
  explicit RaReplies(AVRoomMultiImpl* room)
      : avState(new CAVGChangeAVStateCallback<AVRoomMultiImpl>(room)),
        requestShare(new CAVGRequestShareRightCallback<AVRoomMultiImpl>(room)),
        releaseShare(new CAVGReleaseShareRightCallback<AVRoomMultiImpl>(room)),
        ability(new CAVGChangeAVAbilityCallback<AVRoomMultiImpl>(room)),
        changeAuthority(new CChangeAuthorityCallback<AVRoomMultiImpl>(room)),
        redirectRoom(new CRedirectRoomCallback<AVRoomMultiImpl>(room)),
        avStateTimer(new CAVTimerCallBack<AVRoomMultiImpl>(room)),
        redirectTimer(new CAVTimerCallBack<AVRoomMultiImpl>(room)) {}
  ~RaReplies() override {
    avState->Release();
    requestShare->Release();
    releaseShare->Release();
    ability->Release();
    changeAuthority->Release();
    redirectRoom->Release();
    avStateTimer->Release();
    redirectTimer->Release();
  }
  IAVGChangeAVStateCallback* avState;
  IAVGShareRightCallback* requestShare;
  IAVGShareRightCallback* releaseShare;
  IAVGCsCmdCallback* ability;
  multi::app::ChangeAuthorityCallback* changeAuthority;
  multi::app::EnterRoomCallback* redirectRoom;
  AVTimerCallBack* avStateTimer;
  AVTimerCallBack* redirectTimer;
};

// The slot must be null or hold a RaReplies, since the cast is unchecked. The set stays owned by
// the slot, so callers must not release the returned reference, and room matters only on the call
// that creates the set.
inline RaReplies& Replies(AVObject*& slot, AVRoomMultiImpl* room) {
  if (slot == nullptr) slot = new RaReplies(room);
  return *static_cast<RaReplies*>(slot);
}

}  // namespace morvane::av::authority
