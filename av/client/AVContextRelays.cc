// The context's relays of the room's and the engine's events: what the context keeps in step
// (the node report's user states, the remote render devices, the request-view logic's
// semi-automatic lists, the camera after a QoS push, device operations) before its room delegate
// hears the event. Every body runs on the main thread; events from other threads are posted
// there first.

#include "av/client/AVCaptureCtrl.h"
#include "av/client/AVContextImpl.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/Proxy/AVServices.h"
#include "av/client/SorelLog.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "avbase/common/AVObjectPtr.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {

constexpr char kRelayFile[] = "av_context_impl";

// The registry hands back a shared pointer, so the part stays alive for as long as the caller
// holds it. The result can be empty, and each caller here tests it before use.
template <typename T>
std::shared_ptr<T> RelayPart(const char* name) {
  return platform::ComponentRegistry::instance().get<T>(name);
}

}  // namespace

namespace {

// Gives 0 when the id manager cannot be had, and the caller below treats 0 as "no such member" and
// skips it. The manager comes with a reference, which is released before returning.
std::uint64_t RelayTinyId(const std::string& identifier) {
  OpenIdManager* ids = nullptr;
  if (!OpenIdManager::GetInstance(&ids)) return 0;
  const std::uint64_t tinyId = ids->IdentifierToTinyId(identifier);
  ids->Release();
  return tinyId;
}

}  // namespace

// Works in three passes over one event: the node report's user states, then the remote render
// devices, then the room delegate, which therefore finds the context already updated. Outside a
// completed entry the event is logged and dropped, so neither the counts nor the delegate see it.
void AVContextImpl::OnEndpointsUpdateInfo(std::int32_t eventId,
                                          const std::vector<std::string>& identifiers) {
  if (!OnMainOrPost("OnEndpointsUpdateInfo", [this, eventId, identifiers] {
        OnEndpointsUpdateInfo(eventId, identifiers);
      }))
    return;
  for (const std::string& id : identifiers) {
    SOREL_ENGINE_LOG(kRelayFile, "OnEndpointsUpdateInfo. eventid = %d, identifier = %s",
                     eventId, id.c_str());
  }
  if (m_roomState.load() != kAVRoomStateEnterOk) return;
  if (auto report = RelayPart<AVNodeReport>(kAVNodeReportName)) {
    const std::string self = GetIdentifier();
    for (const std::string& id : identifiers) {
      // Own and remote events take different paths. Own events set state 1 (camera, events 3 and
      // 4) or state 0 (audio, events 5 and 6) directly, while those of other members move a
      // running count.
      const bool own = id == self;
      switch (eventId) {
        case 3:
          own ? report->SetUserState(1, true) : void(++m_remoteCameraCount);
          break;
        case 4:
          own ? report->SetUserState(1, false) : void(--m_remoteCameraCount);
          break;
        case 5:
          own ? report->SetUserState(0, true) : void(++m_remoteAudioCount);
          break;
        case 6:
          own ? report->SetUserState(0, false) : void(--m_remoteAudioCount);
          break;
        default:
          break;
      }
    }
    // The remote states follow from the counts, so they stay true until the last member stops.
    // With a camera count of 0, event 3 for two remote members gives 2 and state 3 becomes true;
    // event 4 for one gives 1, still true; event 4 for the other gives 0 and false.
    report->SetUserState(3, m_remoteCameraCount > 0);
    report->SetUserState(2, m_remoteAudioCount > 0);
  }
  AVObjectPtr<AVRoomMultiImpl> room(m_pRoomMulti);
  if (!room) return;
  for (const std::string& id : identifiers) {
    const char* device = nullptr;
    switch (eventId) {
      case 3:
      case 4:
        device = kAVRemoteVideoDevice;
        break;
      case 7:
      case 8:
        device = kAVRemoteScreenVideoDevice;
        break;
      case 9:
      case 10:
        device = kAVRemoteMediaFileVideoDevice;
        break;
      default:
        break;
    }
    // The event id is the same for the whole list, so an event without a render device, such as 5
    // or 6, can leave the loop at the first member. The delegate below still hears it.
    if (device == nullptr) break;
    const bool on = eventId == 3 || eventId == 7 || eventId == 9;
    std::uint64_t tinyId = 0;
    if (on) {
      // A source that starts must belong to an endpoint the room knows. For event 9 that endpoint
      // must also report media video; otherwise this member is skipped and the loop goes on with
      // the next.
      AVEndpointImpl* endpoint = room->FindEndpoint(id);
      if (endpoint == nullptr || (eventId == 9 && !endpoint->HasMediaVideo())) continue;
      tinyId = endpoint->GetTinyId();
    } else {
      // For a source that stops, the id comes from the id manager and not from the room, so the
      // render entry can be removed even when the room no longer finds the endpoint.
      tinyId = RelayTinyId(id);
      if (tinyId == 0) continue;
    }
    // The acquired device carries a reference that the end of this pass releases. An early exit
    // added after this line has to release it too.
    AVCoreRemoteVideoDevice* render = AcquireRemoteVideoDevice(device);
    if (render == nullptr) continue;
    if (eventId == 3) {
      render->AddRenderTinyId(tinyId);
    } else if (on) {
      render->SetRenderTinyId(tinyId);
    } else {
      render->RemoveRenderTinyId(tinyId);
    }
    render->Release();
  }
  AVObjectPtr<IAVCoreRoomMultiDelegate> delegate(m_pRoomDelegate);
  if (delegate) delegate->OnEndpointsUpdateInfo(eventId, identifiers);
}

