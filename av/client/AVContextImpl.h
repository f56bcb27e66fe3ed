#pragma once
// The process-wide audio/video context: started and stopped by the API layer (through the
// context proxy) after each messaging login; owns the audio wrapper, the audio and video
// controls, the engine control and the extensions; room entry, switch and exit are sequenced
// here for the room.
//
// States (`GetState`): 0 stopped, 1 starting, 2 started.
//   0 → 1  `Start` with valid parameters (the audio wrapper and controls are made);
//   1 → 2  the start object completes with 0: the self tiny id is read from the signalling
//          channel, `OpenIdManager` learns (tiny id, identifier), the room engine's environment
//          is set (uin, client type, packed version, data directory, use level 1);
//   1 → 0  the start object completes with a failure, or `Stop` during the start;
//   2 → 0  `Stop` while no room is entered.
// `Start`'s refusals answer the callback at once (the proxy's wrapper delivers them later):
// 1001 "AVContext starting", 1003 "AVContext start already", 1004 with the first invalid field
// ("invalid sdk_app_id", "invalid account_type", "invalid app_id_at3rd", "invalid identifier",
// "invalid engine_ctrl_type"). `Stop` during a start answers the start with 1 "AVContext
// stopped" (after `Stop` returned) and drops the later answer of the start object. The getters of
// the controls, the room and the engine controls answer null unless started.
//
// One instance (`GetInstance`), made on first use and kept for the process.
//
// Thread: the main thread; `GetState` from any thread (atomic).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "av/client/AVExtensionManager.h"
#include "av/client/AVGSessionSink.h"
#include "av/client/Proxy/AVContext.h"
#include "av/client/Proxy/AVContextParts.h"
#include "av/client/Proxy/AVRoomPorts.h"
#include "av/client/data_report/AVStatsReport.h"
#include "avbase/common/AVThreadObjects.h"

