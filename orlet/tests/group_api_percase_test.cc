// The client's group calls over the core's group manager and the scripted service: argument
// failures, log lines and reports, and the service's refusals. One process per case.
#include <gtest/gtest.h>

#include "imcore/src/callbacks.h"
#include "imcore/src/ctx.h"
#include "imcore/src/groups/group_manager.h"
#include "imcore/src/groups/group_pendency_task.h"
#include "imcore/src/groups/group_public_info.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "orlet/CallbackAdapters.h"
#include "orlet/VixGroupManager.h"
#include "orlet/VixManager.h"
#include "orlet/tests/support/FakeVixServices.h"
#include "orlet/tests/support/GroupWireDump.h"
#include "platform/MainLoop.h"
#include "proto/imcore/apply_join_group.pb.h"
#include "proto/imcore/create_group.pb.h"
#include "proto/imcore/delete_group_member.pb.h"
#include "proto/imcore/get_group_info.pb.h"
#include "proto/imcore/get_group_list.pb.h"
#include "proto/imcore/get_pendency.pb.h"
#include "proto/imcore/invite_join_group_member.pb.h"
#include "proto/imcore/quit_group.pb.h"

namespace orlet {
namespace {

using imcore::testing::ImServicePeer;
using testing::groupWireDump;

// Drives the group client from its public calls down to the bytes sent, with a scripted peer in
// place of the service. `SetUp` starts the core, logs in alice and binds `groups_`. A call that
// passes its checks sends a request that `peer_` records and answers, while a refused argument is
// reported before the call returns. Answers come back on the main loop, so tests run that loop
// until their block has been called. The table tests turn outcomes and requests into short texts
// and compare whole strings. Teardown checks that no callback adapter is left alive.
template <typename Rsp>
std::string refusal(uint32_t code, const std::string& text) {
  Rsp rsp;
  rsp.mutable_result()->set_code(code);
  rsp.mutable_result()->set_error_message(text);
  return rsp.SerializeAsString();
}

// Base fixture: a logged-in alice over the fake parts and the scripted peer. The core context, the
// main loop and the installed services are process-wide, so state would leak between cases that
// share a process.
class GroupApiTest : public ::testing::Test {
 protected:
  // The fakes and the peer go in before the core starts, and the services before the login, so
  // that each step finds what it needs. If the login fails, the assertion ends the setup early and
  // the test body is skipped.
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    world_ = &imcore::testing::InstallFakeParts();
    peer_.Serve(*imcore::testing::SharedEnv());
    imcore::testing::StartCore();
    services_ = std::make_shared<testing::FakeVixServices>();
    setVixSdkServices(services_);
    ASSERT_TRUE(imcore::testing::LoginReady("alice", "1001"));
    VixInnerUser u;
    u.identifier = "alice";
    groups_.setUser(u);
    // Baseline after the login, so adapters that already exist are not counted against the test.
    live_ = AdapterLife::liveForTesting();
  }
  // The adapter check runs while the core is still up, so an adapter that only goes away during
  // shutdown counts as a leak. The services are cleared last, after the shutdown that may still
  // use them.
  void TearDown() override {
    EXPECT_EQ(AdapterLife::liveForTesting(), live_);
    imcore::IMCoreCtx::GetInstance().Shutdown();
    setVixSdkServices(nullptr);
  }
  // Serves the same ready-made body to each request of `cmd`. The body is captured by value, since
  // the handler runs after this call has returned.
  void refuse(const std::string& cmd, const std::string& body) {
    peer_.Register(cmd, [body](const std::string&) { return ImServicePeer::Reply(body); });
  }
  bool sawLine(int level, const std::string& text) {
    std::lock_guard<std::mutex> lock(services_->mu);
    for (const auto& l : services_->lines)
      if (l.level == level && l.text == text) return true;
    return false;
  }

  imcore::testing::FakeWorld* world_ = nullptr;
  ImServicePeer peer_;
  std::shared_ptr<testing::FakeVixServices> services_;
  VixGroupManager groups_;
  int live_ = 0;
};

// Each call lacks a required argument, and the block collects what is reported. Nothing runs the
// main loop, so the texts in `got` prove that the failures arrive before the calls return.
TEST_F(GroupApiTest, ArgumentFailures) {
  std::vector<std::string> got;
  auto fail = [&](int32_t c, const std::string& t) { got.push_back(std::to_string(c) + ":" + t); };
  const std::string id = "1234";
  // One text covers a missing type, name or identifier: the three creation calls leave out one
  // each.
  EXPECT_EQ(groups_.CreateGroup(std::nullopt, std::nullopt, id, id, nullptr, fail), 0);
  EXPECT_EQ(
      groups_.CreateGroup(std::string("AVChatRoom"), std::nullopt, std::nullopt, id, nullptr, fail),
      0);
  EXPECT_EQ(
      groups_.CreateGroup(std::string("AVChatRoom"), std::nullopt, id, std::nullopt, nullptr, fail),
      0);
  EXPECT_EQ(groups_.JoinGroup(std::nullopt, std::nullopt, nullptr, fail), 0);
  EXPECT_EQ(groups_.QuitGroup(std::nullopt, nullptr, fail), 0);
  EXPECT_EQ(groups_.DeleteGroup(std::nullopt, nullptr, fail), 0);
  // No failure block: nothing is reported, nothing started.
  EXPECT_EQ(groups_.JoinGroup(std::nullopt, std::nullopt, nullptr, nullptr), 0);
  const std::string createText = "6017:type, groupName, groupId should not be nil";
  // Six entries for seven calls, because the last one had no failure block.
  EXPECT_EQ(got, (std::vector<std::string>{createText, createText, createText, "6017:group nil",
                                           "6017:group nil", "6017:group nil"}));
  EXPECT_TRUE(sawLine(1, "JoinGroup|1-Begin|Fail|group id is nil"));
  EXPECT_TRUE(peer_.Bodies(imcore::GroupManager::kApplyJoinCmd).empty());
  EXPECT_TRUE(peer_.Bodies(imcore::GroupManager::kCreateCmd).empty());
}

// Three refused calls are under way at the same time, and their codes and texts must reach the
// failure block unchanged. The success blocks are null and are not needed on this path.
TEST_F(GroupApiTest, JoinAndCreateReportTheirEvents) {
  refuse(imcore::GroupManager::kApplyJoinCmd,
         refusal<morvane::im::im_service::apply_join_group::RspBody>(10013, "already member"));
  refuse(imcore::GroupManager::kCreateCmd,
         refusal<morvane::im::im_service::create_group::RspBody>(10025, "group id used"));
  refuse(imcore::GroupManager::kQuitCmd,
         refusal<morvane::im::im_service::quit_group::RspBody>(10009, "owner cannot quit"));
  // The login may have reported events of its own, so only the difference counts.
  const int before = world_->report_events.load();
  std::vector<std::pair<int32_t, std::string>> fails;
  bool onMain = true;
  auto fail = [&](int32_t c, const std::string& t) {
    onMain = onMain && platform::MainLoop::instance().isMainThread();
    fails.emplace_back(c, t);
  };
  EXPECT_EQ(groups_.JoinGroup(std::string("g1"), std::nullopt, nullptr, fail), 0);
  EXPECT_EQ(groups_.CreateGroup(std::string("AVChatRoom"), std::nullopt, std::string("1234"),
                                std::string("1234"), nullptr, fail),
            0);
  EXPECT_EQ(groups_.QuitGroup(std::string("g1"), nullptr, fail), 0);
  EXPECT_TRUE(fails.empty());  // answered later, on the main loop
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return fails.size() == 3; }));
  EXPECT_TRUE(onMain);
  // Sorting by code makes the comparison independent of the order in which the answers arrive.
  std::sort(fails.begin(), fails.end());
  EXPECT_EQ(fails, (std::vector<std::pair<int32_t, std::string>>{{10009, "owner cannot quit"},
                                                                 {10013, "already member"},
                                                                 {10025, "group id used"}}));
  EXPECT_TRUE(sawLine(1, "JoinGroup|1-Begin|Succ|group id=g1"));
  EXPECT_TRUE(sawLine(1, "JoinGroup|3-Callback|Succ|code=10013, msg=already member"));
  // The join (9) and the creation (10); quit reports nothing.
  EXPECT_EQ(world_->report_events.load(), before + 2);
  // The join went out with an empty application text.
  morvane::im::im_service::apply_join_group::ReqBody req;
  ASSERT_TRUE(req.ParseFromString(peer_.Bodies(imcore::GroupManager::kApplyJoinCmd).at(0)));
  // Presence is checked apart from the value, because a missing field would also read as an empty
  // text.
  EXPECT_TRUE(req.subcmd_0x1().has_apply_msg());
  EXPECT_EQ(req.subcmd_0x1().apply_msg(), "");
}