void AVContextImpl::OnPrivilegeDiffNotify(std::int32_t privilege) {
  if (!OnMainOrPost("OnPrivilegeDiffNotify", [this, privilege] { OnPrivilegeDiffNotify(privilege); }))
    return;
  SOREL_ENGINE_LOG(kRelayFile, "OnPrivilegeDiffNotify. privilege = %d.", privilege);
  AVObjectPtr<IAVCoreRoomMultiDelegate> delegate(m_pRoomDelegate);
  if (delegate) delegate->OnPrivilegeDiffNotify(privilege);
}

void AVContextImpl::OnSemiAutoRecvCameraVideo(const std::vector<std::string>& identifiers) {
  OnSemiAutoRecv(0, identifiers);
}

void AVContextImpl::OnSemiAutoRecvScreenVideo(const std::vector<std::string>& identifiers) {
  OnSemiAutoRecv(1, identifiers);
}

void AVContextImpl::OnSemiAutoRecvMediaFileVideo(const std::vector<std::string>& identifiers) {
  OnSemiAutoRecv(2, identifiers);
}

// Shared body of the three relays above. The value of which indexes the log and device tables
// without a check, so it must be 0 (camera), 1 (screen) or 2 (media file). The requested views are
// recorded first, then the render ids, and the delegate hears last.
void AVContextImpl::OnSemiAutoRecv(int which, const std::vector<std::string>& identifiers) {
  if (!OnMainOrPost("OnSemiAutoRecv",
                    [this, which, identifiers] { OnSemiAutoRecv(which, identifiers); }))
    return;
  static const char* const kLogs[3] = {"OnSemiAutoRecvCameraVideo. identifier = %s",
                                       "OnSemiAutoRecvScreenVideo. identifier = %s",
                                       "OnSemiAutoRecvMediaFileVideo. identifier = %s"};
  for (const std::string& id : identifiers) SOREL_ENGINE_LOG(kRelayFile, kLogs[which], id.c_str());
  if (m_roomState.load() != kAVRoomStateEnterOk) return;
  if (AVRoomMultiImpl* room = m_pRoomMulti) {
    AVRequestViewImpl* views = room->GetRequestViewLogic();
    // The camera list is replaced as a whole, with one view per member: three identifiers go with
    // three entries of {1, 1}, and an empty list is passed on as empty. Screen and media file read
    // element 0, so they need the test for an empty list.
    if (which == 0) {
      views->SetRequestViewList(identifiers,
                                std::vector<AVViewInfo>(identifiers.size(), AVViewInfo{1, 1}));
    } else if (!identifiers.empty()) {
      // The first member's source is the one the view logic keeps.
      const AVViewInfo view{which == 1 ? 2 : 3, 1};
      which == 1 ? views->SetRequestScreenView(identifiers[0], view)
                 : views->SetRequestMediaView(identifiers[0], view);
    }
  }
  static const char* const kDevices[3] = {kAVRemoteVideoDevice, kAVRemoteScreenVideoDevice,
                                          kAVRemoteMediaFileVideoDevice};
  // Without a render device the relay ends here: the view request above has been made, but no node
  // is recorded and the delegate is not told.
  AVCoreRemoteVideoDevice* render = AcquireRemoteVideoDevice(kDevices[which]);
  if (render == nullptr) {
    SOREL_ENGINE_LOG(kRelayFile, "ERROR. AV_ERR_DEVICE_NOT_EXIST. device == NULL.");
    return;
  }
  OpenIdManager* ids = nullptr;
  if (!OpenIdManager::GetInstance(&ids)) {
    // The device was acquired before the id manager was asked for, so this exit has to give its
    // reference back.
    render->Release();
    return;
  }
  for (const std::string& id : identifiers) {
    const std::uint64_t tinyId = ids->IdentifierToTinyId(id);
    which == 0 ? render->AddRenderTinyId(tinyId) : render->SetRenderTinyId(tinyId);
  }
  ids->Release();
  render->Release();
  if (auto recorder = RelayPart<AVNodeRecorder>(kAVNodeRecordName)) {
    recorder->RecordNodeInfo(21000, 21999, 0, 0);
  }
  AVObjectPtr<IAVCoreRoomMultiDelegate> delegate(m_pRoomDelegate);
  if (!delegate) return;
  if (which == 0) {
    delegate->OnSemiAutoRecvCameraVideo(identifiers);
  } else if (which == 1) {
    delegate->OnSemiAutoRecvScreenVideo(identifiers);
  } else {
    delegate->OnSemiAutoRecvMediaFileVideo(identifiers);
  }
}

