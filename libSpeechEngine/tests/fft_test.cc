// The real FFT against a double-precision DFT, its entries and the fixed 128-point variant.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "libSpeechEngine/dsp/RealFft.h"

using namespace VELM_AACLIB_SDK;

namespace {

// Packed R(k), I(k) of the definition, in double precision.
std::vector<double> PackedDft(const std::vector<float>& x) {
  const int n = static_cast<int>(x.size());
  std::vector<double> out(n);
  // The spectrum of real input is symmetric, so bins 0 to n/2 are enough. Bins 0 and n/2 have no
  // imaginary part, which lets R(n/2) take slot 1: for n = 64, R(32) is in out[1] and R(1), I(1)
  // are in out[2], out[3].
  for (int k = 0; k <= n / 2; ++k) {
    double re = 0, im = 0;
    for (int j = 0; j < n; ++j) {
      const double angle = 2 * std::numbers::pi * j * k / n;
      re += x[j] * std::cos(angle);
      // The sine sum is added, not subtracted as in the common e^(-i) convention, so a sine input
      // gives a positive I(k).
      im += x[j] * std::sin(angle);
    }
    if (k == 0) {
      out[0] = re;
    } else if (k == n / 2) {
      out[1] = re;
    } else {
      out[2 * k] = re;
      out[2 * k + 1] = im;
    }
  }
  return out;
}

}  // namespace

TEST(FftTest, ImpulseSineAndFourPoints) {
  auto state = std::make_unique<FftState>();
  FftInit(state.get(), 64);
  std::vector<float> impulse(64, 0.0f);
  impulse[0] = 1.0f;
  RealFft(64, 1, impulse.data(), state->work, state->twiddle);
  EXPECT_FLOAT_EQ(impulse[0], 1.0f);
  EXPECT_FLOAT_EQ(impulse[1], 1.0f);
  for (int k = 1; k < 32; ++k) {
    EXPECT_NEAR(impulse[2 * k], 1.0f, 1e-6) << k;
    EXPECT_NEAR(impulse[2 * k + 1], 0.0f, 1e-6) << k;
  }
  std::vector<float> sine(64);
  for (int j = 0; j < 64; ++j)
    sine[j] = static_cast<float>(std::sin(2 * std::numbers::pi * j / 64));
  RealFft(64, 1, sine.data(), state->work, state->twiddle);
  // One cycle over 64 points sums sin squared to 32, and slot 3 is I(1).
  EXPECT_NEAR(sine[3], 32.0f, 1e-4) << "I(1) = +n/2";
  for (int i = 0; i < 64; ++i) {
    if (i != 3) EXPECT_NEAR(sine[i], 0.0f, 1e-4) << i;
  }

  // The same state is set up again for another size; its tables serve only the size last given.
  FftInit(state.get(), 4);
  float four[4] = {1, 2, 4, 8};
  RealFft(4, 1, four, state->work, state->twiddle);
  EXPECT_FLOAT_EQ(four[0], 15.0f);
  EXPECT_FLOAT_EQ(four[1], 1 - 2 + 4 - 8);
  EXPECT_FLOAT_EQ(four[2], 1 - 4);
  // For n = 4 the cosine of bin 1 is 1, 0, -1, 0 and the sine 0, 1, 0, -1, which gives R(1) = -3
  // and I(1) = -6.
  EXPECT_FLOAT_EQ(four[3], 2 - 8);
  RealFft(4, -1, four, state->work, state->twiddle);
  // The inverse leaves its result unscaled; the caller multiplies by inverseScale.
  EXPECT_FLOAT_EQ(four[0] * state->inverseScale, 1.0f);
  EXPECT_FLOAT_EQ(four[3] * state->inverseScale, 8.0f);
}

TEST(FftTest, MatchesTheDftAndRoundTrips) {
  std::mt19937 rng(48);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (int n : {8, 16, 32, 128, 256, 512, 1024}) {
    auto state = std::make_unique<FftState>();
    FftInit(state.get(), n);
    std::vector<float> x(n);
    for (auto& v : x) v = dist(rng);
    const std::vector<double> expected = PackedDft(x);
    std::vector<float> y(n);
    ASSERT_EQ(FftForward(state.get(), x.data(), y.data(), n), 0);
    double peak = 0;
    for (double v : expected) peak = std::max(peak, std::abs(v));
    for (int i = 0; i < n; ++i) {
      // Rounding error grows with the number of passes, so the tolerance follows log2(n): for n =
      // 1024 it is 1e-4 of the largest value.
      ASSERT_NEAR(y[i], expected[i], 1e-5 * peak * std::log2(n)) << "n " << n << " at " << i;
    }
    RealFft(n, -1, y.data(), state->work, state->twiddle);
    for (int i = 0; i < n; ++i) {
      ASSERT_NEAR(y[i] * state->inverseScale, x[i], 1e-5) << "n " << n << " at " << i;
    }
  }
}

