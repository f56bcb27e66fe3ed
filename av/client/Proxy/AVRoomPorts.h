#pragma once
// What the SDK asks of the room engine, and of the device layer around a room, all counted
// objects owned elsewhere: the room the room-entry layer made for the context, the engine
// session with its room, audio and video logic, the device managers and the camera. Their
// owners hand them to the context (`AVContextImpl::SetRoom`, `AVContextImpl::SetSession`, or the
// factories below, registered at start-up); every getter that hands one out adds a reference the
// caller releases.
//
// Operations added for room entry have bodies that do nothing (false where a result is read), so
// a partial engine or a test fake implements only what it serves.
//
// Threads: the session answers every request callback on the main thread; its events follow the
// session-sink table (`AVGSessionSink.h`).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "av/client/Proxy/AVFrame.h"
#include "av/engine/Include/AVAudParam.h"
#include "av/engine/Include/AVEmbedCmd.h"
#include "av/engine/Include/IAVGRoomCallbacks.h"
#include "av/engine/Include/IAVGSessionSink.h"
#include "av/engine/Include/SpeciUDTParam.h"
#include "avbase/common/AVObject.h"

// The engine's statistic records (MediaEngine/StatRecords.h).
struct AudioQosParam;
struct AudioStat;
struct VideoEncStat;
struct VideoDecStat;
struct VideoQosParam;

