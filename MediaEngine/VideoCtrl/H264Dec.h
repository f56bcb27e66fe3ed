#pragma once
// The software H.264 decoder behind `VCodec`, over `H264SoftDecoder`.
//
// DoCodec takes one access unit and calls back with packed I420 (or, with key 26, a
// `DecodedPicture` pointing into the library's frame, valid until the next DoCodec). Pictures
// larger than the output capacity (1920 × 1440, or keys 32 × 33 with key 31) or outside
// 1..1920 × 1..1440 without key 31 are dropped without a callback.
//
// Frame type 5 (delayed output, packed output only): see `H264DecoderBase`. With zero-copy
// output, type 5 passes straight through. Keys 34 to 36: the motion statistics of the picture
// last handed out.
//
// One thread at a time; the callback runs inside DoCodec.

#include <cstdint>

#include "MediaEngine/VideoCtrl/H264DecoderBase.h"
#include "MediaEngine/VideoCtrl/H264SoftDecoder.h"

class H264Dec : public H264DecoderBase {
 public:
  static constexpr uint32_t kDefaultCapacity = 1920 * 1440 * 3 / 2;

  H264Dec();
  ~H264Dec() override;

  int Init(VCodecParam param) override;
  int UnInit() override;
  int GetAbility(CodecAbility** record) override;
  int DoCodec(const uint8_t* data, int length, uint32_t frameArg, int frameType) override;
  int Control(int key, void* value, int64_t reserved) override;

 private:
  struct Stats {
    int sumX = 0;
    int sumY = 0;
    int count = 0;
  };

  uint32_t Capacity() const;

  int width_ = 0;
  int height_ = 0;
  int frameCount_ = 0;
  H264SoftDecoder decoder_;
  Stats stats_;
  Stats heldStats_;
};
