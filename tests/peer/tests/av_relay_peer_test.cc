// The relay, group-video and side-service peers against hand-written requests: decoding,
// answers, and malformed input refused without reading past the end.

#include <gtest/gtest.h>

#include <string>

#include "tests/peer/detail/ProtoWire.h"
#include "tests/peer/sso/AvRelayPeer.h"
#include "tests/peer/sso/AvServicesPeer.h"
#include "tests/peer/sso/CommOprPeer.h"
#include "tests/peer/sso/SsoCommandRouter.h"

namespace peer::sso {
namespace {

using peer::detail::BytesField;
using peer::detail::Frame;
using peer::detail::VarintField;

std::string AvPeerRequest(const std::string& cmd, const std::string& body) {
  SsoRequestFrame f;
  f.encryptType = 0;
  f.command = cmd;
  f.account = "1001";
  f.body = body;
  return EncodeRequest(f, kZeroKey);
}

std::string AvPeerCommOpr(std::uint16_t subCmd, const std::string& head, const std::string& body) {
  std::string f(10, '\0');
  f += static_cast<char>(subCmd >> 8);
  f += static_cast<char>(subCmd);
  f += std::string("\x00\x00\x00\x00\x00\x00\x03\xe9", 8);
  f += '\x01';
  f += '0';
  f += std::string("\x00\x00\x00\x06", 4);
  f += '(';
  for (size_t n : {head.size(), body.size()})
    for (int i = 3; i >= 0; --i) f += static_cast<char>(n >> (8 * i));
  return f + head + body + ")";
}

TEST(AvRelayPeerTest, DecodesEnvelopesConversionsAndFrames) {
  SsoPeerAccounts accounts;
  SsoCommandRouter router(accounts, [] { return std::int64_t{0}; });
  peer::group::GroupPeer users(router);
  AvRelayPeer relay(router, users);
  users.AddUser({"36862", 7, "bob", 2002, 0});
  const std::string stream = AvPeerCommOpr(0x140, VarintField(1, 6),
                                           BytesField(6, VarintField(1, 1) + BytesField(4, "c")));
  const std::string env = BytesField(1, VarintField(1, 77)) + BytesField(2, stream);
  EXPECT_EQ(router.Handle(AvPeerRequest(AvRelayPeer::kVideoInfoCmd, Frame(env))).frames.size(), 1u);
  EXPECT_EQ(router
                .Handle(AvPeerRequest(AvRelayPeer::kTinyIdToUserIdCmd,
                                      Frame(BytesField(2, std::string("\xd2\x0f", 2)))))
                .frames.size(),
            1u);
  auto got = relay.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].sdkAppId, 77u);
  EXPECT_TRUE(got[0].framed);
  auto reqs = relay.commOpr().requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].wellFormed);
  EXPECT_EQ(reqs[0].subCmd, 0x140);
  EXPECT_EQ(reqs[0].tinyId, 1001u);
  EXPECT_EQ(reqs[0].roomId, 6u);
  EXPECT_EQ(reqs[0].head.at(1), 6u);
  EXPECT_EQ(reqs[0].strings.at(4), std::vector<std::string>{"c"});
  EXPECT_EQ(got[1].tinyIds, std::vector<std::uint64_t>{2002}) << "packed form read";
}

TEST(AvRelayPeerTest, MalformedInputIsRefused) {
  const std::string good =
      AvPeerCommOpr(0x142, VarintField(1, 5), BytesField(5, VarintField(1, 2)));
  for (size_t cut = 0; cut < good.size(); ++cut) {
    CommOprPeer::Request r;
    const bool ok = CommOprPeer::ParseRequest(good.substr(0, cut), &r);
    EXPECT_TRUE(!ok || !r.wellFormed) << cut;
  }
  CommOprPeer::Request full;
  EXPECT_TRUE(CommOprPeer::ParseRequest(good, &full));
  EXPECT_TRUE(full.wellFormed);

  const std::string env = Frame(BytesField(1, VarintField(1, 1)) + BytesField(2, "x"));
  for (size_t cut = 0; cut < env.size(); ++cut) {
    AvRelayPeer::Received r;
    AvRelayPeer::ParseRequest(AvRelayPeer::kVideoAppCmd, env.substr(0, cut), &r);
  }
  AvRelayPeer::Received bad;
  EXPECT_FALSE(AvRelayPeer::ParseRequest(AvRelayPeer::kVideoAppCmd,
                                         std::string("\x00\x00\x00\x07\x0a\x7f\x01", 7), &bad));
}

TEST(AvRelayPeerTest, SideServicesRecordAndAnswerAsSwitched) {
  SsoPeerAccounts accounts;
  SsoCommandRouter router(accounts, [] { return std::int64_t{0}; });
  AvServicesPeer services(router);
  const std::string cmd = "im_open_status.stat_background";
  const std::string body = Frame(VarintField(1, 3) + VarintField(2, 4));
  EXPECT_EQ(router.Handle(AvPeerRequest(cmd, body)).frames.size(), 1u);
  services.SetFault(cmd, AvServicesPeer::Fault::kSilence);
  EXPECT_TRUE(router.Handle(AvPeerRequest(cmd, body)).frames.empty());
  services.SetFault(cmd, AvServicesPeer::Fault::kShort);
  EXPECT_EQ(router.Handle(AvPeerRequest(cmd, "xy")).frames.size(), 1u);
  auto got = services.receivedOf(cmd);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].framed);
  EXPECT_EQ(got[0].numbers.at(2), std::vector<std::uint64_t>{4});
  EXPECT_FALSE(got[2].framed);
}

}  // namespace
}  // namespace peer::sso
