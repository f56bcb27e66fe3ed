// The echo canceller's transforms on the inputs whose spectra are known exactly: the float
// 128-point transform of a constant, of (-1)^n and of a cosine at bin 1; the fixed-point complex
// transform refusing 11 stages; the bit reversal's computed branch for small orders; freeing a
// canceller that is not there.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "libSpeechEngine/aecmaec/AecmTransform.h"
#include "libSpeechEngine/aecmaec/Aecmaec.h"
#include "libSpeechEngine/dsp/RealFft.h"

using namespace VELM_AACLIB_SDK;

namespace {

TEST(HelpersTest, Fft128ForwardOfKnownSignals) {
  AecRealFftTablesFill();
  struct Case {
    const char* name;
    double (*signal)(int n);
    int element;
    float value;
  } cases[] = {
      {"constant", [](int) { return 1.0; }, 0, 1.0f},
      {"alternating", [](int n) { return n % 2 == 0 ? 1.0 : -1.0; }, 1, 1.0f},
      {"cosine", [](int n) { return std::cos(2 * 3.14159265358979 * n / 128); }, 2, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> x(128);
    for (int n = 0; n < 128; ++n) x[static_cast<size_t>(n)] = static_cast<float>(c.signal(n));
    Fft128Forward(x.data(), 128);
    for (int i = 0; i < 128; ++i) {
      EXPECT_NEAR(x[static_cast<size_t>(i)], i == c.element ? c.value : 0.0f, 1e-5f) << i;
    }
  }
}

TEST(HelpersTest, ComplexFftOfElevenStagesAndSmallBitReversals) {
  std::vector<AecmComplex16> big(2048);
  for (int i = 0; i < 2048; ++i) {
    big[static_cast<size_t>(i)] = {static_cast<std::int16_t>(i * 7 % 3000),
                                   static_cast<std::int16_t>(-i)};
  }
  const std::vector<AecmComplex16> before = big;
  AecmComplexFft(big.data(), 11);
  for (int i = 0; i < 2048; ++i) {
    ASSERT_EQ(big[static_cast<size_t>(i)].re, before[static_cast<size_t>(i)].re) << i;
    ASSERT_EQ(big[static_cast<size_t>(i)].im, before[static_cast<size_t>(i)].im) << i;
  }

  std::vector<AecmComplex16> eight(8);
  for (int i = 0; i < 8; ++i) eight[static_cast<size_t>(i)].re = static_cast<std::int16_t>(i);
  AecmComplexBitReverse(eight.data(), 3);
  const int expected[] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(eight[static_cast<size_t>(i)].re, expected[i]) << i;
  AecmComplex16 one{5, -5};
  AecmComplexBitReverse(&one, 0);
  EXPECT_EQ(one.re, 5);
  EXPECT_EQ(one.im, -5);

  // Indices that are their own 7-bit reversal stay put.
  std::vector<AecmComplex16> v(128);
  for (int i = 0; i < 128; ++i) v[static_cast<size_t>(i)].re = static_cast<std::int16_t>(i);
  AecmComplexBitReverse(v.data(), 7);
  for (int i : {0, 65, 127}) EXPECT_EQ(v[static_cast<size_t>(i)].re, i);
}

TEST(HelpersTest, FreeingANullCancellerIsRefused) { EXPECT_EQ(AecmFree(nullptr), -1); }

}  // namespace