void AVContextImpl::OnDisableAudioIssue() {
  if (!OnMainOrPost("OnDisableAudioIssue", [this] { OnDisableAudioIssue(); })) return;
  SOREL_ENGINE_LOG(kRelayFile, "AVContextImpl::OnDisableAudioIssue");
  AVObjectPtr<IAVCoreRoomMultiDelegate> delegate(m_pRoomDelegate);
  if (delegate) delegate->OnDisableAudioIssue();
}

void AVContextImpl::OnHwStateChangeNotify(std::int32_t isEncoder, std::int32_t isMain,
                                          std::int32_t soft, const std::string& identifier) {
  // Posted also from the main thread: the delegate hears it on a later turn of the main loop.
  PostAsync("OnHwStateChangeNotify", [this, isEncoder, isMain, soft, identifier] {
    // The delegate is read when the task runs, not when it is posted. If it was replaced in
    // between, the new one hears the event, and if it was dropped, nobody does.
    AVObjectPtr<IAVCoreRoomMultiDelegate> delegate(m_pRoomDelegate);
    if (delegate) delegate->OnHwStateChangeNotify(isEncoder, isMain, soft, identifier);
  });
}

void AVContextImpl::AudioLogic_OnDeviceStart(const std::string& deviceId, std::uint32_t result) {
  if (!OnMainOrPost("AudioLogic_OnDeviceStart",
                    [this, deviceId, result] { AudioLogic_OnDeviceStart(deviceId, result); }))
    return;
  // State 2 is the one EnterRoom also demands of a started context. In other states, or without a
  // device manager, the result is dropped. Operation 1 stands for a start, 2 for a stop in the
  // method below.
  if (m_state.load() == 2 && m_pAudioDeviceMgr != nullptr)
    m_pAudioDeviceMgr->OnDeviceOperation(1, deviceId, result);
}

