#pragma once
// What the AV SDK's session port (AVGSessionPort.cc) needs of the session beyond `ICoreSession`,
// in plain types: the SDK's room records and the room logic's command records share names, so
// the port never sees the room logic's headers.
//
// Threads: as the session's operations.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace morvane::av {

class ICoreSession;
class IAVGSessionSink;

namespace session_bridge {

struct Server {
  std::uint32_t ip = 0;  // network order
  std::uint16_t port = 0;
  std::uint8_t tcp = 0;
};

// A request's answer: (result, server code, room id, new-room flag, value), once.
using RequestDone =
    std::function<void(std::int32_t result, std::int32_t retCode, std::uint32_t roomId,
                       std::uint32_t newRoom, std::uint32_t value)>;

// A new session reporting to `sink`, with one reference for the caller; null when none.
ICoreSession* CreateSession(IAVGSessionSink* sink);
// Enters (or, `isSwitch`, switches to) a room with a request option of the given flags, access
// class and client version.
bool Enter(ICoreSession* session, bool isSwitch, std::uint32_t roomId,
           const std::vector<Server>& servers, std::uint32_t flags, std::uint8_t peer,
           const std::string& clientVersion, const std::string& auth, RequestDone done,
           std::uint32_t value1, std::uint32_t value2, std::uint32_t groupId);
// The current room logic's state; false without a room.
bool RoomState(ICoreSession* session, std::uint32_t* state);
void SetUserListParam(ICoreSession* session, std::uint32_t intervalMs, std::uint32_t failLimit);
// To the current room logic.
void SetUDTV3Disabled(ICoreSession* session, std::uint32_t value);

}  // namespace session_bridge

// Registers the session maker the AV SDK's context looks up (`kAVGSessionFactoryName`) and the
// maker of the engine's room logics (`kAVGRoomLogicFactoryName`), each unless one is registered
// already (start-up; AVGSessionPort.cc).
void RegisterAVGSessionFactory();
// The room logic maker alone (AVGRoomLogic.cc).
void RegisterAVGRoomLogicFactory();

}  // namespace morvane::av
