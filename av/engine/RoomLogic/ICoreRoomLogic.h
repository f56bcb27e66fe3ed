#pragma once
// What the room command handlers see of the room logic, reached through its proxy
// (`CRoomLogicProxy`), which yields the room logic with a reference, or nothing once the room
// logic has detached it. The handlers never own the room logic.
//
// Room states: 0 none, 1 requesting, 2 accepting, 3 in room, 4 quitting.

#include <cstdint>
#include <vector>

#include "av/client/AVObject.h"
#include "av/engine/Include/IAVGCsProcessor.h"
#include "av/engine/Include/ICoreSession.h"
#include "avbase/common/RefCount.h"

namespace morvane::av {

class CRoomStateHandler;
class CBIBuffer;
class IAVGChangeAVStateCallback;
class IAVGRequestViewCallback;
class IAVGRoomSink;
struct tagAVGView;
struct MEEngineAbility;
struct tagAbilityOptionRes;
struct tagAVGAbilityOption;
struct tagCsServerEntry;
struct tagScPushPacketRecv;
struct tagSpeciUDTParam;
struct tagVideoFastCtrl;

// One member of a room reply's member list.
struct tagRoomUserEntry {
  std::uint64_t ddwUin = 0;
  std::uint32_t dwFlag = 0;
  std::uint32_t dwVideoSizeType = 0;
  std::uint32_t dwValue4 = 0;
  std::uint8_t uConnUser = 0;
};

// The requester of a room request: (result, server code, room id, new room, extra value).
class IAVGRoomRequestCallback : public AVObject {
 public:
  virtual void OnRequestCallback(std::int32_t eResult, std::int32_t nRetCode,
                                 std::uint32_t roomId, std::uint32_t bNewRoom,
                                 std::uint32_t value) = 0;
};

// The requester of a quit: (result, the reply or null, room id).
class IAVGRoomQuitCallback : public AVObject {
 public:
  virtual void OnQuitCallback(std::int32_t eResult, tagCsCmdDataReply* reply,
                              std::uint32_t roomId) = 0;
};

// One remembered view request: its flags (bit 0 main views, bit 1 the sub view) and its items.
struct tagRequestViewItem {
  std::uint64_t u64Uin = 0;
  std::uint32_t dwWidth = 0, dwHeight = 0, dwReserve = 0;
};
struct tagRequestViewInfo {
  std::uint32_t dwFlags = 0;
  std::vector<tagRequestViewItem> items;
};

class ICoreRoomLogic : public AVObject {
 public:
  virtual std::uint32_t GetRoomState() = 0;
  virtual void SetRoomState(std::uint32_t state) = 0;
  // The 64-bit entry of the interface server in use (byte 6 non-zero: TCP); false without one.
  virtual bool GetCurServerEntry(std::uint64_t* entry) = 0;
  // A processor for the next interface server, made current, with a reference for the caller;
  // false when no server is left.
  virtual bool CreateCsProcessor(IAVGCsProcessor** out) = 0;
  // The handler that hears channel state changes; null clears it.
  virtual void SetRequestHandler(CRoomStateHandler* handler) = 0;
  // The outcome of a room request for its requester (on the main thread). `reply`, `res` and
  // `users` are valid during the call; a callee that keeps them takes references or copies.
  virtual void Request_AsynCallback(IAVGRoomRequestCallback* callback, std::int32_t eResult,
                                    std::int32_t nRetCode, tagCsCmdDataReply* reply,
                                    std::uint32_t roomId,
                                    std::uint32_t bNewRoom, std::uint32_t value,
                                    tagAbilityOptionRes* res,
                                    const std::vector<tagRoomUserEntry>& users) = 0;
  // The outcome of a quit for its requester, delivered on the main thread.
  virtual void Quit_AsynCallback(IAVGRoomQuitCallback* callback, std::int32_t eResult,
                                 tagCsCmdDataReply* reply, std::uint32_t roomId) = 0;

  // ---- What the session and its room logic proxy call. The bodies refuse or do nothing, so a
  // stand-in implements only what it serves. ----

