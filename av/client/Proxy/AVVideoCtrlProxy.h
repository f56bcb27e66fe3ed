#pragma once
// The engine's video control as the object API reaches it. Completions and frame hooks arrive on
// the main thread. A hook set to null is unregistered.

#include <cstdint>
#include <functional>
#include <string>

#include "av/client/Proxy/AVFrame.h"

namespace morvane::av {

class AVEnableCallbackSafe;
class AVSwitchCallbackSafe;

using AVVideoFrameHook = std::function<void(VideoFrame* frame)>;
// The raw camera sample hook (sample in, result out); accepted, never called.
using AVCameraRawHook = std::function<void(void* sample, void** result)>;

class AVVideoCtrlProxy {
 public:
  virtual ~AVVideoCtrlProxy() = default;

  virtual std::string GetQualityTips() = 0;
  virtual std::int32_t EnableCamera(std::int32_t cameraId, bool enable,
                                    AVEnableCallbackSafe* callback, bool autoRequestSeat) = 0;
  virtual std::int32_t SwitchCamera(std::int32_t cameraId, AVSwitchCallbackSafe* callback) = 0;
  virtual std::int32_t RequestRoomAVSeat(std::int32_t kind, bool flag1, bool flag2) = 0;
  virtual std::int32_t SetRotation(std::int32_t rotation) = 0;
  virtual std::int32_t EnableScreen(bool enable, AVEnableCallbackSafe* callback) = 0;
  virtual void SetScreenCropRect(std::int32_t left, std::int32_t top, std::int32_t right,
                                 std::int32_t bottom) = 0;
  virtual void SetLocalVideoPreviewCallback(AVVideoFrameHook hook) = 0;
  virtual void SetLocalVideoPreProcessCallback(AVVideoFrameHook hook) = 0;
  virtual void SetRemoteVideoPreviewCallback(AVVideoFrameHook hook) = 0;
  virtual void SetRemoteScreenVideoPreviewCallback(AVVideoFrameHook hook) = 0;
  virtual void SetRemoteMediaFileVideoPreviewCallback(AVVideoFrameHook hook) = 0;
  virtual void SetLocalScreenVideoPreviewCallback(AVVideoFrameHook hook) = 0;
  virtual std::int32_t SetLocalCameraRawCallback(AVCameraRawHook hook) = 0;
  virtual std::int32_t EnableExternalCapture(bool enable, bool renderLocally,
                                             AVEnableCallbackSafe* callback) = 0;
  virtual std::int32_t FillExternalCaptureFrame(VideoFrame* frame) = 0;
  virtual bool InputBeautyParam(float level) = 0;
  virtual bool InputWhiteningParam(float level) = 0;
  virtual bool IsFrontCamera() = 0;
  virtual void SwitchBackground(bool background) = 0;
  virtual void SwitchDecode(bool on) = 0;
  virtual void SwitchEncode(bool on) = 0;
  // The number of cameras; the body is the answer without a control.
  virtual std::int32_t GetCameraNum() { return 0; }
};

}  // namespace morvane::av
