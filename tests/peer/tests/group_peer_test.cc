// The group peer's change commands over the SSO command router: framed requests change the
// state, and malformed or truncated bodies of every command are answered without changing g1.

#include <gtest/gtest.h>

#include <string>

#include "tests/peer/detail/ProtoWire.h"
#include "tests/peer/group/GroupPeer.h"
#include "tests/peer/sso/SsoCommandRouter.h"

namespace peer::group {
namespace {

using peer::detail::BytesField;
using peer::detail::Frame;
using peer::detail::VarintField;

// Requests are always sent as account 1000, the first owner of g1. That is why a second change of
// owner is refused once 1002 has taken over.
std::string GpRequest(const std::string& cmd, const std::string& message) {
  peer::sso::SsoRequestFrame f;
  f.encryptType = 0;
  f.command = cmd;
  f.account = "1000";
  f.body = Frame(message);
  return peer::sso::EncodeRequest(f, peer::sso::kZeroKey);
}

// The members are built in declaration order and destroyed in reverse: the router refers to the
// accounts and the peer to the router, so moving one above what it uses would break the fixture.
class GroupPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 1002 is a known user but starts outside g1, so that the invitation has someone to add.
    for (auto [id, tiny] : std::vector<std::pair<std::string, std::uint64_t>>{
             {"owner", 1000}, {"u1", 1001}, {"u2", 1002}})
      peer_.AddUser(id, tiny);
    GroupPeer::Group g;
    g.type = "Public";
    g.owner = 1000;
    g.members[1000].role = 400;
    g.members[1001] = {};
    peer_.PutGroup("g1", g);
  }
  // Returns only how many frames came back, so 1 means answered, not accepted; the state of g1
  // tells the difference.
  std::size_t Send(const std::string& cmd, const std::string& message) {
    return router_.Handle(GpRequest(cmd, message)).frames.size();
  }
  peer::sso::SsoPeerAccounts accounts_;
  peer::sso::SsoCommandRouter router_{accounts_, [] { return std::int64_t{0}; }};
  GroupPeer peer_{router_};
};

TEST_F(GroupPeerTest, FramedChangesApplyToTheState) {
  const std::string g1 = BytesField(1, "g1");
  EXPECT_EQ(Send("group_open_svc.invite_join_group_member",
                 VarintField(1, 1) + BytesField(2, g1 + BytesField(2, VarintField(1, 1002)))),
            1u);
  EXPECT_TRUE(peer_.group("g1")->members.count(1002));
  EXPECT_EQ(Send("group_open_svc.change_group_owner", g1 + VarintField(2, 1002)), 1u);
  EXPECT_EQ(peer_.group("g1")->owner, 1002u);
  // The transfer also moves the role: 400 is what SetUp gave the first owner.
  EXPECT_EQ(peer_.group("g1")->members.at(1002).role, 400u);
  // No longer the owner: refused, nothing changes.
  EXPECT_EQ(Send("group_open_svc.change_group_owner", g1 + VarintField(2, 1001)), 1u);
  EXPECT_EQ(peer_.group("g1")->owner, 1002u);
  EXPECT_EQ(peer_.group("g1")->infoSeq, 3u);
  // Refused requests are recorded too, so both attempts count.
  EXPECT_EQ(peer_.received("group_open_svc.change_group_owner").size(), 2u);
  EXPECT_EQ(peer_.received("group_open_svc.change_group_owner")[0].account, "1000");
}

TEST_F(GroupPeerTest, MalformedBodiesChangeNothing) {
  // Some bodies announce more than they hold: in the last, the length byte 0x7f promises 127 bytes
  // but only "g1" follows.
  const std::vector<std::string> bodies = {"", "\xff\xff\xff", "\x12\x05\x0a", "\x12\x7f",
                                           "\x0a\x7fg1"};
  // Taking the list from the peer brings a newly added command into this test by itself.
  for (const std::string& cmd : GroupPeer::Commands()) {
    for (const std::string& b : bodies) {
      SCOPED_TRACE(cmd);
      EXPECT_EQ(Send(cmd, b), 1u);
    }
  }
  auto g = peer_.group("g1");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->owner, 1000u);
  EXPECT_EQ(g->members.size(), 2u);
}

}  // namespace
}  // namespace peer::group
