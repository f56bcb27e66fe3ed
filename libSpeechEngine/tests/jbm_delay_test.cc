// The jitter buffer's delay estimator: histogram mass and forgetting, the target at the 95 %
// point, peaks, the buffer limits and the level filter's smoothing by target.

#include <gtest/gtest.h>

#include <numeric>

#include "libSpeechEngine/JbmDelayManager.h"

using namespace VELM_AACLIB_SDK;

namespace {

// Feeds `count` packets of 320 samples, each `iatPackets` packet lengths after the one before.
void JbmFeed(JbmDelayManager& dm, std::uint16_t* seq, int count, int iatPackets) {
  for (int i = 0; i < count; ++i) {
    dm.UpdateCounters(320 * iatPackets);
    dm.Update(*seq, static_cast<std::uint32_t>(*seq) * 320, 16000);
    ++*seq;
  }
}

}  // namespace

TEST(JbmDelayManager, HistogramKeepsItsMassAndTheTargetFollowsTheArrivals) {
  JbmPeakDetector peak;
  JbmDelayManager dm(&peak);
  dm.SetPacketLength(320);
  dm.SetFrameLength(320);
  EXPECT_EQ(dm.ForgetFactorForTesting(), JbmDelayManager::kForgetStart);
  std::uint16_t seq = 1;
  JbmFeed(dm, &seq, 400, 1);  // steady arrivals
  const std::int32_t* h = dm.HistogramForTesting();
  EXPECT_NEAR(std::accumulate(h, h + JbmDelayManager::kBins, 0), 32768, 2);
  EXPECT_GT(dm.ForgetFactorForTesting(), JbmDelayManager::kForgetStart);
  EXPECT_LE(dm.ForgetFactorForTesting(), JbmDelayManager::kForgetLimit);
  EXPECT_EQ(dm.BaseTargetLevel(), 256);
  EXPECT_EQ(dm.LeastRequiredDelay(), 320);

  // One packet in ten comes three packet lengths late: more than 5 % of the mass at 3.
  for (int round = 0; round < 40; ++round) {
    JbmFeed(dm, &seq, 9, 1);
    JbmFeed(dm, &seq, 1, 3);
  }
  EXPECT_EQ(dm.BaseTargetLevel(), 3 * 256);

  // A lost packet in between is not a late arrival.
  JbmDelayManager fresh(nullptr);
  fresh.SetPacketLength(320);
  std::uint16_t s = 1;
  for (int i = 0; i < 400; ++i) {
    const int step = i % 2 == 0 ? 1 : 2;  // every other packet follows a lost one
    s = static_cast<std::uint16_t>(s + step);
    fresh.UpdateCounters(320 * step);
    fresh.Update(s, s * 320u, 16000);
  }
  EXPECT_EQ(fresh.BaseTargetLevel(), 256);
}

TEST(JbmDelayManager, MinimumAndMaximumDelayHoldTheTargetAndLimitsFollowIt) {
  JbmDelayManager dm(nullptr);
  dm.SetPacketLength(320);
  dm.SetFrameLength(320);
  std::uint16_t seq = 1;
  JbmFeed(dm, &seq, 400, 1);
  dm.SetMinimumDelay(320 * 4);
  EXPECT_EQ(dm.TargetLevel(), 4 * 256);
  EXPECT_EQ(dm.BaseTargetLevel(), 256);
  int lower = 0, higher = 0;
  dm.BufferLimits(&lower, &higher);
  EXPECT_EQ(lower, 768);
  EXPECT_EQ(higher, 1024);  // max(target, 768 + 320 × 256 / 320)
  dm.SetPacketLength(640);  // two frames per packet
  dm.SetMinimumDelay(640 * 4);
  dm.BufferLimits(&lower, &higher);
  EXPECT_EQ(higher, 1280);  // 768 + 640 × 256 / 320
  dm.SetMinimumDelay(0);
  dm.SetMaximumDelay(640);
  EXPECT_EQ(dm.TargetLevel(), 256);
}

TEST(JbmDelayManager, RecurringPeaksRaiseTheTarget) {
  JbmPeakDetector peak;
  JbmDelayManager dm(&peak);
  dm.SetPacketLength(320);
  dm.SetFrameLength(320);
  std::uint16_t seq = 1;
  JbmFeed(dm, &seq, 300, 1);
  EXPECT_FALSE(dm.PeakFound());
  // A 10-packet stall every 2 s (rare enough to stay out of the 95 % point).
  for (int round = 0; round < 4; ++round) {
    JbmFeed(dm, &seq, 1, 10);
    JbmFeed(dm, &seq, 99, 1);
  }
  EXPECT_TRUE(dm.PeakFound());
  EXPECT_EQ(dm.BaseTargetLevel(), 10 * 256);
  // Without further peaks the detector lets go.
  JbmFeed(dm, &seq, 1000, 1);
  EXPECT_FALSE(dm.PeakFound());
}

TEST(JbmBufferLevelFilter, SmoothingByTargetAndTimeScalingCompensation) {
  struct Row {
    int target, factor;
  } rows[] = {{0, 236}, {256, 236}, {257, 241}, {768, 241}, {1792, 246}, {1793, 251}};
  JbmBufferLevelFilter f;
  EXPECT_EQ(f.LevelFactorForTesting(), 246);
  for (const Row& r : rows) {
    f.SetTargetBufferLevel(r.target);
    EXPECT_EQ(f.LevelFactorForTesting(), r.factor) << r.target;
  }
  f.Reset();
  for (int i = 0; i < 400; ++i) f.Update(4, 0, 320);
  EXPECT_NEAR(f.FilteredLevel(), 4 * 256, 8);
  f.Update(4, 160, 320);  // half a packet removed by compression
  EXPECT_NEAR(f.FilteredLevel(), 4 * 256 - 128, 8);
  f.Seed(-5);
  EXPECT_EQ(f.FilteredLevel(), 0);
}