TEST_F(GroupApiTest, AfterLogoutJoinAnswers6014BeforeReturning) {
  // With the user gone the join cannot go out. The code is checked without running the main loop,
  // so it must have arrived inside `JoinGroup`.
  imcore::IMCoreCtx::GetInstance().UnInitUser("alice");
  int32_t code = 0;
  groups_.JoinGroup(std::string("g1"), std::nullopt, nullptr,
                    [&](int32_t c, const std::string&) { code = c; });
  EXPECT_EQ(code, 6014);
}

TEST_F(GroupApiTest, SharedInstanceIsNewEachTime) {
  auto a = VixGroupManager::sharedInstance();
  auto b = VixGroupManager::sharedInstance();
  EXPECT_NE(a, b);
  EXPECT_EQ(a->getIdentifier(), b->getIdentifier());
}

// ---- every method against the scripted service ----

namespace gaInfo = morvane::im::im_service::get_group_info;

// Writes a member as `member/join/role/silence/card`, then `/key=size` for each custom value, as
// in `bob/11/300/22/card/k=3`. The size is enough to show that a value with a zero byte was not
// cut short, as `a` alone would give 1.
std::string gaMemberText(const VixGroupMemberInfo& m) {
  std::string s = m.member + "/" + std::to_string(m.joinTime) + "/" + std::to_string(m.role) + "/" +
                  std::to_string(m.silentUntil) + "/" + m.nameCard;
  for (const auto& [k, v] : m.customInfo) s += "/" + k + "=" + std::to_string(v.size());
  return s;
}

// "id(name)", then "@owner", ":type" and "[role,receive option]" when set.
std::string gaGroupsText(const std::vector<VixGroupInfo>& list) {
  std::string s;
  for (const auto& g : list) {
    s += (s.empty() ? "" : ",") + g.group + "(" + g.groupName + ")";
    if (!g.owner.empty()) s += "@" + g.owner;
    if (!g.groupType.empty()) s += ":" + g.groupType;
    if (g.selfInfo) {
      s += "[" + std::to_string(g.selfInfo->role) + "," + std::to_string(g.selfInfo->recvOpt) + "]";
    }
  }
  return s;
}

// Takes a result and drops it.
struct GaQuietInfo final : imcore::IGroupInfoListCallback {
  // Both answers are ignored, because the caller wants only the request that was sent. One static
  // object serves, so its address stays valid however late an answer comes.
  void Done(const std::vector<imcore::GroupDetailInfo>&) override {}
  void Fail(int32_t, const std::string&) override {}
} gaQuiet;

// What one call ended with, as text.
struct GaOutcome {
  bool done = false;
  std::string text;
  void set(const std::string& t) {
    done = true;
    text = t;
  }
};

