/*
 * Converts whole frames between planar, semi-planar and packed pixel layouts. Each public
 * converter checks its pointers and size, derives the plane positions from the luma area and
 * passes them to a few shared helpers. Variants with U and V exchanged reuse the same helpers with
 * the two chroma pointers exchanged, and the RGB variants differ in the conversion function and
 * byte offsets they pass. Nothing is kept between calls; the caller owns the buffers and must size
 * them for the layout.
 */
#include "MediaEngine/VideoCtrl/ColorConvert.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace {

// The product is formed in 64 bits so that it cannot overflow here. The limit of 2^28 pixels keeps
// later int arithmetic in range: the largest byte offset, four per pixel, stays within 2^30.
bool ConvertSizeOk(int width, int height) {
  return width > 0 && height > 0 && (width & 1) == 0 && (height & 1) == 0 &&
         static_cast<int64_t>(width) * height <= (int64_t{1} << 28);
}

uint8_t ClampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

struct Rgb {
  uint8_t r, g, b;
};

Rgb YuvToRgbA(int y, int u, int v) {
  // 1220544 is 16 × 76284, so luma 16 maps to 0. With neutral chroma, luma 235 gives 254, because
  // the shift truncates instead of rounding.
  int yy = 76284 * y - 1220544;
  int r = (yy + 104595 * (v - 128)) >> 16;
  int g = (yy - 25625 * (u - 128) - 53281 * (v - 128)) >> 16;
  int b = (yy + 132252 * (u - 128)) >> 16;
  return {ClampByte(r), ClampByte(g), ClampByte(b)};
}

Rgb YuvToRgbB(int y, int u, int v) {
  // Luma has no offset here, so 0..255 maps onto itself when chroma is 128. Strong chroma
  // overshoots: y = 255 with v = 255 gives red 433, which the clamp brings to 255.
  int yy = y * 256;
  int r = (yy + 359 * (v - 128)) >> 8;
  int g = (yy - 88 * (u - 128) - 183 * (v - 128)) >> 8;
  int b = (yy + 454 * (u - 128)) >> 8;
  return {ClampByte(r), ClampByte(g), ClampByte(b)};
}

uint8_t RgbToY(int r, int g, int b) {
  // Needs no clamp: black gives 16 and white gives 219 + 16 = 235.
  return static_cast<uint8_t>(((16843 * r + 33030 * g + 6423 * b + 0x8000) >> 16) + 16);
}
uint8_t RgbToU(int r, int g, int b) {
  // The three coefficients add up to zero, so any grey gives exactly 128. The extremes are 16 and
  // 240, so the cast loses nothing; the same holds for V.
  return static_cast<uint8_t>(((-9699 * r - 19071 * g + 28770 * b + 0x8000) >> 16) + 128);
}
uint8_t RgbToV(int r, int g, int b) {
  return static_cast<uint8_t>(((28770 * r - 24117 * g - 4653 * b + 0x8000) >> 16) + 128);
}

// Walks a planar picture pixel by pixel with its chroma sample (each serves a 2 × 2 block).
template <typename Emit>
void ForEachPlanarPixel(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                        Emit emit) {
  int cw = width / 2;
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      // One chroma sample serves two columns and two rows: at width 4, the pixel at row 3, column
      // 2 reads sample 1 × 2 + 1 = 3.
      int ci = (row / 2) * cw + col / 2;
      emit(row * width + col, Rgb{}, y[row * width + col], u[ci], v[ci]);
    }
  }
}

// Writes I420 into `dst`, which must hold width × height × 3 / 2 bytes. `get` is called once per
// pixel in raster order with the pixel's index.
template <typename Emit>
void ForEachRgbPixel(int width, int height, uint8_t* dst, Emit get) {
  int area = width * height;
  uint8_t* u = dst + area;
  uint8_t* v = u + area / 4;
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      Rgb p = get(row * width + col);
      dst[row * width + col] = RgbToY(p.r, p.g, p.b);
      // Chroma comes from the top-left pixel of each 2 × 2 block alone; the other three add only
      // luma.
      if (!(row & 1) && !(col & 1)) {
        int ci = (row / 2) * (width / 2) + col / 2;
        u[ci] = RgbToU(p.r, p.g, p.b);
        v[ci] = RgbToV(p.r, p.g, p.b);
      }
    }
  }
}

// The low bits stay zero, so full white becomes 248, 252, 248. Packing the result again with To565
// restores the same 16-bit value.
Rgb From565(uint16_t p) {
  return {static_cast<uint8_t>(((p >> 11) & 0x1F) << 3),
          static_cast<uint8_t>(((p >> 5) & 0x3F) << 2), static_cast<uint8_t>((p & 0x1F) * 8)};
}

