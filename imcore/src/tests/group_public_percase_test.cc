// Public group information by id and the group search: selectors, per-group failures, the
// conversion of owners and last senders, the last message and custom values. One process per
// case.
#include <gtest/gtest.h>

#include "imcore/src/callbacks.h"
#include "imcore/src/groups/group_assistant.h"
#include "imcore/src/groups/group_manager.h"
#include "imcore/src/groups/group_public_info.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/fake_msg_parts.h"
#include "imcore/src/tests/support/group_answer.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "platform/MainLoop.h"
#include "proto/imcore/tinyid_to_userid.pb.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using testing::ScriptedReply;

// What one call delivered, kept by value so that Query and Search can return it after their
// callback object is gone. Only the search callback writes total.
struct GpOutcome : testing::GroupAnswer {
  uint64_t total = 0;
  std::vector<GroupDetailInfo> groups;
};

// Counts the calls of Done and copies the records, which arrive by reference. The rest of the
// recording comes from the GroupRecorder base.
class GpListCb final : public testing::GroupRecorder<IGroupInfoListCallback, GpOutcome> {
 public:
  using GroupRecorder::GroupRecorder;
  void Done(const std::vector<GroupDetailInfo>& groups) override {
    ++out_->dones;
    out_->groups = groups;
  }
};

// The search counterpart, whose Done also carries the total reported by the service. The total
// need not match the number of records: one row below has 2 hits out of 40.
class GpSearchCb final : public testing::GroupRecorder<IGroupInfoListCallbackV2, GpOutcome> {
 public:
  using GroupRecorder::GroupRecorder;
  void Done(uint64_t total, const std::vector<GroupDetailInfo>& groups) override {
    ++out_->dones;
    out_->total = total;
    out_->groups = groups;
  }
};

// A hit: its own code (0: a group owned by `owner`, last sent by `sender`, 0 for no message).
struct GpHit {
  // The order of the fields matters because the tables fill them by position: {"g2", 0, 9999, 0}
  // is code 0, owner 9999 and no last message. The defaults 2002 and 3003 are bob and carol, both
  // known to the conversion set up in SetUp.
  std::string id;
  uint32_t code = 0;
  uint64_t owner = 2002;
  uint64_t sender = 3003;
};

// Builds one group of a reply. A failing hit carries just its id and result, while a good one has
// no result at all, so the code under test must take a missing result as success.
group_public_pb::GroupBasePublicInfo gpHit(const GpHit& h) {
  group_public_pb::GroupBasePublicInfo g;
  g.set_group_id(h.id);
  if (h.code != 0) {
    g.mutable_result()->set_code(h.code);
    g.mutable_result()->set_error_message("hit err " + h.id);
    return g;
  }
  g.set_group_name("name " + h.id);
  g.set_group_type("Public");
  g.set_owner_tiny_id(h.owner);
  g.set_member_num(12);
  g.set_online_member_num(3);
  // With a sender of 0 the last message is left out of the reply altogether, not sent as an empty
  // one.
  if (h.sender != 0) {
    auto* head = g.mutable_last_msg()->mutable_msg_head();
    head->mutable_routine_head()->mutable_group_info()->set_uint64_from_tinyid(h.sender);
    head->mutable_content_head()->set_uint32_group_seq(88);
  }
  // The same key is added twice on purpose, to pin down which value ends up in the map.
  auto* c1 = g.add_custom_data();
  c1->set_key("k");
  c1->set_value("first");
  auto* c2 = g.add_custom_data();
  c2->set_key("k");
  c2->set_value("second");
  return g;
}

// The sub-reply is created before the loop, so an empty list still gives a reply with subcmd_0x1
// present and no groups in it. The "no group" row relies on that.
std::string gpQueryReply(const std::vector<GpHit>& hits) {
  group_public_pb::RspBody rsp;
  auto* sub = rsp.mutable_subcmd_0x1();
  for (const auto& h : hits) *sub->add_group_infos() = gpHit(h);
  return rsp.SerializeAsString();
}

// The total is set apart from the hits, so a row can promise 7 matches and deliver none.
std::string gpSearchReply(const std::vector<GpHit>& hits, uint32_t total) {
  group_public_pb::RspBody rsp;
  auto* sub = rsp.mutable_subcmd_0x2();
  for (const auto& h : hits) *sub->add_group_infos() = gpHit(h);
  sub->set_total_num(total);
  return rsp.SerializeAsString();
}

