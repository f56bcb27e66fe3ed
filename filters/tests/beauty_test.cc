// The skin-smoothing chain against a CPU reference of its five passes and the lookup (double
// precision, sampling as GL's linear filter does, each pass stored as 8-bit RGBA as the GPU
// stores it), on a 320 × 180 frame with skin tones, green and sharp edges.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "filters/Custom/GliskBeautifyFilter.h"
#include "filters/Custom/GliskMaskFilter.h"
#include "filters/Custom/GliskSharpFilter.h"
#include "filters/Custom/GliskSmoothHorizontalFilter.h"
#include "filters/Custom/GliskSmoothVerticalFilter.h"
#include "filters/GliskFilter.h"
#include "filters/tests/glisk_test_support.h"
#include "platform/gpu/LookupFilter.h"
#include "platform/gpu/Picture.h"

namespace glisk {
namespace {

using platform::gpu::Image;
using platform::gpu::Size;
using testing::FloatImage;
using testing::Strengths;
using testing::SkinTest;
using testing::referenceChain;
using testing::referenceMask;
using testing::skinMeasure;
using testing::skinOf;

constexpr int kW = 320;
constexpr int kH = 180;

struct Colour {
  double r, g, b;
};
// These colours are chosen together with the thresholds of the skin test; after changing one,
// check it against FixtureColoursStayClearOfTheSkinBoundary.
constexpr Colour kSkin{0.87, 0.67, 0.56};
constexpr Colour kGreen{0.2, 0.75, 0.25};
constexpr Colour kLight{0.9, 0.88, 0.85};
constexpr Colour kDark{0.3, 0.32, 0.36};

// Left: skin with a gentle vertical shading; middle: green with a skin patch; right: stripes.
Image beautyFixture() {
  Image image{kW, kH, std::vector<std::uint8_t>(kW * kH * 4)};
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      Colour c;
      if (x < 110) {
        // Grows from 0 in the top row to just under 0.03 in the bottom row. The boundary test
        // below checks the skin colour darkened by the full 0.03.
        const double shade = 0.03 * y / kH;
        c = {kSkin.r - shade, kSkin.g - shade, kSkin.b - shade};
      } else if (x < 220) {
        // The patch covers x 141 to 189 and y 51 to 129, so skin meets green on all four sides.
        c = (x > 140 && x < 190 && y > 50 && y < 130) ? kSkin : kGreen;
      } else {
        // Stripes are six pixels wide and counted from x = 0, not from the start of this area. The
        // first light stripe therefore shows only two pixels, 220 and 221, before dark begins at
        // 222.
        c = ((x / 6) % 2 == 0) ? kLight : kDark;
      }
      std::uint8_t* p = &image.rgba[(static_cast<size_t>(y) * kW + x) * 4];
      p[0] = static_cast<std::uint8_t>(std::lround(c.r * 255));
      p[1] = static_cast<std::uint8_t>(std::lround(c.g * 255));
      p[2] = static_cast<std::uint8_t>(std::lround(c.b * 255));
      p[3] = 255;
    }
  }
  return image;
}

// A missing table is recorded as a failure, and a 1 × 1 image is returned so the caller can go on
// without touching an empty optional. EXPECT is used because ASSERT macros work only in functions
// returning void.
FloatImage lookupTable(const char* name) {
  const auto image = Image::fromPngFile(GliskFilter::resourceDirectory() + "/" + name);
  EXPECT_TRUE(image.has_value()) << GliskFilter::resourceDirectory();
  if (!image) return FloatImage(1, 1);
  return FloatImage::fromBytes(image->rgba, image->width, image->height);
}

