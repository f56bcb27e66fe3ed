// The wall clock through the process clock and the time texts in two time zones. One process per
// case: the clock and TZ are process-wide.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <string>

#include "avbase/common/TimeText.h"
#include "platform/Clock.h"

namespace {

using namespace morvane::av;

void SetZone(const char* zone) {
  setenv("TZ", zone, 1);
  tzset();
}

TEST(TimeText, WallClockIsTheProcessClocks) {
  platform::ManualClock clock(1'765'000'000'123);
  platform::Clock::setProcessClockForTesting(&clock);
  EXPECT_EQ(GetTimeOfDayMs(), 1'765'000'000'123);
  clock.setWallMs(5);
  EXPECT_EQ(GetTimeOfDayMs(), 5);
  platform::Clock::setProcessClockForTesting(nullptr);
}

TEST(TimeText, TimeTextsInTwoZones) {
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

}  // namespace
