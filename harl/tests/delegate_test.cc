#include <gtest/gtest.h>

#include <atomic>

#include "harl/net/IHarlCallbackAdapter.h"
#include "harl/tests/OmbraTestSupport.h"

namespace harl {
namespace {

using testing::Calls;
using testing::RecordingConn;
using testing::RecordingLog;
using testing::RecordingPushListener;
using testing::RecordingReqCallback;
using testing::RecordingStatus;

Dict Success(const std::string& cmd, const std::string& seq, const std::string& uin,
             const std::string& body, const std::string& recvTime = "1700000000000") {
  return Dict{{"state", "3"},   {"serviceCmd", cmd},    {"seq", seq},
              {"recvUin", uin}, {"recvTime", recvTime}, {"recvData", ToBytes(body)}};
}

Dict Failure(const std::string& cmd, const std::string& seq, int reason,
             const std::string& tips = "") {
  return Dict{{"state", "4"},    {"serviceCmd", cmd},
              {"seq", seq},      {"failReason", std::to_string(reason)},
              {"recvTime", "0"}, {"errTips", tips}};
}

class DelegateTest : public testing::ProxyFixture {
 protected:
  void SetUp() override {
    ProxyFixture::SetUp();
    status_ = std::make_shared<RecordingStatus>(main_);
    conn_ = std::make_shared<RecordingConn>();
    proxy().setUserStatusListener(status_);
    proxy().setConnectionListener(conn_);
    p_ = &init();
    p_->connDic().setObject(std::string("1001"), "alice");
  }
  // Packet states arrive on "harlsafethread".
  void deliver(const Dict& d) {
    HarlSafeRunloop::instance().thread().postAndWait([&] { p_->delegate()->onHarlPacketState(d); });
    drain();
  }
  // Seeds a pending request as the send path stores it.
  std::shared_ptr<RecordingReqCallback> pending(const std::string& cmd, const std::string& seq,
                                                const std::string& uin = "1001") {
    auto cb = std::make_shared<RecordingReqCallback>();
    p_->delegate()->reqDic().setObject(cb, cmd + "@" + seq);
    p_->seq2uin().setObject(uin, seq);
    return cb;
  }