// Compares red, green and blue in whole 8-bit levels and leaves alpha out. Only the worst pixel is
// reported, which gives one message with its place and both values instead of one for each
// differing pixel. A size mismatch ends the helper first, so the loops do not read past the GPU
// image.
void expectClose(const testing::ReadbackInput& gpu, const FloatImage& reference, int tolerance) {
  ASSERT_EQ(gpu.size, (Size{double(reference.w), double(reference.h)}));
  int worst = 0;
  int worstX = 0, worstY = 0, worstC = 0;
  for (int y = 0; y < reference.h; ++y) {
    for (int x = 0; x < reference.w; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int diff = std::abs(int(std::lround(gpu.at(x, y, c) * 255)) -
                                  int(std::lround(reference.at(x, y, c) * 255)));
        if (diff > worst) {
          worst = diff;
          worstX = x, worstY = y, worstC = c;
        }
      }
    }
  }
  EXPECT_LE(worst, tolerance) << "at (" << worstX << ", " << worstY << ") channel " << worstC
                              << ": gpu " << gpu.at(worstX, worstY, worstC) * 255 << " reference "
                              << reference.at(worstX, worstY, worstC) * 255;
}

TEST(GliskBeauty, FixtureColoursStayClearOfTheSkinBoundary) {
  // The skin test is a step: a fixture colour close to it would make GPU and CPU disagree.
  for (const Colour& c :
       {kSkin, kGreen, kLight, kDark, Colour{kSkin.r - 0.03, kSkin.g - 0.03, kSkin.b - 0.03}}) {
    const SkinTest s = skinMeasure(c.r, c.g, c.b);
    // The threshold for q depends on the brightness y: 700 below 100 and 850 from there on. Each
    // colour must stay more than 40 away from its own threshold, and more than 2 away from y =
    // 100, where the threshold itself switches.
    EXPECT_GT(std::abs(s.q - (s.y < 100 ? 700 : 850)), 40) << c.r << " " << c.g << " " << c.b;
    EXPECT_GT(std::abs(s.y - 100), 2);
  }
  EXPECT_EQ(skinOf(kSkin.r, kSkin.g, kSkin.b), 1);
  EXPECT_EQ(skinOf(kGreen.r, kGreen.g, kGreen.b), 0);
}

// Runs the mask filter alone, so a mismatch here points to the first pass and not to the smoothing
// behind it. Only alpha is compared, since that is the channel the test takes the mask from, and
// one 8-bit level of rounding is allowed.
TEST(GliskBeauty, MaskPassMatchesTheReference) {
  GLISK_REQUIRE_GPU();
  const Image fixture = beautyFixture();
  platform::gpu::Picture picture(fixture);
  GliskMaskFilter mask;
  testing::ReadbackInput sink;
  picture.addTarget(&mask);
  mask.addTarget(&sink);
  picture.processImage();
  const FloatImage reference = referenceMask(FloatImage::fromBytes(fixture.rgba, kW, kH));
  int worst = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      worst = std::max(worst, std::abs(int(std::lround(sink.at(x, y, 3) * 255)) -
                                       int(std::lround(reference.at(x, y, 3) * 255))));
  EXPECT_LE(worst, 1);
  // The picture is declared before the mask and so is destroyed after it. Unlinking here keeps the
  // picture from holding the address of a destroyed filter.
  picture.removeAllTargets();
}

TEST(GliskBeauty, ChainMatchesTheReference) {
  GLISK_REQUIRE_GPU();
  const Image fixture = beautyFixture();
  const FloatImage input = FloatImage::fromBytes(fixture.rgba, kW, kH);
  const FloatImage table = lookupTable("langman.png");
  // Each row holds smoothing, whitening and an optional lookup mix. The rows cover everything off,
  // half strength, full strength, half strength with the lookup, and the lookup alone, so a fault
  // can be tied to one part of the chain.
  const Strengths rows[] = {
      {0, 0, std::nullopt}, {0.5, 0.5, std::nullopt}, {1, 1, std::nullopt}, {0.5, 0.5, 0.35},
      {0, 0, 0.35},
  };
  for (const Strengths& row : rows) {
    SCOPED_TRACE(::testing::Message() << "smooth " << row.smooth << " white " << row.white
                                      << (row.lookup ? " with lookup" : ""));
    // A new filter for each row keeps strengths and lookup from carrying over, so the rows without
    // a lookup really run without one.
    GliskBeautifyFilter beauty;
    testing::ReadbackInput sink;
    beauty.addTarget(&sink);
    beauty.setBeautyLevel(static_cast<float>(row.smooth));
    beauty.setWhitenessLevel(static_cast<float>(row.white));
    if (row.lookup) {
      // The sink is already attached at this point, so installing the table must also move the
      // sink behind the lookup for it to receive the final image.
      beauty.setFilterImage(Image::fromPngFile(GliskFilter::resourceDirectory() + "/langman.png"));
      beauty.setFilterMixLevel(static_cast<float>(*row.lookup));
    }
    platform::gpu::Picture picture(fixture);
    picture.addTarget(&beauty);
    picture.processImage();
    ASSERT_EQ(sink.frames, 1);
    // Up to four 8-bit levels of difference are accepted for the whole chain, against one for the
    // mask pass alone.
    expectClose(sink, referenceChain(input, row, &table), 4);
    picture.removeAllTargets();
    beauty.removeAllTargets();
  }
}

