/*
 * Turns captured frames into I420, and I420 pictures into the format and size wanted for
 * rendering. Both entry points follow the same course: hand an I420 input straight back where no
 * work is needed, reject unknown formats, round the size down to even, take a pool buffer,
 * describe the memory as planes and pass it to a helper for the format. The block helpers step two
 * pixels and two rows at a time, so they depend on that even size. The two pools are the only
 * state kept between calls, and being separate, a send size never displaces a render size.
 */
#include "MediaEngine/VideoUtil/VidConvertProc.h"

#include <libyuv/convert.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "MediaEngine/MediaBuffer.h"
#include "MediaEngine/include/LogWriter.h"

namespace {

constexpr int kVcPoolBuffers = 4;

// 3 × 3 matrix rows, input offsets and shift of the 10-bit fixed-point BT.601 full-range records.
struct VcCoefficients {
  std::int16_t m[3][3];
  std::int16_t offset[3];
  std::int16_t shift;
};
constexpr VcCoefficients kVcYuvToRgb = {
    {{1024, 0, 1436}, {1024, -352, -731}, {1024, 1814, 0}}, {0, 128, 128}, 10};
// The luma row adds up to 1024 and each chroma row to 0, so a grey pixel keeps its value as Y and
// gets U = V = 128. New coefficients must keep these sums, or greys pick up a tint.
constexpr VcCoefficients kVcRgbToYuv = {
    {{306, 601, 117}, {-173, -339, 512}, {512, -429, -83}}, {0, 128, 128}, 10};

std::uint8_t vcClamp(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Output channel `row` from (Y, U, V); the offsets come off the input.
std::uint8_t vcToRgb(int row, int y, int u, int v) {
  const auto& c = kVcYuvToRgb;
  const int sum = c.m[row][0] * (y - c.offset[0]) + c.m[row][1] * (u - c.offset[1]) +
                  c.m[row][2] * (v - c.offset[2]);
  // Adding half of 1024 before the shift rounds to nearest. The clamp is needed because valid
  // input can leave the byte range: for red, Y = 128 and V = 255 give 313444, which shifts to 306
  // and is stored as 255.
  return vcClamp((sum + (1 << (c.shift - 1))) >> c.shift);
}

// Output channel `row` from (R, G, B); the offset goes on after the shift.
std::uint8_t vcToYuv(int row, int r, int g, int b) {
  const auto& c = kVcRgbToYuv;
  const int sum = c.m[row][0] * r + c.m[row][1] * g + c.m[row][2] * b;
  // Pure red (255, 0, 0) gives -44115 for U, which shifts to -43 and becomes 85 with the offset.
  // For V it gives 128 + 128 = 256, which would wrap to 0 without the clamp.
  return vcClamp(((sum + (1 << (c.shift - 1))) >> c.shift) + c.offset[row]);
}

// Bytes per row, padding included. A 5 pixel RGB24 row has 15 bytes and takes 16; a 3 pixel RGB565
// row has 6 and takes 8. Four-byte pixels are aligned already.
int vcRgbStride(int format, int width) {
  switch (format) {
    case kVideoFormatRGB565:
      return (2 * width + 3) & ~3;
    case kVideoFormatRGB24:
      return (3 * width + 3) & ~3;
    default:
      return 4 * width;
  }
}

struct VcPlanes {
  std::uint8_t* y;
  std::uint8_t* u;
  std::uint8_t* v;
  int strideY;
  int strideC;
};

// I420 planes of a w × h picture laid out contiguously with strides w and ⌈w / 2⌉.
VcPlanes vcI420(std::uint8_t* base, int w, int h) {
  // Rounding up gives an odd last column or row its own chroma sample: 5 × 3 has 3 × 2 chroma
  // planes, so U starts at byte 15 and V at byte 21.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  return {base, base + w * h, base + w * h + cw * ch, w, cw};
}

void vcReadRgb(int format, const std::uint8_t* row, int x, int* r, int* g, int* b) {
  if (format == kVideoFormatRGB565) {
    const int p = row[2 * x] | (row[2 * x + 1] << 8);
    *r = (p >> 11) << 3;  // plain shifts: the low bits stay zero
    *g = ((p >> 5) & 63) << 2;
    *b = (p & 31) << 3;
  } else {
    const int bpp = format == kVideoFormatRGB24 ? 3 : 4;
    *b = row[bpp * x];
    *g = row[bpp * x + 1];
    *r = row[bpp * x + 2];
  }
}

// `w` and `h` must be even, since each step reads and writes a full 2 × 2 block. `srcW` is the
// unrounded width and serves only the stride: an RGB24 frame 5 wide is converted 4 wide but still
// advances 16 bytes a row.
void vcRgbToI420(int format, const std::uint8_t* src, int srcW, const VcPlanes& o, int w, int h) {
  const int stride = vcRgbStride(format, srcW);
  for (int y = 0; y < h; y += 2) {
    const std::uint8_t* rows[2] = {src + y * stride, src + (y + 1) * stride};
    for (int x = 0; x < w; x += 2) {
      int sr = 0, sg = 0, sb = 0;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          int r, g, b;
          vcReadRgb(format, rows[dy], x + dx, &r, &g, &b);
          o.y[(y + dy) * o.strideY + x + dx] = vcToYuv(0, r, g, b);
          sr += r, sg += g, sb += b;
        }
      }
      // Chroma comes from the block's mean colour, rounded to nearest by the 2, while luma was
      // stored per pixel above.
      sr = (sr + 2) >> 2, sg = (sg + 2) >> 2, sb = (sb + 2) >> 2;
      o.u[(y / 2) * o.strideC + x / 2] = vcToYuv(1, sr, sg, sb);
      o.v[(y / 2) * o.strideC + x / 2] = vcToYuv(2, sr, sg, sb);
    }
  }
}

