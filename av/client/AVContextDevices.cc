// The context's engine core (session and room) and its audio and video devices around a room:
// made at entry, released at exit or after a failed entry.
//
// Thread: the main thread.

#include <arpa/inet.h>

#include "MediaEngine/include/LogWriter.h"
#include "av/client/AVAudioDeviceMgrImpl.h"
#include "av/client/AVCallbackOnMainThread.h"
#include "av/client/AVCaptureCtrl.h"
#include "av/client/AVContextImpl.h"
#include "av/client/AVContextRoomSteps.h"
#include "av/client/AVSdkVersionInfo.h"
#include "av/client/AVUtil.h"
#include "av/client/AppLogic/Multi/AVMultiAppLogicImpl.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/Proxy/AVServices.h"
#include "av/client/SorelLog.h"
#include "av/client/data_report/node_report/AVNodeReportImpl.h"
#include "av/client/data_report/node_report/AVQualityReport.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "av/client/room_multi/AVRoomMultiInfoImpl.h"
#include "avbase/common/AVObjectPtr.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/Clock.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

// GetDeviceById hands over a reference, which is released once the video logic has been given the
// renderer. Without a device manager the renderer passed on is null.
void AVContextImpl::SetRemoteVideoRender(bool hwStateCallback) {
  AVGVideoLogic* video = nullptr;
  if (!GetVideoLogic(&video)) return;
  AVObject* render = nullptr;
  {
    // Covers only the lookup; the video logic is called after the lock is released, so it cannot
    // block others that need the manager.
    std::lock_guard<std::mutex> g(m_videoDeviceMutex);
    if (m_pVideoDeviceMgr != nullptr)
      render = m_pVideoDeviceMgr->GetDeviceById(kAVRemoteVideoDevice);
  }
  video->SetVideoRender(render);
  // This object travels as the raw context pointer and comes back in OnHwStateChangeCallback.
  if (hwStateCallback)
    video->SetHwStateChangeCallback(&AVContextImpl::OnHwStateChangeCallback, this);
  if (render != nullptr) render->Release();
  video->Release();
}

// Builds the session first, then the room on top of it, then starts the streams. If no session can
// be made it returns false with the session cleared and the previous room object left in place. A
// missing video logic is not a failure: the streams are skipped and the result is still true.
bool AVContextImpl::InitZURUVCore() {
  SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "InitZURUVCore");
  ctxroom::CtxNode(10000, 10300, 0);
  SetSession(nullptr);
  AVGSession* session = nullptr;
  if (auto factory = ctxroom::RoomPart<AVGSessionFactory>(kAVGSessionFactoryName)) {
    // A refused creation resets the pointer, so the one null test below covers both a missing
    // factory and a failed call.
    if (!factory->CreateSession(m_pSinkMgr, &session)) session = nullptr;
  }
  if (session == nullptr) {
    SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "ERROR. Init failed.");
    ctxroom::CtxNode(10000, 10400, 1);
    return false;
  }
  SetSession(session);
  // The room is made, and registers its sink, before it is published.
  auto* room = new AVRoomMultiImpl(m_pRoomInfo, m_pMultiAppLogic, m_pStatsReport, session,
                                   m_pRoomDelegateAdapter);
  // The local reference is given up only after the room has been constructed with the session.
  session->Release();
  if (m_pRoomMulti != nullptr) {
    m_pRoomMulti->Destroy();
    ctxroom::DropRef(m_pRoomMulti);
  }
  m_pRoomMulti = room;
  SetRoom(room);
  AVGVideoLogic* video = nullptr;
  if (GetVideoLogic(&video)) {
    video->AsynStartStream(1);
    video->AsynStartStream(2);
    video->EnableSubHDMode(true);
    video->SetSubVideoSetting(2);
    video->StartSubEncode();
    video->AsynStartSubDecode();
    video->Release();
  }
  ctxroom::CtxNode(10000, 10400, 0);
  return true;
}

