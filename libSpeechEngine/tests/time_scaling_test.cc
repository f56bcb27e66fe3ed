// Time-scaling analysis: the period search, its score and level, and the silence check.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "libSpeechEngine/dsp/TimeScaling.h"

using namespace VELM_AACLIB_SDK;

namespace {

std::vector<std::int16_t> Periodic(int n, int period, double amplitude) {
  std::vector<std::int16_t> x(n);
  for (int i = 0; i < n; ++i) {
    const double p = 2 * std::numbers::pi * (i % period) / period;
    x[i] = static_cast<std::int16_t>(amplitude * (std::sin(p) + 0.3 * std::sin(3 * p)));
  }
  return x;
}

}  // namespace

TEST(TimeScalingTest, PeriodicSignalFindsItsPeriodWithScoreNearTwo) {
  std::vector<std::int16_t> x = Periodic(600, 40, 10000);
  for (std::uint16_t mode : {50, 100}) {
    JitterScaleRecord r;
    r.decisionMode = mode;
    float level = 0, score = 0;
    std::int16_t lag = 0;
    PeriodSearch(&r, x.data(), 600, 20, 100, 160, 0, &level, &score, &lag);
    // Lags 40 and 80 match equally well: mode 50 takes the later one, mode 100 the earlier.
    EXPECT_EQ(lag, mode == 50 ? 80 : 40) << mode;
    EXPECT_EQ(r.previousLag, lag);
    EXPECT_GT(level, -40.0f);
    EXPECT_NEAR(score, 2.0f, 0.05f) << mode;
  }
  // A quiet signal gains the bonus.
  std::vector<std::int16_t> quiet = Periodic(600, 40, 60);
  JitterScaleRecord r;
  float level = 0, score = 0;
  std::int16_t lag = 0;
  PeriodSearch(&r, quiet.data(), 600, 20, 40, 160, 0, &level, &score, &lag);
  EXPECT_EQ(lag, 40);
  EXPECT_LT(level, -40.0f);
  EXPECT_GT(score, 2.5f);
}

TEST(TimeScalingTest, ShortSignalsNeitherReadPastTheirEndNorLoseTheAnswer) {
  // Exactly as long as one correlation window plus the longest lag searched.
  std::vector<std::int16_t> x = Periodic(160 + 60, 40, 10000);
  std::vector<std::int16_t> exact(x.begin(), x.end());  // its own allocation: ASan sees overruns
  JitterScaleRecord r;
  float level = 0, score = 0;
  std::int16_t lag = 0;
  PeriodSearch(&r, exact.data(), static_cast<int>(exact.size()), 20, 100, 160, 0, &level, &score,
               &lag);
  EXPECT_EQ(lag, 40);
  EXPECT_TRUE(std::isfinite(score));
  // No span: the previous lag stands.
  PeriodSearch(&r, exact.data(), static_cast<int>(exact.size()), 20, 0, 160, 0, &level, &score,
               &lag);
  EXPECT_EQ(lag, 40);
}

TEST(TimeScalingTest, Silence) {
  std::vector<std::int16_t> zeros(160, 0);
  EXPECT_EQ(IsSilentBlock(zeros.data(), 160), 1);
  for (int start : {0, 20, 72, 144}) {
    std::vector<std::int16_t> x(160, 0);
    for (int i = start; i < start + 16; ++i) x[i] = i % 2 == 0 ? 33 : -33;  // -60 dB
    EXPECT_EQ(IsSilentBlock(x.data(), 160), 0) << start;
  }
  std::vector<std::int16_t> faint(160, 10);  // about -70 dB
  EXPECT_EQ(IsSilentBlock(faint.data(), 160), 1);
  const std::int16_t few[5] = {0, 0, 3000, 0, 0};
  EXPECT_EQ(IsSilentBlock(few, 5), 0) << "short blocks are checked once";
  const std::int16_t one[1] = {0};
  EXPECT_EQ(IsSilentBlock(one, 1), 1);
}