TEST(FftTest, ForwardEntryAndPowerSpectrum) {
  auto state = std::make_unique<FftState>();
  FftInit(state.get(), 512);
  std::vector<float> x(512, 0.5f), out(512, 7.0f);
  EXPECT_EQ(FftForward(state.get(), x.data(), out.data(), 511), -1);
  EXPECT_EQ(out[0], 7.0f) << "untouched";
  ASSERT_EQ(FftForward(state.get(), x.data(), out.data(), 512), 0);
  // One slot more than the 257 bins of 512 / 2 + 1, to catch a write past the end.
  std::vector<float> power(258, -1.0f);
  PowerSpectrum(out.data(), power.data(), 257);
  // A constant 0.5 over 512 points sums to R(0) = 256.
  EXPECT_FLOAT_EQ(power[0], 256.0f * 256.0f);
  EXPECT_FLOAT_EQ(power[256], out[1] * out[1]);
  EXPECT_EQ(power[257], -1.0f) << "257 bins, no more";
}

TEST(FftTest, Fixed128PointVariant) {
  AecRealFftTablesFill();
  EXPECT_EQ(AecRealFftTablesGet().offsets[1], 64);
  std::vector<float> impulse(128, 0.0f);
  impulse[0] = 1.0f;
  Fft128Forward(impulse.data(), 128);
  // Unlike RealFft, this forward transform divides by the size: 1 / 128 = 0.0078125. The sine
  // below gives 64 / 128 = 0.5 for the same reason.
  for (int k = 1; k < 64; ++k) EXPECT_NEAR(impulse[2 * k], 0.0078125f, 1e-7) << k;
  EXPECT_FLOAT_EQ(impulse[0], 0.0078125f);
  std::vector<float> sine(128);
  for (int j = 0; j < 128; ++j)
    sine[j] = static_cast<float>(std::sin(2 * std::numbers::pi * j / 128));
  Fft128Forward(sine.data(), 128);
  EXPECT_NEAR(sine[3], 0.5f, 1e-6);

  std::mt19937 rng(128);
  std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
  std::vector<float> x(128), y(128);
  for (auto& v : x) v = dist(rng);
  y = x;
  Fft128Forward(y.data(), 128);
  // The forward pass has already scaled, so the round trip returns the input without a further
  // factor.
  Fft128Inverse(y.data(), 128);
  for (int i = 0; i < 128; ++i) EXPECT_NEAR(y[i], x[i], 1e-3) << i;
  std::vector<float> untouched(127, 3.0f);
  // A length other than 128 leaves the data alone, and no return value reports it.
  Fft128Forward(untouched.data(), 127);
  EXPECT_EQ(untouched[0], 3.0f);
}

// Every canceller's initialisation asks for the process-wide tables while other cancellers'
// threads transform with them: the tables are filled once and then only read, so each transform
// gives the same answer whatever the other threads do.
TEST(FftTest, Fixed128PointTablesAreSharedAcrossThreads) {
  std::vector<float> reference(128);
  for (int j = 0; j < 128; ++j) reference[j] = static_cast<float>(std::cos(0.3 * j) * 100.0);
  // The transform works in place, so the input is saved before `reference` becomes the expected
  // spectrum.
  const std::vector<float> input = reference;
  AecRealFftTablesFill();
  Fft128Forward(reference.data(), 128);
  std::atomic<bool> done{false};
  std::thread initialiser([&] {
    // The refills go on until the main thread is done, and at least 200 times even if it finishes
    // first.
    for (int i = 0; !done.load() || i < 200; ++i) AecRealFftTablesFill();
  });
  int differing = 0;
  for (int round = 0; round < 2000; ++round) {
    std::vector<float> y = input;
    Fft128Forward(y.data(), 128);
    // The comparison is exact: the same code on the same tables must give identical bits, so a
    // table seen half written would show.
    if (y != reference) ++differing;
  }
  // This must come before the join, or the other thread would loop forever.
  done = true;
  initialiser.join();
  EXPECT_EQ(differing, 0);
}
