// The encoder's pre-treatments: the watermark's icon choice, blending rule and four layouts on a
// small golden frame (the expected pictures are the icon turned by hand, not the layout
// formulas), clipping of icons made for other sizes, and the skin-beauty filters' levels,
// tables and refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "MediaEngine/pretreatment/SkinBeauty.h"
#include "MediaEngine/pretreatment/WaterMark.h"

namespace {

TEST(WaterMarkTest, InitAndIconChoice) {
  WaterMark wm;
  // The limit of 2560 is itself allowed, for both width and height; the next two lines go one over
  // on each side.
  EXPECT_EQ(wm.Init(2560, 2560, 0, 8, 8, false), 1);
  EXPECT_EQ(wm.Init(2561, 720, 0, 8, 8, false), -1);
  EXPECT_EQ(wm.Init(1280, 2561, 0, 8, 8, false), -1);
  EXPECT_EQ(wm.Init(0, 720, 0, 8, 8, false), -1);
  EXPECT_EQ(wm.Init(1280, 0, 0, 8, 8, false), -1);
  EXPECT_EQ(wm.Init(1280, 720, 0, 0, 8, false), -1) << "a zero divisor would divide by zero";

  // The icons are never drawn here. Four separate arrays are needed because the chosen icon is
  // recognised by its address.
  const std::uint8_t a[6] = {}, b[6] = {}, c[6] = {}, d[6] = {};
  // The choice depends on the frame size and the fourth number of an entry. At 1280 × 720 the
  // entry with 6 wins over 1, and at 1280 × 736 it is the reverse. Between two entries with 6 the
  // later one is taken, so c is wanted and not a.
  struct Case {
    std::uint32_t w, h;
    std::vector<WaterMarkIcon> entries;
    const std::uint8_t* want;
  } cases[] = {
      {1280, 720, {{a, 2, 2, 1, 255}, {b, 2, 2, 6, 255}}, b},
      {1280, 736, {{a, 2, 2, 6, 255}, {b, 2, 2, 1, 255}}, b},
      {1280, 720, {{a, 2, 2, 6, 255}, {b, 2, 2, 3, 255}, {c, 2, 2, 6, 255}}, c},
      {640, 480, {{d, 2, 2, 6, 255}, {b, 2, 2, 5, 255}}, d},
      {192, 144, {{a, 2, 2, 1, 255}, {b, 2, 2, 7, 255}}, b},
  };
  for (const auto& t : cases) {
    ASSERT_EQ(wm.Init(t.w, t.h, 0, 8, 8, false), 1);
    EXPECT_EQ(wm.GetIconInfo(t.entries.data(), static_cast<int>(t.entries.size())), 1);
    EXPECT_EQ(wm.IconForTesting(), t.want) << t.w << "x" << t.h;
  }
  // Alpha outside 0 to 255 becomes fully opaque. -1 must not turn into 0, nor 256 wrap to 0, as
  // either would make the icon vanish.
  for (int alpha : {300, -1, 256}) {
    const WaterMarkIcon e{a, 2, 2, 1, alpha};
    wm.GetIconInfo(&e, 1);
    EXPECT_EQ(wm.AlphaForTesting(), 255u) << alpha;
  }
  EXPECT_EQ(wm.GetIconInfo(nullptr, 0), -1);
}

// 32 × 20 frame, divisors 8 and 10 (margins 4 and 2), icon 4 × 2 with luma 1..8, U 101 102 and
// V 201 202, alpha 255 on a black frame.
struct WmGolden {
  // Planar 4:2:0 with luma first, then U, then V. For 32 × 20 the U plane starts at 640 and V at
  // 800, and the frame takes 960 bytes.
  static constexpr int W = 32, H = 20;
  std::vector<std::uint8_t> frame = std::vector<std::uint8_t>(W * H * 3 / 2, 0);
  // The accessors return references, so the same ones build the expected picture and read the
  // result.
  std::uint8_t& Y(int y, int x) { return frame[y * W + x]; }
  std::uint8_t& U(int y, int x) { return frame[W * H + y * (W / 2) + x]; }
  std::uint8_t& V(int y, int x) { return frame[W * H + (W / 2) * (H / 2) + y * (W / 2) + x]; }
};

TEST(WaterMarkTest, LayoutsInTheirCorners) {
  // Eight luma samples, then two U and two V: the same plane order as the frame, at 4 × 2. All
  // values differ, so each turned layout gives its own picture.
  const std::uint8_t icon[12] = {1, 2, 3, 4, 5, 6, 7, 8, 101, 102, 201, 202};
  const WaterMarkIcon entry{icon, 4, 2, 1, 255};
  // A block of the expected picture: its top left sample and its rows.
  struct Block {
    int top, left;
    std::vector<std::vector<int>> rows;
  };
  struct Case {
    const char* name;
    int rotation;
    bool upright;
    Block luma, chroma;  // chroma: U values; V is U + 100
  };
  // The icon as it is, in the top right corner.
  const Block uprightLuma{2, 24, {{1, 2, 3, 4}, {5, 6, 7, 8}}};
  const Block uprightChroma{1, 12, {{101, 102}}};
  const Case cases[] = {
      {"upright, top right", 0, false, uprightLuma, uprightChroma},
      {"quarter turn counter-clockwise, top left", 1, false,
       Block{2, 4, {{4, 8}, {3, 7}, {2, 6}, {1, 5}}}, Block{1, 2, {{102}, {101}}}},
      {"half turn, bottom left", 2, false, Block{16, 4, {{8, 7, 6, 5}, {4, 3, 2, 1}}},
       Block{8, 2, {{102, 101}}}},
      {"quarter turn clockwise, bottom right", 3, false,
       Block{14, 26, {{5, 1}, {6, 2}, {7, 3}, {8, 4}}}, Block{7, 13, {{101}, {102}}}},
      {"rotation 2 with the upright flag", 2, true, uprightLuma, uprightChroma},
  };
  for (const auto& t : cases) {
    // Both frames start black and the expected one gets only the listed blocks. Comparing whole
    // frames therefore also catches samples written outside them.
    WmGolden got, want;
    for (size_t r = 0; r < t.luma.rows.size(); ++r) {
      for (size_t c = 0; c < t.luma.rows[r].size(); ++c) {
        want.Y(t.luma.top + static_cast<int>(r), t.luma.left + static_cast<int>(c)) =
            static_cast<std::uint8_t>(t.luma.rows[r][c]);
      }
    }
    for (size_t r = 0; r < t.chroma.rows.size(); ++r) {
      for (size_t c = 0; c < t.chroma.rows[r].size(); ++c) {
        const int y = t.chroma.top + static_cast<int>(r);
        const int x = t.chroma.left + static_cast<int>(c);
        want.U(y, x) = static_cast<std::uint8_t>(t.chroma.rows[r][c]);
        want.V(y, x) = static_cast<std::uint8_t>(t.chroma.rows[r][c] + 100);
      }
    }
    WaterMark wm;
    ASSERT_EQ(wm.Init(WmGolden::W, WmGolden::H, t.rotation, 8, 10, t.upright), 1);
    ASSERT_EQ(wm.GetIconInfo(&entry, 1), 1);
    ASSERT_EQ(wm.Blending(got.frame.data()), 1);
    EXPECT_EQ(got.frame, want.frame) << t.name;
  }
}

TEST(WaterMarkTest, BlendRuleAndSpan) {
  // Icon 4 × 2: luma 200, 50, 0 (transparent), 255 / 10, 0, 0, 0; chroma transparent.
  const std::uint8_t icon[12] = {200, 50, 0, 255, 10, 0, 0, 0, 0, 0, 0, 0};
  // The step towards the icon is scaled by alpha / 255 and cut towards zero. At 128, luma 200
  // gives 100 + 50 = 150, luma 50 gives 100 - 25 = 75 and luma 255 gives 100 + 77 = 177. The
  // icon's zero sample leaves 100 at each alpha.
  struct Case {
    int alpha;
    std::uint8_t want[4];
  } cases[] = {
      {255, {200, 50, 100, 255}},
      {0, {100, 100, 100, 100}},
      {128, {100 + (100 * 128) / 255, 100 + (-50 * 128) / 255, 100, 100 + (155 * 128) / 255}},
  };
  for (const auto& t : cases) {
    WmGolden g;
    std::fill(g.frame.begin(), g.frame.end(), 100);
    const WaterMarkIcon entry{icon, 4, 2, 1, t.alpha};
    WaterMark wm;
    ASSERT_EQ(wm.Init(WmGolden::W, WmGolden::H, 0, 8, 10, false), 1);
    wm.GetIconInfo(&entry, 1);
    ASSERT_EQ(wm.Blending(g.frame.data()), 1);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(g.Y(2, 24 + x), t.want[x]) << t.alpha << " col " << x;
    int changed = 0;
    for (auto v : g.frame) changed += v != 100;
    // The icon has four non-zero samples: three in the first row and the 10 in the second. At most
    // four, not exactly four, because alpha 0 changes none.
    EXPECT_LE(changed, 4) << "only the opaque icon samples may change";
  }

  // A 30-column icon on a 32-wide frame: the span is 32 - 32 / 8 = 28, and its first 28 columns
  // fill columns 0..27.
  std::vector<std::uint8_t> wide(30 * 2 * 3 / 2, 0);
  // Only the first row is filled, with 1 to 30, so each column can be recognised. The second row
  // and the chroma stay zero and are therefore transparent.
  for (int x = 0; x < 30; ++x) wide[x] = static_cast<std::uint8_t>(x + 1);
  const WaterMarkIcon entry{wide.data(), 30, 2, 1, 255};
  WaterMark wm;
  ASSERT_EQ(wm.Init(WmGolden::W, WmGolden::H, 0, 8, 10, false), 1);
  wm.GetIconInfo(&entry, 1);
  EXPECT_EQ(wm.Span(), 28u);
  WmGolden g;
  ASSERT_EQ(wm.Blending(g.frame.data()), 1);
  for (int x = 0; x < 28; ++x) EXPECT_EQ(g.Y(2, x), x + 1) << x;
  // The four columns of the margin stay black: columns 29 and 30 of the icon are dropped, not
  // squeezed in.
  EXPECT_EQ(g.Y(2, 28), 0);
}

// An icon made for a larger class falls back onto a 192 × 144 frame: every layout stays inside
// the frame (exact-size heap buffers, so the address sanitizer sees any stray byte).
TEST(WaterMarkTest, OversizedIconIsClipped) {
  // Larger than the frame in both directions, so each layout has to clip both its rows and its
  // columns. The value 77 is not zero, so every icon sample is opaque.
  const int iw = 200, ih = 200;
  std::vector<std::uint8_t> icon(iw * ih * 3 / 2, 77);
  const WaterMarkIcon entry{icon.data(), iw, ih, 6, 255};
  for (int rotation = 0; rotation < 4; ++rotation) {
    for (bool upright : {false, true}) {
      std::vector<std::uint8_t> frame(192 * 144 * 3 / 2, 0);
      WaterMark wm;
      ASSERT_EQ(wm.Init(192, 144, rotation, 8, 8, upright), 1);
      ASSERT_EQ(wm.GetIconInfo(&entry, 1), 1);
      EXPECT_EQ(wm.Blending(frame.data()), 1);
      int marked = 0;
      for (auto v : frame) marked += v == 77;
      // Clipping must not turn into skipping: part of the icon still has to appear in all eight
      // combinations.
      EXPECT_GT(marked, 0) << rotation << " " << upright;
    }
  }
}

TEST(SkinBeautyTest, LevelStrengthAndEnabled) {
  // Strength falls in steps as q rises, from 0.375 at 10 to 0 at 38. A strength of 0 is still
  // enabled; the filter goes off at q 45 or at a width of 320. Levels 12 and 19 are both stored as
  // 9 but differ in strength, so the stored level alone does not determine it.
  struct Case {
    int width;
    std::uint32_t level;
    int q;
    std::uint32_t storedLevel;
    float strength;
    bool enabled;
  } cases[] = {
      {640, 0, 24, 0, 0.25f, true},         {640, 3, 24, 3, 0.25f * 0.8f, true},
      {640, 0, 10, 0, 0.375f, true},        {640, 0, 33, 0, 0.125f, true},
      {640, 0, 38, 0, 0.0f, true},          {640, 0, 44, 0, 0.0f, true},
      {640, 0, 45, 0, 0.0f, false},         {320, 0, 10, 0, 0.0f, false},
      {640, 12, 24, 9, 0.25f * 2.3f, true}, {640, 19, 24, 9, 0.0f, true},
  };
  for (const auto& t : cases) {
    auto f = SkinBeautyCreate();
    SkinBeautyInit(f.get(), t.width, 480);
    SkinBeautySetLevel(f.get(), t.level, t.q);
    SCOPED_TRACE(testing::Message() << "width " << t.width << " level " << t.level << " q " << t.q);
    EXPECT_EQ(f->level, t.storedLevel);
    EXPECT_FLOAT_EQ(f->strength, t.strength);
    EXPECT_EQ(f->enabled, t.enabled);
  }
  auto f = SkinBeautyCreate();
  EXPECT_FLOAT_EQ(f->factor, 0.85f);
  // 0.1 is raised to the lower bound of 0.7, while 1.2 passes unchanged.
  SkinBeautySetFactor(f.get(), 0.1f);
  EXPECT_FLOAT_EQ(f->factor, 0.7f);
  SkinBeautySetFactor(f.get(), 1.2f);
  EXPECT_FLOAT_EQ(f->factor, 1.2f);
}

TEST(SkinBeautyTest, ProcessTouchesOnlyTheInterior) {
  // With three rows, only the middle one has neighbours above and below, so the interior is 328
  // samples of row 1. The width has to be above 320, at which the level test finds the filter
  // disabled.
  const int w = 330, h = 3;
  std::vector<std::uint8_t> luma(w * h);
  // The pattern jumps from sample to sample. A flat picture could come out unchanged and would not
  // show that the filter ran.
  for (int i = 0; i < w * h; ++i) luma[i] = static_cast<std::uint8_t>((i * 37) % 251);
  const auto before = luma;
  auto f = SkinBeautyCreate();
  EXPECT_FALSE(SkinBeautyProcess(f.get(), luma.data())) << "not enabled yet";
  SkinBeautyInit(f.get(), w, h);
  SkinBeautySetLevel(f.get(), 0, 24);
  EXPECT_FALSE(SkinBeautyProcess(f.get(), nullptr));
  ASSERT_TRUE(SkinBeautyProcess(f.get(), luma.data()));
  int changed = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool interior = y == 1 && x >= 1 && x <= w - 2;
      if (!interior) {
        ASSERT_EQ(luma[y * w + x], before[y * w + x]) << x << "," << y;
      } else {
        changed += luma[y * w + x] != before[y * w + x];
      }
    }
  }
  // A loose bound, more than 165 of 328: the test is about where the filter writes, not about its
  // exact output.
  EXPECT_GT(changed, w / 2);

  // Prepare: same checks, frame untouched.
  const auto processed = luma;
  EXPECT_TRUE(SkinBeautyPrepare(f.get(), luma.data()));
  EXPECT_EQ(luma, processed);
}

