#pragma once
// The software H.264 encoder behind `VCodec`, over `CX264Encoder` through `X264CodecControl`.
//
// Init's encode mode picks speed level and rate-control kind (6 → kind 5; 3 → level 0, kind 3,
// frame rate capped at 15; 1 → level 1, kind 4, capped; 4 → level 1, kind 0; others → level 1,
// kind 0, capped). DoCodec takes one packed I420 frame of the opened size and calls back once
// with the access unit (or sets the no-output flag); it returns 1 for a frame taken, 0 for one
// refused (closed, short frame, frame type above 4).
//
// Key 25 (resize): the library cannot resize an open encoder, so the encoder is reopened at
// the new size either way (it stays open to its caller; the next output is an IDR), and the
// largest size opened so far is kept.
//
// One thread at a time; the callback runs inside DoCodec on that thread.

#include <memory>

#include "MediaEngine/VideoCtrl/VCodec.h"
#include "MediaEngine/VideoCtrl/X264CodecControl.h"

class H264Enc : public VCodec {
 public:
  H264Enc();
  ~H264Enc() override;

  int Init(VCodecParam param) override;
  int UnInit() override;
  int GetVersion(int* out) override;
  int SetCallback(void* user, VCodecCallback fn, int64_t extra) override;
  int GetAbility(CodecAbility** record) override;
  int DoCodec(const uint8_t* data, int length, uint32_t frameArg, int frameType = 0) override;
  int Control(int key, void* value, int64_t reserved) override;

  int LargestWidthForTesting() const { return maxWidth_; }
  int LargestHeightForTesting() const { return maxHeight_; }
  const CX264Encoder& EncoderForTesting() const { return control_.encoder(); }

 private:
  X264CodecControl control_{false};
  int maxWidth_ = 0;
  int maxHeight_ = 0;
  VCodecCallback callback_ = nullptr;
  void* user_ = nullptr;
  uint32_t lastFrameArg_ = 0;
  int noOutput_ = 0;
};
