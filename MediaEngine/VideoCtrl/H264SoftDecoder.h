#pragma once
// The software decoder's one road over the entry layer of h264dec.h, shared by the codec faces
// H264Dec (`VCodec`) and CH264Dec (`XVCodec`): one library handle, the packed output buffer and
// the picture view of zero-copy output.
//
// Packed output is I420 without padding, copied once per plane where the library's rows touch
// and once per row where they do not; it is the caller's to change (the video decoder crops in
// place) until the next Decode. A view points into the library's frame, valid until the next
// Decode.
//
// One thread at a time.

#include <cstdint>
#include <memory>

#include "MediaEngine/VideoCtrl/VCodec.h"

struct H264DecHandle;

class H264SoftDecoder {
 public:
  struct Picture {
    uint8_t* data = nullptr;  // packed I420, or a `DecodedPicture` with zero-copy output
    uint32_t size = 0;        // width × height × 3 / 2 either way
    uint32_t width = 0;
    uint32_t height = 0;
    int mvSumX = 0;
    int mvSumY = 0;
    int mvCount = 0;
  };

  H264SoftDecoder() = default;
  ~H264SoftDecoder();
  H264SoftDecoder(const H264SoftDecoder&) = delete;
  H264SoftDecoder& operator=(const H264SoftDecoder&) = delete;

  // Opens the library with a packed buffer of `capacity` bytes; false when either fails.
  bool Open(uint32_t capacity);
  // False when nothing was open.
  bool Close();
  bool IsOpen() const { return handle_ != nullptr; }
  // Follows a changed capacity (never written past); false when memory ran out.
  bool SetCapacity(uint32_t capacity);

  // The entry layer's result: 0 a picture (described in `out`), 1 none yet, 2 larger than the
  // capacity, 3 an error (also when closed).
  int Decode(const uint8_t* data, int length, bool zeroCopy, Picture* out);
  float LastAverageQp() const;

 private:
  H264DecHandle* handle_ = nullptr;
  std::unique_ptr<uint8_t[]> packed_;
  uint32_t capacity_ = 0;
  DecodedPicture view_;
};