// Creation already builds the table once, for level 0. Processing at level 0 reuses it, the change
// to level 1 costs one more build, and a second frame at the same level costs none.
TEST(SkinBeautyTest, TableRebuiltOnlyOnLevelChange) {
  auto f = SkinBeautyCreate();
  EXPECT_EQ(f->tableBuildsForTesting, 1);
  std::vector<std::uint8_t> luma(640 * 4, 90);
  SkinBeautyInit(f.get(), 640, 4);
  SkinBeautySetLevel(f.get(), 0, 24);
  ASSERT_TRUE(SkinBeautyProcess(f.get(), luma.data()));
  EXPECT_EQ(f->tableBuildsForTesting, 1);
  SkinBeautySetLevel(f.get(), 1, 24);
  ASSERT_TRUE(SkinBeautyProcess(f.get(), luma.data()));
  EXPECT_EQ(f->tableBuildsForTesting, 2);
  EXPECT_EQ(f->builtLevel, 1);
  ASSERT_TRUE(SkinBeautyProcess(f.get(), luma.data()));
  EXPECT_EQ(f->tableBuildsForTesting, 2);
}

TEST(SkinBeautyTest, CurvesAndBrightening) {
  auto f = SkinBeautyCreate();
  std::uint8_t px[4] = {100, 200, 0, 255};
  EXPECT_FALSE(SkinBeautyBrighten(f.get(), px)) << "no size yet";
  SkinBeautyInit(f.get(), 2, 2);
  ASSERT_TRUE(SkinBeautyBrighten(f.get(), px));
  EXPECT_EQ(px[0], 113);
  EXPECT_EQ(px[1], 203);
  EXPECT_EQ(px[2], 0);
  EXPECT_EQ(px[3], 255);

  // Sample points shared by the four expected rows below. The higher table lifts the middle tones
  // more: 100 becomes 107 with curve 0 and 124 with curve 4. It does not brighten everything, as
  // Brighten(9) takes 16 down to 13.
  const int at[9] = {16, 32, 64, 100, 128, 160, 192, 224, 255};
  const std::uint8_t c0[9] = {16, 33, 65, 107, 135, 165, 195, 226, 255};
  const std::uint8_t c4[9] = {16, 33, 66, 124, 150, 179, 204, 228, 255};
  const std::uint8_t b1[9] = {16, 33, 73, 118, 147, 174, 199, 225, 255};
  const std::uint8_t b9[9] = {13, 33, 95, 159, 181, 197, 208, 224, 255};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(skinbeauty::Curve(0, at[i]), c0[i]) << at[i];
    EXPECT_EQ(skinbeauty::Curve(4, at[i]), c4[i]) << at[i];
    EXPECT_EQ(skinbeauty::Brighten(1, at[i]), b1[i]) << at[i];
    EXPECT_EQ(skinbeauty::Brighten(9, at[i]), b9[i]) << at[i];
  }
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(skinbeauty::Curve(k, 0), 0);
    // The curves may never fall, or a brighter input would come out darker than its neighbour and
    // gradients would show reversed bands.
    for (int v = 1; v < 256; ++v) ASSERT_GE(skinbeauty::Curve(k, v), skinbeauty::Curve(k, v - 1));
  }
  for (int l = 0; l < 10; ++l) {
    EXPECT_EQ(skinbeauty::Brighten(l, 255), 255);
    for (int v = 1; v < 256; ++v) {
      ASSERT_GE(skinbeauty::Brighten(l, v), skinbeauty::Brighten(l, v - 1)) << l << " " << v;
    }
  }
  // The three values agree with e to the power of x / 100, rounded: e is 2.718, giving 3, and 554
  // gives about 254.7, which lands on 255, the largest value a byte can hold.
  EXPECT_EQ(skinbeauty::Exp(0), 1);
  EXPECT_EQ(skinbeauty::Exp(100), 3);
  EXPECT_EQ(skinbeauty::Exp(554), 255);
}

