#pragma once
// What the AV SDK's session port (av/client/AVGSessionPort.cc) needs of the session beyond
// `ICoreSession`, in plain types: the SDK's room records and the room logic's command records share
// names, so the port never sees the room logic's headers.
//
// Threads: as the session's operations.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The SDK's statistics records (MediaEngine/StatRecords.h).
struct AudioQosParam;
struct AudioStat;
struct VideoDecStat;
struct VideoEncStat;
struct VideoQosParam;

namespace morvane::av {

class CAVGAudioLogic;
class CAVGVideoLogic;
class ICoreSession;
struct AVRoomQualityParam;
class IAVGSessionSink;
class AVObject;
class IAVEmbedCmdCallback;
class IEmbedSubCmdSender;
class IAVGRoomRequestCallback;
class IAVGRequestViewCallback;
class IAVGChangeAVStateCallback;
class IAVGCsCmdCallback;
struct tagAVGNetStat;
struct tagAVGNetQualityParam;

namespace session_bridge {

struct Server {
  std::uint32_t ip = 0;  // network order
  std::uint16_t port = 0;
  std::uint8_t tcp = 0;
};

// A new session reporting to `sink`, with one reference for the caller; null when none.
ICoreSession* CreateSession(IAVGSessionSink* sink);
// Enters (or, `isSwitch`, switches to) a room with a request option of the given flags, access
// class and client version.
bool Enter(ICoreSession* session, bool isSwitch, std::uint32_t roomId,
           const std::vector<Server>& servers, std::uint32_t flags, std::uint8_t peer,
           const std::string& clientVersion, const std::string& auth,
           IAVGRoomRequestCallback* callback, std::uint32_t value1, std::uint32_t value2,
           std::uint32_t groupId);
// Moves the current room to other interface servers with a request option of the given flags,
// access class and client version (the outcome comes as the sink's redirect status); false when
// the redirect did not start (none while one is under way).
bool RoomRedirect(ICoreSession* session, std::uint32_t roomId, const std::vector<Server>& servers,
                  std::uint32_t flags, std::uint8_t peer, const std::string& clientVersion,
                  const std::string& auth);
// Drops the receive channel of `tinyId` (0: all) with `value` in the current room.
void ClearRecvChn(ICoreSession* session, std::uint64_t tinyId, std::uint32_t value);
// One requested view (command 0x13).
struct ViewItem {
  std::uint64_t tinyId = 0;
  std::uint16_t height = 0;
  std::uint16_t width = 0;
  std::uint8_t view = 0;
  std::uint32_t reserve = 0;
};
// Asks the current room logic for exactly these views; false (and `callback` never called)
// without a room or while a view request is out.
bool RequestView(ICoreSession* session, const std::vector<ViewItem>& items, std::uint32_t flags,
                 IAVGRequestViewCallback* callback);

// Asks the current room logic to change the AV state; false (and `callback` never called)
// without a room or when the command is refused.
bool ChangeAVState(ICoreSession* session, std::uint32_t state, IAVGChangeAVStateCallback* callback);

// Links a member of another room into the current one (0x209), or undoes the link (0x20B);
// false (and `callback` never called) without a room, while the same command is out, or when
// the command is refused (an empty authorisation included).
bool ConnRoom(ICoreSession* session, std::uint32_t relationId, std::uint64_t tinyId,
              const std::string& auth, IAVGCsCmdCallback* callback);
bool CancelConnRoom(ICoreSession* session, IAVGCsCmdCallback* callback);
// The client's own address and port on its connection to the current room's server (port in
// host order); zeros without a room.
void GetLocalAddress(ICoreSession* session, std::uint32_t* ip, std::uint16_t* port);
// The process-wide record of room-server connects: [0] the last connect succeeded, [1] it was
// TCP, [2] failed TCP connects, [3] failed UDP connects; zeros without a room.
void GetConnectionFlags(ICoreSession* session, std::uint8_t flags[4]);
// The current room's network figures; false without a room.
bool NetStat(ICoreSession* session, tagAVGNetStat* out);
// The network part of the current room's quality snapshot; false without a room.
bool NetQualityParam(ICoreSession* session, tagAVGNetQualityParam* out);
// The access class the current room was requested with; 0 without a room.
std::uint32_t AccessType(ICoreSession* session);

// A share-right answer, once, on the main thread: (result, whether a reply decoded, its server
// code and message, the type the command carried).
using ShareDone = std::function<void(std::int32_t result, bool hasReply, std::int32_t retCode,
                                     const std::string& message, std::uint32_t type)>;
// Asks for (`release` false) or gives back the share right of `type` (0 camera, other values the
// sub stream); false (and `done` never called) without a room or when the command is refused.
bool ShareRight(ICoreSession* session, bool release, std::uint32_t type, ShareDone done);
// Announces a new ability option (flags, access class, client version; the session fills the
// rest) to the current room; false (and `callback` never called) without a room, while a change
// is under way or when the command is refused. The answer carries no request record.
bool ChangeAVAbility(ICoreSession* session, std::uint32_t flags, std::uint8_t peer,
                     const std::string& clientVersion, IAVGCsCmdCallback* callback);
// The application's custom value for the current room's next audio packet.
void SetCustomData(ICoreSession* session, std::uint64_t value);
// The network kind (2 to 5) for the current room's traffic statistics.
void SetNetType(ICoreSession* session, std::uint32_t type);

// The logics' figures in the SDK's statistics records, for its quality texts. Each answers
// false (the record untouched) for a null record and, where the logic needs one, without a
// media engine.
// The main encoder: both streams' encoders, the capture frame rate and the send loss; the size
// of the frames handed to the encoder apart.
bool EncodeStatOf(CAVGVideoLogic* logic, ::VideoEncStat* out, std::uint32_t* capWidth,
                  std::uint32_t* capHeight);
// The sub-stream encoder (its size apart).
bool SubEncodeStatOf(CAVGVideoLogic* logic, ::VideoEncStat* out, std::uint32_t* width,
                     std::uint32_t* height);
// The encoder parameters in force: the main streams, or (`sub`) the sub stream.
bool VideoQosParamOf(CAVGVideoLogic* logic, bool sub, ::VideoQosParam* out);
// The decoder of `tinyId`'s camera video; false when it has none.
bool DecodeStatOf(CAVGVideoLogic* logic, std::uint64_t tinyId, ::VideoDecStat* out);
// The sub stream's decoder (one sender at a time).
bool SubDecodeStatOf(CAVGVideoLogic* logic, ::VideoDecStat* out);
// The engine's audio statistics (`full`: recomputed) and the audio parameters in force.
bool AudioStatOf(CAVGAudioLogic* logic, ::AudioStat* out, bool full);
bool AudioQosParamOf(CAVGAudioLogic* logic, ::AudioQosParam* out);
// The room quality record (AVRoomQualityParam.h): the audio fields (statistics
// and parameters in force, the category), and the video fields (capture size, the encode
// views big, small and sub, the send loss, one decode and receive entry per member received,
// the QoS blocks big, small and sub).
bool AudioQualityOf(CAVGAudioLogic* logic, AVRoomQualityParam* out);
bool VideoQualityOf(CAVGVideoLogic* logic, AVRoomQualityParam* out);

// The current room logic's state; false without a room.
bool RoomState(ICoreSession* session, std::uint32_t* state);
void SetUserListParam(ICoreSession* session, std::uint32_t intervalMs, std::uint32_t failLimit);
// To the current room logic.
void SetUDTV3Disabled(ICoreSession* session, std::uint32_t value);
// The current room logic's embedded-command channel, valid while `*keep` (one reference on the
// room logic, for the caller) lives; null, and `*keep` null, without a room.
IEmbedSubCmdSender* EmbedCmdSender(ICoreSession* session, AVObject** keep);
// The session's quality statistics: the final audio and video levels (at close) and the video
// step of the hello cycle.
void SetQualityAudioStat(ICoreSession* session);
void SetQualityVideoStat(ICoreSession* session);
void UpdateQualityVideoStat(ICoreSession* session);
// One embedded command through the current room logic; without a room nothing is sent and
// `callback` hears -1 once, later on the main thread.
void SendEmbedCmd(ICoreSession* session, std::uint16_t type, const std::uint8_t* data,
                  std::uint32_t length, IAVEmbedCmdCallback* callback);

}  // namespace session_bridge

// Registers the maker of the engine's room logics (`kAVGRoomLogicFactoryName`) and the push
// family routes, unless one is registered already (the session port's start-up).
void RegisterAVGRoomLogicFactory();

}  // namespace morvane::av
