// The application peer on the SSO command router: the configuration answer, quality reports
// decoded with their types, uploads, switches, and malformed bodies refused.

#include <gtest/gtest.h>

#include <string>

#include "tests/peer/avapp/AvAppPeer.h"
#include "tests/peer/avapp/AvQualityDecoders.h"
#include "tests/peer/detail/ProtoWire.h"
#include "tests/peer/sso/SsoCommandRouter.h"

namespace peer::avapp {
namespace {

using peer::detail::BytesField;
using peer::detail::Frame;
using peer::detail::VarintField;

std::string AvAppRequest(const std::string& cmd, const std::string& body) {
  peer::sso::SsoRequestFrame f;
  f.encryptType = 0;
  f.command = cmd;
  f.account = "1001";
  f.body = body;
  return peer::sso::EncodeRequest(f, peer::sso::kZeroKey);
}

bool AvAppAnswered(const peer::sso::SsoAnswer& a, const std::string& framedBody) {
  return a.frames.size() == 1 && a.frames[0].find(framedBody) != std::string::npos;
}

TEST(AvAppPeerTest, ServesConfigurationReportsAndUploadsOnTheRouter) {
  peer::sso::SsoPeerAccounts accounts;
  peer::sso::SsoCommandRouter router(accounts, [] { return std::int64_t{0}; });
  AvAppPeer app;
  app.AddUploadCommand("up.load");
  app.Attach(router);

  // By default a configuration the media engine takes: result 0, body type 2.
  const std::string accepted =
      AvAppPeer::ConfigBytes(0, AvAppPeer::kConfigBodyType, AvAppPeer::ConfigBody(0));
  EXPECT_TRUE(AvAppAnswered(router.Handle(AvAppRequest(AvAppPeer::kConfigCmd, Frame("ask"))),
                            Frame(accepted)));
  std::uint32_t result = 9;
  std::uint32_t type = 9;
  std::string body;
  app.SetConfig(1, 3, "x");
  ASSERT_TRUE(AvAppPeer::ParseConfig(AvAppPeer::ConfigBytes(1, 3, "x"), &result, &type, &body));
  EXPECT_EQ(result, 1u);
  EXPECT_EQ(type, 3u);
  EXPECT_FALSE(AvAppPeer::ParseConfig("\xff\xff", &result, &type, &body));
  EXPECT_FALSE(AvAppPeer::ParseConfig(VarintField(1, 0), &result, &type, &body));  // no type

  const std::string report =
      VarintField(1, 7) + BytesField(6, VarintField(1, 3) + BytesField(2, "stats"));
  EXPECT_TRUE(AvAppAnswered(router.Handle(AvAppRequest(AvAppPeer::kQualityCmd, Frame(report))),
                            Frame(VarintField(1, 0) + BytesField(2, ""))));
  // A report without its content, or cut short, is answered with an error and not recorded.
  for (const std::string& bad : {Frame(VarintField(1, 7)), Frame(std::string("\x32\x05", 2))}) {
    EXPECT_TRUE(AvAppAnswered(router.Handle(AvAppRequest(AvAppPeer::kQualityCmd, bad)),
                              Frame(VarintField(1, 1) + BytesField(2, "malformed report"))));
  }
  EXPECT_EQ(router.Handle(AvAppRequest("up.load", Frame("blob"))).frames.size(), 1u);
  app.SetSilent("up.load");
  EXPECT_TRUE(router.Handle(AvAppRequest("up.load", Frame("again"))).frames.empty());

  auto got = app.received();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].command, AvAppPeer::kConfigCmd);
  EXPECT_EQ(got[0].body, "ask");
  EXPECT_EQ(got[1].qualityType, 3u);
  EXPECT_EQ(got[1].qualityData, "stats");
  EXPECT_EQ(got[2].body, "blob");
  EXPECT_EQ(got[3].body, "again");
  // An unknown command through the direct front.
  EXPECT_EQ(app.Handle("no.such", "").code, 1);
}

TEST(AvQualityDecodersTest, ReportsDecodeIntoPlainRecordsAndWrongShapesAreRefused) {
  // A node report: basic info (identifier, tiny id), a stop path, two remote users.
  const std::string node = BytesField(1, BytesField(10, "stu01") + VarintField(11, 1ull << 40)) +
                           BytesField(8, VarintField(1, 50000) + VarintField(4, 65536)) +
                           BytesField(11, VarintField(1, 7)) + BytesField(11, VarintField(1, 8)) +
                           BytesField(16, VarintField(1, 0xFFFFFFFFu));
  NodeReportRecord n;
  ASSERT_TRUE(DecodeNodeReport(node, &n));
  EXPECT_EQ(n.records[1].texts[10], "stu01");
  EXPECT_EQ(n.records[1].numbers[11], 1ull << 40);
  EXPECT_EQ(n.records[8].numbers[1], 50000u);
  EXPECT_EQ(n.records[16].numbers[1], 0xFFFFFFFFu);
  EXPECT_EQ(n.videoRecvCount, 2u);
  EXPECT_EQ(n.records.count(11), 0u);

  const std::string stats = BytesField(1, VarintField(2, 4) + BytesField(6, "AP_WIFI")) +
                            BytesField(13, BytesField(1, "Student")) +
                            BytesField(14, VarintField(4, 9));
  StatsReportRecord st;
  ASSERT_TRUE(DecodeStatsReport(stats, &st));
  EXPECT_EQ(st.records[1].numbers[2], 4u);
  EXPECT_EQ(st.records[1].texts[6], "AP_WIFI");
  EXPECT_EQ(st.records[13].texts[1], "Student");
  EXPECT_EQ(st.recvNodeReportCount, 1u);

  const struct {
    const char* name;
    std::uint32_t type;
    std::string data;
    bool fits;
  } rows[] = {
      {"node report", 2, node, true},
      {"statistics", 3, stats, true},
      {"an empty record of its own", 2, BytesField(14, ""), true},
      {"node report as statistics", 3, BytesField(16, ""), false},
      {"empty", 2, "", false},
      {"a varint at the top", 3, VarintField(1, 4), false},
      {"cut short", 2, std::string("\x0a\x05\x52", 3), false},
      {"a record that is no message", 3, BytesField(1, "\xff"), false},
      {"other types pass", 1, "anything", true},
  };
  for (const auto& row : rows)
    EXPECT_EQ(QualityReportFits(row.type, row.data), row.fits) << row.name;

  // Both fronts record whether the report fits its type.
  AvAppPeer app;
  app.HandleQuality(2, node);
  app.HandleQuality(3, "three");
  auto got = app.receivedOf(AvAppPeer::kQualityCmd);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].reportFits);
  EXPECT_FALSE(got[1].reportFits);
}

}  // namespace
}  // namespace peer::avapp