// Packed 4:2:2 rows of 2 × srcW bytes; chroma of two rows averaged without rounding.
void vcPackedToI420(int format, const std::uint8_t* src, int srcW, const VcPlanes& o, int w,
                    int h) {
  const int stride = 2 * srcW;
  const bool uyvy = format == kVideoFormatUYVY;
  // Byte positions within a 4-byte group that carries two pixels: U Y V Y for UYVY, Y U Y V
  // otherwise. The second luma lies 2 bytes after the first.
  const int yAt = uyvy ? 1 : 0, uAt = uyvy ? 0 : 1, vAt = uyvy ? 2 : 3;
  for (int y = 0; y < h; y += 2) {
    const std::uint8_t* a = src + y * stride;
    const std::uint8_t* b = a + stride;
    for (int x = 0; x < w; x += 2) {
      const int p = 2 * x;
      o.y[y * o.strideY + x] = a[p + yAt];
      o.y[y * o.strideY + x + 1] = a[p + yAt + 2];
      o.y[(y + 1) * o.strideY + x] = b[p + yAt];
      o.y[(y + 1) * o.strideY + x + 1] = b[p + yAt + 2];
      o.u[(y / 2) * o.strideC + x / 2] = static_cast<std::uint8_t>((a[p + uAt] + b[p + uAt]) >> 1);
      o.v[(y / 2) * o.strideC + x / 2] = static_cast<std::uint8_t>((a[p + vAt] + b[p + vAt]) >> 1);
    }
  }
}

void vcCopyPlane(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int w,
                 int h) {
  for (int y = 0; y < h; ++y) std::memcpy(dst + y * dstStride, src + y * srcStride, w);
}

// Planar copy with the two chroma planes exchanged (I420 <-> YV12).
void vcSwapChroma(const VcPlanes& in, const VcPlanes& o, int w, int h) {
  vcCopyPlane(in.y, in.strideY, o.y, o.strideY, w, h);
  // `vcI420` names planes by position, so for a YV12 input `in.u` really points at V. Crossing the
  // planes here therefore works in both directions. The halved sizes are exact because `w` and `h`
  // are even.
  vcCopyPlane(in.u, in.strideC, o.v, o.strideC, w / 2, h / 2);
  vcCopyPlane(in.v, in.strideC, o.u, o.strideC, w / 2, h / 2);
}

