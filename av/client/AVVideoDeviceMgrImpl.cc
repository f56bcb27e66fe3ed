#include "av/client/AVVideoDeviceMgrImpl.h"

#include "MediaEngine/include/LogWriter.h"
#include "av/client/AVDevicePorts.h"
#include "av/client/AVRemoteVideoDevice.h"
#include "avbase/common/MainThreadTask.h"

#define VDM_LOG(level, ...) AVLOG((level), "Client", __VA_ARGS__)

namespace morvane::av {

namespace {

constexpr char kVdmNotOnMain[] = "ERROR. AV_ERR_NOT_ON_MAIN_THREAD.";
constexpr char kVdmNoRoom[] = "ERROR. AV_ERR_ROOM_NOT_EXIST.";

AVDevice::Info VdmInfo(const std::string& id, bool all) {
  AVDevice::Info info;
  info.id = id;
  if (all) info.name = info.description = id;
  return info;
}

}  // namespace

void PostDeviceOperation(AVMultiThreadObjectBase* bound, CAsynCall* calls, std::int32_t oper,
                         const std::string& deviceId, std::int32_t retCode) {
  AVMainThreadTaskSchedule* schedule = nullptr;
  if (!AVMainThreadTaskSchedule::GetInstance(&schedule)) return;
  schedule->PostTaskAsync(bound,
                          calls->MakeAsynCall("OnDeviceOperation", [oper, deviceId, retCode] {
                            if (!IsOnMainThread()) {
                              VDM_LOG(1, "AV_ASSERT %s", kVdmNotOnMain);
                              return;
                            }
                            auto ctx = GetAVDeviceContext();
                            if (ctx == nullptr || !ctx->IsInRoom()) {
                              VDM_LOG(1, "AV_ASSERT %s", kVdmNoRoom);
                              return;
                            }
                            if (AVVideoDeviceMgrImpl* mgr = ctx->GetVideoDeviceMgr())
                              mgr->OnDeviceOperation(oper, deviceId, retCode);
                          }));
  schedule->Release();
}

AVVideoDeviceMgrImpl* AVVideoDeviceMgrImpl::Create() { return new AVVideoDeviceMgrImpl(); }

AVVideoDeviceMgrImpl::AVVideoDeviceMgrImpl()
    : enum_callback_(new VideoEnumDeviceCallback<AVVideoDeviceMgrImpl>(this)) {
  VDM_LOG(2, "AVVideoDeviceMgrImpl::AVVideoDeviceMgrImpl");
}

AVVideoDeviceMgrImpl::~AVVideoDeviceMgrImpl() {
  if (init_callback_ != nullptr) init_callback_->Release();
  init_callback_ = nullptr;
  if (is_inited_) Uninit();
  VDM_LOG(2, "AVVideoDeviceMgrImpl::~AVVideoDeviceMgrImpl");
  enum_callback_->Release();
}

bool AVVideoDeviceMgrImpl::InRoom() {
  auto ctx = GetAVDeviceContext();
  return ctx != nullptr && ctx->IsInRoom();
}

void AVVideoDeviceMgrImpl::BeforeClearLists() {
  if (auto factory = GetAVVideoSourceFactory()) factory->ReleaseCapture();
}

void AVVideoDeviceMgrImpl::ReleaseOperatingFlags() {
  is_camera_device_operating_ = false;
  is_remote_video_device_operating_ = false;
  is_local_screen_video_device_operating_ = false;
  is_remote_screen_video_device_operating_ = false;
  is_local_media_video_device_operating_ = false;
  is_remote_media_video_device_operating_ = false;
}

void AVVideoDeviceMgrImpl::GetCameraDeviceByIndex(std::int32_t index, AVDeviceImpl** out) {
  if (!is_inited_) return;
  AVDeviceMgrHelper::GetCameraDeviceByIndex(index, out);
}

std::int32_t AVVideoDeviceMgrImpl::GetInputDeviceCount() {
  return is_inited_ ? ListSize(false, kDeviceKindInput) : 0;
}
void AVVideoDeviceMgrImpl::ClearSelectedDevice(bool kind) {
  if (!is_inited_) {
    VDM_LOG(1, "ERROR. AV_ERR_FAIL. is_inited_ == false.");
    return;
  }
  // The output kind keeps no effect.
  if (!kind) ClearSelected(kDeviceKindInput);
}

std::int32_t AVVideoDeviceMgrImpl::CheckVideoInputDeviceOperationConfict(
    const std::string& typeId) {
  VDM_LOG(2, "CheckVideoInputDeviceOperationConfict. device_type = %s", typeId.c_str());
  auto selected = [this](const char* id) {
    AVDevice* d = AVDeviceMgrHelper::GetDeviceById(id);
    return d != nullptr && d->IsSelected();
  };
  bool conflict = false;
  if (typeId == kDeviceTypeCamera) {
    conflict = selected(kDeviceTypeExternalCapture);
  } else if (typeId == kDeviceTypeExternalCapture) {
    AVDevice** cameras = nullptr;
    std::int32_t n = AVDeviceMgrHelper::GetDeviceByType(kDeviceTypeCamera, &cameras);
    VDM_LOG(2, "CheckVideoInputDeviceOperationConfict. camera_count = %d", n);
    for (std::int32_t i = 0; i < n; ++i) conflict = conflict || cameras[i]->IsSelected();
    delete[] cameras;
  } else if (typeId == kDeviceTypeLocalScreen) {
    conflict = selected(kDeviceTypeLocalMediaFile);
  } else if (typeId == kDeviceTypeLocalMediaFile) {
    conflict = selected(kDeviceTypeLocalScreen);
  }
  if (!conflict) return 0;
  VDM_LOG(1, "ERROR. AV_ERR_EXCLUSIVE_OPERATION.");
  return kAVErrExclusive;
}

std::int32_t AVVideoDeviceMgrImpl::CheckOccupied() {
  auto ctx = GetAVDeviceContext();
  AVDeviceRoom* room = nullptr;
  if (ctx == nullptr || !ctx->AcquireRoom(&room) || room == nullptr) {
    VDM_LOG(1, "ERROR. AV_ERR_ROOM_NOT_EXIST. room == NULL.");
    return kAVErrRoomNotExist;
  }
  const std::string self = ctx->GetIdentifier();
  std::int32_t result = 0;
  for (std::int32_t srcType : {2, 3}) {
    AVEndpoint* ep = room->GetEndpointByVideoSrcType(srcType);
    if (ep == nullptr || ep->GetId() == self || ep->IsLinkedRoomUser()) continue;
    if (srcType == 2) {
      VDM_LOG(1, "ERROR. AV_ERR_RESOURCE_IS_OCCUPIED. endpoint id = %s, HasScreenVideo = %d.",
              ep->GetId().c_str(), ep->HasScreenVideo() ? 1 : 0);
    } else {
      VDM_LOG(1, "ERROR. AV_ERR_RESOURCE_IS_OCCUPIED. endpoint id = %s, HasMediaVideo = %d.",
              ep->GetId().c_str(), ep->HasMediaVideo() ? 1 : 0);
    }
    result = kAVErrResourceOccupied;
    break;
  }
  room->Release();
  return result;
}

std::int32_t AVVideoDeviceMgrImpl::SelectInputDevice(const std::string& deviceId, bool isSelect) {
  VDM_LOG(2, "******SelectInputDevice. device_id = %s, is_select = %d.", deviceId.c_str(),
          isSelect ? 1 : 0);
  std::string type;
  std::int32_t ret = CheckSelect(deviceId, isSelect, &type);
  if (ret != 0) return ret;
  ret = CheckVideoInputDeviceOperationConfict(type);
  if (ret != 0) {
    VDM_LOG(1, "******ERROR. CheckVideoInputDeviceOperationConfict. check_result = %d.", ret);
    return ret;
  }
  if (type == kDeviceTypeCamera) {
    ret = SelectWithFlag("SelectCamera", &is_camera_device_operating_,
                         "is_camera_device_operating_", deviceId, isSelect, kDeviceKindInput);
  } else if (type == kDeviceTypeExternalCapture) {
    ret = SelectWithFlag("SelectExternalCapture", nullptr, nullptr, deviceId, isSelect,
                         kDeviceKindInput);
  } else if (type == kDeviceTypeLocalScreen) {
    ret = CheckOccupied();
    if (ret == 0) {
      ret = SelectWithFlag("SelectLocalScreenVideo", &is_local_screen_video_device_operating_,
                           "is_local_screen_video_device_operating_", deviceId, isSelect,
                           kDeviceKindInput);
      if (isSelect) {
        if (auto stats = GetAVDeviceQualityStatistics()) stats->SetFeatureState(6, 0);
      }
    }
  } else if (type == kDeviceTypeLocalMediaFile) {
    ret = CheckOccupied();
    if (ret == 0) {
      ret = SelectWithFlag("SelectLocalMediaFileVideo", &is_local_media_video_device_operating_,
                           "is_local_media_video_device_operating_", deviceId, isSelect,
                           kDeviceKindInput);
    }
  } else {
    VDM_LOG(1, "******ERROR. AV_ERR_DEVICE_NOT_EXIST.");
    ret = kAVErrDeviceNotExist;
  }
  if (ret == 0) {
    VDM_LOG(2, "******SelectInputDeviceing...");
  } else {
    VDM_LOG(1, "******ERROR. SelectInputDevice failed. ret_code = %d.", ret);
  }
  return ret;
}

std::int32_t AVVideoDeviceMgrImpl::SelectOutputDevice(const std::string& deviceId, bool isSelect) {
  VDM_LOG(2, "******SelectOutputDevice. device_id = %s, is_select = %d.", deviceId.c_str(),
          isSelect ? 1 : 0);
  std::string type;
  std::int32_t ret = CheckSelect(deviceId, isSelect, &type);
  if (ret != 0) return ret;
  if (type == kDeviceTypeRemoteVideo) {
    ret =
        SelectWithFlag("SelectRemoteVideo", &is_remote_video_device_operating_,
                       "is_remote_video_device_operating_", deviceId, isSelect, kDeviceKindOutput);
  } else if (type == kDeviceTypeRemoteScreen) {
    ret = SelectWithFlag("SelectRemoteScreenVideo", &is_remote_screen_video_device_operating_,
                         "is_remote_screen_video_device_operating_", deviceId, isSelect,
                         kDeviceKindOutput);
  } else if (type == kDeviceTypeRemoteMediaFile) {
    ret = SelectWithFlag("SelectRemoteMediaFileVideo", &is_remote_media_video_device_operating_,
                         "is_remote_media_video_device_operating_", deviceId, isSelect,
                         kDeviceKindOutput);
  } else {
    VDM_LOG(1, "******ERROR. AV_ERR_DEVICE_NOT_EXIST.");
    ret = kAVErrDeviceNotExist;
  }
  if (ret == 0) {
    VDM_LOG(2, "******SelectOutputDeviceing...");
  } else {
    VDM_LOG(1, "******ERROR. SelectOutputDevice failed. ret_code = %d.", ret);
  }
  return ret;
}

bool* AVVideoDeviceMgrImpl::FlagOf(const std::string& typeId, const char** name) {
  struct Row {
    const char* type;
    bool* flag;
    const char* name;
  };
  const Row rows[] = {
      {kDeviceTypeCamera, &is_camera_device_operating_, "is_camera_device_operating_"},
      {kDeviceTypeLocalScreen, &is_local_screen_video_device_operating_,
       "is_local_screen_video_device_operating_"},
      {kDeviceTypeLocalMediaFile, &is_local_media_video_device_operating_,
       "is_local_media_video_device_operating_"},
      {kDeviceTypeRemoteVideo, &is_remote_video_device_operating_,
       "is_remote_video_device_operating_"},
      {kDeviceTypeRemoteScreen, &is_remote_screen_video_device_operating_,
       "is_remote_screen_video_device_operating_"},
      {kDeviceTypeRemoteMediaFile, &is_remote_media_video_device_operating_,
       "is_remote_media_video_device_operating_"},
  };
  for (const Row& r : rows) {
    if (typeId == r.type) {
      *name = r.name;
      return r.flag;
    }
  }
  return nullptr;
}

void AVVideoDeviceMgrImpl::OnDeviceOperation(std::int32_t oper, const std::string& deviceId,
                                             std::int32_t retCode) {
  if (!OnMainOrPost("OnDeviceOperation", [this, oper, deviceId, retCode] {
        OnDeviceOperation(oper, deviceId, retCode);
      }))
    return;
  VDM_LOG(2, "******OnDeviceOperation. device id = %s, oper = %d, ret code = %d.", deviceId.c_str(),
          oper, retCode);
  AVDeviceImpl* device = FindImplById(deviceId);
  const std::string type = device != nullptr ? AsDevice(device)->GetType() : std::string();
  // The operation of this type is over whatever follows: a flag left set would answer 1002 to
  // every later selection of the type while the caller's completion never came.
  const char* flagName = nullptr;
  if (bool* flag = FlagOf(type, &flagName)) {
    *flag = false;
    VDM_LOG(2, "******%s == false", flagName);
  }
  if (!InRoom()) {
    VDM_LOG(1, "AV_ASSERT %s", kVdmNoRoom);
  } else {
    if (retCode != 0) {
      VDM_LOG(1, "******ERROR. DeviceOperation failed. ret_code = %d.", retCode);
    } else {
      VDM_LOG(2, "******DeviceOperation OK. ret_code = %d.", retCode);
    }
    if (device == nullptr) {
      VDM_LOG(1, "******ERROR. AV_ERR_DEVICE_NOT_EXIST.");
    } else if (type == kDeviceTypeCamera) {
      auto ctx = GetAVDeviceContext();
      AVDeviceRoom* room = nullptr;
      AVDeviceVideoLogic* logic = nullptr;
      if (ctx != nullptr) ctx->AcquireRoom(&room);
      if (ctx != nullptr) ctx->GetVideoLogic(&logic);
      if (room == nullptr || logic == nullptr) {
        VDM_LOG(1, "******ERROR. AV_ERR_ROOM_NOT_EXIST. logic == NULL.");
      } else if (retCode == 1) {
        room->ChangeAVState(1);
        AsDevice(device)->SetSelected(false);
        UpdateSelected(kDeviceKindInput, device, false);
      }
      if (room != nullptr) room->Release();
      if (logic != nullptr) logic->Release();
    } else if (type == kDeviceTypeLocalScreen && retCode == 1) {
      auto ctx = GetAVDeviceContext();
      AVDeviceVideoLogic* logic = nullptr;
      AVObject* roomLogic = nullptr;
      if (ctx != nullptr) ctx->GetVideoLogic(&logic);
      if (ctx != nullptr) ctx->GetRoomLogic(&roomLogic);
      if (logic == nullptr || roomLogic == nullptr) {
        VDM_LOG(1, "******ERROR. AV_ERR_ROOM_NOT_EXIST. logic == NULL.");
      } else {
        AsDevice(device)->SetSelected(false);
        UpdateSelected(kDeviceKindInput, device, false);
      }
      if (logic != nullptr) logic->Release();
      if (roomLogic != nullptr) roomLogic->Release();
    }
  }
  if (device_operation_callback_ != nullptr) {
    device_operation_callback_(this, oper, deviceId, retCode, device_operation_custom_data_);
  }
}

bool AVVideoDeviceMgrImpl::AddCreated(AVDeviceImpl* device, std::int32_t kind) {
  if (device == nullptr) return false;
  AddDevice(device, kind);
  device->Release();  // the list keeps its own
  return true;
}

void AVVideoDeviceMgrImpl::EnumCameraDevice() {
  auto factory = GetAVVideoSourceFactory();
  std::int32_t count = factory != nullptr ? factory->GetCameraCount() : 0;
  VDM_LOG(2, "real camera count = %d.", count);
  if (count <= 0) {
    VDM_LOG(1, "ERROR. EnumCamera failed. real camera count == 0.");
    return;
  }
  auto ctx = GetAVDeviceContext();
  const char* ids[] = {kDeviceIdCamera0, kDeviceIdCamera1};
  for (std::int32_t i = 0; i < count && i < 2; ++i) {
    AVDeviceImpl* camera = factory->CreateDevice(kDeviceTypeCamera, VdmInfo(ids[i], true));
    if (camera == nullptr) continue;
    camera->index = i;
    if (auto* preview = dynamic_cast<AVSupportVideoPreview*>(camera))
      preview->SetPreviewCallback(nullptr, ctx.get());
    if (auto* video = dynamic_cast<AVVideoDevice*>(camera))
      video->SetSendFrameToEncCallback(factory->GetSendFrameCallback(kDeviceTypeCamera), ctx.get());
    AddCreated(camera, kDeviceKindInput);
  }
}

void AVVideoDeviceMgrImpl::OnEnumVideoDeviceCallback() {
  if (!OnMainOrPost("OnEnumVideoDeviceCallback", [this] { OnEnumVideoDeviceCallback(); })) return;
  VDM_LOG(2, "OnEnumVideoDeviceCallback.");
  EnumCameraDevice();
  auto factory = GetAVVideoSourceFactory();
  auto ctx = GetAVDeviceContext();
  auto local = [&](const char* type, std::int32_t index) {
    if (factory == nullptr) {
      VDM_LOG(1, "ERROR. no video source for %s.", type);
      return;
    }
    AVDeviceImpl* d = factory->CreateDevice(type, VdmInfo(type, true));
    if (d == nullptr) return;
    d->index = index;
    if (auto* video = dynamic_cast<AVVideoDevice*>(d))
      video->SetSendFrameToEncCallback(factory->GetSendFrameCallback(type), ctx.get());
    AddCreated(d, kDeviceKindInput);
  };
  AVDeviceImpl* remote = AVRemoteVideoDeviceImpl::Create(VdmInfo(kDeviceTypeRemoteVideo, false));
  AddCreated(remote, kDeviceKindOutput);
  local(kDeviceTypeExternalCapture, 0);
  local(kDeviceTypeLocalScreen, 0);
  AVDeviceImpl* screen =
      AVRemoteScreenVideoDeviceImpl::Create(VdmInfo(kDeviceTypeRemoteScreen, false));
  AddCreated(screen, kDeviceKindOutput);
  local(kDeviceTypeLocalMediaFile, 1);
  AVDeviceImpl* media =
      AVRemoteMediaFileVideoDeviceImpl::Create(VdmInfo(kDeviceTypeRemoteMediaFile, false));
  media->index = 1;
  AddCreated(media, kDeviceKindOutput);
  is_inited_ = true;
  EnableInputDevice(true);
  EnableOutputDevice(true);
  if (init_callback_ != nullptr) init_callback_->OnComplete(0, "");
}

}  // namespace morvane::av

#undef VDM_LOG
