/*
 * Captures the main screen through a platform backend and feeds the pictures to the encoder and
 * the local preview. One process-wide control, made on first use under `gScrLock`, owns the
 * backend and the crop rectangle; the device checks the room, switches the sub-video source and
 * then starts or stops that control. A picture goes from the backend's callback through the I420
 * conversion into a per-thread buffer, and on to the device looked up in the device manager, by
 * direct calls on the capturing thread. Frames pass only while the room is entered, and teardown
 * stops the backend before the control is destroyed.
 */
#include "av/client/AVLocalScreenVideoDevice.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "MediaEngine/include/LogWriter.h"
#include "av/client/AVCameraDeviceMAC.h"
#include "av/client/AVDevicePorts.h"
#include "av/client/AVLocalVideoSources.h"
#include "av/client/AVVideoDeviceMgrImpl.h"
#include "av/client/AvclientSettings.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/Clock.h"
#include "platform/ComponentRegistry.h"
#include "platform/video/ScreenBackend.h"

#define SCR_LOG(level, ...) AVLOG((level), "ZERIZA", __VA_ARGS__)

namespace morvane::av {

namespace {

constexpr char kScrNoRoom[] = "ERROR. AV_ERR_ROOM_NOT_EXIST.";
constexpr char kScrNotInited[] = "ERROR. AV_ERR_FAILED. is_inited_ == false.";
// The capture rate of the screen, whatever rate was asked.
constexpr int kScrCaptureFps = 10;

std::mutex gScrLock;
AVLocalScreenVideoDeviceMAC* gScrInstance = nullptr;  // gScrLock

// Guarded by gScrLock. Never destroyed: the capture may be made on any thread up to the exit.
std::shared_ptr<platform::video::ScreenBackend>& ScrTestingBackend() {
  static auto* const backend = new std::shared_ptr<platform::video::ScreenBackend>;
  return *backend;
}

// The synthetic screen starts from 1440 x 900, and the settings call may overwrite its position
// and size through the pointers. Any other name is looked up in the component registry; a null
// result is kept and means there is no screen to capture.
std::shared_ptr<platform::video::ScreenBackend> ScrBackendFromSettings() {
  const std::string name = AvclientScreenBackend();
  if (name == "synthetic") {
    platform::video::ScreenRect main;
    main.width = 1440;
    main.height = 900;
    AvclientSyntheticScreen(&main.x, &main.y, &main.width, &main.height);
    return std::make_shared<platform::video::SyntheticScreenBackend>(main);
  }
  return platform::ComponentRegistry::instance().get<platform::video::ScreenBackend>(name);
}

// The process-wide 10-second frame count of the screen (the capture queue).
AVTenSecondCounter gScrFrames;

// One buffer per capturing thread, so conversions on different threads never share bytes. A
// frame's `data` points into it and holds only until the same thread converts its next picture.
thread_local std::vector<std::uint8_t> tScrI420;

}  // namespace

// ---- screen capture control ----

AVLocalScreenVideoDeviceMAC* AVLocalScreenVideoDeviceMAC::GetInstance() {
  // The lock is held while the control is constructed, so nothing the constructor calls may come
  // back to `GetInstance` or `SetBackendForTesting`: the mutex is not recursive.
  std::lock_guard<std::mutex> g(gScrLock);
  if (gScrInstance == nullptr) {
    SCR_LOG(2, "AVLocalScreenVideoDeviceMAC::GetInstance.");
    // The testing backend is copied, not moved out, so a control made after `DestroyInstance` gets
    // it again. Setting one while a control exists changes nothing until the next control is made.
    auto backend = ScrTestingBackend() ? ScrTestingBackend() : ScrBackendFromSettings();
    gScrInstance = new AVLocalScreenVideoDeviceMAC(std::move(backend));
  }
  return gScrInstance;
}

void AVLocalScreenVideoDeviceMAC::DestroyInstance() {
  AVLocalScreenVideoDeviceMAC* screen = nullptr;
  {
    // Only the pointer is taken under the lock; stopping and destroying happen after it is
    // released, so `gScrLock` is not held across backend calls. A later `GetInstance` builds a
    // fresh control.
    std::lock_guard<std::mutex> g(gScrLock);
    screen = gScrInstance;
    gScrInstance = nullptr;
  }
  if (screen == nullptr) return;
  // Cleared before the stop, so that a picture still arriving is turned away in `OnCaptureFrame`
  // and a late `Enable` answers `kAVErrFail`.
  screen->is_inited_.store(false);
  if (screen->backend_ != nullptr) screen->backend_->stop();
  screen->Destroy();
}

void AVLocalScreenVideoDeviceMAC::SetBackendForTesting(
    std::shared_ptr<platform::video::ScreenBackend> backend) {
  std::lock_guard<std::mutex> g(gScrLock);
  ScrTestingBackend() = std::move(backend);
}

AVLocalScreenVideoDeviceMAC::AVLocalScreenVideoDeviceMAC(
    std::shared_ptr<platform::video::ScreenBackend> backend)
    : backend_(std::move(backend)) {
  SetScreenCaptureParam(0, 0, 0, 0, 0);
}

AVLocalScreenVideoDeviceMAC::~AVLocalScreenVideoDeviceMAC() {
  // `DestroyInstance` has already stopped the backend by this point, so a backend's `stop` has to
  // accept being called again.
  if (backend_ != nullptr) backend_->stop();
}

bool AVLocalScreenVideoDeviceMAC::RoomEntered() {
  auto ctx = GetAVDeviceContext();
  // Both the context and the room must be in state 2. `OnCaptureFrame` asks again for each
  // picture, so frames are dropped as soon as the room is left, even with the backend still
  // running.
  return ctx != nullptr && ctx->GetContextState() == 2 && ctx->GetRoomState() == 2;
}

std::int32_t AVLocalScreenVideoDeviceMAC::Enable(bool isSelect) {
  SCR_LOG(2, "AVLocalScreenVideoDeviceMAC::Enable. is_select = %d", isSelect ? 1 : 0);
  if (!RoomEntered()) {
    SCR_LOG(1, "%s", kScrNoRoom);
    return kAVErrRoomNotExist;
  }
  if (!is_inited_.load()) {
    SCR_LOG(1, "%s", kScrNotInited);
    return kAVErrFail;
  }
  // No backend counts as success with nothing captured; the room and initialisation errors above
  // take precedence over it.
  if (backend_ == nullptr) return 0;
  if (!isSelect) {
    backend_->stop();
    return 0;
  }
  const platform::video::ScreenRect main = backend_->mainScreen();
  // Flips the stored top-left rectangle to the backend's bottom-left origin. On a 900-point-high
  // screen, top 100 and bottom 400 become y = 900 - 400 = 500 with height 300.
  platform::video::ScreenRect crop{left_, main.height - bottom_, right_ - left_, bottom_ - top_};
  // The callback holds a bare `this`, so the capture must be stopped before the control goes.
  backend_->start(crop, kScrCaptureFps,
                  [this](const std::shared_ptr<platform::video::PixelBuffer>& picture) {
                    OnCaptureFrame(*picture, 0);
                  });
  return 0;
}

void AVLocalScreenVideoDeviceMAC::SetScreenCaptureParam(std::int32_t left, std::int32_t top,
                                                        std::int32_t right, std::int32_t bottom,
                                                        std::uint32_t fps) {
  SCR_LOG(2, "left = %d, top = %d, right = %d, bottom = %d, fps = %u.", left, top, right, bottom,
          fps);
  // The screen rectangle has its origin at the bottom left, hence the negated `y` in the vertical
  // limits below. With x = y = 0 the limits are simply 0 to the width and 0 to the height.
  const platform::video::ScreenRect main =
      backend_ != nullptr ? backend_->mainScreen() : platform::video::ScreenRect{};
  const double x = main.x, y = main.y, w = main.width, h = main.height;
  double l = std::max<double>(left, x);
  double t = std::max<double>(top, -y);
  double r = std::min<double>(right, x + w);
  double b = std::min<double>(bottom, h - y);
  std::int32_t li = static_cast<std::int32_t>(l), ti = static_cast<std::int32_t>(t);
  std::int32_t ri = static_cast<std::int32_t>(r), bi = static_cast<std::int32_t>(b);
  // An empty or inverted rectangle after clamping selects the whole screen. That is how the
  // all-zero call in the constructor works: on 1440 x 900 the right edge clamps to 0, `li >= ri`
  // holds, and the crop becomes 0, 0, 1440, 900.
  if (li >= ri || ti >= bi) {
    li = static_cast<std::int32_t>(x);
    ti = static_cast<std::int32_t>(-y);
    ri = static_cast<std::int32_t>(x + w);
    bi = static_cast<std::int32_t>(h - y);
  }
  // Width is rounded down to a multiple of 16 and height to an even number, then each is raised to
  // its minimum. A request of 100, 100, 510, 401 gives 410 -> 400 and 301 -> 300, so the crop ends
  // at 500, 400.
  std::uint32_t width = static_cast<std::uint32_t>(ri - li) & ~15u;
  if (width < 192) width = 192;
  std::uint32_t height = static_cast<std::uint32_t>(bi - ti) & ~1u;
  if (height < 144) height = 144;
  // The left edge stays if the adjusted width fits on the screen; otherwise the right edge stays
  // and the left one moves. On a 1440-wide screen, 1400 to 1440 is raised to 192 wide, 1592 would
  // overrun, and the crop becomes 1248 to 1440. The vertical edges follow the same rule.
  if (li + static_cast<double>(width) <= x + w) {
    ri = li + static_cast<std::int32_t>(width);
  } else {
    li = ri - static_cast<std::int32_t>(width);
  }
  if (ti + static_cast<double>(height) <= h - y) {
    bi = ti + static_cast<std::int32_t>(height);
  } else {
    ti = bi - static_cast<std::int32_t>(height);
  }
  left_ = li;
  top_ = ti;
  right_ = ri;
  bottom_ = bi;
  // Kept for `GetScreenCaptureParam` and the log only; `Enable` starts the backend at
  // `kScrCaptureFps`.
  fps_ = fps;
  SCR_LOG(2, "left_ = %d, top_ = %d, right_ = %d, bottom_ = %d, fps_ = %d.", left_, top_, right_,
          bottom_, static_cast<int>(fps_));
  // Passes the new crop on at once, with the same vertical flip as in `Enable`, rather than
  // leaving it for the next start.
  if (backend_ != nullptr) {
    backend_->setCrop({left_, main.height - bottom_, right_ - left_, bottom_ - top_});
  }
}

void AVLocalScreenVideoDeviceMAC::GetScreenCaptureParam(std::int32_t* left, std::int32_t* top,
                                                        std::int32_t* right,
                                                        std::int32_t* bottom,
                                                        std::uint32_t* fps) {
  *left = left_;
  *top = top_;
  *right = right_;
  *bottom = bottom_;
  *fps = fps_;
}

void AVLocalScreenVideoDeviceMAC::OnCaptureFrame(const platform::video::PixelBuffer& picture,
                                                 std::int8_t rotation) {
  if (!RoomEntered()) {
    SCR_LOG(1, "%s", kScrNoRoom);
    return;
  }
  if (!is_inited_.load()) {
    SCR_LOG(1, "%s", kScrNotInited);
    return;
  }
  const std::uint32_t size = CapturedPictureToI420(picture, &tScrI420);
  CountFrame();
  VideoFrame frame;
  frame.desc.color_format = 0;
  frame.desc.width = static_cast<std::uint32_t>(picture.width());
  frame.desc.height = static_cast<std::uint32_t>(picture.height());
  frame.desc.rotate = rotation;
  frame.desc.src_type = 2;
  frame.data = tScrI420.data();
  frame.data_size = size;
  frame.timestamp = static_cast<std::uint64_t>(platform::Clock::process().nowMs());
  SCR_LOG(4, "LocalScreenVideoDeviceMAC::OnCaptureFrame h:%d, w:%d, time_stamp:%u",
          picture.height(), picture.width(), static_cast<unsigned>(frame.timestamp));
  auto ctx = GetAVDeviceContext();
  AVVideoDeviceMgrImpl* mgr = ctx != nullptr ? ctx->GetVideoDeviceMgr() : nullptr;
  // Without a device manager, or with no screen device under that id, the picture is dropped; the
  // cast also turns away a device of another type.
  if (mgr == nullptr) return;
  if (auto* device =
          dynamic_cast<AVLocalScreenVideoDeviceImpl*>(mgr->GetDeviceById(kDeviceTypeLocalScreen)))
    device->OnCaptureFrame(frame);
}

// ---- the device ----

AVLocalScreenVideoDeviceImpl* AVLocalScreenVideoDeviceImpl::Create(const AVDevice::Info& info) {
  return new AVLocalScreenVideoDeviceImpl(info);
}

AVLocalScreenVideoDeviceImpl::AVLocalScreenVideoDeviceImpl(const AVDevice::Info& info)
    : AVVideoDeviceImpl<AVLocalScreenVideoDevice, true, true>(kDeviceTypeLocalScreen, info) {
  // Reaches the control through `GetInstance`, so constructing the device creates the control if
  // there is none, and resets the crop of an existing one to the whole screen.
  SetScreenCaptureParam(0, 0, 0, 0, 0);
}

AVLocalScreenVideoDeviceImpl::~AVLocalScreenVideoDeviceImpl() {
  frame_buf_info_.data.clear();
  frame_buf_info_.size = 0;
  SCR_LOG(2, "AVLocalScreenVideoDeviceImpl::~AVLocalScreenVideoDeviceImpl");
}

std::int32_t AVLocalScreenVideoDeviceImpl::Enable(bool isSelect) {
  SCR_LOG(2, "Enable. is_select = %d.", isSelect ? 1 : 0);
  auto ctx = GetAVDeviceContext();
  AVDeviceRoom* room = nullptr;
  if (ctx == nullptr || !ctx->AcquireRoom(&room) || room == nullptr) {
    SCR_LOG(1, "ERROR. AV_ERR_ROOM_NOT_EXIST. room == NULL.");
    return kAVErrRoomNotExist;
  }
  // The room and the video logic are both handed out with a reference, which has to be released on
  // every path that obtained one.
  room->ChangeAVSubState(isSelect ? 1 : 2);
  room->Release();
  AVDeviceVideoLogic* logic = nullptr;
  if (!ctx->GetVideoLogic(&logic) || logic == nullptr) return kAVErrContextNotStart;
  // Set only on selection; closing leaves the source value as it was.
  if (isSelect) logic->SetSubVideoSource(2);
  logic->Release();
  AVLocalScreenVideoDeviceMAC::GetInstance()->Enable(isSelect);
  SCR_LOG(2, "EnableLocalScreenVideoDevice OK.");
  // Puts the status back to 1, so that the next frame in `OnCaptureFrame` moves it to 2. Later
  // frames find 2 and leave it alone.
  if (auto report = GetAVDeviceQualityReport()) report->SetSendPkgStatus(2, 1);
  PostDeviceOperation(this, this, isSelect ? kDeviceOperOpen : kDeviceOperClose, GetId(), 0);
  return 0;
}

void AVLocalScreenVideoDeviceImpl::SetScreenCaptureParam(std::int32_t left, std::int32_t top,
                                                         std::int32_t right, std::int32_t bottom,
                                                         std::uint32_t fps) {
  SCR_LOG(2, "left = %d, top = %d, right = %d, bottom = %d, fps = %u.", left, top, right, bottom,
          fps);
  AVLocalScreenVideoDeviceMAC* screen = AVLocalScreenVideoDeviceMAC::GetInstance();
  screen->SetScreenCaptureParam(left, top, right, bottom, fps);
  fps_ = fps;
  std::int32_t l, t, r, b;
  std::uint32_t rate;
  // Reads the rectangle back because the control may have clamped, rounded or replaced the one
  // given.
  screen->GetScreenCaptureParam(&l, &t, &r, &b, &rate);
  SCR_LOG(2, "left_ = %d, top_ = %d, right_ = %d, bottom_ = %d, fps_ = %d.", l, t, r, b,
          static_cast<int>(fps_));
}

void AVLocalScreenVideoDeviceImpl::GetScreenCaptureParam(std::int32_t* left, std::int32_t* top,
                                                         std::int32_t* right,
                                                         std::int32_t* bottom,
                                                         std::uint32_t* fps) {
  // The control's rate is read only because its getter requires the pointer; the caller gets the
  // device's own `fps_`.
  std::uint32_t rate;
  AVLocalScreenVideoDeviceMAC::GetInstance()->GetScreenCaptureParam(left, top, right, bottom,
                                                                    &rate);
  *fps = fps_;
}

void AVLocalScreenVideoDeviceImpl::OnCaptureFrame(VideoFrame& frame) {
  std::int32_t count = 0;
  if (gScrFrames.Count(platform::Clock::process().nowMs(), &count))
    SCR_LOG(2, "AVRENDER in 10 secs. local screen video. frame_count = %d.", count);
  auto report = GetAVDeviceQualityReport();
  if (report != nullptr && report->GetSendPkgStatus(2) == 1) report->SetSendPkgStatus(2, 2);
  // Works on the frame before it is sent or copied, so the encoder and the preview both see the
  // treated picture.
  RunPreTreatment(&frame);
  if (AVVideoFrameCallback send = GetSendFrameToEncCallback())
    send(&frame, GetSendFrameToEncCustomData());
  VideoFrame copy;
  // Refused copies end only the preview; the encoder callback has already had the frame.
  if (!TakePreviewCopy(&frame_buf_info_, frame, &copy, true)) return;
  auto ctx = GetAVDeviceContext();
  AVDeviceVideoLogic* logic = nullptr;
  if (ctx != nullptr && ctx->GetVideoLogic(&logic) && logic != nullptr) {
    std::uint64_t tick = 0;
    // Changes the preview copy alone. The encoder's frame keeps the clock time set at capture, and
    // so does the copy when no member time stamp is available.
    if (logic->GetMemberTimeStamp(0, &tick, false)) copy.timestamp = tick;
    logic->Release();
  }
  // On the capture queue, as the screen's preview always is.
  DeliverPreview(&copy);
  // Has to be reached whenever `TakePreviewCopy` succeeded: a return in between would leave the
  // record occupied and refuse the previews that follow.
  frame_buf_info_.is_occupied.store(false);
}

}  // namespace morvane::av

#undef SCR_LOG