void vcI420ToRgb(int format, const VcPlanes& in, std::uint8_t* dst, int w, int h) {
  const int stride = vcRgbStride(format, w);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = dst + y * stride;
    for (int x = 0; x < w; ++x) {
      const int Y = in.y[y * in.strideY + x];
      // One chroma sample serves a 2 × 2 block without interpolation: pixels (4, 2) and (5, 3)
      // both read column 2 of chroma row 1.
      const int U = in.u[(y / 2) * in.strideC + x / 2];
      const int V = in.v[(y / 2) * in.strideC + x / 2];
      const int r = vcToRgb(0, Y, U, V), g = vcToRgb(1, Y, U, V), b = vcToRgb(2, Y, U, V);
      if (format == kVideoFormatRGB565) {
        const int p = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
        row[2 * x] = static_cast<std::uint8_t>(p);
        row[2 * x + 1] = static_cast<std::uint8_t>(p >> 8);
      } else if (format == kVideoFormatRGB24) {
        row[3 * x] = static_cast<std::uint8_t>(b);
        row[3 * x + 1] = static_cast<std::uint8_t>(g);
        row[3 * x + 2] = static_cast<std::uint8_t>(r);
      } else {
        row[4 * x] = static_cast<std::uint8_t>(b);
        row[4 * x + 1] = static_cast<std::uint8_t>(g);
        row[4 * x + 2] = static_cast<std::uint8_t>(r);
        row[4 * x + 3] = 255;
      }
    }
  }
}

bool vcTakeBuffer(std::shared_ptr<MediaBufferPool>* pool, int size,
                  std::shared_ptr<CMediaBuffer>* out) {
  // Pool buffers have one fixed size, so a pool made for another size can't be reused.
  if (!*pool || (*pool)->GetBufferSize() != size) {
    *pool = std::make_shared<MediaBufferPool>(kVcPoolBuffers, size);
  }
  return MediaBufferPool::GetBuffer(*pool, out) && *out;
}

}  // namespace

CVidConvertProc::CVidConvertProc() = default;
CVidConvertProc::~CVidConvertProc() = default;

ConvertedFrame CVidConvertProc::DoColorConvert(int format, const std::uint8_t* frame, int width,
                                               int height, int frameRate) {
  ConvertedFrame out;
  if (frame == nullptr) return out;
  if (format == kVideoFormatI420) {
    // No buffer is attached here, so the result is valid only as long as the caller's frame. The
    // size is passed on as given, odd values included.
    out.data = frame;
    out.width = width;
    out.height = height;
    return out;
  }
  switch (format) {
    case kVideoFormatYV12:
    case kVideoFormatNV12:
    case kVideoFormatUYVY:
    case kVideoFormatYUY2:
    case kVideoFormatYUY2Alt:
    case kVideoFormatRGB565:
    case kVideoFormatRGB24:
    case kVideoFormatARGB32:
      break;
    default:
      AVLOG(1, "unnamed", "DoColorConvert: unsupported video format = %d.", format);
      return out;
  }
  const int w = width & ~1, h = height & ~1;
  if (w <= 0 || h <= 0) {
    AVLOG(1, "unnamed", "DoColorConvert: bad size %d x %d.", width, height);
    return out;
  }
  std::shared_ptr<CMediaBuffer> buffer;
  // With both sides even the product is exact: 640 × 480 needs 307200 bytes of luma and twice
  // 76800 of chroma, 460800 in all.
  if (!vcTakeBuffer(&sendPool_, w * h * 3 / 2, &buffer)) {
    AVLOG(1, "unnamed",
          "ERROR. SendFrameToEnc: pcOut == NULL. pFrameData = %p, video format = %d, width = %d, "
          "height = %d, enc fps = %d.\n",
          static_cast<const void*>(frame), format, width, height, frameRate);
    return out;
  }
  const VcPlanes o = vcI420(buffer->GetData(), w, h);
  // Planar inputs are read with their own strides, so an odd size keeps its layout.
  const VcPlanes in = vcI420(const_cast<std::uint8_t*>(frame), width, height);
  switch (format) {
    case kVideoFormatYV12:
      vcSwapChroma(in, o, w, h);
      break;
    case kVideoFormatNV12:
      // The interleaved plane holds a U and V pair per chroma column, so its stride is the width
      // rounded up to even: 6 bytes for a width of 5.
      libyuv::NV12ToI420(frame, width, frame + width * height, 2 * ((width + 1) / 2), o.y,
                         o.strideY, o.u, o.strideC, o.v, o.strideC, w, h);
      break;
    case kVideoFormatUYVY:
    case kVideoFormatYUY2:
    case kVideoFormatYUY2Alt:
      vcPackedToI420(format, frame, width, o, w, h);
      break;
    default:
      vcRgbToI420(format, frame, width, o, w, h);
      break;
  }
  // The pointer has to be read before the next line moves `buffer` away and leaves it empty.
  out.data = buffer->GetData();
  out.buffer = std::move(buffer);
  out.width = w;
  out.height = h;
  return out;
}

