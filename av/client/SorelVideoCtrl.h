#pragma once
// The video control of a context and the video frame records that cross the API.
//
// Every call forwards to the engine's video control proxy, reached through the context (none
// without a native object: 1201). Every camera, switch and screen request the engine accepts
// keeps its own block and hands the engine an adapter of its own, so each block is answered
// once with its own request's result, whatever else is pending (the control's own camera close
// on room loss included). Blocks still kept when the control is torn down are answered 1201 on a
// later turn of the main thread.
//
// Frame hooks: the engine calls them on the main thread with its frame; each builds a record
// (no pixel copy, valid only during the call) for the matching delegate. The hooks reach the
// control through a weak handle and are unregistered when the control is torn down.
//
// Thread: the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "av/client/Proxy/AVFrame.h"
#include "av/client/SorelRequestBlocks.h"

namespace morvane::av {

class AVVideoCtrlProxy;
class SorelContextImpl;

class SorelFrameDesc {
 public:
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t rotate = 0;
  // 0 I420, 1 NV21, 3 NV12, 7 RGB565, 8 RGB24 (B,G,R), 9 RGB32 (B,G,R,A; rows `stride` apart),
  // 10 32-bit A,B,G,R. Other values are carried, never converted.
  std::int64_t color_format = 0;
  std::int64_t srcType = 0;  // 1 camera, 2 screen share, 3 media file
};

class SorelVideoFrame {
 public:
  std::uint8_t* data = nullptr;  // not owned
  std::uint32_t dataSize = 0;
  std::uint32_t stride = 0;
  std::optional<std::string> identifier;
  std::shared_ptr<SorelFrameDesc> frameDesc;
  std::uint64_t relationId = 0;
  std::uint64_t timeStamp = 0;
};

class SorelLocalVideoDelegate {
 public:
  virtual ~SorelLocalVideoDelegate() = default;
  virtual bool AnswersPreProcess() const { return true; }
  virtual bool AnswersRawSampleBuf() const { return true; }
  virtual void OnLocalVideoPreview(SorelVideoFrame* frame) {}
  virtual void OnLocalVideoPreProcess(SorelVideoFrame* frame) {}
  virtual void OnLocalVideoRawSampleBuf(void* sample, void** result) {}
};

class SorelRemoteVideoDelegate {
 public:
  virtual ~SorelRemoteVideoDelegate() = default;
  virtual void OnVideoPreview(SorelVideoFrame* frame) {}
};

class SorelScreenVideoDelegate {
 public:
  virtual ~SorelScreenVideoDelegate() = default;
  virtual void OnVideoPreview(SorelVideoFrame* frame) {}
};

class SorelMediaVideoDelegate {
 public:
  virtual ~SorelMediaVideoDelegate() = default;
  virtual void OnVideoPreview(SorelVideoFrame* frame) {}
};

class SorelLocalScreenVideoDelegate {
 public:
  virtual ~SorelLocalScreenVideoDelegate() = default;
  virtual void OnLocalScreenVideoPreview(SorelVideoFrame* frame) {}
};

using SorelVideoBlock = std::function<void(std::int32_t result)>;

// The record the video control hands its delegates for an engine frame; the pixels are not
// copied (the record points into `frame`).
SorelVideoFrame SorelVideoFrameRecordOf(VideoFrame* frame);

// Converts an externally captured frame to I420 in its own buffer (data size becomes
// width × height × 3 / 2 for converted formats). 1, with the buffer untouched, when the frame has
// no description or its buffer is shorter than its format needs.
std::int32_t SorelConvertToI420InPlace(SorelVideoFrame* frame);

// The video control as the application sees it. Delegates are held until replaced (null clears
// them); completions arrive on the main thread.
class SorelVideoCtrl {
 public:
  virtual ~SorelVideoCtrl() = default;
  bool isCameraOn = false;
  bool isSharingScreen = false;

