#pragma once
// An H.264 compression session: software-backed stand-in, no hardware acceleration.
//
// Takes pooled I420 pixel buffers and gives one coded frame per submitted buffer, in order, on
// the session's own serial queue. Coded frames are 4-byte big-endian length-prefixed NAL units;
// a sync sample carries the SPS and PPS of the stream beside its data. The packaged x264 runs
// without B-frames, so every other frame is "depended on" (never reordered, never droppable).
//
// Properties (bits per second, frames per second, bytes over seconds): expected frame rate,
// average bit rate, data-rate limit (applied as the VBV maximum and buffer), maximum key-frame
// interval, frame reordering and hardware requirement (both kept only). Per-frame: force a key
// frame, and the same rate properties.
//
// Life: Create → SetProperties → PrepareToEncodeFrames → EncodeFrame … → CompleteFrames →
// Invalidate (also done by the destructor). After Invalidate every call fails with
// kSessionInvalidated; the output callback is never called after Invalidate returns.
//
// Thread safety: the public methods from one owner thread at a time; the output callback runs on
// the session queue ("h264.compression"), never under a lock of the session.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/video/PixelBuffer.h"
#include "platform/video/SessionStatus.h"

namespace platform::video {

struct CompressionProperties {
  int expectedFrameRate = 0;   // 0: not set
  int averageBitRate = 0;      // bits per second; 0: not set
  int dataRateLimitBytes = 0;  // 0: no limit
  double dataRateLimitSeconds = 0;
  int maxKeyFrameInterval = 0;  // 0: not set
  bool allowFrameReordering = false;
  bool requireHardwareEncoder = false;
};

struct EncodedFrame {
  std::vector<uint8_t> data;  // length-prefixed NAL units
  bool hasAttachments = true;
  bool notSync = false;
  bool notDependedOn = false;
  std::vector<std::vector<uint8_t>> parameterSets;  // SPS then PPS, for sync samples
  int64_t pts = 0;
};

class H264CompressionSession {
 public:
  // `frame` is null when status is not kSessionOk.
  using OutputCallback = std::function<void(int32_t status, const EncodedFrame* frame)>;

  // Null (with *status) when the size is unusable or `refuse` is set.
  static std::unique_ptr<H264CompressionSession> Create(int width, int height,
                                                        OutputCallback output, bool refuse,
                                                        int32_t* status);
  ~H264CompressionSession();

  int32_t SetProperties(const CompressionProperties& properties);
  int32_t SetMaxKeyFrameInterval(int interval);
  int32_t PrepareToEncodeFrames();
  // The buffer must be of the session's size; the session keeps a reference until coded.
  int32_t EncodeFrame(std::shared_ptr<PixelBuffer> buffer, int64_t pts, bool forceKeyFrame,
                      const CompressionProperties* frameProperties);
  // Waits until every submitted frame has been called back.
  void CompleteFrames();
  void Invalidate();

  const CompressionProperties& propertiesForTesting() const;
  bool isOnSessionQueue() const;

 private:
  struct Impl;
  explicit H264CompressionSession(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform::video
