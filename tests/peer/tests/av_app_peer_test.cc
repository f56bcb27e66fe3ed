// The application peer on the SSO command router: the configuration answer, quality reports
// decoded with their types, uploads, switches, and malformed bodies refused.

#include <gtest/gtest.h>

#include <string>

#include "tests/peer/avapp/AvAppPeer.h"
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
  const std::string accepted = AvAppPeer::ConfigBytes(0, AvAppPeer::kConfigBodyType, "config");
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

}  // namespace
}  // namespace peer::avapp