ConvertedFrame CVidConvertProc::DoRenderConvert(int format, const std::uint8_t* picture,
                                                int srcWidth, int srcHeight, int wantWidth,
                                                int wantHeight) {
  ConvertedFrame out;
  if (picture == nullptr || srcWidth <= 0 || srcHeight <= 0) return out;
  // Compared before rounding, so an odd size asked for unchanged isn't scaled: 641 × 481 simply
  // loses its last column and row.
  const bool sameSize = srcWidth == wantWidth && srcHeight == wantHeight;
  if (format == kVideoFormatI420 && sameSize) {
    out.data = picture;
    out.width = srcWidth;
    out.height = srcHeight;
    return out;
  }
  switch (format) {
    case kVideoFormatI420:
    case kVideoFormatYV12:
    case kVideoFormatRGB565:
    case kVideoFormatRGB24:
    case kVideoFormatARGB32:
      break;
    default:
      AVLOG(1, "unnamed", "render conversion: unsupported video format = %d.", format);
      return out;
  }
  const int w = wantWidth & ~1, h = wantHeight & ~1;
  if (w <= 0 || h <= 0) return out;
  std::shared_ptr<CMediaBuffer> buffer;
  // Four bytes a pixel is enough for every output format, so a change of format at the same size
  // keeps the pool.
  if (!vcTakeBuffer(&renderPool_, w * h * 4, &buffer)) return out;
  std::uint8_t* dst = buffer->GetData();
  const VcPlanes in = vcI420(const_cast<std::uint8_t*>(picture), srcWidth, srcHeight);

  // Declared outside the scaling block because `source` may point into it until the final
  // conversion has run.
  std::vector<std::uint8_t> scaled;
  VcPlanes source = in;
  const bool scale = !sameSize;
  if (scale) {
    std::uint8_t* target = dst;
    // I420 output is scaled straight into the answer. The other formats need a further pass, which
    // can't run in place, so their scaled picture goes to the temporary.
    if (format != kVideoFormatI420) {
      scaled.resize(static_cast<std::size_t>(w) * h * 3 / 2);
      target = scaled.data();
    }
    const VcPlanes t = vcI420(target, w, h);
    libyuv::I420Scale(in.y, in.strideY, in.u, in.strideC, in.v, in.strideC, srcWidth, srcHeight,
                      t.y, t.strideY, t.u, t.strideC, t.v, t.strideC, w, h,
                      libyuv::kFilterBilinear);
    source = t;
  }
  // I420 needs no branch here: an unscaled one was handed back at the top, so any that arrives has
  // already been scaled into `dst`.
  if (format == kVideoFormatYV12) {
    vcSwapChroma(source, vcI420(dst, w, h), w, h);
  } else if (format != kVideoFormatI420) {
    vcI420ToRgb(format, source, dst, w, h);
  }
  out.data = dst;
  out.buffer = std::move(buffer);
  out.width = w;
  out.height = h;
  return out;
}
