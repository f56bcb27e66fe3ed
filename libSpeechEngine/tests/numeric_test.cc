// Numeric helpers of the voice DSP.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "libSpeechEngine/dsp/NumericHelpers.h"

using namespace VELM_AACLIB_SDK;

// Checks the numeric helpers against closed forms worked out by hand: polynomial products,
// variance, lag correlation, polar conversion and Chebyshev sums. The tests share no state and can
// run in any order. Inputs are chosen so that a wrong index, sign or divisor changes the result.
TEST(NumericTest, ConvolutionAlsoInPlace) {
  const float c = std::cos(0.3f);
  // Sized for the result, not the input: 3 + 3 - 1 = 5 coefficients, because this array is later
  // its own output.
  float a[5] = {1.0f, -2.0f * c, 1.0f};
  const float expected[5] = {1.0f, -4.0f * c, 2.0f + 4.0f * c * c, -4.0f * c, 1.0f};
  float out[5];
  std::int32_t n = 0;
  ConvolveFloat(out, &n, a, 3, a, 3);
  ASSERT_EQ(n, 5);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(out[i], expected[i], 1e-6) << i;
  // The output is also both inputs, so no coefficient may be overwritten before its last use.
  ConvolveFloat(a, &n, a, 3, a, 3);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(a[i], expected[i], 1e-6) << i;

  double d[4] = {1.0, 2.0};
  const double kernel[3] = {1.0, 0.5, -1.0};
  // Also in place. The third term is 1 * -1 + 2 * 0.5 = 0.
  ConvolveThreeTap(d, &n, d, 2, kernel);
  ASSERT_EQ(n, 4);
  EXPECT_DOUBLE_EQ(d[0], 1.0);
  EXPECT_DOUBLE_EQ(d[1], 2.5);
  EXPECT_DOUBLE_EQ(d[2], 0.0);
  EXPECT_DOUBLE_EQ(d[3], -2.0);
}

TEST(NumericTest, VarianceAndLagCorrelation) {
  std::vector<std::int16_t> constant(100, 123), alternating(100);
  for (int i = 0; i < 100; ++i) alternating[i] = i % 2 == 0 ? 1000 : -1000;
  EXPECT_FLOAT_EQ(SampleVariance(constant.data(), 100), 0.0f);
  // The mean is 0 and each deviation is 1000, so 1e6 requires division by n, not n - 1.
  EXPECT_FLOAT_EQ(SampleVariance(alternating.data(), 100), 1e6f);

  std::vector<std::int16_t> periodic(260);
  for (int i = 0; i < 260; ++i) {
    periodic[i] = static_cast<std::int16_t>(
        8000 * std::sin(2 * std::numbers::pi * (i % 50) / 50.0) + (i % 50) * 13);
  }
  // Starting at 100 leaves exactly 160 samples ahead and enough history for the lag. A lag of 50
  // is a full period; 25 is half a period, where the sine is inverted.
  EXPECT_NEAR(LagCorrelation160(periodic.data() + 100, 50), 1.0f, 1e-5);
  EXPECT_LT(LagCorrelation160(periodic.data() + 100, 25), 0.0f);
  std::vector<std::int16_t> silent(260, 0);
  EXPECT_EQ(LagCorrelation160(silent.data() + 100, 50), 0.0f) << "no energy: 0, not NaN";
}

TEST(NumericTest, PolarAngles) {
  const float pi = std::numbers::pi_v<float>;
  struct Row {
    float re, im, magnitude, angle;
  } rows[] = {
      {-1, 0, 1, pi},
      {0, -2, 2, -pi / 2},
      {0, 0, 0, -pi / 2},
      {0, 3, 3, pi / 2},
      {2, 0, 2, 0},
      {1, 1, std::sqrt(2.0f), pi / 4},
      {-1, 1, std::sqrt(2.0f), 3 * pi / 4},
      {-1, -1, std::sqrt(2.0f), -3 * pi / 4},
  };
  // The origin is the special row: its angle is -pi/2, where std::atan2 would give 0.
  for (const Row& r : rows) {
    float m = 0, a = 0;
    ToPolar(r.re, r.im, &m, &a);
    EXPECT_NEAR(m, r.magnitude, 1e-6) << r.re << "," << r.im;
    EXPECT_NEAR(a, r.angle, 1e-6) << r.re << "," << r.im;
  }
}

TEST(NumericTest, ChebyshevSeriesAndPolynomialFromCosines) {
  auto T = [](int k, double x) { return std::cos(k * std::acos(x)); };
  const double c[4] = {0.0, 0.3, -0.2, 0.8};
  for (double x : {-0.9, -0.1, 0.4, 0.95}) {
    // The highest term has a fixed weight of 1, c[0] does not enter, and the last coefficient
    // counts half.
    double expected = T(3, x) + c[1] * T(2, x) + c[2] * T(1, x) + c[3] / 2;
    EXPECT_NEAR(ChebyshevSum(x, c, 3), expected, 1e-12) << x;
  }
  const double ca = std::cos(0.4), cb = std::cos(1.1);
  const double cosines[4] = {ca, 99.0, cb, 99.0};  // every second one is used
  double out[5];
  PolyFromCosines(cosines, out, 4);
  // The product of (1 - 2·ca·z + z²) and (1 - 2·cb·z + z²). Using a 99.0 entry would throw the
  // result far off.
  const double expected[5] = {1.0, -2 * (ca + cb), 2 + 4 * ca * cb, -2 * (ca + cb), 1.0};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(out[i], expected[i], 1e-12) << i;
}
