// The transfer engine's key and address refresh against the scripted service and the
// messaging peer's "IMFALMO.GetKeyAndIp". One process per case.
#include <gtest/gtest.h>

#include <deque>

#include "imcore/src/link/pic_addr_key_task.h"
#include "imcore/src/messages/msg_send_task.h"
#include "imcore/src/tests/support/fake_msg_parts.h"
#include "imcore/src/tests/support/log_capture.h"
#include "imcore/src/tests/support/msg_manager_fixture.h"
#include "imcore/src/utils.h"
#include "proto/imcore/open_falmo.pb.h"
#include "tests/peer/group/GroupPeer.h"
#include "tests/peer/im/MessagingPeer.h"
#include "tests/peer/sso/SsoCommandRouter.h"

namespace imcore {
namespace {

using FalmoRsp = morvane::im::GetPicAddrAndKeyRspBody;
constexpr const char* kFalmoCmd = "IMFALMO.GetKeyAndIp";

// Logs a user in with a recording engine and lets a case replace the service's answers. Each
// answer is taken from script_ while it has entries, and otherwise comes from the messaging peer.
// What the engine was told is then read back as text lines.
class FalmoKeysTest : public testing::MsgManagerFixture {
 protected:
  void SetUp() override {
    log_ = testing::CaptureLog();
    MsgManagerFixture::SetUp();
    // The parts have to be in place before Login, which builds the user's engine from them.
    UserParts::Update([](UserParts& p) {
      p.transfer_engine = [] { return std::make_unique<testing::RecordingEngine>(); };
      p.start_update_pic_addr_and_key = nullptr;  // the product's task, not the fake's count
    });
    InstallMsgSendStarters();
    peer_.ServeIdConversion({{"stu_a", 1001}});
    peer_.Register(kFalmoCmd, [this](const std::string& body) {
      // The handler and the test body run on different threads, and both touch the script.
      std::lock_guard<std::mutex> lock(script_mu_);
      if (script_.empty()) return testing::ImServicePeer::Reply(messaging_.OnGetKeyAndIp(body));
      testing::ScriptedReply r = script_.front();
      script_.pop_front();
      return r;
    });
    peer::im::MessagingPeer::TransferConfig config;
    config.servers = {{"127.0.0.1", 8080}};
    config.fileServers = {{"127.0.0.1", 9090}, {"10.1.2.3", 443}};
    messaging_.SetTransferConfig(config);
    ASSERT_TRUE(Login("stu_a", "1001"));
    // The user owns the engine; this plain pointer is good only as long as that user keeps it.
    engine_ = dynamic_cast<testing::RecordingEngine*>(
        IMCoreCtx::GetInstance().GetUserImp("stu_a")->GetFalmoMgr().get());
    ASSERT_NE(engine_, nullptr);
  }

