#pragma once
// The three render devices that deliver other members' decoded video to the application: the
// members' cameras ("\video\remote_video"), their screen share ("\video\remote_screen_video")
// and their media files ("\video\remote_media_file_video").
//
// A member is rendered exactly while it has a `VideoFrameBuf` in the device's render set. The
// decode thread's `DoRender` copies the frame into that buffer and marks it occupied; the main
// thread hands it to the preview callback and clears the mark. A frame arriving while the
// member's buffer is occupied is dropped, never queued. The posted delivery holds the buffer
// with a reference and delivers only while that buffer is still the member's, so a member
// removed and re-added in between never sees a freed or foreign buffer.
//
// Thread safety: `DoRender` on decode threads; everything else on the main thread. The render
// lock guards the render set only; the statistics lock is never taken under the render lock
// except when a member's statistics are reset on add; the preview callback runs with no lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "av/client/AVDeviceImpl.h"
#include "av/engine/Include/IAVVideoRender.h"
#include "avbase/common/AVObject.h"

namespace morvane::av {

// One rendered member's latest frame.
class VideoFrameBuf : public AVObject {
 public:
  // Set by a decode thread that saw it clear; cleared by the delivery or a failed hand-in.
  std::atomic<bool> occupied{false};
  std::vector<std::uint8_t> data;  // resized only when the frame size changes
};

// What differs between the three devices.
struct AVRemoteRenderTraits {
  std::int32_t srcType;          // 1 camera, 2 screen, 3 media file
  std::int32_t statsType;        // entry type in the render statistics: 1, 3, 2
  const char* file;              // source path of the log lines
  const char* statsFailureText;  // the missing-statistics line
};

// A frame seen by a remote render device, for tests that follow frames across the process.
struct AVRemoteFrameEvent {
  std::int32_t srcType;  // 1 camera, 2 screen, 3 media file
  std::uint64_t tinyId;
  bool delivered;  // false: handed in by the decoder; true: handed to the preview callback
  const std::uint8_t* data;
  std::uint32_t size;
  std::uint32_t width;
  std::uint32_t height;
};

// The shared body of the three devices.
class AVRemoteRenderCore {
 public:
  explicit AVRemoteRenderCore(const AVRemoteRenderTraits& traits) : traits_(traits) {}
  virtual ~AVRemoteRenderCore();

  std::int32_t RenderSetSizeForTesting();
  // Every device of the process calls `observer` (null: none) with each frame a decoder hands
  // in (on the decode thread, before any check) and each frame it delivers (main thread, before
  // the preview callback). The data is valid during the call only.
  static void SetFrameObserverForTesting(std::function<void(const AVRemoteFrameEvent&)> observer);

 protected:
  // The device's main-thread binding, used for the posted delivery and completion.
  virtual AVMultiThreadObjectBase* Bound() = 0;
  virtual CAsynCall* Calls() = 0;
  virtual void Preview(VideoFrame* frame) = 0;
  virtual const std::string& DeviceId() = 0;

  std::int32_t EnableCore(bool isSelect);
  void HandIn(std::uint64_t tinyId, std::int32_t streamFlag, const std::uint8_t* data,
              std::uint32_t size, std::uint32_t width, std::uint32_t height, std::int8_t rotation,
              std::int32_t streamKind, std::int32_t frameValue);
  // The main-thread delivery of a filled record whose data is `buf`'s (held by the caller).
  void Deliver(VideoFrame& frame, std::uint64_t tinyId, std::int32_t frameValue,
               VideoFrameBuf* buf);
  // Adds a member's buffer (kept when there is one); true when it was new.
  bool AddMember(std::uint64_t tinyId);
  void EraseMember(std::uint64_t tinyId);
  void ClearMembers();
  // Sets the last render time of the member's entries to 0.
  void ResetStatistics(std::uint64_t tinyId);
  void UpdateStatistics(std::uint64_t tinyId, const std::string& identifier,
                        std::int32_t streamFlag, std::uint32_t width, std::uint32_t height);

