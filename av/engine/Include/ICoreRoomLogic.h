#pragma once
// The room logic (`CAVGRoomLogic`) as its owner (the session's room logic proxy) and its room
// command handlers see it. Handlers reach it through its proxy (`CRoomLogicProxy`), which yields
// the room logic with a reference, or nothing once the room logic has detached it; they never
// own it. Operations other than the handlers' answer false or 0 in a room logic that does not
// offer them (test doubles).
//
// Room states: 0 none, 1 requesting, 2 accepting, 3 in room, 4 quitting.

#include <cstdint>
#include <vector>

#include "av/engine/Include/IAVGCsProcessor.h"
#include "av/engine/Include/IAVGRoomCallbacks.h"
#include "av/engine/Include/ICoreSession.h"
#include "avbase/common/AVObject.h"
#include "avbase/common/RefCount.h"

namespace morvane::av {

class CRoomStateHandler;
class IAVGRoomSink;
class bi_array;
class IAVGRoomAcceptCallback;
struct tagUserInfo;
class tagAVGUserInfo;
struct tagAbilityOptionRes;
struct tagAVGAbilityOption;
struct tagCsServerEntry;
struct tagSpeciUDTParam;
struct tagAVGRoomStat;
struct tagScPushPacketRecv;
struct tagScPushDataReply;
class CBIBuffer;
class IAVGChangeAVAbilityCallback;
class IAVGRequestShareRightCallback;
class IAVGReleaseShareRightCallback;
struct tagAVGView;
struct MEEngineAbility;
struct tagVideoFastCtrl;

// The room's network figures as the SDK's quality snapshot reads them: the server in use (IPv4
// in host order, port, TCP flag), the send and receive rates (kbit/s), sent packets per second,
// the loss rates (hundredths of a percent), the loss models and the RTT (ms).
struct tagAVGNetStat {
  std::uint32_t dwServerIP = 0;
  std::uint16_t wServerPort = 0;
  std::uint8_t cTCP = 0;
  std::uint32_t dwSendRate = 0;
  std::uint32_t dwSendPacketRate = 0;
  std::uint16_t wSendLossRate = 0;
  std::uint16_t wSendLossModel = 0;
  std::uint32_t dwRecvRate = 0;
  std::uint16_t wRecvLossRate = 0;
  std::uint16_t wRecvLossModel = 0;
  std::uint32_t dwRTT = 0;
};

// One sent stream of the quality snapshot: its stream type, encoded size, frame rate, bit rate
// (kbit/s) and hardware-encoder state.
struct tagAVGNetEncodeView {
  std::uint32_t dwViewType = 0, dwWidth = 0, dwHeight = 0, dwFps = 0, dwBitrate = 0, dwHw = 0;
};
// One received stream of the quality snapshot: the sender, its stream type (1 main, 2 sub),
// decoded size, received frame rate and bit rate, and the receive figures: the share lost in
// percent (0 while nothing was expected) and the jitter.
struct tagAVGNetDecodeView {
  std::uint64_t ddwUin = 0;
  std::uint32_t dwViewType = 0, dwWidth = 0, dwHeight = 0, dwFps = 0, dwBitrate = 0;
  float fLossRate = 0;
  std::uint32_t dwJitter = 0;
};

// The network part of the SDK's quality snapshot: the CPU loads of the last hello (hundredths of
// a percent), the send and receive rates (kbit/s) and loss rates (hundredths of a percent; the
// UDT figures after recovery), packets sent per second, packets waiting in the UDT sender, the
// interface server (IPv4 in host order, port, TCP flag), the client's own address on that
// connection (host order), the RTT (ms) and whether UDT carries the media. From the quality
// record of the last hello sent: the period's begin and end ticks, the server's UDT mode (for
// both directions) and queue lengths (each capped at 65535), the up-link loss as the video send
// loss, and the streams the hello reported.
struct tagAVGNetQualityParam {
  std::uint16_t wCpuRateApp = 0, wCpuRateSys = 0;
  std::uint32_t dwKbpsSend = 0;
  std::uint16_t wLossRateSend = 0, wLossRateSendUDT = 0;
  std::uint32_t dwPacketSend = 0;
  std::uint32_t dwKbpsRecv = 0;
  std::uint16_t wLossRateRecvUDT = 0, wLossRateRecv = 0;
  std::uint32_t dwUDTUnsend = 0;
  std::uint32_t dwInterfaceIP = 0;
  std::uint16_t wInterfacePort = 0;
  std::uint32_t dwClientIP = 0;
  std::uint8_t cTCP = 0;
  std::uint32_t dwRTT = 0;
  std::uint8_t cUDTEnable = 0;
  std::uint64_t ddwTickBegin = 0, ddwTickEnd = 0;
  std::uint16_t wSendMode = 0, wRecvMode = 0, wSendQueue = 0, wRecvQueue = 0;
  std::uint32_t dwVideoSendLossRate = 0;
  std::vector<tagAVGNetEncodeView> encodeViews;
  std::vector<tagAVGNetDecodeView> decodeViews;
};

// The requester of an accept: (result, server code, room id, the members as a `bi_array` of
// `tagAVGUserInfo` copies or null, the reply's third value).
class IAVGRoomAcceptCallback : public AVObject {
 public:
  virtual void OnAcceptCallback(std::int32_t eResult, std::int32_t nRetCode, std::uint32_t roomId,
                                bi_array* members, std::uint32_t value) = 0;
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
  std::uint8_t cView = 0;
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
                                    std::uint32_t roomId, std::uint32_t bNewRoom,
                                    std::uint32_t value, tagAbilityOptionRes* res,
                                    const std::vector<tagRoomUserEntry>& users) = 0;
  // The outcome of a quit for its requester, delivered on the main thread.
  virtual void Quit_AsynCallback(IAVGRoomQuitCallback* callback, std::int32_t eResult,
                                 tagCsCmdDataReply* reply, std::uint32_t roomId) = 0;

