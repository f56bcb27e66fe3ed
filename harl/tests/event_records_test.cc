// The parameter packer and the four connection event records: packing and bounded unpacking,
// the TCP-to-HTTP fail codes, the HTTP-to-TCP report and the daily decode counters' file.

#include <gtest/gtest.h>

#include "harl/net/HavrelEventReporter.h"
#include "harl/tests/TestSupport.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Value.h"

namespace harl {
namespace {

using Packer = HarlHavrelParamPacker;

TEST(EventRecordsTest, PackerCountsOnlyNumbersAndTextsAndStopsAtTheEndOfTheText) {
  Packer p;
  EXPECT_EQ(p.pack({{"cost", std::int64_t{42}},
                    {"ip", std::string("1.2.3.4")},
                    {"skipped", std::monostate{}}}),
            "2#cost#n#42#ip#s#1.2.3.4#");
  auto back = p.unpack(p.str);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(std::get<std::int64_t>(back[0].second), 42);
  EXPECT_EQ(std::get<std::string>(back[1].second), "1.2.3.4");

  struct Row {
    const char* text;
    size_t entries;
  } rows[] = {
      {"5#a#n#1#", 1},        // a count above the entries
      {"2#a#n#1#b#s#x", 1},   // the last "#" is missing
      {"2#a#q#1#b#s#x#", 0},  // an unknown letter ends the reading
      {"1#a#n#12x#", 0},      // not a number
      {"", 0},
      {"#", 0},
      {"99999999999999999999#", 0},
  };
  for (const auto& row : rows) EXPECT_EQ(p.unpack(row.text).size(), row.entries) << row.text;
  std::size_t next = 0;
  char c = 0;
  EXPECT_TRUE(Packer::getChar("s#rest", 0, &c, &next));
  EXPECT_EQ(c, 's');
  EXPECT_EQ(next, 2u);
  EXPECT_FALSE(Packer::getChar("s#", 2, &c, &next));
}

TEST(EventRecordsTest, TcpToHttpFailCodes) {
  platform::ManualClock clock;
  struct Row {
    std::vector<int> states;
    int failCode;
    int netErrors;
  } rows[] = {
      {{8, 5}, 171, 1}, {{5, 8}, 171, 1}, {{4}, 176, 0},     {{4, 8}, 172, 0}, {{6, 4}, 179, 0},
      {{7}, 180, 0},    {{5, 9}, 178, 1}, {{11, 4}, 173, 0}, {{10}, 177, 0},   {{}, 170, 0},
  };
  for (const auto& row : rows) {
    HarlHavrelEvent_ConnTcpToHttp e(&clock);
    e.startEvent(true, "classroom");
    for (int s : row.states) e.updateEvent(s, "info", false);
    EXPECT_EQ(e.failCode, row.failCode) << ::testing::PrintToString(row.states);
    EXPECT_EQ(e.netErrorCount, row.netErrors);
  }
  HarlHavrelEvent_ConnTcpToHttp e(&clock);
  e.startEvent(false, "carrier");
  e.updateEvent(5, "i2:", true);
  e.updateEvent_SetNetIP("10.0.0.9", 1);  // no HTTP address yet: the event stays open
  EXPECT_TRUE(e.lastReport.empty());
  e.updateEvent_HttpIP("127.0.0.1", 14080);
  e.updateEvent_SetNetIP("10.0.0.9", 1);
  EXPECT_EQ(e.lastReport["param_Info"], "10.0.0.9|1|i2:127.0.0.1|14080|http|0|xg|carrier");
  EXPECT_TRUE(e.eventName.empty());
}

TEST(EventRecordsTest, HttpToTcpReportsOnceTheNetworkAddressIsKnown) {
  platform::ManualClock clock;
  HarlHavrelEvent_ConnHttpToTcp e(&clock);
  e.startEvent(true, "classroom", "127.0.0.1", 14080);
  e.updateEventHttp(3, 2, 40);
  e.updateEventTcp("127.0.0.1", 14000);  // no network address: nothing
  EXPECT_TRUE(e.lastReport.empty());
  e.updateEventHttp_SetNetIP("10.0.0.9", 14080);
  e.updateEventTcpCheckOk();
  e.updateEventTcp("127.0.0.1", 14000);
  EXPECT_EQ(e.lastReport["param_Info"],
            "10.0.0.9|14080|127.0.0.1|14080|127.0.0.1|14000|1|wifi|classroom|3|2|40");
  EXPECT_TRUE(e.eventName.empty());
  EXPECT_TRUE(e.httpIP.empty());
  e.updateEventHttp(9, 9, 9);  // no event open
  EXPECT_EQ(e.sendNum, 3);
}

class DecPackTest : public testing::HomeFixture {};

TEST_F(DecPackTest, CountersSaveEveryTenMinutesAndReportTheDayThatEnded) {
  platform::ManualClock clock(1'700'000'000'000);
  const std::string path = home_ + "/decpack.json";
  {
    HarlHavrelEvent_DecPack d(path, &clock);
    d.incTotalCount();  // the first count saves
    d.incKeyFailCount1();
    d.incKeySuccessCount2();
    platform::Value v;
    std::string text;
    ASSERT_TRUE(platform::Paths::readFile(path, &text));
    ASSERT_TRUE(platform::Value::fromJson(text, &v));
    EXPECT_EQ(*v["TotalCount"].asInt(), 1);
    clock.advance(std::chrono::seconds(601));
    d.incTotalCount();
    ASSERT_TRUE(platform::Paths::readFile(path, &text));
    ASSERT_TRUE(platform::Value::fromJson(text, &v));
    EXPECT_EQ(*v["TotalCount"].asInt(), 2);
    EXPECT_EQ(*v["KeyFailCount1"].asInt(), 1);
    EXPECT_EQ(*v["KeySuccessCount2"].asInt(), 1);
  }
  // A later run loads the counters; the next day reports the old one and starts again.
  HarlHavrelEvent_DecPack d(path, &clock);
  const std::string date = [&] {
    platform::Value v;
    std::string text;
    platform::Paths::readFile(path, &text);
    platform::Value::fromJson(text, &v);
    return *v["EventDate"].asString();
  }();
  clock.advance(std::chrono::hours(24));
  d.incNullKeyFailCount();
  EXPECT_EQ(d.lastReport["param_appSpec"], date + "|2|1|0|0|1");
  EXPECT_EQ(d.totalCount, 0);
  EXPECT_EQ(d.nullKeyFailCount, 1);
  EXPECT_NE(d.eventDate, date);
}

}  // namespace
}  // namespace harl
