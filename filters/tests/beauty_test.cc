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

constexpr int kW = 320;
constexpr int kH = 180;

struct Colour {
  double r, g, b;
};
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
        const double shade = 0.03 * y / kH;
        c = {kSkin.r - shade, kSkin.g - shade, kSkin.b - shade};
      } else if (x < 220) {
        c = (x > 140 && x < 190 && y > 50 && y < 130) ? kSkin : kGreen;
      } else {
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

double valueOf(double r, double g, double b) { return std::max(r, std::max(g, b)); }

struct SkinTest {
  double y, q;
};
SkinTest skinMeasure(double r, double g, double b) {
  const double y = (0.182604 * r + 0.614526 * g + 0.061976 * b + 0.0625) * 255;
  const double cb = (-0.100640 * r - 0.338688 * g + 0.439327 * b + 0.5) * 255 - 109;
  const double cr = (0.440654 * r - 0.400285 * g - 0.040370 * b + 0.5) * 255 - 152;
  const double x1 = ((819 * cr - 614 * cb) / 32 + 51) * 41 / 1024;
  const double y1 = ((819 * cr + 614 * cb) / 32 + 77) * 73 / 1024;
  return {y, x1 * x1 + y1 * y1};
}
double skinOf(double r, double g, double b) {
  const SkinTest s = skinMeasure(r, g, b);
  return s.y < 100 ? (s.q < 700 ? 1 : 0) : (s.q < 850 ? 1 : 0);
}

FloatImage referenceMask(const FloatImage& o) {
  FloatImage out(o.w, o.h);
  for (int y = 0; y < o.h; ++y) {
    for (int x = 0; x < o.w; ++x) {
      double m[3];
      for (int c = 0; c < 3; ++c) m[c] = (o.at(x, y, c) - 0.5) * 1.25 + 0.5;
      const double d = 10.0 * valueOf(m[0], m[1], m[2]) + 0.00001;
      for (double& c : m) c = std::log(1 + d * c) / std::log(d + 1);
      const double v = valueOf(m[0], m[1], m[2]);
      for (int c = 0; c < 3; ++c) out.at(x, y, c) = o.at(x, y, c);
      out.at(x, y, 3) =
          std::max(v, (v + skinOf(o.at(x, y, 0), o.at(x, y, 1), o.at(x, y, 2))) * 0.5);
    }
  }
  out.quantize();
  return out;
}

struct Strengths {
  double smooth, white;
  std::optional<double> lookup;  // intensity, with a lookup table installed
};

FloatImage referenceChain(const FloatImage& o, const Strengths& s, const FloatImage* table) {
  const int w = o.w, h = o.h;
  const FloatImage mask = referenceMask(o);
  float tw = 0, th = 0;
  smoothTexelOffsets({double(w), double(h)}, 1.0, &tw, &th);
  auto centre = [&](int x, int y, double* t) {
    t[0] = (x + 0.5) / w;
    t[1] = (y + 0.5) / h;
  };
  FloatImage horizontal(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double t[2], sum[4] = {0, 0, 0, 0}, px[4];
      centre(x, y, t);
      for (int k = -2; k <= 2; ++k) {
        mask.sample(t[0] + k * double(tw), t[1], px);
        for (int c = 0; c < 4; ++c) sum[c] += px[c];
      }
      for (int c = 0; c < 4; ++c) horizontal.at(x, y, c) = sum[c] / 5.0;
    }
  }
  horizontal.quantize();
  FloatImage vertical(w, h);
  const float smoothDegree = static_cast<float>(s.smooth);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double t[2], r[4] = {0, 0, 0, 0}, px[4];
      centre(x, y, t);
      for (int k = -2; k <= 2; ++k) {
        horizontal.sample(t[0], t[1] + k * double(th), px);
        for (int c = 0; c < 4; ++c) r[c] += px[c];
      }
      for (double& c : r) c /= 5.0;
      const double offsets[9][2] = {{0, -2}, {0, -1}, {0, 0}, {0, 1}, {0, 2},
                                    {-2, 0}, {-1, 0}, {1, 0}, {2, 0}};
      double variance = 0, weight = 0;
      for (const auto& off : offsets) {
        mask.sample(t[0] + off[0] * double(tw), t[1] + off[1] * double(th), px);
        variance += (px[1] - r[1]) * (px[1] - r[1]);
        weight += px[3];
      }
      variance /= 9.0;
      const double alpha = 1.0 - variance / (variance + 0.0036 * smoothDegree + 0.00001);
      weight /= 9.0;
      for (int c = 0; c < 3; ++c) vertical.at(x, y, c) = r[c];
      vertical.at(x, y, 3) = weight * alpha;
    }
  }
  vertical.quantize();
  FloatImage mixed(w, h);
  const double white = static_cast<float>(s.white);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double sm[4], wt[4];
      const double a = vertical.at(x, y, 3);
      for (int c = 0; c < 3; ++c) sm[c] = o.at(x, y, c) * (1 - a) + vertical.at(x, y, c) * a;
      sm[3] = a;
      for (int c = 0; c < 3; ++c) wt[c] = (sm[c] - 0.5) * (1.0 + white * 0.125) + 0.5;
      wt[3] = sm[3];
      const double d = 4.0 * valueOf(wt[0], wt[1], wt[2]) * white + 0.00001;
      wt[0] = std::log(1 + d * 1.2 * wt[0]) / std::log(d * 1.2 + 1);
      wt[1] = std::log(1 + d * wt[1]) / std::log(d + 1);
      wt[2] = std::log(1 + d * wt[2]) / std::log(d + 1);
      const double k = std::min(white, 0.8);
      for (int c = 0; c < 4; ++c) wt[c] = sm[c] * (1 - k) + wt[c] * k;
      for (int c = 0; c < 3; ++c) mixed.at(x, y, c) = wt[c];
      mixed.at(x, y, 3) = 1.0 - sm[3];
    }
  }
  mixed.quantize();
  FloatImage sharp(w, h);
  const double sharpFactor = (double(w) / h) / (1280.0 / 720.0) * 0.6;
  const double sharpness = static_cast<float>(s.smooth * sharpFactor);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      auto px = [&](int xx, int yy, int c) {
        return mixed.at(std::clamp(xx, 0, w - 1), std::clamp(yy, 0, h - 1), c);
      };
      const double a = mixed.at(x, y, 3);
      for (int c = 0; c < 3; ++c) {
        const double o2 = px(x, y, c);
        const double sh =
            o2 * (1 + 4 * sharpness) -
            (px(x - 1, y, c) + px(x + 1, y, c) + px(x, y - 1, c) + px(x, y + 1, c)) * sharpness;
        sharp.at(x, y, c) = o2 * (1 - a) + sh * a;
      }
      sharp.at(x, y, 3) = 1.0;
    }
  }
  sharp.quantize();
  if (!s.lookup || table == nullptr) return sharp;
  FloatImage graded(w, h);
  const double intensity = static_cast<float>(*s.lookup);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double c[4];
      for (int k = 0; k < 4; ++k) c[k] = sharp.at(x, y, k);
      const double blue = c[2] * 63.0;
      auto tileColour = [&](double tile, double out[4]) {
        const double qy = std::floor(tile / 8.0);
        const double qx = tile - qy * 8.0;
        table->sample(qx * 0.125 + 0.5 / 512 + (0.125 - 1.0 / 512) * c[0],
                      qy * 0.125 + 0.5 / 512 + (0.125 - 1.0 / 512) * c[1], out);
      };
      double c1[4], c2[4];
      tileColour(std::floor(blue), c1);
      tileColour(std::ceil(blue), c2);
      const double f = blue - std::floor(blue);
      for (int k = 0; k < 3; ++k) {
        const double t = c1[k] * (1 - f) + c2[k] * f;
        graded.at(x, y, k) = c[k] * (1 - intensity) + t * intensity;
      }
      graded.at(x, y, 3) = c[3];
    }
  }
  graded.quantize();
  return graded;
}