// Adds scripted successes for the commands in the tables, plus the helpers that run them. Group
// public info is the exception: it is refused.
class GroupApiTableTest : public GroupApiTest {
 protected:
  // The base setup comes first because it creates `services_` and starts the core. The replies
  // below are fixed, and the expected texts in the tables depend on their numbers.
  void SetUp() override {
    GroupApiTest::SetUp();
    // Requests carry numeric ids and results carry names, so `bob` goes out as 2002 and 2002 comes
    // back as `bob`. There is no entry for 9999.
    peer_.ServeIdConversion({{"alice", 1001}, {"bob", 2002}, {"carol", 3003}});
    {
      std::lock_guard<std::mutex> lock(services_->mu);
      // The methods on the user's own membership ask the services who is logged in; without this
      // they return 2 instead of sending.
      services_->currentIdentifier = "alice";
    }
    // The lambda is called on the spot, so the body is built once here and not for each request.
    reply(imcore::GroupManager::kCreateCmd, [] {
      morvane::im::im_service::create_group::RspBody rsp;
      rsp.mutable_subcmd_0x1()->set_group_id("gnew");
      return rsp.SerializeAsString();
    }());
    // An empty body parses as a message with no field set, so it holds no error and the call ends
    // as a success.
    reply(imcore::GroupManager::kApplyJoinCmd, "");
    reply(imcore::GroupManager::kQuitCmd, "");
    reply(imcore::GroupManager::kDestroyCmd, "");
    reply(imcore::GroupManager::kInviteCmd, [] {
      morvane::im::im_service::invite_join_group_member::RspBody rsp;
      auto* sub = rsp.mutable_subcmd_0x1();
      // Pairs of numeric id and result code. 9999 cannot be turned into a name and is missing from
      // the outcome, which reads `results:bob=0,carol=1`.
      for (auto [t, r] :
           std::vector<std::pair<uint64_t, uint32_t>>{{2002, 0}, {9999, 5}, {3003, 1}}) {
        auto* m = sub->add_joined_members();
        m->set_member_tinyid(t);
        m->set_member_result(r);
      }
      return rsp.SerializeAsString();
    }());
    reply(imcore::GroupManager::kDeleteMemberCmd, "");
    reply(imcore::GroupManager::kHandleJoinCmd, "");
    reply(imcore::GroupManager::kHandleInviteCmd, "");
    reply(imcore::GroupManager::kModifyBaseInfoCmd, "");
    reply(imcore::GroupManager::kChangeOwnerCmd, "");
    reply(imcore::GroupManager::kModifyMemberInfoCmd, "");
    reply(imcore::GroupPendencyReportTask::kCmd, "");
    reply(imcore::GetGroupPendencyTask::kCmd, [] {
      morvane::im::im_service::get_pendency::RspBody rsp;
      auto* i = rsp.add_items();
      i->set_group_id("g1");
      i->set_from_tinyid(2002);
      i->set_to_tinyid(1001);
      i->set_add_time(50);
      i->set_get_type(1);
      i->set_request_msg("let me in");
      // Three bytes with a zero in the middle; the size 3 in the outcome shows that none was lost.
      i->set_auth(std::string("\x01\0\x02", 3));
      rsp.set_next_start_time(5);
      rsp.set_read_time_seq(6);
      rsp.set_unread_cnt(7);
      return rsp.SerializeAsString();
    }());
    reply(imcore::GroupManager::kListCmd, [] {
      morvane::im::im_service::get_group_list::RspBody rsp;
      auto* g = rsp.mutable_subcmd_0x1()->add_groups();
      g->set_group_id("g1");
      g->set_group_name("G");
      g->set_group_type("Public");
      g->mutable_self_info()->set_role(300);
      g->mutable_self_info()->set_msg_flag(2);
      return rsp.SerializeAsString();
    }());
    // Rows on this command end in `fail:10010:no such group`, so they cover the request and the
    // failure path only.
    refuse(imcore::kGroupPublicInfoCmd, refusal<gaInfo::RspBody>(10010, "no such group"));
    // One command serves four kinds of query, told apart by `subcmd`: 0x1 is answered with a
    // group, 0x2 with members and a next sequence, 0x8 with the user's own record and 0x10 with
    // members alone.
    peer_.Register(imcore::GroupManager::kGetInfoCmd, [](const std::string& body) {
      gaInfo::ReqBody req;
      req.ParseFromString(body);
      gaInfo::RspBody rsp;
      // Fills the same values for each member; only the numeric id differs. The record therefore
      // prints as `bob/...` or `alice/...` depending on the query, and the rows with flags show
      // which fields are dropped on the way.
      auto member = [](gaInfo::GroupMemberInfo* m, uint64_t tiny) {
        m->set_tiny_id(tiny);
        m->set_join_time(11);
        m->set_msg_flag(2);
        m->set_role(300);
        m->set_silent_until(22);
        m->set_name_card("card");
        auto* c = m->add_custom_data();
        c->set_key("k");
        c->set_value(std::string("a\0b", 3));
      };
      if (req.subcmd() == 0x1) {
        auto* g = rsp.mutable_subcmd_0x1()->add_group_infos();
        g->set_group_id("g1");
        g->set_group_name("G");
        // Only the owner's numeric id is sent, so the `@bob` in the info row depends on the id
        // conversion.
        g->set_owner_tiny_id(2002);
      } else if (req.subcmd() == 0x2) {
        rsp.mutable_subcmd_0x2()->set_next_seq(0);
        member(rsp.mutable_subcmd_0x2()->add_members(), 2002);
      } else if (req.subcmd() == 0x8) {
        member(rsp.mutable_subcmd_0x8()->mutable_self_info(), 1001);
      } else if (req.subcmd() == 0x10) {
        member(rsp.mutable_subcmd_0x10()->add_members(), 2002);
      }
      rsp.set_subcmd(req.subcmd());
      return ImServicePeer::Reply(rsp.SerializeAsString());
    });
  }
  void reply(const std::string& cmd, const std::string& body) {
    peer_.Register(cmd, [body](const std::string&) { return ImServicePeer::Reply(body); });
  }

  // The blocks of one call, each writing the outcome as text.
  struct Blocks {
    GaOutcome* o;
    // The blocks copy the pointer and not `this`, so they stay valid after a temporary `Blocks` is
    // gone, as in the creation test.
    VixGroupManager::Succ ok() const {
      return [o = o] { o->set("ok"); };
    }
    VixGroupManager::Fail fail() const {
      return [o = o](int32_t c, const std::string& t) {
        o->set("fail:" + std::to_string(c) + ":" + t);
      };
    }
    VixGroupManager::CreateSucc created() const {
      return [o = o](const std::string& id) { o->set("id=" + id); };
    }
    VixGroupManager::MemberResultSucc results() const {
      return [o = o](const std::vector<VixGroupMemberResult>& r) {
        std::string s;
        for (const auto& x : r)
          s += (s.empty() ? "" : ",") + x.member + "=" + std::to_string(x.status);
        o->set("results:" + s);
      };
    }
    VixGroupManager::GroupListSucc groups() const {
      return [o = o](const std::vector<VixGroupInfo>& g) { o->set("groups:" + gaGroupsText(g)); };
    }
    VixGroupManager::SearchSucc search() const {
      return [o = o](uint64_t total, const std::vector<VixGroupInfo>& g) {
        o->set("search:" + std::to_string(total) + ":" + gaGroupsText(g));
      };
    }
    VixGroupManager::MemberListSucc members() const {
      return [o = o](const std::vector<VixGroupMemberInfo>& m) {
        std::string s;
        for (const auto& x : m) s += (s.empty() ? "" : ",") + gaMemberText(x);
        o->set("members:" + s);
      };
    }
    VixGroupManager::SelfSucc self() const {
      return [o = o](const VixGroupMemberInfo& m) { o->set("self:" + gaMemberText(m)); };
    }
    VixGroupManager::RecvOptSucc opt() const {
      return [o = o](int64_t v) { o->set("opt:" + std::to_string(v)); };
    }
    VixGroupManager::MemberPageSucc page() const {
      return [o = o](uint64_t next, const std::vector<VixGroupMemberInfo>& m) {
        std::string s;
        for (const auto& x : m) s += "," + gaMemberText(x);
        o->set("page:" + std::to_string(next) + s);
      };
    }
    // Writes the three meta numbers, then each item as `group:from>to:time:type:message:auth
    // size:self`. The auth data is given only as a size, as its bytes are not printable.
    VixGroupManager::PendencySucc pendency() const {
      return [o = o](const VixGroupPendencyMeta& meta,
                     const std::vector<VixGroupPendencyItem>& items) {
        std::string s = "pendency:" + std::to_string(meta.nextStartTime) + "/" +
                        std::to_string(meta.readTimeSeq) + "/" + std::to_string(meta.unReadCnt);
        for (const auto& i : items) {
          s += "," + i.groupId + ":" + i.fromUser + ">" + i.toUser + ":" +
               std::to_string(i.addTime) + ":" + std::to_string(i.getType) + ":" + i.requestMsg +
               ":" + std::to_string(i.auth.size()) + ":" + i.selfIdentifier;
        }
        o->set(s);
      };
    }
  };

