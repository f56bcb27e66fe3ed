// Windowed statistics on the manual clock and value histograms.

#include <gtest/gtest.h>

#include <cstdint>

#include "avbase/common/WindowStatistic.h"
#include "platform/Clock.h"

namespace {

class WindowStatisticTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::Clock::setProcessClockForTesting(&clock_); }
  void TearDown() override { platform::Clock::setProcessClockForTesting(nullptr); }
  platform::ManualClock clock_;
};

TEST_F(WindowStatisticTest, AutoRollClosesAtTwoSeconds) {
  CWindowStatistic w;
  w.Init(true);
  w.Add(5);
  w.Add(7);
  clock_.advanceMs(1999);
  EXPECT_EQ(w.GetLastSum(), 0);  // still the first window
  clock_.advanceMs(1);
  EXPECT_EQ(w.GetLastSum(), 12);
  EXPECT_EQ(w.GetAverage(10), 60u);
  EXPECT_EQ(w.GetTotalCount(), 2);
  w.Add(1);  // no roll: the window just started
  EXPECT_EQ(w.GetLastSum(), 12);
  w.ResetTotals();
  EXPECT_EQ(w.GetTotalCount(), 0);
}

TEST_F(WindowStatisticTest, RatesOfTheLastWindow) {
  CWindowStatistic w;
  w.Init(false);
  for (int i = 0; i < 25; ++i) w.AddNoCheck(1);
  clock_.advanceMs(999);
  w.Tick();  // under a second: stays open
  EXPECT_EQ(w.GetCountRate(10), 0u);
  clock_.advanceMs(1501);
  w.Tick();
  EXPECT_EQ(w.GetCountRate(10), 100u);  // ten per second, in tenths

  // Byte counts near 2^31 and beyond read as unsigned and do not wrap in the rate.
  w.AddNoCheck(2'000'000'000);
  w.AddNoCheck(2'000'000'000);
  clock_.advanceMs(2000);
  w.RollNow();
  EXPECT_EQ(w.GetRate(8), 16'000'000'000ull);
  clock_.advanceMs(3000);  // manual mode: getters never roll
  EXPECT_EQ(w.GetRate(8), 16'000'000'000ull);
  EXPECT_EQ(w.GetAverage(1), 2'000'000'000u);

  CWindowStatistic empty;
  empty.Init(false);
  EXPECT_EQ(empty.GetRate(8), 0u);
  EXPECT_EQ(empty.GetAverage(10), 0u);
}

TEST(ValueHistogram, BucketsAndSums) {
  struct Row {
    std::uint32_t value;
    int bucket;  // -1: not counted
  } rows[] = {{0, 0}, {1, 1}, {10, 1}, {11, 2}, {30, 2}, {31, -1}, {0xFFFFFFFFu, -1}};
  for (const Row& r : rows) {
    CValueHistogram h;
    h.SetBounds(3, 0, 10, 30);
    h.Add(r.value);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(h.counters[k], k == r.bucket ? 1u : 0u) << r.value << " bucket " << k;
    }
    EXPECT_EQ(h.sampleCount, r.bucket < 0 ? 0u : 1u);
  }
  CValueHistogram h;
  h.SetBounds(4, 0, 10, 30, -1);
  h.Add(20);
  h.Add(0xFFFFFFFFu);
  EXPECT_EQ(h.counters[3], 1u);
  EXPECT_EQ(h.valueSum, 20u);
  EXPECT_EQ(h.sampleCount, 1u);
  EXPECT_EQ(h.GetAverage(), 20u);
  CValueHistogram none;
  none.Add(5);
  EXPECT_EQ(none.GetAverage(), 0u);
  h.SetBounds(20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20);
  EXPECT_EQ(h.bucketCount, 16u);
}

TEST(ValueHistogram, PackedShares) {
  CValueHistogram h;
  h.SetBounds(4, 0, 10, 30, 50);
  for (std::uint32_t v : {0u, 5u, 20u, 25u}) h.Add(v);
  std::uint32_t words[3] = {7, 7, 7};
  h.GetPackedShares(words, 3, 100, 0);
  EXPECT_EQ(words[0], (25u << 24) | (25u << 16) | (50u << 8));
  EXPECT_EQ(words[1], 0u);              // one group only, the rest zeroed
  h.GetPackedShares(words, 3, 100, 1);  // no second group
  EXPECT_EQ(words[0], 0u);

  CValueHistogram six;
  six.SetBounds(6, 1, 2, 3, 4, 5, 6);
  six.Add(5);
  six.Add(6);
  h.GetPackedShares(nullptr, 3, 100, 0);
  six.GetPackedShares(words, 3, 100, 1);
  EXPECT_EQ(words[0], (50u << 24) | (50u << 16));
  CValueHistogram empty;
  empty.SetBounds(2, 1, 2);
  words[0] = 9;
  empty.GetPackedShares(words, 1, 100, 0);
  EXPECT_EQ(words[0], 0u);
}

}  // namespace
