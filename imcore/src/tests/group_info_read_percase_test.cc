// Group information: the task with the cache's settings and the direct query with the
// caller's flags, their per-group errors, owner conversion and parse failures. One process per
// case.
#include <gtest/gtest.h>

#include "imcore/src/callbacks.h"
#include "imcore/src/groups/group_assistant.h"
#include "imcore/src/groups/group_manager.h"
#include "imcore/src/groups/group_manager_task.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/group_answer.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/tests/support/log_capture.h"
#include "platform/MainLoop.h"
#include "proto/imcore/get_group_info.pb.h"
#include "proto/imcore/tinyid_to_userid.pb.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using testing::ScriptedReply;
namespace girInfo = morvane::im::im_service::get_group_info;

// Adds the group records to the shared answer, whose done and fail counts, code and text the tests
// read.
struct GirOutcome : testing::GroupAnswer {
  std::vector<GroupDetailInfo> groups;
};

// Unlike a callback that deletes itself, this one lives on the caller's stack, so the caller has
// to keep it alive until an answer arrives.
class GirCb final : public testing::GroupRecorder<IGroupInfoListCallback, GirOutcome> {
 public:
  using GroupRecorder::GroupRecorder;
  void Done(const std::vector<GroupDetailInfo>& groups) override {
    // Counted rather than flagged, so that a second answer makes dones + fails differ from 1.
    ++out_->dones;
    out_->groups = groups;
  }
};

// An item: an error code (0: a group owned by `owner`).
struct GirItem {
  std::string id;
  uint32_t err = 0;
  // 2002 is the tiny id SetUp gives to bob, so a plain {"g1"} becomes a successful group that bob
  // owns.
  uint64_t owner = 2002;
};

// Puts the items into sub-body 1 in the order given. The reply as a whole has no error; failures
// sit on the single items.
std::string girReply(const std::vector<GirItem>& items) {
  girInfo::RspBody rsp;
  auto* sub = rsp.mutable_subcmd_0x1();
  for (const auto& i : items) {
    auto* g = sub->add_group_infos();
    g->set_group_id(i.id);
    if (i.err != 0) {
      g->set_uint32_err_code(i.err);
      g->set_error_message("err of " + i.id);
      // A failing item carries its id and error and none of the group's fields.
      continue;
    }
    g->set_group_name("name " + i.id);
    g->set_owner_tiny_id(i.owner);
    g->set_info_seq(5);
    // Forces a last message into each good item, so a null last_msg in the record shows that it
    // was ignored and not merely absent.
    g->mutable_last_msg()->mutable_msg_head()->mutable_content_head();
  }
  return rsp.SerializeAsString();
}

class GroupInfoReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion inside a helper returns from the helper alone. The wrapper makes SetUp
    // stop as well.
    ASSERT_NO_FATAL_FAILURE(
        testing::StartGroupCore(peer_, {{"alice", 1001}, {"bob", 2002}, {"carol", 3003}}));
  }
  void TearDown() override { IMCoreCtx::GetInstance().Shutdown(); }

  void Serve(ScriptedReply reply) {
    peer_.Register(GroupManager::kGetInfoCmd, [reply](const std::string&) { return reply; });
  }
  // Sends through the long-lived manager, and waits because cb and out both live on this frame.
  GirOutcome ByTask(const std::vector<std::string>& ids) {
    GirOutcome out;
    GirCb cb(&out);
    EXPECT_TRUE(mgr_.GetGroupInfo(ids, &cb));
    EXPECT_TRUE(platform::MainLoop::instance().runUntil([&] { return out.called(); }));
    return out;
  }
  GirOutcome ByQuery(const std::vector<std::string>& ids, uint64_t flags = 0x4) {
    GirOutcome out;
    GirCb cb(&out);
    GetGroupBaseInfoOption o;
    o.flags = flags;
    o.group_ids = ids;
    // A manager made for the call only: the reply finds the user by its identifier.
    EXPECT_TRUE(GroupManager("alice").GetGroupBaseInfo(o, &cb));
    EXPECT_TRUE(platform::MainLoop::instance().runUntil([&] { return out.called(); }));
    return out;
  }
  // Keeps the order of the records, so comparing the result also checks that order.
  static std::vector<std::string> Ids(const GirOutcome& o) {
    std::vector<std::string> ids;
    for (const auto& g : o.groups) ids.push_back(g.group_id);
    return ids;
  }
  // Counts all conversion requests since the peer was set up. Tests therefore compare it with a
  // value taken earlier, not with a fixed number.
  size_t ConversionRequests() { return peer_.Bodies("tarsk.pbtinyidtouserid").size(); }

  GroupManager mgr_{"alice"};
  ImServicePeer peer_;
};