  struct Row {
    const char* name;
    std::function<int32_t(VixGroupManager&, const Blocks&)> call;
    std::string cmd;      // the command the call sends
    std::string request;  // its body as `gaDump` writes it ("" when another check covers it)
    std::string outcome;
  };

  // Runs each row: one request of the row's command, the outcome on the main loop.
  void runRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      const size_t before = peer_.Bodies(row.cmd).size();
      GaOutcome out;
      Blocks blocks{&out};
      // 0 is also what a call with a refused argument returns, so the result is judged by the
      // block and not by this.
      EXPECT_EQ(row.call(groups_, blocks), 0);
      EXPECT_TRUE(platform::MainLoop::instance().runUntil([&] { return out.done; }));
      EXPECT_EQ(out.text, row.outcome);
      const std::vector<std::string> bodies = peer_.Bodies(row.cmd);
      // Exactly one new request: a retry, a second query or none at all fails the row.
      EXPECT_EQ(bodies.size(), before + 1);
      // The expectation above does not stop the test, so the emptiness check keeps `back()` from
      // being called on an empty list.
      if (!row.request.empty() && !bodies.empty())
        EXPECT_EQ(groupWireDump(bodies.back()), row.request);
    }
  }

  // The last request of `cmd` that the core itself sends for `call`.
  template <typename F>
  std::string coreRequest(const std::string& cmd, F call) {
    // Makes a reference request by calling the core directly as alice, which lets a test compare
    // the client's bytes with the core's instead of a written-out text. It waits for the new
    // request to show up and then drains the loop before picking the last one.
    const size_t before = peer_.Bodies(cmd).size();
    call(imcore::GroupManager("alice"));
    platform::MainLoop::instance().runUntil([&] { return peer_.Bodies(cmd).size() > before; });
    platform::MainLoop::instance().runPending();
    return peer_.Bodies(cmd).back();
  }
};

using GaTexts = std::vector<std::string>;
using GaCustom = std::map<std::string, std::string>;

// Queries plus joining, quitting and dismissing, each ending in the text built from the scripted
// replies. The request texts are left empty, so only the number of requests and the outcome are
// checked, apart from the byte comparison at the end.
TEST_F(GroupApiTableTest, QueriesAndLifecycle) {
  using M = VixGroupManager;
  // The values set by the `member` helper: join time 11, role 300, silence end 22, the card, and a
  // custom value of 3 bytes.
  const std::string bobCard = "bob/11/300/22/card/k=3";
  runRows({
      {"join",
       [](M& g, const Blocks& b) {
         return g.JoinGroup(std::string("g1"), std::nullopt, b.ok(), b.fail());
       },
       imcore::GroupManager::kApplyJoinCmd, "", "ok"},
      {"quit",
       [](M& g, const Blocks& b) { return g.QuitGroup(std::string("g1"), b.ok(), b.fail()); },
       imcore::GroupManager::kQuitCmd, "", "ok"},
      {"dismiss",
       [](M& g, const Blocks& b) { return g.DeleteGroup(std::string("g1"), b.ok(), b.fail()); },
       imcore::GroupManager::kDestroyCmd, "", "ok"},
      {"list", [](M& g, const Blocks& b) { return g.GetGroupList(b.groups(), b.fail()); },
       imcore::GroupManager::kListCmd, "", "groups:g1(G):Public[300,2]"},
      {"info",
       [](M& g, const Blocks& b) { return g.GetGroupInfo(GaTexts{"g1"}, b.groups(), b.fail()); },
       imcore::GroupManager::kGetInfoCmd, "", "groups:g1(G)@bob"},
      {"public info",
       [](M& g, const Blocks& b) {
         return g.GetGroupPublicInfo(GaTexts{"g1"}, b.groups(), b.fail());
       },
       imcore::kGroupPublicInfoCmd, "", "fail:10010:no such group"},
      {"public info v2",
       [](M& g, const Blocks& b) {
         // The flags are 4294967297, with bit 32 and bit 0 set; cut to 32 bits they become 1, the
         // value the comparison below gives to the core.
         return g.GetGroupPublicInfoV2(GaTexts{"g1"}, (1ull << 32) | 1, GaTexts{"k"}, b.groups(),
                                       b.fail());
       },
       imcore::kGroupPublicInfoCmd, "", "fail:10010:no such group"},
      {"search",
       [](M& g, const Blocks& b) {
         // Search uses the same command as public info, which is why that command has three
         // requests by the end.
         return g.SearchGroup(std::string("abc"), 0x1, std::nullopt, 2, 10, b.search(), b.fail());
       },
       imcore::kGroupPublicInfoCmd, "", "fail:10010:no such group"},
      {"self",
       [](M& g, const Blocks& b) {
         return g.GetGroupSelfInfo(std::string("g1"), b.self(), b.fail());
       },
       imcore::GroupManager::kGetInfoCmd, "", "self:alice/11/300/22/card/k=3"},
      {"receive option",
       [](M& g, const Blocks& b) {
         return g.GetReciveMessageOpt(std::string("g1"), b.opt(), b.fail());
       },
       imcore::GroupManager::kGetInfoCmd, "", "opt:2"},
      {"members",
       [](M& g, const Blocks& b) {
         return g.GetGroupMembers(std::string("g1"), b.members(), b.fail());
       },
       imcore::GroupManager::kGetInfoCmd, "", "members:" + bobCard},
      {"members info",
       [](M& g, const Blocks& b) {
         return g.GetGroupMembersInfo(std::string("g1"), GaTexts{"bob"}, b.members(), b.fail());
       },
       imcore::GroupManager::kGetInfoCmd, "", "members:" + bobCard},
      // Flags 0x8: the member, its role and custom information, nothing else.
      {"members v2",
       [](M& g, const Blocks& b) {
         // The service still sends join time 11, silence end 22 and the card; they are blanked
         // before the block sees them, which gives `bob/0/300/0//k=3`.
         return g.GetGroupMembersV2(std::string("g1"), 0x8, GaTexts{"k"}, 0, b.page(), b.fail());
       },
       imcore::GroupManager::kGetInfoCmd, "", "page:0,bob/0/300/0//k=3"},
      {"members by filter",
       [](M& g, const Blocks& b) {
         // 0x31 is 0x1, 0x10 and 0x20 together, without 0x8, so role 300 prints as 0 while the
         // other fields stay: `bob/11/0/22/card/k=3`.
         return g.GetGroupMembers(std::string("g1"), 0x1, 0x31, std::nullopt, 5, b.page(),
                                  b.fail());
       },
       imcore::GroupManager::kGetInfoCmd, "", "page:0,bob/11/0/22/card/k=3"},
  });
  // Only the low 32 bits of the V2 flags reach the core; the search passes its values on.
  const auto sent = peer_.Bodies(imcore::kGroupPublicInfoCmd);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1], coreRequest(imcore::kGroupPublicInfoCmd, [](imcore::GroupManager g) {
              g.GetGroupPublicInfoV2({"g1"}, 1, {"k"}, &gaQuiet);
            }));
}

