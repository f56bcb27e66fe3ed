#pragma once
// The picture compressor: recompresses a JPEG into a smaller copy when that pays off.
//
// `compressJpegFile` reads exactly `srcLen` bytes of `src`, estimates the JPEG quality from the
// first quantisation table, chooses a scale (the longer side aims at 960 px, 1920 px at level 2),
// decodes at that scale (DCT scaling, never full size first), encodes at quality 70 with 4:2:0
// subsampling, applies the EXIF orientation losslessly and writes `dst`. Codes:
//   0 written; -1 a path missing; -3 no codec handle; -5 source not opened; -7 no memory for the
//   source; -9 source shorter than srcLen; -11 no readable header; -13 no memory for the pixels,
//   or more pixels than `falmo.max_picture_pixels` (checked before allocating); -15 decode;
//   -17 no memory for the output; -19 encode; -21 destination not opened; -23/-25 short write.
//   Refusals (nothing written): -101 small and not better than quality 70; -103 elongated (one
//   side over three times the other) and not better than 70; -105 only the full size reaches
//   the target and not better than 70.
// Every failure and refusal leaves its text in the calling thread's last-error text, which a
// success does not clear (`getCompressError`).
//
// The two header walkers are exposed for tests; both are bounds-checked over untrusted bytes.
//
// Thread safety: reentrant; the error text is per thread.

#include <cstddef>
#include <cstdint>

namespace openfalmo {

int compressJpegFile(const char* src, uint64_t srcLen, uint32_t level, const char* dst);
const char* getCompressError();

namespace compress {

// Quality 1..100 from the first quantisation table, or: -1 no marker at offset 2 or a broken
// segment chain; -2 the scan starts before any table; -4 a table identifier above 0x80; -6 a
// table segment whose length is not a whole number of 8-bit tables.
int estimateQuality(const uint8_t* data, size_t len);
// EXIF orientation 1..8 of the first APP1 "Exif" segment; 0 when there is none or it is unusable.
int exifOrientation(const uint8_t* data, size_t len);

struct ScaleChoice {
  int code = 0;  // 0, or a refusal (-101, -103, -105)
  uint32_t num = 1;
  uint32_t den = 1;
  uint32_t width = 0;  // output size, rounded up
  uint32_t height = 0;
};
// The scale for a w × h picture of quality q (already clamped to 1..100) at `level`.
ScaleChoice chooseScale(uint32_t w, uint32_t h, int q, uint32_t level);

}  // namespace compress
}  // namespace openfalmo
