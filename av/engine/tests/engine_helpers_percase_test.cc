// The engine's two statistics folds.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "av/engine/RoomLogic/EngineHelpers.h"

namespace {

using namespace morvane::av;

TEST(EngineHelpers, AverageNonZeroPairTable) {
  struct Row {
    const char* name;
    std::vector<std::uint32_t> a, b;
    std::uint32_t sumA, sumB;
    bool flag;
  };
  const Row rows[] = {
      {"A mean of non-zero", {0, 20, 40}, {0, 0, 0}, 30, 0, true},
      {"raised to 5", {3}, {0}, 5, 0, true},
      {"held at 50", {200, 100}, {0, 0}, 50, 0, true},
      {"both", {10, 0}, {7, 9}, 10, 8, true},
      {"all zero", {0, 0}, {0, 0}, 0, 0, false},
      {"none", {}, {}, 0, 0, false},
  };
  for (const Row& row : rows) {
    std::uint32_t sumA = 0, sumB = 0;
    std::uint8_t flag = 0;
    AverageNonZeroPair(static_cast<std::int32_t>(row.a.size()), row.a.data(), row.b.data(), &flag,
                       &sumA, &sumB);
    EXPECT_EQ(sumA, row.sumA) << row.name;
    EXPECT_EQ(sumB, row.sumB) << row.name;
    EXPECT_EQ(flag, row.flag ? 1 : 0) << row.name;
  }
}

TEST(EngineHelpers, StreamFlagMajorityTable) {
  struct Row {
    std::vector<std::uint32_t> words;
    std::uint32_t mask;
  };
  const Row rows[] = {
      {{0x1, 0x3, 0x4, 0x0}, 0x1},
      {{0x2, 0x0}, 0x2},         // one of two is half
      {{0x4, 0x0, 0x0}, 0x0},    // one of three is not
      {{0xFF, 0xFC, 0x8}, 0x4},  // other bits ignored
      {{}, 0x0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(StreamFlagMajority(row.words.data(), static_cast<std::int32_t>(row.words.size())),
              row.mask);
  }
  const std::uint32_t one = 0x7;
  EXPECT_EQ(StreamFlagMajority(&one, -1), 0u);
}

}  // namespace