FloatImage lookupTable(const char* name) {
  const auto image = Image::fromPngFile(GliskFilter::resourceDirectory() + "/" + name);
  EXPECT_TRUE(image.has_value()) << GliskFilter::resourceDirectory();
  if (!image) return FloatImage(1, 1);
  return FloatImage::fromBytes(image->rgba, image->width, image->height);
}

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
    EXPECT_GT(std::abs(s.q - (s.y < 100 ? 700 : 850)), 40) << c.r << " " << c.g << " " << c.b;
    EXPECT_GT(std::abs(s.y - 100), 2);
  }
  EXPECT_EQ(skinOf(kSkin.r, kSkin.g, kSkin.b), 1);
  EXPECT_EQ(skinOf(kGreen.r, kGreen.g, kGreen.b), 0);
}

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
  picture.removeAllTargets();
}

TEST(GliskBeauty, ChainMatchesTheReference) {
  GLISK_REQUIRE_GPU();
  const Image fixture = beautyFixture();
  const FloatImage input = FloatImage::fromBytes(fixture.rgba, kW, kH);
  const FloatImage table = lookupTable("langman.png");
  const Strengths rows[] = {
      {0, 0, std::nullopt}, {0.5, 0.5, std::nullopt}, {1, 1, std::nullopt}, {0.5, 0.5, 0.35},
      {0, 0, 0.35},
  };
  for (const Strengths& row : rows) {
    SCOPED_TRACE(::testing::Message() << "smooth " << row.smooth << " white " << row.white
                                      << (row.lookup ? " with lookup" : ""));
    GliskBeautifyFilter beauty;
    testing::ReadbackInput sink;
    beauty.addTarget(&sink);
    beauty.setBeautyLevel(static_cast<float>(row.smooth));
    beauty.setWhitenessLevel(static_cast<float>(row.white));
    if (row.lookup) {
      beauty.setFilterImage(Image::fromPngFile(GliskFilter::resourceDirectory() + "/langman.png"));
      beauty.setFilterMixLevel(static_cast<float>(*row.lookup));
    }
    platform::gpu::Picture picture(fixture);
    picture.addTarget(&beauty);
    picture.processImage();
    ASSERT_EQ(sink.frames, 1);
    expectClose(sink, referenceChain(input, row, &table), 4);
    picture.removeAllTargets();
    beauty.removeAllTargets();
  }
}

