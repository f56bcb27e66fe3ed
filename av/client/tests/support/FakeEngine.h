#pragma once
// A fake audio/video engine behind the object API's engine-side interfaces, doing what the
// engine's contract says and no more: one live context proxy at a time, the context's refusals,
// completions on later main-loop turns, scripted rooms and members, remote video pushed from a
// worker thread (delivered on the main loop) and audio data from a thread named "audio".
//
// `FakeEngine::Install()` registers the context factory (and the named services) in the
// component registry; `Uninstall()` removes them. Everything runs on the test's main loop.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "av/client/Proxy/AVAudioCtrlProxy.h"
#include "av/client/Proxy/AVContextProxy.h"
#include "av/client/Proxy/AVDeviceMgr.h"
#include "av/client/Proxy/AVEndpoint.h"
#include "av/client/Proxy/AVRoomProxy.h"
#include "av/client/Proxy/AVServices.h"
#include "av/client/Proxy/AVTorvelEngineCtrl.h"
#include "av/client/Proxy/AVVideoCtrlProxy.h"
#include "av/client/Proxy/IAVCoreRoomMultiDelegate.h"
#include "av/client/SorelLog.h"

namespace avclient_test {

using namespace morvane::av;  // test support only

class FakeContextProxy;

struct FakeMember {
  std::string id;
  bool audio = false, camera = false, screen = false, media = false, linked = false;
};

class FakeEndpoint : public AVEndpoint {
 public:
  explicit FakeEndpoint(FakeMember m) : member(std::move(m)) {}
  std::string GetId() const override { return member.id; }
  bool IsLinkedRoomUser() const override { return member.linked; }
  bool HasAudio() const override { return member.audio; }
  bool HasCameraVideo() const override { return member.camera; }
  bool HasScreenVideo() const override { return member.screen; }
  bool HasMediaVideo() const override { return member.media; }
  bool MuteAudio(bool) override { return false; }
  FakeMember member;
};

struct FakeViewRequest {
  std::vector<std::string> identifiers;
  std::vector<AVViewInfo> views;
};

class FakeRoomProxy : public AVRoomProxy {
 public:
  explicit FakeRoomProxy(FakeContextProxy* owner) : m_owner(owner) {}
  std::uint32_t GetRoomId() override;
  std::string GetQualityTips() override;
  bool GetQualityParam(AVRoomQualityParam* out) override;
  void SetNetType(std::uint32_t type) override { netType = type; }
  bool GetStatisticsParam(AVRoomStatistics* out) override;
  std::int32_t RequestViewList(const std::vector<std::string>& identifiers,
                               const std::vector<AVViewInfo>& views,
                               AVRoomCompletion completion) override;
  std::int32_t CancelAllView(AVRoomCompletion completion) override;
  std::int32_t RequestAudioList(const std::vector<std::string>& identifiers) override;
  std::int32_t CancelAudioList() override;
  std::int32_t GetEndpointCount() override;
  std::vector<AVEndpoint*> GetEndpointList() override;
  AVEndpoint* GetEndpointById(const std::string& identifier) override;
  std::int32_t ChangeAuthority(std::uint64_t bits, const std::string& buffer,
                               AVRoomCompletion completion) override;
  std::int32_t ChangeAVControlRole(const std::string& role, std::uint64_t value,
                                   const std::string& text, AVCallback* callback) override;
  std::int32_t ChangeAVControlRoleOnly(const std::string& role,
                                       AVRoomCompletion completion) override;
  std::int32_t LinkRoom(std::uint32_t roomId, const std::string& identifier,
                        const std::string& authBuffer, AVCallback* callback) override;
  std::int32_t UnlinkRoom(AVCallback* callback) override;
  bool FillCustomData(std::uint64_t data) override;

  std::uint32_t netType = 0;
  std::vector<FakeViewRequest> viewRequests;
  // View completions held back until `AnswerViewRequests` when set.
  bool holdViewAnswers = false;
  std::vector<std::pair<AVRoomCompletion, std::int32_t>> heldViewAnswers;
  std::int32_t nextViewResult = 0;
  void AnswerHeldViews();
  std::vector<std::string> audioRequests;
  std::optional<std::uint64_t> customData;
  std::vector<std::string> roleChanges;

