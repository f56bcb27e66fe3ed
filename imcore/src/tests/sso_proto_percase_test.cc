#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imcore/src/errors.h"
#include "imcore/src/link/idcvt.h"
#include "imcore/src/link/sso_proto.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/fake_msg_parts.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/tests/support/log_capture.h"
#include "platform/MainLoop.h"
#include "proto/imcore/group_msg_report.pb.h"
#include "proto/imcore/msg_report.pb.h"
#include "proto/imcore/recentcontact.pb.h"

namespace imcore {
namespace {

using testing::Calls;
using testing::ImServicePeer;
using testing::SharedEnv;
namespace c2c_report = morvane::im::im_service::msg_report;
namespace group_report = morvane::im::im_service::group_msg_report;
namespace recent = Morvane::Cirrel::Recentcontact::Delete;

Calls g_sso_proto_calls;
std::shared_ptr<testing::RecordingMsgManager> g_mm;

class RecordingAssistant final : public IGroupAssistant {
 public:
  void ApplySettings(bool, uint64_t, const std::vector<std::string>&, uint64_t,
                     const std::vector<std::string>&) override {}
  void SetListener(std::shared_ptr<IGroupAssistantCallback>) override {}
  bool HasGroup(const std::string& g) override { return g == "known"; }
  void OnGroupAdd(const std::string& g) override { g_sso_proto_calls.Add("add:" + g); }
};

struct Result {
  bool called = false;
  int32_t code = 0;
  std::string text;
  pb::SyncMsgsResult sync;
  bool store = false;
};

class SSOProtoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UserParts::Update([](UserParts& p) {
      p.msg_manager = [](const std::string& id) {
        auto mm = std::make_shared<testing::RecordingMsgManager>(&g_sso_proto_calls, false);
        if (id == "alice") g_mm = mm;
        return mm;
      };
      p.group_assistant = [](const std::string&) { return std::make_unique<RecordingAssistant>(); };
      p.msg_builder = [](const std::string&) {
        auto b = std::make_unique<testing::RecordingBuilder>();
        b->extra_tinyids = {3003};
        return b;
      };
    });
    lines_ = testing::CaptureLog();
    peer_.Serve(*SharedEnv());
    testing::StartCore();
    ASSERT_TRUE(testing::LoginReady("alice", "1001"));
    user_ = IMCoreCtx::GetInstance().GetUserImp("alice");
    VixUser u = PeerUser("bob");
    user_->GetIdCvt()->Put(u, 2002);
    user_->GetIdCvt()->Put(PeerUser("carol"), 3003);
    g_sso_proto_calls.Take();
  }
  void TearDown() override {
    user_.reset();
    g_mm.reset();
    IMCoreCtx::GetInstance().Shutdown();
  }

  static VixUser PeerUser(const std::string& id) {
    VixUser u;
    u.account_type = testing::kAccountType;
    u.app_id_at3rd = testing::kAppIdAt3rd;
    u.identifier = id;
    return u;
  }
  static std::shared_ptr<const pb::Session> Session(int32_t type, const std::string& sid) {
    auto s = std::make_shared<pb::Session>();
    s->set_type(type);
    s->set_sid(sid);
    return s;
  }
  static MsgProto::Succ Succ(Result* r) {
    return [r] { r->called = true; };
  }
  static MsgProto::Fail Fail(Result* r) {
    return [r](int32_t code, const std::string& text) {
      r->called = true;
      r->code = code;
      r->text = text;
    };
  }
  static MsgProto::PushSucc PushSucc(Result* r) {
    return [r](const pb::SyncMsgsResult& sync, bool store) {
      r->called = true;
      r->sync = sync;
      r->store = store;
    };
  }
  static bool Pump(const Result& r) {
    return platform::MainLoop::instance().runUntil([&] { return r.called; });
  }
  static WireMsg GroupPush(const std::string& group, uint32_t seq, uint32_t subtype = 6) {
    WireMsg m;
    auto* head = m.mutable_msg_head();
    head->mutable_content_head()->set_uint32_msg_type(564);
    head->mutable_content_head()->set_uint32_sub_type(subtype);
    head->mutable_content_head()->set_uint32_group_seq(seq);
    head->mutable_routine_head()->mutable_group_info()->set_bytes_group_id(group);
    head->mutable_routine_head()->mutable_group_info()->set_uint64_from_tinyid(2002);
    return m;
  }