  // The outcome of an accept for its requester (on the main thread); `res` takes effect only
  // there.
  virtual void Accept_AsynCallback(IAVGRoomAcceptCallback* callback, std::int32_t eResult,
                                   std::int32_t nRetCode, tagCsCmdDataReply* reply,
                                   std::uint32_t roomId, bi_array* members, std::uint32_t value,
                                   tagAbilityOptionRes* res) {}
  // The accept reply's members become the member list.
  virtual void ResetUserList(const pt_ar<tagUserInfo>& users) {}

  // ---- the room's owner ----
  // False (nothing changed) without servers or key, or with a key over 255 bytes.
  virtual bool Create(std::uint32_t roomId, const tagCsServerEntry* servers, std::uint32_t count,
                      const std::uint8_t* key, std::uint32_t keyLen, SessionProxy* session,
                      IAVGRoomSink* sink) {
    return false;
  }
  // Cuts the room logic off: sink released, proxy emptied, timers killed, processor released.
  virtual void Destroy() {}
  // On the room logic's task thread, room state 1 set by the caller; the outcome reaches
  // `callback` once, on the main thread. `extra` 0xFFFFFFFF is absent.
  virtual bool Request(bool protobuf, tagAVGAbilityOption* option,
                       IAVGRoomRequestCallback* callback, std::uint32_t videoRecvMode,
                       std::uint32_t param2, std::uint32_t extra) {
    return false;
  }
  // Detaches the request's callback (any, when null); the command still runs.
  virtual bool Request_RemoveCallback(IAVGRoomRequestCallback* callback) { return false; }
  // On the room logic's task thread, room state 2 set by the caller; always protobuf.
  virtual bool Accept(std::uint32_t unused, tagAVGAbilityOption* option,
                      IAVGRoomAcceptCallback* callback) {
    return false;
  }
  virtual bool Accept_RemoveCallback(IAVGRoomAcceptCallback* callback) { return false; }
  // Reasons 2 and 3 end at once (callback -2 or -1, no quit command); reason 1 marks the quit.
  virtual bool Quit(std::uint32_t reason, IAVGRoomQuitCallback* callback) { return false; }
  virtual bool Quit_RemoveCallback(IAVGRoomQuitCallback* callback) { return false; }
  // Starts the hello cycle (every 2000 ms) on the room logic's task thread.
  virtual void AsynStartHello() {}
  virtual std::uint32_t GetRoomID() { return 0; }
  virtual bool GetCurrentServer(tagCsServerEntry* out) { return false; }
  virtual std::uint64_t GetRoomKey() { return 0; }
  virtual void SetGroupID(std::uint32_t groupId) {}
  // A member fetch every `intervalMs` (0 stops), the list emptied after `failLimit` transport
  // failures in a row (0 never).
  virtual bool SetUserListParam(std::uint32_t intervalMs, std::uint32_t failLimit) { return false; }
  virtual bool DoFetchAll() { return false; }
  virtual std::uint32_t GetUserCount() { return 0; }
  virtual std::uint32_t GetMediaUserCount() { return 0; }
  // New arrays of copies / a copy, with a reference for the caller.
  virtual bool GetUserList(bi_array** out) { return false; }
  virtual bool GetMediaUserList(bi_array** out) { return false; }
  virtual bool GetUserInfo(std::uint64_t uin, tagAVGUserInfo** out) { return false; }
  virtual void SetHelloTimeout(std::uint32_t seconds) {}
  virtual void SetSelfAudioSelected(std::uint8_t selected) {}
  virtual void SetAudioSendFlag(std::uint8_t flag) {}
  virtual void SetAudioRecvFlag(std::uint8_t flag) {}
  // Copies the 14-word UDT record; Flag above 0 enables UDT on the processor.
  virtual bool SetUDTParam(const tagSpeciUDTParam* param) { return false; }
  virtual bool FillUDTLimit(tagAVGAbilityOption* target) { return false; }
  virtual void SetUDTVersion(std::uint32_t version) {}
  // Sends the option (filled by the session first) through the kept ability job; false, the
  // callback never called, for a null option, while the job has a command out, or when the send
  // is refused. Otherwise the callback (may be null) hears the outcome once.
  virtual bool ChangeAVAbility(tagAVGAbilityOption* option, IAVGChangeAVAbilityCallback* callback) {
    return false;
  }
  virtual void RequestAbility(tagAVGAbilityOption* option) {}
  // Network kind (2 to 5) to the traffic statistics' type.
  virtual void SetApnType(std::uint32_t kind) {}
  virtual void GetConnectInfo(std::uint8_t* a, std::uint8_t* b, std::uint8_t* c, std::uint8_t* d) {}
  // Kind 1: the address of the last failed connect (two u32); 1 without an output, else 0.
  virtual std::int32_t GetRoomEventData(std::uint32_t kind, std::uint32_t value, void* out) {
    return 1;
  }
  virtual bool HasUDT() { return false; }
  virtual bool GetLocalAddress(std::uint32_t* ip, std::uint16_t* port) { return false; }
  virtual void ClearRecvChn(std::uint64_t uin, std::uint32_t selector) {}
  virtual bool SendScPushReply(tagScPushPacketRecv* push, tagScPushDataReply* reply) {
    return false;
  }
  virtual std::uint32_t GetVideoRecvMode() { return 0; }
  virtual std::uint32_t GetRequestParam2() { return 0; }