  const AVRemoteRenderTraits traits_;
  std::atomic<bool> is_enable_{true};
  std::mutex render_lock_;
  std::map<std::uint64_t, VideoFrameBuf*> render_set_;  // one reference each; render_lock_
  std::atomic<std::int32_t> occupied_time_{0};          // decode threads only
  // Camera: start-skip ticks (main thread only) and the 10-second counters.
  std::uint32_t last_render_tick_ = 0;
  std::uint32_t window_start_tick_ = 0;
  std::uint32_t repeat_ms_ = 0;
  struct Counter {
    std::uint64_t tinyId;
    std::string identifier;
    std::int32_t count;
  };
  std::mutex counters_lock_;
  std::vector<Counter> counters_;  // guarded by counters_lock_
  // Screen: the first frame was delivered.
  std::atomic<bool> first_frame_seen_{false};
};

template <typename I>
class AVRemoteRenderDevice : public ::IAVVideoRender,
                             public AVVideoDeviceImpl<I, true, false>,
                             public AVRemoteRenderCore,
                             public IAVVideoRender {
 public:
  AVRemoteRenderDevice(const char* typeId, const AVDevice::Info& info,
                       const AVRemoteRenderTraits& traits)
      : AVVideoDeviceImpl<I, true, false>(typeId, info), AVRemoteRenderCore(traits) {}

  std::int32_t Enable(bool isSelect) override { return EnableCore(isSelect); }
  void DoRender(std::uint64_t tinyId, std::int32_t streamFlag, const std::uint8_t* data,
                std::uint32_t size, std::uint32_t width, std::uint32_t height,
                std::int8_t rotation, std::int32_t streamKind, std::int32_t reserved,
                std::int32_t frameValue) override {
    HandIn(tinyId, streamFlag, data, size, width, height, rotation, streamKind, frameValue);
  }
  // The room engine's render call (decode thread): its source type is the stream flag, its `c`
  // the stream kind and its `b` the frame value; the decode option is not read.
  void Render(std::uint64_t tinyId, std::uint32_t sourceType, tag_bi_buf* frame,
              const AVVideoFrameSize& size, std::int8_t rotation, std::uint32_t c,
              std::int32_t option, std::uint32_t b) override {
    HandIn(tinyId, static_cast<std::int32_t>(sourceType),
           frame != nullptr ? frame->m_pData : nullptr, frame != nullptr ? frame->m_uLength : 0,
           size.width, size.height, rotation, static_cast<std::int32_t>(c),
           static_cast<std::int32_t>(b));
  }

 protected:
  AVMultiThreadObjectBase* Bound() override { return this; }
  CAsynCall* Calls() override { return this; }
  void Preview(VideoFrame* frame) override { this->DeliverPreview(frame); }
  const std::string& DeviceId() override { return this->GetId(); }
};

class AVRemoteVideoDeviceImpl : public AVRemoteRenderDevice<AVRemoteVideoDevice> {
 public:
  // One reference, the caller's.
  static AVRemoteVideoDeviceImpl* Create(const AVDevice::Info& info);
  bool AddRenderTinyId(std::uint64_t tinyId);
  bool RemoveRenderTinyId(std::uint64_t tinyId);
  void ClearRenderTinyId();

 private:
  explicit AVRemoteVideoDeviceImpl(const AVDevice::Info& info);
  ~AVRemoteVideoDeviceImpl() override;
};

// The screen-share and media-file devices register per member with the video logic.
template <typename I>
class AVRemoteSubRenderDevice : public AVRemoteRenderDevice<I> {
 public:
  using AVRemoteRenderDevice<I>::AVRemoteRenderDevice;
  void SetRenderTinyId(std::uint64_t tinyId);
  void RemoveRenderTinyId(std::uint64_t tinyId);
};

class AVRemoteScreenVideoDeviceImpl : public AVRemoteSubRenderDevice<AVRemoteScreenVideoDevice> {
 public:
  static AVRemoteScreenVideoDeviceImpl* Create(const AVDevice::Info& info);

 private:
  explicit AVRemoteScreenVideoDeviceImpl(const AVDevice::Info& info);
  ~AVRemoteScreenVideoDeviceImpl() override;
};

class AVRemoteMediaFileVideoDeviceImpl
    : public AVRemoteSubRenderDevice<AVRemoteMediaFileVideoDevice> {
 public:
  static AVRemoteMediaFileVideoDeviceImpl* Create(const AVDevice::Info& info);

 private:
  explicit AVRemoteMediaFileVideoDeviceImpl(const AVDevice::Info& info);
  ~AVRemoteMediaFileVideoDeviceImpl() override;
};

}  // namespace morvane::av
