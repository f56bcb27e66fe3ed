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
#include "avbase/common/RefCount.h"

namespace morvane::av {

class CRoomStateHandler;
struct tagAbilityOptionRes;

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
};

using CRoomLogicProxy = CRefObjectProxy<ICoreRoomLogic>;

// Byte 6 of a server entry: the connection-type flag.
inline std::uint8_t ServerEntryTcpFlag(std::uint64_t entry) {
  return static_cast<std::uint8_t>(entry >> 48);
}

}  // namespace morvane::av
