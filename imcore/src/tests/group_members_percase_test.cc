// Member lists over sub-command 0x2: the full list's paging, the single page forms, the option
// form, their filters and their failures. One process per case.
#include <gtest/gtest.h>

#include "imcore/src/callbacks.h"
#include "imcore/src/groups/group_assistant.h"
#include "imcore/src/groups/group_manager.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/group_answer.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/tests/support/log_capture.h"
#include "imcore/src/utils.h"
#include "platform/MainLoop.h"
#include "proto/imcore/get_group_info.pb.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
namespace gmInfo = morvane::im::im_service::get_group_info;

struct GmOutcome : testing::GroupAnswer {
  uint64_t next = 0;
  std::vector<MemberInfo> members;
};

class GmListCb final : public testing::GroupRecorder<IGroupMemberCallback, GmOutcome> {
 public:
  using GroupRecorder::GroupRecorder;
  void Done(const std::vector<MemberInfo>& members) override {
    ++out_->dones;
    out_->members = members;
  }
};

class GmPageCb final : public testing::GroupRecorder<IGroupMemberCallbackV2, GmOutcome> {
 public:
  using GroupRecorder::GroupRecorder;
  void Done(uint64_t next, const std::vector<MemberInfo>& members) override {
    ++out_->dones;
    out_->next = next;
    out_->members = members;
  }
};

// One page the script answers for a cursor: members by tiny id and the next cursor.
struct GmPage {
  std::vector<uint64_t> tinyids;
  uint64_t next = 0;
  bool noSub = false;
  uint32_t code = 0;
};

std::string gmPageReply(const GmPage& p) {
  gmInfo::RspBody rsp;
  if (p.code != 0) {
    rsp.mutable_result()->set_code(p.code);
    rsp.mutable_result()->set_error_message("member refused");
  }
  if (!p.noSub) {
    auto* sub = rsp.mutable_subcmd_0x2();
    sub->set_group_id("g1");
    sub->set_next_seq(p.next);
    for (uint64_t t : p.tinyids) {
      auto* m = sub->add_members();
      m->set_tiny_id(t);
      m->set_join_time(100 + static_cast<uint32_t>(t));
      m->set_role(200);
      m->set_read_msg_seq(77);
      m->set_name_card("card" + std::to_string(t));
    }
  }
  return rsp.SerializeAsString();
}

class GroupMembersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testing::StartGroupCore(
        peer_, {{"alice", 1001}, {"bob", 2002}, {"carol", 3003}, {"dave", 4004}}));
  }
  void TearDown() override { IMCoreCtx::GetInstance().Shutdown(); }

  // Serves pages by the request's cursor (absent counts as 0).
  void ServePages(std::map<uint64_t, GmPage> pages) {
    peer_.Register(GroupManager::kGetInfoCmd, [pages](const std::string& body) {
      gmInfo::ReqBody req;
      req.ParseFromString(body);
      auto it = pages.find(req.subcmd_0x2().member_info_filter().tiny_id());
      if (it == pages.end()) return ImServicePeer::Failure(-1, "peer: no such page");
      return ImServicePeer::Reply(gmPageReply(it->second));
    });
  }
  std::vector<gmInfo::ReqBody> Requests() {
    std::vector<gmInfo::ReqBody> out;
    for (const auto& b : peer_.Bodies(GroupManager::kGetInfoCmd)) {
      out.emplace_back();
      out.back().ParseFromString(b);
    }
    return out;
  }
  GmOutcome FullList() {
    GmOutcome out;
    GmListCb cb(&out);
    EXPECT_TRUE(mgr_.GetGroupMembers("g1", &cb));
    EXPECT_TRUE(platform::MainLoop::instance().runUntil([&] { return out.called(); }));
    return out;
  }
  GmOutcome Page(uint64_t flags, GroupMemRoleFilter roles, std::vector<std::string> tags) {
    GmOutcome out;
    GmPageCb cb(&out);
    EXPECT_TRUE(mgr_.GetGroupMembersByFilter("g1", flags, roles, tags, 0, &cb));
    EXPECT_TRUE(platform::MainLoop::instance().runUntil([&] { return out.called(); }));
    return out;
  }
  static std::vector<std::string> Names(const GmOutcome& o) {
    std::vector<std::string> n;
    for (const auto& m : o.members) n.push_back(m.member);
    return n;
  }

  GroupManager mgr_{"alice"};
  ImServicePeer peer_;
};