// Undoes the video steps of InitZURUVCore one for one, and does so before the session is cleared.
// The room goes last.
void AVContextImpl::UninitZURUVCore() {
  SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "UninitZURUVCore");
  ctxroom::CtxNode(40000, 40700, 0);
  AVGVideoLogic* video = nullptr;
  if (GetVideoLogic(&video)) {
    video->AsynStopStream(1);
    video->AsynStopStream(2);
    video->EnableSubHDMode(false);
    video->SetSubVideoSetting(0);
    video->StopSubEncode();
    video->AsynStopSubDecode();
    video->Release();
  }
  SetSession(nullptr);
  if (m_pRoomMulti != nullptr) {
    m_pRoomMulti->Destroy();
    // The published room is cleared before the reference is dropped, so the pointer others look up
    // does not outlast the object.
    SetRoom(nullptr);
    ctxroom::DropRef(m_pRoomMulti);
  }
  ctxroom::CtxNode(40000, 40800, 0);
}

// First link of the entry chain: InitAudio_OnComplete leads to InitVideoDevice, and
// InitVideo_OnComplete to RequestToEnterRoom. A manager left from an earlier call is reused.
// Having none is reported through InitAudio_OnComplete, so the entry ends by the ordinary failure
// path.
void AVContextImpl::InitAudioDevice() {
  ctxroom::CtxNode(10000, 10500, 0);
  if (m_pAudioDeviceMgr == nullptr) {
    if (auto factory = ctxroom::RoomPart<AVDeviceFactory>(kAVDeviceFactoryName)) {
      m_pAudioDeviceMgr = factory->CreateAudioDeviceMgr();
    }
  }
  // Without a factory's manager the device layer's own serves.
  if (m_pAudioDeviceMgr == nullptr) m_pAudioDeviceMgr = AVAudioDeviceMgrForContext::Create();
  if (m_pAudioDeviceMgr == nullptr) {
    InitAudio_OnComplete(AV_ERR_DEVICE_NOT_EXIST, "no audio device manager");
    return;
  }
  ctxroom::StartDeviceEnum(m_pAudioDeviceMgr, m_pInitAudioDelegate);
}

void AVContextImpl::InitAudio_OnComplete(std::int32_t code, const std::string& message) {
  // When the call is not to go on here, the lambda repeats it with its own copies of code and
  // message, and this run ends.
  if (!OnMainOrPost("InitAudio_OnComplete",
                    [this, code, message] { InitAudio_OnComplete(code, message); }))
    return;
  // A completion that arrives after the entry was given up or finished is ignored; otherwise it
  // would push a dead entry forward.
  if (m_roomState.load() != kAVRoomStateEntering) return;
  ctxroom::CtxNode(10000, 10600, code);
  // Being in the requested state already counts as success. Any other code goes to the log and the
  // node report, while the entry itself ends with the general AV_ERR_FAILED.
  if (code == 0 || code == AV_ERR_HAS_IN_THE_STATE) {
    InitVideoDevice();
    return;
  }
  SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "ERROR. Enum audio device failed. ret_code = %d.", code);
  OnEnterRoomComplete(AV_ERR_FAILED, kAVTextEnumAudioFailed);
}

// Unlike audio there is no fallback manager: without one from the factory the entry fails.
void AVContextImpl::InitVideoDevice() {
  ctxroom::CtxNode(10000, 10700, 0);
  AVCoreDeviceMgr* mgr = nullptr;
  {
    std::lock_guard<std::mutex> g(m_videoDeviceMutex);
    if (m_pVideoDeviceMgr == nullptr) {
      if (auto factory = ctxroom::RoomPart<AVDeviceFactory>(kAVDeviceFactoryName)) {
        m_pVideoDeviceMgr = factory->CreateVideoDeviceMgr();
      }
    }
    // A reference of its own keeps the manager alive while the enumeration is started outside the
    // lock. Under the lock, a callback on this thread that reached AcquireVideoDeviceMgr would
    // lock the same mutex twice.
    mgr = TryAddRef(m_pVideoDeviceMgr);
  }
  if (mgr == nullptr) {
    InitVideo_OnComplete(AV_ERR_DEVICE_NOT_EXIST, "no video device manager");
    return;
  }
  ctxroom::StartDeviceEnum(mgr, m_pInitVideoDelegate);
  mgr->Release();
}

