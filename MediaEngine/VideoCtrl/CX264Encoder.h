#pragma once
// The software H.264 encoder over the packaged x264 library.
//
// The packaged library lacks the reference-slot, GOP-structure and tuning extensions this
// encoder's callers were written against; what is emulated here, and how:
//   - GOP value A is the maximum key-frame interval (0x0FFFFFFF or ≤ 0: no periodic IDR);
//     values B and C are kept only.
//   - The rate-control variant, analysis variant, three tuning values and the tuning flag are
//     kept in the parameter block and written to the log at open, not applied.
//   - Reference slots: the encoder opens with a 16-frame DPB; a frame the slot table leaves
//     unreferenced (reference kind 3) is invalidated right after it is coded, so no later frame
//     predicts from it and a receiver may drop it without damage.
//   - Picture order count = 2 × frames since the last IDR (no B-frames, POC type 2); a frame's
//     reference is the newest earlier frame not invalidated; invalidated frames are not used
//     for reference (0), every other frame is (1).
//   - Changes the library cannot take while open (frame rate, QP range, a GOP value) are
//     applied by reopening at the next key frame; a reopened encoder starts with an IDR.
//
// Lives on its caller's thread (one at a time; the video encoder calls it under its codec lock).

#include <cstdint>
#include <memory>

// The encoder parameter block (int32 fields, in this order).
struct X264EncoderBlock {
  int32_t width = 0;
  int32_t height = 0;
  int32_t gopA = 0;
  int32_t bitRate = 0;  // kbit/s
  int32_t frameRate = 0;
  int32_t gopB = 0;
  int32_t gopC = 0;
  int32_t field7 = 1;
  int32_t minQp = 0;
  int32_t maxQp = 51;
  int32_t profile = 2;  // 0 baseline-like, 1 no 8x8 transform, 2 all tools
  int32_t speedLevel = 0;
  int32_t rcKind = 4;         // rate-control kind
  int32_t bufferLength = 30;  // 10-ms units
  int32_t reserved = 0;
  int32_t last = 0;
};

typedef struct x264_param_t x264_param_t;

// The library parameters `CX264Encoder::Open` uses for `block`: what a bare x264 beside this
// encoder must be given to do the same work with the same options.
void X264ParamsForBlock(const X264EncoderBlock& block, x264_param_t* out);

class CX264Encoder {
 public:
  CX264Encoder();
  virtual ~CX264Encoder();
  CX264Encoder(const CX264Encoder&) = delete;
  CX264Encoder& operator=(const CX264Encoder&) = delete;

  // 1 open, 0 when the library refused the parameters or memory ran out.
  int Open(const X264EncoderBlock& block);
  void Close();
  bool IsOpen() const;
  const X264EncoderBlock& Block() const;

  // 0 without an open encoder, with a non-positive rate, a QP outside 0..51, or nothing to
  // change; 1 when the library took the new set (or will at the next key frame).
  int Reconfigure(int bitRate, int frameRate, int minQp, int maxQp);
  // Passes GOP values A, B and C together.
  int SetGop(int a, int b, int c);

  // Encodes one packed I420 frame of the block's size with reference kind `kind` (0..4; 0 is an
  // IDR). Returns the coded size (NAL units back to back from *out), 0 when nothing came out, or
  // −1 on a library error. *out stays valid until the next call.
  int Encode(const uint8_t* frame, int kind, uint8_t** out, float* averageQp);

  // Reference control, emulated (see above). −1 without an encoder or frame.
  int RefPoc() const;
  int LastPoc() const;
  int LastIsRef() const;
  int MarkLost(int poc);
  int SetRefWindow(int frames);
  void MarkAcked(int poc);
  void SetRefSelect(int value);

  const uint8_t* SlotTableForTesting() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