  std::vector<std::string> Config() {
    std::lock_guard<std::mutex> lock(engine_->mu);
    return engine_->config;
  }
  void ClearConfig() {
    std::lock_guard<std::mutex> lock(engine_->mu);
    engine_->config.clear();
  }
  // Waits until `requests` requests in all were sent and the task's last step ran.
  void Settle(size_t requests) {
    // Answers come through the main loop.
    ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] {
      // Accepting more requests than asked for lets the wait end on a surplus too, which the exact
      // comparison at the end then reports.
      return peer_.Bodies(kFalmoCmd).size() >= requests && SSOTask::PendingForTesting() == 0;
    }));
    // An answer handled on the task queue can post to the main loop and the other way round, so
    // both are emptied several times over.
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(DrainTask(*Manager("stu_a")));
      platform::MainLoop::instance().runPending();
    }
    EXPECT_EQ(peer_.Bodies(kFalmoCmd).size(), requests);
  }

  // The preset ticket and key show up as "session:t/k" in the recorded configuration; fill adds
  // the address entries.
  static std::string Reply(const std::function<void(FalmoRsp&)>& fill) {
    FalmoRsp rsp;
    rsp.set_bytes_falmosession_ticket("t");
    rsp.set_bytes_falmosession_key("k");
    fill(rsp);
    return rsp.SerializeAsString();
  }
  static void AddAddr(FalmoRsp::SrvAddrs* e, uint32_t type, uint32_t ip, uint32_t port) {
    auto* a = e->add_rpt_msg_addrs();
    a->set_uint32_type(type);
    a->set_uint32_ip(ip);
    a->set_uint32_port(port);
  }

  std::shared_ptr<testing::LogLines> log_;
  std::mutex script_mu_;
  std::deque<testing::ScriptedReply> script_;
  testing::RecordingEngine* engine_ = nullptr;
  // Each of these peers is built from the one before it, so the order of declaration matters.
  peer::sso::SsoPeerAccounts accounts_;
  peer::sso::SsoCommandRouter router_{accounts_, [] { return int64_t{1700000000000}; }};
  peer::group::GroupPeer groups_{router_};
  peer::im::MessagingPeer messaging_{groups_, [](const std::string&, const std::string&) {}};
};

TEST_F(FalmoKeysTest, ReadyFetchAndPeerAddresses) {
  // Once the user is ready the configuration is fetched; the peer's addresses arrive unchanged.
  Settle(1);
  // The engine is told the session first, then the picture servers, then the file servers.
  std::vector<std::string> expected = {"session:falmo-ticket/falmo-key",
                                       "servers:127.0.0.1:8080@transfer.loopback",
                                       "file:127.0.0.1:9090,10.1.2.3:443|file-key|2|7200"};
  EXPECT_EQ(Config(), expected);
  EXPECT_TRUE(engine_->isSessionReady());

  morvane::im::GetPicAddrAndKeyReqBody req;
  ASSERT_TRUE(req.ParseFromString(peer_.Bodies(kFalmoCmd)[0]));
  EXPECT_EQ(req.bytes_tinyid(), "1001");
  EXPECT_EQ(req.uint32_clientip(), 0x0100000Au) << "10.0.0.1 in memory network order";
  EXPECT_EQ(req.msg_login_sig_ticket().uint64_sig_type(), 35u);
  EXPECT_EQ(req.msg_login_sig_ticket().uint64_sig_appid(),
            static_cast<uint64_t>(testing::kSdkAppId));
  EXPECT_EQ(req.msg_login_sig_ticket().bytes_sig_ticket(), "a2");
  EXPECT_EQ(req.uint32_request_flag(), 3u);
  EXPECT_EQ(std::vector<uint32_t>(req.rpt_uint32_service_types().begin(),
                                  req.rpt_uint32_service_types().end()),
            (std::vector<uint32_t>{1, 2, 4}));
  EXPECT_EQ(req.uint32_appid(), IMCoreCtx::GetInstance().GetAppInfo().framework_app_id);
  EXPECT_FALSE(req.has_uint32_term());

  // Neither the request (A2) nor the answer (session key) reaches the log.
  EXPECT_TRUE(log_->Contains(kFalmoCmd));
  // The command's name is logged but its body is not, not even as hex.
  EXPECT_FALSE(log_->Contains(ToHexString(peer_.Bodies(kFalmoCmd)[0])));
  EXPECT_FALSE(log_->Contains(ToHexString(std::string("falmo-key"))));

  // The user's 30-minute timer fetches again.
  clock_.advance(std::chrono::minutes(30));
  // The argument counts all requests since login, so 2 means one more than before.
  Settle(2);
}