// Creation in its different forms, checked by the request sent. In the dumped text a number is a
// field number, braces hold a nested message, quotes hold a text and an `x` stands before bytes in
// hex. The reply is the same for each row, so the id is `gnew` even where the request asks for
// `gid`.
TEST_F(GroupApiTableTest, Creation) {
  using M = VixGroupManager;
  auto record = std::make_shared<VixCreateGroupInfo>();
  record->groupType = "Private";
  record->groupName = "n";
  record->group = "gid";
  record->setAddOpt(int64_t{2});  // the value, with the switch left off
  record->customInfo = {{"gk", "v"}};
  for (auto [who, role] :
       std::vector<std::pair<std::string, int64_t>>{{"bob", 200}, {"carol", 300}}) {
    auto m = std::make_shared<VixCreateGroupMemberInfo>();
    m->member = who;
    m->role = role;
    // Sent as the bytes 61 00 62, written `x610062` in the expected request.
    m->customInfo = {{"k", std::string("a\0b", 3)}};
    record->membersInfo.push_back(m);
  }
  // The copy has its own member list, though the entries are shared pointers. Clearing the list
  // leaves `record` with both members.
  auto switched = std::make_shared<VixCreateGroupInfo>(*record);
  // Now the option goes out as field 8 with value 2; in `record` the same value is stored but not
  // sent.
  switched->setSetAddOpt(true);
  switched->membersInfo.clear();
  const std::string cmd = imcore::GroupManager::kCreateCmd;
  runRows({
      {"private",
       [](M& g, const Blocks& b) {
         // A missing name is still sent, as the empty text in field 2, and the members go out as
         // numeric ids in the given order.
         return g.CreatePrivateGroup(GaTexts{"bob", "carol"}, std::nullopt, b.created(), b.fail());
       },
       cmd, "1:1 2:{1:'Private' 2:'' 3:{1:2002} 3:{1:3003}}", "id=gnew"},
      {"public",
       [](M& g, const Blocks& b) {
         // No member list means no field 3 at all.
         return g.CreatePublicGroup(std::nullopt, std::string("n"), b.created(), b.fail());
       },
       cmd, "1:1 2:{1:'Public' 2:'n'}", "id=gnew"},
      {"chat room",
       [](M& g, const Blocks& b) {
         return g.CreateChatRoomGroup(GaTexts{"bob"}, std::string("n"), b.created(), b.fail());
       },
       cmd, "1:1 2:{1:'ChatRoom' 2:'n' 3:{1:2002}}", "id=gnew"},
      {"live room",
       [](M& g, const Blocks& b) {
         return g.CreateAVChatRoomGroup(std::nullopt, b.created(), b.fail());
       },
       cmd, "1:1 2:{1:'AVChatRoom' 2:''}", "id=gnew"},
      {"typed with id",
       [](M& g, const Blocks& b) {
         return g.CreateGroup(std::string("Public"), GaTexts{"bob"}, std::string("n"),
                              std::string("gid"), b.created(), b.fail());
       },
       cmd, "1:1 2:{1:'Public' 2:'n' 3:{1:2002} 7:'gid'}", "id=gnew"},
      // Roles 200 and 300 pass as 0 (not sent) and 300; the add option stays off.
      {"record",
       [record](M& g, const Blocks& b) { return g.CreateGroup(record, b.created(), b.fail()); },
       cmd,
       "1:1 2:{1:'Private' 2:'n' 3:{1:2002 40:{1:'k' 2:x610062}} 3:{1:3003 2:300 40:{1:'k' "
       "2:x610062}} 7:'gid' 40:{1:'gk' 2:'v'}}",
       "id=gnew"},
      {"record with add option",
       [switched](M& g, const Blocks& b) { return g.CreateGroup(switched, b.created(), b.fail()); },
       cmd, "1:1 2:{1:'Private' 2:'n' 7:'gid' 8:2 40:{1:'gk' 2:'v'}}", "id=gnew"},
  });
  // A second member without its identifier: nothing is created.
  auto broken = std::make_shared<VixCreateGroupInfo>(*record);
  // Replaces the entry in the copy's list only; changing the shared member itself would also alter
  // `record`.
  broken->membersInfo[1] = std::make_shared<VixCreateGroupMemberInfo>();
  auto nullMember = std::make_shared<VixCreateGroupInfo>(*record);
  nullMember->membersInfo[1] = nullptr;
  const size_t before = peer_.Bodies(cmd).size();
  for (const auto& r : {broken, nullMember}) {
    GaOutcome out;
    EXPECT_EQ(groups_.CreateGroup(r, Blocks{&out}.created(), Blocks{&out}.fail()), 0);
    // Checked without running the loop, so the failure must be reported inside the call.
    EXPECT_EQ(out.text, "fail:6017:group membersInfo member property should not be nil");
  }
  platform::MainLoop::instance().runPending();
  EXPECT_EQ(peer_.Bodies(cmd).size(), before);
}

