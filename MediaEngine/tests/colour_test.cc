// The frame converter: the fixed-point BT.601 records at their corner colours, each input layout
// on a small frame, libyuv's bilinear scaling, odd sizes read with their own strides, and pooled
// answers that stay intact while the caller holds them.
#include <gtest/gtest.h>
#include <libyuv/scale.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "MediaEngine/MediaBuffer.h"
#include "MediaEngine/VideoUtil/VidConvertProc.h"

namespace {

struct Yuv {
  int y, u, v;
};

// Converts a 2 × 2 frame of one ARGB32 pixel and answers its first Y and its U and V.
Yuv vcArgbPixel(int r, int g, int b) {
  std::vector<std::uint8_t> f;
  for (int i = 0; i < 4; ++i)
    f.insert(f.end(), {std::uint8_t(b), std::uint8_t(g), std::uint8_t(r), 0});
  CVidConvertProc c;
  const auto out = c.DoColorConvert(kVideoFormatARGB32, f.data(), 2, 2, 15);
  EXPECT_NE(out.data, nullptr);
  if (!out.data) return {};
  return {out.data[0], out.data[4], out.data[5]};
}

TEST(Colour, RgbToYuvCorners) {
  struct Case {
    int r, g, b;
    Yuv want;
  } cases[] = {
      {255, 255, 255, {255, 128, 128}}, {0, 0, 0, {0, 128, 128}}, {255, 0, 0, {76, 85, 255}}};
  for (const auto& t : cases) {
    const Yuv got = vcArgbPixel(t.r, t.g, t.b);
    EXPECT_EQ(got.y, t.want.y) << t.r << "," << t.g << "," << t.b;
    EXPECT_EQ(got.u, t.want.u) << t.r << "," << t.g << "," << t.b;
    EXPECT_EQ(got.v, t.want.v) << t.r << "," << t.g << "," << t.b;
  }
}

TEST(Colour, YuvToRgbOnTheRenderSide) {
  // 2 × 2 I420: Y 255, 255, 0, 0; one chroma pair of 128.
  const std::uint8_t pic[6] = {255, 255, 0, 0, 128, 128};
  CVidConvertProc c;
  const auto argb = c.DoRenderConvert(kVideoFormatARGB32, pic, 2, 2, 2, 2);
  ASSERT_NE(argb.data, nullptr);
  const std::uint8_t want[16] = {255, 255, 255, 255, 255, 255, 255, 255,
                                 0,   0,   0,   255, 0,   0,   0,   255};
  EXPECT_EQ(0, std::memcmp(argb.data, want, 16));
  const auto rgb24 = c.DoRenderConvert(kVideoFormatRGB24, pic, 2, 2, 2, 2);
  ASSERT_NE(rgb24.data, nullptr);
  const std::uint8_t want24[8] = {255, 255, 255, 255, 255, 255, 0, 0};  // row padded to 8 bytes
  EXPECT_EQ(0, std::memcmp(rgb24.data, want24, 6));
  const auto rgb565 = c.DoRenderConvert(kVideoFormatRGB565, pic, 2, 2, 2, 2);
  ASSERT_NE(rgb565.data, nullptr);
  EXPECT_EQ(rgb565.data[0], 0xFF);
  EXPECT_EQ(rgb565.data[1], 0xFF);
  EXPECT_EQ(rgb565.data[4], 0x00);  // second row starts 4 bytes in
  EXPECT_EQ(c.DoRenderConvert(kVideoFormatI420, pic, 2, 2, 2, 2).data, pic);
  EXPECT_EQ(c.DoRenderConvert(4, pic, 2, 2, 2, 2).data, nullptr) << "no render converter";
}

TEST(Colour, InputLayouts) {
  CVidConvertProc c;
  // RGB565 white expands by plain shifts to (248, 252, 248): Y 250, not 255.
  const std::uint8_t white565[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const auto w565 = c.DoColorConvert(kVideoFormatRGB565, white565, 2, 2, 15);
  ASSERT_NE(w565.data, nullptr);
  EXPECT_EQ(w565.data[0], 250);

  // Packed 4:2:2: chroma of the two rows is (a + b) >> 1, no rounding.
  const std::uint8_t yuy2[8] = {1, 10, 2, 20, 3, 11, 4, 21};
  const std::uint8_t uyvy[8] = {10, 1, 20, 2, 11, 3, 21, 4};
  const std::uint8_t wantPacked[6] = {1, 2, 3, 4, 10, 20};
  for (int format : {kVideoFormatYUY2, kVideoFormatYUY2Alt}) {
    const auto out = c.DoColorConvert(format, yuy2, 2, 2, 15);
    ASSERT_NE(out.data, nullptr);
    EXPECT_EQ(0, std::memcmp(out.data, wantPacked, 6)) << format;
  }
  const auto u = c.DoColorConvert(kVideoFormatUYVY, uyvy, 2, 2, 15);
  ASSERT_NE(u.data, nullptr);
  EXPECT_EQ(0, std::memcmp(u.data, wantPacked, 6));

  const std::uint8_t yv12[6] = {1, 2, 3, 4, 50, 60};  // Y, V, U
  const auto i420 = c.DoColorConvert(kVideoFormatYV12, yv12, 2, 2, 15);
  ASSERT_NE(i420.data, nullptr);
  const std::uint8_t wantSwap[6] = {1, 2, 3, 4, 60, 50};
  EXPECT_EQ(0, std::memcmp(i420.data, wantSwap, 6));
  const auto back = c.DoRenderConvert(kVideoFormatYV12, i420.data, 2, 2, 2, 2);
  ASSERT_NE(back.data, nullptr);
  EXPECT_EQ(0, std::memcmp(back.data, yv12, 6));

  // Format 3 is NV12, also after ARGB32 frames; format 1 and other codes are refused.
  const std::uint8_t nv12[6] = {1, 2, 3, 4, 70, 80};
  const std::uint8_t argb[16] = {};
  ASSERT_NE(c.DoColorConvert(kVideoFormatARGB32, argb, 2, 2, 15).data, nullptr);
  const auto n = c.DoColorConvert(kVideoFormatNV12, nv12, 2, 2, 15);
  ASSERT_NE(n.data, nullptr);
  const std::uint8_t wantNv[6] = {1, 2, 3, 4, 70, 80};
  EXPECT_EQ(0, std::memcmp(n.data, wantNv, 6));
  EXPECT_EQ(c.DoColorConvert(1, nv12, 2, 2, 15).data, nullptr);
  EXPECT_EQ(c.DoColorConvert(10, nv12, 2, 2, 15).data, nullptr);

  // Format 0 is the caller's own frame, no buffer.
  const auto same = c.DoColorConvert(kVideoFormatI420, nv12, 2, 2, 15);
  EXPECT_EQ(same.data, nv12);
  EXPECT_EQ(same.buffer, nullptr);
}

// Odd sizes: the input is read with its own row length and the answer says the even size.
TEST(Colour, OddSizeKeepsItsStrides) {
  const int w = 641, h = 481;
  std::vector<std::uint8_t> argb(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint8_t g = static_cast<std::uint8_t>((x + 3 * y) & 0xff);
      std::uint8_t* p = &argb[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = g, p[1] = g, p[2] = g, p[3] = 255;  // grey: Y equals the value
    }
  }
  CVidConvertProc c;
  const auto out = c.DoColorConvert(kVideoFormatARGB32, argb.data(), w, h, 15);
  ASSERT_NE(out.data, nullptr);
  EXPECT_EQ(out.width, 640);
  EXPECT_EQ(out.height, 480);
  for (int y : {0, 1, 250, 479}) {
    for (int x : {0, 1, 333, 639}) {
      EXPECT_EQ(out.data[y * 640 + x], (x + 3 * y) & 0xff) << x << "," << y;
    }
  }

  // The render side reads a 641 × 481 I420 picture with strides 641 and 321.
  std::vector<std::uint8_t> pic(static_cast<std::size_t>(w) * h + 2 * 321 * 241, 128);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) pic[y * w + x] = static_cast<std::uint8_t>((x + 3 * y) & 0xff);
  }
  const auto rgb = c.DoRenderConvert(kVideoFormatARGB32, pic.data(), w, h, w, h);
  ASSERT_NE(rgb.data, nullptr);
  EXPECT_EQ(rgb.width, 640);
  EXPECT_EQ(rgb.height, 480);
  for (int y : {0, 250, 479}) {
    for (int x : {0, 333, 639}) {
      EXPECT_EQ(rgb.data[(y * 640 + x) * 4 + 1], (x + 3 * y) & 0xff) << x << "," << y;
    }
  }
}

