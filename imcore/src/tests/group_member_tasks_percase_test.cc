// The own-membership and chosen-member tasks: their requests, the conversions on both sides,
// the reply's records and where failures are reported. One process per case.
#include <gtest/gtest.h>

#include <thread>

#include "imcore/src/callbacks.h"
#include "imcore/src/groups/group_assistant.h"
#include "imcore/src/groups/group_manager.h"
#include "imcore/src/groups/group_manager_task.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/group_answer.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/tests/support/log_capture.h"
#include "imcore/src/utils.h"
#include "platform/MainLoop.h"
#include "proto/imcore/get_group_info.pb.h"
#include "proto/imcore/userid_to_tinyid.pb.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using testing::ScriptedReply;
namespace gmtInfo = morvane::im::im_service::get_group_info;

struct GmtOutcome {
  int dones = 0;
  int fails = 0;
  int32_t code = 0;
  std::string text;
  std::vector<MemberInfo> members;
  std::thread::id thread;
  bool called() const { return dones + fails > 0; }
};

class GmtCb final : public IGroupMemberCallback {
 public:
  explicit GmtCb(GmtOutcome* out) : out_(out) {}
  void Done(const std::vector<MemberInfo>& members) override {
    ++out_->dones;
    out_->members = members;
    out_->thread = std::this_thread::get_id();
  }
  void Fail(int32_t code, const std::string& text) override {
    ++out_->fails;
    out_->code = code;
    out_->text = text;
    out_->thread = std::this_thread::get_id();
  }

 private:
  GmtOutcome* out_;
};

gmtInfo::GroupMemberInfo gmtMember(uint64_t tiny) {
  gmtInfo::GroupMemberInfo m;
  m.set_tiny_id(tiny);
  m.set_join_time(500);
  m.set_msg_flag(2);
  m.set_read_msg_seq(41);
  m.set_role(300);
  m.set_silent_until(9);
  m.set_name_card("nc");
  auto* c = m.add_custom_data();
  c->set_key("lv");
  c->set_value("3");
  return m;
}

class GroupMemberTasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(
        testing::StartGroupCore(peer_, {{"alice", 1001}, {"amy", 2001}, {"bob", 2002}}));
  }
  void TearDown() override { IMCoreCtx::GetInstance().Shutdown(); }

  void AnswerInfo(const gmtInfo::RspBody& rsp) {
    const std::string body = rsp.SerializeAsString();
    peer_.Register(GroupManager::kGetInfoCmd,
                   [body](const std::string&) { return ImServicePeer::Reply(body); });
  }
  gmtInfo::ReqBody LastRequest() {
    gmtInfo::ReqBody req;
    auto bodies = peer_.Bodies(GroupManager::kGetInfoCmd);
    if (!bodies.empty()) req.ParseFromString(bodies.back());
    return req;
  }
  GmtOutcome Wait(GmtOutcome& out) {
    EXPECT_TRUE(platform::MainLoop::instance().runUntil([&] { return out.called(); }));
    return out;
  }

  GroupManager mgr_{"alice"};
  ImServicePeer peer_;
};

TEST_F(GroupMemberTasksTest, MemberTaskSendsEachTinyIdOnceInIdentifierOrder) {
  gmtInfo::RspBody rsp;
  *rsp.mutable_subcmd_0x10()->add_members() = gmtMember(2002);
  AnswerInfo(rsp);
  GmtOutcome out;
  GmtCb cb(&out);
  ASSERT_TRUE(mgr_.GetGroupMembersInfo("g1", {"bob", "amy", "bob"}, &cb));
  Wait(out);
  auto sub = LastRequest().subcmd_0x10();
  EXPECT_EQ(sub.group_id(), "g1");
  ASSERT_EQ(sub.member_tiny_ids_size(), 2);
  EXPECT_EQ(sub.member_tiny_ids(0), 2001u);
  EXPECT_EQ(sub.member_tiny_ids(1), 2002u);
  // The cache's member settings without 0x2 and 0x4.
  EXPECT_TRUE(sub.member_info_filter().has_join_time());
  EXPECT_TRUE(sub.member_info_filter().has_role());
  EXPECT_FALSE(sub.member_info_filter().has_msg_flag());
  EXPECT_FALSE(sub.member_info_filter().has_read_msg_seq());
  ASSERT_EQ(out.members.size(), 1u);
  EXPECT_EQ(out.members[0].member, "bob");
  EXPECT_EQ(out.members[0].role, 300u);
  EXPECT_EQ(out.members[0].read_msg_seq, 0u);  // only the own record carries it
  EXPECT_EQ(out.members[0].custom_info.at("lv"), "3");
}

TEST_F(GroupMemberTasksTest, MemberTaskEmptyListAndUnresolvedReplyMember) {
  auto log = testing::CaptureLog();
  gmtInfo::RspBody rsp;
  *rsp.mutable_subcmd_0x10()->add_members() = gmtMember(2001);
  *rsp.mutable_subcmd_0x10()->add_members() = gmtMember(7777);
  AnswerInfo(rsp);
  GmtOutcome out;
  GmtCb cb(&out);
  ASSERT_TRUE(mgr_.GetGroupMembersInfo("g1", {}, &cb));
  Wait(out);
  EXPECT_TRUE(peer_.Bodies("tarsk.pbuseridtotinyid").empty());
  auto sub = LastRequest().subcmd_0x10();
  EXPECT_EQ(sub.member_tiny_ids_size(), 0);
  EXPECT_TRUE(sub.has_member_info_filter());
  ASSERT_EQ(out.members.size(), 1u);
  EXPECT_EQ(out.members[0].member, "amy");
  ASSERT_TRUE(log->WaitContains("Empty user!"));
  std::lock_guard<std::mutex> lock(log->mu);
  EXPECT_EQ(std::count_if(
                log->lines.begin(), log->lines.end(),
                [](const std::string& l) { return l.find("Empty user!") != std::string::npos; }),
            1);
}