// Changes to members, pendencies, group details and member details, with both the request and the
// outcome checked. Each base-info row must send only the field it changes, as an extra one would
// show in the dumped text and fail the row.
TEST_F(GroupApiTableTest, Changes) {
  using M = VixGroupManager;
  const std::string g1 = "g1";
  runRows({
      {"invite",
       [](M& g, const Blocks& b) {
         return g.InviteGroupMember(std::string("g1"), GaTexts{"bob", "carol"}, b.results(),
                                    b.fail());
       },
       imcore::GroupManager::kInviteCmd, "1:1 2:{1:'g1' 2:{1:2002} 2:{1:3003}}",
       "results:bob=0,carol=1"},
      {"remove",
       [](M& g, const Blocks& b) {
         // The reply is empty, so `bob=1` is made on this side from the requested members and not
         // read from the service.
         return g.DeleteGroupMember(std::string("g1"), GaTexts{"bob"}, b.results(), b.fail());
       },
       imcore::GroupManager::kDeleteMemberCmd, "1:1 2:{1:'g1' 2:2002}", "results:bob=1"},
      {"remove without reason",
       [](M& g, const Blocks& b) {
         // A missing reason leaves out field 3, so the request equals the one of the plain
         // removal.
         return g.DeleteGroupMemberWithReason(std::string("g1"), std::nullopt, GaTexts{"bob"},
                                              b.results(), b.fail());
       },
       imcore::GroupManager::kDeleteMemberCmd, "1:1 2:{1:'g1' 2:2002}", "results:bob=1"},
      {"remove with reason",
       [](M& g, const Blocks& b) {
         return g.DeleteGroupMemberWithReason(std::string("g1"), std::string("bye"), GaTexts{"bob"},
                                              b.results(), b.fail());
       },
       imcore::GroupManager::kDeleteMemberCmd, "1:1 2:{1:'g1' 2:2002 3:'bye'}", "results:bob=1"},
      {"pendency without option",
       [](M& g, const Blocks& b) {
         // Without an option the start time and the count are still sent, both as 0. The id 1001
         // is alice, the user asking.
         return g.GetPendencyFromServer(std::nullopt, b.pendency(), b.fail());
       },
       imcore::GetGroupPendencyTask::kCmd, "1:1001 3:0 4:0",
       "pendency:5/6/7,g1:bob>alice:50:1:let me in:3:alice"},
      {"pendency page",
       [](M& g, const Blocks& b) {
         VixGroupPendencyOption o;
         o.timestamp = 9;
         o.numPerPage = 20;
         return g.GetPendencyFromServer(o, b.pendency(), b.fail());
       },
       imcore::GetGroupPendencyTask::kCmd, "1:1001 3:9 4:20",
       "pendency:5/6/7,g1:bob>alice:50:1:let me in:3:alice"},
      {"pendency report",
       [](M& g, const Blocks& b) { return g.PendencyReport(77, b.ok(), b.fail()); },
       imcore::GroupPendencyReportTask::kCmd, "1:1001 2:77", "ok"},
      {"name",
       [](M& g, const Blocks& b) {
         // For base-info changes field 1 names the group and field 2 holds the changed detail,
         // here the name as its field 1.
         return g.ModifyGroupName(std::string("g1"), std::string("New"), b.ok(), b.fail());
       },
       imcore::GroupManager::kModifyBaseInfoCmd, "1:'g1' 2:{1:'New'}", "ok"},
      {"introduction",
       [](M& g, const Blocks& b) {
         return g.ModifyGroupIntroduction(std::string("g1"), std::string("i"), b.ok(), b.fail());
       },
       imcore::GroupManager::kModifyBaseInfoCmd, "1:'g1' 2:{3:'i'}", "ok"},
      {"notification",
       [](M& g, const Blocks& b) {
         return g.ModifyGroupNotification(std::string("g1"), std::string("n"), b.ok(), b.fail());
       },
       imcore::GroupManager::kModifyBaseInfoCmd, "1:'g1' 2:{2:'n'}", "ok"},
      {"face",
       [](M& g, const Blocks& b) {
         return g.ModifyGroupFaceUrl(std::string("g1"), std::string("u"), b.ok(), b.fail());
       },
       imcore::GroupManager::kModifyBaseInfoCmd, "1:'g1' 2:{4:'u'}", "ok"},
      {"add option",
       [](M& g, const Blocks& b) {
         return g.ModifyGroupAddOpt(std::string("g1"), 2, b.ok(), b.fail());
       },
       imcore::GroupManager::kModifyBaseInfoCmd, "1:'g1' 2:{8:2}", "ok"},
      // A value with zero bytes arrives whole.
      {"custom",
       [](M& g, const Blocks& b) {
         // The map sorts by key, so `a` goes out before `b` although it is written second here.
         // The zero byte makes the value print as `x780079`, which is `x`, 0, `y`.
         return g.ModifyGroupCustomInfo(std::string("g1"),
                                        GaCustom{{"b", "v"}, {"a", std::string("x\0y", 3)}}, b.ok(),
                                        b.fail());
       },
       imcore::GroupManager::kModifyBaseInfoCmd, "1:'g1' 2:{40:{1:'a' 2:x780079} 40:{1:'b' 2:'v'}}",
       "ok"},
      {"empty custom",
       [](M& g, const Blocks& b) {
         // An empty map is accepted, unlike a missing one, and sends field 2 with nothing in it.
         return g.ModifyGroupCustomInfo(std::string("g1"), GaCustom{}, b.ok(), b.fail());
       },
       imcore::GroupManager::kModifyBaseInfoCmd, "1:'g1' 2:''", "ok"},
      {"not searchable",
       [](M& g, const Blocks& b) {
         // The stored flag has the opposite sense: not searchable goes out as `UnSearchability`
         // with `1`.
         return g.ModifyGroupSearchable(std::string("g1"), false, b.ok(), b.fail());
       },
       imcore::GroupManager::kModifyBaseInfoCmd, "1:'g1' 2:{50:{1:'UnSearchability' 2:'1'}}", "ok"},
      {"searchable",
       [](M& g, const Blocks& b) {
         return g.ModifyGroupSearchable(std::string("g1"), true, b.ok(), b.fail());
       },
       imcore::GroupManager::kModifyBaseInfoCmd, "1:'g1' 2:{50:{1:'UnSearchability' 2:'0'}}", "ok"},
      {"members hidden",
       [](M& g, const Blocks& b) {
         // `Visibility` keeps the sense of the argument, so false is `0` here where the searchable
         // flag above has `1`.
         return g.ModifyGroupMemberVisible(std::string("g1"), false, b.ok(), b.fail());
       },
       imcore::GroupManager::kModifyBaseInfoCmd, "1:'g1' 2:{50:{1:'Visibility' 2:'0'}}", "ok"},
      {"members visible",
       [](M& g, const Blocks& b) {
         return g.ModifyGroupMemberVisible(std::string("g1"), true, b.ok(), b.fail());
       },
       imcore::GroupManager::kModifyBaseInfoCmd, "1:'g1' 2:{50:{1:'Visibility' 2:'1'}}", "ok"},
      {"owner",
       [](M& g, const Blocks& b) {
         return g.ModifyGroupOwner(std::string("g1"), std::string("bob"), b.ok(), b.fail());
       },
       imcore::GroupManager::kChangeOwnerCmd, "1:'g1' 2:2002", "ok"},
      {"own receive option",
       [](M& g, const Blocks& b) {
         // No member is passed; the request names alice's own id 1001, and the option is field 2
         // of the member part.
         return g.ModifyReciveMessageOpt(std::string("g1"), 2, b.ok(), b.fail());
       },
       imcore::GroupManager::kModifyMemberInfoCmd, "1:1 2:{1:'g1' 2:{1:1001 2:2}}", "ok"},
      {"role",
       [](M& g, const Blocks& b) {
         // The four changes to another member share one shape and differ in the field: 3 for the
         // role, 4 for silence, 5 for the card and 40 for custom data.
         return g.ModifyGroupMemberInfoSetRole(std::string("g1"), std::string("bob"), 300, b.ok(),
                                               b.fail());
       },
       imcore::GroupManager::kModifyMemberInfoCmd, "1:1 2:{1:'g1' 2:{1:2002 3:300}}", "ok"},
      {"silence",
       [](M& g, const Blocks& b) {
         // 60 is passed on as given, with no current time added.
         return g.ModifyGroupMemberInfoSetSilence(std::string("g1"), std::string("bob"), 60, b.ok(),
                                                  b.fail());
       },
       imcore::GroupManager::kModifyMemberInfoCmd, "1:1 2:{1:'g1' 2:{1:2002 4:60}}", "ok"},
      {"name card",
       [](M& g, const Blocks& b) {
         return g.ModifyGroupMemberInfoSetNameCard(std::string("g1"), std::string("bob"),
                                                   std::string("nc"), b.ok(), b.fail());
       },
       imcore::GroupManager::kModifyMemberInfoCmd, "1:1 2:{1:'g1' 2:{1:2002 5:'nc'}}", "ok"},
      {"member custom",
       [](M& g, const Blocks& b) {
         return g.ModifyGroupMemberInfoSetCustomInfo(std::string("g1"), std::string("bob"),
                                                     GaCustom{{"k", "v"}}, b.ok(), b.fail());
       },
       imcore::GroupManager::kModifyMemberInfoCmd, "1:1 2:{1:'g1' 2:{1:2002 40:{1:'k' 2:'v'}}}",
       "ok"},
  });
}

