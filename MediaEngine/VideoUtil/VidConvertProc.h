#pragma once
// The media engine's frame converter: captured frames of any supported format become I420 for
// the encode session (`DoColorConvert`), and decoded I420 pictures become the format and size a
// receiver asks for (`DoRenderConvert`). Output buffers come from a pool of 4 kept per object and
// replaced when the size changes.
//
// Video format codes and input layouts (rows top to bottom):
//   0 I420 (Y, U, V planes)           2 YV12 (Y, V, U planes)
//   3 NV12 (Y plane, interleaved UV)  4 UYVY, 5 and 6 YUY2 (packed, 2 × width bytes a row)
//   7 RGB565 (little-endian, red in the top five bits; rows padded to 4 bytes)
//   8 RGB24 (blue, green, red; rows padded to 4 bytes)
//   9 ARGB32 (blue, green, red, alpha; 4 × width bytes a row)
// Planar inputs of odd size have chroma planes of ⌈width / 2⌉ × ⌈height / 2⌉. Every output is
// taken down to even width and height; the answer carries that size.
//
// RGB and YUV are full-range BT.601 in 10-bit fixed point, integer only; scaling is libyuv's
// bilinear I420 scaling.
//
// The answer holds a reference to its pool buffer: the data stays intact while the caller keeps
// `buffer`, however many conversions run meanwhile.
//
// Thread safety: one thread at a time per object (the send side's under the engine's encoder
// lock, a render side's on its decode thread). Pools are thread-safe.

#include <cstdint>
#include <memory>

class CMediaBuffer;
class MediaBufferPool;

enum VideoFormatCode : int {
  kVideoFormatI420 = 0,
  kVideoFormatYV12 = 2,
  kVideoFormatNV12 = 3,
  kVideoFormatUYVY = 4,
  kVideoFormatYUY2 = 5,
  kVideoFormatYUY2Alt = 6,
  kVideoFormatRGB565 = 7,
  kVideoFormatRGB24 = 8,
  kVideoFormatARGB32 = 9,
};

struct ConvertedFrame {
  // Null on failure; the input itself when nothing was to be done (then `buffer` is empty).
  const std::uint8_t* data = nullptr;
  std::shared_ptr<CMediaBuffer> buffer;
  int width = 0;
  int height = 0;
};

class CVidConvertProc {
 public:
  CVidConvertProc();
  ~CVidConvertProc();
  CVidConvertProc(const CVidConvertProc&) = delete;
  CVidConvertProc& operator=(const CVidConvertProc&) = delete;

  // To I420. Format 0 answers the frame itself at its own size. Unknown formats and sizes below
  // 2 × 2 answer null (logged); so does an exhausted pool (logged with the frame rate).
  ConvertedFrame DoColorConvert(int format, const std::uint8_t* frame, int width, int height,
                                int frameRate);
  // From an I420 picture (strides width and ⌈width / 2⌉) to format 0, 2, 7, 8 or 9 at the wanted
  // size. Same size and format 0 answers the picture itself; other formats answer null.
  ConvertedFrame DoRenderConvert(int format, const std::uint8_t* picture, int srcWidth,
                                 int srcHeight, int wantWidth, int wantHeight);

 private:
  std::shared_ptr<MediaBufferPool> sendPool_;
  std::shared_ptr<MediaBufferPool> renderPool_;
};