// A row's code of 0 means success with exactly the groups in ids; otherwise the call must fail and
// ids is empty.
struct GirRow {
  const char* name;
  std::vector<std::string> asked;
  ScriptedReply reply;
  int32_t code;
  std::string text;
  std::vector<std::string> ids;
};

// Rows on which both forms must agree. A failing group is skipped when another succeeds: g1, g2
// (10010), g3 gives g1, g3. If one group was asked for and fails, its own code and text are passed
// on; if two were asked for and both fail, the answer is the general 6003. The parse failure is
// left to each test because the texts differ.
std::vector<GirRow> girCommonRows() {
  return {
      {"batch skips the failing group",
       {"g1", "g2", "g3"},
       ImServicePeer::Reply(girReply({{"g1"}, {"g2", 10010}, {"g3"}})),
       0,
       "",
       {"g1", "g3"}},
      {"one group's own failure",
       {"g1"},
       ImServicePeer::Reply(girReply({{"g1", 10010}})),
       10010,
       "err of g1",
       {}},
      {"every group fails",
       {"g1", "g2"},
       ImServicePeer::Reply(girReply({{"g1", 10010}, {"g2", 10010}})),
       6003,
       "no succ result",
       {}},
      {"no ids, no items", {}, ImServicePeer::Reply(girReply({})), 6003, "no succ result", {}},
      {"transport", {"g1"}, ImServicePeer::Failure(6012, "timeout"), 6012, "timeout", {}},
  };
}

TEST_F(GroupInfoReadTest, TaskTable) {
  for (const GirRow& row : girCommonRows()) {
    SCOPED_TRACE(row.name);
    Serve(row.reply);
    // Taken before the call, so the check below sees only this row's conversions.
    const size_t conversions = ConversionRequests();
    GirOutcome out = ByTask(row.asked);
    EXPECT_EQ(out.dones + out.fails, 1);
    EXPECT_EQ(out.code, row.code);
    EXPECT_EQ(out.text, row.text);
    EXPECT_EQ(Ids(out), row.ids);
    // With no successful group there is no owner to look up, so a failed row must send no
    // conversion request.
    if (row.code != 0) EXPECT_EQ(ConversionRequests(), conversions);
    girInfo::ReqBody req;
    // The peer keeps the bodies of earlier rows too, so the last one is this row's. For the row
    // without ids this also shows that a request with an empty list went out: otherwise the last
    // body would still name g1 and g2.
    req.ParseFromString(peer_.Bodies(GroupManager::kGetInfoCmd).back());
    EXPECT_EQ(req.subcmd(), 1u);
    EXPECT_EQ(std::vector<std::string>(req.subcmd_0x1().group_ids().begin(),
                                       req.subcmd_0x1().group_ids().end()),
              row.asked);
    // The cache's default group settings: everything but the last message.
    EXPECT_TRUE(req.subcmd_0x1().base_info_filter().has_owner_tiny_id());
    EXPECT_FALSE(req.subcmd_0x1().base_info_filter().has_last_msg());
  }
  Serve(ImServicePeer::Reply("\xff\xff"));
  GirOutcome bad = ByTask({"g1"});
  EXPECT_EQ(bad.code, 6001);
  EXPECT_EQ(bad.text, "parse rsp failed");
}

// Runs the same rows as TaskTable through the direct query, then the parse failure with this
// form's own wording.
TEST_F(GroupInfoReadTest, QueryTable) {
  for (const GirRow& row : girCommonRows()) {
    SCOPED_TRACE(row.name);
    Serve(row.reply);
    GirOutcome out = ByQuery(row.asked);
    EXPECT_EQ(out.dones + out.fails, 1);
    EXPECT_EQ(out.code, row.code);
    EXPECT_EQ(out.text, row.text);
    EXPECT_EQ(Ids(out), row.ids);
  }
  Serve(ImServicePeer::Reply("\xff\xff"));
  GirOutcome bad = ByQuery({"g1"});
  EXPECT_EQ(bad.code, 6001);
  EXPECT_EQ(bad.text, "parse response failed");

  // Flag 0x8000 asks for the last message; the records keep none.
  Serve(ImServicePeer::Reply(girReply({{"g1"}})));
  GirOutcome last = ByQuery({"g1"}, 0x8000 | 0x4);
  girInfo::ReqBody req;
  req.ParseFromString(peer_.Bodies(GroupManager::kGetInfoCmd).back());
  EXPECT_TRUE(req.subcmd_0x1().base_info_filter().has_last_msg());
  // Fatal, because the next lines index the first record.
  ASSERT_EQ(last.groups.size(), 1u);
  EXPECT_EQ(last.groups[0].last_msg, nullptr);
  EXPECT_EQ(last.groups[0].owner, "bob");
}

