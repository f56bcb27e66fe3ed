/*
 * Requests go down to a capture backend and come back as completions on the main loop, while
 * pictures flow separately from the backend's callback to a camera device. EnableCamera and
 * SwitchCamera check the room, start or stop the backend at once and let PostCompletion queue
 * Complete, which updates the opened flags and the current id and informs the device manager.
 * OnCaptureFrame reads that id to find its receiver. Both paths test is_inited_, which teardown
 * clears before it stops the backend, so late frames and completions end early.
 */
#include "av/client/AVCameraDeviceMAC.h"

#include <libyuv.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "MediaEngine/include/LogWriter.h"
#include "av/client/AVCameraDeviceImpl.h"
#include "av/client/AVDevicePorts.h"
#include "av/client/AVVideoDeviceMgrImpl.h"
#include "av/client/AvclientSettings.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/Clock.h"
#include "platform/video/CaptureBackend.h"
#include "platform/video/V4l2CaptureBackend.h"

#define CAM_LOG(level, ...) AVLOG((level), "Client", __VA_ARGS__)

namespace morvane::av {

namespace {

constexpr char kCamNoRoom[] = "ERROR. AV_ERR_ROOM_NOT_EXIST.";
constexpr char kCamNotInited[] = "ERROR. AV_ERR_FAILED. is_inited_ == false.";

// Guards the instance pointer and the testing slot, not the use of the control: GetInstance and
// Peek hand out a raw pointer that is good only until DestroyInstance.
std::mutex gCamLock;
AVCameraDeviceMAC* gCamInstance = nullptr;  // gCamLock

// Guarded by gCamLock. Never destroyed: the camera may be made on any thread up to the exit.
std::shared_ptr<platform::video::CaptureBackend>& CamTestingBackend() {
  static auto* const backend = new std::shared_ptr<platform::video::CaptureBackend>;
  return *backend;
}

// A null result is a valid outcome: the control then counts 0 cameras, so EnableCamera answers
// 1004 for any index and StartCapture returns false.
std::shared_ptr<platform::video::CaptureBackend> CamBackendFromSettings() {
  const std::string name = AvclientCameraBackend();
  if (name == "synthetic") {
    return std::make_shared<platform::video::SyntheticCaptureBackend>(AvclientSyntheticCameras());
  }
  if (name == "v4l2") return std::make_shared<platform::video::V4l2CaptureBackend>(AvclientV4l2Dir());
  return nullptr;
}

// Capture-queue buffers of the frame path: the picture without row padding, and its I420 form.
thread_local std::vector<std::uint8_t> tCamPacked;
thread_local std::vector<std::uint8_t> tCamI420;

}  // namespace

// Scans from the back, so with three connected devices of which the last is in use, index 1 wins.
// If all are in use or unconnected the answer is still 0, so a result of 0 does not prove that the
// device is free.
int ChooseCaptureDevice(const std::vector<platform::video::CaptureDeviceInfo>& devices) {
  for (int i = static_cast<int>(devices.size()) - 1; i >= 0; --i) {
    if (devices[i].connected && !devices[i].inUse) return i;
  }
  return devices.empty() ? -1 : 0;
}

void PresetCaptureSize(int index, int* width, int* height) {
  int w = 640, h = 480;
  // Only these three rows are read from the table, and all lie inside it, so the lookup cannot
  // fail. Index 4 is 864 × 480 in the table but gives 640 × 480 here, as does the initial web
  // index −1.
  if (index == 0 || index == 5 || index == 6) GetCaptureSize(index, &w, &h);
  *width = w;
  *height = h;
}

// Works in two passes: the rows are packed to a stride equal to the width, then libyuv splits the
// interleaved chroma into separate U and V planes. For 1280 × 720 the packed size is 1280 × (720 +
// 360) = 1,382,400 bytes, the same as the I420 size. The plane arithmetic expects even width and
// height.
std::uint32_t CapturedPictureToI420(const platform::video::PixelBuffer& picture,
                                    std::vector<std::uint8_t>* i420) {
  const int width = picture.width();
  const int h0 = picture.planeHeight(0);
  const int h1 = picture.planeHeight(1);
  // The rows without their padding: width × (h0 + h1) bytes.
  const std::size_t size = static_cast<std::size_t>(width) * (h0 + h1);
  tCamPacked.resize(size);
  for (int plane = 0; plane < 2; ++plane) {
    std::uint8_t* out =
        tCamPacked.data() + (plane == 0 ? 0 : static_cast<std::size_t>(width) * h0);
    const int rows = plane == 0 ? h0 : h1;
    // Without padding the plane is one contiguous block and a single copy does; otherwise each row
    // is copied alone, skipping the bytes between width and pitch.
    if (picture.pitch(plane) == width) {
      std::memcpy(out, picture.plane(plane), static_cast<std::size_t>(width) * rows);
      continue;
    }
    for (int y = 0; y < rows; ++y) {
      std::memcpy(out + static_cast<std::size_t>(y) * width,
                  picture.plane(plane) + static_cast<std::size_t>(y) * picture.pitch(plane),
                  static_cast<std::size_t>(width));
    }
  }
  i420->resize(static_cast<std::size_t>(width) * h0 * 3 / 2);
  std::uint8_t* y = i420->data();
  // For 1280 × 720, U starts at byte 921,600 and V a quarter of that later, at 1,152,000.
  std::uint8_t* u = y + static_cast<std::size_t>(width) * h0;
  std::uint8_t* v = u + static_cast<std::size_t>(width) * h0 / 4;
  libyuv::NV12ToI420(tCamPacked.data(), width,
                     tCamPacked.data() + static_cast<std::size_t>(width) * h0, width, y, width, u,
                     width / 2, v, width / 2, width, h0);
  return static_cast<std::uint32_t>(size);
}

// The constructor runs with gCamLock held, so nothing it calls may come back to GetInstance or
// Peek: the mutex is not recursive.
AVCameraDeviceMAC* AVCameraDeviceMAC::GetInstance() {
  std::lock_guard<std::mutex> g(gCamLock);
  if (gCamInstance == nullptr) {
    CAM_LOG(1, "AVCameraDeviceMAC::CreateCamera.");
    // The testing backend is copied, not moved, so the slot keeps it and a control made after a
    // teardown shares the same backend.
    auto backend = CamTestingBackend() ? CamTestingBackend() : CamBackendFromSettings();
    gCamInstance = new AVCameraDeviceMAC(std::move(backend));
  }
  return gCamInstance;
}

AVCameraDeviceMAC* AVCameraDeviceMAC::Peek() {
  std::lock_guard<std::mutex> g(gCamLock);
  return gCamInstance;
}

void AVCameraDeviceMAC::DestroyInstance() {
  AVCameraDeviceMAC* camera = nullptr;
  {
    // The pointer is detached under the lock, but the stop and the deletion run outside it, so a
    // Peek during the teardown answers null instead of waiting.
    std::lock_guard<std::mutex> g(gCamLock);
    camera = gCamInstance;
    gCamInstance = nullptr;
  }
  if (camera == nullptr) return;
  camera->is_inited_.store(false);
  camera->current_camera_id_.store(-1);
  // No frame is in the control once the capture stopped; posted completions are dropped.
  camera->StopCapture();
  camera->Destroy();
}

void AVCameraDeviceMAC::SetBackendForTesting(
    std::shared_ptr<platform::video::CaptureBackend> backend) {
  std::lock_guard<std::mutex> g(gCamLock);
  CamTestingBackend() = std::move(backend);
}

AVCameraDeviceMAC::AVCameraDeviceMAC(std::shared_ptr<platform::video::CaptureBackend> backend)
    : backend_(std::move(backend)) {
  CAM_LOG(1, "AVCameraDeviceMAC::AVCameraDeviceMAC");
  // The count is frozen here and sizes opened_, while GetCameraCount asks the backend each time.
  // Index checks must use opened_count_; with no cameras it is 0 and opened_ stays null.
  opened_count_ = GetCameraCount();
  if (opened_count_ > 0) {
    opened_ = std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(opened_count_));
    for (std::int32_t i = 0; i < opened_count_; ++i) opened_[i].store(false);
  }
}

