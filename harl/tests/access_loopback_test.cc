#include <gtest/gtest.h>

#include "harl/tests/OmbraTestSupport.h"

namespace harl {
namespace {

using peer::sso::InProcessPacketModule;
using peer::sso::SsoCommandRouter;
using peer::sso::SsoPeerAccounts;
using peer::sso::SsoScript;
using testing::Calls;
using testing::RecordingConn;
using testing::RecordingPushListener;
using testing::RecordingReqCallback;
using testing::RecordingStatus;

const std::string kReply = std::string("\x00\x00\x00\x06ok", 6);

class AccessLoopbackTest : public testing::ProxyFixture {
 protected:
  void SetUp() override {
    ProxyFixture::SetUp();
    router_ = std::make_unique<SsoCommandRouter>(accounts_, [this] { return clock_.wallMs(); });
    installInProcessModule(*router_, accounts_, &module_);
    status_ = std::make_shared<RecordingStatus>(main_);
    conn_ = std::make_shared<RecordingConn>();
    proxy().setUserStatusListener(status_);
    proxy().setConnectionListener(conn_);
    p_ = &init();
    p_->connDic().setObject(std::string("1001"), "alice");
  }
  void TearDown() override {
    for (const auto& cb : callbacks_) EXPECT_EQ(cb->answers.load(), 1) << "answered once";
    ProxyFixture::TearDown();
  }
  std::shared_ptr<RecordingReqCallback> send(const std::string& cmd, std::int32_t timeout = 10) {
    auto cb = std::make_shared<RecordingReqCallback>();
    callbacks_.push_back(cb);
    EXPECT_GT(p_->sendMsgWithID(std::string("alice"), cmd, ToBytes("req"), timeout, cb), 0);
    drain();
    return cb;
  }
  void advance(int seconds) {
    clock_.advance(std::chrono::seconds(seconds));
    drain();
  }

  SsoPeerAccounts accounts_;
  std::unique_ptr<SsoCommandRouter> router_;
  InProcessPacketModule* module_ = nullptr;
  OmbraSDKProxy* p_ = nullptr;
  std::shared_ptr<RecordingStatus> status_;
  std::shared_ptr<RecordingConn> conn_;
  std::vector<std::shared_ptr<RecordingReqCallback>> callbacks_;
};

TEST_F(AccessLoopbackTest, RequestAnsweredThroughTheRouter) {
  SsoScript script;
  script.body = kReply;
  router_->Script("im_open_msg.msg_send", script);
  auto cb = send("im_open_msg.msg_send");
  EXPECT_EQ(cb->calls.all(), (std::vector<std::string>{"succ:" + kReply}));
  ASSERT_EQ(router_->requests().size(), 2u);
  EXPECT_EQ(router_->requests()[0].command, "ombra.userdata");
  EXPECT_EQ(router_->requests()[0].account, "0");
  EXPECT_EQ(router_->requests()[1].account, "1001");
  auto report = module_->recordsOf("ombra.userdata");
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0].timeout, 5);
  EXPECT_EQ(report[0].answerFlag, 0);
}

TEST_F(AccessLoopbackTest, FailureSwitches) {
  SsoScript drop;
  drop.drop = true;
  router_->Script("im.dropped", drop);
  auto noAnswer = send("im.dropped", 20);
  advance(19);
  EXPECT_EQ(noAnswer->answers.load(), 0);
  advance(1);
  EXPECT_EQ(noAnswer->calls.all(), (std::vector<std::string>{"fail:6"}));

  module_->SetLinkClosed(true);
  EXPECT_EQ(send("im.a")->calls.all(), (std::vector<std::string>{"fail:2"}));
  module_->SetLinkClosed(false);
  module_->SetReplyFails(true);
  EXPECT_EQ(send("im.b")->calls.all(), (std::vector<std::string>{"fail:4"}));
  module_->SetReplyFails(false);

  SsoScript empty;
  empty.body = "";
  router_->Script("im.empty", empty);
  EXPECT_EQ(send("im.empty")->calls.all(), (std::vector<std::string>{"fail:4"}));

  SsoScript twice;
  twice.body = kReply;
  twice.duplicate = true;
  router_->Script("im.twice", twice);
  EXPECT_EQ(send("im.twice")->calls.all(), (std::vector<std::string>{"succ:" + kReply}));
  EXPECT_TRUE(logListener_->contains("pack not find cb,status:3"));
}

TEST_F(AccessLoopbackTest, SsoReturnCodes) {
  for (int code : {-10001, -10003, -10004}) {
    SCOPED_TRACE(code);
    SsoScript s;
    s.retCode = code;
    s.errMsg = "sig";
    router_->Script("im.sig", s);
    EXPECT_EQ(send("im.sig")->calls.all(), (std::vector<std::string>{"fail:4"}));
    EXPECT_EQ(status_->calls.all().back(), "ticketerror:alice:" + std::to_string(code) + ":main");
  }
}

TEST_F(AccessLoopbackTest, PushesAndConnectionStates) {
  Calls order;
  p_->addPushListener("im_open_push.msg_push", std::make_shared<RecordingPushListener>("L", order));
  module_->Push("1001", "im_open_push.msg_push", kReply);
  drain();
  EXPECT_EQ(order.all(), (std::vector<std::string>{"L:succ:im_open_push.msg_push:alice"}));

  module_->Push("1001", "im_open_status.stat_forceoffline", kReply);
  drain();
  EXPECT_EQ(status_->calls.all().back(), "forceoffline:alice");
  EXPECT_EQ(statusOps_->calls.all(), (std::vector<std::string>{"unreg:1001"}));

  statusOps_->calls.clear();
  module_->Push("1001", "im_open_status.stat_queryhb", kReply);
  drain();
  EXPECT_EQ(statusOps_->calls.all(), (std::vector<std::string>{"reg:1001"}));

  for (int state : {2, 3, 5, 7}) module_->ConnectionState(state);
  drain();
  EXPECT_EQ(conn_->calls.all(), (std::vector<std::string>{"connecting", "succ:127.0.0.1:8080",
                                                          "disconnected", "needauth"}));
  EXPECT_FALSE(p_->isConnected());
}

TEST_F(AccessLoopbackTest, LogoutFailsWaitingRequests) {
  SsoScript drop;
  drop.drop = true;
  router_->Script("im.waiting", drop);
  auto cb = send("im.waiting", 30);
  p_->harlSDK()->notifyLogout({});
  drain();
  EXPECT_EQ(cb->calls.all(), (std::vector<std::string>{"fail:3"}));
  advance(30);
  EXPECT_EQ(cb->answers.load(), 1);
}

}  // namespace
}  // namespace harl
