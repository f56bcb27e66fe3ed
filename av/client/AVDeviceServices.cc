/*
 * Joins the device layer to the context, room, video logic and capture code with thin adapters, so
 * that neither side needs the other's concrete types. Downwards, the device factory makes a video
 * device manager wrapper, whose remote devices go out as handles that forward member changes and
 * frames. Upwards, devices reach the context through the registry and get views of the room and
 * video logic, each owning one reference that its destruction gives back. Registration has to come
 * before either side looks a service up. The handle table and the render statistics have a lock
 * each.
 */
#include "av/client/AVDeviceServices.h"

#include <atomic>
#include <memory>

#include "av/client/AVAudioDeviceMgrImpl.h"
#include "av/client/AVCameraDeviceImpl.h"
#include "av/client/AVCameraDeviceMAC.h"
#include "av/client/AVContextImpl.h"
#include "av/client/AVDevicePorts.h"
#include "av/client/AVLocalScreenVideoDevice.h"
#include "av/client/AVLocalVideoSources.h"
#include "av/client/AVRemoteVideoDevice.h"
#include "av/client/AVUtil.h"
#include "av/client/AVVideoDeviceMgrImpl.h"
#include "av/client/data_report/node_report/AVQualityReport.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "av/engine/Include/AVQualityServices.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

// A remote render device as the context and the video logic hold it.
class AVRemoteRenderHandle : public AVCoreRemoteVideoDevice, public IAVVideoRender {
 public:
  // The handle takes its own reference on the device and returns it in the destructor, so the
  // creator's pointer may be merely borrowed.
  explicit AVRemoteRenderHandle(AVDeviceImpl* device) : device_(device) { device_->AddRef(); }

  // Only the camera render keeps a set of members that grows one by one; for a screen or
  // media-file device the call does nothing, and SetRenderTinyId names the member instead.
  void AddRenderTinyId(std::uint64_t tinyId) override {
    if (auto* camera = dynamic_cast<AVRemoteVideoDeviceImpl*>(device_))
      camera->AddRenderTinyId(tinyId);
  }
  // The one member operation that reaches all three remote kinds. The casts are tried in turn and
  // the first match takes the call.
  void RemoveRenderTinyId(std::uint64_t tinyId) override {
    if (auto* camera = dynamic_cast<AVRemoteVideoDeviceImpl*>(device_)) {
      camera->RemoveRenderTinyId(tinyId);
    } else if (auto* screen = dynamic_cast<AVRemoteScreenVideoDeviceImpl*>(device_)) {
      screen->RemoveRenderTinyId(tinyId);
    } else if (auto* media = dynamic_cast<AVRemoteMediaFileVideoDeviceImpl*>(device_)) {
      media->RemoveRenderTinyId(tinyId);
    }
  }
  // Empties the camera render's members. Screen and media-file devices ignore it, so their member
  // has to be taken off with RemoveRenderTinyId.
  void ClearRenderTinyId() override {
    if (auto* camera = dynamic_cast<AVRemoteVideoDeviceImpl*>(device_))
      camera->ClearRenderTinyId();
  }
  // The counterpart of AddRenderTinyId for the single-member kinds, screen and media file; a
  // camera render ignores it.
  void SetRenderTinyId(std::uint64_t tinyId) override {
    if (auto* screen = dynamic_cast<AVRemoteScreenVideoDeviceImpl*>(device_)) {
      screen->SetRenderTinyId(tinyId);
    } else if (auto* media = dynamic_cast<AVRemoteMediaFileVideoDeviceImpl*>(device_)) {
      media->SetRenderTinyId(tinyId);
    }
  }
  // Passes the frame straight on in the caller's thread. The cast goes sideways from the device
  // base to the render interface, so a device without that interface drops the frame.
  void Render(std::uint64_t tinyId, std::uint32_t sourceType, tag_bi_buf* frame,
              const AVVideoFrameSize& size, std::int8_t a, std::uint32_t c, std::int32_t option,
              std::uint32_t b) override {
    if (auto* render = dynamic_cast<IAVVideoRender*>(device_))
      render->Render(tinyId, sourceType, frame, size, a, c, option, b);
  }

 private:
  // Private, so a handle can end only through its reference count, never by a plain delete from
  // outside.
  ~AVRemoteRenderHandle() override { device_->Release(); }

  AVDeviceImpl* const device_;  // one reference
};

AVVideoDeviceMgrCore::AVVideoDeviceMgrCore(AVVideoDeviceMgrImpl* mgr) : mgr_(mgr) {}

