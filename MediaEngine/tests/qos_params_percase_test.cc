// The receive QoS figures: windowed loss, RTP receive statistics and the rate window, on the
// manual process clock.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "MediaEngine/MediaEngine/Qos.h"
#include "platform/Clock.h"

namespace {

class QosParamsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::Clock::setProcessClockForTesting(&clock_); }
  void TearDown() override { platform::Clock::setProcessClockForTesting(nullptr); }

  // One window: `count` packets numbered from `start`, leaving out `missing` of them (not the
  // first or last), the last one 200 ms after the first.
  float FeedWindow(LossWindowEstimator* e, std::uint32_t start, std::uint32_t count,
                   std::uint32_t missing) {
    float result = 0.0F;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (i > 0 && i <= missing) continue;
      if (i == count - 1) clock_.advanceMs(200);
      result = CalQosParam(e, start + i, (start + i) * 10);
    }
    return result;
  }

  platform::ManualClock clock_;
};

TEST_F(QosParamsTest, LossWindowClosesAt200MsAndCountsModulo200) {
  LossWindowEstimator e;
  ResetLossWindow(&e);
  CalQosParam(&e, 190, 0);
  clock_.advanceMs(199);
  CalQosParam(&e, 191, 199);
  EXPECT_EQ(e.windowIndex, 0U);  // still open at 199 ms
  EXPECT_FALSE(e.newWindow);
  clock_.advanceMs(1);
  CalQosParam(&e, 5, 200);
  EXPECT_EQ(e.windowIndex, 1U);
  EXPECT_TRUE(e.newWindow);
  EXPECT_EQ(e.windows[0].received, 3U);
  EXPECT_EQ(e.windows[0].expected, 16U);  // 5 - 190 + 200 + 1
  EXPECT_EQ(e.windows[0].duration, 200U);
}

TEST_F(QosParamsTest, FiveWindowsGiveTheLossAndATraceIsNoise) {
  LossWindowEstimator e;
  ResetLossWindow(&e);
  float loss = -1.0F;
  for (std::uint32_t w = 0; w < 5; ++w) loss = FeedWindow(&e, 1000 * w, 100, 10);
  EXPECT_NEAR(loss, 10.0F, 0.001F);
  EXPECT_EQ(e.expectedSum, 500U);
  EXPECT_EQ(e.receivedSum, 450U);

  // 1 lost of 12500 (0.008 %), in two evaluations in a row: both report 0.
  ResetLossWindow(&e);
  for (int evaluation = 0; evaluation < 2; ++evaluation) {
    for (std::uint32_t w = 0; w < 5; ++w) {
      loss = FeedWindow(&e, 100000 + 2500 * (5 * evaluation + w), 2500, w == 0 ? 1 : 0);
    }
    EXPECT_EQ(e.expectedSum, 12500U);
    EXPECT_EQ(e.receivedSum, 12499U);
    EXPECT_EQ(loss, 0.0F) << "evaluation " << evaluation;
  }
}

TEST_F(QosParamsTest, InOrderOldAndCycles) {
  struct Case {
    std::uint32_t highest, seq;
    bool inOrder;
    std::uint32_t cycles;
  } cases[] = {
      {1000, 1001, true, 0},  {1000, 900, false, 0},  // 100 below: old
      {1000, 700, true, 1},                           // 300 below: the sender restarted
      {1000, 1000, false, 0}, {65500, 3, true, 1},    // 16-bit wrap
      {200, 150, false, 0},   // an early duplicate: no restart below 256
  };
  for (const Case& c : cases) {
    RtpReceiveStats s;
    ResetReceiveStats(&s);
    UpdateStatistics(&s, c.highest, 0);
    UpdateStatistics(&s, c.seq, 20);
    SCOPED_TRACE(testing::Message() << c.highest << " then " << c.seq);
    EXPECT_EQ(s._receivedInorderPacketCount, c.inOrder ? 2U : 1U);
    EXPECT_EQ(s._receivedOldPacketCount, c.inOrder ? 0U : 1U);
    EXPECT_EQ(s._seqCycles, c.cycles);
    EXPECT_EQ(s._highestSeq, c.inOrder ? c.seq : c.highest);
  }
}

TEST_F(QosParamsTest, JitterIgnoresHugeVariationAndReportsOncePerSecond) {
  RtpReceiveStats s;
  ResetReceiveStats(&s);
  std::uint32_t expected = 9, received = 9, jitter = 9;
  float fraction = 1.0F;
  Statistics(&s, &expected, &received, &jitter, &fraction);  // within the first second: zeros
  EXPECT_EQ(expected, 0U);
  EXPECT_EQ(received, 0U);
  EXPECT_EQ(fraction, 0.0F);

  UpdateStatistics(&s, 10, 0);
  clock_.advanceMs(20);
  UpdateStatistics(&s, 11, 20);
  EXPECT_EQ(s._jitterQ4, 0U);
  clock_.advanceMs(5020);  // 5000 ms of transit variation: ignored
  UpdateStatistics(&s, 12, 40);
  EXPECT_EQ(s._jitterQ4, 0U);
  clock_.advanceMs(120);  // 100 ms of variation
  UpdateStatistics(&s, 15, 60);  // 13 and 14 lost
  EXPECT_EQ(s._jitterQ4, 100U);  // (16 * 100 + 8) >> 4

  Statistics(&s, &expected, &received, &jitter, &fraction);
  EXPECT_EQ(expected, 6U);  // 10 ... 15
  EXPECT_EQ(received, 4U);
  EXPECT_EQ(jitter, 12U);  // jitterQ4 >> 3
  EXPECT_NEAR(fraction, 2.0F / 6.0F, 1e-6);

  UpdateStatistics(&s, 16, 80);
  clock_.advanceMs(500);
  std::uint32_t e2 = 0, r2 = 0, j2 = 0;
  float f2 = 0.0F;
  Statistics(&s, &e2, &r2, &j2, &f2);
  EXPECT_EQ(e2, expected);
  EXPECT_EQ(r2, received);
  EXPECT_EQ(j2, jitter);
  EXPECT_EQ(f2, fraction);
  Statistics(&s, nullptr, nullptr, nullptr, &f2);  // absent outputs are allowed
  clock_.advanceMs(500);
  Statistics(&s, &e2, &r2, nullptr, &f2);
  EXPECT_EQ(e2, 1U);  // a new period: only 16
  EXPECT_EQ(r2, 1U);
  EXPECT_EQ(f2, 0.0F);
}

TEST(QosRateWindow, KilobytesPerSecondOver400Ms) {
  RateWindow window(400, 1000.0F / 1024.0F);
  window.Update(1024, 1000);
  window.Update(1024, 1200);
  EXPECT_EQ(window.Rate(1300), 5U);  // 2 KiB in 0.4 s
  EXPECT_EQ(window.Rate(1401), 3U);  // the first KiB has left the window (2.5 rounds up)
  window.Update(7, 1000);            // older than the window: ignored
  EXPECT_EQ(window.Rate(1401), 3U);
  EXPECT_EQ(window.Rate(1601), 0U);
  window.Update(4096, 5000);
  EXPECT_EQ(window.Rate(5000), 10U);
  window.Reset();
  EXPECT_EQ(window.Rate(5000), 0U);
}

}  // namespace