TEST_F(GroupMemberTasksTest, SelfTaskFilters) {
  AnswerInfo(gmtInfo::RspBody());
  {
    GmtOutcome out;
    GmtCb cb(&out);
    auto* t = new GroupGetSelfInfoTask("alice", "g1", &cb);
    t->use_settings = false;
    t->work();
    Wait(out);
    EXPECT_EQ(ToHexString(peer_.Bodies(GroupManager::kGetInfoCmd).back()),
              "08082a0e0a026731120810001800280042"
              "00");
  }
  GroupAssistantOf("alice")->ApplySettings(false, ~0ull, {"lv"}, ~0ull, {});
  GmtOutcome out;
  GmtCb cb(&out);
  ASSERT_TRUE(mgr_.GetSelfInfo("g1", &cb));
  Wait(out);
  auto f = LastRequest().subcmd_0x8().member_info_filter();
  EXPECT_TRUE(f.has_join_time() && f.has_msg_flag() && f.has_role() && f.has_silent_until() &&
              f.has_name_card());
  EXPECT_FALSE(f.has_read_msg_seq());
  ASSERT_EQ(f.custom_data_size(), 1);
  EXPECT_EQ(f.custom_data(0).key(), "lv");
  EXPECT_TRUE(f.custom_data(0).has_value());
}

TEST_F(GroupMemberTasksTest, SelfTaskRecords) {
  // Without the sub-body: one record naming the user, everything else empty.
  AnswerInfo(gmtInfo::RspBody());
  GmtOutcome bare;
  GmtCb bareCb(&bare);
  mgr_.GetSelfInfo("g1", &bareCb);
  Wait(bare);
  ASSERT_EQ(bare.members.size(), 1u);
  EXPECT_EQ(bare.members[0].member, "alice");
  EXPECT_EQ(bare.members[0].role, 0u);
  EXPECT_EQ(bare.members[0].join_time, 0u);
  EXPECT_TRUE(bare.members[0].name_card.empty());

  gmtInfo::RspBody rsp;
  *rsp.mutable_subcmd_0x8()->mutable_self_info() = gmtMember(1001);
  AnswerInfo(rsp);
  GmtOutcome out;
  GmtCb cb(&out);
  mgr_.GetSelfInfo("g1", &cb);
  Wait(out);
  ASSERT_EQ(out.members.size(), 1u);
  EXPECT_EQ(out.members[0].read_msg_seq, 41u);
  EXPECT_EQ(out.members[0].msg_flag, 2u);
  EXPECT_EQ(out.members[0].silent_until, 9u);
  EXPECT_EQ(out.thread, std::this_thread::get_id());
}

TEST_F(GroupMemberTasksTest, FailuresReachTheMainThreadOnceTable) {
  gmtInfo::RspBody refused;
  refused.mutable_result()->set_code(10007);
  refused.mutable_result()->set_error_message("not member");
  struct Row {
    const char* name;
    ScriptedReply reply;
    int32_t code;
  };
  const Row rows[] = {
      {"server refusal", ImServicePeer::Reply(refused.SerializeAsString()), 10007},
      {"garbage", ImServicePeer::Reply("\xff\xff"), 6001},
      {"transport", ImServicePeer::Failure(6012, "timeout"), 6012},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    peer_.Register(GroupManager::kGetInfoCmd, [r = row.reply](const std::string&) { return r; });
    GmtOutcome self, chosen;
    GmtCb selfCb(&self), chosenCb(&chosen);
    mgr_.GetSelfInfo("g1", &selfCb);
    mgr_.GetGroupMembersInfo("g1", {"bob"}, &chosenCb);
    ASSERT_TRUE(
        platform::MainLoop::instance().runUntil([&] { return self.called() && chosen.called(); }));
    for (const GmtOutcome* o : {&self, &chosen}) {
      EXPECT_EQ(o->fails, 1);
      EXPECT_EQ(o->dones, 0);
      EXPECT_EQ(o->code, row.code);
      EXPECT_EQ(o->thread, std::this_thread::get_id());
    }
    if (row.code == 6001) EXPECT_EQ(self.text, "parse rsp failed");
  }
  // A task without a callback still runs to its end, for a refusal as well.
  const size_t before = peer_.Bodies(GroupManager::kGetInfoCmd).size();
  mgr_.GetSelfInfo("g1", nullptr);
  mgr_.GetGroupMembersInfo("g1", {"bob"}, nullptr);
  EXPECT_TRUE(testing::WaitFor(
      [&] { return peer_.Bodies(GroupManager::kGetInfoCmd).size() == before + 2; }));
  EXPECT_TRUE(testing::OnTaskQueue("alice", [] {}));
}

}  // namespace
}  // namespace imcore