TEST(SkinBeautyTest, FrameStages) {
  auto small = SmallFrameBeautyCreate();
  std::vector<std::uint8_t> frame(640 * 480 * 3 / 2, 50);
  struct Case {
    const char* name;
    int w, h;
    std::uint8_t level;
    bool withData;
  } refusals[] = {
      {"no data", 640, 480, 0, false},  {"zero width", 0, 480, 0, true},
      {"odd width", 641, 480, 0, true}, {"odd height", 640, 481, 0, true},
      {"level 11", 640, 480, 11, true}, {"above 8192", 8194, 480, 0, true},
  };
  for (const auto& t : refusals) {
    // Init reports success for the bad sizes too, so its result says nothing about whether frames
    // will be taken. The refusal comes from the process call.
    ASSERT_EQ(SmallFrameBeautyInit(small.get(), t.w, t.h), 0);
    // Written directly because the setter limits the level, as 12 becoming 9 shows below, and 11
    // would not get through it.
    small->level = t.level;
    EXPECT_FALSE(SmallFrameBeautyProcess(small.get(), t.withData ? frame.data() : nullptr))
        << t.name;
  }
  ASSERT_EQ(SmallFrameBeautyInit(small.get(), 640, 480), 0);
  SmallFrameBeautySetLevel(small.get(), 6);
  const auto before = frame;
  EXPECT_TRUE(SmallFrameBeautyProcess(small.get(), frame.data()));
  // 6 was asked for and 4 is kept, so callers must not expect to read back the level they set. The
  // frame is accepted but left as it was.
  EXPECT_EQ(small->level, 4);
  EXPECT_EQ(frame, before);
  SmallFrameBeautySetLevel(small.get(), 12);
  EXPECT_EQ(small->level, 9);

  // Out of memory is an error the caller sees, and the stage refuses frames.
  auto starved = SmallFrameBeautyCreate();
  // Set before Init, which is the call that has to report the failure.
  starved->failAllocationForTesting = true;
  EXPECT_EQ(SmallFrameBeautyInit(starved.get(), 640, 480), -1);
  EXPECT_FALSE(SmallFrameBeautyProcess(starved.get(), frame.data()));

  auto large = LargeFrameBeautyCreate();
  LargeFrameBeautyInit(large.get(), 1280, 720);
  ASSERT_NE(large->aligned, nullptr);
  // The aligned pointer has to fall on a 16-byte boundary whatever address the allocation itself
  // returned.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(large->aligned) % 16, 0u);
  LargeFrameBeautySetLevel(large.get(), 12);
  EXPECT_EQ(large->level, 9);
  EXPECT_FALSE(LargeFrameBeautyProcess(large.get(), nullptr));
  EXPECT_TRUE(LargeFrameBeautyProcess(large.get(), frame.data()));
  EXPECT_EQ(frame, before);
  // Takes the address of the handle so that it can also clear it; the caller is left with null and
  // not with a dangling pointer.
  LargeFrameBeautyDestroy(&large);
  EXPECT_EQ(large, nullptr);
}

}  // namespace