namespace morvane::av {

class AVEndpoint;
struct AVRoomQualityParam;
struct WaterMarkInfo;
class IAVGEnumDeviceCallback;

// The room logic's network figures (`AVGRoomLogic::GetNetStat`): server IPv4 address (host
// order: 127.0.0.1 is 0x7F000001), port, TCP flag; rates in kbit/s, loss rates in percent, RTT
// in ms.
struct AVGNetStat {
  std::uint32_t serverIp = 0;
  std::uint16_t serverPort = 0;
  std::uint8_t tcp = 0;
  std::uint32_t sendKbps = 0;
  std::uint32_t sendPktps = 0;
  std::uint16_t sendLossRate = 0;
  std::uint16_t sendLossModel = 0;
  std::uint32_t recvKbps = 0;
  std::uint16_t recvLossRate = 0;
  std::uint16_t recvLossModel = 0;
  std::uint32_t rtt = 0;
};

// The engine room states of the room logic: 0 none, 1 request under way, 2 accept under way,
// 3 in the room, 4 the state in which entry answers 1002 and exit 1001.
inline constexpr std::uint32_t kAVEngineRoomStateNone = 0;
inline constexpr std::uint32_t kAVEngineRoomStateRequesting = 1;
inline constexpr std::uint32_t kAVEngineRoomStateInRoom = 3;
inline constexpr std::uint32_t kAVEngineRoomStateBusy = 4;

// A room server of an enter or switch request: IPv4 address (network order), port, TCP flag.
struct AVGServerAddr {
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  std::uint8_t isTcp = 0;
};

// The ability record sent with enter and switch requests (the fields the SDK sets).
struct AVGAbilityOption {
  std::uint32_t flags = 0;
  std::uint8_t cPeer = 0;  // general limit: access class
  std::string strClientVersion;
};
inline constexpr std::uint32_t kAVGAbilityFlagMultiRoom = 0x1000;

// The server's part of a room reply, as the room's handlers keep it.
struct AVGReplyRecord {
  std::int32_t retCode = 0;
  std::string msg;
};
// The server's part of an engine answer in `storage`; null without a reply or after a time-out
// (a reply record handed with a time-out carries nothing from the server).
inline const AVGReplyRecord* ReplyRecordOf(std::int32_t result, const tagCsCmdDataReply* reply,
                                           AVGReplyRecord* storage) {
  if (reply == nullptr || result == EAVGCALLBACK_TIMEOUT) return nullptr;
  storage->retCode = reply->nRetCode;
  storage->msg.assign(reply->strRetMsg.GetData(), reply->strRetMsg.m_uLength);
  return storage;
}

// Engine reply results: 0 success, -1 failed exchange, any other value time-out.
inline constexpr std::int32_t kAVGCallbackOk = 0;
inline constexpr std::int32_t kAVGCallbackFail = -1;

// The members of an enter or switch reply as the room reads them.
inline AVGUserInfoList MembersOf(const std::vector<tagRoomUserEntry>& users) {
  AVGUserInfoList members;
  members.reserve(users.size());
  for (const tagRoomUserEntry& u : users) {
    AVGUserInfo m;
    m.tinyId = u.ddwUin;
    m.cFlag = static_cast<std::uint8_t>(u.dwFlag);
    m.link = u.uConnUser;
    members.push_back(m);
  }
  return members;
}

// The encoder, audio and transport parameters a role configuration gives the engine.
struct tagVideoParam {
  std::int32_t dwProto = -1, dwWidth = -1, dwHeight = -1, dwFps = -1, dwBitrate = -1,
               dwMaxqp = -1, dwMinqp = -1, dwGop = -1, dwQClearswh = -1, dwQCleargrade = 0,
               dwFecswh = -1, dwMaxwidth = -1, dwMaxheight = -1, dwMaxbitrate = -1,
               dwMinbitrate = -1, dwSmallVideSwh = -1, dwAnchorType = -1, dwRoleType = -1;
};

// The hardware-codec state the video logic reports.
struct AVGHwStateResult {
  std::uint32_t isEncoder = 0;
  std::uint32_t isMain = 0;
  std::uint32_t switchToSoft = 0;
  std::uint64_t uin = 0;
};
using AVGHwStateCallback = void (*)(const AVGHwStateResult* result, void* user);

// The answer of a share-right request or release, once, on the main thread, with the type the
// request carried.
class IAVGShareRightCallback : public AVObject {
 public:
  virtual void OnShareRight(std::int32_t result, const AVGReplyRecord* reply,
                            std::uint32_t type) = 0;
};

// A room server of an IP redirect: IPv4 address (network order), port, TCP flag.
using AVGRedirectServer = AVGServerAddr;

// One local frame towards the encoder. `data` is the room's copy, valid for the call only (the
// encoder copies what it keeps). Format codes: 2 I420, 9 NV12.
struct AVGEncodeFrame {
  std::uint32_t formatCode = 2;
  const std::uint8_t* data = nullptr;
  std::uint32_t dataSize = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t rotate = 0;
  std::int32_t srcType = 0;
  const std::map<std::int32_t, WaterMarkInfo>* watermarks = nullptr;  // may be null
  std::uint8_t flag = 0;
  std::uint32_t timeStamp = 0;  // low 32 bits of the capture time
};

// One requested view of a view request (room command 0x13).
struct AVGRequestViewItem {
  std::uint64_t tinyId = 0;
  std::uint16_t size1 = 0;  // 240 for the larger size, 144 for the smaller
  std::uint16_t size2 = 0;  // 320, 192
  std::uint8_t value8 = 0;
  std::uint32_t value32 = 0;
};

// A video stream's QoS entry, and the video QoS parameters of a QoS push (place 1: main video).

// A remote video device of the video device manager: whose video it renders.
class AVCoreRemoteVideoDevice : public AVObject {
 public:
  virtual void AddRenderTinyId(std::uint64_t tinyId) {}
  virtual void RemoveRenderTinyId(std::uint64_t tinyId) {}
  virtual void ClearRenderTinyId() {}
  virtual void SetRenderTinyId(std::uint64_t tinyId) {}
};
inline constexpr char kAVRemoteScreenVideoDevice[] = "\\video\\remote_screen_video";
inline constexpr char kAVRemoteMediaFileVideoDevice[] = "\\video\\remote_media_file_video";

class AVCoreRoomMulti : public AVObject {
 public:
  virtual bool IsInited() = 0;
  // Endpoint queries (main thread; the endpoints are the room's, borrowed for the call).
  virtual std::vector<AVEndpoint*> GetEndpointList() { return {}; }
  virtual AVEndpoint* GetEndpointById(const std::string& identifier) { return nullptr; }
  // The member sending video of source type `type` (2: the sub stream), or null.
  virtual AVEndpoint* GetEndpointByVideoSrcType(std::uint32_t type) { return nullptr; }
};

class AVGRoomLogic : public AVObject {
 public:
  virtual std::uint32_t GetRoomState() = 0;
  // The embedded-command channel (owned by the room logic, no reference added), or null.
  virtual IEmbedSubCmdSender* GetEmbedCmdSender() { return nullptr; }
  // One embedded command with an arbitrary body; its outcome goes to `callback` once. A port
  // without a channel refuses it (-1, on the main thread).
  virtual void SendEmbedCmd(std::uint16_t type, const std::uint8_t* data, std::uint32_t length,
                            IAVEmbedCmdCallback* callback) {
    AnswerEmbedCmdRefused(callback, type, data, length);
  }
  // Above 0: stop using version 3 of the UDT transport.
  virtual void SetUDTV3Disabled(std::uint32_t value) {}
  virtual bool GetNetStat(AVGNetStat* out) { return false; }
  // The client's own address on its room connection (zeros when unknown).
  virtual void GetLocalAddress(std::uint32_t* ip, std::uint16_t* port) {
    *ip = 0;
    *port = 0;
  }
  // [0] last connect succeeded, [1] it was TCP, [2] failed TCP connects, [3] failed UDP ones.
  virtual void GetConnectionFlags(std::uint8_t flags[4]) {
    for (int i = 0; i < 4; ++i) flags[i] = 0;
  }
  // Links the room to another (commands 0x209/0x20A) or undoes it (0x20B/0x20C); true when sent.
  virtual bool ConnRoom(std::uint32_t relationId, std::uint64_t tinyId, const std::string& auth,
                        IAVGCsCmdCallback* callback) {
    return false;
  }
  virtual bool CancelConnRoom(IAVGCsCmdCallback* callback) { return false; }
  // Asks for exactly these views (flags 1, 3 or 7); true when sent.
  virtual bool RequestViewList(const std::vector<AVGRequestViewItem>& entries, std::uint32_t flags,
                               IAVGRequestViewCallback* callback) {
    return false;
  }
  // Drops the receive channel of `tinyId` (0: all) with `value`.
  virtual void ClearRecvChn(std::uint64_t tinyId, std::uint32_t value) {}
  // The AV state (commands of the AV-state family), the share right (type 0 camera, other
  // values the sub stream) and the ability (0x1B9/0x1BA); true when sent, the answer then
  // reaches the callback once.
  virtual bool ChangeAVState(std::int32_t state, IAVGChangeAVStateCallback* callback) {
    return false;
  }
  virtual bool RequestShareRight(std::uint32_t type, IAVGShareRightCallback* callback) {
    return false;
  }
  virtual bool ReleaseShareRight(std::uint32_t type, IAVGShareRightCallback* callback) {
    return false;
  }
  virtual bool ChangeAVAbility(const AVGAbilityOption& ability, IAVGCsCmdCallback* callback) {
    return false;
  }
  // Keeps the application's custom value (marked as set) for the engine's next report.
  virtual void SetCustomData(std::uint64_t value) {}
  virtual void SetNetType(std::uint32_t type) {}
  // The latest network snapshot into the record's network, CPU, tick and view fields.
  virtual bool GetNetQualityParam(AVRoomQualityParam* out) { return false; }
  // The access class the room was requested with (0 when unknown).
  virtual std::uint32_t GetAccessType() { return 0; }
};

// An audio block's format as the engine hands it to a data function.
struct AVGAudioDataFormat {
  std::uint32_t sampleRate = 0;
  std::uint32_t channels = 0;
  std::uint32_t bits = 0;
};
// The context record of a data function's call.
struct AVGAudioDataContext {
  void* user = nullptr;
  std::uint64_t swappedTinyId = 0;  // source 5 only: the halves exchanged
};
using AVGAudioDataFunction = std::int32_t (*)(std::uint32_t source, std::uint8_t* data,
                                              std::uint32_t* length, AVGAudioDataFormat* format,
                                              AVGAudioDataContext* context);

class AVGAudioLogic : public AVObject {
 public:
  // The microphone's echo cancellation, noise suppression and gain control.
  virtual void EnableAEC(bool on) {}
  virtual void EnableNS(bool on) {}
  virtual void EnableMicAGC(bool on) {}
  virtual bool IsAECEnabled() { return false; }
  virtual bool IsNSEnabled() { return false; }
  virtual bool IsMicAGCEnabled() { return false; }
  virtual bool GetAudioQosParam(::AudioQosParam* out) { return false; }
  virtual bool GetAudioStat(::AudioStat* out, std::int32_t mode) { return false; }
  // Copies the record (null changes nothing).
  virtual void SetCustomAudioParam(const tagAudParam* param) {}
  // Whose audio is received, and whether that list is used (off clears it).
  virtual void SetRequestList(const std::vector<std::uint64_t>& tinyIds) {}
  virtual void EnableRequestList(bool on) {}

