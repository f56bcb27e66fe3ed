/*
 * Shrinks and re-encodes a JPEG file, or reports that doing so is not worthwhile. compressJpegFile
 * reads the source, takes its size from the header, and asks the `compress` helpers for the
 * orientation, an estimate of its quality and a scale. It then decodes at that scale, encodes
 * again, turns the result upright and writes it. Each step that fails returns its own negative
 * code and leaves a message in a per-thread buffer. The helpers parse the raw bytes themselves and
 * do not touch files or that buffer.
 */
#include "imcore/third_party/falmo/utils/PicCompressor.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "imcore/third_party/falmo/config/FalmoSettings.h"
#include "imcore/third_party/falmo/utils/FalmoLog.h"

namespace openfalmo {
namespace {

constexpr char kCompressSource[] = "imcore/third_party/falmo/utils/picCompressor";

// Two engines and the manager's explicit compression may run at once: each thread keeps its own.
thread_local char tLastError[512] = "";

void setError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void setError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // Longer messages are cut to 511 characters. A later success does not clear the text, so it
  // means something only after a failed call.
  std::vsnprintf(tLastError, sizeof tLastError, fmt, ap);
  va_end(ap);
}

// The luminance table of the JPEG standard's annex K, natural (row-major) order.
constexpr int kReferenceLuma[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// Natural index of the k-th value in zig-zag order.
constexpr int kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

uint32_t be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

uint32_t rd16(const uint8_t* p, bool little) {
  return little ? (uint32_t{p[1]} << 8) | p[0] : be16(p);
}

uint32_t rd32(const uint8_t* p, bool little) {
  return little ? (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0]
                : (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Finds the orientation entry in one Exif segment and returns 1 to 8, or 0 when it is absent or
// malformed.
int orientationInSegment(const uint8_t* d, size_t n) {
  // The TIFF header lies within the first 16 bytes (normally right after "Exif\0\0").
  for (size_t at = 0; at < 16 && at + 8 <= n; ++at) {
    const uint8_t* h = d + at;
    bool little;
    // The first bytes name the byte order, "II" for little-endian and "MM" for big-endian, and
    // every later read in the segment depends on it.
    if (h[0] == 0x49 && h[1] == 0x49 && h[2] == 0x2A && h[3] == 0x00) {
      little = true;
    } else if (h[0] == 0x4D && h[1] == 0x4D && h[2] == 0x00 && h[3] == 0x2A) {
      little = false;
    } else {
      continue;
    }
    // The sums below are done in 64 bits: a directory offset of 0xFFFFFFFF plus 2 would wrap to 1
    // in 32 bits and pass the test.
    const uint64_t left = n - at;  // bytes from the header to the end of the segment
    const uint64_t dir = rd32(h + 4, little);
    if (dir + 2 > left) return 0;
    const uint32_t count = rd16(h + dir, little);
    // Covers all the 12-byte entries at once, so the loop can read each one without further tests.
    if (dir + 2 + uint64_t{count} * 12 > left) return 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = h + dir + 2 + uint64_t{i} * 12;
      if (rd16(e, little) != 0x0112) continue;
      if (rd16(e + 2, little) != 3 || rd32(e + 4, little) != 1) return 0;
      const uint32_t v = rd16(e + 8, little);
      // Besides dropping unknown values, this bound keeps the result a valid index into the
      // nine-entry kOps table.
      return v < 9 ? static_cast<int>(v) : 0;
    }
    return 0;
  }
  return 0;
}

// These deleters let each early return release whatever was acquired so far, through the library's
// own functions.
struct TjHandle {
  void operator()(void* h) const {
    if (h) tjDestroy(h);
  }
};
struct TjBuf {
  void operator()(unsigned char* b) const {
    if (b) tjFree(b);
  }
};
struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using Handle = std::unique_ptr<void, TjHandle>;
using Buf = std::unique_ptr<unsigned char, TjBuf>;
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

namespace compress {

// Estimates the encoder's quality setting from the first quantisation table, or returns a negative
// code when none can be used. It walks the header segments and never decodes picture data.
int estimateQuality(const uint8_t* data, size_t len) {
  if (data == nullptr || len < 3 || data[2] != 0xFF) return -1;
  size_t pos = 2;
  for (;;) {
    while (pos < len && data[pos] == 0xFF) ++pos;
    if (pos >= len) return -1;
    const uint8_t marker = data[pos++];
    // Picture data starts here, so no table came before it.
    if (marker == 0xDA) return -2;
    if (pos + 2 > len) return -1;
    const uint32_t segLen = be16(data + pos);
    if (marker == 0xDB) {
      // The length counts its own two bytes, and a table takes 65 more, so one table gives 67 and
      // two give 132. Only the first is judged.
      if (segLen == 0 || segLen < 2 || (segLen - 2) % 65 != 0 || pos + segLen > len) return -6;
      const uint8_t* t = data + pos + 2;
      if (t[0] > 0x80) return -4;
      const uint8_t* values = t + 1;
      int natural[64];
      bool allOnes = true;
      for (int k = 0; k < 64; ++k) {
        // The file stores values in zig-zag order and the reference is row by row, so they are put
        // back in place first: values[2] goes to natural[8].
        natural[kZigZag[k]] = values[k];
        if (values[k] != 1) allOnes = false;
      }
      // The formula below would give less than 100 even for this finest table, as its average is
      // above zero.
      if (allOnes) return 100;
      double sum = 0;
      for (int k = 0; k < 64; ++k) {
        // Each value is taken as a percentage of the reference. A zero gets a large penalty, which
        // pulls the estimate down.
        sum += natural[k] == 0 ? 999.99 : natural[k] * 100.0 / kReferenceLuma[k];
      }
      const double s = sum / 64;
      // Reverses the usual scaling of the standard table: an average of 50 gives 75, 100 gives 50
      // and 200 gives 25.
      return static_cast<int>(s <= 100 ? (200 - s) / 2 : 5000 / s);
    }
    if (segLen < 2) return -1;
    pos += segLen;
    // The next segment must begin with 0xFF; anything else means the lengths do not add up.
    if (pos >= len || data[pos] != 0xFF) return -1;
  }
}

// Walks the segments after the two-byte start marker up to the first usable Exif one; 0 stands for
// no orientation.
int exifOrientation(const uint8_t* data, size_t len) {
  if (data == nullptr) return 0;
  size_t pos = 2;
  while (pos < len) {
    if (data[pos] != 0xFF) return 0;
    while (pos < len && data[pos] == 0xFF) ++pos;
    if (pos >= len) return 0;
    const uint8_t marker = data[pos++];
    if (marker == 0xDA || marker == 0xD9) return 0;
    // These markers stand alone, so reading a length after them would misplace the walk.
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;  // no length
    if (pos + 2 > len) return 0;
    const uint32_t segLen = be16(data + pos);
    if (segLen < 2 || pos + segLen > len) return 0;
    const uint8_t* d = data + pos + 2;
    const size_t n = segLen - 2;
    static constexpr uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    // Other content can use the same marker, so the signature is compared too; segments without it
    // are passed over.
    if (marker == 0xE1 && n >= 32 && std::equal(kExif, kExif + 6, d)) {
      return orientationInSegment(d, n);
    }
    pos += segLen;
  }
  return 0;
}

// Picks the size to decode to, in eighths of the original, or a negative code when compressing is
// not worthwhile. Pictures with an estimated quality above 70 are re-encoded even if they cannot
// shrink.
ScaleChoice chooseScale(uint32_t w, uint32_t h, int q, uint32_t level) {
  ScaleChoice c;
  const uint64_t m = w > h ? w : h;
  const uint64_t target = level == 2 ? 1920 : 960;
  const bool high = q > 70;
  if (m > 960) {
    c.den = 8;
    c.num = 8;  // a longer side under eight times the target: only the full size is left
    for (uint32_t num = 1; num <= 8; ++num) {
      // Takes the smallest fraction whose longer side still reaches the target. For 4000x3000 and
      // target 960, 1/8 gives 500 and 2/8 gives 1000, so the result is 1000x750; at level 2 it is
      // 4/8, 2000x1500.
      if (num * m / 8 >= target) {
        c.num = num;
        break;
      }
    }
    if (c.num == 8 && !high) {
      c.code = -105;
      return c;
    }
  } else {
    if (!high) {
      c.code = -101;
      return c;
    }
    c.num = c.den = 1;
  }
  // A side more than three times the other marks a long strip, whose short side would become too
  // small: 4000x1000 keeps its full size or is refused. The products are 64-bit so large sides
  // cannot wrap.
  if (uint64_t{h} > 3ull * w || uint64_t{w} > 3ull * h) {
    if (!high) {
      c.code = -103;
      return c;
    }
    c.num = c.den = 1;
  }
  // Rounds up as libjpeg-turbo does for scaled sizes: 2/8 of 1001 is 250.25 and becomes 251.
  c.width = static_cast<uint32_t>((uint64_t{c.num} * w + c.den - 1) / c.den);
  c.height = static_cast<uint32_t>((uint64_t{c.num} * h + c.den - 1) / c.den);
  return c;
}

}  // namespace compress

// Points into the calling thread's own buffer, so it must be read on the thread that compressed,
// before its next error.
const char* getCompressError() { return tLastError; }

int compressJpegFile(const char* src, uint64_t srcLen, uint32_t level, const char* dst) {
  if (src == nullptr || dst == nullptr || *src == 0 || *dst == 0) {
    setError("Error:paramter illegal\n");
    return -1;
  }
  Handle dec(tjInitDecompress());
  Handle enc(tjInitCompress());
  if (!dec || !enc) {
    setError("Error: Init Compress/Decompress Failed\n");
    return -3;
  }
  File in(std::fopen(src, "rb"));
  if (!in) {
    setError("Error: open src file[%s] failed\n", src);
    return -5;
  }
  // tjAlloc takes an int, so larger lengths are refused before the cast. An empty file still gets
  // one byte and then fails at the header.
  Buf srcBuf(srcLen > static_cast<uint64_t>(INT32_MAX)
                 ? nullptr
                 : tjAlloc(static_cast<int>(std::max<uint64_t>(srcLen, 1))));
  if (!srcBuf) {
    setError("Error: tjAlloc src buf failed\n");
    return -7;
  }
  // `srcLen` is the caller's figure: a shorter file fails here, and of a longer one only that many
  // bytes are used.
  if (std::fread(srcBuf.get(), 1, srcLen, in.get()) != srcLen) {
    setError("Error: fread file failed\n");
    return -9;
  }
  const auto* bytes = srcBuf.get();
  const auto size = static_cast<unsigned long>(srcLen);
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(dec.get(), bytes, size, &w, &h, &subsamp, &colorspace) != 0 || w <= 0 ||
      h <= 0) {
    setError("Error: Decompress Head Failed[%s]\n", tjGetErrorStr2(dec.get()));
    return -11;
  }
  const int orientation = compress::exifOrientation(bytes, size);
  int q = compress::estimateQuality(bytes, size);
  // A failed estimate counts as 100, so an unreadable table leads to compression and not to a
  // refusal.
  if (q > 100 || q < 0) q = 100;
  const compress::ScaleChoice scale =
      compress::chooseScale(static_cast<uint32_t>(w), static_cast<uint32_t>(h), q, level);
  // Nothing has been written at this point, so an existing destination file is unchanged.
  if (scale.code != 0) {
    setError(scale.code == -101 ? "Don't need to compress\n" : "Don't need to compress \n");
    return scale.code;
  }
  const uint64_t pixels = uint64_t{scale.width} * scale.height;
  // The header's size is untrusted: refuse before allocating what it asks for.
  if (pixels > FalmoSettings::Get().max_picture_pixels || pixels * 3 > INT32_MAX) {
    setError("Error: picture of %ux%u pixels is over the limit\n", scale.width, scale.height);
    return -13;
  }
  // Three bytes per pixel with no row padding. The limit on pixels * 3 above also keeps this cast
  // and the next one within int.
  const int pitch = static_cast<int>(scale.width * 3);
  Buf bmp(tjAlloc(static_cast<int>(pixels * 3)));
  if (!bmp) {
    setError("Error: tjAlloc p_bmp_dst Buf Failed\n");
    return -13;
  }
  FALMO_LOG(kCompressSource, 3, "origino[%u,%u]=====>res[%u,%u]\n", w, h, scale.width,
            scale.height);
  // The library derives the scaling fraction from the requested size, so the picture is reduced
  // while decoding and the full-size pixels are never held.
  if (tjDecompress2(dec.get(), bytes, size, bmp.get(), static_cast<int>(scale.width), pitch,
                    static_cast<int>(scale.height), TJPF_BGR,
                    TJFLAG_FASTUPSAMPLE | TJFLAG_NOREALLOC) != 0) {
    setError("Error: tjDecompress2 Failed [%s]\n", tjGetErrorStr2(dec.get()));
    return -15;
  }
  const unsigned long cap = tjBufSize(static_cast<int>(scale.width),
                                      static_cast<int>(scale.height), TJSAMP_420);
  Buf jpg(cap == static_cast<unsigned long>(-1) ? nullptr : tjAlloc(static_cast<int>(cap)));
  if (!jpg) {
    setError("Error: tjAlloc p_jpg_dst Buf Failed\n");
    return -17;
  }
  // The library gets a raw copy of the pointer. TJFLAG_NOREALLOC keeps it from replacing the
  // buffer, which would leave `jpg` owning freed memory; in return the buffer must have the
  // worst-case size from tjBufSize.
  unsigned char* jpgPtr = jpg.get();
  unsigned long jpgSize = cap;
  if (tjCompress2(enc.get(), bmp.get(), static_cast<int>(scale.width), pitch,
                  static_cast<int>(scale.height), TJPF_BGR, &jpgPtr, &jpgSize, TJSAMP_420, 70,
                  TJFLAG_FASTDCT | TJFLAG_NOREALLOC) != 0) {
    setError("Error: tjCompress2 Failed[%s]\n", tjGetErrorStr2(enc.get()));
    return -19;
  }
  // Frees the pixels before the transform allocates its own output.
  bmp.reset();

  Buf transformed;
  unsigned long transformedSize = 0;
  // The new JPEG carries no Exif data, so viewers could not turn it themselves; the rotation has
  // to go into the picture.
  if (orientation != 0) {
    static constexpr int kOps[9] = {TJXOP_NONE,  TJXOP_NONE,   TJXOP_HFLIP,
                                    TJXOP_ROT180, TJXOP_VFLIP, TJXOP_TRANSPOSE,
                                    TJXOP_ROT90, TJXOP_TRANSVERSE, TJXOP_ROT270};
    Handle tr(tjInitTransform());
    tjtransform xf{};
    // Indexed by the orientation value: 3 turns by 180 degrees, 6 by 90 and 8 by 270.
    xf.op = kOps[orientation];
    // Partial blocks at an edge cannot be moved without loss, so they are cut off; otherwise a
    // strip would stay unturned.
    xf.options = TJXOPT_TRIM;
    unsigned char* out = nullptr;
    if (!tr || tjTransform(tr.get(), jpg.get(), jpgSize, 1, &out, &transformedSize, &xf, 0) != 0) {
      // Not a failure: the picture goes out as encoded.
      setError("Error: tjTransform Failed[%s]\n", tr ? tjGetErrorStr2(tr.get()) : "no handle");
      if (out) tjFree(out);
      transformedSize = 0;
    } else {
      // The library allocated this buffer, and the owner releases it with tjFree.
      transformed.reset(out);
    }
  }

  // Opened only now because "wb" empties an existing file; every earlier failure leaves it alone.
  File out(std::fopen(dst, "wb"));
  if (!out) {
    setError("Error: open dst file[%s] failed\n", dst);
    return -21;
  }
  int result = 0;
  if (transformed) {
    if (std::fwrite(transformed.get(), 1, transformedSize, out.get()) != transformedSize) {
      setError("Error: fwrite trans file Failed\n");
      result = -23;
    }
  } else if (std::fwrite(jpg.get(), 1, jpgSize, out.get()) != jpgSize) {
    setError("Error: fwrite file Failed\n");
    result = -25;
  }
  in.reset();
  // fwrite may only have filled the stream's buffer, so a full disk can first show here; the
  // deleter ignores what fclose returns. An earlier write error keeps its own code.
  if (std::fflush(out.get()) != 0 && result == 0) {
    setError(transformed ? "Error: fwrite trans file Failed\n" : "Error: fwrite file Failed\n");
    result = transformed ? -23 : -25;
  }
  return result;
}

}  // namespace openfalmo
