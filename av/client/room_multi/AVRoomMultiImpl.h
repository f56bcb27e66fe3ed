#pragma once
// The multi-party room of one entry: made by the context when it brings the engine up for an
// entry, entered at once, released after the exit. It sends the enter, switch and quit requests
// through the engine session (held weakly), turns their replies into the room delegate's codes
// and texts, and answers the statistics.
//
// Enter reply (result: 0 success, -1 failed exchange, other time-out):
//   0, no record or return code 0  → 0, ""; enter flag set, status 0
//   0, return code ≠ 0             → 10005, the server-error text; node code mapped
//   -1, no record                  → 10005 "connect room server failed"
//   -1, record                     → 10005, the server-error text (return code 0: "unknown error")
//   other                          → 1005 "request timeout"
// A failure closes the session (reason 2 after a time-out, else 3). A reply that finds the
// context exiting closes the session with 0 and reports nothing; one that finds no room is
// dropped. Switch replies report 0 or 2002 and close the session on failure.
// The AV-state, role and authority operations with the server events and redirects live in
// AVRoomMultiAuthority.cc, quality in AVRoomMultiQuality.cc, frame submission in
// AVRoomMultiFrame.cc.
// Exit: reason 0 → `OnExitRoomComplete`; otherwise `OnRoomDisconnect` (1005 "waiting timeout,
// please check your network", 10003 "server response error" reported as 10001's text with
// reason 10003, any other reason "unknown error"). Every exit the room runs, the context's and
// its own (refusal, kick-out, lost connection), first records the exit type and time, then fills
// the stay's statistics report, so the report carries how the stay ended.
//
// Thread: the main thread; the engine delivers replies there. `RoomLogic_OnStateChanged` from
// another thread is posted there.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "av/client/AVEndpointImpl.h"
#include "av/client/AVGSessionSink.h"
#include "av/client/OpenLogic/IdToIdJobBase.h"
#include "av/client/Proxy/AVRoomPorts.h"
#include "av/client/Proxy/IAVCoreRoomMultiDelegate.h"
#include "av/client/data_report/AVStatsReport.h"
#include "av/client/room_multi/AVRequestViewImpl.h"
#include "av/client/room_multi/AVRoomMultiInfoImpl.h"
#include "avbase/common/AVObjectPtr.h"
#include "avbase/common/AVThreadObjects.h"

class GaCpuMonitor;

namespace morvane::av {

class AVMultiAppLogic;
class AVTimer;
class AVTimerCallBack;
struct AVRoomQualityParam;
class AVRoomMultiImpl;

inline constexpr char kAVTextRequestTimeout[] = "request timeout";
inline constexpr char kAVTextConnectRoomServerFailed[] = "connect room server failed";
inline constexpr char kAVTextSendRequestFailed[] = "send request failed";
inline constexpr char kAVTextServerResponseError[] = "server response error";
inline constexpr char kAVTextRepetitiveOperation[] = "repetitive operation";
inline constexpr char kAVTextJustInTheState[] = "just in the state";
inline constexpr char kAVTextExclusiveOperation[] = "exclusive operation";

// The sixteen statistics values.
struct AVRoomStatisticsParam {
  std::uint32_t values[16] = {};
};

// A link or unlink reply, forwarded to a live room.
template <typename Room, bool kLink>
class CAVGLinkRoomCallbackT : public IAVGCsCmdCallback {
 public:
  explicit CAVGLinkRoomCallbackT(Room* room) : m_room(room) {}
  void OnCallback(std::int32_t result, tagCsCmdDataSend*, tagCsCmdDataReply* reply) override {
    if (AVObjectPtr<Room> room = m_room.Lock()) {
      AVGReplyRecord storage;
      const AVGReplyRecord* record = ReplyRecordOf(result, reply, &storage);
      if constexpr (kLink) {
        room->LinkRoom_OnCallback(result, record);
      } else {
        room->UnlinkRoom_OnCallback(result, record);
      }
    }
  }

