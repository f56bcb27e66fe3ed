// The relay, group-video and side-service peers against hand-written requests: decoding,
// answers, and malformed input refused without reading past the end.

#include <gtest/gtest.h>

#include <string>

#include "tests/peer/avapp/AvIdTable.h"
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

// The conversions answer from the group peer's users through the identifier table: each
// direction's switches answer a subset, omit the identifiers, fail or delay, and leave the
// other direction alone.
TEST(AvRelayPeerTest, ConversionsFollowTheTableSwitchesPerDirection) {
  using peer::avapp::AvIdTable;
  SsoPeerAccounts accounts;
  SsoCommandRouter router(accounts, [] { return std::int64_t{0}; });
  peer::group::GroupPeer users(router);
  AvRelayPeer relay(router, users);
  users.AddUser({"36862", 7, "bob", 2002, 0});
  users.AddUser({"36862", 7, "ann", 2003, 0});
  auto user = [](const std::string& id, std::uint64_t tiny, bool named) {
    return BytesField(2, BytesField(1, "36862") + VarintField(2, 7) +
                             (named ? BytesField(3, id) : std::string()) + VarintField(4, tiny) +
                             VarintField(5, 0));
  };
  const std::string toTiny = Frame(BytesField(2, BytesField(3, "bob")) +
                                   BytesField(2, BytesField(3, "ann")) +
                                   BytesField(2, BytesField(3, "nobody")));
  const std::string toId = Frame(BytesField(2, std::string("\xd2\x0f\xd3\x0f\x01", 5)));
  struct Row {
    const char* name;
    AvIdTable::Direction direction;
    AvIdTable::Switches switches;
    std::string tinyAnswer, idAnswer;  // the messages of the two answers
    std::int64_t tinyDelay, idDelay;
  };
  const std::string both = user("bob", 2002, true) + user("ann", 2003, true);
  const Row rows[] = {
      {"plain", AvIdTable::Direction::kToTinyId, {}, both, both, 0, 0},
      {"subset", AvIdTable::Direction::kToTinyId, {.leftOut = {"ann"}},
       user("bob", 2002, true), both, 0, 0},
      {"nameless", AvIdTable::Direction::kToIdentifier, {.omitUserId = true}, both,
       user("bob", 2002, false) + user("ann", 2003, false), 0, 0},
      {"failing", AvIdTable::Direction::kToIdentifier, {.errorCode = 9}, both,
       BytesField(1, VarintField(1, 9) + BytesField(2, "conversion failed")), 0, 0},
      {"delayed", AvIdTable::Direction::kToTinyId, {.delayMs = 250}, both, both, 250, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    relay.ids().SetSwitches(AvIdTable::Switches{});
    relay.ids().SetSwitches(row.direction, row.switches);
    SsoAnswer a = router.Handle(AvPeerRequest(AvRelayPeer::kUserIdToTinyIdCmd, toTiny));
    ASSERT_EQ(a.frames.size(), 1u);
    EXPECT_TRUE(a.frames[0].ends_with(Frame(row.tinyAnswer)));
    EXPECT_EQ(a.delayMs, row.tinyDelay);
    SsoAnswer b = router.Handle(AvPeerRequest(AvRelayPeer::kTinyIdToUserIdCmd, toId));
    ASSERT_EQ(b.frames.size(), 1u);
    EXPECT_TRUE(b.frames[0].ends_with(Frame(row.idAnswer)));
    EXPECT_EQ(b.delayMs, row.idDelay);
  }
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
