// The stand-alone whitening and denoise filters on real frames.

#include <cmath>

#include "filters/Custom/GliskNoiseFilter.h"
#include "filters/Custom/GliskWhiteFilter.h"
#include "filters/tests/glisk_test_support.h"
#include "platform/gpu/Picture.h"

namespace glisk {
namespace {

using platform::gpu::Image;

// `paint` sets red, green and blue of one pixel. Alpha is written after it and so is 255 whatever
// `paint` stores there.
Image colourImage(int w, int h, const std::function<void(int, int, std::uint8_t*)>& paint) {
  Image image{w, h, std::vector<std::uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &image.rgba[(static_cast<size_t>(y) * w + x) * 4];
      paint(x, y, p);
      p[3] = 255;
    }
  return image;
}

// A palette of 8 × 8 blocks across the range of colours.
Image paletteImage() {
  return colourImage(64, 32, [](int x, int y, std::uint8_t* p) {
    // A 64 × 32 image holds 8 × 4 blocks, numbered 0 to 31. Red then runs from 30 to 247, green
    // from 200 down to 45, and blue stays within 60 to 239, so no channel wraps around in 8 bits.
    const int block = (y / 8) * 8 + x / 8;
    p[0] = static_cast<std::uint8_t>(30 + block * 7);
    p[1] = static_cast<std::uint8_t>(200 - block * 5);
    p[2] = static_cast<std::uint8_t>(60 + (block * 37) % 180);
  });
}

// Overlay blend with a fixed blend value of 0.1. Both branches meet at c = 0.5 with 0.1, while 0
// stays 0 and 1 stays 1; an input of 0.25 becomes 0.05.
double overlayChannel(double c) { return c < 0.5 ? 2 * c * 0.1 : 1 - 2 * (1 - c) * (1 - 0.1); }

// The whitening kernel in double precision.
void referenceWhite(const double s[4], double temperature, double degree, double out[4]) {
  // Splits the colour into luma and two chroma differences, so that the curve below changes
  // brightness only and the chroma is added back afterwards.
  const double y = 0.299 * s[0] + 0.587 * s[1] + 0.114 * s[2];
  const double cr = (s[0] - y) * 0.713 + 0.5;
  const double cb = (s[2] - y) * 0.564 + 0.5;
  double g = y * 255;
  // Brightens the middle tones most: a luma of 100 becomes about 129, while 0 stays 0 and 255 ends
  // near 254. The divisor stays above 0.7 over the whole range, so there is no division by zero.
  g = g / (0.8968 + 0.0032 * g - 0.0443 * std::sqrt(g));
  if (g >= 256) g = 255;
  const double y2 = g / 255;
  const double rgb[3] = {y2 + 1.403 * (cr - 0.5), y2 - 0.344 * (cb - 0.5) - 0.714 * (cr - 0.5),
                         y2 + 1.773 * (cb - 0.5)};
  double white[4];
  for (int c = 0; c < 3; ++c) {
    // With a negative temperature this moves away from the overlay instead of towards it: at -0.14
    // the weights are 1.14 for the colour and -0.14 for the overlay.
    white[c] = rgb[c] * (1 - temperature) + overlayChannel(rgb[c]) * temperature;
  }
  white[3] = s[3];
  // Equals s × (1 - degree) + white × degree, so degree 0 returns the input and degree 1 the
  // whitened colour. Alpha is unchanged because white[3] is copied from s[3].
  for (int c = 0; c < 4; ++c) out[c] = (1 - degree) * (s[c] - white[c]) + white[c];
}

TEST(GliskExtra, TemperatureUniform) {
  struct Row {
    double temperature;
    float uniform;
  };
  // The rows describe two slopes that meet at 5000: 0.0004 per unit below it, as in (4650 - 5000)
  // × 0.0004 = -0.14, and 0.00006 above it, as in 1000 × 0.00006 = 0.06. The row at 4999 checks
  // the steep side right next to the bend.
  for (const Row& row :
       {Row{4650, -0.14f}, Row{4999, -0.0004f}, Row{5000, 0.0f}, Row{6000, 0.06f}}) {
    EXPECT_NEAR(GliskWhiteFilter::temperatureUniform(row.temperature), row.uniform, 1e-6)
        << row.temperature;
  }
}

TEST(GliskExtra, NewWhiteFilterDefaultsAndSetters) {
  GLISK_REQUIRE_GPU();
  GliskWhiteFilter white;
  EXPECT_EQ(white.temperature(), 4650);
  EXPECT_EQ(white.whiteDegree(), 0);
  // Read before any setter runs, so the shader must already hold the value that belongs to the
  // default temperature.
  EXPECT_NEAR(white.floatForTesting("temperature"), -0.14f, 1e-6);
  white.setTemperature(6000);
  white.setWhiteDegree(0.7);
  EXPECT_NEAR(white.floatForTesting("temperature"), 0.06f, 1e-6);
  EXPECT_FLOAT_EQ(white.floatForTesting("whiteDegree"), 0.7f);
}

TEST(GliskExtra, WhiteningMatchesTheReference) {
  GLISK_REQUIRE_GPU();
  const Image image = paletteImage();
  struct Row {
    double temperature, degree;
  };
  for (const Row& row : {Row{4650, 0.0}, Row{5000, 1.0}, Row{4650, 0.6}, Row{6000, 0.8}}) {
    SCOPED_TRACE(::testing::Message() << row.temperature << " / " << row.degree);
    GliskWhiteFilter white;
    white.setTemperature(row.temperature);
    white.setWhiteDegree(row.degree);
    testing::ReadbackInput sink;
    white.addTarget(&sink);
    platform::gpu::Picture picture(image);
    picture.addTarget(&white);
    picture.processImage();
    ASSERT_EQ(sink.frames, 1);
    // The reference gets its temperature from the filter's own conversion, so this test judges the
    // shader alone; the conversion has its own test above.
    const float temperature = GliskWhiteFilter::temperatureUniform(row.temperature);
    int worst = 0;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        double s[4], expected[4];
        for (int c = 0; c < 4; ++c) s[c] = image.rgba[(y * image.width + x) * 4 + c] / 255.0;
        // Narrowing the degree to float gives the reference the same rounded value that a float
        // uniform holds.
        referenceWhite(s, temperature, static_cast<float>(row.degree), expected);
        for (int c = 0; c < 3; ++c) {
          // The formula can leave the range 0 to 1, which an 8-bit target cannot store, so the
          // reference is clamped before it is compared.
          const long e = std::lround(std::clamp(expected[c], 0.0, 1.0) * 255);
          worst = std::max(worst, int(std::abs(std::lround(sink.at(x, y, c) * 255) - e)));
        }
        // Degree 0 gets a tighter check than the two levels allowed below: within half a level,
        // each byte has to come back unchanged.
        if (row.degree == 0) {
          for (int c = 0; c < 3; ++c) {
            ASSERT_NEAR(sink.at(x, y, c) * 255, s[c] * 255, 0.5) << "degree 0 is the input";
          }
        }
      }
    }
    EXPECT_LE(worst, 2);
    picture.removeAllTargets();
  }
}

