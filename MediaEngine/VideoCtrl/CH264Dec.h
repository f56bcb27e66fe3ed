#pragma once
// The synchronous software decoder behind `XVCodec`, over `H264SoftDecoder`.
//
// DoCodec returns packed I420 (or, with key 26, a `DecodedPicture`) through its output pointers,
// valid until the next call; length 0 when the unit gave no picture. Capacity 1920 × 1440; no
// delayed output and no size limits beyond the capacity. Keys: 15, 16, 26.
//
// One thread at a time.

#include <cstdint>

#include "MediaEngine/VideoCtrl/H264SoftDecoder.h"
#include "MediaEngine/VideoCtrl/VCodec.h"

class CH264Dec : public XVCodec {
 public:
  static constexpr uint32_t kCapacity = 1920 * 1440 * 3 / 2;

  CH264Dec() = default;
  ~CH264Dec() override;

  int Init(VCodecParam param) override;
  int UnInit() override;
  int DoCodec(const uint8_t* input, int length, uint8_t** output, int* outputLength) override;
  int Control(int key, void* value) override;

 private:
  H264SoftDecoder decoder_;
  int zeroCopy_ = 0;
  int width_ = 0;
  int height_ = 0;
};
