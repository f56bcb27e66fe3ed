/*
 * Opens and closes one local camera and carries each captured frame through beauty, the
 * application's callback, the encoder callback and the preview. Opening or closing first updates
 * the room and the video logic, then asks the camera control, and on success starts or ends the
 * timing that frame counting depends on. Settings and statistics cross between the main thread and
 * the capture queue under two separate locks. Frame processing itself runs outside both, on a
 * counted reference to the beauty front.
 */
#include "av/client/AVCameraDeviceImpl.h"

#include <cstring>

#include "MediaEngine/include/LogWriter.h"
#include "av/client/AVBeautySafeImpl.h"
#include "av/client/AVCameraDeviceMAC.h"
#include "av/client/AVDevicePorts.h"
#include "av/client/AVLocalVideoSources.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/Clock.h"

#define CDV_LOG(level, ...) AVLOG((level), "ZERIZA", __VA_ARGS__)

namespace morvane::av {

namespace {

// The 10-second frame count of all camera devices together (capture queues).
AVTenSecondCounter gCdvFrames;

std::int64_t CdvWallSeconds() { return platform::Clock::process().wallMs() / 1000; }

// The distribution bucket of a 10-second window's frame count; 0 is none.
int CdvBucket(std::uint64_t frames) {
  // Over ten seconds, 150 frames (15 a second) give bucket 6 and 300 give bucket 7; fewer than 10
  // give 0, which the caller does not record.
  if (frames < 10) return 0;
  if (frames < 20) return 1;
  if (frames < 40) return 2;
  if (frames < 60) return 3;
  if (frames < 80) return 4;
  if (frames < 110) return 5;
  if (frames < 160) return 6;
  return 7;
}

}  // namespace

AVCameraDeviceImpl* AVCameraDeviceImpl::Create(const AVDevice::Info& info) {
  return new AVCameraDeviceImpl(info);
}

AVCameraDeviceImpl::AVCameraDeviceImpl(const AVDevice::Info& info)
    : AVVideoDeviceImpl<AVCameraDevice, true, true>(kDeviceTypeCamera, info) {
  // The front looks for its filters at this moment, so the factory must be registered before a
  // camera device is created.
  AVBeautySafeImpl::Create(&beauty_);
}

AVCameraDeviceImpl::~AVCameraDeviceImpl() {
  frame_buf_info_.data.clear();
  frame_buf_info_.size = 0;
  CDV_LOG(1, "isEnablebeauty = false");
  {
    std::lock_guard<std::mutex> g(beauty_lock_);
    if (beauty_ != nullptr) beauty_->Release();
    beauty_ = nullptr;
    beauty_configured_ = false;
    beauty_level_ = 0;
  }
  CDV_LOG(1, "AVCameraDeviceImpl::~AVCameraDeviceImpl");
}

std::int32_t AVCameraDeviceImpl::Enable(bool isSelect) {
  CDV_LOG(2, "Enable. is_select = %d.", isSelect ? 1 : 0);
  auto ctx = GetAVDeviceContext();
  AVDeviceRoom* room = nullptr;
  // The room reference gained here, and the logic reference below, must be released on each later
  // return path.
  if (ctx == nullptr || !ctx->AcquireRoom(&room) || room == nullptr) {
    CDV_LOG(2, "ERROR. AV_ERR_ROOM_NOT_EXIST. room == NULL.");
    return kAVErrRoomNotExist;
  }
  room->ChangeAVState(isSelect ? 3 : 1);
  AVDeviceVideoLogic* logic = nullptr;
  if (!ctx->GetVideoLogic(&logic) || logic == nullptr) {
    CDV_LOG(2, "ERROR. AV_ERR_ROOM_NOT_EXIST. room == NULL.");
    room->Release();
    return kAVErrContextNotStart;
  }
  logic->SetCameraState(isSelect ? 1 : 0);
  auto stats = GetAVDeviceQualityStatistics();
  if (!isSelect) {
    if (stats != nullptr) {
      // Clears the time of the last frame, so a closed camera does not keep an old one.
      stats->SetLastCaptureTime(0);
    } else {
      CDV_LOG(1, "AVGQualityStatistics::GetInstance() failed");
    }
  }
  AVCameraDeviceMAC* camera = AVCameraDeviceMAC::GetInstance();
  // A missing camera control becomes an error code and so takes the same failure path as a refused
  // open.
  const std::int32_t result =
      camera != nullptr ? camera->EnableCamera(index, isSelect) : kAVErrDeviceNotExist;
  if (isSelect) {
    std::lock_guard<std::mutex> g(stats_lock_);
    // Latches at 1 on the first successful open; later failures or closes do not reset it.
    if (first_enable_result_ == 0 && result == 0) first_enable_result_ = 1;
  }
  auto report = GetAVDeviceQualityReport();
  if (result != 0) {
    for (std::int32_t channel : {0, 1}) {
      // Status 3 survives a failure; other values go back to 0.
      if (report != nullptr && report->GetSendPkgStatus(channel) != 3)
        report->SetSendPkgStatus(channel, 0);
    }
    CDV_LOG(2, "ERROR. EnableCamera failed. ret_code = %d.", result);
  } else {
    CDV_LOG(2, "EnableCamera OK.");
    UpdateOpenTime(isSelect);
    for (std::int32_t channel : {0, 1}) {
      if (report != nullptr) report->SetSendPkgStatus(channel, 1);
    }
  }
  logic->Release();
  room->Release();
  return result;
}

void AVCameraDeviceImpl::UpdateOpenTime(bool opened) {
  // Opening at second 100 and closing at 160 adds 60 to the open time. The unfinished window is
  // discarded on closing, though its frames stay in the total. Closing a camera that is not open
  // changes nothing.
  std::lock_guard<std::mutex> g(stats_lock_);
  const std::int64_t now = CdvWallSeconds();
  if (opened) {
    open_start_ = window_start_ = now;
  } else if (open_start_ != 0) {
    open_seconds_ += static_cast<std::uint64_t>(now - open_start_);
    window_frames_ = 0;
    window_start_ = 0;
    open_start_ = 0;
  }
}

void AVCameraDeviceImpl::CountCapturedFrame() {
  std::lock_guard<std::mutex> g(stats_lock_);
  // Frames arriving before an opening is recorded or after a close are left out, so the total
  // matches the open seconds it is divided by.
  if (open_start_ == 0 || window_start_ == 0) return;
  ++total_frames_;
  ++window_frames_;
  const std::int64_t now = CdvWallSeconds();
  // The window is only checked when a frame arrives, so after a stall it can span more than ten
  // seconds and still counts as one.
  if (now - window_start_ < 10) return;
  if (int bucket = CdvBucket(window_frames_); bucket != 0 && buckets_[bucket] < 255) {
    ++buckets_[bucket];
  }
  window_frames_ = 0;
  window_start_ = now;
}

void AVCameraDeviceImpl::SetBeautyConfigured(bool configured) {
  std::lock_guard<std::mutex> g(beauty_lock_);
  beauty_configured_ = configured;
}

void AVCameraDeviceImpl::InputBeautyParam(float level) {
  {
    std::lock_guard<std::mutex> g(beauty_lock_);
    beauty_level_ = level;
  }
  auto ctx = GetAVDeviceContext();
  // The level is stored in any case, but reported to the statistics only in room state 2, with the
  // fraction cut off: 4.7 is reported as 4.
  if (ctx == nullptr || ctx->GetRoomState() != 2) return;
  if (auto stats = GetAVDeviceQualityStatistics()) {
    stats->SetFeatureState(2, static_cast<std::int32_t>(level));
  } else {
    CDV_LOG(1, "AVGQualityStatistics::GetInstance failed");
  }
}

void AVCameraDeviceImpl::OnCaptureFrame(VideoFrame& frame) {
  const std::int32_t width = static_cast<std::int32_t>(frame.desc.width);
  const std::int32_t height = static_cast<std::int32_t>(frame.desc.height);
  std::int32_t count = 0;
  // The counter is shared by all camera devices, so the count covers them together, while the size
  // is that of the frame that completed the period.
  if (gCdvFrames.Count(platform::Clock::process().nowMs(), &count)) {
    CDV_LOG(1, "AVRENDER in 10 secs. camera. frame_count = %d., width:%d height:%d", count, width,
            height);
    if (AVCaptureCtrl* capture = AVCaptureCtrl::GetCurrent())
      capture->SetLastCaptureReport(width, height, count);
  }
  auto report = GetAVDeviceQualityReport();
  if (report != nullptr) {
    // Both dimensions must reach the limit: 320x240 uses channel 0, 320x180 uses channel 1. Only
    // status 1, set by a successful Enable, advances to 2, so later frames leave it alone.
    const std::int32_t channel = width >= 320 && height >= 240 ? 0 : 1;
    if (report->GetSendPkgStatus(channel) == 1) report->SetSendPkgStatus(channel, 2);
  }

  AVBeautySafeImpl* beauty = nullptr;
  float level = 0;
  {
    // The lock covers only limiting the level to 0 to 9 and taking a reference. Filtering then
    // runs without it, so the setters never wait for a frame to be processed, and the reference
    // keeps the front alive meanwhile.
    std::lock_guard<std::mutex> g(beauty_lock_);
    if (beauty_level_ < 0) beauty_level_ = 0;
    if (beauty_level_ > 9.000001f) beauty_level_ = 9;
    if (beauty_configured_ && beauty_level_ >= 0.000001f && beauty_ != nullptr) {
      beauty = beauty_;
      beauty->AddRef();
      level = beauty_level_;
    }
  }
  if (beauty != nullptr) {
    // A width of 640 takes the wide filter and 639 the narrow one. Size and level are set again
    // for each frame, so a change of either applies at once. The level loses its fraction: 0.5
    // passes the test above but reaches the filter as 0.
    if (width >= 640) {
      if (height != 0 && frame.data != nullptr) {
        beauty->InitWideFrameBeauty(width, height);
        beauty->SetWideFrameBeautyLevel(static_cast<std::int32_t>(level));
        beauty->ProcessWideFrameBeauty(frame.data);
      }
    } else if (width != 0 && height != 0 && frame.data != nullptr) {
      beauty->InitNarrowFrameBeauty(width, height);
      beauty->SetNarrowFrameBeautyLevel(static_cast<std::int32_t>(level));
      beauty->ProcessNarrowFrameBeauty(frame.data, 0);
    }
    beauty->InitSkinBeauty(width, height);
    // The tone pass uses fixed values, so the user's level only decides whether it runs, not how
    // strong it is.
    beauty->SetSkinBeautyLevel(0, 24);
    if (frame.data != nullptr) beauty->ProcessSkinTone(frame.data);
    beauty->Release();
  }
  CountCapturedFrame();

  // The order matters: the application sees the frame after beauty, and the encoder and the
  // preview copy both receive the application's changes.
  RunPreTreatment(&frame);
  if (AVVideoFrameCallback send = GetSendFrameToEncCallback())
    send(&frame, GetSendFrameToEncCustomData());

  VideoFrame copy;
  // Without a copy the frame ends here, after encoding, and the last capture time is not updated
  // either.
  if (!TakePreviewCopy(&frame_buf_info_, frame, &copy, true)) return;
  copy.timestamp = static_cast<std::uint64_t>(platform::Clock::process().nowMs());
  if (auto stats = GetAVDeviceQualityStatistics()) {
    // A frame that arrives while the camera is not selected writes 0, the value Enable stores on
    // closing, rather than a fresh time.
    stats->SetLastCaptureTime(IsSelected() ? platform::Clock::process().wallMs() : 0);
  } else {
    CDV_LOG(1, "AVGQualityStatistics::GetInstance() failed");
  }
  DeliverPreviewCopyOnMain(this, this, &frame_buf_info_, copy,
                           [this](VideoFrame* shown) { DeliverPreview(shown); });
}

std::uint64_t AVCameraDeviceImpl::GetAverageCaptureFps() {
  std::lock_guard<std::mutex> g(stats_lock_);
  // The seconds of the current opening count too.
  std::uint64_t seconds = open_seconds_;
  if (open_start_ != 0) seconds += static_cast<std::uint64_t>(CdvWallSeconds() - open_start_);
  // Whole-number division: 295 frames in 20 seconds give 14. Zero open seconds give 0 instead of a
  // division by zero.
  return seconds != 0 ? total_frames_ / seconds : 0;
}

std::uint64_t AVCameraDeviceImpl::GetCaptureFpsDistribution() {
  std::lock_guard<std::mutex> g(stats_lock_);
  std::uint64_t packed = 0;
  // Bucket k fills byte k, which the cap of 255 makes possible. With buckets_[1] at 2 and
  // buckets_[6] at 5 the result is 0x0005000000000200. The lowest byte stays 0, since bucket 0 is
  // not recorded.
  for (int k = 0; k < 8; ++k) packed |= static_cast<std::uint64_t>(buckets_[k] & 0xFF) << (8 * k);
  return packed;
}

std::uint32_t AVCameraDeviceImpl::GetFirstEnableResult() {
  std::lock_guard<std::mutex> g(stats_lock_);
  return first_enable_result_;
}

}  // namespace morvane::av

#undef CDV_LOG
