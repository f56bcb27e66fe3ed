// The speed test's statistics of one access point, its run counters and the name tables.
#include <gtest/gtest.h>

#include "kivra/KivraSpeedTestRecords.h"

namespace kivra {
namespace {

// An access point whose probes were sent at 1000 ms and answered after `rtts` (nullopt: lost).
SpeedAccessInf SpeedStatsAccess(const std::vector<std::optional<uint32_t>>& rtts,
                                std::vector<uint32_t> up, std::vector<uint32_t> recv,
                                uint32_t testCnt) {
  SpeedAccessInf a;
  a.test_cnt = testCnt;
  for (size_t i = 0; i < rtts.size(); ++i) {
    SpeedTestPbPkg p;
    p.seq = i;
    // Send times rise by 1 ms per probe. The absolute value does not matter to the expected
    // figures, because the round trip comes back as receive minus send, which is exactly the given
    // rtt.
    p.send_timestamp = 1'700'000'000'000ull + i;
    // Tests whether a value is present, not whether it is non-zero: O(0) is an answered probe
    // whose two times are equal, and only an empty optional is a lost one.
    if (rtts[i]) {
      p.isRecv = true;
      p.recv_timestamp = p.send_timestamp + *rtts[i];
      // Each answered probe carries the same full uplink list, so the expected figures do not
      // depend on which reply the statistics read it from. With every probe lost the list reaches
      // nobody, whatever was passed as up.
      p.up_seqs = up;
    }
    a.send_pkg_items.push_back(p);
  }
  // The reply list is given separately and is not derived from rtts. Round-trip figures follow the
  // probes and downlink losses follow this list, so a row may leave the two out of step when it
  // checks only one of them.
  a.recv_pkg_seq = std::move(recv);
  return a;
}

// Each row builds one access point, runs the statistics on it and checks only the fields the row
// is about. Ratios such as upLoss are in ten-thousandths, and a row with more uplink entries than
// planned probes must give 0 and not an unsigned wrap-around.
TEST(SpeedStats, EdgeCaseTable) {
  using O = std::optional<uint32_t>;
  struct Row {
    const char* name;
    SpeedAccessInf access;
    std::function<void(const SpeedTestResultItem&)> check;
  } rows[] = {
      {"rtt 10, 30, 25", SpeedStatsAccess({O(10), O(30), O(25)}, {0, 1, 2}, {0, 1, 2}, 3),
       [](const SpeedTestResultItem& r) {
         EXPECT_EQ(r.minRtt, 10u);
         EXPECT_EQ(r.maxRtt, 30u);
         // The sum 65 over 3 replies is 21.67, so the average is rounded and not cut to 21.
         EXPECT_EQ(r.avgRtt, 22u) << "21.67 rounds to 22";
         EXPECT_EQ(r.rtt0_50, 3u);
         // Jitter is the distance between neighbouring round trips: from 10 to 30 is 20, which
         // already belongs to the 20-50 range, and from 30 to 25 is 5. Three replies therefore
         // give two jitter entries.
         EXPECT_EQ(r.jitter20_50, 1u);
         EXPECT_EQ(r.jitter0_20, 1u);
       }},
      {"first rtt 0", SpeedStatsAccess({O(0), O(70), O(20)}, {0}, {0}, 3),
       [](const SpeedTestResultItem& r) {
         EXPECT_EQ(r.minRtt, 20u) << "the second probe set both, the third lowered min";
         EXPECT_EQ(r.maxRtt, 70u);
         EXPECT_EQ(r.rtt50_100, 1u);
         // The steps 0 to 70 and 70 to 20 are 70 and 50, both in this range since its lower edge
         // is included. The zero round trip still counts as a neighbour here, although it does not
         // survive as the minimum.
         EXPECT_EQ(r.jitter50_100, 2u);
       }},
      {"range edges",
       SpeedStatsAccess({O(49), O(50), O(199), O(299), O(699), O(999), O(1000), O(0x80000000u)},
                        {}, {}, 8),
       [](const SpeedTestResultItem& r) {
         // Lower edges belong to a range and upper edges to the next: 49 stays here while 50 opens
         // 50-100. The values 199, 299, 699 and 999 are the last ones of their ranges, and 1000 is
         // the first of the open one.
         EXPECT_EQ(r.rtt0_50, 1u);
         EXPECT_EQ(r.rtt50_100, 1u);
         EXPECT_EQ(r.rtt100_200, 1u);
         EXPECT_EQ(r.rtt200_300, 1u);
         EXPECT_EQ(r.rtt300_700, 1u);
         EXPECT_EQ(r.rtt700_1000, 1u);
         EXPECT_EQ(r.rtt1000, 1u) << "2^31 and more falls in no range";
         // The steps are 1, 149, 100, 400, 300, 1 and 2147482648. Only the last passes 800, and
         // being 2^31 - 1000 it is still below the bound that shuts 2^31 out of the round-trip
         // ranges.
         EXPECT_EQ(r.jitter800, 1u);
       }},
      {"losses", SpeedStatsAccess({O(5), O(5), O(5), O(5), O(5), O(5), O(5), O(5), {}, {}},
                                  {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5}, 10),
       [](const SpeedTestResultItem& r) {
         // Ten probes were planned and eight stand in the uplink list: 2 of 10 is 2000.
         EXPECT_EQ(r.upLoss, 2000u);
         // Measured against the eight that arrived, not the ten planned: six replies came back,
         // and 2 of 8 is 2500.
         EXPECT_EQ(r.dwLoss, 2500u);
       }},
      {"uplink 0 1 2 5 of 8", SpeedStatsAccess({O(1), {}, {}, {}, {}, {}, {}, {}}, {0, 1, 2, 5},
                                               {0}, 8),
       [](const SpeedTestResultItem& r) {
         EXPECT_EQ(r.upConsLoss0, 2u);
         // Two runs of two: 3 and 4 are missing between 2 and 5, and 6 and 7 are missing after the
         // last entry, which shows only against the planned count of 8.
         EXPECT_EQ(r.upConsLoss2, 2u);
         EXPECT_EQ(r.upConsLoss1 + r.upConsLoss3 + r.upConsLossb3, 0u);
       }},
      {"uplink 3 4 of 5", SpeedStatsAccess({O(1), {}, {}, {}, {}}, {3, 4}, {}, 5),
       [](const SpeedTestResultItem& r) {
         EXPECT_EQ(r.upConsLoss0, 2u);
         // Probes 0, 1 and 2 are missing before the first entry, so a loss at the start counts as
         // a run too.
         EXPECT_EQ(r.upConsLoss3, 1u);
         EXPECT_EQ(r.dwLoss, 0u) << "no reply list";
       }},
      {"replies 0 1 5 6 of 0-6", SpeedStatsAccess({O(1), O(1), {}, {}, {}, O(1), O(1)},
                                                  {0, 1, 2, 3, 4, 5, 6}, {0, 1, 5, 6}, 7),
       [](const SpeedTestResultItem& r) {
         EXPECT_EQ(r.dwConsLoss0, 4u);
         // Numbers 2, 3 and 4 arrived on the uplink but have no reply, which makes one run of
         // three between 1 and 5.
         EXPECT_EQ(r.dwConsLoss3, 1u);
         EXPECT_EQ(r.dwConsLoss1 + r.dwConsLoss2 + r.dwConsLossb3, 0u);
       }},
      {"disorder", SpeedStatsAccess({O(1), O(1), O(1), O(1)}, {0, 2, 1, 3}, {0, 2, 1, 3}, 4),
       [](const SpeedTestResultItem& r) {
         // In 0, 2, 1, 3 only the step from 2 to 1 goes backwards, so there is one disorder and
         // not two displaced entries.
         EXPECT_EQ(r.dwDisorder, 1u);
         EXPECT_EQ(r.upDisorder, 1u);
         EXPECT_EQ(r.dwSeqs, (std::vector<uint32_t>{0, 2, 1, 3}));
       }},
      {"more uplink entries than planned", SpeedStatsAccess({O(1)}, {0, 1, 2, 3}, {0}, 2),
       [](const SpeedTestResultItem& r) { EXPECT_EQ(r.upLoss, 0u); }},
      {"no reply at all", SpeedStatsAccess({{}, {}}, {}, {}, 2),
       [](const SpeedTestResultItem& r) {
         // With nothing answered the average must not divide by zero. The uplink loss stays 0 as
         // well, because no reply brought an uplink list to judge by.
         EXPECT_EQ(r.avgRtt, 0u);
         EXPECT_EQ(r.upLoss, 0u);
         EXPECT_FALSE(r.accessIsp) << "no names";
       }},
      {"no uplink list: no gaps", SpeedStatsAccess({O(1), O(2)}, {}, {0, 1}, 2),
       [](const SpeedTestResultItem& r) {
         EXPECT_EQ(r.upConsLoss0 + r.upConsLoss1 + r.upConsLoss2 + r.upConsLoss3 +
                       r.upConsLossb3,
                   0u);
         // Here replies did come but their uplink list is empty, so both planned probes count as
         // lost: 2 of 2 is 10000. Compare the row without any reply, which gives 0.
         EXPECT_EQ(r.upLoss, 10000u);
         EXPECT_EQ(r.dwLoss, 0u);
         EXPECT_EQ(r.accessIsp, std::optional<std::string>("未识别"));
       }},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh item for each row: the range and run counters are added to, so a shared one would
    // carry counts into the next row.
    SpeedTestResultItem item;
    KivraTools::statistics(row.access, item);
    row.check(item);
  }
  SpeedTestResultItem counters;
  // 7 and 4 both land in the "more than three" counter, 0 has a counter of its own and the
  // negative length is ignored.
  for (int len : {7, -1, 4, 0}) KivraTools::setUpConsLoss(len, counters);
  EXPECT_EQ(counters.upConsLossb3, 2u);
  EXPECT_EQ(counters.upConsLoss0, 1u);
  KivraTools::setDwConsLoss(2, counters);
  EXPECT_EQ(counters.dwConsLoss2, 1u);
}

TEST(SpeedStats, NameTables) {
  // A code without an entry comes back as its own decimal text. That fallback is what most checks
  // in this test lean on.
  EXPECT_EQ(KivraCIISwitchManager::ispSwitchWithCode(40), "40");
  EXPECT_EQ(KivraCIISwitchManager::ispSwitchWithCode(0), "未识别");
  EXPECT_EQ(KivraCIISwitchManager::ispSwitchWithCode(39), "多通教育网");
  EXPECT_EQ(KivraCIISwitchManager::ispSwitchWithCode(-1), "-1");
  EXPECT_EQ(KivraCIISwitchManager::idcSwitchWithCode(31), "上海市");
  EXPECT_EQ(KivraCIISwitchManager::idcSwitchWithCode(92), "澳门特别行政区");
  EXPECT_EQ(KivraCIISwitchManager::idcSwitchWithCode(99), "99");
  // Zero is an ordinary unknown code in the country table, while the table of ispSwitchWithCode
  // has an entry for it.
  EXPECT_EQ(KivraCIISwitchManager::countrySwitchWithCode(0), "0");
  const std::pair<int, const char*> own[] = {
      {156, "中国"}, {158, "台湾"}, {344, "香港"}, {446, "澳门"}, {840, "美国"}, {826, "英国"},
      {392, "日本"}, {410, "韩国"}, {180, "刚果(金)"}, {744, "斯瓦尔巴群岛和 扬马延岛"}};
  for (auto [code, name] : own) EXPECT_EQ(KivraCIISwitchManager::countrySwitchWithCode(code), name);
  const int keys[] = {4, 8, 10, 12, 16, 20, 24, 28, 31, 32, 36, 40, 44, 48, 50, 51, 52, 56, 60,
                      64, 68, 70, 72, 74, 76, 84, 86, 90, 92, 96, 100, 104, 108, 112, 116, 120,
                      124, 132, 136, 140, 144, 148, 152, 156, 158, 162, 166, 170, 174, 175, 178,
                      180, 184, 188, 191, 192, 196, 203, 204, 208, 212, 214, 218, 222, 226, 231,
                      232, 233, 234, 238, 239, 242, 246, 248, 250, 254, 258, 260, 262, 266, 268,
                      270, 275, 276, 288, 292, 296, 300, 304, 308, 312, 316, 320, 324, 328, 332,
                      334, 336, 340, 344, 348, 352, 356, 360, 364, 368, 372, 376, 380, 384, 388,
                      392, 398, 400, 404, 408, 410, 414, 417, 418, 422, 426, 428, 430, 434, 438,
                      440, 442, 446, 450, 454, 458, 462, 466, 470, 474, 478, 480, 484, 492, 496,
                      498, 499, 500, 504, 508, 512, 516, 520, 524, 528, 533, 535, 540, 548, 554,
                      558, 562, 566, 570, 574, 578, 580, 581, 583, 584, 585, 586, 591, 598, 600,
                      604, 608, 612, 616, 620, 624, 626, 630, 634, 638, 642, 643, 646, 652, 654,
                      659, 660, 662, 663, 666, 670, 674, 678, 682, 686, 688, 690, 694, 702, 703,
                      704, 705, 706, 710, 716, 724, 728, 729, 732, 740, 744, 748, 752, 756, 760,
                      762, 764, 768, 772, 776, 780, 784, 788, 792, 795, 796, 798, 800, 804, 807,
                      818, 826, 831, 832, 833, 834, 840, 850, 854, 858, 860, 862, 876, 882, 887,
                      894};
  // Guards the list above, so that a key dropped while editing does not quietly shrink the
  // coverage.
  EXPECT_EQ(std::size(keys), 247u);
  // Since an unknown code returns its own number, any other text proves that the code has an
  // entry. The exact names are compared only for the codes in own.
  for (int k : keys)
    EXPECT_NE(KivraCIISwitchManager::countrySwitchWithCode(k), std::to_string(k)) << k;
  EXPECT_EQ(KivraCIISwitchManager::countrySwitchWithCode(530), "530") << "not in the table";
  EXPECT_EQ(kivraDottedAddress(0x04030201), "1.2.3.4");
}

}  // namespace
}  // namespace kivra