// Every argument failure: its exact text, 0 returned, reported before returning, nothing sent;
// without a failure block nothing at all.
TEST_F(GroupApiTableTest, ArgumentFailureTable) {
  using M = VixGroupManager;
  const std::nullopt_t none = std::nullopt;
  const std::optional<std::string> g = std::string("g1");
  const std::optional<std::string> t = std::string("x");
  struct FRow {
    const char* text;
    std::function<int32_t(M&, const M::Fail&)> call;
  };
  // Has a type but no name, which is enough to be refused as incomplete.
  auto created = std::make_shared<VixCreateGroupInfo>();
  created->groupType = "Private";
  // The lambdas capture the locals above by reference, so the table must not outlive this test
  // body.
  const std::vector<FRow> rows = {
      {"type, groupName, groupId should not be nil",
       [&](M& m, const M::Fail& f) { return m.CreateGroup(t, none, t, none, nullptr, f); }},
      {"need groupInfo, type, name",
       [&](M& m, const M::Fail& f) { return m.CreateGroup(nullptr, nullptr, f); }},
      {"need groupInfo, type, name",
       [&](M& m, const M::Fail& f) { return m.CreateGroup(created, nullptr, f); }},
      {"group nil", [&](M& m, const M::Fail& f) { return m.DeleteGroup(none, nullptr, f); }},
      {"group nil", [&](M& m, const M::Fail& f) { return m.JoinGroup(none, t, nullptr, f); }},
      {"group nil", [&](M& m, const M::Fail& f) { return m.QuitGroup(none, nullptr, f); }},
      {"group nil",
       [&](M& m, const M::Fail& f) {
         return m.InviteGroupMember(none, GaTexts{"bob"}, nullptr, f);
       }},
      {"group nil",
       [&](M& m, const M::Fail& f) {
         return m.DeleteGroupMember(none, GaTexts{"bob"}, nullptr, f);
       }},
      {"group nil",
       [&](M& m, const M::Fail& f) {
         return m.DeleteGroupMemberWithReason(none, t, GaTexts{"bob"}, nullptr, f);
       }},
      {"group nil", [&](M& m, const M::Fail& f) { return m.GetGroupSelfInfo(none, nullptr, f); }},
      {"group nil",
       [&](M& m, const M::Fail& f) { return m.GetReciveMessageOpt(none, nullptr, f); }},
      {"group nil",
       [&](M& m, const M::Fail& f) { return m.ModifyReciveMessageOpt(none, 1, nullptr, f); }},
      {"group nil",
       [&](M& m, const M::Fail& f) { return m.ModifyGroupAddOpt(none, 1, nullptr, f); }},
      {"group nil",
       [&](M& m, const M::Fail& f) { return m.ModifyGroupSearchable(none, true, nullptr, f); }},
      {"group nil",
       [&](M& m, const M::Fail& f) { return m.ModifyGroupMemberVisible(none, true, nullptr, f); }},
      {"group nil",
       [&](M& m, const M::Fail& f) {
         // A missing group gives `group nil`, while the same method with a missing member further
         // down gives `group or ids nil`; the two arguments have separate texts.
         return m.ModifyGroupMemberInfoSetRole(none, t, 1, nullptr, f);
       }},
      {"group nil",
       [&](M& m, const M::Fail& f) {
         return m.ModifyGroupMemberInfoSetNameCard(none, t, t, nullptr, f);
       }},
      {"group nil", [&](M& m, const M::Fail& f) { return m.GetGroupMembers(none, nullptr, f); }},
      {"group nil",
       [&](M& m, const M::Fail& f) { return m.GetGroupMembersV2(none, 0, none, 0, nullptr, f); }},
      {"group nil",
       [&](M& m, const M::Fail& f) { return m.GetGroupMembers(none, 1, 0, none, 0, nullptr, f); }},
      {"group nil",
       [&](M& m, const M::Fail& f) { return m.SearchGroup(none, 0, none, 0, 10, nullptr, f); }},
      {"group or groupName nil",
       [&](M& m, const M::Fail& f) { return m.ModifyGroupName(g, none, nullptr, f); }},
      {"group or groupName nil",
       [&](M& m, const M::Fail& f) { return m.ModifyGroupName(none, t, nullptr, f); }},
      {"group or introduction nil",
       [&](M& m, const M::Fail& f) { return m.ModifyGroupIntroduction(g, none, nullptr, f); }},
      {"group or notification nil",
       [&](M& m, const M::Fail& f) { return m.ModifyGroupNotification(g, none, nullptr, f); }},
      {"group or url nil",
       [&](M& m, const M::Fail& f) { return m.ModifyGroupFaceUrl(g, none, nullptr, f); }},
      {"group or customInfo nil",
       [&](M& m, const M::Fail& f) { return m.ModifyGroupCustomInfo(g, none, nullptr, f); }},
      {"group or ids nil",
       [&](M& m, const M::Fail& f) { return m.ModifyGroupOwner(g, none, nullptr, f); }},
      {"group or ids nil",
       [&](M& m, const M::Fail& f) {
         return m.ModifyGroupMemberInfoSetSilence(g, none, 1, nullptr, f);
       }},
      {"group or ids nil",
       [&](M& m, const M::Fail& f) {
         return m.ModifyGroupMemberInfoSetRole(g, none, 1, nullptr, f);
       }},
      {"group or ids or nameCard nil",
       [&](M& m, const M::Fail& f) {
         return m.ModifyGroupMemberInfoSetNameCard(g, t, none, nullptr, f);
       }},
      {"group or ids or nameCard nil",
       [&](M& m, const M::Fail& f) {
         return m.ModifyGroupMemberInfoSetNameCard(g, none, t, nullptr, f);
       }},
      {"group or ids or customInfo nil",
       [&](M& m, const M::Fail& f) {
         return m.ModifyGroupMemberInfoSetCustomInfo(g, t, none, nullptr, f);
       }},
      {"group or ids or customInfo nil",
       [&](M& m, const M::Fail& f) {
         // The empty map counts as present; the row fails because the member is missing.
         return m.ModifyGroupMemberInfoSetCustomInfo(g, none, GaCustom{}, nullptr, f);
       }},
      {"group or members nil",
       [&](M& m, const M::Fail& f) { return m.GetGroupMembersInfo(g, none, nullptr, f); }},
      {"group or members nil",
       [&](M& m, const M::Fail& f) { return m.GetGroupMembersInfo(none, GaTexts{}, nullptr, f); }},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<std::string> got;
    EXPECT_EQ(rows[i].call(groups_,
                           [&](int32_t c, const std::string& text) {
                             got.push_back(std::to_string(c) + ":" + text);
                           }),
              0);
    // The loop has not run since the call, and the list must hold exactly one entry, so a late or
    // a double report fails.
    EXPECT_EQ(got, std::vector<std::string>{std::string("6017:") + rows[i].text});
    // The second run has no failure block; it must still return 0 and not call the null block.
    EXPECT_EQ(rows[i].call(groups_, nullptr), 0);
  }
  // Lets queued work run before the check that nothing was sent.
  platform::MainLoop::instance().runPending();
  for (const char* cmd :
       {imcore::GroupManager::kCreateCmd, imcore::GroupManager::kApplyJoinCmd,
        imcore::GroupManager::kQuitCmd, imcore::GroupManager::kDestroyCmd,
        imcore::GroupManager::kInviteCmd, imcore::GroupManager::kDeleteMemberCmd,
        imcore::GroupManager::kGetInfoCmd, imcore::kGroupPublicInfoCmd,
        imcore::GroupManager::kModifyBaseInfoCmd, imcore::GroupManager::kChangeOwnerCmd,
        imcore::GroupManager::kModifyMemberInfoCmd}) {
    EXPECT_TRUE(peer_.Bodies(cmd).empty()) << cmd;
  }
}

