#pragma once
// What the two codec faces over `CX264Encoder` share (H264Enc behind `VCodec`, CX264Enc behind
// `XVCodec`): the parameter block each opens the encoder with, the type of the next frame, one
// frame's checks and encoding, and the keys both answer.
//
// Keys answered: 1, 2, 28, 29 (rate and QP range), 3 (next frame type), 5 to 7 (GOP values),
// 8 (frame rate, one byte), 9, 13, 14, 24 (accepted, nothing to say) and 44 to 50 (reference
// control). With `applyUnchanged`, keys 1, 2, 5 to 7, 28 and 29 reach the encoder even when the
// value is the one it has.
//
// Lives on its face's thread.

#include <cstdint>

#include "MediaEngine/VideoCtrl/CX264Encoder.h"

class X264CodecControl {
 public:
  explicit X264CodecControl(bool applyUnchanged) : applyUnchanged_(applyUnchanged) {}

  X264EncoderBlock& block() { return block_; }
  const CX264Encoder& encoder() const { return encoder_; }
  bool IsOpen() const { return open_; }

  // Opens (or reopens) the encoder with the block; false, and closed, when the library refused.
  bool Open();
  // False when it was not open.
  bool Close();

  // Encodes one packed I420 frame of the opened size as the next frame type. False when the
  // frame is refused (closed, absent, short, type outside 0..4); else *size is the unit's length
  // at *out (valid until the next call), 0 or less when nothing came out.
  bool Encode(const uint8_t* data, int length, uint8_t** out, int* size, float* qp);

  // 1 for a key answered here, 0 for any other (or an absent value).
  int Control(int key, void* value);

 private:
  const bool applyUnchanged_;
  X264EncoderBlock block_;
  bool open_ = false;
  int nextFrameType_ = 0;
  CX264Encoder encoder_;
};