AVCameraDeviceMAC::~AVCameraDeviceMAC() {
  is_inited_.store(false);
  // The frame callback holds a raw pointer to this object and the backend may be shared, so it has
  // to be stopped before the members go.
  StopCapture();
  CAM_LOG(1, "AVCameraDeviceMAC::~AVCameraDeviceMAC");
}

std::int32_t AVCameraDeviceMAC::GetCameraCount() {
  return backend_ != nullptr ? static_cast<std::int32_t>(backend_->devices().size()) : 0;
}

bool AVCameraDeviceMAC::IsOpened(std::int32_t cameraId) {
  return cameraId >= 0 && cameraId < opened_count_ && opened_[cameraId].load();
}

// Asked again at each stage, on the main thread and for every frame, because the room can end
// between a request and its completion. No context counts as no room.
bool AVCameraDeviceMAC::RoomEntered() {
  auto ctx = GetAVDeviceContext();
  return ctx != nullptr && ctx->GetContextState() == 2 && ctx->GetRoomState() == 2;
}

// The room is tested first, so outside a room the answer is 1201 even when the control is not
// initialised.
std::int32_t AVCameraDeviceMAC::CheckRequest() {
  if (!RoomEntered()) {
    CAM_LOG(1, "%s", kCamNoRoom);
    return kAVErrRoomNotExist;
  }
  if (!is_inited_.load()) {
    CAM_LOG(1, "%s", kCamNotInited);
    return kAVErrFail;
  }
  return 0;
}