uint16_t To565(Rgb c) {
  return static_cast<uint16_t>(((c.r & 0xF8) << 8) | ((c.g & 0xFC) << 3) | (c.b >> 3));
}

// Two chroma planes of `q` samples each ↔ one interleaved plane (first, second, first, ...).
void Interleave(const uint8_t* first, const uint8_t* second, uint8_t* dst, int q) {
  for (int i = 0; i < q; ++i) {
    dst[2 * i] = first[i];
    dst[2 * i + 1] = second[i];
  }
}

void Deinterleave(const uint8_t* src, uint8_t* first, uint8_t* second, int q) {
  for (int i = 0; i < q; ++i) {
    first[i] = src[2 * i];
    second[i] = src[2 * i + 1];
  }
}

// Planar chroma (first, second) → interleaved (first, second) or back, through a temporary.
void InterleaveInPlace(uint8_t* buf, int width, int height, bool swap) {
  int area = width * height;
  int q = area / 4;
  std::unique_ptr<uint8_t[]> tmp(new (std::nothrow) uint8_t[area / 2]);
  if (!tmp) return;
  // Interleaving straight from the buffer would destroy its own input: the first pair already
  // overwrites the second sample of the first plane. Luma is not touched.
  std::memcpy(tmp.get(), buf + area, area / 2);
  const uint8_t* first = tmp.get();
  const uint8_t* second = tmp.get() + q;
  // Exchanging the sources puts the second plane's sample first in each pair, which turns U, V
  // planes into the V, U order of NV21.
  if (swap) std::swap(first, second);
  Interleave(first, second, buf + area, q);
}

void DeinterleaveInPlace(uint8_t* buf, int width, int height, bool swap) {
  int area = width * height;
  int q = area / 4;
  std::unique_ptr<uint8_t[]> tmp(new (std::nothrow) uint8_t[area / 2]);
  if (!tmp) return;
  std::memcpy(tmp.get(), buf + area, area / 2);
  uint8_t* first = buf + area;
  uint8_t* second = buf + area + q;
  // With V, U pairs the first byte belongs in the second plane, so the destinations are exchanged
  // and the result is still I420.
  if (swap) std::swap(first, second);
  Deinterleave(tmp.get(), first, second, q);
}

// Packed RGB from planar YUV through `convert`: `bytes` per pixel with red, green and blue at
// offsets `r`, `g` and `b`; a fourth byte is an opaque alpha.
template <typename Convert>
void PlanarToRgb(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width,
                 int height, Convert convert, int bytes, int r, int g, int b) {
  ForEachPlanarPixel(y, u, v, width, height, [&](int i, Rgb, int yy, int uu, int vv) {
    Rgb c = convert(yy, uu, vv);
    // `bytes * i` is the pixel's start; rows are packed without padding, so the destination stride
    // is exactly width × `bytes`.
    uint8_t* p = dst + bytes * i;
    p[r] = c.r, p[g] = c.g, p[b] = c.b;
    if (bytes == 4) p[3] = 255;
  });
}

void PlanarTo565(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint16_t* dst, int width,
                 int height) {
  ForEachPlanarPixel(y, u, v, width, height, [&](int i, Rgb, int yy, int uu, int vv) {
    dst[i] = To565(YuvToRgbA(yy, uu, vv));
  });
}

}  // namespace

void I420ToNV12InPlace(uint8_t* buf, int width, int height) {
  if (!buf || !ConvertSizeOk(width, height)) return;
  InterleaveInPlace(buf, width, height, false);
}

void I420ToNV21InPlace(uint8_t* buf, int width, int height) {
  if (!buf || !ConvertSizeOk(width, height)) return;
  InterleaveInPlace(buf, width, height, true);
}

void NV12ToI420InPlace(uint8_t* buf, int width, int height) {
  if (!buf || !ConvertSizeOk(width, height)) return;
  DeinterleaveInPlace(buf, width, height, false);
}

void NV21ToI420InPlace(uint8_t* buf, int width, int height) {
  if (!buf || !ConvertSizeOk(width, height)) return;
  DeinterleaveInPlace(buf, width, height, true);
}

void SwapNVChromaInPlace(uint8_t* buf, int width, int height) {
  if (!buf || !ConvertSizeOk(width, height)) return;
  uint8_t* c = buf + width * height;
  // Needs no temporary buffer, and a second call undoes the first, so it serves NV12 to NV21 and
  // back.
  for (int i = 0; i < width * height / 2; i += 2) std::swap(c[i], c[i + 1]);
}

void SwapPlanarChromaInPlace(uint8_t* buf, int width, int height) {
  if (!buf || !ConvertSizeOk(width, height)) return;
  int area = width * height;
  // Both chroma planes are area / 4 bytes long and adjacent, so exchanging them converts I420 to
  // YV12 or back.
  std::swap_ranges(buf + area, buf + area + area / 4, buf + area + area / 4);
}