// Asks for a factor of 2 at four sizes and checks which factor the filter really uses. 960 is the
// smallest width halved here and 958 sits just below it, so the rows pin the switch from both
// sides.
TEST(GliskBeauty, SmoothingRunsAtHalfSizeFrom960Pixels) {
  GLISK_REQUIRE_GPU();
  struct Row {
    int w, h;
    double factor;
    double expectedFactor;
    Size maskSize;
    // The expected value is 0.6 scaled by the frame's aspect ratio relative to 16:9. At 640 × 480
    // this is (4/3) / (16/9) × 0.6 = 0.45, and at 958 × 540 it is about 0.5988.
    double sharpFactor;
  };
  const Row rows[] = {
      {1280, 720, 2.0, 2.0, {640, 360}, 0.6},
      {960, 540, 2.0, 2.0, {480, 270}, 0.6},
      {958, 540, 2.0, 1.0, {958, 540}, (958.0 / 540) / (16.0 / 9) * 0.6},
      {640, 480, 2.0, 1.0, {640, 480}, 0.45},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.w);
    GliskBeautifyFilter beauty;
    testing::ReadbackInput sink;
    beauty.addTarget(&sink);
    beauty.setDownSampleFactor(row.factor);
    // A flat grey is enough, because this test reads only sizes, factors and uniforms and no pixel
    // values.
    Image image{row.w, row.h, std::vector<std::uint8_t>(size_t(row.w) * row.h * 4, 128)};
    platform::gpu::Picture picture(image);
    picture.addTarget(&beauty);
    picture.processImage();
    EXPECT_EQ(beauty.downSampleFactor(), row.expectedFactor);
    // The mask and both smoothing passes must share one size, while the sink below still has to
    // receive the full frame size.
    EXPECT_EQ(beauty.maskFilter().sizeOfFBO(), row.maskSize);
    EXPECT_EQ(beauty.smoothHorizontalFilter().sizeOfFBO(), row.maskSize);
    EXPECT_EQ(beauty.smoothVerticalFilter().sizeOfFBO(), row.maskSize);
    EXPECT_EQ(sink.size, (Size{double(row.w), double(row.h)})) << "mix and sharpen at full size";
    EXPECT_NEAR(beauty.sharpFactor(), row.sharpFactor, 1e-9);
    if (row.w == 1280) {
      // The sampling step of 4 is divided by the factor 2 and then by the reduced width: 4 / 2 /
      // 640 = 0.003125, or two texels of the half-size image. The vertical step follows the same
      // rule with 360.
      EXPECT_FLOAT_EQ(beauty.smoothHorizontalFilter().floatForTesting("texelWidthOffset"),
                      4.0f / 2 / 640);
      EXPECT_FLOAT_EQ(beauty.smoothVerticalFilter().floatForTesting("texelHeightOffset"),
                      4.0f / 2 / 360);
    }
    picture.removeAllTargets();
    beauty.removeAllTargets();
  }
}

