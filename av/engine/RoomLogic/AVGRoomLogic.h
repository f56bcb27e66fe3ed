#pragma once
// `CAVGRoomLogic`: the room engine's controller of one attempt to be in one room. It walks the
// interface servers (one network processor per server tried, never wrapping around), drives
// room entry and exit through room-state handlers, keeps the room state, dispatches and
// acknowledges the server's pushes, keeps the member list, sends the hello every 2000 ms and
// reports everything upward through one room sink.
//
// Room states (atomic u32):
//   0 none --session--> 1 requesting --reply 0--> 3 in room --quit sent--> 4 quitting --> 0
//   0 none --session--> 2 accepting  --reply 0--> 3
//   1, 2 --failure, no server left--> 0;  3 --channel 2->0 (breakup)--> 0;  4 --reply/close--> 0
// A channel that closes while requesting or accepting leaves the state to the handler, which
// moves on to the next server.
//
// Push dispatch: binary pushes pass in state 3 (state 2: only 0x23); protobuf pushes only in
// state 3. Each sub-command goes to its route: built in are 0x19 (member list), 0x23 (merged
// packets; a merged frame that is itself a 0x23 is dropped), 0x2D (member network states),
// 0x4F (member video states), 0x60 (security set), 0x64 (embedded commands), 0x79 (microphone
// data) and 0x7F (self audio selected); other families add theirs at engine start-up
// (`RegisterScPushRoute`, `RegisterPBPushRoute`). A binary push without a route reaches the room
// sink as `RoomLogic_OnRecvOtherScPush` unacknowledged; a protobuf one is dropped.
//
// Hello cycle (timer 1, 2000 ms, in state 3): builds a hello record (the session adds its part
// in `RoomLogic_OnHelloBegin`), sends it, measures the RTT from its answer (kept when no answer
// came), takes a new room key (at most 255 bytes; a longer one is ignored), reports refusals
// -8, -10, -11, -12, re-announces the abilities when the network type changed and raises
// `RoomLogic_OnConnectBreakup` while nothing was received for longer than the hello time-out.
// Timers 2 (10000 ms) and 3 (500 ms) belong to the room statistics.
//
// Threads: the task thread "sdk_task_default" runs `Request`, the timers, `AsynStartHello` and
// the final delete; channel events, pushes and hello answers arrive on the processor's network
// thread; `Quit` and the getters on the caller's thread; request and quit outcomes reach their
// callers on the main thread. The room-state handlers (request, accept, quit) live on the main
// thread once their command is out: their completions run there and the channel states reach
// them there (a state whose server or handler is no longer current by then is dropped).
// `m_linkMutex` guards the sink, the processor, the server walk, the
// current handler and the kept records (never held across a call-out); `m_statMutex` the room
// statistics. Replaced processors are released on the task thread, never on their own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "av/engine/Include/ICoreCsProcessor.h"
#include "av/engine/Include/ICoreRoomLogic.h"
#include "av/engine/RoomLogic/AVGAbilityOption.h"
#include "av/engine/RoomLogic/AVGUserInfoMgr.h"
#include "av/engine/RoomLogic/Cs0x25_0x26.h"
#include "av/engine/RoomLogic/EmbedCmd.h"
#include "av/engine/RoomLogic/HelloData.h"
#include "av/engine/RoomLogic/IAVGRoomSink.h"
#include "av/engine/RoomLogic/MicData.h"
#include "av/engine/RoomLogic/Network/PacketRecords.h"
#include "av/engine/RoomLogic/PBCmdPacket.h"
#include "av/engine/RoomLogic/PeripheryCmds.h"
#include "av/engine/RoomLogic/RoomPushRoutes.h"
#include "av/engine/RoomLogic/RoomStateHandler.h"
#include "av/engine/RoomLogic/RoomStatistics.h"
#include "av/engine/RoomLogic/Sc0x23_0x24.h"
#include "av/engine/RoomLogic/ServerPushes.h"
#include "av/engine/RoomLogic/ShareRightAndWorkMode.h"
#include "avbase/common/AVObjectPtr.h"
#include "avbase/common/AsynCall.h"
#include "avbase/common/XPTaskManager.h"
#include "avbase/common/XPTimer.h"