TEST(GliskExtra, DenoiseKeepsAFlatAreaWithAlphaAboutOneIn49) {
  GLISK_REQUIRE_GPU();
  const Image flat = colourImage(640, 480, [](int, int, std::uint8_t* p) {
    p[0] = 180;
    p[1] = 120;
    p[2] = 90;
  });
  GliskNoiseFilter noise;
  testing::ReadbackInput sink;
  noise.addTarget(&sink);
  platform::gpu::Picture picture(flat);
  picture.addTarget(&noise);
  picture.processImage();
  ASSERT_EQ(sink.frames, 1);
  EXPECT_FLOAT_EQ(noise.floatForTesting("texelWidthOffset"), 1.0f / 640);
  EXPECT_FLOAT_EQ(noise.floatForTesting("texelHeightOffset"), 1.0f / 480);
  // The nine points take in the corners, the middles of the sides and the centre, so sampling
  // beyond the border of the frame must not shift the colour either.
  for (int y : {0, 240, 479}) {
    for (int x : {0, 320, 639}) {
      EXPECT_NEAR(sink.at(x, y, 0) * 255, 180, 1);
      EXPECT_NEAR(sink.at(x, y, 1) * 255, 120, 1);
      EXPECT_NEAR(sink.at(x, y, 2) * 255, 90, 1);
      // The filter does not keep the input's alpha of 1. It leaves about 1/49, which is roughly 5
      // of 255, and one 8-bit level of rounding is allowed.
      EXPECT_NEAR(sink.at(x, y, 3), 1.0 / 49, 1.0 / 255);
    }
  }
  picture.removeAllTargets();
}

TEST(GliskExtra, DenoiseKeepsEdgesAndSmoothsNoise) {
  GLISK_REQUIRE_GPU();
  // Left half dark with small noise, right half light: the edge stays, the noise shrinks.
  const Image image = colourImage(64, 32, [](int x, int y, std::uint8_t* p) {
    // The pattern repeats and is not random, so each run sees the same frame. It gives -2 to 2 and
    // is doubled below, so the dark half spans 56 to 64 and the light half 196 to 204.
    const int noise = ((x * 7 + y * 13) % 5) - 2;
    const int base = x < 32 ? 60 : 200;
    p[0] = p[1] = p[2] = static_cast<std::uint8_t>(base + noise * 2);
  });
  GliskNoiseFilter noise;
  testing::ReadbackInput sink;
  noise.addTarget(&sink);
  platform::gpu::Picture picture(image);
  picture.addTarget(&noise);
  picture.processImage();
  double spreadIn = 0, spreadOut = 0;
  // The measured square stops at column 27, short of the edge at 32, and starts four pixels in
  // from the border, so the sums hold noise and no edge effects.
  for (int y = 4; y < 28; ++y) {
    for (int x = 4; x < 28; ++x) {
      spreadIn += std::abs(image.rgba[(y * 64 + x) * 4] - 60.0);
      spreadOut += std::abs(sink.at(x, y, 0) * 255 - 60.0);
    }
  }
  EXPECT_LT(spreadOut, spreadIn / 2);
  // Columns 30 and 33 lie within two pixels of the step at 32. Plain averaging would mix 60 and
  // 200 there and miss the tolerance of 4.
  EXPECT_NEAR(sink.at(30, 16, 0) * 255, 60, 4) << "dark side of the edge";
  EXPECT_NEAR(sink.at(33, 16, 0) * 255, 200, 4) << "light side of the edge";
  picture.removeAllTargets();
}

}  // namespace
}  // namespace glisk
