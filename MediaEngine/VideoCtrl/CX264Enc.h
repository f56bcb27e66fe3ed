#pragma once
// The synchronous software encoder behind `XVCodec`, over `CX264Encoder` through
// `X264CodecControl`.
//
// Init reads VCodecParam its own way: codecType selects the profile (4 → 1, 5 → 2, else 0),
// width and height as usual, the frameRate field is the maximum QP, the maxQp field the minimum
// QP, the minQp field the rate-control code (1, 2, 4 as they are, 6 → kind 5, else 0) and the
// gopC field the buffer length. Bit rate 200 kbit/s, 15 fps, GOP value A 15 and speed level 1
// are fixed. DoCodec returns the access unit through its output pointers (valid until the next
// call; length 0 when nothing came out). Keys 1, 2, 5, 6, 7 apply even when unchanged.
//
// One thread at a time.

#include "MediaEngine/VideoCtrl/VCodec.h"
#include "MediaEngine/VideoCtrl/X264CodecControl.h"

class CX264Enc : public XVCodec {
 public:
  CX264Enc() = default;
  ~CX264Enc() override;

  int Init(VCodecParam param) override;
  int UnInit() override;
  int DoCodec(const uint8_t* input, int length, uint8_t** output, int* outputLength) override;
  int Control(int key, void* value) override;

 private:
  X264CodecControl control_{true};
};