  // What the device layer asks of the logic (the audio devices and the audio control). Capture
  // and playout start and stop on the logic's thread; each end is reported to the context
  // (`AudioLogic_OnDeviceStart` / `AudioLogic_OnDeviceStop`) for "\audio\mic" or
  // "\audio\player" with the engine's code.
  // Collects the engine's capture and playout devices on the logic's thread, then notifies
  // `done` (which the logic keeps referenced until then).
  virtual void EnumDevice(IAVGEnumDeviceCallback* done) {}
  virtual void StartRecord() {}
  virtual void StopRecord() {}
  virtual void StartPlay() {}
  virtual void StopPlay() {}
  virtual bool IsRecording() { return false; }
  virtual bool IsPlaying() { return false; }
  // Volumes on 0..100 (a set of 101 leaves the volume as it is); false without an engine.
  virtual bool GetMicVolume(std::uint32_t* out) { return false; }
  virtual bool SetMicVolume(std::uint32_t volume) { return false; }
  virtual bool GetMicDynamicVolume(std::uint32_t* out) { return false; }
  virtual bool GetSpeakerVolume(std::uint32_t* out) { return false; }
  virtual bool SetSpeakerVolume(std::uint32_t volume) { return false; }
  virtual bool GetSpeakerDynamicVolume(std::uint32_t* out) { return false; }
  virtual void PauseAudio() {}
  virtual void ResumeAudio() {}
  virtual bool EnableLoopback(bool enable) { return false; }
  // The loopback buffer's description text.
  virtual std::string GetLoopbackBufferText() { return std::string(); }
  virtual bool GetPlayVolume(std::uint32_t* out) { return false; }
  virtual void SetPlayVolume(std::uint32_t volume) {}
  virtual void SetAudioOutputMode(std::uint32_t mode) {}
  // The member's current level; 0 when unknown.
  virtual std::uint32_t GetDynamicVolume(std::uint64_t tinyId) { return 0; }
  // The category (0..7): set → code, -1 without engine; current → value, -1 without engine;
  // into `out` → 0, or 1 without engine.
  virtual std::int32_t SetAudioCategory(std::uint32_t category) { return -1; }
  virtual std::int32_t GetCurrentAudioCategory() { return -1; }
  virtual std::int32_t GetAudioCategory(std::int32_t* out) { return 1; }
  // With `byMember` the member's last audio time stamp (false when unknown); without it the
  // local clock's milliseconds.
  virtual bool GetMemberTimeStamp(std::uint64_t tinyId, std::uint64_t* out, bool byMember) {
    return false;
  }
  // The audio engine's statistics text into `buffer` (at most `size` bytes, zero-terminated).
  virtual void GetEngineStat(char* buffer, std::uint32_t size) {}
  // The engine's audio data functions: called on the engine's threads with (source, block,
  // length in bytes, format {rate, channels, bits}, context); the context record's first field
  // is `user`, its second (source 5) the member's tiny id with its 32-bit halves exchanged.
  // Codes: 0, or -1 when refused.
  virtual std::int32_t RegistAudioDataCallback(std::uint32_t source, AVGAudioDataFunction fn,
                                               void* user) {
    return -1;
  }
  virtual std::int32_t UnregistAudioDataCallback(std::uint32_t source, AVGAudioDataFunction fn) {
    return -1;
  }
  virtual std::int32_t SetAudioDataFormat(std::uint32_t source, const AVGAudioDataFormat& f) {
    return -1;
  }
  virtual std::int32_t GetAudioDataFormat(std::uint32_t source, AVGAudioDataFormat* f) {
    return -1;
  }
  virtual std::int32_t SetAudioDataVolume(std::uint32_t source, AVGAudioDataFunction fn,
                                          float volume) {
    return -1;
  }
  virtual std::int32_t GetAudioDataVolume(std::uint32_t source, AVGAudioDataFunction fn,
                                          float* volume) {
    return -1;
  }
  virtual std::int32_t SetAudioDataDBVolume(std::uint32_t source, AVGAudioDataFunction fn,
                                            std::int32_t step) {
    return -1;
  }
  virtual std::int32_t GetAudioDataDBVolume(std::uint32_t source, AVGAudioDataFunction fn,
                                            std::int32_t* step) {
    return -1;
  }
  virtual std::int32_t FillExternalAudioFrame(const std::uint8_t* data, std::uint32_t length,
                                              std::uint32_t rate, std::uint32_t channels,
                                              std::uint32_t bits) {
    return -1;
  }
  virtual std::int32_t EnableExternalCap(bool enable) { return -1; }
  virtual bool IsEnableExternalCap() { return false; }
  virtual std::int32_t EnableExternalRnd(bool enable) { return -1; }
  virtual bool IsEnableExternalRnd() { return false; }
  virtual std::int32_t ExternalPullRndBuffer(std::uint8_t* data, std::uint32_t length,
                                             std::uint32_t rate, std::uint32_t channels,
                                             std::uint32_t bits) {
    return -1;
  }
  // Per-member playback volumes (lists in step; time-in and time-out passed on unchanged).
  virtual std::int32_t SetSpeakerAudioVolume(const std::vector<std::uint64_t>& tinyIds,
                                             const std::vector<float>& volumes,
                                             const std::vector<float>& timeIns,
                                             const std::vector<float>& timeOuts) {
    return -1;
  }
  virtual std::int32_t SetVoiceChangeType(std::uint32_t type) { return -1; }
  virtual bool EnableVAD(bool enable) { return false; }
  virtual bool IsVADEnable() { return false; }
  // The audio scheme of the current role (-1 without engine).
  virtual std::int32_t GetAudioScheme() { return -1; }
  virtual void SetAudioScheme(std::int32_t scheme) {}
  // The audio fields of the quality record (statistics and QoS); false without engine.
  virtual bool GetAudioQuality(AVRoomQualityParam* out) { return false; }
};

class AVGVideoLogic : public AVObject {
 public:
  // The encoder figures, and the capture size apart.
  virtual bool GetEncodeStat(::VideoEncStat* out, std::uint32_t* capWidth,
                             std::uint32_t* capHeight) {
    return false;
  }
  virtual bool GetDecodeStat(std::uint64_t tinyId, ::VideoDecStat* out) { return false; }
  virtual bool GetSubDecodeStat(std::uint64_t tinyId, ::VideoDecStat* out) { return false; }
  // The sub stream's encoder figures (the sender `tinyId` is the local member), and the size it
  // encodes apart.
  virtual bool GetSubEncodeStat(std::uint64_t tinyId, ::VideoEncStat* out, std::uint32_t* width,
                                std::uint32_t* height) {
    return false;
  }
  // The encoder parameters in force: the main streams, or (`sub`) the sub stream.
  virtual bool GetQosParam(bool sub, ::VideoQosParam* out) { return false; }
  // Streams: 1 main encode, 2 main decode.
  virtual void AsynStartStream(std::int32_t stream) {}
  virtual void AsynStopStream(std::int32_t stream) {}
  virtual void EnableSubHDMode(bool on) {}
  virtual void SetSubVideoSetting(std::int32_t value) {}
  virtual void StartSubEncode() {}
  virtual void StopSubEncode() {}
  virtual void AsynStartSubDecode() {}
  virtual void AsynStopSubDecode() {}
  // The render target (a device of the video device manager), or null. The remote render
  // devices (and their handles) implement the engine's `IAVVideoRender`.
  virtual void SetVideoRender(AVObject* device) {}
  // The sub-stream render of one member, kind 2 screen, 3 media file (null clears).
  virtual void SetSubVideoRender(std::uint64_t tinyId, std::int32_t kind, AVObject* device) {}
  // With `byMember` the member's latest video time stamp (false when unknown); without it the
  // current monotonic milliseconds.
  virtual bool GetMemberTimeStamp(std::uint64_t tinyId, std::uint64_t* out, bool byMember) {
    return false;
  }
  virtual void AsynStartRemoteVideo(std::uint64_t tinyId) {}
  // The local sources' settings: camera state, sub-video source, capture source kind.
  virtual void SetCameraState(std::int32_t state) {}
  virtual void SetSubVideoSource(std::int32_t source) {}
  virtual void SetCaptureSourceKind(std::int32_t kind) {}
  // Whether the camera video may be sent (the room's AV seat).
  virtual void SetSendFlag(std::int32_t flag) {}
  // A local source's frame towards the encoder (the capture thread); false when not taken.
  virtual bool SendFrameToEnc(const VideoFrame& frame) { return false; }
  // The room's checked frame towards the encoder; false when not taken.
  virtual bool SendEncodeFrame(const AVGEncodeFrame& frame) { return false; }
  // Whether the AV state asks for sending (state 3), and whether the share right is held.
  virtual void EnableAVState(bool on) {}
  virtual void EnableShare(bool on) {}
  // The video fields of the quality record (capture, encode views, send counters, QoS blocks;
  // `sub` the sub-stream QoS block); false without engine.
  virtual bool GetVideoQuality(AVRoomQualityParam* out) { return false; }
  virtual void SetHwStateChangeCallback(AVGHwStateCallback callback, void* user) {}
  // Copies the record (null changes nothing).
  virtual void SetCustomVideoCodecParam(const tagVideoParam* param) {}
  // The stay's interval figure, and its send intervals per stream kind (kind, ms), read at the
  // room exit.
  virtual std::uint64_t GetVideoIntervalInfo() { return 0; }
  virtual std::vector<std::pair<std::uint32_t, std::uint64_t>> GetVideoIntervalStats() {
    return {};
  }
};

// Each getter stores a referenced logic in `out` and returns true, or returns false with null.
class AVGSession : public AVObject {
 public:
  virtual bool GetRoomLogic(AVGRoomLogic** out) = 0;
  virtual bool GetAudioLogic(AVGAudioLogic** out) = 0;
  virtual bool GetVideoLogic(AVGVideoLogic** out) = 0;

