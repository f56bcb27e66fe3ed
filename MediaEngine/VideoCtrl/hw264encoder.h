#pragma once
// The platform side of the hardware encoder: owns one H.264 compression session of
// platform/video (software-backed stand-in, no hardware acceleration) and turns its
// length-prefixed output into Annex B access units (00 00 00 01 before each unit, the stream's
// SPS and PPS before a key frame).
//
// Frame indexes are queued at submission and taken, oldest first, by the session's completions;
// a completion with an empty queue uses index 0. Output frame types: 0 key frame, 1 a frame
// others depend on, 2 one nobody depends on (never, with the packaged encoder).
//
// Lives on its owner's thread; the callback runs on the session's queue. `IndexLock` guards the
// index queue; nothing else is shared with the session thread except through the session.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>
#include "platform/ThreadChecker.h"

namespace platform::video {
class H264CompressionSession;
class PixelBufferPool;
struct EncodedFrame;
}  // namespace platform::video

using Hw264EncCallback = void (*)(void* owner, uint8_t* data, int length, uint8_t* nal,
                                  int nalLength, int frameType, int frameIndex);

class hw264encoder {
 public:
  hw264encoder();
  ~hw264encoder();
  hw264encoder(const hw264encoder&) = delete;
  hw264encoder& operator=(const hw264encoder&) = delete;

  // 1 success, 0 failure. Bit rate in kbit/s (stored × 1024).
  int initencoder(int width, int height, int bitRateKbps, int frameRate, int bFrame, int enableVbr);
  // 1 submitted, 0 refused.
  int doencoder(const uint8_t* frame, int length, int frameIndex, int syncId);
  int releaseencoder();
  void setEncCallback(void* owner, Hw264EncCallback callback);
  // 1 frame rate; 2 bit rate = value × 1000 b/s; 3 force a key frame when value is 0.
  int enc_configure_property(int property, int value);
  // Maximum key-frame interval, at most 255; 0 without a session or when refused.
  int set_key_duration(int interval);
  int DoIndexFind();

  int bitRateForTesting() const { return m_nBitrate; }
  int keyIntervalForTesting() const;

 private:
  void OnEncoded(int32_t status, const platform::video::EncodedFrame* frame);

  void* phw264Enc = nullptr;
  Hw264EncCallback pEncCB = nullptr;
  int m_nWidth = 0;
  int m_nHeight = 0;
  std::deque<int> pFrameIndex;  // guarded by IndexLock
  int m_nBitrate = 0;           // bits per second
  int m_nFrameRate = 0;
  int m_nFrameType = 1;
  int m_baseTime = 0;
  int m_nEnableVbr = 0;
  int m_nEnableBFrame = 0;
  int m_keyInterval = 255;
  std::mutex IndexLock;
  int64_t m_nRecordTime = 0;
  std::unique_ptr<platform::video::H264CompressionSession> compressionSession;
  std::shared_ptr<platform::video::PixelBufferPool> pool;
  std::vector<uint8_t> annexB_;  // session thread only
  platform::ThreadChecker checker_;  // the owner's thread, bound by the first call
};