// Handles go first, then the manager. A handle that the video logic still references survives this
// and keeps its device, because only the table's reference is dropped here.
AVVideoDeviceMgrCore::~AVVideoDeviceMgrCore() {
  DropHandles();
  mgr_->Release();
}

void AVVideoDeviceMgrCore::StartEnum(AVCallback* done) { mgr_->Init(done); }

void AVVideoDeviceMgrCore::Uninit() {
  // The next enumeration makes new devices: handles of the old ones are not handed out again.
  DropHandles();
  mgr_->Uninit();
}

void AVVideoDeviceMgrCore::ReleaseOperatingFlags() { mgr_->ReleaseOperatingFlags(); }

// Empties the table under the lock but releases the handles after it. A last release runs the
// handle's destructor and perhaps the device's, and that work must not happen while handles_lock_
// is held, since a call back into GetDeviceById would then deadlock.
void AVVideoDeviceMgrCore::DropHandles() {
  std::map<std::string, AVRemoteRenderHandle*> old;
  {
    std::lock_guard<std::mutex> g(handles_lock_);
    old.swap(handles_);
  }
  for (auto& [id, handle] : old) handle->Release();
}

AVObject* AVVideoDeviceMgrCore::GetDeviceById(const std::string& id) {
  AVDevice* device = mgr_->GetDeviceById(id);
  auto* impl = dynamic_cast<AVDeviceImpl*>(device);
  // The cast of a null device is null as well, so this single test covers both an unknown id and a
  // device of another class, and GetType below has a real object to work on.
  if (impl == nullptr) return nullptr;
  const std::string& type = device->GetType();
  if (type != kDeviceTypeRemoteVideo && type != kDeviceTypeRemoteScreen &&
      type != kDeviceTypeRemoteMediaFile) {
    // Local devices need no handle; the caller gets the device itself with a reference of its own,
    // to be released like a handle.
    impl->AddRef();
    return impl;
  }
  // Lookup, creation and the caller's AddRef stay under one lock. Otherwise two threads could each
  // make a handle for the same id, or DropHandles could release the handle before the caller's
  // reference is counted.
  std::lock_guard<std::mutex> g(handles_lock_);
  AVRemoteRenderHandle*& handle = handles_[id];
  // The creation reference belongs to the table and the AddRef below to the caller: a new handle
  // leaves here with a count of 2, and asking again for the same id gives the same handle with 3.
  if (handle == nullptr) handle = new AVRemoteRenderHandle(impl);
  handle->AddRef();
  return handle;
}

std::vector<AVCameraCaptureStat> AVVideoDeviceMgrCore::GetCameraCaptureStats() {
  // Devices are added and dropped on the main thread, as this runs.
  AVDevice** cameras = nullptr;
  const std::int32_t count = mgr_->GetDeviceByType(kDeviceTypeCamera, &cameras);
  std::vector<AVCameraCaptureStat> stats;
  for (std::int32_t i = 0; i < count; ++i) {
    AVCameraCaptureStat stat;
    if (auto* camera = dynamic_cast<AVCameraDeviceImpl*>(cameras[i])) {
      stat.averageFps = camera->GetAverageCaptureFps();
      stat.distribution = camera->GetCaptureFpsDistribution();
      stat.opened = camera->GetFirstEnableResult() != 0;
    }
    // Pushed even when the cast fails, with the record's default values, so entry i of the result
    // stays in step with camera i of the manager's list.
    stats.push_back(stat);
  }
  // Frees only the array the manager filled in; the devices in it are not released here.
  delete[] cameras;
  return stats;
}