// Three methods work on the user's own membership and need the current identifier from the
// services. When it is missing or empty they return 2 and call neither block, so the caller learns
// of it from the return value alone.
TEST_F(GroupApiTableTest, LoginGatedMethodsReturn2WhenNobodyIsLoggedIn) {
  for (const std::optional<std::string>& current :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    {
      // The inner braces release the mutex before the calls below, which can reach the services on
      // this same thread.
      std::lock_guard<std::mutex> lock(services_->mu);
      services_->currentIdentifier = current;
    }
    int called = 0;
    auto fail = [&](int32_t, const std::string&) { ++called; };
    EXPECT_EQ(groups_.GetGroupSelfInfo(
                  std::string("g1"), [&](const VixGroupMemberInfo&) { ++called; }, fail),
              2);
    EXPECT_EQ(groups_.GetReciveMessageOpt(
                  std::string("g1"), [&](int64_t) { ++called; }, fail),
              2);
    EXPECT_EQ(groups_.ModifyReciveMessageOpt(
                  std::string("g1"), 1, [&] { ++called; }, fail),
              2);
    // A late report would only show after the loop has run, so the count is checked after this.
    platform::MainLoop::instance().runPending();
    EXPECT_EQ(called, 0);
    // The group check still comes first.
    std::vector<std::string> texts;
    auto note = [&](int32_t c, const std::string& t) {
      texts.push_back(std::to_string(c) + ":" + t);
    };
    // With no group the same methods return 0 and report 6017, although nobody is logged in.
    EXPECT_EQ(groups_.GetGroupSelfInfo(std::nullopt, nullptr, note), 0);
    EXPECT_EQ(groups_.GetReciveMessageOpt(std::nullopt, nullptr, note), 0);
    EXPECT_EQ(groups_.ModifyReciveMessageOpt(std::nullopt, 1, nullptr, note), 0);
    EXPECT_EQ(texts, std::vector<std::string>(3, "6017:group nil"));
  }
  EXPECT_TRUE(peer_.Bodies(imcore::GroupManager::kGetInfoCmd).empty());
  EXPECT_TRUE(peer_.Bodies(imcore::GroupManager::kModifyMemberInfoCmd).empty());
}

// The own-membership adapters want exactly one record; any other count fails 6003.
TEST_F(GroupApiTableTest, SelfAdaptersOfAnotherCountFail6003) {
  std::vector<std::string> got;
  auto fail = [&](int32_t c, const std::string& t) { got.push_back(std::to_string(c) + ":" + t); };
  for (size_t n : {0u, 2u}) {
    // The two adapters made for this list are not deleted here; they must free themselves in
    // `Done`, which the live count in teardown confirms.
    std::vector<imcore::MemberInfo> members(n);
    (new GroupSelfCallbackImpl([&](const VixGroupMemberInfo&) { got.push_back("succ"); }, fail))
        ->Done(members);
    (new GroupRecvMessageOptCallbackImpl([&](int64_t) { got.push_back("succ"); }, fail))
        ->Done(members);
  }
  // Two counts times two adapters give four failures, and no `succ` may be among them.
  EXPECT_EQ(got, std::vector<std::string>(4, "6003:no succ result"));
}

}  // namespace
}  // namespace orlet