std::int32_t AVCameraDeviceMAC::EnableCamera(std::int32_t cameraId, bool isSelect) {
  AV_DCHECK_MAIN_THREAD();
  CAM_LOG(1, "AVCameraDeviceMAC::EnableCamera. camera_id = %d, is_select = %d", cameraId,
          isSelect ? 1 : 0);
  if (std::int32_t code = CheckRequest()) return code;
  if (cameraId < 0 || cameraId >= opened_count_) {
    CAM_LOG(1,
            "ERROR. AV_ERR_INVALID_ARGUMENT. camera_id < 0 || camera_id >= s_camera_count. "
            "camera_id = %d.",
            cameraId);
    return 1004;
  }
  // An open camera turns a select into a switch. The flags change in Complete, not here, so a
  // second select before the first completion still takes the open path.
  if (isSelect) {
    for (std::int32_t i = 0; i < opened_count_; ++i) {
      if (opened_[i].load()) {
        SwitchCamera(cameraId);
        return 0;
      }
    }
    // The sign carries the backend's answer: 1 or 3 for a start that worked, −1 or −3 for one it
    // refused.
    PostCompletion(StartCapture(cameraId) ? 1 : -1, cameraId);
    return 0;
  }
  StopCapture();
  PostCompletion(2, cameraId);
  return 0;
}

std::int32_t AVCameraDeviceMAC::SwitchCamera(std::int32_t cameraId) {
  AV_DCHECK_MAIN_THREAD();
  CAM_LOG(1, "AVCameraDeviceMAC::SwitchCamera. camera_id = %d.", cameraId);
  if (std::int32_t code = CheckRequest()) return code;
  PostCompletion(StartCapture(cameraId) ? 3 : -3, cameraId);
  return 0;
}

// The web values are read at each start, so a changed web setting takes effect with the next open
// or switch. Until a rate has been recorded web_fps_ is 0 and 20 is used.
bool AVCameraDeviceMAC::StartCapture(std::int32_t cameraId) {
  if (backend_ == nullptr) return false;
  int width = 0, height = 0;
  PresetCaptureSize(web_preset_index_, &width, &height);
  const int fps = web_fps_ > 0 ? web_fps_ : 20;
  return backend_->start(cameraId, width, height, fps,
                         [this](const std::shared_ptr<platform::video::PixelBuffer>& picture) {
                           OnCaptureFrame(*picture, 0);
                         });
}