namespace {

// The room as the devices see it. Operations found only on AVRoomMultiImpl go through a cast and
// do nothing for another kind of room; the endpoint lookups work on the core interface.
class DeviceRoomView : public AVDeviceRoom {
 public:
  explicit DeviceRoomView(AVCoreRoomMulti* room) : room_(room) {}  // takes the reference
  void ChangeAVState(std::int32_t state) override {
    if (auto* multi = dynamic_cast<AVRoomMultiImpl*>(room_)) multi->ChangeAVState(state);
  }
  void ChangeAVSubState(std::int32_t state) override {
    if (auto* multi = dynamic_cast<AVRoomMultiImpl*>(room_)) multi->ChangeAVSubState(state);
  }
  AVEndpoint* GetEndpointByVideoSrcType(std::int32_t srcType) override {
    return room_->GetEndpointByVideoSrcType(static_cast<std::uint32_t>(srcType));
  }
  // The room checks and counts local frames and hands them to its session's video logic.
  void SendFrameToEnc(VideoFrame* frame) override {
    if (auto* multi = dynamic_cast<AVRoomMultiImpl*>(room_)) multi->SendFrameToEnc(*frame);
  }
  AVEndpoint* GetEndpointById(const std::string& identifier) override {
    return room_->GetEndpointById(identifier);
  }
  void GetRequestedViews(std::vector<std::string>* cameraIds, std::string* screenId,
                         std::string* mediaId) override {
    auto* multi = dynamic_cast<AVRoomMultiImpl*>(room_);
    AVRequestViewImpl* views = multi != nullptr ? multi->GetRequestViewLogic() : nullptr;
    // Without the request-view logic the three outputs keep what the caller put in them, so they
    // should come in empty.
    if (views == nullptr) return;
    std::vector<AVViewInfo> infos;
    views->GetRequestViewList(cameraIds, &infos);
    // The view details are required by the calls but not wanted here; the same record is
    // overwritten by the second call and only the identifiers reach the caller.
    AVViewInfo info{};
    views->GetRequestScreenView(screenId, &info);
    views->GetRequestMediaView(mediaId, &info);
  }

 private:
  ~DeviceRoomView() override { room_->Release(); }
  AVCoreRoomMulti* room_;  // one reference
};

// Forwards each call unchanged to the engine's video logic, apart from the renders, which have to
// change their interface type on the way.
class DeviceVideoLogicView : public AVDeviceVideoLogic {
 public:
  explicit DeviceVideoLogicView(AVGVideoLogic* logic) : logic_(logic) {}  // takes the reference
  void SetVideoRender(::IAVVideoRender* render) override {
    // The logic takes renders as counted objects, hence the cast across from the render interface.
    // A null render stays null and clears; a render that is not also an AVObject would arrive as
    // null too.
    logic_->SetVideoRender(dynamic_cast<AVObject*>(render));
  }
  void SetSubVideoRender(std::uint64_t tinyId, std::int32_t kind,
                         ::IAVVideoRender* render) override {
    logic_->SetSubVideoRender(tinyId, kind, dynamic_cast<AVObject*>(render));
  }
  bool GetMemberTimeStamp(std::uint64_t tinyId, std::uint64_t* out, bool byMember) override {
    return logic_->GetMemberTimeStamp(tinyId, out, byMember);
  }
  void AsynStartRemoteVideo(std::uint64_t tinyId) override {
    logic_->AsynStartRemoteVideo(tinyId);
  }
  void SetCameraState(std::int32_t state) override { logic_->SetCameraState(state); }
  void SetSubVideoSource(std::int32_t source) override { logic_->SetSubVideoSource(source); }
  void SetCaptureSourceKind(std::int32_t kind) override { logic_->SetCaptureSourceKind(kind); }
  void SetSendFlag(std::int32_t flag) override { logic_->SetSendFlag(flag); }
  void AsynStartStream(std::int32_t stream) override { logic_->AsynStartStream(stream); }
  void AsynStopStream(std::int32_t stream) override { logic_->AsynStopStream(stream); }
  void AsynStartSubDecode() override { logic_->AsynStartSubDecode(); }
  void AsynStopSubDecode() override { logic_->AsynStopSubDecode(); }
  bool GetEncodeStat(::VideoEncStat* out, std::uint32_t* width, std::uint32_t* height) override {
    return logic_->GetEncodeStat(out, width, height);
  }
  bool GetDecodeStat(std::uint64_t tinyId, ::VideoDecStat* out) override {
    return logic_->GetDecodeStat(tinyId, out);
  }
  bool GetSubDecodeStat(std::uint64_t tinyId, ::VideoDecStat* out) override {
    return logic_->GetSubDecodeStat(tinyId, out);
  }
  bool GetSubEncodeStat(std::uint64_t tinyId, ::VideoEncStat* out, std::uint32_t* width,
                        std::uint32_t* height) override {
    return logic_->GetSubEncodeStat(tinyId, out, width, height);
  }
  bool GetQosParam(bool sub, ::VideoQosParam* out) override {
    return logic_->GetQosParam(sub, out);
  }