  // Set once by the room at construction, in this order, then `InitAV`.
  virtual void SetAudioCategory(std::int32_t category, std::uint8_t flag) {}
  virtual void SetIsDegreeFixed(bool fixed) {}
  virtual void SetTorvelScene(std::int32_t scene) {}
  virtual void SetTorvelRoleType(std::int32_t role) {}
  virtual void SetBackGroundMusicMode(std::int32_t mode) {}
  virtual void InitAV() {}
  // Sends an enter (`Request`) or switch request; true when sent. `roomId` is the request kind
  // (0), `groupId` the relation id. The answer reaches `callback` once, on the main thread.
  virtual bool Request(std::uint32_t roomId, const std::vector<AVGServerAddr>& servers,
                       const AVGAbilityOption& ability, const std::string& auth,
                       IAVGRoomRequestCallback* callback, std::int32_t videoRecvMode,
                       std::int32_t screenRecvMode, std::uint32_t groupId) {
    return false;
  }
  virtual bool SwitchRoom(std::uint32_t roomId, const std::vector<AVGServerAddr>& servers,
                          const AVGAbilityOption& ability, const std::string& auth,
                          IAVGRoomRequestCallback* callback, std::int32_t videoRecvMode,
                          std::int32_t screenRecvMode, std::uint32_t groupId) {
    return false;
  }
  // The audio logic's check timer and the room logic's member fetch-all timer.
  virtual void SetCheckParam(std::uint32_t intervalMs, std::uint32_t value) {}
  virtual void SetUserListParam(std::uint32_t intervalMs, std::uint32_t value) {}
  // Reason: 0 ordinary, 2 time-out, 3 enter failure, or an SDK code.
  virtual void Close(std::int32_t reason, std::uint32_t value) {}
  virtual bool SetSpeciUDTParam(const tagSpeciUDTParam* param) { return true; }
  // Moves the room to other interface servers (the answer comes as the sink's redirect status);
  // false when not started.
  virtual bool RoomRedirect(std::uint32_t roomId, const std::vector<AVGRedirectServer>& servers,
                            const AVGAbilityOption& ability, const std::string& auth) {
    return false;
  }
  virtual void AVGQuality_SetAudioStat() {}
  virtual void AVGQuality_SetVideoStat() {}
  virtual void AVGQuality_UpdateVideoStat() {}
};

// The room engine's session maker. Start-up registers the engine's under
// `kAVGSessionFactoryName`; none registered is no engine (room entry ends in
// "InitZURUVCore failed").
inline constexpr char kAVGSessionFactoryName[] = "AVGSessionFactory";
class AVGSessionFactory {
 public:
  virtual ~AVGSessionFactory() = default;
  // A session reporting to `sink`, with one reference for the caller; false when none.
  virtual bool CreateSession(IAVGSessionSink* sink, AVGSession** out) = 0;
  // True when no session closed before is still tearing its media engine down; otherwise
  // false, and `ready` runs once on the main thread after the last such teardown ended. An
  // entry asks before it makes a session, so that two engines never hold the devices at once.
  virtual bool WhenClosedSessionsGone(std::function<void()>) { return true; }
};

// One camera's capture figures, as the statistics report takes them.
struct AVCameraCaptureStat {
  std::uint64_t averageFps = 0;    // frames over the seconds the camera was open
  std::uint64_t distribution = 0;  // frames per 10-second window, one byte a bucket
  bool opened = false;             // its first opening succeeded
};

// A device manager of the device layer (audio or video).
class AVCoreDeviceMgr : public AVObject {
 public:
  // Starts the device enumeration; `done` gets (code, text) once, on any thread.
  virtual void StartEnum(AVCallback* done) = 0;
  virtual void Uninit() = 0;
  // Drops the flags of device operations still under way (called at every room exit).
  virtual void ReleaseOperatingFlags() {}
  // The device by name (referenced), or null. Video: "\video\remote_video", ...
  virtual AVObject* GetDeviceById(const std::string& id) { return nullptr; }
  // Video: the figures of each camera ("\video\camera" devices); none before enumeration.
  virtual std::vector<AVCameraCaptureStat> GetCameraCaptureStats() { return {}; }
  // Completes a device operation (1 start, 2 stop) of the audio manager on the main thread.
  virtual void OnDeviceOperation(std::int32_t operation, const std::string& deviceId,
                                 std::uint32_t result) {}
};

// The process-wide camera.
class AVCoreCamera {
 public:
  virtual ~AVCoreCamera() = default;
  // Capture format: the index of the width among the capture widths, and the frame rate.
  virtual void SetWebConfig(std::int32_t widthIndex, std::int32_t fps) = 0;
  // The capture frame rate, and the capture preset of the width at `widthIndex`.
  virtual void SetFrameRate(std::int32_t fps) {}
  virtual void SetPreset(std::int32_t widthIndex) {}
};

// What the device layer registers under `kAVDeviceFactoryName`. Without it the enumerations
// fail with their texts and the camera setting does nothing.
inline constexpr char kAVDeviceFactoryName[] = "AVDeviceFactory";
class AVDeviceFactory {
 public:
  virtual ~AVDeviceFactory() = default;
  // New managers, the caller's reference, or null.
  virtual AVCoreDeviceMgr* CreateAudioDeviceMgr() = 0;
  virtual AVCoreDeviceMgr* CreateVideoDeviceMgr() = 0;
  // The camera, or null (borrowed; lives as long as the factory).
  virtual AVCoreCamera* GetCamera() { return nullptr; }
};

// The media engine's server configuration, as far as room entry reads it. Registered under
// `kAVMediaConfigFlagsName`; none registered reads as "not received".
inline constexpr char kAVMediaConfigFlagsName[] = "AVMediaConfigFlags";
class AVMediaConfigFlags {
 public:
  virtual ~AVMediaConfigFlags() = default;
  virtual bool IsReceived() = 0;
  virtual bool AacLc() = 0;
  virtual bool StandardHeAacV2() = 0;
  // The auto-rotate setting when the configuration carries one.
  virtual bool AutoRotate(bool* out) { return false; }
};

}  // namespace morvane::av
