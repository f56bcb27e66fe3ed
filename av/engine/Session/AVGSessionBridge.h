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
class AVObject;
class IAVEmbedCmdCallback;
class IEmbedSubCmdSender;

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
// One requested view (command 0x13).
struct ViewItem {
  std::uint64_t tinyId = 0;
  std::uint16_t height = 0;
  std::uint16_t width = 0;
  std::uint8_t view = 0;
  std::uint32_t reserve = 0;
};
// A view request's answer, once, on the main thread: (result, whether a reply decoded, its
// server code and message).
using ViewDone = std::function<void(std::int32_t result, bool hasReply, std::int32_t retCode,
                                    const std::string& message)>;
// Asks the current room logic for exactly these views; false (and `done` never called) without
// a room or while a view request is out.
bool RequestView(ICoreSession* session, const std::vector<ViewItem>& items, std::uint32_t flags,
                 ViewDone done);

// An AV-state change's answer, once: (result, whether a reply decoded, its server code and
// message, the type asked, the server's resulting state).
using AVStateDone = std::function<void(std::int32_t result, bool hasReply, std::int32_t retCode,
                                       const std::string& message, std::uint32_t changeType,
                                       std::uint32_t changeResult)>;
// Asks the current room logic to change the AV state; false (and `done` never called) without a
// room or when the command is refused.
bool ChangeAVState(ICoreSession* session, std::uint32_t state, AVStateDone done);

// The current room logic's state; false without a room.
bool RoomState(ICoreSession* session, std::uint32_t* state);
void SetUserListParam(ICoreSession* session, std::uint32_t intervalMs, std::uint32_t failLimit);
// To the current room logic.
void SetUDTV3Disabled(ICoreSession* session, std::uint32_t value);
// The current room logic's embedded-command channel, valid while `*keep` (one reference on the
// room logic, for the caller) lives; null, and `*keep` null, without a room.
IEmbedSubCmdSender* EmbedCmdSender(ICoreSession* session, AVObject** keep);
// One embedded command through the current room logic; nothing without a room.
void SendEmbedCmd(ICoreSession* session, std::uint16_t type, const std::uint8_t* data,
                  std::uint32_t length, IAVEmbedCmdCallback* callback);

}  // namespace session_bridge

// Registers the session maker the AV SDK's context looks up (`kAVGSessionFactoryName`) and the
// maker of the engine's room logics (`kAVGRoomLogicFactoryName`), each unless one is registered
// already (start-up; AVGSessionPort.cc).
void RegisterAVGSessionFactory();
// The room logic maker alone (AVGRoomLogic.cc).
void RegisterAVGRoomLogicFactory();

}  // namespace morvane::av