 private:
  ~DeviceVideoLogicView() override { logic_->Release(); }
  AVGVideoLogic* logic_;  // one reference
};

// The context as the devices see it; every answer is read from the context at the call.
class ContextForDevices : public AVDeviceContext {
 public:
  // The qualified name picks the free function; a bare IsInRoom() would call this method again
  // without end.
  bool IsInRoom() override { return morvane::av::IsInRoom(); }
  std::int32_t GetContextState() override {
    AVContextImpl* ctx = AVContextImpl::Peek();
    // Without a context the state reads 0, which differs from 2 (started), so callers need no
    // separate check for absence.
    return ctx != nullptr ? ctx->GetState() : 0;
  }
  std::int32_t GetRoomState() override {
    AVContextImpl* ctx = AVContextImpl::Peek();
    return ctx != nullptr ? ctx->GetRoomState() : 0;
  }
  std::string GetIdentifier() override {
    AVContextImpl* ctx = AVContextImpl::Peek();
    return ctx != nullptr ? ctx->GetIdentifier() : std::string();
  }
  // The reference AcquireRoom gives moves into the view, and the caller receives one on the view.
  // Releasing the view therefore releases the room, and the caller has a single object to care
  // for.
  bool AcquireRoom(AVDeviceRoom** out) override {
    *out = nullptr;
    AVContextImpl* ctx = AVContextImpl::Peek();
    AVCoreRoomMulti* room = nullptr;
    if (ctx == nullptr || !ctx->AcquireRoom(&room) || room == nullptr) return false;
    *out = new DeviceRoomView(room);
    return true;
  }
  // Same ownership as in AcquireRoom: each call makes a new view, so two views of the same logic
  // have different addresses and should not be compared.
  bool GetVideoLogic(AVDeviceVideoLogic** out) override {
    *out = nullptr;
    AVContextImpl* ctx = AVContextImpl::Peek();
    AVGVideoLogic* logic = nullptr;
    if (ctx == nullptr || !ctx->GetVideoLogic(&logic) || logic == nullptr) return false;
    *out = new DeviceVideoLogicView(logic);
    return true;
  }
  bool GetRoomLogic(AVObject** out) override {
    *out = nullptr;
    AVContextImpl* ctx = AVContextImpl::Peek();
    AVGRoomLogic* logic = nullptr;
    if (ctx == nullptr || !ctx->GetRoomLogic(&logic) || logic == nullptr) return false;
    *out = logic;
    return true;
  }
  AVVideoDeviceMgrImpl* GetVideoDeviceMgr() override {
    AVContextImpl* ctx = AVContextImpl::Peek();
    // State 2 is started. In any other state the manager is withheld, even if the context could
    // still hand one out.
    if (ctx == nullptr || ctx->GetState() != 2) return nullptr;
    AVCoreDeviceMgr* mgr = ctx->AcquireVideoDeviceMgr();
    if (mgr == nullptr) return nullptr;
    auto* core = dynamic_cast<AVVideoDeviceMgrCore*>(mgr);
    AVVideoDeviceMgrImpl* impl = core != nullptr ? core->Impl() : nullptr;
    // Borrowed: the context keeps the manager until the room's exit on this thread.
    mgr->Release();
    return impl;
  }
};

// The render statistics of the remote devices; feature counts go to the engine's statistics
// (its registered service).
class DeviceQualityStatistics : public AVDeviceQualityStatistics {
 public:
  // Render() returns a plain reference and takes no lock, so a caller holds this mutex for as long
  // as it reads or changes the statistics.
  std::mutex& GetLock() override { return lock_; }
  AVRenderStatistics& Render() override { return render_; }
  void SetFeatureState(std::int32_t kind, std::int32_t value) override {
    // Looked up at each call rather than kept, so an engine service registered later is still
    // found; until then feature states are dropped.
    auto stats =
        platform::ComponentRegistry::instance().get<AVQualityStatistics>(kAVQualityStatisticsName);
    if (stats) stats->SetFeatureState(kind, static_cast<std::uint32_t>(value));
  }
  void SetLastCaptureTime(std::int64_t ms) override { last_capture_ms_.store(ms); }

