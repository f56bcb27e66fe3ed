// The engine's shared helpers: the wall clock through the process clock, time texts in two time
// zones, and the two statistics folds. One process per case: the clock and TZ are process-wide.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "av/engine/RoomLogic/EngineHelpers.h"
#include "platform/Clock.h"

namespace {

using namespace morvane::av;

void SetZone(const char* zone) {
  setenv("TZ", zone, 1);
  tzset();
}

TEST(EngineHelpers, WallClockIsTheProcessClocks) {
  platform::ManualClock clock(1'765'000'000'123);
  platform::Clock::setProcessClockForTesting(&clock);
  EXPECT_EQ(GetTimeOfDayMs(), 1'765'000'000'123);
  clock.setWallMs(5);
  EXPECT_EQ(GetTimeOfDayMs(), 5);
  platform::Clock::setProcessClockForTesting(nullptr);
}

TEST(EngineHelpers, TimeTextsInTwoZones) {
  struct Row {
    const char* zone;
    std::uint64_t ms;
    std::int32_t kind;
    const char* text;
  };
  const Row rows[] = {
      {"UTC0", 1'797'139'594'007ull, 0, "2026/12/13 05:26:34.007"},
      {"UTC0", 1'797'139'594'007ull, 1, "05:26:34.007"},
      {"UTC0", 1'797'139'594'007ull, 2, "2026/12/13"},
      {"UTC0", 999, 1, "00:00:00.999"},
      {"UTC0", 999, 2, "1970/01/01"},
      {"CST-8", 1'797'139'594'007ull, 0, "2026/12/13 13:26:34.007"},
      {"CST-8", 999, 0, "1970/01/01 08:00:00.999"},
      {"CST-8", 1'797'139'594'007ull, 3, ""},
      {"CST-8", 1'797'139'594'007ull, -1, ""},
  };
  for (const Row& row : rows) {
    SetZone(row.zone);
    EXPECT_EQ(FormatTimeMs(row.ms, row.kind), row.text) << row.zone << " " << row.kind;
  }
  SetZone("UTC0");
  EXPECT_EQ(FormatDateTimeMs(999), "1970/01/01 00:00:00.999");
  EXPECT_EQ(FormatClockTimeMs(999), "00:00:00.999");
  EXPECT_EQ(FormatDateMs(999), "1970/01/01");
}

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
      {{0x2, 0x0}, 0x2},          // one of two is half
      {{0x4, 0x0, 0x0}, 0x0},     // one of three is not
      {{0xFF, 0xFC, 0x8}, 0x4},   // other bits ignored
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