void AVContextImpl::AudioLogic_OnDeviceStop(const std::string& deviceId, std::uint32_t result) {
  if (!OnMainOrPost("AudioLogic_OnDeviceStop",
                    [this, deviceId, result] { AudioLogic_OnDeviceStop(deviceId, result); }))
    return;
  if (m_state.load() == 2 && m_pAudioDeviceMgr != nullptr)
    m_pAudioDeviceMgr->OnDeviceOperation(2, deviceId, result);
}

void AVContextImpl::RoomLogic_OnRecvQosPush(const void*, void*, void* videoQos) {
  const auto* params = static_cast<const AVGVideoQosPush*>(videoQos);
  if (params == nullptr || params->entries[1] == nullptr) return;
  // The entry is copied and just three numbers travel on, so a task posted to the main thread does
  // not depend on the engine's structure outliving this call.
  const AVGQosStreamEntry main = *params->entries[1];
  RoomLogic_OnRecvQosPush_Internal(main.width, main.height, main.fps);
}

void AVContextImpl::RoomLogic_OnRecvQosPush_Internal(std::uint32_t width, std::uint32_t height,
                                                     std::uint32_t fps) {
  if (!OnMainOrPost("RoomLogic_OnRecvQosPush_Internal", [this, width, height, fps] {
        RoomLogic_OnRecvQosPush_Internal(width, height, fps);
      }))
    return;
  auto factory = RelayPart<AVDeviceFactory>(kAVDeviceFactoryName);
  AVCoreCamera* camera = factory ? factory->GetCamera() : nullptr;
  if (camera == nullptr) return;
  const int index = GetCaptureWidthIndex(static_cast<int>(width));
  // Frame rate and preset are applied independently. A width without a capture index (-1) still
  // changes the frame rate, and an fps of 0 still changes the preset. The delegate is told when
  // both were applied: a known width with fps 15 reaches it, the same width with fps 0 does not.
  if (fps != 0) camera->SetFrameRate(static_cast<std::int32_t>(fps));
  if (index == -1) return;
  camera->SetPreset(index);
  if (fps == 0) return;
  AVObjectPtr<IAVCoreRoomMultiDelegate> delegate(m_pRoomDelegate);
  if (delegate) {
    delegate->OnCameraSettingNotify(static_cast<std::int32_t>(width),
                                    static_cast<std::int32_t>(height),
                                    static_cast<std::int32_t>(fps));
  }
}

void AVContextImpl::RoomLogic_OnRecvCustomData(const AVRoomCustomData& data) {
  SOREL_ENGINE_LOG(kRelayFile, "RoomLogic_OnRecvCustomData data = %lld",
                   static_cast<long long>(data.data));
  // The engine's thread: the delegate hears it on the main loop.
  PostAsync("RoomLogic_OnRecvCustomData", [this, data] {
    AVObjectPtr<IAVCoreRoomMultiDelegate> delegate(m_pRoomDelegate);
    if (delegate) delegate->OnRecvCustomData(data);
  });
}

void AVContextImpl::RoomLogic_OnRoomEvent(std::uint32_t type, std::uint32_t subtype,
                                          const void* data) {
  // The event is handed on within the same call and data is passed uncopied, so the pointer has to
  // stay valid until the delegate returns.
  AVObjectPtr<IAVCoreRoomMultiDelegate> delegate(m_pRoomDelegate);
  if (delegate) {
    delegate->OnRoomEvent(static_cast<std::int32_t>(type), static_cast<std::int32_t>(subtype),
                          data);
  }
}

}  // namespace morvane::av