TEST(Colour, RenderScalingIsLibyuvBilinear) {
  const int w = 640, h = 480;
  std::vector<std::uint8_t> pic(w * h * 3 / 2);
  for (std::size_t i = 0; i < pic.size(); ++i)
    pic[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9));
  std::vector<std::uint8_t> want(320 * 240 * 3 / 2);
  libyuv::I420Scale(pic.data(), w, pic.data() + w * h, w / 2, pic.data() + w * h * 5 / 4, w / 2, w,
                    h, want.data(), 320, want.data() + 320 * 240, 160,
                    want.data() + 320 * 240 * 5 / 4, 160, 320, 240, libyuv::kFilterBilinear);
  CVidConvertProc c;
  const auto out = c.DoRenderConvert(kVideoFormatI420, pic.data(), w, h, 320, 240);
  ASSERT_NE(out.data, nullptr);
  EXPECT_EQ(0, std::memcmp(out.data, want.data(), want.size()));
}

// An answer stays intact while its holder keeps the buffer, whatever else the pool hands out.
TEST(Colour, HeldAnswerSurvivesLaterConversions) {
  CVidConvertProc c;
  std::vector<std::uint8_t> frame(64 * 64 * 4, 0);
  const auto first = c.DoColorConvert(kVideoFormatARGB32, frame.data(), 64, 64, 15);
  ASSERT_NE(first.data, nullptr);
  const std::vector<std::uint8_t> copy(first.data, first.data + 64 * 64 * 3 / 2);
  std::fill(frame.begin(), frame.end(), 0xFF);
  for (int i = 0; i < 4; ++i) {
    const auto later = c.DoColorConvert(kVideoFormatARGB32, frame.data(), 64, 64, 15);
    if (later.data != nullptr) EXPECT_NE(later.data, first.data);
  }
  EXPECT_EQ(0, std::memcmp(first.data, copy.data(), copy.size()));
}

}  // namespace
