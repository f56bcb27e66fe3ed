#pragma once
// The hardware H.264 encoder behind `VCodec`, over `hw264encoder` (whose session is the
// software-backed stand-in of platform/video, no hardware acceleration).
//
// Every Init starts a fresh session without frame reordering and with the data-rate limits.
// Output: frame type code 0 for a key frame (frame count 0, GOP index + 1 running 1..255, never
// 0), 1 for a referenced frame (5 with the B-frame flag), 6 for any other; averageQp is 0.
//
// DoCodec and Control on the caller's thread; the done callback runs on the session's thread.
// The frame type code, GOP index and frame count are written there and read through Control.

#include <atomic>
#include <memory>

#include "MediaEngine/VideoCtrl/VCodec.h"

class hw264encoder;

class Hd264Enc : public VCodec {
 public:
  Hd264Enc();
  ~Hd264Enc() override;

  int Init(VCodecParam param) override;
  int UnInit() override;
  int GetVersion(int* out) override;
  int SetCallback(void* user, VCodecCallback fn, int64_t extra) override;
  // Fills in the macroblocks per second from the record's own maximum size and frame rate.
  int GetAbility(CodecAbility** record) override;
  int DoCodec(const uint8_t* data, int length, uint32_t frameArg, int frameType = 0) override;
  int Control(int key, void* value, int64_t reserved) override;

  hw264encoder* encoderForTesting() { return encoder_.get(); }

 private:
  static void OnEncoded(void* owner, uint8_t* data, int length, uint8_t* nal, int nalLength,
                        int frameType, int frameIndex);

  std::unique_ptr<hw264encoder> encoder_;
  std::atomic<bool> open_{false};
  VCodecCallback callback_ = nullptr;
  int64_t extra_ = 0;
  void* user_ = nullptr;
  std::atomic<int> frameCount_{0};
  std::atomic<int> gopIndex_{0};
  std::atomic<int> lastFrameType_{0};
  int bitRate_ = 0;
  int frameRate_ = 0;
  int bFrame_ = 0;
  int vbr_ = 0;
  int width_ = 0;
  int height_ = 0;
};