// Also turns YV12 into I420, since only the two chroma planes trade places. The buffers must not
// overlap, as memcpy requires.
void I420ToYV12Copy(const uint8_t* src, uint8_t* dst, int width, int height) {
  if (!src || !dst || !ConvertSizeOk(width, height)) return;
  int area = width * height;
  std::memcpy(dst, src, area);
  std::memcpy(dst + area, src + area + area / 4, area / 4);
  std::memcpy(dst + area + area / 4, src + area, area / 4);
}

void I420ToNV21Copy(const uint8_t* src, uint8_t* dst, int width, int height) {
  if (!src || !dst || !ConvertSizeOk(width, height)) return;
  int area = width * height;
  std::memcpy(dst, src, area);
  // The V plane, in the last quarter, is passed first to produce V, U pairs.
  Interleave(src + area + area / 4, src + area, dst + area, area / 4);
}

void NV21ToI420Copy(const uint8_t* src, uint8_t* dst, int width, int height) {
  if (!src || !dst || !ConvertSizeOk(width, height)) return;
  int area = width * height;
  std::memcpy(dst, src, area);
  // The first byte of each pair is V and goes to the last plane.
  Deinterleave(src + area, dst + area + area / 4, dst + area, area / 4);
}

void I420ToRGBA32(const uint8_t* src, uint8_t* dst, int width, int height) {
  if (!src || !dst || !ConvertSizeOk(width, height)) return;
  int area = width * height;
  PlanarToRgb(src, src + area, src + area + area / 4, dst, width, height, YuvToRgbA, 4, 0, 1, 2);
}

void I420ToBGRA32(const uint8_t* src, uint8_t* dst, int width, int height) {
  if (!src || !dst || !ConvertSizeOk(width, height)) return;
  int area = width * height;
  PlanarToRgb(src, src + area, src + area + area / 4, dst, width, height, YuvToRgbA, 4, 2, 1, 0);
}

void I420ToRGB565(const uint8_t* src, uint16_t* dst, int width, int height) {
  if (!src || !dst || !ConvertSizeOk(width, height)) return;
  int area = width * height;
  PlanarTo565(src, src + area, src + area + area / 4, dst, width, height);
}

void YV12ToRGB565(const uint8_t* src, uint16_t* dst, int width, int height) {
  if (!src || !dst || !ConvertSizeOk(width, height)) return;
  int area = width * height;
  // YV12 stores V directly after luma, so U is taken from the plane behind it.
  PlanarTo565(src, src + area + area / 4, src + area, dst, width, height);
}

void I420ToBGR24(const uint8_t* src, uint8_t* dst, int width, int height) {
  if (!src || !dst || !ConvertSizeOk(width, height)) return;
  int area = width * height;
  // Uses the full-range set, unlike the RGBA, BGRA and RGB565 outputs: neutral luma 16 comes out
  // as 16 here but as 0 there.
  PlanarToRgb(src, src + area, src + area + area / 4, dst, width, height, YuvToRgbB, 3, 2, 1, 0);
}

void RGB565ToI420(const uint16_t* src, uint8_t* dst, int width, int height) {
  if (!src || !dst || !ConvertSizeOk(width, height)) return;
  ForEachRgbPixel(width, height, dst, [&](int i) { return From565(src[i]); });
}

void RGB565ToYV12(const uint16_t* src, uint8_t* dst, int width, int height) {
  if (!src || !dst || !ConvertSizeOk(width, height)) return;
  // `dst` holds I420 until the swap on the next line puts V first, so no extra buffer is needed.
  RGB565ToI420(src, dst, width, height);
  SwapPlanarChromaInPlace(dst, width, height);
}

void RGB24ToI420(const uint8_t* src, uint8_t* dst, int width, int height) {
  if (!src || !dst || !ConvertSizeOk(width, height)) return;
  ForEachRgbPixel(width, height, dst, [&](int i) {
    const uint8_t* p = src + 3 * i;
    return Rgb{p[0], p[1], p[2]};
  });
}

// The samples are already YUV, so they are copied without colour arithmetic. The fourth byte is
// ignored, and chroma is taken from the top-left pixel of each 2 × 2 block.
void YUVA32ToI420(const uint8_t* src, uint8_t* dst, int width, int height) {
  if (!src || !dst || !ConvertSizeOk(width, height)) return;
  int area = width * height;
  uint8_t* u = dst + area;
  uint8_t* v = u + area / 4;
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      const uint8_t* p = src + 4 * (row * width + col);
      dst[row * width + col] = p[0];
      if (!(row & 1) && !(col & 1)) {
        int ci = (row / 2) * (width / 2) + col / 2;
        u[ci] = p[1];
        v[ci] = p[2];
      }
    }
  }
}
