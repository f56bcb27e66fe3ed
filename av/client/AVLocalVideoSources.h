#pragma once
// Local video sources without a capture device of their own: the external capture, which takes
// the frames the application makes itself and sends them towards the encoder (with a local
// preview when asked), and the local media-file source, which keeps a path but has no reader.
// Also the two send-frame hand-offs the video device manager installs on local sources.
//
// Thread safety: `Enable`, `EnableRender` and `SetMediaFile` on the main thread;
// `OnCaptureFrame` on the application's filling thread; the preview is delivered on the main
// loop, at most one copy in flight.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "av/client/AVCaptureCtrl.h"
#include "av/client/AVDeviceImpl.h"

namespace morvane::av {

inline constexpr std::int32_t kAVErrInvalidArgument = 1004;

// A process-wide frame count reported every 10 seconds (any thread).
class AVTenSecondCounter {
 public:
  // Counts one frame at `nowMs`; true, with the count so far in `*count` and the count reset,
  // when at least 10000 ms passed since the window began (the first frame begins the first).
  bool Count(std::int64_t nowMs, std::int32_t* count);

 private:
  std::atomic<std::int64_t> tick_{0};
  std::atomic<std::int32_t> count_{0};
};

// The preview copy of a local source's frame: false (with its line) while a copy is still on
// its way, or (`checkDeleted`) while previews are off; else `info` is occupied and holds the
// frame's bytes (its buffer reused at an equal size) and `*copy` points at them.
bool TakePreviewCopy(tagFrameBufInfo* info, const VideoFrame& frame, VideoFrame* copy,
                     bool checkDeleted);
// Hands a preview copy to `deliver` on the main loop (posted for `bound`, dropped when that
// object is gone; nothing without a main-thread schedule), then frees the copy's record.
void DeliverPreviewCopyOnMain(AVMultiThreadObjectBase* bound, CAsynCall* calls,
                              tagFrameBufInfo* info, const VideoFrame& copy,
                              std::function<void(VideoFrame*)> deliver);

// The camera's hand-off, also the external capture's: while the room is entered the frame goes
// to the room; otherwise it is dropped (logged for frames whose time stamp % 10000 ≤ 99).
void SendFrameToEnc(VideoFrame* frame, void* customData);
// The screen and media-file sources' hand-off: to the room while the context is started.
void SendSubFrameToEnc(VideoFrame* frame, void* customData);

class AVExternalCaptureImpl : public AVVideoDeviceImpl<AVExternalCapture, true, false> {
 public:
  // One reference, the caller's.
  static AVExternalCaptureImpl* Create(const AVDevice::Info& info);

  // 0, or 1201 without a room or its video logic; the completion follows on the main loop.
  std::int32_t Enable(bool isSelect) override;
  void EnableRender(bool shouldRender);
  bool ShouldRender() const { return should_render_.load(); }
  // 0 taken; 1 not selected or a preview still in flight (the frame went to the encoder);
  // 1004 a refused format or size (the frame went nowhere). Rewrites the frame's flag, data
  // size and time stamp.
  std::int32_t OnCaptureFrame(VideoFrame& frame);

 private:
  explicit AVExternalCaptureImpl(const AVDevice::Info& info);
  ~AVExternalCaptureImpl() override;
  tagFrameBufInfo frame_buf_info_;
  std::atomic<bool> should_render_{false};
};

class AVLocalMediaFileVideoDeviceImpl
    : public AVVideoDeviceImpl<AVLocalMediaFileVideoDevice, true, true> {
 public:
  static AVLocalMediaFileVideoDeviceImpl* Create(const AVDevice::Info& info);

  // Always 1006: there is no reader, so the source never becomes selected.
  std::int32_t Enable(bool isSelect) override;
  void SetMediaFile(const std::string& path);
  const std::string& GetMediaFile() const { return path_; }
  // The sub-video quality push while selected: nothing to adjust.
  void OnSubVideoQosPush(std::int32_t value) {}

 private:
  explicit AVLocalMediaFileVideoDeviceImpl(const AVDevice::Info& info);
  ~AVLocalMediaFileVideoDeviceImpl() override;

  tagFrameBufInfo frame_buf_info_;
  std::string path_;
};

}  // namespace morvane::av
