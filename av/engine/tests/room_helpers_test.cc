// The statistics helpers the video logics fold their decoders with.

#include <gtest/gtest.h>

#include <vector>

#include "av/engine/RoomLogic/EngineHelpers.h"

namespace {

using morvane::av::AverageNonZeroPair;
using morvane::av::StreamFlagMajority;

// Checks the two statistics helpers on plain arrays, with no engine or network behind them: a pair
// of means over two parallel arrays, and a vote on the bits of a list of words. Each result is
// exact, so a change in rounding, limits or the halfway rule shows at once.
TEST(RoomHelpers, AverageNonZeroPairKeepsEachMeanWithinFiveToFifty) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> a, b;
    std::uint32_t sumA, sumB;
    bool flag;
  };
  // {0, 20, 40} gives 60 / 2 = 30, because a zero is left out of the divisor too. {200, 100}
  // averages 150 and comes back as 50.
  const Case cases[] = {
      {"zeros ignored in the mean", {0, 20, 40}, {0, 0, 0}, 30, 0, true},
      {"raised to five", {3}, {0}, 5, 0, true},
      {"lowered to fifty", {200, 100}, {7, 0}, 50, 7, true},
      {"all zero: untouched", {0, 0}, {0, 0}, 0, 0, false},
      {"nothing counted", {}, {}, 0, 0, false},
  };
  for (const Case& c : cases) {
    std::uint32_t sumA = 0, sumB = 0;
    std::uint8_t flag = 0;
    AverageNonZeroPair(static_cast<std::int32_t>(c.a.size()), c.a.data(), c.b.data(), &flag,
                       &sumA, &sumB);
    EXPECT_EQ(sumA, c.sumA) << c.name;
    EXPECT_EQ(sumB, c.sumB) << c.name;
    EXPECT_EQ(flag != 0, c.flag) << c.name;
  }
  std::uint32_t sumA = 0, sumB = 0;
  const std::uint32_t one[] = {9};
  AverageNonZeroPair(1, one, one, nullptr, &sumA, &sumB);  // no flag to set
  EXPECT_EQ(sumA, 9u);
}

TEST(RoomHelpers, StreamFlagMajorityNeedsHalfTheWords) {
  const std::uint32_t words[] = {0x1, 0x3, 0x4, 0x0};
  // Bit 0x1 is set in two of the four words, exactly half, which is enough; 0x2 and 0x4 are set in
  // one each.
  EXPECT_EQ(StreamFlagMajority(words, 4), 0x1u);
  const std::uint32_t two[] = {0x2, 0x8};
  EXPECT_EQ(StreamFlagMajority(two, 2), 0x2u);  // 1 of 2; bit 0x8 is not counted
  const std::uint32_t three[] = {0x4, 0, 0};
  EXPECT_EQ(StreamFlagMajority(three, 3), 0u);  // 1 of 3
  EXPECT_EQ(StreamFlagMajority(words, 0), 0u);
  EXPECT_EQ(StreamFlagMajority(words, -1), 0u);
}

}  // namespace
