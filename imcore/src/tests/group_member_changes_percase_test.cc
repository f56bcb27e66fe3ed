// Member invitation and removal against the group peer: request bytes, the per-member results,
// conversion gaps, reply faults and null callbacks. One process per case.
#include <gtest/gtest.h>

#include "imcore/src/imcore_user_guard.h"
#include "imcore/src/tests/support/group_change_fixture.h"
#include "proto/imcore/delete_group_member.pb.h"
#include "proto/imcore/invite_join_group_member.pb.h"

namespace imcore {
namespace {

using testing::ChangeHex;
using testing::ChangeMemberRecorder;
using testing::ChangeOutcomePtr;
using testing::ImServicePeer;
using McFault = peer::group::GroupPeer::Fault;
namespace mc_invite_pb = morvane::im::im_service::invite_join_group_member;

using McMemberResults = std::vector<std::pair<std::string, uint32_t>>;

McMemberResults McResults(const std::vector<GroupMemberResult>& in) {
  McMemberResults out;
  for (const auto& r : in) out.emplace_back(r.member, r.status);
  return out;
}

class GroupMemberChangesTest : public testing::GroupChangeFixture {
 protected:
  ChangeOutcomePtr Remove(const std::vector<std::string>& members, const std::string& reason) {
    ChangeOutcomePtr out = Outcome();
    EXPECT_TRUE(mgr_.DeleteGroupMember("g1", members, new ChangeMemberRecorder(out), reason));
    EXPECT_TRUE(Await(out));
    return out;
  }
  ChangeOutcomePtr Invite(const std::vector<std::string>& members) {
    ChangeOutcomePtr out = Outcome();
    EXPECT_TRUE(mgr_.InviteGroupMember("g1", members, new ChangeMemberRecorder(out)));
    EXPECT_TRUE(Await(out));
    return out;
  }
};

TEST_F(GroupMemberChangesTest, RemovalSendsTheTinyIdsAndEveryMemberGetsStatusOne) {
  ChangeOutcomePtr out = Remove({"u1", "u2"}, "");
  EXPECT_EQ(out->code, 0) << out->text;
  EXPECT_TRUE(out->on_main);
  ASSERT_EQ(Sent(GroupManager::kDeleteMemberCmd).size(), 1u);
  EXPECT_EQ(ToHexString(Sent(GroupManager::kDeleteMemberCmd)[0]),
            ChangeHex("08 01 12 0A 0A 02 67 31 10 E9 07 10 EA 07"));
  EXPECT_EQ(McResults(out->results), (McMemberResults{{"u1", 1}, {"u2", 1}}));
  // The service applied it.
  auto g = groups_.group("g1");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->members.size(), 1u);
  EXPECT_EQ(g->infoSeq, 2u);
}

TEST_F(GroupMemberChangesTest, RemovalEdgeCases) {
  // u2b shares u2's tiny id; "ghost" has none. Cached identifiers come first in a converted
  // list, so the rows that need request order run before their users are cached.
  Mount({{"owner", 1000}, {"u1", 1001}, {"u2", 1002}, {"u2b", 1002}, {"u3", 1003}});
  struct Row {
    const char* what;
    std::vector<std::string> members;
    std::string reason;
    std::string body;
    McMemberResults results;
  };
  const std::vector<Row> rows = {
      {"empty list still sent", {}, "", "08 01 12 04 0A 02 67 31", {}},
      {"results in ascending tiny id, whatever the request order",
       {"u3", "u1"},
       "",
       "08 01 12 0A 0A 02 67 31 10 EB 07 10 E9 07",
       {{"u1", 1}, {"u3", 1}}},
      {"one tiny id twice: sent twice, listed once under the later identifier",
       {"u2", "u2b"},
       "",
       "08 01 12 0A 0A 02 67 31 10 EA 07 10 EA 07",
       {{"u2b", 1}}},
      {"unconverted users take no part", {"ghost", "u1"}, "", "08 01 12 07 0A 02 67 31 10 E9 07",
       {{"u1", 1}}},
      {"a reason is sent as given", {"u1"}, "bye", "08 01 12 0C 0A 02 67 31 10 E9 07 1A 03 62 79 65",
       {{"u1", 1}}},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.what);
    ChangeOutcomePtr out = Remove(row.members, row.reason);
    EXPECT_EQ(out->code, 0) << out->text;
    std::vector<std::string> sent = Sent(GroupManager::kDeleteMemberCmd);
    ASSERT_EQ(sent.size(), i + 1);
    EXPECT_EQ(ToHexString(sent.back()), ChangeHex(row.body));
    EXPECT_EQ(McResults(out->results), row.results);
  }
}

