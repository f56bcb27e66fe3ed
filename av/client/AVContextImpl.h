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
#include <mutex>
#include <string>

#include "av/client/AVExtensionManager.h"
#include "av/client/AVThreadObjects.h"
#include "av/client/Proxy/AVContext.h"
#include "av/client/Proxy/AVContextParts.h"
#include "av/client/Proxy/AVRoomPorts.h"

namespace morvane::av {

class AVCallback;
class AVContextStartImpl;
class AVRoomMultiInfoImpl;
class IAVCoreRoomMultiDelegate;

inline constexpr char kAVTextContextStarting[] = "AVContext starting";
inline constexpr char kAVTextContextStartAlready[] = "AVContext start already";
inline constexpr char kAVTextContextStopped[] = "AVContext stopped";
inline constexpr char kAVTextContextDidNotStart[] = "AVContext did not start";

class AVContextImpl : public AVExtensionManager, public AVMainThreadObjectRefCount {
 public:
  static AVContextImpl* GetInstance();
  // The instance when it was made, else null (never makes it).
  static AVContextImpl* Peek();

  void Start(const AVContext::StartParam& param, AVCallback* callback);
  std::int32_t Stop();
  std::int32_t GetState() const { return m_state.load(); }
  void SetState(std::int32_t state);
  std::int32_t GetRoomState() const { return m_roomState.load(); }
  void InitNetType(std::int32_t netType);
  std::int32_t GetNetType() const { return m_netType; }
  // The constant query of the context interface.
  std::int32_t GetConstantZero() const { return 0; }

  // Room entry, switch and exit: the room engine is not wired yet, so each is answered at once
  // through the delegate (entry and switch) or the result (exit).
  void EnterRoom(IAVCoreRoomMultiDelegate* delegate, const AVContext::EnterParam& param);
  void SwitchRoom(IAVCoreRoomMultiDelegate* delegate, std::uint32_t relationId);
  std::int32_t ExitRoom();

  AVCoreAudioCtrl* GetAudioCtrl();
  AVCoreVideoCtrl* GetVideoCtrl();
  AVCoreAudioWrapper* GetAudioWrapper();
  AVCloudTorvelEngineCtrl* GetCloudTorvelEngineCtrl();
  AVCustomTorvelEngineCtrl* GetCustomTorvelEngineCtrl();
  std::int32_t SetLogLevel(std::int32_t level);
  std::int32_t GetLogLevel();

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
  // Enter-room overrides of an education room: a non-zero relation type or business type, or a
  // non-empty extra data, replaces that enter parameter at the next entry.
  void SetAuthType(std::uint16_t type) { m_authTypeOverride = type; }
  void SetBussType(std::uint32_t type) { m_bussTypeOverride = type; }
  void SetExtraData(const std::string& data) { m_extraDataOverride = data; }
  std::uint16_t GetAuthTypeOverride() const { return m_authTypeOverride; }
  std::uint32_t GetBussTypeOverride() const { return m_bussTypeOverride; }
  const std::string& GetExtraDataOverride() const { return m_extraDataOverride; }
  // The last server-list result: set by the server-list completions, cleared at entry, switch
  // and exit.
  void SetLastEnterServerResult(std::int32_t code, const std::string& text) {
    m_lastEnterServerCode = code;
    m_lastEnterServerText = text;
  }
  std::int32_t GetLastEnterServerErrorCode() const { return m_lastEnterServerCode; }
  std::string GetLastEnterServerRetMessage() const { return m_lastEnterServerText; }

  // The start object's completion (through its main-thread delegate).
  void Start_OnComplete(std::int32_t code, const std::string& message);

 protected:
  bool GetExtension(std::int32_t id, AVObject** out) override;

 private:
  AVContextImpl();
  ~AVContextImpl() override;
  void ReleaseStartObject();
  void ReleaseEngineCtrls();
  static std::int32_t CheckStartParam(const AVContext::StartParam& param, std::string* message);

  AVCallback* m_pStartCallback = nullptr;        // one reference or null
  AVContextStartImpl* m_pStartObject = nullptr;  // one reference or null
  AVCallback* m_pStartDelegate;                  // one reference: forwards to this context
  std::atomic<std::int32_t> m_state{0};
  std::atomic<std::int32_t> m_roomState{0};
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
  AVRoomMultiInfoImpl* m_pRoomInfo = nullptr;  // one reference or null; guarded by m_roomMutex
  std::uint16_t m_authTypeOverride = 0;        // main thread, as the five below
  std::uint32_t m_bussTypeOverride = 0;
  std::string m_extraDataOverride;
  std::int32_t m_lastEnterServerCode = 0;
  std::string m_lastEnterServerText;
};

}  // namespace morvane::av