// Serve scripts the peer, Query or Search makes one call and waits for it, and LastRequest then
// shows what went over the wire. The cases follow that order.
class GroupPublicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Logs in alice with three convertible users, a recording message builder and the custom tag
    // "gk". That tag is what the cache's own query has to ask for, in contrast to the "k" passed
    // by Query and Search.
    ASSERT_NO_FATAL_FAILURE(testing::StartGroupCore(
        peer_, {{"alice", 1001}, {"bob", 2002}, {"carol", 3003}},
        [](UserParts& p) {
          p.msg_builder = [](const std::string&) {
            return std::make_unique<testing::RecordingBuilder>();
          };
        },
        [](UserConfig& config) { config.group_custom_tags = {"gk"}; }));
  }
  // The core is a single instance for the whole process, so it is shut down here and not left
  // running after the case.
  void TearDown() override { IMCoreCtx::GetInstance().Shutdown(); }

  void Serve(ScriptedReply reply) {
    peer_.Register(kGroupPublicInfoCmd, [reply](const std::string&) { return reply; });
  }
  // Needs at least one earlier request, since back() on an empty list is undefined. It returns the
  // newest one, so it must be read before the next call is made.
  group_public_pb::ReqBody LastRequest() {
    group_public_pb::ReqBody req;
    req.ParseFromString(peer_.Bodies(kGroupPublicInfoCmd).back());
    return req;
  }
  GpOutcome Query(const std::vector<std::string>& ids, uint64_t flags = 0x4) {
    GpOutcome out;
    // The callback and its outcome live in this stack frame, so the loop has to run until the
    // callback has come before the function returns.
    GpListCb cb(&out);
    // A manager made for the call only: the reply finds the user by its identifier.
    EXPECT_TRUE(GroupManager("alice").GetGroupPublicInfoV2(ids, flags, {"k"}, &cb));
    EXPECT_TRUE(platform::MainLoop::instance().runUntil([&] { return out.called(); }));
    return out;
  }
  GpOutcome Search(const std::string& text, uint64_t flags = 0x4) {
    GpOutcome out;
    GpSearchCb cb(&out);
    // Page 2 and size 20 are fixed here, and the selector case checks that both reach the request.
    EXPECT_TRUE(mgr_.SearchGroup(text, flags, {"k"}, 2, 20, &cb));
    EXPECT_TRUE(platform::MainLoop::instance().runUntil([&] { return out.called(); }));
    return out;
  }
  // Counts the conversion requests seen so far; comparing two readings shows whether a call caused
  // one.
  size_t Conversions() { return peer_.Bodies("tarsk.pbtinyidtouserid").size(); }

  GroupManager mgr_{"alice"};
  ImServicePeer peer_;
};