TEST_F(GroupInfoReadTest, OwnersConvertedOnceAndUnknownOwnersStayEmpty) {
  auto log = testing::CaptureLog();
  // g1 and g2 share the owner 3003, carol. 8888 belongs to none of the users SetUp created, so g3
  // has an owner that cannot be named.
  Serve(ImServicePeer::Reply(girReply({{"g1", 0, 3003}, {"g2", 0, 3003}, {"g3", 0, 8888}})));
  for (bool task : {true, false}) {
    SCOPED_TRACE(task);
    const size_t before = ConversionRequests();
    GirOutcome out = task ? ByTask({"g1", "g2", "g3"}) : ByQuery({"g1", "g2", "g3"});
    ASSERT_EQ(out.groups.size(), 3u);
    EXPECT_EQ(out.groups[0].owner, "carol");
    EXPECT_EQ(out.groups[1].owner, "carol");
    EXPECT_EQ(out.groups[2].owner, "");
    // The tiny id survives a failed lookup; only the name stays empty.
    EXPECT_EQ(out.groups[2].owner_tiny_id, 8888u);
    EXPECT_EQ(out.groups[0].last_msg, nullptr);
    if (task) {
      // Three groups need one conversion request, because the distinct owners are gathered first:
      // 3003, 3003, 8888 becomes two ids. This is checked for the task only.
      ASSERT_EQ(ConversionRequests(), before + 1);
      morvane::im::im_service::im_open::tinyid_to_userid::ReqBody conv;
      conv.ParseFromString(peer_.Bodies("tarsk.pbtinyidtouserid").back());
      EXPECT_EQ(conv.rpt_uint64_tinyid_size(), 2);  // 3003 once, 8888
    }
  }
  EXPECT_TRUE(log->WaitContains("Empty owner!"));
}

TEST_F(GroupInfoReadTest, OwnerConversionFailureFailsTheTaskButNotTheQuery) {
  // The group request itself still succeeds, so any failure seen below comes from the owner
  // conversion.
  peer_.Register("tarsk.pbtinyidtouserid",
                 [](const std::string&) { return ImServicePeer::Failure(6012, "conv timeout"); });
  Serve(ImServicePeer::Reply(girReply({{"g1", 0, 3003}})));
  GirOutcome task = ByTask({"g1"});
  // The task passes on the conversion's code and returns no groups. The query delivers the group
  // anyway, with an empty owner name.
  EXPECT_EQ(task.fails, 1);
  EXPECT_EQ(task.code, 6012);
  GirOutcome query = ByQuery({"g1"});
  EXPECT_EQ(query.dones, 1);
  ASSERT_EQ(query.groups.size(), 1u);
  EXPECT_EQ(query.groups[0].owner, "");
}

TEST_F(GroupInfoReadTest, CollectedResultsWithoutCallback) {
  Serve(ImServicePeer::Reply(girReply({{"g1"}, {"g2", 10010}, {"g3"}})));
  auto list = std::make_shared<std::vector<GroupDetailInfo>>();
  auto* t = new GroupGetGroupInfoTask("alice", {"g1", "g2", "g3"});
  t->collect_results = true;
  // The task gets a bare pointer, so list has to stay alive for as long as the task may write to
  // it.
  t->result_list = list.get();
  t->work();
  size_t seen = 0;
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] {
    // The size is read on the user's task queue rather than from this thread, to keep clear of a
    // task that may still be filling the list. The result is used right after the call, so the
    // lambda has to have run by then.
    testing::OnTaskQueue("alice", [&] { seen = list->size(); });
    // Two and not three: g2 carries error 10010 and is skipped, as it is when a callback is given.
    return seen == 2;
  }));
  EXPECT_EQ((*list)[0].group_id, "g1");
  EXPECT_EQ((*list)[1].group_id, "g3");
  EXPECT_EQ((*list)[1].owner, "bob");
}

}  // namespace
}  // namespace imcore