 private:
  AVWeakPtr<Room> m_room;
};
template <typename Room>
using CAVGLinkRoomCallback = CAVGLinkRoomCallbackT<Room, true>;
template <typename Room>
using CAVGUnlinkRoomCallback = CAVGLinkRoomCallbackT<Room, false>;

// An enter or switch reply, forwarded to a live room.
template <typename Room>
class CAVGRoomRequestCallback : public IAVGRoomRequestCallback {
 public:
  explicit CAVGRoomRequestCallback(Room* room) : m_room(room) {}
  void OnRequestCallback(IAVGRoomRequestCallback* self, std::int32_t result, std::int32_t,
                         tagCsCmdDataReply* reply, std::uint32_t roomId, std::uint32_t,
                         std::uint32_t, const std::vector<tagRoomUserEntry>& users) override {
    if (AVObjectPtr<Room> room = m_room.Lock()) {
      AVGReplyRecord storage;
      room->RoomRequest_OnCallback(self, result, ReplyRecordOf(result, reply, &storage), roomId,
                                   MembersOf(users));
    }
  }

 private:
  AVWeakPtr<Room> m_room;
};

class AVRoomMultiImpl : public AVCoreRoomMulti,
                        public AVMultiThreadObject<AVMainThreadTaskSchedule>,
                        public CAsynCall,
                        public AVStatsReportRoomPart {
 public:
  // `appLogic` and `session` are held weakly; `info`, `statsReport` (the stay's statistics
  // report, filled and closed by the exit) and `delegate` with a reference.
  AVRoomMultiImpl(AVRoomMultiInfoImpl* info, AVMultiAppLogic* appLogic, AVStatsReport* statsReport,
                  AVGSession* session, IAVCoreRoomMultiDelegate* delegate);
  ~AVRoomMultiImpl() override;

  // 1-6: the room's own operations.
  bool IsMultiRoom() const { return true; }
  void Destroy();
  bool IsInited() override { return m_bInited; }
  void EnterRoom();
  std::int32_t ExitRoom(std::int32_t reason);
  std::int32_t SwitchRoom(AVRoomMultiInfoImpl* info);
  std::uint32_t GetRoomId() const { return m_pRoomInfo != nullptr ? m_pRoomInfo->GetRoomId() : 0; }

  // ---- AV state, share right, role and authority (AVRoomMultiAuthority.cc) ----
  // The AV state announced to the room server; while it is 3 it is sent again every 15 s.
  void ChangeAVState(std::int32_t state);
  std::int32_t GetAVState() const { return m_avState; }
  // Sub state 1 asks for the share right, 2 releases it (`type` travels with the request).
  void ChangeAVSubState(std::int32_t subState, std::uint32_t type = 0);
  std::int32_t GetAVSubState() const { return m_avSubState; }
  // Each completes `callback` exactly once (on the main thread, through the caller's wrapper):
  // 0 "", 1007 off the main thread, 1201 "room not exist", 1001 "repetitive operation" (its own
  // change still pending), 1002 "exclusive operation" (another authority change running),
  // 1 "unknown error" (not sent, refused or failed), or the server's mapped code.
  void ChangeAVControlRole(const std::string& role, std::uint64_t authBits,
                           const std::string& authBuffer, AVCallback* callback);
  void ChangeAVControlRoleOnly(const std::string& role, AVCallback* callback);
  void ChangeAuthority(std::uint64_t authBits, const std::string& authBuffer,
                       AVCallback* callback);
  // The change-authority state machine: 0 none, 1 request, 2 wait for the redirect push (2 s
  // timer), 3 request the redirect room, 4 redirect, 5 complete, 6 fail. True when the
  // transition is permitted.
  bool SetChangeAuthorityState(std::int32_t state);
  std::int32_t GetChangeAuthorityStateForTesting() const { return m_changeAuthorityState; }
  std::int32_t GetRedirectStateForTesting() const { return m_redirectState; }
  bool HasAVStateTimerForTesting() const { return m_pAVStateTimer != nullptr; }
  bool HasRedirectTimerForTesting() const { return m_pRedirectTimer != nullptr; }
  // Reply and timer entries (main thread).
  void ChangeAVState_OnCallback(std::int32_t result, const AVGReplyRecord* reply,
                                std::int32_t requestedState, std::int32_t responseState);
  void ShareRight_OnCallback(std::int32_t result, const AVGReplyRecord* reply,
                             std::uint32_t type);
  void ChangeAVAbility_OnCallback(std::int32_t result, const AVGReplyRecord* reply);
  void ChangeAuthority_OnCompelete(std::uint32_t result, std::uint32_t value);
  void RedirectRoom_OnSuccess(std::uint32_t result, const std::vector<std::uint8_t>& replyBuffer,
                              const AVServerEntry* servers, std::uint32_t count);
  void RedirectRoom_OnError();
  void AVTimer_OnTimer(AVTimerCallBack* timerCallback);
  // Server events (any thread; handled on the main thread).
  void RoomLogic_OnServerRefused(std::uint16_t code, std::uint32_t value);
  void RoomLogic_OnConnectBreakup();
  void RoomLogic_OnServerKickOut(std::uint8_t reason);
  void RoomLogic_OnSelfAudioBeSelected(bool selected);
  void RoomLogic_OnRecvIpRedirectScPush(std::u16string address, std::uint32_t type,
                                        std::uint32_t value);
  void RoomLogic_OnIpRedirectStatus(std::uint32_t error, std::uint32_t status);
  void AudioLogic_OnDetectAudioDataIssue(std::uint32_t issue);
  // The redirect bytes of a push: at most `byteCount` bytes, never past the string's storage
  // (two bytes per unit).
  static std::vector<std::uint8_t> CopyRedirectBytes(const std::u16string& address,
                                                     std::size_t byteCount);
  // The CPU figures' clamp (hundredths of a percent).
  static void ClampCpuRate(std::uint16_t* appCpu, std::uint16_t* sysCpu);
  // The authority bits a role's scheme and type ask for.
  static std::uint64_t AuthBitsOfRole(std::int32_t scheme, std::int32_t type);
  // The audio scheme a finished role change sets (-1: none; -2: "would not set").
  static std::int32_t AudioSchemeOfRole(std::int32_t scheme, std::int32_t type,
                                        std::int32_t current, std::int32_t roleAudioScheme);
  GaCpuMonitor& CpuMonitorForTesting() { return *m_pCpuMonitor; }

  // ---- quality and statistics (AVRoomMultiQuality.cc) ----
  bool GetQualityParam(AVRoomQualityParam* out);
  std::string GetQualityTips();
  // The statistics report's room information and web configuration (false only for a null
  // report); its video capture record from the context's cameras (none: no record).
  bool FillReportRoomInfo(MainQualityReportPB* report) override;
  bool FillReportVideoCapture(MainQualityReportPB* report) override;
  void SetNetType(std::uint32_t type);
  bool SetRoomLogicValue(const AVRoomCustomData& data);
  void GetConnectionFlags(std::uint8_t out[4]) const {
    for (int i = 0; i < 4; ++i) out[i] = m_connectionFlags[i];
  }
  // The room logic's access class and whether UDT carries the room's media (0 or 1), as the room
  // logic answers now; the last answers once the session or its room logic is gone.
  void GetAccessInfo(std::uint32_t* accessType, std::uint32_t* udtEnabled);

  // ---- frame submission (AVRoomMultiFrame.cc) ----
  // A local frame towards the encoder (the capture thread); true when the video logic took it.
  bool SendFrameToEnc(const VideoFrame& frame);
  // Links this room to `relationId`'s (through `identifier`, a member there); the outcome
  // reaches `callback` once: 0; 1001 a link pending; 1004 empty identifier or buffer, or no tiny
  // id for it; 1201 no session; 1 not sent or "identifier to tinyid error"; 10001 the server's
  // refusal; 1005 time-out.
  void LinkRoom(std::uint32_t relationId, const std::string& identifier,
                const std::string& authBuffer, AVCallback* callback);
  void UnlinkRoom(AVCallback* callback);
  // Receives audio only from `identifiers`' members: 0, 1004 when one has no endpoint (the others
  // are still asked for), 1201 not in the room, 1 no audio logic.
  std::int32_t RequestAudioList(const std::vector<std::string>& identifiers);
  std::int32_t CancelAudioList();
  void LinkRoom_OnCallback(std::int32_t result, const AVGReplyRecord* reply);
  void UnlinkRoom_OnCallback(std::int32_t result, const AVGReplyRecord* reply);
  bool GetStatisticsParam(AVRoomStatisticsParam* out);
  AVRequestViewImpl* GetRequestViewLogic() const { return m_pRequestView; }
  void GetLocalAddress(std::uint32_t* ip, std::uint16_t* port) const {
    *ip = m_localIp;
    *port = m_localPort;
  }
  const std::vector<std::uint64_t>& GetSemiAutoRecvTinyIdList() const {
    return m_semiAutoRecvTinyIds;
  }

  // Reply dispatch and the engine events the room takes (main thread).
  void RoomRequest_OnCallback(IAVGRoomRequestCallback* caller, std::int32_t result,
                              const AVGReplyRecord* reply, std::uint32_t roomId,
                              const AVGUserInfoList& members);
  void RoomLogic_OnStateChanged(std::uint32_t oldState, std::uint32_t newState);
  void RoomLogic_OnRoomEvent(std::uint32_t type, std::uint32_t subtype, const void* data);
  // The engine's thread: time of day in ms and the CPU figures, clamped.
  void RoomLogic_QueryCpuRate(std::uint32_t* timeMs, std::uint16_t* appCpu,
                              std::uint16_t* sysCpu);

  // Endpoint queries (main thread): the table in ascending tiny id; no reference is added.
  std::int32_t GetEndpointCount();
  std::vector<AVEndpoint*> GetEndpointList() override;
  AVEndpointImpl* GetEndpointByIndex(std::int32_t index);
  AVEndpointImpl* GetEndpointById(const std::string& identifier) override;
  // The first endpoint with screen video (2) or media-file video (3); null for other types.
  AVEndpointImpl* GetEndpointByVideoSrcType(std::uint32_t type) override;
  AVEndpointImpl* FindEndpoint(std::uint64_t tinyId);
  AVEndpointImpl* FindEndpoint(const std::string& identifier);

  // Member events of the engine (any thread; handled on the main thread).
  void RoomLogic_OnUserJoin(const AVGUserInfoList& users);
  void RoomLogic_OnUserDelete(const AVGUserInfoList& users);
  void RoomLogic_OnUserInfoUpdate(const AVGUserInfoList& users);
  void RoomLogic_OnUserVideoStateChanged(const AVGUserInfoList& users);
  void AudioLogic_OnUserSwitch(std::vector<std::uint64_t> speaking,
                               std::vector<std::uint64_t> silent, std::vector<std::uint64_t> l3,
                               std::vector<std::uint64_t> l4);
  void UpdateSpeakingEndpointList(const std::vector<std::uint64_t>& speaking,
                                  const std::vector<std::uint64_t>& silent);
  // A video-state snapshot (the members that send video) applied to the endpoint table and
  // announced; the caller has checked that the engine room is entered.
  void ApplyVideoStateSnapshot(const AVGUserInfoList& users);

  // Identifier resolution: park `users` under `kind` (1 joined, 2 video state, 3 speaking,
  // 4 named in the enter or switch reply) and convert `tinyIds`.
  void TinyId2OpenId(const std::vector<std::uint64_t>& tinyIds, const AVGUserInfoList& users,
                     std::int32_t kind);
  void ToIdentifierSuccess(std::uint32_t requestId, const std::vector<IdPair>& ids);
  void ToIdentifierError(std::uint32_t requestId, std::int32_t code, const std::string& text);
  void ToTinyidSuccess(std::uint32_t requestId, const std::vector<IdPair>& ids);
  void ToTinyidError(std::uint32_t requestId, std::int32_t code, const std::string& text);

  IAVGSessionSink* GetSessionSinkForTesting() const { return m_pSessionSink; }
  std::uint32_t GetSemiAutoRequestIdForTesting() const { return m_semiAutoRequestId; }
  std::size_t ParkedForTesting(std::int32_t kind) const {
    auto it = m_pendingMemberLists.find(kind);
    return it != m_pendingMemberLists.end() ? it->second.size() : 0;
  }
  void SetSelfAudioSelectedForTesting(bool selected) { m_selfAudioSelected = selected; }
  bool IsSwitchingForTesting() const { return m_bSwitching; }

 private:
  static std::int32_t NotEntered() { return 1201; }
  void OnRoomRequestCallback(std::int32_t result, const AVGReplyRecord* reply,
                             std::uint32_t roomId, const AVGUserInfoList& members);
  void OnRoomSwitchCallback(std::int32_t result, const AVGReplyRecord* reply,
                            std::uint32_t roomId, const AVGUserInfoList& members);
  void ExitRoomInternal(std::int32_t code, const std::string& message);
  void RefreshConnectionInfo(AVGSession& session);
  void FillSemiAutoRecvList(const AVGUserInfoList& members);
  void RoomLogic_OnUserJoinInternal(const AVGUserInfoList& users);
  void RoomLogic_OnUserDeleteInternal(const AVGUserInfoList& users);
  void RoomLogic_OnUserInfoUpdateInternal(const AVGUserInfoList& users);
  void RoomLogic_OnUserVideoStateChangedInternal(const AVGUserInfoList& users);
  // True on the main thread; otherwise posts `fn` there (dropped once the room is gone).
  bool OnMainOrPost(const char* name, std::function<void()> fn);
  void EndpointsEnter(const std::vector<EndpointInfoInternal>& list);
  void EndpointsExit(const std::vector<EndpointInfoInternal>& list);
  void EndpointsUpdate(const std::vector<EndpointInfoInternal>& list);
  // `which`: 0 camera, 1 screen, 2 media file.
  void OnSemiAutoRecv(int which, const std::vector<EndpointInfoInternal>& list);
  // Creates and stores the endpoint of `info`; null when the table keeps one already.
  AVEndpointImpl* AddEndpoint(const EndpointInfoInternal& info);
  // Announces each non-empty list in order; stops at the first call that finds no delegate.
  // The lists are read in place (each call site's own vectors), not copied.
  void Announce(
      std::initializer_list<std::pair<std::int32_t, const std::vector<std::string>&>> events);
  void ClearEndpoints();
  void OpenId2TinyId(const std::vector<std::string>& identifiers);
  void LinkRoomInternal();
  void OnLinkRoomComplete(std::int32_t code, const std::string& message);
  void OnUnlinkRoom(std::int32_t code, const std::string& message);
  AVGAbilityOption MakeAbility() const;
  static std::vector<AVGServerAddr> ServersOf(const AVRoomMultiInfoImpl& info);
  void CompleteEnter(std::int32_t code, const std::string& message);
  void UpdateStatisticParam();
  // The statistics report's four closing steps at the exit.
  void CloseStatsReport();
  // Path 21000 started afresh with its first point, before a conversion records its later ones.
  void BeginSemiAutoPath();

  IAVCoreRoomMultiDelegate* m_pDelegate = nullptr;  // one reference or null
  AVRoomMultiInfoImpl* m_pRoomInfo = nullptr;       // one reference or null
  AVStatsReport* m_pStatsReport = nullptr;          // one reference or null
  AVWeakPtr<AVMultiAppLogic> m_appLogic;
  AVWeakPtr<AVGSession> m_session;
  CAVGSessionSinkAdapter<AVRoomMultiImpl>* m_pSessionSink;         // one reference
  CAVGRoomRequestCallback<AVRoomMultiImpl>* m_pEnterRoomCallback;  // one reference
  CAVGRoomRequestCallback<AVRoomMultiImpl>* m_pSwitchRoomCallback;  // one reference
  std::vector<std::uint64_t> m_semiAutoRecvTinyIds;
  std::uint32_t m_semiAutoRequestId = 0;
  bool m_bInited = true;
  bool m_bExiting = false;
  bool m_bSwitching = false;
  std::int32_t m_exitReason = 0;
  std::uint32_t m_localIp = 0;
  std::uint16_t m_localPort = 0;
  std::uint8_t m_connectionFlags[4] = {};
  std::uint32_t m_accessType = 0;
  std::uint32_t m_udtEnabled = 0;
  AVRoomStatisticsParam m_statistics;
  bool m_sinkRegistered = false;
  std::map<std::uint64_t, AVEndpointImpl*> m_endpoints;  // one reference each
  std::map<std::int32_t, AVGUserInfoList> m_pendingMemberLists;
  std::map<std::uint32_t, TinyIdToIdentifierJob*> m_toIdentifierJobs;  // one reference each
  std::map<std::uint32_t, IdentifierToTinyIdJob*> m_toTinyidJobs;      // one reference each
  IdToIdCallbackDelegate<AVRoomMultiImpl> m_toIdentifierDelegate{
      this, &AVRoomMultiImpl::ToIdentifierSuccess, &AVRoomMultiImpl::ToIdentifierError};
  IdToIdCallbackDelegate<AVRoomMultiImpl> m_toTinyidDelegate{
      this, &AVRoomMultiImpl::ToTinyidSuccess, &AVRoomMultiImpl::ToTinyidError};
  bool m_selfAudioSelected = false;
  CAVGLinkRoomCallback<AVRoomMultiImpl>* m_pLinkRoomCallback =
      new CAVGLinkRoomCallback<AVRoomMultiImpl>(this);  // one reference
  CAVGUnlinkRoomCallback<AVRoomMultiImpl>* m_pUnlinkRoomCallback =
      new CAVGUnlinkRoomCallback<AVRoomMultiImpl>(this);  // one reference
  AVCallback* m_pConnectRoomCallback = nullptr;     // one reference while a link is pending
  AVCallback* m_pDisconnectRoomCallback = nullptr;  // one reference while an unlink is pending
  std::uint32_t m_linkRelationId = 0;
  std::string m_linkIdentifier;
  std::string m_linkAuthBuffer;
  AVRequestViewImpl* m_pRequestView = new AVRequestViewImpl;  // one reference
  // Set at construction and never cleared: events 1 and 2 are not raised.
  const bool m_memberEventsSuppressed = true;

  // AV state, role and authority.
  void ChangeAVStateInternal(std::int32_t state, bool send);
  void ChangeAuthorityComplete(std::int32_t code, const std::string& message);
  void ChangeAVControlRoleComplete(std::int32_t code, const std::string& message);
  void ChangeFpsAndPresetInternal(std::int32_t fps, std::int32_t width);
  void ApplyRoleFrameSettings();
  bool SetRedirectState(std::int32_t state);
  // At the room's end: timers gone, every pending change answered 1201 "room not exist" once.
  void AnswerPendingChanges();
  void AVRoomIPRedirectInternal();
  void ReleaseTimer(AVTimer** timer);
  AVTimer* MakeTimer(AVTimerCallBack* target);
  std::int32_t m_avState = 0;
  std::int32_t m_avSubState = 0;
  std::int32_t m_changeAuthorityState = 0;
  std::int32_t m_redirectState = 0;
  AVTimer* m_pAVStateTimer = nullptr;   // one reference while the AV state is 3
  AVTimer* m_pRedirectTimer = nullptr;  // one reference while waiting for the redirect push
  AVCallback* m_pChangeAuthorityUserCallback = nullptr;  // one reference while pending
  AVCallback* m_pChangeRoleCallback = nullptr;           // one reference while pending
  AVCallback* m_pChangeRoleOnlyCallback = nullptr;       // one reference while pending
  std::string m_controlRole;
  std::int32_t m_controlRoleScheme = 0;
  std::int32_t m_controlRoleType = 0;
  std::int32_t m_controlRoleAudioScheme = 0;
  std::int32_t m_roleChangeRedirected = 0;
  std::int32_t m_roleChangeStep = 0;
  AVObject* m_pRoomReplies = nullptr;  // one reference: the reply and timer objects' owner
  GaCpuMonitor* m_pCpuMonitor;         // owned; the engine's thread only
};

}  // namespace morvane::av
