#pragma once
// The process-wide camera control: opens, closes and switches the capture for the camera devices,
// applies the capture size and rate, and turns each captured NV12 picture into an I420
// `VideoFrame` for the camera device whose index is current.
//
// Below it is a `platform::video::CaptureBackend` chosen by the `avclient.camera_backend` setting
// ("v4l2": the capture nodes in `avclient.v4l2_dir`; "synthetic": `avclient.synthetic_cameras`
// devices; anything else: no camera). A camera index picks the backend's device of that index; a switch
// restarts the backend on it. The capture starts at the role's web size and rate (else 640 × 480
// at 20 fps).
//
// Opened flags: one per camera; a completion clears them all and sets its own on success. Every
// request that answered 0 gets its completion: when the room ended before it, with 1201.
//
// Thread safety: the requests, completions and settings run on the main thread; frames arrive on
// the backend's "cameraProcessingQueue". The current id and opened flags are atomics.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "av/client/AVCaptureCtrl.h"
#include "avbase/common/AVThreadObjects.h"

namespace platform::video {
class CaptureBackend;
class PixelBuffer;
struct CaptureDeviceInfo;
}  // namespace platform::video

namespace morvane::av {

// The capture device a capture session would take: the last listed device that is connected and
// not in use, else the first; −1 without devices.
int ChooseCaptureDevice(const std::vector<platform::video::CaptureDeviceInfo>& devices);

// The capture size of a capture-size index as the session's presets give it: 0 → 192 × 144,
// 5 → 960 × 540, 6 → 1280 × 720, anything else 640 × 480.
void PresetCaptureSize(int index, int* width, int* height);

// A captured NV12 picture with padded rows as I420 in `i420` (resized to width × height × 3 / 2);
// answers the picture's unpadded size, width × (luma rows + chroma rows).
std::uint32_t CapturedPictureToI420(const platform::video::PixelBuffer& picture,
                                    std::vector<std::uint8_t>* i420);

class AVCameraDeviceMAC : public AVCaptureCtrl, public AVMainThreadObject {
 public:
  static AVCameraDeviceMAC* GetInstance();
  // The control when it exists (never makes it).
  static AVCameraDeviceMAC* Peek();
  // Stops the capture and deletes the control (the video device manager's teardown).
  static void DestroyInstance();
  // The backend the next control is made with (tests; null falls back to the setting).
  static void SetBackendForTesting(std::shared_ptr<platform::video::CaptureBackend> backend);

  std::int32_t GetCameraCount();
  // 0 when the request was started (its completion follows on the main loop); 1201 outside a
  // room, 1 when not initialised, 1004 for an index outside the cameras.
  std::int32_t EnableCamera(std::int32_t cameraId, bool isSelect);
  std::int32_t SwitchCamera(std::int32_t cameraId);
  void OnOpenCamera(std::int32_t retCode, std::int32_t cameraId);
  void OnCloseCamera(std::int32_t retCode, std::int32_t cameraId);
  void OnSwitchCamera(std::int32_t retCode, std::int32_t cameraId);

  // The capture size of the index on the running capture; nothing when it is the one in force.
  bool SetPreset(int index) override;
  // Any rate above 0 is applied (forced), to the control and the running capture.
  void ChangeFps(int fps);
  void InitCaptureParam() override;
  // The role's camera setting; false when the index is the one in force (then not recorded).
  bool SetWebConfig(int index, int fps);

  // One captured picture (the capture queue).
  void OnCaptureFrame(const platform::video::PixelBuffer& picture, std::int8_t rotation);

  std::int32_t GetCurrentCameraId() const { return current_camera_id_.load(); }
  bool IsOpened(std::int32_t cameraId);
  int GetWebPresetIndex() const { return web_preset_index_; }
  int GetWebFps() const { return web_fps_; }
  platform::video::CaptureBackend* Backend() const { return backend_.get(); }

 private:
  explicit AVCameraDeviceMAC(std::shared_ptr<platform::video::CaptureBackend> backend);
  ~AVCameraDeviceMAC() override;

  bool RoomEntered();
  // 0, or 1201 outside an entered room, 1 when not initialised (logged).
  std::int32_t CheckRequest();
  // Starts the backend on `cameraId` at the web size and rate; false when it refused.
  bool StartCapture(std::int32_t cameraId);
  void StopCapture();
  // Posts a completion (1 open, 2 close, 3 switch) to the main loop, with 1201 when the room
  // ended meanwhile.
  void PostCompletion(int which, std::int32_t cameraId);
  void Complete(int which, std::int32_t retCode, std::int32_t cameraId);

  std::shared_ptr<platform::video::CaptureBackend> backend_;  // null: no camera
  std::atomic<bool> is_inited_{true};
  std::atomic<std::int32_t> current_camera_id_{-1};
  std::unique_ptr<std::atomic<bool>[]> opened_;  // one per camera at construction
  std::int32_t opened_count_ = 0;
  int web_preset_index_ = -1;
  int web_fps_ = 0;
};

}  // namespace morvane::av