 private:
  AVRoomProxy* room();  // null when the owner has no live room
  FakeContextProxy* m_owner;
};

class FakeVideoCtrlProxy : public AVVideoCtrlProxy {
 public:
  explicit FakeVideoCtrlProxy(FakeContextProxy* owner) : m_owner(owner) {}
  std::string GetQualityTips() override { return "video tips"; }
  std::int32_t EnableCamera(std::int32_t cameraId, bool enable, AVEnableCallbackSafe* callback,
                            bool autoRequestSeat) override;
  std::int32_t SwitchCamera(std::int32_t cameraId, AVSwitchCallbackSafe* callback) override;
  std::int32_t RequestRoomAVSeat(std::int32_t kind, bool, bool) override;
  std::int32_t SetRotation(std::int32_t) override { return 0; }
  std::int32_t EnableScreen(bool enable, AVEnableCallbackSafe* callback) override;
  void SetScreenCropRect(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) override {
    cropRect = {l, t, r, b};
  }
  void SetLocalVideoPreviewCallback(AVVideoFrameHook hook) override { hooks[0] = std::move(hook); }
  void SetLocalVideoPreProcessCallback(AVVideoFrameHook hook) override {
    hooks[1] = std::move(hook);
  }
  void SetRemoteVideoPreviewCallback(AVVideoFrameHook hook) override { hooks[2] = std::move(hook); }
  void SetRemoteScreenVideoPreviewCallback(AVVideoFrameHook hook) override {
    hooks[3] = std::move(hook);
  }
  void SetRemoteMediaFileVideoPreviewCallback(AVVideoFrameHook hook) override {
    hooks[4] = std::move(hook);
  }
  void SetLocalScreenVideoPreviewCallback(AVVideoFrameHook hook) override {
    hooks[5] = std::move(hook);
  }
  std::int32_t SetLocalCameraRawCallback(AVCameraRawHook) override { return 0; }
  std::int32_t EnableExternalCapture(bool enable, bool, AVEnableCallbackSafe* callback) override;
  std::int32_t FillExternalCaptureFrame(VideoFrame* frame) override;
  bool InputBeautyParam(float) override { return true; }
  bool InputWhiteningParam(float) override { return true; }
  bool IsFrontCamera() override { return false; }
  void SwitchBackground(bool) override {}
  void SwitchDecode(bool) override {}
  void SwitchEncode(bool) override {}

  // Hook slots: 0 local preview, 1 local pre-process, 2 remote, 3 remote screen, 4 remote media,
  // 5 local screen.
  AVVideoFrameHook hooks[6];
  int RegisteredHookCount() const;
  // A frame made on a worker thread; the hook runs on the main loop.
  void PushRemoteFrameFromWorker(int hook, VideoFrame frame, std::vector<std::uint8_t> pixels);

  std::optional<std::int32_t> screenRefusal;  // EnableScreen answers it when set
  // A camera request accepted while another waits (the real engine refuses it with 1002), and
  // the result the next accepted camera request completes with.
  bool cameraOverlaps = false;
  std::int32_t cameraResult = 0;
  std::vector<std::int32_t> cropRect;
  struct Filled {
    VideoFrame frame;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Filled> filled;
  std::vector<std::pair<std::int32_t, bool>> seatRequests;

 private:
  bool InRoom() const;
  FakeContextProxy* m_owner;
  bool m_pending = false;
};

class FakeAudioCtrlProxy : public AVAudioCtrlProxy {
 public:
  explicit FakeAudioCtrlProxy(FakeContextProxy* owner) : m_owner(owner) {}
  ~FakeAudioCtrlProxy() override;
  void PauseAudio() override {}
  void ResumeAudio() override {}
  std::uint32_t GetMicVolume() override { return 30; }
  std::uint32_t GetMicDynamicVolume() override { return 5; }
  bool EnableMic(bool enable, AVEnableCallbackSafe* callback) override;
  bool EnableSpeaker(bool enable, AVEnableCallbackSafe* callback) override;
  std::int32_t GetMicState() override { return micOn ? 1 : 0; }
  std::int32_t GetSpeakerState() override { return speakerOn ? 1 : 0; }
  bool SetAudioOutputMode(std::uint32_t mode) override { return acceptOutputMode; }
  std::int32_t FillExternalAudioFrame(const std::uint8_t*, std::uint32_t, std::uint32_t,
                                      std::uint32_t, std::uint32_t) override;
  void EnableExternalCap(bool) override {}
  std::string GetQualityTips() override { return "audio tips"; }
  bool EnableLoopback(bool) override { return true; }
  void GetAudioEngineParam(const std::string& name, std::string* value) override;
  std::int32_t RegistAudioDataCallback(std::int32_t type,
                                       IAVAudioFrameReceivedDelegate* receiver) override;
  std::int32_t UnregistAudioDataCallback(std::int32_t type) override;
  std::int32_t UnregistAudioDataCallbackAll() override;
  std::int32_t SetAudioDataFormat(std::int32_t type, AudioFrameDesc desc) override;
  std::int32_t GetAudioDataFormat(std::int32_t type, AudioFrameDesc* desc) override;
  std::int32_t SetAudioDataVolume(std::int32_t, float) override { return 0; }
  std::int32_t GetAudioDataVolume(std::int32_t, float* v) override {
    *v = 0.5f;
    return 0;
  }
  std::int32_t SetAudioDataDBVolume(std::int32_t, std::int32_t) override { return 0; }
  std::int32_t GetAudioDataDBVolume(std::int32_t, std::int32_t* v) override {
    *v = -3;
    return 0;
  }
  std::int32_t GetAudioCategory(std::int32_t* c) override {
    *c = 2;
    return 0;
  }
  std::int32_t SetVoiceChangeType(std::int32_t) override { return 0; }
  void EnableVAD(bool e) override { vad = e; }
  bool IsVADEnable() override { return vad; }
  std::uint32_t GetPlayVolume() override { return 80; }
  void SetPlayVolume(std::uint32_t) override {}
  std::int32_t SetSpeakerAudioVolume(const std::vector<std::string>& ids,
                                     const std::vector<float>& volumes,
                                     const std::vector<float>& fadeIn,
                                     const std::vector<float>& fadeOut,
                                     AVEnableCallbackSafe* callback) override;
  std::int32_t GetDynamicVolume(const std::string&) override { return 7; }
  std::int32_t ChangeAudioCategory(std::uint32_t) override { return 0; }

