// The quality-report request body of the HTTPS channel: its exact bytes for fixed inputs, an
// empty report, and what changes between two builds of one report.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "av/client/IMChannel/http/IMQualityReport.h"
#include "proto/orlet/quality_report.pb.h"

namespace {

// Splits each byte into its high and low four bits and looks both up; a space goes before every
// byte but the first.
std::string QbodyHex(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

TEST(QualityBody, GoldenBytesAndEmptyReport) {
  // A fixed random value makes the bytes repeatable. The replacement stays in force until nullptr
  // is set at the end of the test.
  morvane::av::SetIMQualityReportRandomForTesting([] { return 4u; });
  std::string out;
  ASSERT_TRUE(morvane::av::BuildIMQualityReport({'A', 'B'}, 2, 1, 2, 3, &out));
  // The nested lengths must add up: 16 is 22 bytes, made of 12 for the device, 6 for the system
  // and 4 for the network, each with its tag and length.
  EXPECT_EQ(QbodyHex(out),
            "08 01 10 02 18 03 20 04 "                          // app id, tiny id, time, random
            "2A 16 0A 0A 08 02 12 00 1A 00 22 00 2A 00 "        // device: type 2, four empty texts
            "12 04 08 02 12 00 1A 02 08 05 "                    // system 2 "", network 5
            "32 06 08 02 12 02 41 42");                         // report type 2, bytes "AB"

  ASSERT_TRUE(morvane::av::BuildIMQualityReport({}, 3, 1, 2, 3, &out));
  morvane::im::quality::report::ReqBody body;
  ASSERT_TRUE(body.ParseFromString(out));
  EXPECT_EQ(body.report_content().report_type(), 3u);
  // An empty report still sends its data field, present with no bytes, rather than leaving it out.
  EXPECT_TRUE(body.report_content().has_report_data());
  EXPECT_EQ(body.report_content().report_data(), "");
  morvane::av::SetIMQualityReportRandomForTesting(nullptr);
}

TEST(QualityBody, TwoBuildsDifferOnlyInTimeAndRandom) {
  std::uint32_t next = 100;
  // The counter gives 100 to the first build and 101 to the second, so the random fields are sure
  // to differ.
  morvane::av::SetIMQualityReportRandomForTesting([&next] { return next++; });
  const std::vector<std::uint8_t> report = {1, 2, 3, 4, 5};
  std::string first, second;
  ASSERT_TRUE(morvane::av::BuildIMQualityReport(report, 2, 1400000001, 144115188075855872ull,
                                                1765800000, &first));
  ASSERT_TRUE(morvane::av::BuildIMQualityReport(report, 2, 1400000001, 144115188075855872ull,
                                                1765800001, &second));
  morvane::im::quality::report::ReqBody a, b;
  ASSERT_TRUE(a.ParseFromString(first));
  ASSERT_TRUE(b.ParseFromString(second));
  EXPECT_NE(a.report_time(), b.report_time());
  EXPECT_NE(a.report_seq(), b.report_seq());
  // Once these two fields are made equal, identical bytes prove that nothing else changed between
  // the builds.
  b.set_report_time(a.report_time());
  b.set_report_seq(a.report_seq());
  EXPECT_EQ(a.SerializeAsString(), b.SerializeAsString());
  // The replacement refers to the local counter, so it has to go before this function returns.
  morvane::av::SetIMQualityReportRandomForTesting(nullptr);
}

}  // namespace
