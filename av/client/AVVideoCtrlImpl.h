#pragma once
// The context's video control: the application's video requests (camera on and off and switch,
// screen share, external capture, preview and pre-process hooks, watermarks, beauty, the AV seat)
// as operations on the video device manager and its devices. At most one camera-class operation
// (camera enable, camera switch, external capture) and one screen operation are in flight; each
// accepted one's completion is called exactly once: from the manager's device-operation
// callback, or with 1201 by `Reset` or the control's end when the room took the device's
// completion with it.
//
// Watermarks: I420 images by type (1 to 8), kept as shared images under a lock, so the encoder's
// copy (`GetWaterMarks`, any thread) stays valid while the main thread adds more.
//
// Thread safety: the main thread (checked: 1007), except `FillExternalCaptureFrame` (the
// application's filling thread) and `GetWaterMarks`.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "av/client/Proxy/AVContextParts.h"
#include "av/client/Proxy/AVDeviceMgr.h"

namespace morvane::av {

class AVEnableCallbackSafe;
class AVSwitchCallbackSafe;
class AVVideoDeviceMgrImpl;

struct WaterMarkInfo {
  std::shared_ptr<const std::vector<std::uint8_t>> image;  // I420, width × height × 3 / 2
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t type = 0;
  std::int32_t keyAlpha = 255;
};

// ARGB (alpha first, rows unpadded) to the watermark's I420 and key alpha.
void ConvertWaterMark(const std::uint8_t* argb, std::int32_t width, std::int32_t height,
                      std::vector<std::uint8_t>* i420, std::int32_t* keyAlpha);

class AVVideoCtrlImpl : public AVCoreVideoCtrl {
 public:
  // One reference, the caller's.
  static AVVideoCtrlImpl* Create();

  std::string GetQualityTips() override;
  std::int32_t EnableCamera(std::int32_t cameraId, bool enable, AVEnableCallbackSafe* callback,
                            bool autoRequestSeat) override;
  std::int32_t SwitchCamera(std::int32_t cameraId, AVSwitchCallbackSafe* callback) override;
  std::int32_t RequestRoomAVSeat(std::int32_t kind, bool flag1, bool flag2) override;
  std::int32_t SetRotation(std::int32_t rotation) override;
  std::int32_t EnableScreen(bool enable, AVEnableCallbackSafe* callback) override;
  void SetScreenCropRect(std::int32_t left, std::int32_t top, std::int32_t right,
                         std::int32_t bottom) override;
  void SetLocalVideoPreviewCallback(AVVideoFrameHook hook) override;
  void SetLocalVideoPreProcessCallback(AVVideoFrameHook hook) override;
  void SetRemoteVideoPreviewCallback(AVVideoFrameHook hook) override;
  void SetRemoteScreenVideoPreviewCallback(AVVideoFrameHook hook) override;
  void SetRemoteMediaFileVideoPreviewCallback(AVVideoFrameHook hook) override;
  void SetLocalScreenVideoPreviewCallback(AVVideoFrameHook hook) override;
  std::int32_t SetLocalCameraRawCallback(AVCameraRawHook hook) override { return 0; }
  std::int32_t EnableExternalCapture(bool enable, bool renderLocally,
                                     AVEnableCallbackSafe* callback) override;
  std::int32_t FillExternalCaptureFrame(VideoFrame* frame) override;
  bool InputBeautyParam(float level) override;
  bool InputWhiteningParam(float level) override;
  bool IsFrontCamera() override { return false; }
  void SwitchBackground(bool background) override {}
  void SwitchDecode(bool on) override;
  void SwitchEncode(bool on) override;

  std::int32_t GetCameraNum() override;
  std::int32_t AddWaterMark(std::int32_t type, const std::uint8_t* argb, std::int32_t width,
                            std::int32_t height);
  // Replaces `out` with the watermarks; 0.
  std::int32_t GetWaterMarks(std::map<std::int32_t, WaterMarkInfo>* out) override;
  // Back to the initial state (the watermarks stay); completions still held are answered with
  // 1201 and dropped.
  void Reset() override;

  bool IsCameraBusyForTesting() const { return camera_busy_; }
  bool IsScreenBusyForTesting() const { return screen_busy_; }
  std::int32_t GetCurrentCameraIdForTesting() const { return current_camera_id_; }

 private:
  AVVideoCtrlImpl();
  ~AVVideoCtrlImpl() override;

  struct HookHolder {
    AVVideoFrameHook hook;
  };
  static void HookTrampoline(VideoFrame* frame, void* data);
  static void OnVideoDeviceOperationCallback(AVDeviceMgr* mgr, std::int32_t oper,
                                             const std::string& deviceId, std::int32_t retCode,
                                             void* customData);
  void OnDeviceOperation(AVDeviceMgr* mgr, std::int32_t oper, const std::string& deviceId,
                         std::int32_t retCode);
  // 0 on the main thread in an entered room, else 1007 or 1201 (logged).
  std::int32_t CheckThreadAndRoom();
  // The context's video device manager (borrowed for the call), with the callback registered.
  AVVideoDeviceMgrImpl* Manager(bool registerCallback);
  std::int32_t EnableCameraInternal(bool enable, std::int32_t cameraId);
  // A holder for `hook` that lives as long as this control (a delivery may still be using the
  // previous one); null for an empty hook.
  HookHolder* Keep(AVVideoFrameHook hook);
  // Answers every held completion with 1201 and drops it.
  void AnswerPending();
  bool SetDevicePreview(const char* deviceId, const char* name, AVVideoFrameHook hook);

  std::int32_t current_camera_id_ = -1;
  std::int32_t requested_camera_id_ = -1;
  // The camera the pending switch asked for: its answer names it, also after a reset.
  std::int32_t switch_camera_id_ = -1;
  bool camera_busy_ = false;
  bool screen_busy_ = false;
  AVEnableCallbackSafe* screen_completion_ = nullptr;    // one reference or null
  AVEnableCallbackSafe* camera_completion_ = nullptr;    // one reference or null
  AVEnableCallbackSafe* external_completion_ = nullptr;  // one reference or null
  AVSwitchCallbackSafe* switch_completion_ = nullptr;    // one reference or null
  std::mutex watermarks_lock_;
  std::map<std::int32_t, WaterMarkInfo> watermarks_;  // watermarks_lock_
  std::vector<std::unique_ptr<HookHolder>> hooks_;    // main thread
};

}  // namespace morvane::av
