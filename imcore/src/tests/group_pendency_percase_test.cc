// The pending group requests: the fetch request's bytes, pages from the group peer with their
// counters and converted users, reply faults untranslated, the read report, and every outcome on
// the main loop. One process per case.
#include <gtest/gtest.h>

#include "imcore/src/groups/group_pendency_task.h"
#include "imcore/src/tests/support/group_change_fixture.h"
#include "proto/imcore/get_pendency.pb.h"

namespace imcore {
namespace {

using testing::ChangeHex;
using testing::ChangeNotifyRecorder;
using testing::ChangeOutcomePtr;
using testing::ChangePendencyRecorder;
using testing::ImServicePeer;
using PdRequest = peer::group::GroupPeer::Request;
using PdFault = peer::group::GroupPeer::Fault;
namespace pd_pb = morvane::im::im_service::get_pendency;

constexpr const char* kPdT2U = "tarsk.pbtinyidtouserid";

// The cases drive mgr_ from the shared fixture against a scripted peer. Fetch and Report return
// only after their outcome has been awaited, so the assertions that follow can read it directly.
class GroupPendencyTest : public testing::GroupChangeFixture {
 protected:
  ChangeOutcomePtr Fetch(uint64_t start, int32_t count) {
    ChangeOutcomePtr out = Outcome();
    GroupPendencyOption o;
    o.start_time = start;
    o.count = count;
    // The recorder is allocated for this one call and the test keeps no pointer to it; what it
    // records is read through the shared outcome.
    EXPECT_TRUE(mgr_.GetGroupPendency(o, new ChangePendencyRecorder(out)));
    EXPECT_TRUE(Await(out));
    return out;
  }
  ChangeOutcomePtr Report(uint64_t read_time) {
    ChangeOutcomePtr out = Outcome();
    EXPECT_TRUE(mgr_.PendencyReport(read_time, new ChangeNotifyRecorder(out)));
    EXPECT_TRUE(Await(out));
    return out;
  }
  // Puts a fixed reply in place of the group peer's own answer to the fetch command. The bytes are
  // serialized first and captured by value, so the handler does not depend on rsp. A second call
  // replaces the first reply.
  void Script(const pd_pb::RspBody& rsp) {
    const std::string body = rsp.SerializeAsString();
    peer_.Register(GetGroupPendencyTask::kCmd,
                   [body](const std::string&) { return ImServicePeer::Reply(body); });
  }
};

TEST_F(GroupPendencyTest, RequestCarriesOwnTinyIdStartAndCountNeverFieldTwo) {
  ChangeOutcomePtr out = Fetch(0, 20);
  EXPECT_EQ(out->code, 0) << out->text;
  ASSERT_EQ(Sent(GetGroupPendencyTask::kCmd).size(), 1u);
  // 08 E8 07 is field 1 with the varint 1000 (0x68 + 7 * 128), the user's own tiny id. 18 00 is
  // field 3, a start of 0 that is written although it is zero, and 20 14 is field 4, the count 20.
  // Field 2 would show as tag 10.
  EXPECT_EQ(ToHexString(Sent(GetGroupPendencyTask::kCmd)[0]), ChangeHex("08 E8 07 18 00 20 14"));
}

TEST_F(GroupPendencyTest, PagesFromThePeerWithConvertedUsers) {
  // Oldest first: a request to join from u1, an invitation from u2, the user's own request to
  // a group owned by someone the conversion does not know.
  PdRequest a;
  a.groupId = "g1", a.from = 1001, a.to = 1000, a.type = 0, a.auth = "a1", a.requestMsg = "hi";
  a.addTime = 100;
  PdRequest b;
  b.groupId = "g2", b.from = 1002, b.to = 1000, b.type = 1, b.auth = "b1", b.addTime = 200;
  PdRequest c;
  c.groupId = "g3", c.from = 1000, c.to = 4242, c.type = 0, c.auth = "c1", c.addTime = 300;
  for (const PdRequest& r : {a, b, c}) groups_.AddRequest(r);

  // Pages run from newest to oldest, so a count of 2 takes the requests added at 300 and 200 and
  // leaves the one at 100.
  ChangeOutcomePtr first = Fetch(0, 2);
  ASSERT_EQ(first->code, 0) << first->text;
  EXPECT_TRUE(first->on_main);
  // The next start is the add time of the first request left out, and the second fetch passes it
  // back unchanged. That fetch returns the request added at exactly 100, so the start is
  // inclusive.
  EXPECT_EQ(first->meta.next_start_time, 100u);
  // Three requests are stored but only two are addressed to 1000; the user's own request to 4242
  // does not count as unread.
  EXPECT_EQ(first->meta.unread_cnt, 2u);
  EXPECT_EQ(first->meta.read_time_seq, 0u);
  ASSERT_EQ(first->items.size(), 2u);
  const GroupPendencyItem& own = first->items[0];
  EXPECT_EQ(own.group_id, "g3");
  EXPECT_EQ(own.from_user, "owner");
  EXPECT_EQ(own.to_user, "");  // not converted
  EXPECT_EQ(own.add_time, 300u);
  const GroupPendencyItem& inv = first->items[1];
  EXPECT_EQ(inv.from_user, "u2");
  EXPECT_EQ(inv.to_user, "owner");
  EXPECT_EQ(inv.get_type, 1u);
  EXPECT_EQ(inv.auth, "b1");
  EXPECT_EQ(inv.self_identifier, "owner");

  ChangeOutcomePtr second = Fetch(first->meta.next_start_time, 2);
  ASSERT_EQ(second->items.size(), 1u);
  // Zero means that no older page is left.
  EXPECT_EQ(second->meta.next_start_time, 0u);
  const GroupPendencyItem& join = second->items[0];
  EXPECT_EQ(join.group_id, "g1");
  EXPECT_EQ(join.from_user, "u1");
  EXPECT_EQ(join.get_type, 0u);
  EXPECT_EQ(join.request_msg, "hi");
  EXPECT_EQ(join.auth, "a1");
  EXPECT_EQ(join.handle_status, 0u);

  // The read report moves the service's read time: nothing addressed to the user is newer.
  ChangeOutcomePtr rep = Report(250);
  EXPECT_EQ(rep->code, 0) << rep->text;
  EXPECT_TRUE(rep->on_main);
  EXPECT_EQ(groups_.readTime(1000), 250u);
  // With a count of 0 the page is not cut, and all three requests come back.
  ChangeOutcomePtr after = Fetch(0, 0);
  EXPECT_EQ(after->meta.read_time_seq, 250u);
  // The newest request addressed to the user dates from 200, which 250 covers. The one from 300 is
  // newer than the read time but is addressed to 4242, so it leaves the counter at 0.
  EXPECT_EQ(after->meta.unread_cnt, 0u);
  EXPECT_EQ(after->items.size(), 3u);
}

TEST_F(GroupPendencyTest, EmptyPageConvertsNothingAndMissingCountersAreZero) {
  pd_pb::RspBody rsp;
  rsp.set_next_start_time(9);
  rsp.set_read_time_seq(8);
  rsp.set_unread_cnt(7);
  Script(rsp);
  ChangeOutcomePtr out = Fetch(0, 0);
  EXPECT_EQ(out->code, 0);
  EXPECT_TRUE(out->items.empty());
  EXPECT_EQ(out->meta.next_start_time, 9u);
  EXPECT_EQ(out->meta.read_time_seq, 8u);
  EXPECT_EQ(out->meta.unread_cnt, 7u);
  // A page without items names no users, so no conversion request may go out.
  EXPECT_TRUE(Sent(kPdT2U).empty());

  // This reply leaves the counters and the item's target user unset. The counters must read as 0
  // and to_user as empty, while the two opaque fields pass through as they came.
  pd_pb::RspBody bare;
  auto* item = bare.add_items();
  item->set_group_id("g1");
  item->set_from_tinyid(1001);
  item->set_opaque_9("nine");
  item->set_opaque_12("twelve");
  Script(bare);
  out = Fetch(0, 0);
  EXPECT_EQ(out->code, 0);
  EXPECT_EQ(out->meta.next_start_time, 0u);
  EXPECT_EQ(out->meta.read_time_seq, 0u);
  EXPECT_EQ(out->meta.unread_cnt, 0u);
  ASSERT_EQ(out->items.size(), 1u);
  EXPECT_EQ(out->items[0].from_user, "u1");
  EXPECT_EQ(out->items[0].to_user, "");
  EXPECT_EQ(out->items[0].opaque_9, "nine");
  EXPECT_EQ(out->items[0].opaque_12, "twelve");
}

TEST_F(GroupPendencyTest, FailuresReachTheCallerUntranslated) {
  struct Row {
    const char* what;
    PdFault fault;
    uint32_t code;
    std::string text;
    int32_t wantCode;
    std::string wantText;
  };
  const std::vector<Row> rows = {
      {"server code as it is", PdFault::kCode, 10007, "refused", 10007, "refused"},
      {"garbage", PdFault::kGarbage, 0, "", 6001, "parse rsp failed"},
      {"transport", PdFault::kTransport, 6012, "timeout", 6012, "timeout"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Both commands get the same fault, so one loop can hold the fetch and the report to the same
    // expected code and text.
    groups_.SetFault(GetGroupPendencyTask::kCmd, row.fault, row.code, row.text);
    groups_.SetFault(GroupPendencyReportTask::kCmd, row.fault, row.code, row.text);
    ChangeOutcomePtr f = Fetch(0, 20);
    ChangeOutcomePtr r = Report(1);
    for (const ChangeOutcomePtr& o : {f, r}) {
      // The callback must come exactly once on each failure path, and on the main loop as with a
      // success.
      EXPECT_EQ(o->calls, 1);
      EXPECT_TRUE(o->on_main);
      EXPECT_EQ(o->code, row.wantCode);
      EXPECT_EQ(o->text, row.wantText);
    }
  }
  // A failed conversion of the page's users fails the fetch.
  groups_.SetFault(GetGroupPendencyTask::kCmd, PdFault::kNone);
  // The transport fault of the last row is cleared first, since the fetch has to deliver a page
  // before its users can be converted.
  PdRequest a;
  a.groupId = "g1", a.from = 1003, a.to = 1000, a.auth = "x";
  groups_.AddRequest(a);
  peer_.Register(kPdT2U, [](const std::string&) { return ImServicePeer::Failure(6012, "t2u"); });
  ChangeOutcomePtr f = Fetch(0, 20);
  EXPECT_EQ(f->code, 6012);
  EXPECT_EQ(f->text, "t2u");
}

TEST_F(GroupPendencyTest, NullCallbacksDropTheOutcome) {
  GroupPendencyOption o;
  o.count = 5;
  EXPECT_TRUE(mgr_.GetGroupPendency(o, nullptr));
  EXPECT_TRUE(mgr_.PendencyReport(3, nullptr));
  // Without callbacks nothing signals the end, so the wait watches the peer until one request of
  // each kind has arrived.
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] {
    return Sent(GetGroupPendencyTask::kCmd).size() == 1 &&
           Sent(GroupPendencyReportTask::kCmd).size() == 1;
  }));
  Settle();
  // The report still takes effect on the service; only its result has nowhere to go.
  EXPECT_EQ(groups_.readTime(1000), 3u);
}

TEST_F(GroupPendencyTest, AfterLogoutTheFetchHears6014) {
  // Both calls are still accepted after the logout, as Fetch and Report check for true. The error
  // comes through the callback, not through the return value.
  IMCoreCtx::GetInstance().UnInitUser("owner");
  ChangeOutcomePtr f = Fetch(0, 1);
  ChangeOutcomePtr r = Report(1);
  EXPECT_EQ(f->code, 6014);
  EXPECT_EQ(r->code, 6014);
}

}  // namespace
}  // namespace imcore