TEST_F(GroupMembersTest, FirstPageUnderDefaultSettings) {
  ServePages({{0, GmPage{{2002}, 0}}});
  GmOutcome out = FullList();
  ASSERT_EQ(peer_.Bodies(GroupManager::kGetInfoCmd).size(), 1u);
  EXPECT_EQ(ToHexString(peer_.Bodies(GroupManager::kGetInfoCmd)[0]),
            "08021a100a026731120a08001000280030004200");
}

TEST_F(GroupMembersTest, PagesFollowTheCursorAndEndInOneDone) {
  // "bob" is on two pages; 9999 is a tiny id nobody has.
  ServePages(
      {{0, GmPage{{2002, 3003}, 0xA}}, {0xA, GmPage{{9999}, 0xB}}, {0xB, GmPage{{2002, 4004}, 0}}});
  GmOutcome out = FullList();
  EXPECT_EQ(out.dones, 1);
  EXPECT_EQ(out.fails, 0);
  EXPECT_EQ(Names(out), (std::vector<std::string>{"bob", "carol", "bob", "dave"}));
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 3u);
  const uint64_t cursors[] = {0, 0xA, 0xB};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(reqs[i].subcmd_0x2().member_info_filter().has_tiny_id());
    EXPECT_EQ(reqs[i].subcmd_0x2().member_info_filter().tiny_id(), cursors[i]);
    EXPECT_FALSE(reqs[i].subcmd_0x2().has_role_filter());
  }
  // The full list does not carry the read sequence.
  EXPECT_EQ(out.members[0].read_msg_seq, 0u);
  EXPECT_EQ(out.members[0].name_card, "card2002");
  EXPECT_EQ(out.members[0].join_time, 2102u);
}

TEST_F(GroupMembersTest, EndingsAndFailuresTable) {
  struct Row {
    const char* name;
    std::map<uint64_t, GmPage> pages;
    int dones;
    int32_t code;
    const char* text;
    std::vector<std::string> names;
  };
  const Row rows[] = {
      {"no sub-body ends with what was collected",
       {{0, GmPage{{2002}, 5}}, {5, GmPage{{3003}, 0, true}}},
       1,
       0,
       "",
       {"bob"}},
      {"a later page's server refusal discards the list",
       {{0, GmPage{{2002}, 5}}, {5, GmPage{{}, 0, false, 10007}}},
       0,
       10007,
       "member refused",
       {}},
      {"a later page's transport failure",
       {{0, GmPage{{2002}, 5}}},
       0,
       -1,
       "peer: no such page",
       {}},
      {"a cursor that repeats",
       {{0, GmPage{{2002}, 5}}, {5, GmPage{{3003}, 5}}},
       0,
       6001,
       "parse response failed",
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ServePages(row.pages);
    GmOutcome out = FullList();
    EXPECT_EQ(out.dones + out.fails, 1);
    EXPECT_EQ(out.dones, row.dones);
    EXPECT_EQ(out.code, row.code);
    EXPECT_EQ(out.text, row.text);
    EXPECT_EQ(Names(out), row.names);
  }
  // Garbage is 6001 "parse response failed" as well.
  peer_.Register(GroupManager::kGetInfoCmd,
                 [](const std::string&) { return ImServicePeer::Reply("\xff\xff"); });
  GmOutcome out = FullList();
  EXPECT_EQ(out.code, 6001);
  EXPECT_EQ(out.text, "parse response failed");
}

TEST_F(GroupMembersTest, ACursorThatNeverEndsStopsAfterTheLastAllowedPage) {
  peer_.Register(GroupManager::kGetInfoCmd, [](const std::string& body) {
    gmInfo::ReqBody req;
    req.ParseFromString(body);
    return ImServicePeer::Reply(
        gmPageReply(GmPage{{}, req.subcmd_0x2().member_info_filter().tiny_id() + 1}));
  });
  GmOutcome out = FullList();
  EXPECT_EQ(out.fails, 1);
  EXPECT_EQ(out.code, 6001);
  EXPECT_EQ(peer_.Bodies(GroupManager::kGetInfoCmd).size(), kMaxMemberPages);
}

TEST_F(GroupMembersTest, PageFormsFiltersAndRoles) {
  ServePages({{0, GmPage{{2002, 9999}, 42}}});
  GmOutcome v2;
  GmPageCb cb(&v2);
  ASSERT_TRUE(mgr_.GetGroupMembersV2("g1", 0x4 | 0x2, {"t1"}, 0, &cb));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return v2.called(); }));
  EXPECT_EQ(v2.next, 42u);
  EXPECT_EQ(Names(v2), std::vector<std::string>{"bob"});
  EXPECT_EQ(v2.members[0].read_msg_seq, 0u);
  auto req = Requests().back().subcmd_0x2();
  EXPECT_TRUE(req.member_info_filter().has_read_msg_seq());
  EXPECT_FALSE(req.member_info_filter().has_msg_flag());  // 0x2 is honoured by no listing
  ASSERT_EQ(req.member_info_filter().custom_data_size(), 1);
  EXPECT_EQ(req.member_info_filter().custom_data(0).key(), "t1");
  EXPECT_FALSE(req.member_info_filter().custom_data(0).has_value());
  EXPECT_FALSE(req.has_role_filter());

  struct Row {
    GroupMemRoleFilter roles;
    bool has, r1, r2, r3;
  };
  for (const Row& row : {Row{0, false, false, false, false}, Row{0x5, true, true, false, true},
                         Row{0x2, true, false, true, false}}) {
    SCOPED_TRACE(row.roles);
    Page(0x1, row.roles, {});
    auto sub = Requests().back().subcmd_0x2();
    EXPECT_EQ(sub.has_role_filter(), row.has);
    EXPECT_EQ(sub.role_filter().has_role_1(), row.r1);
    EXPECT_EQ(sub.role_filter().has_role_2(), row.r2);
    EXPECT_EQ(sub.role_filter().has_role_3(), row.r3);
    if (row.r1) EXPECT_EQ(sub.role_filter().role_1(), 1u);
  }

  // The full list's tags, from the cache's member settings, carry an empty value.
  GroupAssistant* ga = GroupAssistantOf("alice");
  ASSERT_NE(ga, nullptr);
  ga->ApplySettings(false, ~0ull, {"lvl"}, ~0ull, {});
  ServePages({{0, GmPage{{}, 0}}});
  FullList();
  auto full = Requests().back().subcmd_0x2().member_info_filter();
  ASSERT_EQ(full.custom_data_size(), 1);
  EXPECT_EQ(full.custom_data(0).key(), "lvl");
  EXPECT_TRUE(full.custom_data(0).has_value());
  EXPECT_FALSE(full.has_read_msg_seq());
  EXPECT_FALSE(full.has_msg_flag());
}