 private:
  std::mutex lock_;
  AVRenderStatistics render_;  // guarded by lock_
  std::atomic<std::int64_t> last_capture_ms_{0};
};

class DeviceQualityReport : public AVDeviceQualityReport {
 public:
  // With no report instance the duration is dropped. Both casts go to unsigned types, so kind and
  // ms have to be non-negative.
  void AddVideoStuckDuration(std::uint64_t tinyId, std::int32_t kind, std::int64_t ms) override {
    if (AVQualityReport* report = AVQualityReport::GetInstance()) {
      report->AddVideoStuckDuration(tinyId, static_cast<std::uint32_t>(kind),
                                    static_cast<std::uint64_t>(ms));
    }
  }
  std::int32_t GetSendPkgStatus(std::int32_t channel) override {
    AVQualityReport* report = AVQualityReport::GetInstance();
    // With no report the status reads 0, the same as a report that answers 0.
    return report != nullptr ? report->GetSendPkgStatus(static_cast<std::uint32_t>(channel)) : 0;
  }
  void SetSendPkgStatus(std::int32_t channel, std::int32_t status) override {
    if (AVQualityReport* report = AVQualityReport::GetInstance())
      report->SetSendPkgStatus(static_cast<std::uint32_t>(channel), status);
  }
};


// The local video sources the video device manager makes at enumeration.
class VideoSources : public AVVideoSourceFactory {
 public:
  std::int32_t GetCameraCount() override {
    return AVCameraDeviceMAC::GetInstance()->GetCameraCount();
  }
  // Turns a type into a device through that class's own Create. Remote types are not made here and
  // give null, like any unknown type.
  AVDeviceImpl* CreateDevice(const std::string& typeId, const AVDevice::Info& info) override {
    if (typeId == kDeviceTypeCamera) return AVCameraDeviceImpl::Create(info);
    if (typeId == kDeviceTypeLocalScreen) return AVLocalScreenVideoDeviceImpl::Create(info);
    if (typeId == kDeviceTypeExternalCapture) return AVExternalCaptureImpl::Create(info);
    if (typeId == kDeviceTypeLocalMediaFile) return AVLocalMediaFileVideoDeviceImpl::Create(info);
    return nullptr;
  }
  AVVideoFrameCallback GetSendFrameCallback(const std::string& typeId) override {
    // Screen and media-file frames belong to the sub stream and get its hand-off. Every other
    // type, camera and external capture among them, gets the main stream's.
    if (typeId == kDeviceTypeLocalScreen || typeId == kDeviceTypeLocalMediaFile)
      return &SendSubFrameToEnc;
    return &SendFrameToEnc;
  }
  void ReleaseCapture() override {
    // These are shared instances, not single devices, so the call ends capture for everyone using
    // them.
    AVCameraDeviceMAC::DestroyInstance();
    AVLocalScreenVideoDeviceMAC::DestroyInstance();
  }
};

// The camera setting the context applies from the role and the quality pushes.
class CameraSetting : public AVCoreCamera {
 public:
  void SetWebConfig(std::int32_t widthIndex, std::int32_t fps) override {
    AVCameraDeviceMAC::GetInstance()->SetWebConfig(widthIndex, fps);
  }
  void SetFrameRate(std::int32_t fps) override { AVCameraDeviceMAC::GetInstance()->ChangeFps(fps); }
  void SetPreset(std::int32_t widthIndex) override {
    AVCameraDeviceMAC::GetInstance()->SetPreset(widthIndex);
  }
};

class DeviceFactory : public AVDeviceFactory {
 public:
  AVCoreDeviceMgr* CreateAudioDeviceMgr() override {
    return AVAudioDeviceMgrForContext::Create();
  }
  AVCoreDeviceMgr* CreateVideoDeviceMgr() override {
    // The reference from Create passes to the wrapper, which releases it in its destructor; the
    // caller owns only the wrapper.
    return new AVVideoDeviceMgrCore(AVVideoDeviceMgrImpl::Create());
  }
  // Borrowed from the factory, valid as long as the factory lives, and not to be deleted or
  // released by the caller.
  AVCoreCamera* GetCamera() override { return &camera_; }

 private:
  CameraSetting camera_;
};

template <typename I, typename T>
void PutDeviceServiceIfEmpty(const char* name) {
  auto& registry = platform::ComponentRegistry::instance();
  if (!registry.get<I>(name)) registry.put<I>(name, std::make_shared<T>());
}

}  // namespace

// Calling it again changes nothing: the services from the first call stay, together with the
// statistics they have gathered.
void RegisterAVDeviceServices() {
  PutDeviceServiceIfEmpty<AVDeviceFactory, DeviceFactory>(kAVDeviceFactoryName);
  PutDeviceServiceIfEmpty<AVDeviceContext, ContextForDevices>(kAVDeviceContextName);
  PutDeviceServiceIfEmpty<AVDeviceQualityStatistics, DeviceQualityStatistics>(
      kAVDeviceQualityStatisticsName);
  PutDeviceServiceIfEmpty<AVDeviceQualityReport, DeviceQualityReport>(kAVDeviceQualityReportName);
  PutDeviceServiceIfEmpty<AVVideoSourceFactory, VideoSources>(kAVVideoSourceFactoryName);
}

}  // namespace morvane::av