void AVContextImpl::InitVideo_OnComplete(std::int32_t code, const std::string& message) {
  if (!OnMainOrPost("InitVideo_OnComplete",
                    [this, code, message] { InitVideo_OnComplete(code, message); }))
    return;
  // Same guard as for audio: without it a late result could request entry to a room that is no
  // longer being entered.
  if (m_roomState.load() != kAVRoomStateEntering) return;
  ctxroom::CtxNode(10000, 10800, code);
  if (code == 0 || code == AV_ERR_HAS_IN_THE_STATE) {
    SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "Enum video device successfully.");
    RequestToEnterRoom();
    return;
  }
  SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile,
                   "ERROR. Enum video device failed. enum_video_ret_code_ = %d.", code);
  OnEnterRoomComplete(AV_ERR_FAILED, kAVTextEnumVideoFailed);
}

void AVContextImpl::UninitAudioDeviceMgr() {
  ctxroom::CtxNode(40000, 40300, 0);
  if (m_pAudioDeviceMgr != nullptr) {
    m_pAudioDeviceMgr->Uninit();
    ctxroom::DropRef(m_pAudioDeviceMgr);
  }
  ctxroom::CtxNode(40000, 40400, 0);
}

void AVContextImpl::UninitVideoDeviceMgr() {
  ctxroom::CtxNode(40000, 40500, 0);
  AVCoreDeviceMgr* old = nullptr;
  {
    // The pointer is taken out under the lock and shut down outside it. From then on
    // AcquireVideoDeviceMgr finds no manager, while callers that already hold a reference keep
    // theirs.
    std::lock_guard<std::mutex> g(m_videoDeviceMutex);
    old = m_pVideoDeviceMgr;
    m_pVideoDeviceMgr = nullptr;
  }
  if (old != nullptr) {
    old->Uninit();
    old->Release();
  }
  ctxroom::CtxNode(40000, 40600, 0);
}

// The caller owns the returned reference and must release it; null means there is no manager.
AVCoreDeviceMgr* AVContextImpl::AcquireVideoDeviceMgr() {
  std::lock_guard<std::mutex> g(m_videoDeviceMutex);
  return TryAddRef(m_pVideoDeviceMgr);
}

// On success the reference from GetDeviceById passes to the caller. The manager's own reference is
// needed only for the lookup.
AVCoreRemoteVideoDevice* AVContextImpl::AcquireRemoteVideoDevice(const char* name) {
  AVCoreDeviceMgr* mgr = AcquireVideoDeviceMgr();
  if (mgr == nullptr) return nullptr;
  AVObject* device = mgr->GetDeviceById(name);
  mgr->Release();
  auto* remote = dynamic_cast<AVCoreRemoteVideoDevice*>(device);
  // A device of another type fails the cast, and its reference has to be released here because the
  // caller only gets null.
  if (remote == nullptr && device != nullptr) device->Release();
  return remote;
}

void AVContextImpl::ReleaseOperatingFlags() {
  if (m_pAudioDeviceMgr != nullptr) m_pAudioDeviceMgr->ReleaseOperatingFlags();
  // Held during the manager's call as well, so that call must not come back to a method that takes
  // this mutex.
  std::lock_guard<std::mutex> g(m_videoDeviceMutex);
  if (m_pVideoDeviceMgr != nullptr) m_pVideoDeviceMgr->ReleaseOperatingFlags();
}