TEST_F(FalmoKeysTest, EdgeCases) {
  // Lets the fetch made at login finish first; otherwise it could use up the first scripted
  // answer.
  Settle(1);
  using R = testing::ScriptedReply;
  auto ok = [](const std::string& body) { return testing::ImServicePeer::Reply(body); };
  auto fail = [](int32_t code) { return testing::ImServicePeer::Failure(code, "sso down"); };
  struct Row {
    const char* what;
    std::vector<R> replies;
    size_t requests;
    std::vector<std::string> config;
  };
  // Two addresses, of which only the one with type 1 reaches the engine.
  const std::string skip_type0 = Reply([](FalmoRsp& r) {
    auto* e = r.add_rpt_msg_falmo_addrs();
    e->set_uint32_service_type(1);
    AddAddr(e, 0, 0x0200007F, 0x5000);
    AddAddr(e, 1, 0x0100007F, 0x901f);
    e->set_bytes_domain_name("pics.example");
  });
  const std::string type2 = Reply([](FalmoRsp& r) {
    auto* e = r.add_rpt_msg_falmo_addrs();
    e->set_uint32_service_type(2);
    AddAddr(e, 1, 0x0100007F, 0x901f);
  });
  // The port 0x11F90 is cut to 0x1F90, whose bytes 90 1F read in network order give 36895. Both
  // entries are passed on, one after the other.
  const std::string twice = Reply([](FalmoRsp& r) {
    for (const char* d : {"a", "b"}) {
      auto* e = r.add_rpt_msg_falmo_addrs();
      e->set_uint32_service_type(1);
      AddAddr(e, 1, 0x0100007F, 0x1f90 | 0x10000);  // only the low 16 bits count
      e->set_bytes_domain_name(d);
    }
  });
  // The only address has type 0. The engine is still told about the file servers, but with no
  // address, and the key and version of the entry are dropped.
  const std::string file_no_addr = Reply([](FalmoRsp& r) {
    auto* e = r.add_rpt_msg_falmo_addrs();
    e->set_uint32_service_type(4);
    AddAddr(e, 0, 0x0100007F, 0x1f90);
    e->mutable_msg_authkey()->set_bytes_authkey("unused");
    e->mutable_msg_authkey()->set_uint32_ver(9);
  });
  // The task makes at most four attempts: success on the fourth still configures the engine, while
  // a fourth failure leaves it untouched.
  const std::vector<Row> rows = {
      {"type 0 skipped",
       {ok(skip_type0)},
       1,
       {"session:t/k", "servers:127.0.0.1:8080@pics.example"}},
      {"three failures then success",
       {fail(-1), fail(-2), fail(-3), ok(type2)},
       4,
       {"session:t/k"}},
      {"four failures", {fail(-1), fail(-2), fail(-3), fail(-4)}, 4, {}},
      {"service type 2 ignored", {ok(type2)}, 1, {"session:t/k"}},
      {"same type twice",
       {ok(twice)},
       1,
       {"session:t/k", "servers:127.0.0.1:36895@a", "servers:127.0.0.1:36895@b"}},
      {"file entry without usable address", {ok(file_no_addr)}, 1, {"session:t/k", "file:||0|0"}},
      {"unparsable", {ok(std::string("\xff\xff\xff", 3))}, 1, {}},
      {"no lists", {ok("")}, 1, {"session:/"}},
  };
  // The peer keeps every body it has received, so each row adds its own requests to this running
  // total.
  size_t sent = peer_.Bodies(kFalmoCmd).size();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ClearConfig();
    {
      std::lock_guard<std::mutex> lock(script_mu_);
      script_.assign(row.replies.begin(), row.replies.end());
    }
    (new UpdatePicAddrAndKeyTask("stu_a"))->work();
    sent += row.requests;
    Settle(sent);
    EXPECT_EQ(Config(), row.config);
    // Every retry sends the same request.
    auto bodies = peer_.Bodies(kFalmoCmd);
    // Looks only at this row's bodies, the last row.requests of them, and compares each with the
    // final one.
    for (size_t i = sent - row.requests; i < sent; ++i) EXPECT_EQ(bodies[i], bodies[sent - 1]);
  }
}

}  // namespace
}  // namespace imcore