TEST_F(GroupMemberChangesTest, InvitationResultsFollowTheReply) {
  // The peer: u3 added (1), u1 already a member (2).
  ChangeOutcomePtr out = Invite({"u3", "u1", "ghost"});
  EXPECT_EQ(out->code, 0) << out->text;
  ASSERT_EQ(Sent(GroupManager::kInviteCmd).size(), 1u);
  EXPECT_EQ(ToHexString(Sent(GroupManager::kInviteCmd)[0]),
            ChangeHex("08 01 12 0E 0A 02 67 31 12 03 08 EB 07 12 03 08 E9 07"));
  EXPECT_EQ(McResults(out->results), (McMemberResults{{"u3", 1}, {"u1", 2}}));
  EXPECT_TRUE(groups_.group("g1")->members.count(1003));

  // Reply order and values are the service's; a tiny id nobody asked for is skipped.
  peer_.Register(GroupManager::kInviteCmd, [](const std::string&) {
    mc_invite_pb::RspBody rsp;
    auto* sub = rsp.mutable_subcmd_0x1();
    for (auto [tiny, result] : std::vector<std::pair<uint64_t, uint32_t>>{
             {1002, 7}, {4242, 1}, {1001, 0}}) {
      auto* m = sub->add_joined_members();
      m->set_member_tinyid(tiny);
      m->set_member_result(result);
    }
    return ImServicePeer::Reply(rsp.SerializeAsString());
  });
  out = Invite({"u1", "u2"});
  EXPECT_EQ(McResults(out->results), (McMemberResults{{"u2", 7}, {"u1", 0}}));
}

TEST_F(GroupMemberChangesTest, RepliesAndFaultsForBoth) {
  int32_t refusedCode = 10007;
  std::string refusedText = "not the owner or an admin";
  TranslateError(GroupManager::kInviteCmd, &refusedCode, &refusedText);
  struct Row {
    const char* what;
    McFault fault;
    uint32_t code;
    std::string text;
    int32_t wantCode;
    std::string wantText;
  };
  const std::vector<Row> rows = {
      {"garbage", McFault::kGarbage, 0, "", 6001, "parse resp failed"},
      {"refusal, translated", McFault::kCode, 10007, "not the owner or an admin", refusedCode,
       refusedText},
      {"transport failure unchanged", McFault::kTransport, 6012, "timeout", 6012, "timeout"},
      {"code 0 without a sub-body", McFault::kNoSubBody, 0, "", 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    groups_.SetFault(GroupManager::kInviteCmd, row.fault, row.code, row.text);
    groups_.SetFault(GroupManager::kDeleteMemberCmd, row.fault, row.code, row.text);
    ChangeOutcomePtr in = Invite({"u3"});
    ChangeOutcomePtr rm = Remove({"u3"}, "");
    for (const ChangeOutcomePtr& o : {in, rm}) {
      EXPECT_EQ(o->calls, 1);
      EXPECT_EQ(o->code, row.wantCode);
      EXPECT_EQ(o->text, row.wantText);
    }
    if (row.fault == McFault::kNoSubBody) {
      EXPECT_TRUE(in->results.empty());
      EXPECT_EQ(McResults(rm->results), (McMemberResults{{"u3", 1}}));
    }
  }
}

TEST_F(GroupMemberChangesTest, ConversionFailureReachesTheCallerUnchanged) {
  peer_.Register(kU2T, [](const std::string&) { return ImServicePeer::Failure(6012, "u2t down"); });
  ChangeOutcomePtr in = Invite({"u3"});
  ChangeOutcomePtr rm = Remove({"u3"}, "");
  for (const ChangeOutcomePtr& o : {in, rm}) {
    EXPECT_EQ(o->code, 6012);
    EXPECT_EQ(o->text, "u2t down");
  }
  EXPECT_TRUE(Sent(GroupManager::kInviteCmd).empty());
  EXPECT_TRUE(Sent(GroupManager::kDeleteMemberCmd).empty());
}

TEST_F(GroupMemberChangesTest, NullCallbackSendsNothingForBoth) {
  EXPECT_FALSE(mgr_.InviteGroupMember("g1", {"u1"}, nullptr));
  EXPECT_FALSE(mgr_.DeleteGroupMember("g1", {"u1"}, nullptr, "bye"));
  Settle();
  EXPECT_TRUE(Sent(kU2T).empty());
  EXPECT_TRUE(Sent(GroupManager::kInviteCmd).empty());
  EXPECT_TRUE(Sent(GroupManager::kDeleteMemberCmd).empty());
}

}  // namespace
}  // namespace imcore
