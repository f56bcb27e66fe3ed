#pragma once
// The local screen share: `AVLocalScreenVideoDeviceImpl` is the device ("\video\local_screen_video")
// the video control selects; `AVLocalScreenVideoDeviceMAC` is the process-wide screen capture
// control over a `platform::video::ScreenBackend` (chosen by `avclient.screen_backend`), which
// keeps the crop rectangle, captures at 10 fps whatever rate was asked, converts each picture to
// I420 and hands it to the device.
//
// Crop rectangles are screen points with the origin at the top left of the main screen; the
// backend gets them with the origin at the bottom left.
//
// Thread safety: `Enable` and `SetScreenCaptureParam` on the main thread; the frame path, and so
// the pre-treatment, encoder and preview callbacks, on the backend's capture queue.

#include <atomic>
#include <cstdint>
#include <memory>

#include "av/client/AVCaptureCtrl.h"
#include "av/client/AVDeviceImpl.h"
#include "avbase/common/AVThreadObjects.h"

namespace platform::video {
class PixelBuffer;
class ScreenBackend;
}  // namespace platform::video

namespace morvane::av {

class AVLocalScreenVideoDeviceMAC : public AVCaptureCtrl, public AVMainThreadObject {
 public:
  static AVLocalScreenVideoDeviceMAC* GetInstance();
  // Stops the capture and deletes the control (the video device manager's teardown).
  static void DestroyInstance();
  static void SetBackendForTesting(std::shared_ptr<platform::video::ScreenBackend> backend);

  // 0; 1201 outside an entered room; 1 when not initialised.
  std::int32_t Enable(bool isSelect);
  void SetScreenCaptureParam(std::int32_t left, std::int32_t top, std::int32_t right,
                             std::int32_t bottom, std::uint32_t fps);
  void GetScreenCaptureParam(std::int32_t* left, std::int32_t* top, std::int32_t* right,
                             std::int32_t* bottom, std::uint32_t* fps);
  void OnCaptureFrame(const platform::video::PixelBuffer& picture, std::int8_t rotation);

 private:
  explicit AVLocalScreenVideoDeviceMAC(std::shared_ptr<platform::video::ScreenBackend> backend);
  ~AVLocalScreenVideoDeviceMAC() override;
  bool RoomEntered();

  std::shared_ptr<platform::video::ScreenBackend> backend_;  // null: no screen
  std::atomic<bool> is_inited_{true};
  // The adjusted crop (main thread).
  std::int32_t left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
  std::uint32_t fps_ = 0;
};

class AVLocalScreenVideoDeviceImpl
    : public AVVideoDeviceImpl<AVLocalScreenVideoDevice, true, true> {
 public:
  // One reference, the caller's. Makes the screen control with the whole screen as crop.
  static AVLocalScreenVideoDeviceImpl* Create(const AVDevice::Info& info);

  // 0 (the completion follows); 1201 without a room; 1101 without a video logic.
  std::int32_t Enable(bool isSelect) override;
  void SetScreenCaptureParam(std::int32_t left, std::int32_t top, std::int32_t right,
                             std::int32_t bottom, std::uint32_t fps);
  // The adjusted rectangle the capture uses, and the rate last given.
  void GetScreenCaptureParam(std::int32_t* left, std::int32_t* top, std::int32_t* right,
                             std::int32_t* bottom, std::uint32_t* fps);
  // One converted frame (the capture queue).
  void OnCaptureFrame(VideoFrame& frame);
  // The sub-video quality push while selected: nothing to adjust.
  void OnSubVideoQosPush(std::int32_t value) {}

 private:
  explicit AVLocalScreenVideoDeviceImpl(const AVDevice::Info& info);
  ~AVLocalScreenVideoDeviceImpl() override;

  tagFrameBufInfo frame_buf_info_;
  std::uint32_t fps_ = 0;
};

}  // namespace morvane::av