namespace morvane::av {

class AVCallback;
class AVContextStartImpl;
class AVMultiAppLogic;
class AVRoomMultiImpl;
class AVRoomMultiInfoImpl;
class IAVCoreRoomMultiDelegate;
struct AVServerEntry;

inline constexpr char kAVTextContextStarting[] = "AVContext starting";
inline constexpr char kAVTextContextStartAlready[] = "AVContext start already";
inline constexpr char kAVTextContextStopped[] = "AVContext stopped";
inline constexpr char kAVTextContextDidNotStart[] = "AVContext did not start";
inline constexpr char kAVTextInitCoreFailed[] = "InitZURUVCore failed";
inline constexpr char kAVTextEnumAudioFailed[] = "Enum audio device failed";
inline constexpr char kAVTextEnumVideoFailed[] = "Enum video device failed";
inline constexpr char kAVTextRoomServerFailed[] = "request room server address failed";
inline constexpr char kAVTextFreeFlowFailed[] = "free flow signature failed";
inline constexpr char kAVTextStayInOldRoom[] = "not try new and stay in old room";
inline constexpr char kAVRemoteVideoDevice[] = "\\video\\remote_video";

// Room states (`GetRoomState`).
inline constexpr std::int32_t kAVRoomStateNone = 0;
inline constexpr std::int32_t kAVRoomStateEntering = 1;
inline constexpr std::int32_t kAVRoomStateEnterOk = 2;
inline constexpr std::int32_t kAVRoomStateExiting = 3;
inline constexpr std::int32_t kAVRoomStateSwitching = 4;

class AVContextImpl : public AVExtensionManager,
                      public AVMainThreadObjectRefCount,
                      public AVStatsReportContextPart {
 public:
  static AVContextImpl* GetInstance();
  // The instance when it was made, else null (never makes it).
  static AVContextImpl* Peek();

  void Start(const AVContext::StartParam& param, AVCallback* callback);
  std::int32_t Stop();
  std::int32_t GetState() const { return m_state.load(); }
  void SetState(std::int32_t state);
  std::int32_t GetRoomState() const { return m_roomState.load(); }
  // The local user's identifier given at start (main thread).
  std::string GetIdentifier() const { return m_param.identifier; }
  void InitNetType(std::int32_t netType);
  std::int32_t GetNetType() const { return m_netType; }
  // The constant query of the context interface.
  std::int32_t GetConstantZero() const { return 0; }

  // Room entry (see AVContextRoom.cc for its course). Checks answer the delegate at once,
  // inside the call: 1007 off the main thread, 1101 not started, 1001 entering, 1003 in the
  // room, 1002 exiting or switching. Every later outcome reaches the delegate on the main loop
  // after the call returned; after any failure the room state is 0 and the delegate dropped.
  void EnterRoom(IAVCoreRoomMultiDelegate* delegate, const AVContext::EnterParam& param);
  // Switch by relation id, or with new authority. Refusals (1007, 1101, 1201) and a request not
  // sent (2001 "unknown error") reach the room delegate (or `delegate` when none is kept) after
  // the call. 0 switched; 2001 abandoned, the old room stays (the old relation id is restored);
  // 2002 the old room is lost too.
  void SwitchRoom(IAVCoreRoomMultiDelegate* delegate, std::uint32_t relationId);
  void SwitchRoom(IAVCoreRoomMultiDelegate* delegate, std::uint32_t relationId,
                  std::uint64_t authBits, const std::string& authBuffer);
  // 0 when the exit runs (its completion follows on the main loop); 1007, 1101, 1001 (exiting),
  // 1003 (no room) refuse. A room exit the room refuses completes the exit here.
  std::int32_t ExitRoom();

  AVCoreAudioCtrl* GetAudioCtrl();
  AVCoreVideoCtrl* GetVideoCtrl();
  AVCoreAudioWrapper* GetAudioWrapper();
  // The same, with a reference taken under the controls' lock (the caller releases), so a
  // control the context releases meanwhile stays alive for the caller; null unless started.
  AVCoreAudioCtrl* AcquireAudioCtrl();
  AVCoreVideoCtrl* AcquireVideoCtrl();
  AVCoreAudioWrapper* AcquireAudioWrapper();
  // The audio device manager as the context holds it, referenced; null unless started.
  AVCoreDeviceMgr* AcquireAudioDeviceMgr();
  AVCloudTorvelEngineCtrl* GetCloudTorvelEngineCtrl();
  AVCustomTorvelEngineCtrl* GetCustomTorvelEngineCtrl();
  std::int32_t SetLogLevel(std::int32_t level);
  std::int32_t GetLogLevel();
  // The statistics report's basic and CPU records (false only for a null report); the room is
  // alive while one is held.
  bool FillReportBasicInfo(MainQualityReportPB* report) override;
  bool IsRoomAlive() override { return m_pRoomMulti != nullptr; }
  AVStatsReport* GetStatsReportForTesting() const { return m_pStatsReport; }

  // The room and the engine session, kept with one reference each (null clears). Any thread:
  // the room and session mutex guards only the pointer exchange and the reference.
  void SetRoom(AVCoreRoomMulti* room);
  void SetSession(AVGSession* session);
  // A referenced room, or false with null when there is none (the state is not looked at).
  bool AcquireRoom(AVCoreRoomMulti** out);
  // The session's logics, referenced; false with null without a session or logic.
  bool GetSession(AVGSession** out);
  bool GetRoomLogic(AVGRoomLogic** out);
  bool GetAudioLogic(AVGAudioLogic** out);
  bool GetVideoLogic(AVGVideoLogic** out);

  // The room information of the current entry, kept with one reference (null clears); handed
  // out referenced only while started (state 2).
  void SetRoomInfo(AVRoomMultiInfoImpl* info);
  bool GetRoomInfo(AVRoomMultiInfoImpl** out);

  // The start object's completion (through its main-thread delegate).
  void Start_OnComplete(std::int32_t code, const std::string& message);

  // The session sink's registration (the context's own adapter is always first).
  void AddSessionSink(IAVGSessionSink* sink);
  void RemoveSessionSink(IAVGSessionSink* sink);
  CAVGSessionSinkAdapterMgr* GetSessionSinkMgrForTesting() const { return m_pSinkMgr; }

  // The role configuration turned into the engine's parameters, and a role's summary ("scheme",
  // "type", "au_scheme", "fps", "width"; empty without an engine control).
  void PrepareEncParam(std::string role);
  std::map<std::string, std::int32_t> GetRoleInfoByAVControlRole(const std::string& role);

  // Completions reached through the adapters (main thread; others are posted there).
  void EnterRoom_OnSuccess(std::uint32_t code, const std::vector<std::uint8_t>& authInfo,
                           const AVServerEntry* servers, std::uint32_t count);
  void EnterRoom_OnError(std::int32_t code, const std::string& text);
  void OnEnterRoomComplete(std::int32_t code, const std::string& message);
  void OnSwitchRoomComplete(std::int32_t code, const std::string& message);
  void OnExitRoomComplete();
  void OnExitRoomComplete(std::int32_t code, const std::string& message);
  void RelayCameraSettingNotify(std::int32_t width, std::int32_t height, std::int32_t fps);
  // The room's events (any thread; handled on the main thread): the remote render devices, the
  // node report's user states and the request-view logic follow them; then the delegate.
  void OnEndpointsUpdateInfo(std::int32_t eventId, const std::vector<std::string>& identifiers);
  void OnPrivilegeDiffNotify(std::int32_t privilege);
  void OnSemiAutoRecvCameraVideo(const std::vector<std::string>& identifiers);
  void OnSemiAutoRecvScreenVideo(const std::vector<std::string>& identifiers);
  void OnSemiAutoRecvMediaFileVideo(const std::vector<std::string>& identifiers);
  void OnDisableAudioIssue();
  // Hardware-codec state and custom data reach the delegate on the main loop.
  void OnHwStateChangeNotify(std::int32_t isEncoder, std::int32_t isMain, std::int32_t soft,
                             const std::string& identifier);
  // Session sink events the context takes.
  void AudioLogic_OnDeviceStart(const std::string& deviceId, std::uint32_t result);
  void AudioLogic_OnDeviceStop(const std::string& deviceId, std::uint32_t result);
  void RoomLogic_OnRecvQosPush(const void* push, void* audioQos, void* videoQos);
  void RoomLogic_OnRecvCustomData(const AVRoomCustomData& data);
  void InitAudio_OnComplete(std::int32_t code, const std::string& message);
  void InitVideo_OnComplete(std::int32_t code, const std::string& message);
  // Session sink events the context takes.
  void RoomLogic_OnRoomEvent(std::uint32_t type, std::uint32_t subtype, const void* data);

  AVRoomMultiInfoImpl* GetRoomInfo() const { return m_pRoomInfo; }
  // The video device manager with a reference, or null (any thread).
  AVCoreDeviceMgr* AcquireVideoDeviceMgr();
  // A remote render device of the video device manager by name, with a reference, or null.
  AVCoreRemoteVideoDevice* AcquireRemoteVideoDevice(const char* name);
  AVRoomMultiImpl* GetRoomMultiForTesting() const { return m_pRoomMulti; }
  // The last server-list result (cleared at entry, switch and exit).
  std::int32_t GetLastEnterServerErrorCode() const { return m_lastResultCode; }
  std::string GetLastEnterServerRetMessage() const { return m_lastResultText; }
  // Stores the room state; 3 (exiting) also starts the exit path record.
  void SetRoomState(std::int32_t state);
  // Enter-room overrides: each replaces its enter parameter when non-zero or non-empty.
  void SetAuthType(std::uint16_t type) { m_relationTypeOverride = type; }
  void SetBussType(std::uint32_t type) { m_bussTypeOverride = static_cast<std::int32_t>(type); }
  void SetExtraData(const std::string& data) { m_extraDataOverride = data; }
  std::uint16_t GetAuthTypeOverride() const { return m_relationTypeOverride; }
  std::uint32_t GetBussTypeOverride() const { return static_cast<std::uint32_t>(m_bussTypeOverride); }
  const std::string& GetExtraDataOverride() const { return m_extraDataOverride; }
  // Sets the last server-list result (the server-list completions; tests).
  void SetLastEnterServerResult(std::int32_t code, const std::string& text) {
    m_lastResultCode = code;
    m_lastResultText = text;
  }
  // The external capture's ability (kept; read by the capture devices).
  struct ExternalCapAbility {
    std::string deviceId;
    std::int32_t width = 0, height = 0, fps = 0;
  };
  bool SetExternalCapAbility(const ExternalCapAbility& ability) {
    m_externalCap = ability;
    return true;
  }

 protected:
  bool GetExtension(std::int32_t id, AVObject** out) override;

 private:
  AVContextImpl();
  ~AVContextImpl() override;
  void ReleaseStartObject();
  void ReleaseEngineCtrls();
  AVCoreTorvelEngineCtrl* EngineCtrl() const;
  // Posts `fn` to the main loop, behind what is queued, also from the main thread.
  void PostAsync(const char* name, std::function<void()> fn);
  // True on the main thread; otherwise posts `fn` there and answers false.
  bool OnMainOrPost(const char* name, std::function<void()> fn);
  // The step of entry number `entry` after the server list; nothing once that entry ended.
  void OnApplyEnterRoomCallbackInternal(std::uint64_t entry);
  void RequestToEnterRoom();
  void OnEnterRoomCompleteInternal(std::int32_t code, const std::string& message);
  void CompleteEntryFailure(std::int32_t code, const std::string& message);
  void RequestSwitchedRoom();
  void SwitchRoomInternal(IAVCoreRoomMultiDelegate* delegate, std::uint32_t relationId,
                          const std::uint64_t* authBits, const std::string* authBuffer);
  void OnSwitchRoomCompleteInternal(std::int32_t code, const std::string& message);
  std::int32_t RequestToExitRoom(std::int32_t reason);
  void OnExitRoomCompleteInternal(std::int32_t code, const std::string& message);
  // The node recorder's room information from the room and its information, copied to the
  // node report.
  void UpdateNodeRoomInfo();
  bool InitZURUVCore();
  void UninitZURUVCore();
  void InitAudioDevice();
  void InitVideoDevice();
  void UninitAudioDeviceMgr();
  void UninitVideoDeviceMgr();
  void InitCameraSetting();
  void OperateMicAndSpeaker();
  void ReleaseOperatingFlags();
  static void OnHwStateChangeCallback(const AVGHwStateResult* result, void* context);
  void SetRoomDelegate(IAVCoreRoomMultiDelegate* delegate);
  void SwitchVideo(bool on);
  // The video logic renders into the remote-video device (and reports hardware-codec changes).
  void SetRemoteVideoRender(bool hwStateCallback);
  void OnSemiAutoRecv(int which, const std::vector<std::string>& identifiers);
  void RoomLogic_OnRecvQosPush_Internal(std::uint32_t width, std::uint32_t height,
                                        std::uint32_t fps);
  static std::int32_t CheckStartParam(const AVContext::StartParam& param, std::string* message);

  AVCallback* m_pStartCallback = nullptr;        // one reference or null
  AVContextStartImpl* m_pStartObject = nullptr;  // one reference or null
  AVCallback* m_pStartDelegate;                  // one reference: forwards to this context
  std::atomic<std::int32_t> m_state{0};
  std::atomic<std::int32_t> m_roomState{0};
  // The number of the last accepted entry (from 1), written on the main thread; what an entry
  // resumes after a wait carries its number.
  std::atomic<std::uint64_t> m_entryNumber{0};
  std::mutex m_ctrlMutex;  // guards the three pointers below (written on the main thread)
  AVCoreAudioWrapper* m_pAudioWrapper = nullptr;
  AVCoreAudioCtrl* m_pAudioCtrl = nullptr;
  AVCoreVideoCtrl* m_pVideoCtrl = nullptr;
  AVCoreTorvelEngineCtrl* m_pCloudCtrl = nullptr;
  AVCoreTorvelEngineCtrl* m_pCustomCtrl = nullptr;
  std::int32_t m_netType = 0;
  std::mutex m_roomMutex;
  AVCoreRoomMulti* m_pRoom = nullptr;   // one reference or null; guarded by m_roomMutex
  AVGSession* m_pSession = nullptr;     // one reference or null; guarded by m_roomMutex
  AVContext::StartParam m_param;

  // Room entry, switch and exit (main thread).
  CAVGSessionSinkAdapterMgr* m_pSinkMgr;                                  // one reference
  CAVGSessionSinkAdapter<AVContextImpl>* m_pSinkAdapter;                  // one reference
  AVCoreRoomMultiDelegateAdapter<AVContextImpl>* m_pRoomDelegateAdapter;  // one reference
  CEnterRoomCallback<AVContextImpl>* m_pEnterRoomCallback;                // one reference
  AVCallback* m_pInitAudioDelegate;                                       // one reference
  AVCallback* m_pInitVideoDelegate;                                       // one reference
  IAVCoreRoomMultiDelegate* m_pRoomDelegate = nullptr;  // one reference or null
  AVRoomMultiInfoImpl* m_pRoomInfo = nullptr;           // one reference or null
  AVMultiAppLogic* m_pMultiAppLogic = nullptr;          // one reference or null
  AVRoomMultiImpl* m_pRoomMulti = nullptr;  // one reference or null (also in the room slot)
  AVCoreDeviceMgr* m_pAudioDeviceMgr = nullptr;  // one reference or null
  std::mutex m_videoDeviceMutex;
  AVCoreDeviceMgr* m_pVideoDeviceMgr = nullptr;  // one reference or null; m_videoDeviceMutex
  std::uint32_t m_prevRelationId = 0;
  std::int32_t m_lastResultCode = 0;
  std::string m_lastResultText;
  AVRoomEventTimeConsume m_timeConsume;
  // Monotonic ms when the context's exit began; -1 when none did (a disconnect the room raised).
  std::int64_t m_exitStartMs = -1;
  AVStatsReport* m_pStatsReport = nullptr;  // one reference; replaced at every entry
  std::uint16_t m_relationTypeOverride = 0;
  std::int32_t m_bussTypeOverride = 0;
  std::string m_extraDataOverride;
  ExternalCapAbility m_externalCap;
  std::int32_t m_remoteAudioCount = 0;   // main thread
  std::int32_t m_remoteCameraCount = 0;  // main thread
};

}  // namespace morvane::av
