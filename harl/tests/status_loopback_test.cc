// Binding, status registration, heartbeat, the status pushes and the log upload through the
// in-process packet module against the SSO command router's status peer and the HTTPS peer.
#include <gtest/gtest.h>

#include <ctime>

#include "harl/OMBRASDK/OmbraLocalLog.h"
#include "harl/tests/StatusTestSupport.h"
#include "platform/Http.h"
#include "platform/Settings.h"
#include "tests/peer/HttpServer.h"
#include "tests/peer/sso/StatusPeer.h"

namespace harl {
namespace {

using peer::sso::InProcessPacketModule;
using peer::sso::SsoCommandRouter;
using peer::sso::SsoPeerAccounts;
using peer::sso::StatusPeer;
using testing::RecordingBind;

class StatusLoopbackTest : public testing::StatusFixture {
 protected:
  void SetUp() override {
    StatusFixture::SetUp();
    router_ = std::make_unique<SsoCommandRouter>(accounts_, [this] { return clock_.wallMs(); });
    peer_ = std::make_unique<StatusPeer>(*router_);
    installInProcessModule(*router_, accounts_, &module_);
    proxy().setUserStatusListener(status_);
    auto& p = init();
    ops_ = InstallOmbraStatusOps(p);
  }
  // Work started on "harlsafethread" reaches "harlthread" through the main loop, and its answer
  // comes back the same way: a few rounds settle it.
  void settle() {
    for (int i = 0; i < 4; ++i) drain();
  }
  void push(const std::string& uin, const std::string& cmd, const std::string& body) {
    module_->Push(uin, cmd, body);
    settle();
  }
  void advance(int seconds) {
    clock_.advance(std::chrono::seconds(seconds));
    settle();
  }

  SsoPeerAccounts accounts_;
  std::unique_ptr<SsoCommandRouter> router_;
  std::unique_ptr<StatusPeer> peer_;
  InProcessPacketModule* module_ = nullptr;
};

TEST_F(StatusLoopbackTest, BindRegistersHeartbeatsAndFollowsPushes) {
  auto& p = proxy();
  auto cb = std::make_shared<RecordingBind>();
  p.bindID("alice", cb);
  settle();
  EXPECT_EQ(cb->calls.all(), std::vector<std::string>{"succ"});
  EXPECT_EQ(status_->calls.all(), std::vector<std::string>{"regsucc:alice"});
  auto regs = peer_->registrations();
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].account, "1001");
  EXPECT_EQ(regs[0].fields, (std::vector<std::uint32_t>{1, 3, 7, 11, 12, 20}));
  EXPECT_EQ(regs[0].cmd, 11u);
  EXPECT_EQ(regs[0].status, 1u);
  EXPECT_EQ(regs[0].deviceId, p.guid());
  EXPECT_EQ(regs[0].tinyId, 1001u);
  // The registration is not preceded by the user-data report; nothing else was sent.
  EXPECT_TRUE(peer_->userData().empty());

  advance(270);
  for (const auto& e : router_->errors()) ADD_FAILURE() << e;
  EXPECT_EQ(peer_->helloAccounts(), std::vector<std::string>{"1001"});
  EXPECT_EQ(ops_->adapter()->hellointerval(), 300);
  EXPECT_EQ(peer_->userData().size(), 1u) << "the heartbeat is the first other request";

  push("1001", "im_open_status.stat_queryhb", StatusPeer::QueryHbBody());
  ASSERT_EQ(peer_->registrations().size(), 2u);
  EXPECT_EQ(peer_->registrations()[1].cmd, 11u);

  push("1001", "im_open_status.stat_forceoffline", StatusPeer::ForceOfflineBody());
  regs = peer_->registrations();
  ASSERT_EQ(regs.size(), 3u);
  EXPECT_EQ(regs[2].cmd, 21u);
  EXPECT_TRUE(regs[2].hasStatus);
  EXPECT_EQ(regs[2].status, 0u);
  EXPECT_EQ(status_->calls.count("forceoffline:alice"), 1);
  advance(300);
  EXPECT_EQ(peer_->helloAccounts().size(), 1u) << "no heartbeat once offline";
}

TEST_F(StatusLoopbackTest, PeerAnswersDecideTheBind) {
  struct Row {
    StatusPeer::RegAnswer answer;
    const char* outcome;
  } rows[] = {{StatusPeer::RegAnswer::k1002, "fail:1002"},
              {StatusPeer::RegAnswer::kUndecodable, "fail:5"},
              {StatusPeer::RegAnswer::kWrongLength, "fail:5"}};
  auto& p = proxy();
  for (const Row& row : rows) {
    peer_->SetRegAnswer(row.answer);
    auto cb = std::make_shared<RecordingBind>();
    p.bindID("alice", cb);
    settle();
    EXPECT_EQ(cb->calls.all(), std::vector<std::string>{row.outcome});
  }
  // 1002 unregistered at once.
  auto regs = peer_->registrations();
  ASSERT_GE(regs.size(), 2u);
  EXPECT_EQ(regs[1].cmd, 21u);

  peer_->SetRegAnswer(StatusPeer::RegAnswer::kNone);
  auto silent = std::make_shared<RecordingBind>();
  p.bindID("bob", silent);
  settle();
  for (int i = 0; i < 3; ++i) advance(8);
  EXPECT_EQ(silent->calls.all(), std::vector<std::string>{"fail:6"});
}

TEST_F(StatusLoopbackTest, LogUploadPushReachesTheHttpsPeer) {
  peer::HttpServer https(peer::HttpServer::Transport::kTls);
  https.route("POST", "/upload", [](const peer::HttpRequestRecord&) {
    return peer::HttpReply::text("ok", "text/plain");
  });
  platform::Settings::set("harl.log_upload_hosts", "lantrel.test");
  platform::Settings::set("platform.http_ca_file", peer::testCaFile());
  platform::Settings::set("platform.http_host_map", "lantrel.test=127.0.0.1");
  proxy().log(3, "ombra", "a line for the upload");
  OmbraLocalLog::instance().flushForTesting();
  const auto now = static_cast<std::uint32_t>(std::time(nullptr));
  push("0", "ombrasdk.logUpload",
       StatusPeer::LogUploadBody(https.baseUrlFor("lantrel.test") + "/upload", "auth", 8, now - 60,
                                 now, 3));
  ASSERT_TRUE(https.waitForRequests(1));
  auto r = https.requests()[0];
  EXPECT_EQ(r.header("Authorization"), "auth");
  EXPECT_NE(r.body.find("filename=\"testfile4\""), std::string::npos);
  EXPECT_NE(r.body.find("PK"), std::string::npos) << "a zip archive";
}

}  // namespace
}  // namespace harl