TEST_F(GroupPublicTest, QueryTable) {
  struct Row {
    const char* name;
    ScriptedReply reply;
    int32_t code;
    std::string text;
    size_t records;
  };
  // Here the refusal stands in the result of the whole reply, not in that of a single group as
  // with the g2 row below.
  group_public_pb::RspBody refused;
  refused.mutable_result()->set_code(10004);
  refused.mutable_result()->set_error_message("refused");
  const Row rows[] = {
      {"any failing group fails the query",
       ImServicePeer::Reply(gpQueryReply({{"g1"}, {"g2", 10010}})), 10010, "hit err g2", 0},
      {"no group", ImServicePeer::Reply(gpQueryReply({})), 6003, "no succ result", 0},
      {"garbage", ImServicePeer::Reply("\xff\xff"), 6001, "parse response failed", 0},
      {"transport", ImServicePeer::Failure(6012, "timeout"), 6012, "timeout", 0},
      {"two groups", ImServicePeer::Reply(gpQueryReply({{"g1"}, {"g2", 0, 9999, 0}})), 0, "", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Serve(row.reply);
    // Read before the call so that a failing row can prove it stopped before converting any users.
    // The successful row is left out of that check because it does need the conversion.
    const size_t conversions = Conversions();
    GpOutcome out = Query({"g1", "g2"});
    EXPECT_EQ(out.dones + out.fails, 1);
    EXPECT_EQ(out.code, row.code);
    EXPECT_EQ(out.text, row.text);
    EXPECT_EQ(out.groups.size(), row.records);
    if (row.code != 0) EXPECT_EQ(Conversions(), conversions);
  }
  Serve(ImServicePeer::Reply(refused.SerializeAsString()));
  EXPECT_EQ(Query({"g1"}).fails, 1);
}

TEST_F(GroupPublicTest, RecordsOwnersLastMessagesAndCustomValues) {
  // g1 uses the known default owner and sender. g2 has the unknown owner 9999 and no last message,
  // so one reply covers both sides.
  Serve(ImServicePeer::Reply(gpQueryReply({{"g1"}, {"g2", 0, 9999, 0}})));
  GpOutcome out = Query({"g1", "g2"});
  ASSERT_EQ(out.groups.size(), 2u);
  const GroupDetailInfo& a = out.groups[0];
  EXPECT_EQ(a.group_name, "name g1");
  EXPECT_EQ(a.owner, "bob");
  EXPECT_EQ(a.member_num, 12u);
  EXPECT_EQ(a.online_member_num, 3u);
  EXPECT_EQ(a.custom_info.at("k"), "second");  // the later value wins
  ASSERT_NE(a.last_msg, nullptr);
  // The sequence comes from the group seq in the content head, 88 in gpHit.
  EXPECT_EQ(a.last_msg->record().seq(), 88u);
  // 4294967295 is the largest 32-bit value, all bits set. The message built for g2 without any
  // content gets it too.
  EXPECT_EQ(a.last_msg->record().flag(), 4294967295u);
  EXPECT_EQ(a.last_msg->record().sender(), "bob");  // the builder saw the tiny-id map
  ASSERT_NE(a.last_msg->session(), nullptr);
  EXPECT_EQ(a.last_msg->session()->type(), 2);
  EXPECT_EQ(a.last_msg->session()->sid(), "g1");
  // Unknown owner and no last message: owner empty, a message built from an empty one.
  const GroupDetailInfo& b = out.groups[1];
  EXPECT_EQ(b.owner, "");
  // The numeric owner id is kept even when no user identifier is found for it, so a caller can
  // still tell the owner apart.
  EXPECT_EQ(b.owner_tiny_id, 9999u);
  ASSERT_NE(b.last_msg, nullptr);
  EXPECT_EQ(b.last_msg->record().seq(), 0u);
  EXPECT_EQ(b.last_msg->record().flag(), 4294967295u);
  // The conversion asked for owners and last senders.
  morvane::im::im_service::im_open::tinyid_to_userid::ReqBody conv;
  conv.ParseFromString(peer_.Bodies("tarsk.pbtinyidtouserid").back());
  // A set makes the check independent of the order and of repeated ids in the request.
  std::set<uint64_t> asked(conv.rpt_uint64_tinyid().begin(), conv.rpt_uint64_tinyid().end());
  EXPECT_TRUE(asked.count(3003));
  EXPECT_TRUE(asked.count(9999));

  // A failing conversion fails the query.
  peer_.Register("tarsk.pbtinyidtouserid",
                 [](const std::string&) { return ImServicePeer::Failure(6012, "conv"); });
  // The ids 7777 and 7778 have not occurred before in this case, so no earlier answer can take the
  // place of the failing conversion.
  Serve(ImServicePeer::Reply(gpQueryReply({{"g3", 0, 7777, 7778}})));
  GpOutcome failed = Query({"g3"});
  EXPECT_EQ(failed.fails, 1);
  EXPECT_EQ(failed.code, 6012);
}

TEST_F(GroupPublicTest, SelectorsOfQuerySearchAndCacheSettings) {
  Serve(ImServicePeer::Reply(gpQueryReply({{"g1"}})));
  // No flag is set, yet the filter is still sent because of the custom key "k". The entry names
  // the key and has no value, as it only selects.
  Query({"g1"}, 0);
  auto empty = LastRequest().subcmd_0x1();
  EXPECT_TRUE(empty.has_filter());
  ASSERT_EQ(empty.filter().custom_data_size(), 1);
  EXPECT_FALSE(empty.filter().custom_data(0).has_value());
  EXPECT_FALSE(empty.filter().has_group_name());

  // Three bits go in and the three matching fields must be selected, while the result field, which
  // was not asked for, stays out.
  Query({"g1"}, 0x10000 | 0x8000 | 0x1);
  auto full = LastRequest().subcmd_0x1().filter();
  EXPECT_TRUE(full.has_online_member_num());
  EXPECT_TRUE(full.has_last_msg());
  EXPECT_TRUE(full.has_group_name());
  EXPECT_FALSE(full.has_result());

  // The cache's settings: everything but the last message, and its custom keys.
  GpOutcome cached;
  // Declared in the test body so that both outlive the wait below; this query takes no flags or
  // keys from the caller.
  GpListCb cb(&cached);
  ASSERT_TRUE(mgr_.GetGroupPublicInfo({"g1"}, &cb));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return cached.called(); }));
  auto settings = LastRequest().subcmd_0x1().filter();
  EXPECT_TRUE(settings.has_online_member_num());
  EXPECT_FALSE(settings.has_last_msg());
  ASSERT_EQ(settings.custom_data_size(), 1);
  EXPECT_EQ(settings.custom_data(0).key(), "gk");

  // Only the request matters here, so an empty result will do: a search without hits still
  // completes and releases the wait.
  Serve(ImServicePeer::Reply(gpSearchReply({}, 0)));
  Search("nam", 0x10000 | 0x4000);
  auto req = LastRequest();
  EXPECT_EQ(req.subcmd(), 2u);
  EXPECT_FALSE(req.has_subcmd_0x1());
  EXPECT_EQ(req.subcmd_0x2().search_text(), "nam");
  EXPECT_EQ(req.subcmd_0x2().page_index(), 2u);
  EXPECT_EQ(req.subcmd_0x2().page_size(), 20u);
  // 0x10000 was also among the flags of the full query above, where the online member count was
  // selected. The search filter leaves that field out even though the bit is passed.
  EXPECT_FALSE(req.subcmd_0x2().filter().has_online_member_num());
  EXPECT_TRUE(req.subcmd_0x2().filter().has_group_type());
}

