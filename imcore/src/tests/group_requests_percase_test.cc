// Answers to requests to join and to invitations against the group peer: the seven fields on
// the wire, the decision, the auth bytes the service checks, an unconvertible requester and the
// invitation's own command. One process per case.
#include <gtest/gtest.h>

#include "imcore/src/tests/support/group_change_fixture.h"
#include "proto/imcore/handle_apply_join_group_member_request.pb.h"
#include "proto/imcore/handle_invite_join_group_request.pb.h"

namespace imcore {
namespace {

using testing::ChangeHex;
using testing::ChangeNotifyRecorder;
using testing::ChangeOutcomePtr;
using RqRequest = peer::group::GroupPeer::Request;
namespace rq_join_pb = morvane::im::im_service::handle_apply_join_group_member_request;
namespace rq_invite_pb = morvane::im::im_service::handle_invite_join_group_request;

// Pending plants a request in the peer's state and Join answers it through the manager. Tests then
// look at both ends: the bytes that were sent and what the peer recorded.
class GroupRequestsTest : public testing::GroupChangeFixture {
 protected:
  // Writes the request straight into the peer for group g1, without any traffic, so the answer
  // under test is the first join command sent.
  RqRequest Pending(uint64_t from, uint64_t to, uint32_t type, const std::string& auth) {
    RqRequest r;
    r.groupId = "g1";
    r.from = from;
    r.to = to;
    r.type = type;
    r.auth = auth;
    r.requestMsg = "please";
    return groups_.AddRequest(r);
  }
  // Answers a request for g1 and waits for the outcome. The fourth and sixth arguments stay empty
  // and 0 here; the invitation case passes 77 for the latter.
  ChangeOutcomePtr Join(const std::string& from, uint32_t decision, const std::string& auth,
                        const std::string& msg = "") {
    ChangeOutcomePtr out = Outcome();
    EXPECT_TRUE(mgr_.HandleJoinRequest("g1", from, msg, "", decision, 0, auth,
                                       new ChangeNotifyRecorder(out)));
    EXPECT_TRUE(Await(out));
    return out;
  }
};

TEST_F(GroupRequestsTest, RefusalSendsAllSevenFields) {
  // Puts g1 back without u1, who must be outside the group for the later membership checks to mean
  // anything.
  groups_.PutGroup("g1", [&] {
    auto g = *groups_.group("g1");
    g.members.erase(1001);
    return g;
  }());
  Pending(1001, 1000, 0, "");
  ChangeOutcomePtr out = Join("u1", 0, "");
  EXPECT_EQ(out->code, 0) << out->text;
  EXPECT_TRUE(out->on_main);
  ASSERT_EQ(Sent(GroupManager::kHandleJoinCmd).size(), 1u);
  // 08 01 is the sub-command, and 12 11 opens a message of 17 bytes. Inside are "g1", the tiny id
  // 1001 (E9 07 is 0x69 + 7 * 128) and five fields that are zero or empty. Those five are written
  // all the same, which gives seven in total.
  EXPECT_EQ(ToHexString(Sent(GroupManager::kHandleJoinCmd)[0]),
            ChangeHex("08 01 12 11 0A 02 67 31 10 E9 07 18 00 22 00 28 00 32 00 3A 00"));
  // The service recorded the refusal; u1 stays out.
  ASSERT_EQ(groups_.requests().size(), 1u);
  // A refusal also counts as handled: the status goes to 1 while the result stays 0.
  EXPECT_EQ(groups_.requests()[0].handleStatus, 1u);
  EXPECT_EQ(groups_.requests()[0].handleResult, 0u);
  EXPECT_FALSE(groups_.group("g1")->members.count(1001));
}

TEST_F(GroupRequestsTest, AcceptanceSendsDecisionOneAndTheAuthBytes) {
  groups_.PutGroup("g1", [&] {
    auto g = *groups_.group("g1");
    g.members.erase(1001);
    return g;
  }());
  // The length is given because the value holds a zero byte; built from the literal alone the
  // string would end after "k". The wrong answer below sends exactly that shortened form, so
  // cutting the bytes anywhere on the way would show up.
  const std::string auth("k\0y", 3);
  Pending(1001, 1000, 0, auth);
  // Other auth bytes: the service refuses, nothing changes.
  ChangeOutcomePtr wrong = Join("u1", 1, "k");
  EXPECT_NE(wrong->code, 0);
  EXPECT_FALSE(groups_.group("g1")->members.count(1001));

  ChangeOutcomePtr out = Join("u1", 1, auth, "welcome");
  EXPECT_EQ(out->code, 0) << out->text;
  std::vector<std::string> sent = Sent(GroupManager::kHandleJoinCmd);
  // The refused attempt went over the wire as well, so the accepted answer is the second entry.
  ASSERT_EQ(sent.size(), 2u);
  rq_join_pb::ReqBody req;
  ASSERT_TRUE(req.ParseFromString(sent[1]));
  EXPECT_EQ(req.subcmd_0x1().decision(), 1u);
  EXPECT_EQ(req.subcmd_0x1().auth(), auth);
  EXPECT_EQ(req.subcmd_0x1().handled_msg(), "welcome");
  EXPECT_TRUE(groups_.group("g1")->members.count(1001));
  EXPECT_EQ(groups_.requests()[0].handleResult, 1u);
  EXPECT_EQ(groups_.requests()[0].handledMsg, "welcome");
}

TEST_F(GroupRequestsTest, UnconvertibleRequesterFailsAndSendsNothing) {
  // No tiny id can be found for "ghost", so both kinds of answer must end with the same error
  // before anything is sent.
  ChangeOutcomePtr join = Join("ghost", 1, "a");
  ChangeOutcomePtr invite = Outcome();
  mgr_.HandleInviteRequest("g1", "ghost", "", "", 1, 0, "a", new ChangeNotifyRecorder(invite));
  ASSERT_TRUE(Await(invite));
  for (const ChangeOutcomePtr& o : {join, invite}) {
    EXPECT_EQ(o->calls, 1);
    EXPECT_EQ(o->code, 6011);
    EXPECT_EQ(o->text, "to user invalid");
  }
  EXPECT_TRUE(Sent(GroupManager::kHandleJoinCmd).empty());
  EXPECT_TRUE(Sent(GroupManager::kHandleInviteCmd).empty());
}

TEST_F(GroupRequestsTest, InvitationAnswerUsesItsOwnCommandAndPackage) {
  // u2 invited the user into g2, a group it is not in yet.
  peer::group::GroupPeer::Group g2;
  g2.type = "Private";
  g2.owner = 1002;
  // u2 is the only member, so finding 1000 among the members later proves that the acceptance took
  // effect.
  g2.members[1002].role = 400;
  groups_.PutGroup("g2", g2);
  RqRequest r;
  r.groupId = "g2";
  r.from = 1002;
  r.to = 1000;
  r.type = 1;
  r.auth = "inv-1";
  groups_.AddRequest(r);

  ChangeOutcomePtr out = Outcome();
  // The 77 and the empty fourth argument are checked below as msg_key and extra_text; the latter
  // must be present even though it is empty.
  mgr_.HandleInviteRequest("g2", "u2", "ok", "", 1, 77, "inv-1", new ChangeNotifyRecorder(out));
  ASSERT_TRUE(Await(out));
  EXPECT_EQ(out->code, 0) << out->text;
  EXPECT_TRUE(Sent(GroupManager::kHandleJoinCmd).empty());
  ASSERT_EQ(Sent(GroupManager::kHandleInviteCmd).size(), 1u);
  rq_invite_pb::ReqBody req;
  ASSERT_TRUE(req.ParseFromString(Sent(GroupManager::kHandleInviteCmd)[0]));
  EXPECT_EQ(req.subcmd(), 1u);
  EXPECT_EQ(req.subcmd_0x1().group_id(), "g2");
  EXPECT_EQ(req.subcmd_0x1().from_tinyid(), 1002u);
  EXPECT_EQ(req.subcmd_0x1().msg_key(), 77u);
  EXPECT_EQ(req.subcmd_0x1().handled_msg(), "ok");
  EXPECT_TRUE(req.subcmd_0x1().has_extra_text());
  EXPECT_TRUE(groups_.group("g2")->members.count(1000));

  // Answered a second time, the service decides: this one has nothing pending any more.
  ChangeOutcomePtr again = Outcome();
  mgr_.HandleInviteRequest("g2", "u2", "", "", 1, 77, "inv-1", new ChangeNotifyRecorder(again));
  ASSERT_TRUE(Await(again));
  EXPECT_NE(again->code, 0);
  // The client keeps no memory of answered invitations: the second answer is sent too, and the
  // refusal comes from the service.
  EXPECT_EQ(Sent(GroupManager::kHandleInviteCmd).size(), 2u);
}

TEST_F(GroupRequestsTest, ReplyFaults) {
  using RqFault = peer::group::GroupPeer::Fault;
  // No request is planted, because the injected fault decides the outcome. An unreadable reply
  // gets the client's own 6001, while the transport error below keeps its code and text.
  groups_.SetFault(GroupManager::kHandleJoinCmd, RqFault::kGarbage);
  ChangeOutcomePtr bad = Join("u1", 1, "a");
  EXPECT_EQ(bad->code, 6001);
  EXPECT_EQ(bad->text, "parse resp failed");
  groups_.SetFault(GroupManager::kHandleJoinCmd, RqFault::kTransport, 6012, "timeout");
  ChangeOutcomePtr lost = Join("u1", 1, "a");
  EXPECT_EQ(lost->code, 6012);
  EXPECT_EQ(lost->text, "timeout");
}

}  // namespace
}  // namespace imcore