void AVCameraDeviceMAC::StopCapture() {
  if (backend_ != nullptr) backend_->stop();
}

// Splits the signed kind into operation and result: −3 becomes operation 3 with kAVErrFail. A
// missing room then replaces either result with 1201. Without a main-thread schedule no completion
// is posted.
void AVCameraDeviceMAC::PostCompletion(int which, std::int32_t cameraId) {
  // A negative kind: the backend refused to start, the request fails.
  std::int32_t code = which < 0 ? kAVErrFail : 0;
  which = which < 0 ? -which : which;
  if (!RoomEntered()) {
    // The request was accepted: its completion still comes, with the room's absence.
    CAM_LOG(1, "%s", kCamNoRoom);
    code = kAVErrRoomNotExist;
  }
  AVMainThreadTaskSchedule* schedule = nullptr;
  if (!AVMainThreadTaskSchedule::GetInstance(&schedule)) return;
  static const char* const kNames[4] = {"", "OnOpenCamera", "OnCloseCamera", "OnSwitchCamera"};
  schedule->PostTaskAsync(this, MakeAsynCall(kNames[which], [this, which, code, cameraId] {
                            Complete(which, code, cameraId);
                          }));
  schedule->Release();
}

void AVCameraDeviceMAC::OnOpenCamera(std::int32_t retCode, std::int32_t cameraId) {
  AV_DCHECK_MAIN_THREAD();
  Complete(1, retCode, cameraId);
}
void AVCameraDeviceMAC::OnCloseCamera(std::int32_t retCode, std::int32_t cameraId) {
  AV_DCHECK_MAIN_THREAD();
  Complete(2, retCode, cameraId);
}
void AVCameraDeviceMAC::OnSwitchCamera(std::int32_t retCode, std::int32_t cameraId) {
  AV_DCHECK_MAIN_THREAD();
  Complete(3, retCode, cameraId);
}

// Runs in a fixed order: settle the result, update flags and id, then tell the manager, which
// therefore sees the new state if it asks back.
void AVCameraDeviceMAC::Complete(int which, std::int32_t retCode, std::int32_t cameraId) {
  static const char* const kLines[4] = {"", "OnOpenCamera. ret_code = %d, camera_id = %d.",
                                        "OnCloseCamera. ret_code = %d, camera_id = %d.",
                                        "OnSwitchCamera. ret_code = %d, camera_id = %d."};
  CAM_LOG(1, kLines[which], retCode, cameraId);
  if (!RoomEntered()) {
    // Still answered: the manager's and the caller's operation flags wait for it.
    CAM_LOG(1, "%s", kCamNoRoom);
    // An earlier failure keeps its own code; only a success is turned into the room error, which
    // then also stops the capture for an open or a switch.
    if (retCode == 0) retCode = kAVErrRoomNotExist;
  }
  if (!is_inited_.load()) {
    CAM_LOG(1, "%s", kCamNotInited);
    return;
  }
  for (std::int32_t i = 0; i < opened_count_; ++i) opened_[i].store(false);
  if (retCode == 0) {
    current_camera_id_.store(cameraId);
    // The range is tested again because SwitchCamera passes its index on without checking it. A
    // close stores false here, yet still makes its camera the current one.
    if (cameraId >= 0 && cameraId < opened_count_) opened_[cameraId].store(which != 2);
  } else if (which != 2) {
    StopCapture();  // nothing is open: no frames either
  }
  auto ctx = GetAVDeviceContext();
  AVVideoDeviceMgrImpl* mgr = ctx != nullptr ? ctx->GetVideoDeviceMgr() : nullptr;
  if (mgr == nullptr) return;
  AVDeviceImpl* device = nullptr;
  // After a successful switch the current id is already the new camera. After a failed one it is
  // still the previous camera, so the failure is reported for that device.
  mgr->GetCameraDeviceByIndex(which == 3 ? current_camera_id_.load() : cameraId, &device);
  std::string deviceId;
  if (device != nullptr) {
    deviceId = AsDevice(device)->GetId();
    device->Release();
  }
  mgr->OnDeviceOperation(which == 2 ? kDeviceOperClose : kDeviceOperOpen, deviceId, retCode);
}

