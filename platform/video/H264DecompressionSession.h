#pragma once
// An H.264 decompression session: software-backed stand-in, no hardware acceleration.
//
// Made from a format description (the stream's SPS and PPS, 4-byte NAL lengths); takes
// length-prefixed samples, turns them back into Annex B for the packaged libavcodec, and hands
// each picture out as an "420f" (NV12) or "y420" (I420) pixel buffer, in submission order, on
// the session's own serial queue ("h264.decompression"). A synchronous decode waits for its
// picture before returning (the callback still runs on the session queue).
//
// Sample layout: repeated { u32 big-endian length, that many bytes of one NAL unit }; a length
// running past the sample makes the sample bad data (the callback answers it with
// kSessionBadData, no picture).
//
// Every submitted sample is answered exactly once: a picture, an error status, or
// kSessionInvalidated once the session is invalidated. Never after Invalidate returns.
//
// Thread safety: public methods from one owner thread at a time; callbacks on the session queue,
// never under a lock of the session.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/video/PixelBuffer.h"
#include "platform/video/SessionStatus.h"

namespace platform::video {

struct FormatDescription {
  std::vector<uint8_t> sps;  // NAL units without start code or length
  std::vector<uint8_t> pps;
  int nalLengthSize = 4;
};

// Null (with *status) unless both sets are present, of types 7 and 8, and the length size is 4.
std::shared_ptr<const FormatDescription> CreateFormatDescription(
    const uint8_t* sps, size_t spsLength, const uint8_t* pps, size_t ppsLength, int nalLengthSize,
    int32_t* status);

class H264DecompressionSession {
 public:
  // `image` is null when status is not kSessionOk; `frameRef` is the caller's value.
  using OutputCallback =
      std::function<void(int32_t status, std::shared_ptr<PixelBuffer> image, uint64_t frameRef)>;

  static std::unique_ptr<H264DecompressionSession> Create(
      std::shared_ptr<const FormatDescription> format, PixelFormat output, OutputCallback callback,
      bool refuse, int32_t* status);
  ~H264DecompressionSession();

  int32_t DecodeFrame(const uint8_t* sample, size_t length, uint64_t frameRef, bool asynchronous);
  void FinishDelayedFrames();
  void WaitForAsynchronousFrames();
  void Invalidate();

 private:
  struct Impl;
  explicit H264DecompressionSession(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform::video