TEST(GliskBeauty, SmoothingRunsAtHalfSizeFrom960Pixels) {
  GLISK_REQUIRE_GPU();
  struct Row {
    int w, h;
    double factor;
    double expectedFactor;
    Size maskSize;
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
    Image image{row.w, row.h, std::vector<std::uint8_t>(size_t(row.w) * row.h * 4, 128)};
    platform::gpu::Picture picture(image);
    picture.addTarget(&beauty);
    picture.processImage();
    EXPECT_EQ(beauty.downSampleFactor(), row.expectedFactor);
    EXPECT_EQ(beauty.maskFilter().sizeOfFBO(), row.maskSize);
    EXPECT_EQ(beauty.smoothHorizontalFilter().sizeOfFBO(), row.maskSize);
    EXPECT_EQ(beauty.smoothVerticalFilter().sizeOfFBO(), row.maskSize);
    EXPECT_EQ(sink.size, (Size{double(row.w), double(row.h)})) << "mix and sharpen at full size";
    EXPECT_NEAR(beauty.sharpFactor(), row.sharpFactor, 1e-9);
    if (row.w == 1280) {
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
  for (int round = 0; round < 2; ++round) {
    beauty.setFilterImage(image);
    ASSERT_NE(beauty.lookupFilter(), nullptr);
    EXPECT_EQ(beauty.terminalFilter(), beauty.lookupFilter());
    const auto targets = beauty.targets();
    ASSERT_EQ(targets.size(), 1u) << "round " << round;
    EXPECT_EQ(targets[0].input, &sink);
    ASSERT_EQ(beauty.sharpenFilter().targets().size(), 1u);
    EXPECT_EQ(beauty.sharpenFilter().targets()[0].input, beauty.lookupFilter());
  }
  beauty.setFilterImage(std::nullopt);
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
  EXPECT_EQ(sink.frames, 1);
  picture.removeAllTargets();
  beauty.removeAllTargets();
}

}  // namespace
}  // namespace glisk
