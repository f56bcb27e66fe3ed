#pragma once
// The platform side of the hardware decoder: owns one H.264 decompression session of
// platform/video (software-backed stand-in, no hardware acceleration), made from the stream's
// SPS and PPS, and turns Annex B access units into the 4-byte length-prefixed samples the
// session takes.
//
// A key frame with the same SPS and PPS keeps the session; any change recreates it (frames of
// the old session are finished first, its queued indexes dropped). SPS and PPS together may
// take 128 bytes; a larger pair is refused.
//
// Lives on its owner's thread; the callback runs on the session's queue (the caller waits for
// it in synchronous mode). `IndexLock` guards the {frame index, frame type} queue.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>
#include "platform/ThreadChecker.h"

namespace platform::video {
class H264DecompressionSession;
class PixelBuffer;
struct FormatDescription;
}  // namespace platform::video

// dataFormat 3: NV12 ("420f", v = u + 1, strideUV is the interleaved row); 0: I420 ("y420").
using Hw264DecCallback = void (*)(void* owner, uint8_t* y, uint8_t* u, uint8_t* v, int width,
                                  int height, int strideY, int strideUV, int frameIndex,
                                  int dataFormat, int frameType, void* image);

class hw264decoder {
 public:
  static constexpr int kHeadDataSize = 128;

  hw264decoder();
  ~hw264decoder();
  hw264decoder(const hw264decoder&) = delete;
  hw264decoder& operator=(const hw264decoder&) = delete;

  int initdecoder();
  // 1 when a session for the unit's SPS and PPS is ready; image mode non-zero asks for "420f".
  int createdecoder(const uint8_t* data, int length, int imageMode);
  int dodecoder(const uint8_t* data, int length, int frameIndex, int sync, int iFrame,
                int frameType);
  int releasedecoder();
  void setDecCallback(void* owner, Hw264DecCallback callback);
  int DoIndexFind(int* frameIndex, int* frameType);

  // Annex B → length-prefixed: for a key frame the SPS and PPS first, then every unit from the
  // first slice on (non-slice units between slices stay inside the slice before them). 0 when
  // something required is missing or `capacity` would be exceeded (nothing is written past it).
  static int FillDecBuffer(const uint8_t* input, int length, uint8_t* output, int capacity,
                           int* outLength, int keyFrame);
  // The capacity FillDecBuffer may need for an input of this length.
  static int FillDecCapacity(int length);
  static int IsHeader(const uint8_t* bytes, int length);
  static int IsIFrame(const uint8_t* bytes, int length);
  static int getHeaderSize(const uint8_t* bytes, int length);
  static const uint8_t* getSPS(const uint8_t* data, int64_t length, int* outLength);
  static const uint8_t* getPPS(const uint8_t* data, int64_t length, int* outLength);
  static const uint8_t* getFrameHeader(const uint8_t* data, int64_t length, int* position,
                                       int* startCodeLength);

  bool hasSessionForTesting() const { return decompressionSession_ != nullptr; }
  int sessionsCreatedForTesting() const { return sessionsCreated_; }
  size_t queuedIndexesForTesting();

 private:
  void OnDecoded(int32_t status, std::shared_ptr<platform::video::PixelBuffer> image);

  void* phw264Dec = nullptr;
  Hw264DecCallback pDecCB = nullptr;
  std::vector<uint8_t> headdata;  // SPS then PPS, at most kHeadDataSize bytes
  int spsLength_ = 0;
  int ppsLength_ = 0;
  int imageMode_ = 0;
  struct Decinfos {
    int frameIndex;
    int frameType;
  };
  std::deque<Decinfos> pFrameIndex;  // guarded by IndexLock
  std::mutex IndexLock;
  std::unique_ptr<platform::video::H264DecompressionSession> decompressionSession_;
  std::shared_ptr<const platform::video::FormatDescription> formatDesc_;
  std::vector<uint8_t> sample_;  // owner thread; reused per frame
  int sessionsCreated_ = 0;
  platform::ThreadChecker checker_;  // the owner's thread, bound by the first call
};