TEST_F(GroupMembersTest, OptionFormLogsAndContinuesWithItsOwnFilter) {
  auto log = testing::CaptureLog();
  ServePages({{0, GmPage{{2002, 9999}, 7}}, {7, GmPage{{3003}, 0}}});
  GetGroupMemInfoOption o;
  o.group_id = "g1";
  o.flags = 0x8 | 0x4;
  o.role_filter = 0x1;
  o.custom_keys = {"k"};
  GmOutcome out;
  GmListCb cb(&out);
  ASSERT_TRUE(mgr_.GetGroupMembersInfo(o, &cb));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return out.called(); }));
  EXPECT_EQ(out.dones, 1);
  EXPECT_EQ(Names(out), (std::vector<std::string>{"bob", "carol"}));
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_FALSE(reqs[0].subcmd_0x2().member_info_filter().has_tiny_id());
  EXPECT_EQ(reqs[1].subcmd_0x2().member_info_filter().tiny_id(), 7u);
  for (const auto& r : reqs) {
    EXPECT_TRUE(r.subcmd_0x2().member_info_filter().has_role());
    EXPECT_FALSE(r.subcmd_0x2().member_info_filter().has_read_msg_seq());
    EXPECT_TRUE(r.subcmd_0x2().role_filter().has_role_1());
    EXPECT_EQ(r.subcmd_0x2().member_info_filter().custom_data(0).key(), "k");
  }
  EXPECT_TRUE(log->WaitContains("cmd: group_open_svc.get_group_info|req: " +
                                ToHexString(peer_.Bodies(GroupManager::kGetInfoCmd)[0])));
  EXPECT_TRUE(log->WaitContains("Empty user!"));
  EXPECT_TRUE(log->WaitContains("member list finish: group=g1 next=0"));
}

}  // namespace
}  // namespace imcore
