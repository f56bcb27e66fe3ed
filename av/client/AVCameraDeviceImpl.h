#pragma once
// One local camera of the device model ("\video\camera0", ...; its `index` is the camera number).
// `Enable` changes the room's and the video logic's camera state and opens or closes the camera
// through the camera control; every captured frame (`OnCaptureFrame`, the capture queue) goes
// through the beauty stages, the application's pre-process callback, the encode callback and,
// one copy at a time, to the preview callback on the main loop.
//
// Statistics: capture rate and the distribution of frames per 10-second window while the camera
// is open, each distribution bucket saturating at 255.
//
// Thread safety: `Enable`, `InputBeautyParam` and the setters on the main thread; the frame path
// on the capture queue. The statistics and the beauty settings have locks of their own.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "av/client/AVCaptureCtrl.h"
#include "av/client/AVDeviceImpl.h"

namespace morvane::av {

class AVBeautySafeImpl;

class AVCameraDeviceImpl : public AVVideoDeviceImpl<AVCameraDevice, true, true> {
 public:
  // One reference, the caller's.
  static AVCameraDeviceImpl* Create(const AVDevice::Info& info);

  // 0 opened or closed (the completion follows); 1201 without a room, 1101 without a video
  // logic, 1301 without a camera control, else the control's answer.
  std::int32_t Enable(bool isSelect) override;
  void* GetPreviewLayer() override { return nullptr; }
  void* GetCaptureSession() override { return nullptr; }

  void OnCaptureFrame(VideoFrame& frame);
  void SetBeautyConfigured(bool configured);
  void InputBeautyParam(float level);

  std::uint64_t GetAverageCaptureFps();
  std::uint64_t GetCaptureFpsDistribution();
  std::uint32_t GetFirstEnableResult();

 private:
  explicit AVCameraDeviceImpl(const AVDevice::Info& info);
  ~AVCameraDeviceImpl() override;
  void UpdateOpenTime(bool opened);
  void CountCapturedFrame();

  std::mutex beauty_lock_;
  bool beauty_configured_ = false;  // beauty_lock_
  float beauty_level_ = 0;          // beauty_lock_
  AVBeautySafeImpl* beauty_ = nullptr;  // one reference; beauty_lock_

  tagFrameBufInfo frame_buf_info_;

  std::mutex stats_lock_;
  std::uint64_t total_frames_ = 0;   // stats_lock_
  std::uint64_t window_frames_ = 0;  // stats_lock_
  std::uint64_t open_seconds_ = 0;   // stats_lock_
  std::int64_t open_start_ = 0;      // stats_lock_; wall seconds, 0 closed
  std::int64_t window_start_ = 0;    // stats_lock_
  std::uint32_t first_enable_result_ = 0;  // stats_lock_
  std::uint32_t buckets_[8] = {};           // stats_lock_
};

}  // namespace morvane::av