  // Calls the receiver of `type` from a thread named "audio" and waits for it; the receiver's
  // answer, or -1 when none is registered.
  std::int32_t DeliverFromAudioThread(std::int32_t type, AudioFrame* frame);

  bool micOn = false, speakerOn = false, vad = false, acceptOutputMode = true;
  std::map<std::int32_t, AudioFrameDesc> formats;

 private:
  bool InRoom() const;
  FakeContextProxy* m_owner;
  std::mutex m_receiverMutex;
  std::map<std::int32_t, IAVAudioFrameReceivedDelegate*> m_receivers;  // one reference each
};

class FakeCloudCtrl : public AVCloudTorvelEngineCtrl {
 public:
  std::int32_t SetDefaultParam(const std::string& json) override;
  std::vector<std::string> received;
};

class FakeCustomCtrl : public AVCustomTorvelEngineCtrl {
 public:
  std::int32_t AddParamByRole(const std::string& role, const std::string& json) override;
  void Clear() override { roles.clear(); }
  std::int32_t GetParamCount() override { return static_cast<std::int32_t>(roles.size()); }
  std::string GetRoleByIndex(std::int32_t index) override;
  bool HasRole(const std::string& role) override;
  std::string GetParamByRole(const std::string& role) override;
  std::string GetDefaultRole() override;
  std::int32_t SetDefaultRole(const std::string& role) override;
  struct Role {
    std::string name;
    std::string json;
    int isDefault = 0;
  };
  std::vector<Role> roles;
};

class FakeDevice : public AVCameraDevice {
 public:
  void* GetPreviewLayer() override { return &layer; }
  void* GetCaptureSession() override { return &session; }
  int layer = 0, session = 0;

  const std::string& GetId() const override { return info.id; }
  const std::string& GetType() const override { return type; }
  const Info& GetInfo() const override { return info; }
  void SetInfo(const Info& i) override { info = i; }
  bool IsSelected() const override { return selected; }
  void SetSelected(bool s) override { selected = s; }
  void SetSendFrameToEncCallback(AVVideoFrameCallback, void*) override {}
  AVVideoFrameCallback GetSendFrameToEncCallback() const override { return nullptr; }
  void* GetSendFrameToEncCustomData() const override { return nullptr; }
  void SetPreviewCallback(AVVideoFrameCallback, void*) override {}
  std::int32_t SetPreviewParam(const std::string&, std::uint32_t, std::uint32_t,
                               std::int32_t) override {
    return 1006;
  }
  std::int32_t SetPreviewParamForAll(std::uint32_t, std::uint32_t, std::int32_t) override {
    return 1006;
  }
  AVVideoFrameCallback GetPreviewCallback() override { return nullptr; }
  void* GetPreviewCustomData() override { return nullptr; }
  void SetPreTreatmentCallback(AVVideoFrameCallback, void*) override {}
  std::string type = "\\video\\camera";
  Info info;
  bool selected = false;
};

// Hands out the camera (when there is one) by type; the rest answers empty.
class FakeDeviceMgr : public AVDeviceMgr {
 public:
  std::int32_t GetDeviceByType(const std::string& type, AVDevice*** out) override;
  void SetDeviceOperationCallback(AVDeviceOperationCallback, void*) override {}
  void SetDeviceChangeCallback(AVDeviceChangeCallback, void*) override {}
  void SetDeviceDetectCallback(AVDeviceDetectCallback, void*) override {}
  void EnableInputDevice(bool) override {}
  void EnableOutputDevice(bool) override {}
  bool IsInputDeviceEnabled() override { return false; }
  bool IsOutputDeviceEnabled() override { return false; }
  std::int32_t GetInputDeviceCount() override { return 0; }
  AVDevice* GetInputDevice(std::int32_t) override { return nullptr; }
  std::int32_t GetOutputDeviceCount() override { return 0; }
  AVDevice* GetOutputDevice(std::int32_t) override { return nullptr; }
  std::int32_t SelectInputDevice(const std::string&, bool) override { return 1; }
  std::int32_t SelectOutputDevice(const std::string&, bool) override { return 1; }
  void ClearSelectedDevice(bool) override {}
  std::int32_t GetSelectedInputDeviceCount() override { return 0; }
  AVDevice* GetSelectedInputDevice(std::int32_t) override { return nullptr; }
  std::int32_t GetSelectedOutputDeviceCount() override { return 0; }
  AVDevice* GetSelectedOutputDevice(std::int32_t) override { return nullptr; }
  AVDevice* GetDeviceById(const std::string&) override { return nullptr; }
  std::int32_t GetDeviceState(const std::string&) override { return 0; }
  bool hasCamera = false;
  FakeDevice camera;
};

// The engine's room states.
enum FakeRoomState {
  kFakeNoRoom = 0,
  kFakeEntering = 1,
  kFakeEntered = 2,
  kFakeExiting = 3,
  kFakeSwitching = 4
};

class FakeContextProxy : public AVContextProxy {
 public:
  FakeContextProxy();
  ~FakeContextProxy() override;