  // Takes the room's servers (copied), its key, the session proxy and the sink it raises its
  // notifications on. False when the arguments cannot make a room.
  virtual bool Create(std::uint32_t roomId, const tagCsServerEntry* servers, std::uint32_t count,
                      const std::uint8_t* auth, std::uint32_t authLength, SessionProxy* session,
                      IAVGRoomSink* sink) {
    return false;
  }
  // Stops everything and detaches the proxy and the sink; later calls do nothing.
  virtual void Destroy() {}
  // Starts a room request in state 1 (answered once through `callback`): the protobuf-mode
  // flag, the filled request option, the two request values (video and screen receive modes,
  // read back by `GetVideoRecvMode` and `GetRequestParam2`) and the extra value (the scene).
  virtual bool Request(bool protobufMode, tagAVGAbilityOption* option,
                       IAVGRoomRequestCallback* callback, std::uint32_t value1,
                       std::uint32_t value2, std::int32_t extra) {
    return false;
  }
  // Sends the quit (state 4); `callback` (may be null) hears the outcome once. False when no
  // quit was started and nothing will answer.
  virtual bool Quit(std::uint32_t reason, IAVGRoomQuitCallback* callback) { return false; }
  virtual std::uint32_t GetRoomID() { return 0; }
  virtual void AsynStartHello() {}
  // A media packet (kind byte at offset 4) into the room; true when it went out.
  virtual bool SendStream(const std::uint8_t* data, std::uint32_t length, std::uint32_t value,
                          std::uint8_t kind, std::uint32_t value2) {
    return false;
  }
  virtual void SetGroupID(std::uint32_t groupId) {}
  // A copy of the record, or none (null).
  virtual void SetUDTParam(const tagSpeciUDTParam* param) {}
  // The member list's fetch-all interval and failure limit; (0, 0) stops the fetch timer.
  virtual void SetUserListParam(std::uint32_t intervalMs, std::uint32_t failLimit) {}
  // The sink's reply to a push, sent on the room channel; false when not in room.
  virtual bool SendScPushReply(tagScPushPacketRecv* push, CBIBuffer* reply) { return false; }
  // A member's two quality figures as the media engine measured them.
  virtual void SetUserQuality(std::uint64_t tinyId, std::uint32_t first, std::uint32_t second) {}
  // One video fast-control record to the server (0x701); the send's answer.
  virtual bool SendVideoFastCtrl(const tagVideoFastCtrl& record) { return false; }
  // Fills the record of a room event raised with `RoomLogic_OnRoomEvent` (event 1: two u32, the
  // room connection's IPv4 address and port).
  virtual bool GetRoomEventData(std::uint32_t event, std::uint32_t value, void* data) {
    return false;
  }
  // The two request values of the last `Request` (video and screen receive modes).
  virtual std::uint32_t GetVideoRecvMode() { return 0; }
  virtual std::uint32_t GetRequestParam2() { return 0; }
  // The UDT version (default 2) and its setter (with a processor: its v2 switch).
  virtual std::uint32_t GetUDTVersion() { return 2; }
  virtual void SetUDTVersion(std::uint32_t version) {}
  // Asks the server to change the audio/video state (0x25); false when not sent.
  virtual bool ChangeAVState(std::uint32_t state, IAVGChangeAVStateCallback* callback) {
    return false;
  }
  // The state and callback (with a reference, or null) of the last `ChangeAVState`; false when
  // none was asked.
  virtual bool GetRequestedAVState(std::uint32_t* state, IAVGChangeAVStateCallback** callback) {
    return false;
  }
  // Asks for exactly these views (0x13); false when not sent.
  virtual bool RequestView(const tagAVGView* views, std::uint32_t count, std::uint32_t flags,
                           IAVGRequestViewCallback* callback) {
    return false;
  }
  // Above 0: UDT version 3 is not to be used (stored; no version 3 exists).
  virtual void SetUDTV3Disabled(std::uint32_t value) {}
  // The remembered view requests, by flags in ascending order.
  virtual std::vector<tagRequestViewInfo> GetRequestViewInfo() { return {}; }
  // Adds the UDT limits the engine's ability allows to a request option.
  virtual bool FillUDTLimit(const MEEngineAbility* ability, tagAVGAbilityOption* option) {
    return false;
  }
};

using CRoomLogicProxy = CRefObjectProxy<ICoreRoomLogic>;

// The maker of room logics, registered at start-up under `kAVGRoomLogicFactoryName`
// (platform/ComponentRegistry.h); without one no room can be entered.
inline constexpr char kAVGRoomLogicFactoryName[] = "AVGRoomLogicFactory";
class IAVGRoomLogicFactory {
 public:
  virtual ~IAVGRoomLogicFactory() = default;
  // A new room logic with one reference for the caller, or null.
  virtual ICoreRoomLogic* CreateRoomLogic() = 0;
};

// Byte 6 of a server entry: the connection-type flag.
inline std::uint8_t ServerEntryTcpFlag(std::uint64_t entry) {
  return static_cast<std::uint8_t>(entry >> 48);
}

}  // namespace morvane::av