  ImServicePeer peer_;
  std::shared_ptr<testing::LogLines> lines_;
  std::shared_ptr<UserImp> user_;
};

TEST_F(SSOProtoTest, C2CReportOfACachedPeerIsSentBeforeTheCallReturns) {
  c2c_report::RspBody ok;
  ok.mutable_msg_cmd_error_code()->set_uint32_err_code(0);
  peer_.Register(SSOMsgProto::kC2CReportCmd,
                 [ok](const std::string&) { return ImServicePeer::Reply(ok.SerializeAsString()); });
  SSOMsgProto proto("alice");
  pb::Msg msg;
  msg.set_server_time(1700000123);
  Result r;
  EXPECT_TRUE(proto.ReportReaded(msg, Session(1, "bob"), Succ(&r), Fail(&r)));
  auto bodies = peer_.Bodies(SSOMsgProto::kC2CReportCmd);
  ASSERT_EQ(bodies.size(), 1u);  // sent inside the call
  c2c_report::ReqBody req;
  ASSERT_TRUE(req.ParseFromString(bodies[0]));
  ASSERT_EQ(req.rpt_msg_uin_pair_read_info_size(), 1);
  EXPECT_EQ(req.rpt_msg_uin_pair_read_info(0).uint64_peer_tinyid(), 2002u);
  EXPECT_EQ(req.rpt_msg_uin_pair_read_info(0).uint32_last_read_time(), 1700000123u);
  EXPECT_FALSE(req.rpt_msg_uin_pair_read_info(0).has_uint32_need_receipt());
  ASSERT_TRUE(Pump(r));
  EXPECT_EQ(r.code, 0);

  // With read receipts on, field 3 is 1.
  UserConfig receipts;
  receipts.read_receipt = true;
  ASSERT_TRUE(testing::LoginReady("rita", "1005", receipts));
  IMCoreCtx::GetInstance().GetUserImp("rita")->GetIdCvt()->Put(PeerUser("bob"), 2002);
  Result r2;
  SSOMsgProto("rita").ReportReaded(msg, Session(1, "bob"), Succ(&r2), Fail(&r2));
  bodies = peer_.Bodies(SSOMsgProto::kC2CReportCmd);
  ASSERT_EQ(bodies.size(), 2u);
  ASSERT_TRUE(req.ParseFromString(bodies[1]));
  EXPECT_EQ(req.rpt_msg_uin_pair_read_info(0).uint32_need_receipt(), 1u);
  ASSERT_TRUE(Pump(r2));
}

TEST_F(SSOProtoTest, C2CReportFailures) {
  peer_.ServeIdConversion({});  // nobody is known: the conversion answers an empty list
  c2c_report::RspBody refused;
  refused.mutable_msg_cmd_error_code()->set_uint32_err_code(20001);
  refused.mutable_msg_cmd_error_code()->set_bytes_err_msg("denied");
  peer_.Register(SSOMsgProto::kC2CReportCmd, [refused](const std::string&) {
    return ImServicePeer::Reply(refused.SerializeAsString());
  });
  SSOMsgProto proto("alice");
  struct Case {
    std::shared_ptr<const pb::Session> session;
    bool returns;
    int32_t code;
    const char* text;
  } cases[] = {
      {nullptr, false, 6004, "msg conversation is invalid"},
      {Session(1, "stranger"), true, 6011, "user does not exist"},
      {Session(1, "bob"), true, 20001, "denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Result r;
    EXPECT_EQ(proto.ReportReaded(pb::Msg(), c.session, Succ(&r), Fail(&r)), c.returns);
    ASSERT_TRUE(Pump(r));
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.text, c.text);
  }
  Result none;
  EXPECT_FALSE(proto.ReportReaded(pb::Msg(), Session(3, ""), Succ(&none), Fail(&none)));
  EXPECT_FALSE(none.called);
}