  // ---- the session's further calls ----
  // A media packet (kind byte at offset 4) into the room; true when it went out.
  virtual bool SendStream(const std::uint8_t* data, std::uint32_t length, std::uint32_t value,
                          std::uint8_t kind, std::uint32_t value2) {
    return false;
  }
  // The accompaniment's time stamp, sent with the next audio packet (once); true.
  virtual bool SetCustomData(const std::uint64_t* value) { return false; }
  // A member's two quality figures as the media engine measured them.
  virtual void SetUserQuality(std::uint64_t tinyId, std::uint32_t first, std::uint32_t second) {}
  // A copy of the room statistics record; false for a null output or without one.
  virtual bool GetRoomStat(tagAVGRoomStat* out) { return false; }
  // One video fast-control record to the server (0x701); the send's answer.
  virtual bool SendVideoFastCtrl(const tagVideoFastCtrl& record) { return false; }
  // The UDT version (default 2); `SetUDTVersion` sets it.
  virtual std::uint32_t GetUDTVersion() { return 2; }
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
  // The share right (0x7B / 0x7D) through kept jobs: false while the job has a command out or
  // when the send is refused; otherwise the callback (may be null) hears the outcome once, with
  // the type asked. An accepted request sets the share-right flag, an accepted release clears it.
  virtual bool RequestShareRight(std::uint32_t type, IAVGRequestShareRightCallback* callback) {
    return false;
  }
  virtual bool ReleaseShareRight(std::uint32_t type, IAVGReleaseShareRightCallback* callback) {
    return false;
  }
  virtual bool IsShareRight() { return false; }
  // Above 0: UDT version 3 is not to be used (stored; no version 3 exists).
  virtual void SetUDTV3Disabled(std::uint32_t value) {}
  // The remembered view requests, by flags in ascending order.
  virtual std::vector<tagRequestViewInfo> GetRequestViewInfo() { return {}; }
  // Links a member of another room into this one (0x209), proven by `auth`, or undoes the link
  // (0x20B), each through its kept job: false while that job has a command out, for an empty
  // `auth`, or when the send is refused; otherwise the callback (may be null) hears the outcome
  // once, on the main thread.
  virtual bool ConnRoom(std::uint32_t relationId, std::uint64_t tinyId, const tag_bi_buf& auth,
                        IAVGCsCmdCallback* callback) {
    return false;
  }
  virtual bool CancelConnRoom(IAVGCsCmdCallback* callback) { return false; }
  // The network figures of the last hello period and the server in use; false for a null
  // output.
  virtual bool GetNetStat(tagAVGNetStat* out) { return false; }
  // The network part of the quality snapshot; false for a null output.
  virtual bool GetNetQualityParam(tagAVGNetQualityParam* out) { return false; }
  // The access class the last request or accept carried (its ability record's general limit, as
  // the session filled it in); 0 before one.
  virtual std::uint32_t GetAccessType() { return 0; }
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