  OmbraSDKProxy* p_ = nullptr;
  std::shared_ptr<RecordingStatus> status_;
  std::shared_ptr<RecordingConn> conn_;
};

TEST_F(DelegateTest, ReplyWithoutCallbackIsAPush) {
  deliver(Success("im_open_msg.msg_send", "55", "1001", "reply"));
  EXPECT_TRUE(logListener_->contains("pack not find cb,status:3,seq:55,cmd:im_open_msg.msg_send"));
}

TEST_F(DelegateTest, PushReachesListenersInOrder) {
  Calls order;
  p_->addPushListener("im_open_push.msg_push", std::make_shared<RecordingPushListener>("A", order));
  p_->addPushListener("im_open_push.msg_push", std::make_shared<RecordingPushListener>("B", order));
  deliver(Success("im_open_push.msg_push", "0", "1001", "msg", "0"));
  EXPECT_EQ(order.all(), (std::vector<std::string>{"A:succ:im_open_push.msg_push:alice",
                                                   "B:succ:im_open_push.msg_push:alice"}));
  order.clear();
  deliver(Success("im_open_push.msg_push", "0", "4004", "msg", "0"));
  EXPECT_EQ(order.all().size(), 2u) << "a push for an unbound uin is not dropped";
  EXPECT_EQ(order.all()[0], "A:succ:im_open_push.msg_push:<nil>");
  EXPECT_TRUE(logListener_->contains("identifier nil,can not handle push"));

  order.clear();
  deliver(Failure("im_open_push.msg_push", "0", 4));
  EXPECT_TRUE(order.all().empty()) << "reason 4 is not reported to push listeners";
  deliver(Failure("im_open_push.msg_push", "0", 2));
  EXPECT_EQ(order.all(), (std::vector<std::string>{"A:fail:2", "B:fail:2"}));
}

// The reply's body is dropped, but its caller is answered once with a failed reply instead of
// waiting forever.
TEST_F(DelegateTest, ReplyForUnboundUinIsDroppedAndItsCallerAnswered) {
  auto cb = pending("im_open_msg.msg_send", "60", "4004");
  deliver(Success("im_open_msg.msg_send", "60", "4004", "reply"));
  EXPECT_TRUE(logListener_->contains("uin not match,recv_uin:4004"));
  EXPECT_EQ(cb->calls.all(), (std::vector<std::string>{"fail:4"}));
  EXPECT_EQ(p_->delegate()->reqDic().objectForKey("im_open_msg.msg_send@60"), nullptr);
  EXPECT_EQ(p_->seq2uin().objectForKey("60"), nullptr);
  deliver(Success("im_open_msg.msg_send", "60", "4004", "reply"));
  EXPECT_EQ(cb->answers.load(), 1);
}

TEST_F(DelegateTest, RequestOutcomesAnswerOnce) {
  struct Row {
    Dict packet;
    std::string answer;
  } rows[] = {
      {Success("im_open_msg.msg_send", "70", "1001", "reply"), "succ:reply"},
      {Success("im_open_msg.msg_send", "71", "1001", ""), "fail:4"},
      {Failure("im_open_msg.msg_send", "72", 4), "fail:4"},
      {Failure("im_open_msg.msg_send", "80", 4, kUnreadableReplyTips), "fail:4:unreadable reply"},
      {Failure("im_open_msg.msg_send", "81", 4, "sig"), "fail:4"},  // a log text only
      {Failure("im_open_msg.msg_send", "73", 6), "fail:6"},
      {Failure("im_open_msg.msg_send", "74", 2), "fail:2"},
      {Success("tessel64.login", "75", "0", "ticket"), "succ:ticket"},
      {Success("im_open_status.stat_reg", "76", "1001", "ok"), "innersucc:1001:ok"},
      {Success("im_open_status.stat_reg", "77", "1001", ""), "innerfail:1001:4"},
      {Failure("im_open_status.stat_reg", "78", 4), "innerfail:1001:4"},
      {Failure("im_open_status.stat_reg", "79", 5), "innerfail:1001:5"},
  };
  for (const auto& r : rows) {
    const std::string cmd = DictString(r.packet, "serviceCmd");
    const std::string seq = DictString(r.packet, "seq");
    SCOPED_TRACE(cmd + "@" + seq);
    auto cb = pending(cmd, seq);
    deliver(r.packet);
    EXPECT_EQ(cb->calls.all(), (std::vector<std::string>{r.answer}));
    EXPECT_EQ(p_->delegate()->reqDic().objectForKey(cmd + "@" + seq), nullptr);
    EXPECT_EQ(p_->seq2uin().objectForKey(seq), nullptr);
    deliver(r.packet);  // a duplicate answer finds no request
    EXPECT_EQ(cb->answers.load(), 1);
  }
}

// The per-packet line goes to the log listener once the caller has its answer, and still goes.
TEST_F(DelegateTest, AnswerPrecedesItsPacketLine) {
  class LineAtAnswer : public OmbraReqCallbackProtocol {
   public:
    LineAtAnswer(std::shared_ptr<RecordingLog> log, std::string key)
        : log_(std::move(log)), key_(std::move(key)) {}
    void onReqSucc(const platform::Bytes&) override { answer(); }
    void onReqFail(int) override { answer(); }
    std::atomic<int> answers{0};
    std::atomic<bool> lineBeforeAnswer{false};

   private:
    void answer() {
      answers++;
      lineBeforeAnswer = log_->contains("key:" + key_);
    }
    std::shared_ptr<RecordingLog> log_;
    std::string key_;
  };
  const Dict packets[] = {Success("im_open_msg.msg_send", "90", "1001", "reply"),
                          Failure("im_open_msg.msg_send", "91", 6)};
  for (const Dict& packet : packets) {
    const std::string key = DictString(packet, "serviceCmd") + "@" + DictString(packet, "seq");
    SCOPED_TRACE(key);
    auto cb = std::make_shared<LineAtAnswer>(logListener_, key);
    p_->delegate()->reqDic().setObject(cb, key);
    p_->seq2uin().setObject(std::string("1001"), DictString(packet, "seq"));
    deliver(packet);
    EXPECT_EQ(cb->answers.load(), 1);
    EXPECT_FALSE(cb->lineBeforeAnswer.load());
    EXPECT_TRUE(logListener_->contains("onpackstatus,status:" + DictString(packet, "state") +
                                       ",seq:" + DictString(packet, "seq")));
  }
}

TEST_F(DelegateTest, HttpCallbackStaysUntilCleared) {
  p_->connDic().setObject(std::string("1001"), "alice");
  auto cb = pending("ombra.http", "80");
  deliver(Success("ombra.http", "80", "1001", "r"));
  EXPECT_EQ(cb->calls.all(), (std::vector<std::string>{"succ:r"}));
  EXPECT_NE(p_->delegate()->reqDic().objectForKey("ombra.http@80"), nullptr);
  p_->clearCb(80);
  EXPECT_EQ(p_->delegate()->reqDic().objectForKey("ombra.http@80"), nullptr);
}

TEST_F(DelegateTest, RegistrationWithoutReplyIsResentTwiceThenFails) {
  auto statusCb = statusOps_->callback;
  const std::int32_t first = p_->sendMsgWithID(std::string("alice"), "im_open_status.stat_reg",
                                               ToBytes("reg"), 5, statusCb);
  ASSERT_GT(first, 0);
  auto info = std::make_shared<OmbraPackInfo>();
  info->identifier = "alice";
  info->cmd = "im_open_status.stat_reg";
  info->body = ToBytes("reg");
  info->timeout = 8;
  info->ResendNum = 2;
  p_->resendqueue().setObject(info, std::to_string(first));
  drain();
  clearRecords();

  std::string seq = std::to_string(first);
  for (int resend = 0; resend < 2; ++resend) {
    SCOPED_TRACE(resend);
    deliver(Failure("im_open_status.stat_reg", seq, 6));
    auto recs = records();
    ASSERT_EQ(recs.size(), static_cast<size_t>(resend + 1));
    EXPECT_EQ(DictString(recs.back(), "timeout"), "8");
    EXPECT_EQ(DictBytes(recs.back(), "data"), ToBytes("reg"));
    EXPECT_EQ(p_->delegate()->reqDic().objectForKey("im_open_status.stat_reg@" + seq), nullptr);
    EXPECT_EQ(p_->seq2uin().objectForKey(seq), nullptr);
    seq = DictString(recs.back(), "seqId");
    auto moved = p_->resendqueue().objectForKey(seq);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->ResendNum, 1 - resend);
    EXPECT_EQ(statusCb->answers.load(), 0);
  }
  deliver(Failure("im_open_status.stat_reg", seq, 6));
  EXPECT_EQ(statusCb->calls.all(), (std::vector<std::string>{"innerfail:1001:6"}));
  EXPECT_EQ(records().size(), 2u);
  EXPECT_EQ(p_->delegate()->reqDic().count(), 0u);
  EXPECT_EQ(p_->seq2uin().count(), 0u);
  EXPECT_EQ(p_->resendqueue().count(), 0u);
}

TEST_F(DelegateTest, HeartbeatQueryAndForcedOffline) {
  struct NoopBind : OmbraBindCallbackProtocol {
    void onSucc() override {}
    void onFail(int) override {}
  };
  p_->bindingUin().setObject(std::make_shared<NoopBind>(), "1001");
  deliver(Success("im_open_status.stat_queryhb", "0", "1001", "q", "0"));
  EXPECT_TRUE(statusOps_->calls.all().empty());
  EXPECT_TRUE(logListener_->contains("no need to bind,is binding"));

  p_->bindingUin().removeObjectForKey("1001");
  deliver(Success("im_open_status.stat_queryhb", "0", "1001", "q", "0"));
  EXPECT_EQ(statusOps_->calls.all(), (std::vector<std::string>{"reg:1001"}));

  statusOps_->calls.clear();
  deliver(Success("im_open_status.stat_forceoffline", "0", "1001", "f", "0"));
  EXPECT_EQ(statusOps_->calls.all(), (std::vector<std::string>{"unreg:1001"}));
  EXPECT_EQ(status_->calls.all(), (std::vector<std::string>{"forceoffline:alice"}));
  EXPECT_NE(p_->connDic().objectForKey("alice"), nullptr);
}

TEST_F(DelegateTest, ConnectionStates) {
  p_->bindedUin().setObject(std::string("1001"), "alice");
  p_->bindedUin().setObject(std::string("1002"), "bob");
  p_->bindedUin().setObject(std::string("1003"), "carol");
  struct NoopBind : OmbraBindCallbackProtocol {
    void onSucc() override {}
    void onFail(int) override {}
  };
  p_->bindingUin().setObject(std::make_shared<NoopBind>(), "1003");
  auto state = [&](const std::string& s) {
    main_.post([&, s] {
      p_->delegate()->onHarlNetworkState(
          Dict{{"state", s}, {"ssoip", "10.1.1.1"}, {"ssoport", "443"}});
    });
    drain();
  };
  state("2");
  state("3");
  EXPECT_TRUE(statusOps_->calls.all().empty()) << "the first connection registers nothing";
  state("5");
  state("3");
  EXPECT_EQ(statusOps_->calls.all(), (std::vector<std::string>{"reg:1001", "reg:1002"}));
  state("7");
  state("6");
  EXPECT_EQ(conn_->calls.all(),
            (std::vector<std::string>{"connecting", "succ:10.1.1.1:443", "disconnected",
                                      "succ:10.1.1.1:443", "needauth"}));
}

TEST_F(DelegateTest, SsoReturn) {
  auto ret = [&](const std::string& code) {
    main_.post([&, code] {
      p_->delegate()->onHarlSSOReturn(Dict{{"uin", "1001"}, {"errCode", code}, {"errStr", "x"}});
    });
    drain();
  };
  ret("-10003");
  EXPECT_EQ(status_->calls.all(), (std::vector<std::string>{"ticketerror:alice:-10003:main"}));
  EXPECT_TRUE(statusOps_->calls.all().empty());
  EXPECT_NE(p_->connDic().objectForKey("alice"), nullptr);

  p_->setOmbraID(std::string("alice"));
  ret("-10004");
  EXPECT_EQ(statusOps_->calls.all(), (std::vector<std::string>{"guestLogin"}));
  EXPECT_EQ(p_->connDic().objectForKey("alice"), nullptr);
  EXPECT_EQ(status_->calls.all().back(), "ticketerror:alice:-10004:main");
}

}  // namespace
}  // namespace harl