TEST(GliskBeauty, SharpenFactorsFollowTheInputRotation) {
  GLISK_REQUIRE_GPU();
  using platform::gpu::Rotation;
  struct Row {
    Rotation rotation;
    Size fbo;
  };
  // The three rotations by a quarter turn swap the sides, so the 320 × 180 fixture must fill a 180
  // × 320 framebuffer. The vertical flip keeps the shape.
  const Row rows[] = {{Rotation::kNone, {320, 180}},
                      {Rotation::kFlipVertical, {320, 180}},
                      {Rotation::kRotateLeft, {180, 320}},
                      {Rotation::kRotateRight, {180, 320}},
                      {Rotation::kRotateRightFlipVertical, {180, 320}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.rotation));
    GliskSharpFilter sharp;
    sharp.setInputRotation(row.rotation, 0);
    testing::ReadbackInput sink;
    sharp.addTarget(&sink);
    platform::gpu::Picture picture(beautyFixture());
    picture.addTarget(&sharp);
    picture.processImage();
    EXPECT_EQ(sharp.sizeOfFBO(), row.fbo);
    // Only the swapped rows have a width of 180, so the width alone tells them apart. In all five
    // rows the expected factors come out as 1/320 and 1/180, since they follow the input and not
    // the turned output.
    const bool swapped = row.fbo.width == 180;
    // One input texel in each direction of the output: 1 / width and 1 / height of the output,
    // swapped when the rotation swaps the sides.
    EXPECT_FLOAT_EQ(sharp.floatForTesting("imageWidthFactor"),
                    float(1.0 / (swapped ? row.fbo.height : row.fbo.width)));
    EXPECT_FLOAT_EQ(sharp.floatForTesting("imageHeightFactor"),
                    float(1.0 / (swapped ? row.fbo.width : row.fbo.height)));
    picture.removeAllTargets();
  }
}

TEST(GliskBeauty, LookupInstallAndRemovalKeepDownstreamTargets) {
  GLISK_REQUIRE_GPU();
  GliskBeautifyFilter beauty;
  testing::ReadbackInput sink;
  beauty.addTarget(&sink);
  const auto image = Image::fromPngFile(GliskFilter::resourceDirectory() + "/qingxin.png");
  ASSERT_TRUE(image.has_value());
  // The second round installs a table over an existing one. The target counts must stay at 1,
  // because a sink or lookup attached twice would receive each frame twice.
  for (int round = 0; round < 2; ++round) {
    beauty.setFilterImage(image);
    ASSERT_NE(beauty.lookupFilter(), nullptr);
    EXPECT_EQ(beauty.terminalFilter(), beauty.lookupFilter());
    const auto targets = beauty.targets();
    ASSERT_EQ(targets.size(), 1u) << "round " << round;
    EXPECT_EQ(targets[0].input, &sink);
    // Checks the inner link too: the sharpen filter must feed the lookup and nothing else, or the
    // sink could also get frames that skipped the table.
    ASSERT_EQ(beauty.sharpenFilter().targets().size(), 1u);
    EXPECT_EQ(beauty.sharpenFilter().targets()[0].input, beauty.lookupFilter());
  }
  beauty.setFilterImage(std::nullopt);
  // After removal the sharpen filter is the end of the chain again and must have taken the sink
  // back from the lookup.
  EXPECT_EQ(beauty.terminalFilter(),
            static_cast<platform::gpu::FrameOutput*>(&beauty.sharpenFilter()));
  ASSERT_EQ(beauty.targets().size(), 1u);
  EXPECT_EQ(beauty.targets()[0].input, &sink);
  ASSERT_NE(beauty.lookupFilter(), nullptr) << "the lookup stays allocated, outside the chain";
  EXPECT_TRUE(beauty.lookupFilter()->targets().empty());

  // Frames still flow to the same target.
  platform::gpu::Picture picture(beautyFixture());
  picture.addTarget(&beauty);
  picture.processImage();
  // Exactly one frame shows that the sink is neither cut off nor linked twice after the two
  // installs and the removal.
  EXPECT_EQ(sink.frames, 1);
  picture.removeAllTargets();
  beauty.removeAllTargets();
}

}  // namespace
}  // namespace glisk
