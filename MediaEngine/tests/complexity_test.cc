// The frame complexity estimator: block counts from the frame size, the fixed biases on flat
// frames, the vector cost table, re-creation on a size change, and real motion found on a
// textured picture moved sideways.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "MediaEngine/VideoUtil/CFrameComplexity.h"

namespace {

std::vector<std::uint8_t> cxGrey(int w, int h) {
  return std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3 / 2, 128);
}

TEST(FrameComplexity, FlatFramesCostTheBiasPerProcessedBlock) {
  struct Case {
    int w, h, blocks;
  } cases[] = {{640, 480, 38 * 28}, {320, 180, 18 * 10}, {46, 48, 0}};
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << t.w << "x" << t.h);
    CFrameComplexity cx;
    ASSERT_EQ(cx.Init(t.w, t.h), 0);
    const auto frame = cxGrey(t.w, t.h);
    EXPECT_EQ(cx.AnalyseFrame(frame.data(), t.w, t.h), 9 * t.blocks) << "first frame: intra";
    EXPECT_EQ(cx.GetMotionLevel(), 0.0f);
    EXPECT_EQ(cx.AnalyseFrame(frame.data(), t.w, t.h), 4 * t.blocks) << "still frame: inter";
    EXPECT_EQ(cx.GetMotionLevel(), 0.0f);
  }
  CFrameComplexity cx;
  EXPECT_EQ(cx.AnalyseFrame(nullptr, 640, 480), 0);
}

TEST(FrameComplexity, SizeChangeStartsOver) {
  CFrameComplexity cx;
  ASSERT_EQ(cx.Init(320, 180), 0);
  const auto a = cxGrey(320, 180);
  const auto b = cxGrey(320, 240);
  cx.AnalyseFrame(a.data(), 320, 180);
  EXPECT_EQ(cx.AnalyseFrame(a.data(), 320, 180), 4 * 180);
  EXPECT_EQ(cx.AnalyseFrame(b.data(), 320, 240), 9 * 18 * 13) << "no reference after a resize";
  EXPECT_EQ(cx.AnalyseFrame(b.data(), 320, 240), 4 * 18 * 13);
}

TEST(FrameComplexity, VectorCostTable) {
  const int cases[][2] = {{0, 1}, {1, 4}, {-1, 4},     {2, 5},
                          {3, 6}, {4, 6}, {16384, 30}, {-16384, 30}};
  for (const auto& c : cases) EXPECT_EQ(CFrameComplexity::VectorCostForTesting(c[0]), c[1]) << c[0];
}

// A smooth two-dimensional texture moved 4 luma pixels to the right: in the half picture the
// content moved 2 pixels, so the reference lies 2 pixels to the left, a vector of -8 quarter
// pixels; the interior blocks should find it.
TEST(FrameComplexity, SidewaysMotionIsFound) {
  const int w = 320, h = 240;
  auto make = [&](int shift) {
    std::vector<std::uint8_t> f(w * h * 3 / 2, 128);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const double v =
            128 + 60 * std::sin((x - shift) * 2 * M_PI / 37.0) + 50 * std::cos(y * 2 * M_PI / 29.0);
        f[y * w + x] = static_cast<std::uint8_t>(std::lround(v));
      }
    }
    return f;
  };
  CFrameComplexity cx;
  ASSERT_EQ(cx.Init(w, h), 0);
  const auto f0 = make(0);
  const auto f1 = make(4);
  cx.AnalyseFrame(f0.data(), w, h);
  const int still = cx.AnalyseFrame(f0.data(), w, h);
  cx.AnalyseFrame(f0.data(), w, h);
  const int moved = cx.AnalyseFrame(f1.data(), w, h);
  EXPECT_GT(cx.GetMotionLevel(), 0.0f);
  EXPECT_GE(moved, still);
  const auto mv = cx.MotionVectorsForTesting();
  const int bw = cx.BlocksPerRowForTesting();
  const int bh = static_cast<int>(mv.size()) / bw;
  int found = 0, interior = 0;
  for (int r = 1; r < bh - 1; ++r) {
    for (int c = 1; c < bw - 1; ++c) {
      ++interior;
      const std::int32_t v = mv[r * bw + c];
      const int vx = static_cast<std::int16_t>(v & 0xffff);
      const int vy = static_cast<std::int16_t>(static_cast<std::uint32_t>(v) >> 16);
      if (std::abs(vx) == 8 && vy == 0) ++found;
    }
  }
  EXPECT_GT(found * 4, interior * 3) << found << " of " << interior;
  for (int c = 0; c < bw; ++c) EXPECT_EQ(mv[c], 0) << "outer ring stays zero";
}

}  // namespace