TEST_F(SSOProtoTest, GroupReportMarksTheCachedSessionOnlyWhenAsked) {
  pb::Session g1;
  g1.set_type(2);
  g1.set_sid("g1");
  auto cached = std::make_shared<SessionNode>("alice", g1);
  g_mm->GetSessionCache().Put(cached);
  for (uint32_t no_report : {0u, 5u}) {
    SCOPED_TRACE(no_report);
    group_report::RspBody rsp;
    rsp.set_uint32_no_report(no_report);
    peer_.Register(SSOMsgProto::kGroupReportCmd, [rsp](const std::string&) {
      return ImServicePeer::Reply(rsp.SerializeAsString());
    });
    pb::Msg msg;
    msg.set_seq(77);
    Result r;
    EXPECT_TRUE(SSOMsgProto("alice").ReportReaded(msg, Session(2, "g1"), Succ(&r), Fail(&r)));
    ASSERT_TRUE(Pump(r));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(cached->Snapshot().no_report(), no_report ? 1u : 0u);
    group_report::ReqBody req;
    ASSERT_TRUE(req.ParseFromString(peer_.Bodies(SSOMsgProto::kGroupReportCmd).back()));
    EXPECT_EQ(req.bytes_group_id(), "g1");
    EXPECT_EQ(req.uint64_msg_seq(), 77u);
  }
}