  // 0 when accepted (the block follows), else a code at once and no block.
  virtual std::int32_t enableCamera(std::int32_t cameraId, bool enable,
                                    SorelVideoBlock complete) = 0;
  virtual std::int32_t enableScreen(bool enable, SorelVideoBlock complete) = 0;
  // The rectangle in the main screen's bottom-left-origin coordinates.
  virtual void setScreenCropRect(double x, double y, double width, double height) = 0;
  virtual bool isEnableBeauty() const = 0;
  virtual void inputBeautyParam(float level) = 0;
  virtual void inputWhiteningParam(float level) = 0;
  virtual void setLocalVideoDelegate(std::shared_ptr<SorelLocalVideoDelegate> delegate) = 0;
  virtual void setRemoteVideoDelegate(std::shared_ptr<SorelRemoteVideoDelegate> delegate) = 0;
  virtual void setScreenVideoDelegate(std::shared_ptr<SorelScreenVideoDelegate> delegate) = 0;
  virtual void setMediaVideoDelegate(std::shared_ptr<SorelMediaVideoDelegate> delegate) = 0;
  virtual void setLocalScreenVideoDelegate(
      std::shared_ptr<SorelLocalScreenVideoDelegate> delegate) = 0;
};

class SorelVideoCtrlImpl : public SorelVideoCtrl,
                           public std::enable_shared_from_this<SorelVideoCtrlImpl> {
 public:
  static std::shared_ptr<SorelVideoCtrlImpl> initWithContext(
      const std::shared_ptr<SorelContextImpl>& context);
  ~SorelVideoCtrlImpl() override;

  std::int32_t enableCamera(std::int32_t cameraId, bool enable, SorelVideoBlock complete) override;
  std::int32_t enableCameraPreview(std::int32_t cameraId, bool enable, SorelVideoBlock complete);
  std::int32_t switchCamera(std::int32_t cameraId, SorelVideoBlock complete);
  std::int32_t enableCameraSendPermission(bool enable);
  std::int32_t enableScreen(bool enable, SorelVideoBlock complete) override;
  void setScreenCropRect(double x, double y, double width, double height) override;
  std::int32_t setRotation(std::int32_t rotation);
  std::int32_t enableExternalCapture(bool enable, bool shouldRender);
  bool isEnableExternalCapture() const { return m_externalCapture; }
  // Converts the frame to I420 in its own buffer and hands it to the engine; 0 or an error.
  std::int32_t fillExternalCaptureFrame(SorelVideoFrame* frame);

  void setLocalVideoDelegate(std::shared_ptr<SorelLocalVideoDelegate> delegate) override;
  void setRemoteVideoDelegate(std::shared_ptr<SorelRemoteVideoDelegate> delegate) override;
  void setScreenVideoDelegate(std::shared_ptr<SorelScreenVideoDelegate> delegate) override;
  void setMediaVideoDelegate(std::shared_ptr<SorelMediaVideoDelegate> delegate) override;
  void setLocalScreenVideoDelegate(
      std::shared_ptr<SorelLocalScreenVideoDelegate> delegate) override;

  std::string getQualityTips();
  void inputBeautyParam(float level) override;
  void inputWhiteningParam(float level) override;
  bool isEnableBeauty() const override { return false; }
  bool isFrontcamera();
  void switchDecode(bool on);
  void switchEncode(bool on);
  void switchBackground(bool background);
  void* getPreviewLayer();
  void* getCaptureSession();

  // Completions of the request numbered `request` (from its adapter).
  void OnEnableCamera(std::uint64_t request, bool enable, std::int32_t result);
  void OnSwitchCamera(std::uint64_t request, std::int32_t cameraId, std::int32_t result);
  void OnEnableScreen(std::uint64_t request, bool enable, std::int32_t result);

  // Frame hooks.
  void OnRemoteVideoData(VideoFrame* frame);
  void OnScreenVideoData(VideoFrame* frame);
  void OnMediaFileVideoData(VideoFrame* frame);
  void OnLocalScreenVideoData(VideoFrame* frame);
  void OnLoaclVideoData(VideoFrame* frame);
  // The camera's own hooks: on the capture queue, in place on the frame before it is encoded
  // (they cannot hop to the main thread).
  void OnLocalProcess(VideoFrame* frame);
  void OnLocalCameraRaw(void* sample, void** result);

  // The context's teardown: unregisters the hooks from `native`, answers the kept blocks 1201
  // and ignores the engine's later completions.
  void Teardown(AVVideoCtrlProxy* native);

  std::shared_ptr<SorelContextImpl> context() const { return m_context.lock(); }
  std::int64_t CurrentCameraIdForTesting() const { return m_cameraId; }

 private:
  SorelVideoCtrlImpl() = default;
  AVVideoCtrlProxy* native() const;
  std::int32_t EnableCameraWithSeat(std::int32_t cameraId, bool enable, SorelVideoBlock complete,
                                    bool autoSeat);
  void RegisterLocalHooks(AVVideoCtrlProxy* native);
  // Routes the frames of the native hook `set` to `on` while this object lives (nothing
  // without the native control).
  void HookFrames(void (AVVideoCtrlProxy::*set)(std::function<void(VideoFrame*)>),
                  void (SorelVideoCtrlImpl::*on)(VideoFrame*));

  // A completion the engine delivers for the request numbered `request`.
  SorelEnableAdapter* EnableAdapter(std::uint64_t request,
                                    void (SorelVideoCtrlImpl::*on)(std::uint64_t, bool,
                                                                   std::int32_t));
  // Calls and forgets the block of `request`; nothing once the control is torn down.
  void Answer(std::uint64_t request, std::int32_t result);

  std::weak_ptr<SorelContextImpl> m_context;
  // Camera, switch and screen requests the engine accepted and has not answered.
  SorelRequestBlocks<SorelVideoBlock> m_blocks;
  std::shared_ptr<SorelLocalVideoDelegate> m_localDelegate;
  // The local delegate as the capture queue's hooks read it (set with m_localDelegate).
  std::mutex m_captureHookMu;
  std::shared_ptr<SorelLocalVideoDelegate> m_captureDelegate;  // guarded by m_captureHookMu
  std::shared_ptr<SorelRemoteVideoDelegate> m_remoteDelegate;
  std::shared_ptr<SorelScreenVideoDelegate> m_screenDelegate;
  std::shared_ptr<SorelMediaVideoDelegate> m_mediaDelegate;
  std::shared_ptr<SorelLocalScreenVideoDelegate> m_localScreenDelegate;
  bool m_externalCapture = false;
  std::int64_t m_cameraId = 0;
  std::int32_t m_externalFrameCounter = 0;
  std::uint64_t m_renderViewObserver = 0;
  std::int64_t m_lastRemoteLogMs = -1;
  bool m_tornDown = false;
};

}  // namespace morvane::av