// Differs from the query table in two ways: no hits is a success that still reports the total, and
// a reply that cannot be parsed has its own error text.
TEST_F(GroupPublicTest, SearchTable) {
  group_public_pb::RspBody refused;
  refused.mutable_result()->set_code(10004);
  refused.mutable_result()->set_error_message("refused");
  struct Row {
    const char* name;
    ScriptedReply reply;
    int32_t code;
    std::string text;
    uint64_t total;
    size_t records;
  };
  const Row rows[] = {
      {"a failing hit fails", ImServicePeer::Reply(gpSearchReply({{"g1"}, {"g2", 10010}}, 9)),
       10010, "hit err g2", 0, 0},
      {"an empty search is done with the total", ImServicePeer::Reply(gpSearchReply({}, 7)), 0, "",
       7, 0},
      {"hits", ImServicePeer::Reply(gpSearchReply({{"g1"}, {"g2"}}, 40)), 0, "", 40, 2},
      {"refusal untranslated", ImServicePeer::Reply(refused.SerializeAsString()), 10004, "refused",
       0, 0},
      {"garbage", ImServicePeer::Reply("\xff\xff"), 6001, "parse rsp failed", 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Serve(row.reply);
    GpOutcome out = Search("name");
    EXPECT_EQ(out.dones + out.fails, 1);
    EXPECT_EQ(out.code, row.code);
    EXPECT_EQ(out.text, row.text);
    // Only Done writes the total, so a failing row reads the initial 0, although the reply in the
    // first row carries 9.
    EXPECT_EQ(out.total, row.total);
    EXPECT_EQ(out.groups.size(), row.records);
    // Guards the access to groups[0], which the rows without records do not have.
    if (row.records > 0) {
      EXPECT_EQ(out.groups[0].owner, "bob");
      EXPECT_EQ(out.groups[0].custom_info.at("k"), "second");
      ASSERT_NE(out.groups[0].last_msg, nullptr);
      EXPECT_EQ(out.groups[0].last_msg->record().flag(), 4294967295u);
    }
  }
}

TEST_F(GroupPublicTest, AUserGoneByTheReplyFailsTheQuery) {
  // The user logs out before the reply is handled on the main loop.
  Serve(ImServicePeer::Reply(gpQueryReply({{"g1", 0, 5555, 0}})));
  GpOutcome out;
  GpListCb cb(&out);
  ASSERT_TRUE(GroupManager("alice").GetGroupPublicInfoV2({"g1"}, 0x4, {}, &cb));
  // Nothing has run the main loop since the request was made, so the logout is certain to come
  // before the reply is handled. The callback must still be called, with 6014.
  IMCoreCtx::GetInstance().UnInitUser("alice");
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return out.called(); }));
  EXPECT_EQ(out.fails, 1);
  EXPECT_EQ(out.code, 6014);
}

}  // namespace
}  // namespace imcore