namespace morvane::av::brisa::quality::report_VER195 {
class main_quality_report;
}  // namespace morvane::av::brisa::quality::report_VER195

namespace morvane::av {

class CChangeAVAbilityHandler;
struct tagNetControlParam;

// What the hello answers leave in the room statistics.
struct tagAVGRoomHelloStat {
  std::uint32_t dwRTT = 0;  // ms, the last measured
  std::uint32_t dwInterval = 0;
  std::uint16_t wUpLoss = 0;
  std::uint16_t wReplyValue2 = 0;
  std::uint16_t wExeCpuRate = 0;
  std::uint16_t wSysCpuRate = 0;
  std::uint32_t dwRecvRate = 0;  // kbit/s
  std::uint32_t dwRecvPacketRate = 0;
  std::uint32_t dwSendRate = 0;  // kbit/s, while UDT sending is off
  std::uint32_t dwSendPacketRate = 0;
  std::uint16_t wDownLoss = 0;  // 10000 − received × 10000 / expected of the last hello
  std::uint16_t wRecvLossAvg = 0;
  std::uint32_t dwPeriodRecvFlag0 = 0, dwPeriodRecvFlag1 = 0;
  std::uint32_t dwUnsendTick = 0, dwSendCwnd = 0;
  // The processor's UDT state as the last hello cycle read it.
  std::uint8_t cHasUDTSend = 0, cHasUDTRecv = 0;
  std::uint16_t wUDTSendInfo1 = 0, wUDTSendInfo4 = 0;
  std::uint16_t wUDTRecvInfo1 = 0, wUDTRecvInfo4 = 0;
  std::uint32_t dwRecvKindWords[2] = {0, 0};
  std::uint32_t dwSmallestKeyValue = 0;
  // The server's last UDT parameters (0x11B push).
  std::uint8_t cUDTEnable = 0;
  std::uint32_t dwUDTSendQueue = 0, dwUDTRecvQueue = 0, dwUDTMode = 0;
};

class CAVGRoomLogic final : public ICoreRoomLogic,
                            public IRoomPushHost,
                            public CAsynCall,
                            public CXPTimer {
 public:
  static constexpr std::uint32_t kTimerHello = 1;
  static constexpr std::uint32_t kTimerTraffic = 2;
  static constexpr std::uint32_t kTimerDelay = 3;
  static constexpr std::uint32_t kHelloIntervalMs = 2000;

  // A route of a binary or protobuf push family; runs on the network thread.
  using ScPushRoute = std::function<void(CAVGRoomLogic* logic, tagScPushPacketRecv* push)>;
  using PBPushRoute = std::function<void(CAVGRoomLogic* logic, tagPBCmdPacket* push)>;
  // Process-wide, at engine start-up; a later registration of a sub-command replaces the
  // earlier one, null removes it. Built-in routes cannot be replaced.
  static void RegisterScPushRoute(std::uint16_t sub, ScPushRoute route);
  static void RegisterPBPushRoute(std::uint32_t sub, PBPushRoute route);
  // The registered route, or null.
  static ScPushRoute FindScPushRoute(std::uint16_t sub);
  static PBPushRoute FindPBPushRoute(std::uint32_t sub);

  CAVGRoomLogic();

  // AVObject: the object is deleted on its task thread.
  void DeleteObject() override;

  // ---- ICoreRoomLogic: the handlers' part ----
  std::uint32_t GetRoomState() override { return m_dwRoomState.load(); }
  void SetRoomState(std::uint32_t state) override;
  bool GetCurServerEntry(std::uint64_t* entry) override;
  bool CreateCsProcessor(IAVGCsProcessor** out) override;
  void SetRequestHandler(CRoomStateHandler* handler) override;
  void Request_AsynCallback(IAVGRoomRequestCallback* callback, std::int32_t eResult,
                            std::int32_t nRetCode, tagCsCmdDataReply* reply, std::uint32_t roomId,
                            std::uint32_t bNewRoom, std::uint32_t value, tagAbilityOptionRes* res,
                            const std::vector<tagRoomUserEntry>& users) override;
  void Quit_AsynCallback(IAVGRoomQuitCallback* callback, std::int32_t eResult,
                         tagCsCmdDataReply* reply, std::uint32_t roomId) override;
  void Accept_AsynCallback(IAVGRoomAcceptCallback* callback, std::int32_t eResult,
                           std::int32_t nRetCode, tagCsCmdDataReply* reply, std::uint32_t roomId,
                           bi_array* members, std::uint32_t value,
                           tagAbilityOptionRes* res) override;
  void ResetUserList(const pt_ar<tagUserInfo>& users) override;

  // ---- ICoreRoomLogic: the owner's part ----
  bool Create(std::uint32_t roomId, const tagCsServerEntry* servers, std::uint32_t count,
              const std::uint8_t* key, std::uint32_t keyLen, SessionProxy* session,
              IAVGRoomSink* sink) override;
  void Destroy() override;
  bool Request(bool protobuf, tagAVGAbilityOption* option, IAVGRoomRequestCallback* callback,
               std::uint32_t videoRecvMode, std::uint32_t param2, std::uint32_t extra) override;
  bool Request_RemoveCallback(IAVGRoomRequestCallback* callback) override;
  bool Accept(std::uint32_t unused, tagAVGAbilityOption* option,
              IAVGRoomAcceptCallback* callback) override;
  bool Accept_RemoveCallback(IAVGRoomAcceptCallback* callback) override;
  bool Quit(std::uint32_t reason, IAVGRoomQuitCallback* callback) override;
  bool Quit_RemoveCallback(IAVGRoomQuitCallback* callback) override;
  void AsynStartHello() override;
  std::uint32_t GetRoomID() override;
  bool GetCurrentServer(tagCsServerEntry* out) override;
  std::uint64_t GetRoomKey() override;
  void SetGroupID(std::uint32_t groupId) override;
  bool SetUserListParam(std::uint32_t intervalMs, std::uint32_t failLimit) override;
  bool DoFetchAll() override;
  std::uint32_t GetUserCount() override;
  std::uint32_t GetMediaUserCount() override;
  bool GetUserList(bi_array** out) override;
  bool GetMediaUserList(bi_array** out) override;
  bool GetUserInfo(std::uint64_t uin, tagAVGUserInfo** out) override;
  void SetHelloTimeout(std::uint32_t seconds) override;
  void SetSelfAudioSelected(std::uint8_t selected) override { m_cLastSelfAudio = selected; }
  void SetAudioSendFlag(std::uint8_t flag) override { m_cAudioSendFlag = flag; }
  void SetAudioRecvFlag(std::uint8_t flag) override { m_cAudioRecvFlag = flag; }
  bool SetUDTParam(const tagSpeciUDTParam* param) override;
  bool FillUDTLimit(tagAVGAbilityOption* target) override;
  void SetUDTVersion(std::uint32_t version) override;
  // The kept job (protobuf or binary as the room was requested) sends the option after the
  // session filled it; refused while its command is out, so a pending requester is never
  // overwritten (the hello's re-announcement is then left out: the pending change carries the
  // same filled option).
  bool ChangeAVAbility(tagAVGAbilityOption* option, IAVGChangeAVAbilityCallback* callback) override;
  void RequestAbility(tagAVGAbilityOption* option) override;
  void SetApnType(std::uint32_t kind) override;
  void GetConnectInfo(std::uint8_t* a, std::uint8_t* b, std::uint8_t* c, std::uint8_t* d) override;
  std::int32_t GetRoomEventData(std::uint32_t kind, std::uint32_t value, void* out) override;
  bool HasUDT() override;
  bool GetLocalAddress(std::uint32_t* ip, std::uint16_t* port) override;
  void ClearRecvChn(std::uint64_t uin, std::uint32_t selector) override;
  bool SendScPushReply(tagScPushPacketRecv* push, tagScPushDataReply* reply) override;
  // Command 0x13 through the kept view job; false while it has a command out.
  bool RequestView(const tagAVGView* views, std::uint32_t count, std::uint32_t flags,
                   IAVGRequestViewCallback* callback) override;
  bool RequestView_RemoveCallback(IAVGRequestViewCallback* callback);
  // Command 0x25 through the kept AV-state job; false while it has a command out. The state and
  // callback are remembered for a redirect: before the send when the job is reused, only after
  // an accepted send when it is made.
  bool ChangeAVState(std::uint32_t state, IAVGChangeAVStateCallback* callback) override;
  bool ChangeAVState_RemoveCallback(IAVGChangeAVStateCallback* callback);
  bool GetRequestedAVState(std::uint32_t* state, IAVGChangeAVStateCallback** callback) override;
  // The view requests remembered by `RequestView` (one per flags value, the latest entries),
  // in ascending flags order.
  std::vector<tagRequestViewInfo> GetRequestViewInfo() override;
  // A member's two figures as the media engine measured them (kept for the delay sampling).
  void SetUserQuality(std::uint64_t tinyId, std::uint32_t first, std::uint32_t second) override;
  // A media packet (kind 1 audio, 2 to 5 video, 7 sub video) to the processor; false outside
  // room state 3 or without a processor. The processor's sub-type is the kind under UDT
  // version 2, else 0.
  bool SendStream(const std::uint8_t* data, std::uint32_t length, std::uint32_t value,
                  std::uint8_t kind, std::uint32_t value2) override;
  // A pending accompaniment time stamp rides the next audio packet as a type-1 extension item.
  bool SetCustomData(const std::uint64_t* value) override;
  // A fresh 0x701 job sends a copy of the record; the send's answer.
  bool SendVideoFastCtrl(const tagVideoFastCtrl& record) override;
  std::uint32_t GetUDTVersion() override;  // also the push routes'
  bool RequestShareRight(std::uint32_t type, IAVGRequestShareRightCallback* callback) override;
  bool ReleaseShareRight(std::uint32_t type, IAVGReleaseShareRightCallback* callback) override;
  bool IsShareRight() override { return m_pShareRight->load(); }
  // Commands 0x209 and 0x20B through their kept jobs.
  bool ConnRoom(std::uint32_t relationId, std::uint64_t tinyId, const tag_bi_buf& auth,
                IAVGCsCmdCallback* callback) override;
  bool CancelConnRoom(IAVGCsCmdCallback* callback) override;
  // From the room statistics record: its rates, the up-link loss and the hello reply's second
  // value as the send loss rate and model, the down-link loss and the receive loss average as
  // the receive ones, the RTT and the current server.
  bool GetNetStat(tagAVGNetStat* out) override;
  // From the room statistics record as the last hello left it (UDT figures only while a UDT
  // sender or receiver exists), the connection's local address, and the quality record of the
  // last hello sent (ticks, the server's UDT mode and queues, video send loss, the streams).
  bool GetNetQualityParam(tagAVGNetQualityParam* out) override;
  std::uint32_t GetAccessType() override;
  void SetUDTV3Disabled(std::uint32_t value) override { m_dwUDTV3Disabled = value; }
  std::uint32_t GetVideoRecvMode() override { return m_dwVideoRecvMode.load(); }
  std::uint32_t GetRequestParam2() override { return m_dwRequestParam2.load(); }
  // The reply value of the last request or accept (the remote hardware-codec flag).
  std::uint32_t GetReplyValue() const { return m_dwReplyValue.load(); }

  // ---- embedded commands, microphone data and the room's periphery commands ----
  // The embedded-command channel, owned by the room logic (no reference added).
  IEmbedSubCmdSender* GetEmbedCmdSender() { return &m_embedHandler; }
  // One embedded command with an arbitrary body; its outcome goes to `callback` once, also when
  // it is refused before it leaves (-1, on the main thread).
  void SendEmbedCmd(std::uint16_t type, const std::uint8_t* data, std::uint32_t length,
                    IAVEmbedCmdCallback* callback);
  // Commands 0x27, 0x2B and 0x71 through their kept jobs: false while the job has a command out
  // (the first caller's callback stays) or when the send was refused.
  bool Ban(std::uint64_t u64Uin, std::uint8_t eBanType, IAVGBanCallback* callback);
  bool ModifyOption(std::uint8_t eSecurityFlag, std::uint8_t eVideoFlag, std::uint8_t eAudioFlag,
                    IAVGModifyOptionCallback* callback);
  bool ModifyOption_RemoveCallback(IAVGModifyOptionCallback* callback);
  bool ModifyGAdmin(std::uint64_t u64Uin, std::uint8_t eType, IAVGModifyGAdminCallback* callback);
  bool ModifyGAdmin_RemoveCallback(IAVGModifyGAdminCallback* callback);
  // The channel's OC request: reported with 0x51 unless a report is still unanswered.
  void CsSink_OnOCEvent(std::uint8_t cOper, std::uint32_t v1, std::uint16_t v2, std::uint32_t v3,
                        std::uint16_t v4);
  // The microphone-data commands (0x75 and 0x77) with the current processor; false while the
  // command's previous send is out (the first caller keeps its callback) or when refused.
  bool MicGetData(bool kind1, bool kind2, bool kind3, bool kind4, bool kind5,
                  IAVMicGetDataCallback* callback);
  bool MicSetData(std::uint32_t flags, IAVMicChangeDataCallback* callback,
                  const tagMicSetRecord& record);

  // ---- channel events (the processor's network thread) ----
  // The current handler hears it on the main thread (posted there from other threads).
  void CsSink_OnCsStateChanged(std::uint32_t oldState, std::uint32_t newState);
  void CsSink_OnRecvScPush(tagScPushPacketRecv* push);
  void CsSink_OnRecvScPBPush(tagPBCmdPacket* push);
  void CsSink_OnRecvStream(tagStreamPacket* packet, std::uint32_t flag, void* context);
  std::int32_t CsSink_OnRoomEvent(std::uint32_t kind, std::uint32_t detail,
                                  const tagCsAddress& address);
  void CsSink_OnStreamTimeOut(std::uint64_t uin, std::uint8_t mediaType);
  void CsSink_OnRecvCustomData(const std::uint64_t* value);

  // ---- hello ----
  void OnTimer(std::uint32_t timerId) override;
  void Hello_OnCallback(std::int32_t eResult, tagHelloSend* send, tagHelloReply* reply);

  // ---- IRoomPushHost: for push routes (network thread) ----
  ICoreRoomLogic* PushRoomLogic() override { return this; }
  AVObjectPtr<IAVGRoomSink> GetRoomSink() override;
  // The sink of member video states (0x4F and 0x14F): raises `RoomLogic_OnUserVideoStateChanged`.
  IUserVideoStateSink* GetUserVideoStateSink() override { return m_pVideoStateSink; }
  // A quality push's network control: both UDT records built (the receive timeline from this
  // room logic's UDT parameters when the push gives none) and, when it enables UDT and there is
  // a processor, UDT switched on with them. Null does nothing.
  void OnReceiveUDTParamPb(const tagNetControlParam* net) override;
  AVObjectPtr<ICoreCsProcessor> GetProcessor() override;
  // Network thread only.
  AVObjectPtr<AVObject>& HandlerSlot(std::uint32_t sub) override { return m_handlerSlots[sub]; }
  // The kept handler of family `sub` (`KeptPushHandler`). Network thread only.
  template <typename THandler, typename TSink>
  THandler* KeptHandler(std::uint32_t sub, TSink* sink) {
    return KeptPushHandler<THandler>(*this, sub, sink);
  }

  // ---- member manager sink targets ----
  void CreateFetchJob(Cs0x0B_0x0C::CCsCmdJob** out);

  // ---- room statistics ----
  // The hello's figures, the end-of-call distributions; false for a null output.
  bool GetQualityParam(tagRoomQualityParam* out);
  // A copy of the room statistics record; false for a null output.
  bool GetRoomStat(tagAVGRoomStat* out) override;
  // A copy of the quality record with new arrays; false for a null output.
  bool GetQualityStat(tagAVGQualityStatAll* out);
  // The quality report's UDT send part into `report` (made when missing); false for a null
  // record.
  bool FillUDTSendInfo(brisa::quality::report_VER195::main_quality_report* report);
  CRoomStatistics& RoomStatsForTesting() { return m_roomStats; }

  tagAVGRoomHelloStat GetHelloStatForTesting();
  // Channel sinks still held by processors (of any room logic): 0 once every processor has
  // torn down.
  static std::int32_t LiveChannelSinksForTesting();
  CAVGUserInfoMgr* MemberManagerForTesting() { return m_pUserInfoMgr; }
  std::uint8_t SelfAudioFlagForTesting() const { return m_cSelfAudioFlag.load(); }
  tagRoomInfo* RoomInfoForTesting() { return m_pRoomInfo.Get(); }

 private:
  class CsSinkDelegate;
  class HelloCallback;
  class UserInfoSink;
  class MergePacketSink;
  class UserNetStateSink;
  class UserVideoStateSink;
  class SecuritySetSink;
  class AbilityJobHolder;

  ~CAVGRoomLogic() override;
  // Answers every command still out once with a failure (the room logic is going away).
  void AbortPendingCommands();
  // Off the main thread: `again` runs there while the room logic lives, else `alone` answers
  // the requester; false (nothing run) when already on the main thread.
  bool ForwardToMain(std::function<void(CAVGRoomLogic* logic)> again, std::function<void()> alone);
  // A request's or accept's course: a processor for the current server (false without one),
  // `prepare`, the option kept, `handler` made current and started by `start`; a handler that
  // does not start is dropped.
  template <typename THandler>
  bool StartEntry(THandler* handler, tagAVGAbilityOption* option,
                  const std::function<void()>& prepare, const std::function<bool()>& start);
  // The reply's hardware-codec flag kept and reported to the room sink (none without one).
  void TakeReplyValue(const tagAbilityOptionRes* res);
  bool OnTaskThread() const;
  AVObjectPtr<CRoomStateHandler> CurrentHandler();
  // The part of a channel state for `handler` and the server walk's position `server` as they
  // were when it happened: the handler hears it while both are still current.
  void ForwardCsState(CRoomStateHandler* handler, std::int32_t server, std::uint32_t oldState,
                      std::uint32_t newState);
  void ReleaseRetiredProcessors();
  // Enables UDT on `processor` when the UDT record asks for it (Flag above 0).
  void EnableUDTFromParam(ICoreCsProcessor* processor);
  void HelloCycle();
  // The statistics' share of the hello answer (its first step) and of timers 2 and 3.
  void HelloTrafficStep(std::uint32_t rtt, bool rttValid, const tagHelloReply* reply);
  // The hello cycle's UDT step: the sender's and receiver's figures into the room statistics
  // (the bridge's up-link loss replacing the reply's while there is a sender) and the quality
  // report.
  void HelloUDTStep(ICoreCsProcessor* processor, bool hasSend, bool hasRecv);
  void LogTraffic();
  void SampleDelays();
  // The rule of every kept command job: made and kept on the first accepted send, refusing at
  // once while it has a command out, reused otherwise. `send` asks the job to send.
  // `remember` (when given) keeps what the caller wants replayed: before the send when the job
  // is reused, after an accepted send when it is made.
  template <typename TJob, typename TSend>
  bool SendThroughKeptJob(AVObjectPtr<TJob>& slot, TSend send);
  template <typename TJob, typename TSend, typename TRemember>
  bool SendThroughKeptJob(AVObjectPtr<TJob>& slot, TSend send, TRemember remember);
  void SaveRequestViewInfo(const tagAVGView* views, std::uint32_t count, std::uint32_t flags,
                           IAVGRequestViewCallback* callback);
  // Detaches the kept job's callback (any, when null); false without a job or for another
  // requester's callback.
  template <typename TJob, typename TCallback>
  bool RemoveKeptJobCallback(AVObjectPtr<TJob>& slot, TCallback* callback);
  bool RouteBuiltIn(tagScPushPacketRecv* push);
  void OnMergePacket(const std::uint8_t* data, std::uint32_t len);

  CXPTaskShared m_task{0};
  CRoomLogicProxy* m_pOwnProxy;  // one reference; emptied by Destroy
  TagObjPtr<tagRoomInfo> m_pRoomInfo;
  std::atomic<std::uint32_t> m_dwRoomState{0};
  std::atomic<bool> m_bProtobuf{false};
  std::atomic<std::uint32_t> m_dwVideoRecvMode{0};
  std::atomic<std::uint32_t> m_dwRequestParam2{0};
  std::atomic<std::uint32_t> m_dwReplyValue{0};

  std::mutex m_linkMutex;
  AVObjectPtr<IAVGRoomSink> m_pRoomSink;                   // guarded by m_linkMutex
  SessionProxy* m_pSessionProxy = nullptr;                 // one reference; guarded by m_linkMutex
  std::vector<tagCsServerEntry> m_servers;                 // guarded by m_linkMutex
  std::int32_t m_nCurServer = -1;                          // guarded by m_linkMutex
  AVObjectPtr<ICoreCsProcessor> m_pCsProcessor;            // guarded by m_linkMutex
  std::vector<AVObjectPtr<ICoreCsProcessor>> m_retired;    // guarded by m_linkMutex
  AVObjectPtr<CRoomStateHandler> m_pHandler;               // guarded by m_linkMutex
  TagObjPtr<tagAVGAbilityOption> m_pRequestOption;         // guarded by m_linkMutex
  std::unique_ptr<tagSpeciUDTParam> m_pUDTParam;           // guarded by m_linkMutex
  std::uint32_t m_dwUDTVersion = 2;                        // guarded by m_linkMutex
  AVObjectPtr<CChangeAVAbilityHandler> m_pAbilityJob;      // guarded by m_linkMutex
  std::vector<AbilityJobHolder*> m_oneOffJobs;             // guarded by m_linkMutex
  AVObjectPtr<IHelloJob> m_pHelloJob;                      // guarded by m_linkMutex
  AVObjectPtr<Cs0x13_0x14::CCsCmdJob> m_pViewJob;          // guarded by m_linkMutex
  AVObjectPtr<Cs0x25_0x26::CCsCmdJob> m_pAVStateJob;       // guarded by m_linkMutex
  AVObjectPtr<Cs0x7B_0x7C::CCsCmdJob> m_pShareRequestJob;  // guarded by m_linkMutex
  AVObjectPtr<Cs0x7D_0x7E::CCsCmdJob> m_pShareReleaseJob;  // guarded by m_linkMutex
  AVObjectPtr<Cs0x209_0x20A::CCsCmdJob> m_pConnRoomJob;    // guarded by m_linkMutex
  AVObjectPtr<Cs0x20B_0x20C::CCsCmdJob> m_pCancelConnJob;  // guarded by m_linkMutex
  // Shared with the share-right jobs' hooks, which may run after the room logic is gone.
  std::shared_ptr<std::atomic<bool>> m_pShareRight = std::make_shared<std::atomic<bool>>(false);
  // The last asked AV state and its requester, for a redirect.
  bool m_bAVStateAsked = false;                               // guarded by m_linkMutex
  std::uint32_t m_dwAVState = 0;                              // guarded by m_linkMutex
  AVObjectPtr<IAVGChangeAVStateCallback> m_pAVStateCallback;  // guarded by m_linkMutex
  struct ViewMemory {
    AVObjectPtr<IAVGRequestViewCallback> callback;
    std::vector<tagRequestViewItem> items;  // in the caller's order
  };
  std::map<std::uint32_t, ViewMemory> m_viewMemory;  // by flags; guarded by m_linkMutex
  bool m_bHaveEventAddress = false;                  // guarded by m_linkMutex
  tagCsAddress m_eventAddress;                       // guarded by m_linkMutex
  bool m_bRoomKeyCached = false;                     // guarded by m_linkMutex
  std::uint64_t m_ddwRoomKey = 0;                    // guarded by m_linkMutex
  std::atomic<bool> m_bUDTStarted{false};
  // Media sent in room during the current hello period (taken by the hello cycle).
  std::atomic<std::uint32_t> m_dwPeriodSendPkgs{0};
  std::atomic<std::uint32_t> m_dwPeriodSendBytes{0};
  std::mutex m_customMutex;
  std::uint64_t m_ullCustomData = 0;  // guarded by m_customMutex
  bool m_bCustomPending = false;      // guarded by m_customMutex
  std::atomic<std::uint32_t> m_dwUDTV3Disabled{0};

  CAVGUserInfoMgr* m_pUserInfoMgr;  // one reference
  CRoomHandlers m_micHolder;
  CEmbedCmdHandler m_embedHandler;
  AVObjectPtr<Cs0x27_0x28::CCsCmdJob> m_pBanJob;           // guarded by m_linkMutex
  AVObjectPtr<Cs0x2B_0x2C::CCsCmdJob> m_pModifyOptionJob;  // guarded by m_linkMutex
  AVObjectPtr<Cs0x71_0x72::CCsCmdJob> m_pModifyGAdminJob;  // guarded by m_linkMutex
  AVObjectPtr<Cs0x51_0x52::CCsCmdJob> m_pOCJob;            // guarded by m_linkMutex
  AVObjectPtr<CHelloInfo> m_pHelloInfo;
  // The weak-link sinks, one reference each.
  IHelloCallback* m_pHelloCallback;
  IAVGUserInfoSink* m_pUserInfoSink;
  Sc0x23_0x24::IMergePacketSink* m_pMergeSink;
  Sc0x2D_0x2E::IUserNetStateSink* m_pNetStateSink;
  IUserVideoStateSink* m_pVideoStateSink;
  Sc0x60_0x61::IGroupVideoSecuritySetNotifySink* m_pSecuritySink;
  std::map<std::uint32_t, AVObjectPtr<AVObject>> m_handlerSlots;  // network thread

  std::atomic<std::uint32_t> m_dwHelloTimeoutMs{30000};
  std::atomic<std::uint8_t> m_cSelfAudioFlag{0};
  std::atomic<std::uint8_t> m_cLastSelfAudio{0};
  std::atomic<std::uint8_t> m_cAudioSendFlag{1};
  std::atomic<std::uint8_t> m_cAudioRecvFlag{0};
  std::atomic<std::int32_t> m_nApType{0};

  std::mutex m_statMutex;
  tagAVGRoomHelloStat m_helloStat;  // guarded by m_statMutex
  std::mutex m_qualityMutex;
  tagAVGQualityStatAll m_qualityStat;  // guarded by m_qualityMutex

  // Counts, windows, histograms and the delay sampling (with their own locks).
  CRoomStatistics m_roomStats;
};

// Makes a room logic with one reference for the caller (the session's factory).
ICoreRoomLogic* CreateAVGRoomLogic();
// Registers a maker of `CAVGRoomLogic`s under `kAVGRoomLogicFactoryName` unless one is
// registered already, and the push family routes (start-up, through `RegisterAVGSessionFactory`).
void RegisterAVGRoomLogicFactory();
// Puts the push family routes of RoomPushRoutes.h into the route table.
void RegisterRoomPushFamilyRoutes();

}  // namespace morvane::av