// The running test comes first so that an index is not stored when it cannot be applied. The base
// call then filters out an unchanged index, sparing the backend a needless resize.
bool AVCameraDeviceMAC::SetPreset(int index) {
  AV_DCHECK_MAIN_THREAD();
  if (backend_ == nullptr || !backend_->isRunning()) return false;
  if (!AVCaptureCtrl::SetPreset(index)) return false;
  int width = 0, height = 0;
  PresetCaptureSize(index, &width, &height);
  backend_->setSize(width, height);
  return true;
}

void AVCameraDeviceMAC::ChangeFps(int fps) {
  AV_DCHECK_MAIN_THREAD();
  // A server push may lower the rate as well as raise it.
  if (fps <= 0) return;
  // Forced, because the base otherwise accepts only a rate above the stored one.
  SetFps(fps, true);
  if (backend_ != nullptr && backend_->isRunning()) backend_->setRate(fps);
}

void AVCameraDeviceMAC::InitCaptureParam() {
  SetFps(20, true);
  // Calls the base directly: the override refuses while no capture is running, and the index would
  // be lost.
  AVCaptureCtrl::SetPreset(3);
}

// Rate and size are judged separately, and a refused rate does not stop the size. With 20 fps and
// index 3 stored, a call with 6 and 15 leaves the rate alone but records index 6, so the next
// start uses 1280 × 720. The running capture is not touched.
bool AVCameraDeviceMAC::SetWebConfig(int index, int fps) {
  AV_DCHECK_MAIN_THREAD();
  if (SetFps(fps, false)) {
    web_fps_ = fps;
  } else {
    CAM_LOG(1, "AVCameraDeviceMAC SetWebConfig set fps failed %d!!", fps);
  }
  if (!AVCaptureCtrl::SetPreset(index)) return false;
  web_preset_index_ = index;
  CAM_LOG(1, "AVCameraDeviceMAC SetWebConfig preset:%d fps:%d", index, fps);
  return true;
}

void AVCameraDeviceMAC::OnCaptureFrame(const platform::video::PixelBuffer& picture,
                                       std::int8_t rotation) {
  if (!RoomEntered()) {
    CAM_LOG(1, "%s", kCamNoRoom);
    return;
  }
  if (!is_inited_.load()) {
    CAM_LOG(1, "%s", kCamNotInited);
    return;
  }
  const std::uint32_t size = CapturedPictureToI420(picture, &tCamI420);
  const int width = picture.width();
  const int height = picture.height();
  CountFrame();

  VideoFrame frame;
  frame.desc.color_format = 0;
  frame.desc.width = static_cast<std::uint32_t>(width);
  frame.desc.height = static_cast<std::uint32_t>(height);
  frame.desc.rotate = rotation;
  frame.desc.src_type = 1;
  frame.data_size = size;
  frame.data = tCamI420.data();  // this queue's buffer, reused frame after frame
  frame.timestamp = static_cast<std::uint64_t>(platform::Clock::process().nowMs());

  auto ctx = GetAVDeviceContext();
  AVVideoDeviceMgrImpl* mgr = ctx != nullptr ? ctx->GetVideoDeviceMgr() : nullptr;
  if (mgr == nullptr) return;
  AVDeviceImpl* device = nullptr;
  // The id changes only when a completion runs, so frames that arrive between a switch and its
  // completion still go to the previous camera's device.
  mgr->GetCameraDeviceByIndex(current_camera_id_.load(), &device);
  if (device == nullptr) return;
  // The frame points into this thread's buffer, which the next picture overwrites, so a receiver
  // that needs the data after this call must copy it.
  if (auto* camera = dynamic_cast<AVCameraDeviceImpl*>(device)) camera->OnCaptureFrame(frame);
  device->Release();
}

}  // namespace morvane::av

#undef CAM_LOG