TEST_F(SSOProtoTest, GroupPushesKeepTheSequencePairAndBuildTheSyncResult) {
  SSOMsgProto proto("alice");
  struct Step {
    uint32_t seq;
    uint64_t pair;  // read << 32 | latest
    std::vector<std::string> calls;
  } steps[] = {
      {100, 99ull << 32 | 100, {"latest:g1=100", "read:g1=99", "add:g1"}},
      {90, 99ull << 32 | 100, {"add:g1"}},
      {101, 99ull << 32 | 101, {"latest:g1=101", "add:g1"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.seq);
    Result r;
    EXPECT_TRUE(proto.ProcGroupMsgPush(GroupPush("g1", s.seq), PushSucc(&r), Fail(&r)));
    ASSERT_TRUE(r.called);  // every tiny id is cached: answered inside the call
    EXPECT_EQ(g_mm->GetGroupSeqCache().Get("g1"), s.pair);
    EXPECT_EQ(g_sso_proto_calls.Take(), s.calls);
    EXPECT_TRUE(r.store);
    ASSERT_EQ(r.sync.session_msgs_size(), 1);
    const auto& group = r.sync.session_msgs(0);
    EXPECT_EQ(r.sync.sync_flag(), 1u);
    EXPECT_EQ(group.session().type(), 2);
    EXPECT_EQ(group.session().sid(), "g1");
    EXPECT_EQ(group.session().recv_opt(), 0u);  // no extra info: push flag 0
    ASSERT_EQ(group.msgs_size(), 1);
    EXPECT_EQ(group.msgs(0).flag(), 99u);  // the read sequence handed to the builder
    EXPECT_EQ(group.msgs(0).sender(), "bob");
  }
}

TEST_F(SSOProtoTest, OnlineOnlyPushesSequenceZeroAndPushFlags) {
  SSOMsgProto proto("alice");
  // Sub type 94 leaves the pair alone; with extra field 2 it is not stored.
  WireMsg online = GroupPush("known", 50, 94);
  online.mutable_msg_head()->mutable_extra_info()->set_uint32_lifetime(0);
  online.mutable_msg_head()->mutable_extra_info()->mutable_msg_uin_extra()->set_uint32_member_flag(
      3);
  Result r;
  proto.ProcGroupMsgPush(online, PushSucc(&r), Fail(&r));
  ASSERT_TRUE(r.called);
  EXPECT_FALSE(r.store);
  EXPECT_EQ(r.sync.session_msgs(0).session().recv_opt(), 3u);
  EXPECT_FALSE(g_mm->GetGroupSeqCache().Has("known"));
  EXPECT_TRUE(g_sso_proto_calls.Take().empty());  // known group: no OnGroupAdd

  // An ordinary message with a non-zero lifetime is stored.
  WireMsg kept = GroupPush("known", 5);
  kept.mutable_msg_head()->mutable_extra_info()->set_uint32_lifetime(7);
  Result k;
  proto.ProcGroupMsgPush(kept, PushSucc(&k), Fail(&k));
  EXPECT_TRUE(k.store);
  g_sso_proto_calls.Take();

  // Sequence 0 of a new group: read 0, not 0 - 1.
  Result z;
  proto.ProcGroupMsgPush(GroupPush("g0", 0), PushSucc(&z), Fail(&z));
  EXPECT_EQ(g_sso_proto_calls.Take(),
            (std::vector<std::string>{"latest:g0=0", "read:g0=0", "add:g0"}));

  // The raw body form: unparsable answers false without a callback.
  Result bad;
  EXPECT_FALSE(proto.ProcGroupMsgPushBody("\xff", PushSucc(&bad), Fail(&bad)));
  EXPECT_FALSE(bad.called);
}

TEST_F(SSOProtoTest, RecentContactDeletion) {
  std::atomic<int> answers{0};
  std::string status = "OK";
  peer_.Register(SSOMsgProto::kDeleteCmd, [&](const std::string&) {
    recent::RspBody rsp;
    rsp.set_bytes_status(status);
    rsp.set_uint64_err_code(70001);
    rsp.set_bytes_err_msg("bad");
    rsp.set_bytes_err_display("shown");
    ++answers;
    return ImServicePeer::Reply(rsp.SerializeAsString());
  });
  SSOMsgProto proto("alice");
  proto.DeleteRecentContact(1, "bob");
  proto.DeleteRecentContact(2, "g1");
  auto bodies = peer_.Bodies(SSOMsgProto::kDeleteCmd);
  ASSERT_EQ(bodies.size(), 2u);
  recent::ReqBody c2c, group;
  ASSERT_TRUE(c2c.ParseFromString(bodies[0]));
  ASSERT_TRUE(group.ParseFromString(bodies[1]));
  EXPECT_EQ(c2c.uint64_from_tinyid(), 1001u);
  EXPECT_EQ(c2c.uint64_type(), 1u);
  EXPECT_EQ(c2c.uint64_to_tinyid(), 2002u);
  EXPECT_EQ(group.uint64_type(), 2u);
  EXPECT_EQ(group.bytes_group_id(), "g1");
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return answers == 2; }));
  platform::MainLoop::instance().runPending();
  EXPECT_FALSE(lines_->Contains("resp fail code:70001"));

  status = "ok";  // not exactly "OK": a failure
  proto.DeleteRecentContact(2, "g1");
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return answers == 3; }));
  platform::MainLoop::instance().runPending();
  EXPECT_TRUE(lines_->WaitContains(
      "ApiCall(Recentcontact.Delete_PB) resp fail code:70001 info:bad display:shown"));

  // A peer whose conversion yields two records: nothing is sent.
  peer_.Register(IdCvt::kU2TCmd, [](const std::string&) {
    morvane::im::im_service::im_open::userid_to_tinyid::RspBody rsp;
    for (uint64_t t : {5005u, 5006u}) {
      auto* a = rsp.add_rpt_msg_user_id();
      a->set_bytes_identifier("twin");
      a->set_uint64_tinyid(t);
    }
    return ImServicePeer::Reply(rsp.SerializeAsString());
  });
  proto.DeleteRecentContact(1, "twin");
  ASSERT_TRUE(platform::MainLoop::instance().runUntil(
      [&] { return SharedEnv()->requests(IdCvt::kU2TCmd) == 1; }));
  platform::MainLoop::instance().runPending();
  EXPECT_EQ(peer_.Bodies(SSOMsgProto::kDeleteCmd).size(), 3u);
}

}  // namespace
}  // namespace imcore
