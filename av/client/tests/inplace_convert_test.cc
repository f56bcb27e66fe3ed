// External frames turned into I420 in their own buffer: the result equals libyuv's conversion of
// the same picture into a buffer of its own, for pictures of one band and of many, and odd sizes.

#include <gtest/gtest.h>
#include <libyuv.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "av/client/SorelVideoCtrl.h"

namespace {

using morvane::av::SorelConvertToI420InPlace;
using morvane::av::SorelFrameDesc;
using morvane::av::SorelVideoFrame;

// Checks the in-place I420 conversion against libyuv. Each table row gets a repeatable noise
// picture, which libyuv converts into the separate buffer of a Planes object to give the expected
// bytes. A copy of the same noise is then wrapped in a frame and converted in its own memory. The
// start of that memory must match what Planes::Frame returns.
std::vector<std::uint8_t> Noise(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) {
    // Unsigned arithmetic wraps at 32 bits, so a seed gives the same bytes on every run. The top
    // byte is taken because the low bits of such a generator repeat after short periods.
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return v;
}

// libyuv's own planes of a w × h picture (chroma rounded up), cut to w × h × 3 / 2 bytes as the
// frame's data size says.
struct Planes {
  // Declared before bytes on purpose: members are initialised in declaration order, and the
  // buffer's size is computed from these.
  int w, h, uvw, uvh;
  std::vector<std::uint8_t> bytes;
  Planes(int width, int height)
      : w(width),
        h(height),
        uvw((width + 1) / 2),
        uvh((height + 1) / 2),
        bytes(static_cast<std::size_t>(w) * h + 2 * static_cast<std::size_t>(uvw) * uvh) {}
  std::uint8_t* y() { return bytes.data(); }
  std::uint8_t* u() { return y() + static_cast<std::size_t>(w) * h; }
  std::uint8_t* v() { return u() + static_cast<std::size_t>(uvw) * uvh; }
  std::vector<std::uint8_t> Frame() const {
    // For odd sizes this drops the tail of V. A 33 × 35 picture has 1155 luma and 2 × 306 chroma
    // bytes, 1767 in all, but 3465 / 2 gives 1732, so the last 35 are not compared.
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(w * h * 3 / 2)};
  }
};

TEST(InPlaceConvert, EqualsLibyuvIntoASeparateBuffer) {
  struct Row {
    const char* what;
    std::int64_t format;
    int w, h;
    int stride;  // bytes per row of the source; 0: the format's own
  };
  const Row rows[] = {
      {"RGB32 one band", 9, 6, 2, 0},
      {"RGB32 many bands", 9, 64, 100, 0},
      {"RGB32 wide and short", 9, 1280, 48, 0},
      {"RGB32 odd size", 9, 33, 35, 0},
      {"RGBA many bands", 10, 48, 70, 0},
      {"RGBA odd size", 10, 17, 21, 0},
      {"RGB24 many bands", 8, 40, 90, 0},
      {"RGB24 odd size", 8, 31, 19, 0},
      {"NV21 one band", 1, 8, 6, 0},
      {"NV21 many bands", 1, 64, 100, 0},
      {"NV12 many bands", 3, 96, 132, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const int w = row.w, h = row.h;
    const int bpp = row.format == 8 ? 3 : 4;
    const int stride = row.stride != 0 ? row.stride : w * bpp;
    const bool semiPlanar = row.format == 1 || row.format == 3;
    // Semi-planar pictures are sized without the stride: 8 × 6 takes 48 luma bytes plus 24 of
    // interleaved chroma.
    const std::size_t size =
        semiPlanar ? static_cast<std::size_t>(w) * h * 3 / 2 : static_cast<std::size_t>(stride) * h;
    const std::vector<std::uint8_t> source = Noise(size, static_cast<std::uint32_t>(w * 131 + h));

    Planes expected(w, h);
    const std::uint8_t* src = source.data();
    switch (row.format) {
      case 1:
        libyuv::NV21ToI420(src, w, src + w * h, w, expected.y(), w, expected.u(), expected.uvw,
                           expected.v(), expected.uvw, w, h);
        break;
      case 3:
        libyuv::NV12ToI420(src, w, src + w * h, w, expected.y(), w, expected.u(), expected.uvw,
                           expected.v(), expected.uvw, w, h);
        break;
      case 8:
        libyuv::RGB24ToI420(src, stride, expected.y(), w, expected.u(), expected.uvw, expected.v(),
                            expected.uvw, w, h);
        break;
      case 9:
        libyuv::ARGBToI420(src, w * 4, expected.y(), w, expected.u(), expected.uvw, expected.v(),
                           expected.uvw, w, h);
        break;
      case 10:
        libyuv::RGBAToI420(src, stride, expected.y(), w, expected.u(), expected.uvw, expected.v(),
                           expected.uvw, w, h);
        break;
    }

    // The conversion overwrites its input, so it works on a copy. The frame gets a raw pointer
    // into it, so buf must not be resized while the frame is in use.
    std::vector<std::uint8_t> buf = source;
    SorelVideoFrame frame;
    frame.data = buf.data();
    frame.dataSize = static_cast<std::uint32_t>(buf.size());
    frame.stride = static_cast<std::uint32_t>(stride);
    frame.frameDesc = std::make_shared<SorelFrameDesc>();
    frame.frameDesc->width = static_cast<std::uint32_t>(w);
    frame.frameDesc->height = static_cast<std::uint32_t>(h);
    frame.frameDesc->color_format = row.format;
    ASSERT_EQ(SorelConvertToI420InPlace(&frame), 0);
    const std::vector<std::uint8_t> want = expected.Frame();
    // RGB frames must report the smaller size, for example 18 instead of 48 bytes for 6 × 2 RGB32.
    // A semi-planar frame has its final size from the start.
    if (!semiPlanar) EXPECT_EQ(frame.dataSize, want.size());
    // The vector keeps its source length, so only the leading bytes are compared.
    EXPECT_EQ(std::vector<std::uint8_t>(buf.begin(), buf.begin() + want.size()), want);
  }
}

}  // namespace