// The parameters of the control role come first; the default ones serve when there is no role or
// it has none.
void AVContextImpl::InitCameraSetting() {
  auto factory = ctxroom::RoomPart<AVDeviceFactory>(kAVDeviceFactoryName);
  AVCoreCamera* camera = factory ? factory->GetCamera() : nullptr;
  if (camera == nullptr) return;
  AVConfigValue video;
  if (AVCoreTorvelEngineCtrl* ctrl = EngineCtrl()) {
    if (m_pRoomInfo != nullptr && !m_pRoomInfo->GetControlRole().empty()) {
      video = ctrl->GetRoleVideoParam(m_pRoomInfo->GetControlRole());
    }
    if (video.IsNull()) video = ctrl->GetDefaultVideoParam();
  }
  std::int32_t fps = 0, width = 0, height = 0;
  if (video.IsObject()) {
    // −1 marks a field that is absent from the configuration.
    fps = AVConfigInt(video, "fps", -1);
    width = AVConfigInt(video, "format_fix_width", -1);
    height = AVConfigInt(video, "format_fix_height", -1);
  }
  if (width > 0 && height > 0) {
    // Only the width picks the size; the height merely has to be positive. Width 640 without a
    // rate gives index 3 at 15 fps. A width outside the table, such as 1000, leaves the camera
    // setting as it was.
    const int index = GetCaptureWidthIndex(width);
    if (index >= 0) camera->SetWebConfig(index, fps == -1 ? 15 : fps);
    return;
  }
  SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile,
                   "ERROR. Camera setting is not valid. width = %d, height = %d, fps = %d.", width,
                   height, fps);
}

void AVContextImpl::OperateMicAndSpeaker() {
  AVCoreAudioCtrl* ctrl = TryAddRef(GetAudioCtrl());
  if (ctrl == nullptr) return;
  if (m_pRoomInfo != nullptr) {
    SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile,
                     "AVContextImpl::OperateMicAndSpeaker. audio_output_mode = %d.",
                     m_pRoomInfo->GetAudioOutputMode());
    ctrl->SetAudioOutputMode(static_cast<std::uint32_t>(m_pRoomInfo->GetAudioOutputMode()));
    ctrl->EnableMic(m_pRoomInfo->GetEnableMic(), nullptr);
    ctrl->EnableSpeaker(m_pRoomInfo->GetEnableSpeaker(), nullptr);
    // Must come after the first SetAudioOutputMode, since it overrides it: in scene 3 the mode
    // ends at 1 whatever the room info asked for.
    if (m_pRoomInfo->GetEngineScene() == 3) ctrl->SetAudioOutputMode(1);
  }
  ctrl->Release();
}

// Static entry point for the video logic; the context is the object registered in
// SetRemoteVideoRender. Without an OpenIdManager the notification still goes out, with an empty
// identifier.
void AVContextImpl::OnHwStateChangeCallback(const AVGHwStateResult* result, void* context) {
  if (result == nullptr) return;
  SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile,
                   "DetectHwStateChange LocalHwStateCallback result=%p, IsEnc=%d IsMain=%d "
                   "uin=%llu SwithSoft=%d",
                   static_cast<const void*>(result), result->isEncoder, result->isMain,
                   static_cast<unsigned long long>(result->uin), result->switchToSoft);
  auto* self = static_cast<AVContextImpl*>(context);
  if (self == nullptr) return;
  std::string identifier;
  OpenIdManager* ids = nullptr;
  if (OpenIdManager::GetInstance(&ids)) {
    identifier = ids->TinyIdToIdentifier(result->uin);
    ids->Release();
  }
  self->OnHwStateChangeNotify(static_cast<std::int32_t>(result->isEncoder),
                              static_cast<std::int32_t>(result->isMain),
                              static_cast<std::int32_t>(result->switchToSoft), identifier);
}

void AVContextImpl::RelayCameraSettingNotify(std::int32_t width, std::int32_t height,
                                             std::int32_t fps) {
  AVObjectPtr<IAVCoreRoomMultiDelegate> delegate(m_pRoomDelegate);
  if (delegate) delegate->OnCameraSettingNotify(width, height, fps);
}

}  // namespace morvane::av
