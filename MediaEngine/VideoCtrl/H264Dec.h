#pragma once
// The software H.264 decoder behind `VCodec`, over the entry layer of h264dec.h.
//
// DoCodec takes one access unit and calls back with packed I420 (or, with key 26, a
// `DecodedPicture` pointing into the library's frame, valid until the next DoCodec). Pictures
// larger than the output capacity (1920 × 1440, or keys 32 × 33 with key 31) or outside
// 1..1920 × 1..1440 without key 31 are dropped without a callback.
//
// Frame type 5 (delayed output, packed output only): the first such frame is held and gives no
// callback; each later one calls back with the held frame and holds itself. Frame type 0 drops
// the held frame. With zero-copy output, type 5 passes straight through.
//
// One thread at a time; the callback runs inside DoCodec.

#include <cstdint>
#include <memory>

#include "MediaEngine/VideoCtrl/VCodec.h"

struct H264DecHandle;

class H264Dec : public VCodec {
 public:
  static constexpr uint32_t kDefaultCapacity = 1920 * 1440 * 3 / 2;

  H264Dec();
  ~H264Dec() override;

  int Init(VCodecParam param) override;
  int UnInit() override;
  int GetVersion(int* out) override;
  int SetCallback(void* user, VCodecCallback fn, int64_t extra) override;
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
  bool open_ = false;
  int frameCount_ = 0;
  int decodedWidth_ = 0;
  int decodedHeight_ = 0;
  VCodecCallback callback_ = nullptr;
  int64_t extra_ = 0;
  void* user_ = nullptr;
  H264DecHandle* handle_ = nullptr;
  std::unique_ptr<uint8_t[]> packed_;
  uint32_t packedCapacity_ = 0;
  DecodedPicture picture_;
  int zeroCopy_ = 0;
  int customMax_ = 0;
  int maxWidth_ = 0;
  int maxHeight_ = 0;
  Stats stats_;
  std::unique_ptr<uint8_t[]> held_;
  uint32_t heldSize_ = 0;
  Stats heldStats_;
  bool heldValid_ = false;
};
