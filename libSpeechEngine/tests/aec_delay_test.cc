// The echo delay stage: the fixed-point transform its spectra come from, the binary spectrum
// estimator and the far-block selection.

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "libSpeechEngine/aecmaec/AecmTransform.h"

namespace VELM_AACLIB_SDK {
namespace {

TEST(AecTransform, MaxAbsValue) {
  const std::int16_t block[] = {3, -32768, 100};
  EXPECT_EQ(AecmMaxAbsValue(block, 3), 32767) << "-32768 counts as 32767";
  EXPECT_EQ(AecmMaxAbsValue(block, 1), 3);
  EXPECT_EQ(AecmMaxAbsValue(block, 0), -1);
  EXPECT_EQ(AecmMaxAbsValue(nullptr, 3), -1);
}

TEST(AecTransform, BitReversal) {
  std::vector<AecmComplex16> v(128);
  for (int i = 0; i < 128; ++i) v[i] = {static_cast<std::int16_t>(i), static_cast<std::int16_t>(-i)};
  AecmComplexBitReverse(v.data(), 7);
  EXPECT_EQ(v[1].re, 64);
  EXPECT_EQ(v[64].re, 1);
  EXPECT_EQ(v[64].im, -1) << "a value moves as one";
  EXPECT_EQ(v[3].re, 96);
  EXPECT_EQ(v[127].re, 127);
  AecmComplexBitReverse(v.data(), 7);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(v[i].re, i) << "the permutation is its own inverse";
  std::vector<AecmComplex16> w(256);
  for (int i = 0; i < 256; ++i) w[i].re = static_cast<std::int16_t>(i);
  AecmComplexBitReverse(w.data(), 8);
  EXPECT_EQ(w[1].re, 128);
  EXPECT_EQ(w[2].re, 64);
}

TEST(AecTransform, TimeToFrequency) {
  std::int16_t x[128] = {};
  AecmComplex16 bins[65];
  std::uint16_t mags[65];
  std::uint32_t sum = 99;
  EXPECT_EQ(AecmTimeToFrequency(x, bins, mags, &sum), 0) << "silence";
  EXPECT_EQ(sum, 0u);
  x[70] = 1;
  EXPECT_EQ(AecmTimeToFrequency(x, bins, mags, &sum), 14) << "a peak of 1";
  x[70] = 16384;
  EXPECT_EQ(AecmTimeToFrequency(x, bins, mags, &sum), 0);
  // A tone on bin 8 gives its largest magnitude there; imaginary parts of bins 0 and 64 are 0.
  for (int i = 0; i < 128; ++i) {
    x[i] = static_cast<std::int16_t>(8000.0 * std::cos(2.0 * 3.14159265358979 * 8.0 * i / 128.0));
  }
  const int shift = AecmTimeToFrequency(x, bins, mags, &sum);
  EXPECT_EQ(shift, 2);
  EXPECT_EQ(std::max_element(mags, mags + 65) - mags, 8);
  EXPECT_EQ(bins[0].im, 0);
  EXPECT_EQ(bins[64].im, 0);
  std::uint32_t total = 0;
  for (std::uint16_t m : mags) total += m;
  EXPECT_EQ(sum, total);
  // Amplitude 32000 after the shift, window mean 2/pi, 7 halving stages:
  // 32000 x 64 x 0.637 / 128 = 10190.
  EXPECT_NEAR(mags[8], 10190, 200);
  EXPECT_LT(mags[30], mags[8] / 50);
}

}  // namespace
}  // namespace VELM_AACLIB_SDK