  void Start(const AVContext::StartParam& param, AVCallback* callback) override;
  std::int32_t Stop() override;
  std::int32_t GetState() override { return state; }
  void EnterRoom(IAVCoreRoomMultiDelegate* delegate, const AVContext::EnterParam& param) override;
  void SwitchRoom(std::uint32_t roomId) override;
  std::int32_t ExitRoom() override;
  void InitNetType(std::int32_t type) override { netType = type; }
  AVRoomProxy* GetRoomProxy() override;
  AVAudioCtrlProxy* GetAudioCtrlProxy() override;
  AVVideoCtrlProxy* GetVideoCtrlProxy() override;
  AVDeviceMgr* GetDeviceMgr() override { return state == 2 ? &devices : nullptr; }
  AVCloudTorvelEngineCtrl* GetCloudTorvelEngineCtrl() override;
  AVCustomTorvelEngineCtrl* GetCustomTorvelEngineCtrl() override;
  std::int32_t SetLogLevel(std::int32_t level) override {
    logLevel = level;
    return 0;
  }
  std::int32_t GetLogLevel() override { return logLevel; }

  // Scripted engine events (on the main thread).
  void AddMember(FakeMember member);
  void RemoveMember(const std::string& id);
  void RaiseDisconnect(std::int32_t reason);
  IAVCoreRoomMultiDelegate* Delegate() const { return m_delegate; }
  // Expires when the proxy (and the parts it holds) is gone: main-loop tasks of the parts that
  // touch them check it, and still answer their callbacks when it has expired.
  std::weak_ptr<bool> Alive() const { return m_alive; }

  std::int32_t state = 0;
  std::int32_t roomState = kFakeNoRoom;
  std::int32_t netType = 0;
  std::int32_t logLevel = 0;
  std::int32_t switchResult = 0;
  std::optional<std::int32_t> enterResult;  // scripted server answer (default 0)
  std::uint32_t engineCtrlType = 0;
  AVContext::StartParam lastStart;
  std::optional<AVContext::EnterParam> lastEnter;
  std::map<std::string, std::unique_ptr<FakeEndpoint>> members;
  FakeRoomProxy roomProxy{this};
  FakeVideoCtrlProxy videoProxy{this};
  FakeAudioCtrlProxy audioProxy{this};
  FakeCloudCtrl cloudCtrl;
  FakeCustomCtrl customCtrl;
  FakeDeviceMgr devices;
  AVRoomEventTimeConsume timeConsume;
  AVRoomQualityParam quality;
  bool qualityValid = true;

 private:
  void SetDelegate(IAVCoreRoomMultiDelegate* delegate);
  IAVCoreRoomMultiDelegate* m_delegate = nullptr;  // one reference while an entry lasts
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Registers the fake engine (and named services) in the component registry.
class FakeEngine {
 public:
  static void Install();
  static void Uninstall();
  // The live context proxy the factory made last (null once it is gone).
  static FakeContextProxy* Current();
  // Lines written through the engine's log writer and the console.
  static std::vector<std::string> EngineLines();
  static std::vector<std::string> ConsoleLines();
  static void ClearLines();
  static std::vector<std::pair<bool, bool>> HwChoices();
  static std::vector<std::string> TwoSecondDirs();
};

}  // namespace avclient_test
