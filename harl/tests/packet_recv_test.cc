#include <functional>
#include <string>
#include <vector>

#include "harl/base/HarlDataFiles.h"
#include "harl/net/NetworkBlockChecker.h"
#include "harl/tests/PacketTestSupport.h"
#include "tests/peer/sso/ServerListPeer.h"
#include "tests/peer/sso/SsoPeerCodec.h"

namespace harl {
namespace {

using testing::kA2;
using testing::kEmpty4;
using testing::kKey;
using testing::kOldKey;
using testing::kUin;
using testing::LogCapture;
using testing::Notice;
namespace ps = peer::sso;

class PacketRecvTest : public testing::PacketFixture {
 protected:
  void SetUp() override {
    PacketFixture::SetUp();
    Login();
  }
  ps::SsoRequestFrame LastPeerRequest() { return router_.requests().back(); }
  void Deliver(const std::string& frame, int channel = kHarlChannelTcp) {
    Run([&] { module_->onRecvPacket(channel, frame); });
    Sync();
  }
  std::string Push(const std::string& cmd, const std::string& body, int type = 1) {
    return ps::BuildPush(peerAccounts_, kUin, cmd, body, type);
  }
  // A keyed frame the service sends on its own under any sequence number.
  std::string FrameUnder(std::int32_t seq, const std::string& cmd, const std::string& body) {
    ps::SsoResponseSpec spec;
    spec.seq = static_cast<std::uint32_t>(seq);
    spec.command = cmd;
    spec.body = body;
    spec.account = kUin;
    spec.encryptType = 1;
    spec.key = peerAccounts_.ReplyKey(kUin);
    return ps::EncodeResponse(spec);
  }
  // Three requests parked in the reply queue, the send queue and the key-wait list.
  std::vector<std::int32_t> FillQueues() {
    link_->holdReplies = true;
    std::int32_t replying = Send("im_open_msg.waiting");
    link_->paused = true;
    std::int32_t queued = Send("im_open_msg.queued");
    std::int32_t keyWait = Send(Request("im_open_msg.keywait", "20002"));
    return {replying, queued, keyWait};
  }
};

TEST_F(PacketRecvTest, CompressedReplyWithCookie) {
  const std::string body = ps::BE32(1004) + std::string(1000, 'm');
  router_.Script("im_open_msg.pull", {.body = body, .compress = true, .cookie = "cookie-1"});
  std::int32_t first = Send("im_open_msg.pull");
  Notice n = rec_.Only(first);
  EXPECT_EQ(n.state, 3);
  EXPECT_EQ(n.cmd, "im_open_msg.pull");
  EXPECT_EQ(n.uin, kUin);
  EXPECT_TRUE(n.data == body);
  EXPECT_EQ(LastPeerRequest().cookie, "");

  // A later cookie on the same connection does not replace the first.
  router_.Script("im_open_msg.pull", {.cookie = "cookie-2"});
  Send("im_open_msg.pull");
  EXPECT_EQ(LastPeerRequest().cookie, "cookie-1");
  router_.Unscript("im_open_msg.pull");
  Send("im_open_msg.pull");
  EXPECT_EQ(LastPeerRequest().cookie, "cookie-1");

  // A new connection starts without one and takes the next.
  Run([&] { module_->NotifyPreSendData(); });
  router_.Script("im_open_msg.pull", {.cookie = "cookie-3"});
  Send("im_open_msg.pull");
  EXPECT_EQ(LastPeerRequest().cookie, "");
  Send("im_open_msg.pull");
  EXPECT_EQ(LastPeerRequest().cookie, "cookie-3");
  EXPECT_EQ(reporter_.ends.size(), 5u);
  EXPECT_EQ(rec_.notices.size(), 5u);
}

TEST_F(PacketRecvTest, SuccessCodesAndPlainErrors) {
  struct Case {
    std::int32_t code;
    int state;
    bool ssoReturn;
    const char* check;
  };
  const Case cases[] = {
      {0, 3, false, ""},     {-10000, 3, false, ""}, {-10007, 3, false, ""},
      {-10101, 4, true, ""}, {-5, 4, true, ""},      {-302, 4, false, "tcp:33"},
  };
  for (const auto& c : cases) {
    rec_.ssoReturns.clear();
    net_.checks.clear();
    router_.Script("im_open_msg.code",
                   {.body = ps::BE32(6) + "ok", .retCode = c.code, .errMsg = "text"});
    std::int32_t seq = Send("im_open_msg.code");
    Notice n = rec_.Only(seq);
    EXPECT_EQ(n.state, c.state) << c.code;
    if (c.state == 4) {
      EXPECT_EQ(n.reason, 4) << c.code;
    }
    if (c.state == 3) {
      EXPECT_EQ(n.data, ps::BE32(6) + "ok") << c.code;
    }
    EXPECT_EQ(rec_.ssoReturns.size(), c.ssoReturn ? 1u : 0u) << c.code;
    if (c.ssoReturn) {
      EXPECT_EQ(rec_.ssoReturns[0].code, c.code);
      EXPECT_EQ(rec_.ssoReturns[0].uin, kUin);
      EXPECT_EQ(rec_.ssoReturns[0].text, "text");
    }
    EXPECT_EQ(net_.checks, std::vector<std::string>(*c.check ? 1 : 0, c.check)) << c.code;
  }
}

TEST_F(PacketRecvTest, CompleteHeadRequiredResendsAt109) {
  link_->holdReplies = true;
  router_.Script("im_open_msg.head", {.retCode = -10008});
  std::int32_t seq = Send("im_open_msg.head");
  link_->paused = true;
  Run([&] { link_->DeliverHeld(); });
  EXPECT_TRUE(rec_.For(seq).empty());
  Run([&] {
    auto queue = module_->sendQueueOrderForTesting();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0]->seq, seq);
    EXPECT_EQ(queue[0]->sendPriority, 109);
  });
  router_.Unscript("im_open_msg.head");
  link_->paused = false;
  link_->holdReplies = false;
  Run([&] { link_->Pump(); });
  EXPECT_EQ(router_.requests().size(), 2u);
  EXPECT_EQ(rec_.Only(seq).state, 3);
}

TEST_F(PacketRecvTest, FlushingCodeFailsEverything) {
  for (std::int32_t code : {-10003, -10104}) {
    rec_.ssoReturns.clear();
    net_.checks.clear();
    link_->paused = false;
    router_.Script("im_open_msg.waiting", {.retCode = code, .errMsg = "gone"});
    auto seqs = FillQueues();
    Run([&] { link_->DeliverHeld(); });
    ASSERT_EQ(rec_.ssoReturns.size(), 1u) << code;
    EXPECT_EQ(rec_.ssoReturns[0].code, code);
    for (std::int32_t seq : seqs) {
      Notice n = rec_.Only(seq);
      EXPECT_EQ(n.state, 4) << code;
      EXPECT_EQ(n.reason, 4) << code;
    }
    // The server's force quit keeps the link down instead of ending the process.
    EXPECT_EQ(net_.checks, std::vector<std::string>(code == -10104 ? 1 : 0, "tcp:35")) << code;
    Run([&] {
      EXPECT_EQ(module_->keyWaitSizeForTesting() + module_->sendQueueSizeForTesting() +
                    module_->replyQueueSizeForTesting(),
                0u);
    });
  }
}

TEST_F(PacketRecvTest, ForceDisconnectCode) {
  for (const char* text : {"", "kicked"}) {
    rec_.ssoReturns.clear();
    net_.checks.clear();
    router_.Script("im_open_msg.kick", {.retCode = -10102, .errMsg = text});
    std::int32_t seq = Send("im_open_msg.kick");
    EXPECT_EQ(rec_.Only(seq).reason, 4);
    EXPECT_EQ(net_.checks, std::vector<std::string>{"tcp:35"});
    EXPECT_EQ(rec_.ssoReturns.size(), *text ? 1u : 0u);
  }
  net_.mode = EHarlConnMode_Http;
  net_.checks.clear();
  Send("im_open_msg.kick");
  EXPECT_EQ(net_.checks, std::vector<std::string>{"http:35"});
}

TEST_F(PacketRecvTest, PushesTable) {
  struct Case {
    const char* name;
    int type;
    int channel;
    int mode;
    bool delivered;
  };
  const Case cases[] = {
      {"keyed over TCP", 1, kHarlChannelTcp, EHarlConnMode_Tcp, true},
      {"keyed over HTTP", 1, kHarlChannelHttp, EHarlConnMode_Http, false},
      {"keyed, HTTP mode", 1, kHarlChannelTcp, EHarlConnMode_Http, false},
      {"plain over TCP", 0, kHarlChannelTcp, EHarlConnMode_Tcp, false},
      {"zero key over TCP", 2, kHarlChannelTcp, EHarlConnMode_Tcp, false},
  };
  for (const auto& c : cases) {
    rec_.notices.clear();
    net_.mode = c.mode;
    Deliver(Push("im_open_push.msg_push", ps::BE32(8) + "push", c.type), c.channel);
    if (c.delivered) {
      ASSERT_EQ(rec_.notices.size(), 1u) << c.name;
      EXPECT_EQ(rec_.notices[0].state, 3);
      EXPECT_EQ(rec_.notices[0].cmd, "im_open_push.msg_push");
      EXPECT_EQ(rec_.notices[0].seq, 0);
      EXPECT_EQ(rec_.notices[0].uin, kUin);
      EXPECT_EQ(rec_.notices[0].data, ps::BE32(8) + "push");
    } else {
      EXPECT_TRUE(rec_.notices.empty()) << c.name;
    }
  }
}

// A request sent without awaiting a reply (the acknowledgement of a pushed message) is complete
// once sent; a reply the service sends anyway, even twice, must not come back up as a push of the
// same command, while real pushes of that command still do.
TEST_F(PacketRecvTest, ReplyToUnawaitedRequestIsNoPush) {
  const std::string ack = "im_open_push.msg_push";
  router_.Script(ack, {.body = ps::BE32(4), .duplicate = true});
  CNetworkRequestSO r = Request(ack);
  r.answerFlag = 0;
  std::int32_t seq = Send(r);
  EXPECT_EQ(router_.requests().size(), 1u);
  Notice n = rec_.Only(seq);  // the notice at sending, nothing from the two replies
  EXPECT_EQ(n.state, 3);
  EXPECT_TRUE(n.data.empty());
  ASSERT_EQ(rec_.notices.size(), 1u);

  // The same command pushed under sequence 0 or under a number never sent is a push.
  for (std::int32_t pushSeq : {0, seq + 100}) {
    rec_.notices.clear();
    Deliver(FrameUnder(pushSeq, ack, ps::BE32(8) + "push"));
    ASSERT_EQ(rec_.notices.size(), 1u) << pushSeq;
    EXPECT_EQ(rec_.notices[0].seq, pushSeq);
    EXPECT_EQ(rec_.notices[0].data, ps::BE32(8) + "push");
  }
  // So is another command under the unawaited request's number.
  rec_.notices.clear();
  Deliver(FrameUnder(seq, "im_open_status.stat_queryhb", kEmpty4));
  ASSERT_EQ(rec_.notices.size(), 1u);
  EXPECT_EQ(rec_.notices[0].cmd, "im_open_status.stat_queryhb");

  // Past the request's time-out its number is forgotten.
  AdvanceSec(40);  // 30 s, taken as 35 by the module
  rec_.notices.clear();
  Deliver(FrameUnder(seq, ack, ps::BE32(8) + "late"));
  EXPECT_EQ(rec_.notices.size(), 1u);
  sent_.clear();  // the late frame under the same number is a second notice by design
}

// A reply whose body cannot be read fails its request at once; its request's number takes no
// later reply, and a push with such a body goes nowhere.
TEST_F(PacketRecvTest, UnreadableBodyFailsItsRequestAtOnce) {
  const std::string cmd = "im_open_msg.pull";
  struct Case {
    const char* what;
    std::function<void(ps::SsoResponseSpec&)> body;
  } cases[] = {
      {"flagged compressed, not zlib",
       [](ps::SsoResponseSpec& s) {
         s.flags = 1;
         s.rawBody = ps::BE32(14) + "not-zlib!!";
       }},
      {"inflates past the bound",
       [](ps::SsoResponseSpec& s) {
         s.compress = true;  // 2 MiB of zeros: far more than 80 times its compressed size
         s.body = ps::BE32(4 + (2 << 20)) + std::string(2 << 20, '\0');
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    link_->holdReplies = true;
    std::int32_t seq = Send(cmd);
    link_->holdReplies = false;
    link_->held.clear();
    const size_t noticesBefore = rec_.notices.size();
    ps::SsoResponseSpec spec;
    spec.seq = static_cast<std::uint32_t>(seq);
    spec.command = cmd;
    spec.account = kUin;
    spec.encryptType = 1;
    spec.key = peerAccounts_.ReplyKey(kUin);
    c.body(spec);
    Deliver(ps::EncodeResponse(spec));
    // No clock step: the failure comes with the reply, not with the time-out.
    Notice n = rec_.Only(seq);
    EXPECT_EQ(n.state, 4);
    EXPECT_EQ(n.reason, kFailSSOError);
    EXPECT_EQ(n.errTips, kUnreadableReplyTips);
    Run([&] { EXPECT_EQ(module_->replyQueueSizeForTesting(), 0u); });

    // The valid reply arriving late is dropped, not taken for a push.
    Deliver(FrameUnder(seq, cmd, ps::BE32(8) + "late"));
    EXPECT_EQ(rec_.For(seq).size(), 1u);

    // A push whose body cannot be read is neither delivered nor answered.
    const size_t requestsBefore = router_.requests().size();
    spec.seq = 0;
    spec.command = "im_open_push.msg_push";
    Deliver(ps::EncodeResponse(spec));
    EXPECT_EQ(rec_.notices.size(), noticesBefore + 1);
    EXPECT_EQ(router_.requests().size(), requestsBefore);
  }
  EXPECT_TRUE(rec_.ssoReturns.empty());
}

// An unreadable reply that its request would not take (not under the account's key) fails
// nothing.
TEST_F(PacketRecvTest, UnreadableBodyUnderTheWrongKeyTouchesNoRequest) {
  link_->holdReplies = true;
  std::int32_t seq = Send("im_open_msg.pull");
  ps::SsoResponseSpec spec;
  spec.seq = static_cast<std::uint32_t>(seq);
  spec.command = "im_open_msg.pull";
  spec.flags = 1;
  spec.rawBody = ps::BE32(14) + "not-zlib!!";  // under the zero key, not the account's
  Deliver(ps::EncodeResponse(spec));
  EXPECT_TRUE(rec_.For(seq).empty());
  // The request still takes its own reply.
  Run([&] { link_->DeliverHeld(); });
  Sync();
  EXPECT_EQ(rec_.Only(seq).state, 3);
}

TEST_F(PacketRecvTest, ServerListAndHelloPushes) {
  ps::ServerList list;
  list.iTimeout = 600;
  list.tcp.push_back({"127.0.0.1", 8080});
  Deliver(ps::BuildConfigPush(peerAccounts_, kUin, list, 0));  // forged: plain
  EXPECT_EQ(serverList_.pushed, 0);
  Deliver(ps::BuildConfigPush(peerAccounts_, kUin, list, 1));
  EXPECT_EQ(serverList_.pushed, 1);
  EXPECT_TRUE(rec_.notices.empty());

  Deliver(Push("SSO.HelloPush", ps::BE32(9) + "hello", 2));
  ASSERT_EQ(router_.helloEchoes().size(), 1u);
  EXPECT_EQ(router_.helloEchoes()[0], ps::BE32(9) + "hello");
  EXPECT_EQ(router_.requests().back().account, kUin);
  EXPECT_TRUE(router_.errors().empty());
}

TEST_F(PacketRecvTest, FrameworkCommandsEndWithoutNotice) {
  ASSERT_TRUE(Serialize(GetConnReportPath(), "records", false));
  Deliver(Push("CliLogSvc.OmbraUpload", kEmpty4));
  std::string content = "stale";
  EXPECT_FALSE(DeSerialize(GetConnReportPath(), &content, false));  // empty file
  Deliver(Push("QualityTestNew.iPhonePushList", kEmpty4));
  EXPECT_TRUE(rec_.notices.empty());
}

TEST_F(PacketRecvTest, CommandMismatchIsPushAndRequestTimesOut) {
  router_.Script("im_open_msg.strict", {.replyCommand = "im_open_msg.other"});
  CNetworkRequestSO r = Request("im_open_msg.strict");
  r.answerFlag = CNetworkRequestSO::kAnswerAwaited | CNetworkRequestSO::kAnswerSameCmd;
  std::int32_t seq = Send(r);
  auto notices = rec_.For(seq);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].cmd, "im_open_msg.other");
  AdvanceSec(40);
  notices = rec_.For(seq);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1].state, 4);
  EXPECT_EQ(notices[1].reason, 6);
  sent_.clear();  // the push under the same number is a second notice by design
}

TEST_F(PacketRecvTest, KeyedReplyTakenOnlyUnderTheAccountKey) {
  router_.Script("im_open_msg.forged", {.encryptType = 0});
  std::int32_t plain = Send("im_open_msg.forged");
  router_.Script("im_open_msg.forged", {.encryptType = 2});
  std::int32_t zero = Send("im_open_msg.forged");
  EXPECT_TRUE(rec_.For(plain).empty());
  EXPECT_TRUE(rec_.For(zero).empty());
  Run([&] { EXPECT_EQ(module_->statsForTesting().samples, 0); });  // not even counted

  // Errors are taken from any frame; zero-key requests take zero-key replies.
  router_.Script("im_open_msg.forged", {.retCode = -1, .encryptType = 0});
  std::int32_t error = Send("im_open_msg.forged");
  EXPECT_EQ(rec_.Only(error).reason, 4);
  std::int32_t login = Send("tessel64.login");
  EXPECT_EQ(rec_.Only(login).state, 3);
}

TEST_F(PacketRecvTest, ReplyUnderPreviousKeyIsDelivered) {
  LogCapture log(2);
  const std::string newKey = "NEWKEY0123456789";
  Run([&] { auth_->notifyLoginSuccess(kUin, kA2, "D2-new", newKey, ""); });
  Run([&] { ASSERT_EQ(auth_->FindAccount(kUin)->oldKey, kKey); });
  peerAccounts_.Switch(kUin, kA2, "D2-new", newKey);
  peerAccounts_.ReplyWithPreviousKey(kUin, true);
  std::int32_t seq = Send("im_open_msg.switch");
  EXPECT_EQ(rec_.Only(seq).state, 3);
  EXPECT_TRUE(log.contains("HARL Decrypt result false with newkey"));
  EXPECT_TRUE(log.contains("HARL Decrypt with oldKey"));

  // A key neither current nor previous is refused.
  peerAccounts_.Switch(kUin, kA2, "D2-new", kOldKey);
  peerAccounts_.Switch(kUin, kA2, "D2-new", newKey);
  std::int32_t refused = Send("im_open_msg.switch");
  EXPECT_TRUE(rec_.For(refused).empty());
  EXPECT_TRUE(log.contains("HARL Decrypt result false with oldkey"));
}

TEST_F(PacketRecvTest, TimeAndHeartbeatRepliesReachTheirModules) {
  clock_.setWallMs(1'800'000'000'000);
  Run([&] { config_->SendCorrectTimeRequest(true); });
  Sync();
  ASSERT_EQ(rec_.serverTimes.size(), 1u);
  EXPECT_EQ(rec_.serverTimes[0], 1'800'000'000);

  Run([&] { module_->StartBlockCheck(); });
  Sync();
  EXPECT_EQ(router_.requests().back().command, "Heartbeat.Alive");
  EXPECT_EQ(router_.requests().back().accountType, 0);
  Run([&] { EXPECT_EQ(module_->blockCheckerForTesting().probeSeqForTesting(), 0); });
  EXPECT_TRUE(rec_.notices.empty());
}

TEST_F(PacketRecvTest, ParsersRefuseRawFrames) {
  ps::SsoResponseSpec good;
  good.seq = 9;
  good.command = "im_open_msg.x";
  good.account = kUin;
  good.encryptType = 1;
  good.key = kKey;
  struct Case {
    const char* name;
    std::function<void(ps::SsoResponseSpec&)> edit;
    bool ok;
  };
  const Case cases[] = {
      {"good", [](auto&) {}, true},
      {"length word past the data", [](auto& s) { s.totalLength = 4000; }, false},
      {"length word short", [](auto& s) { s.totalLength = 20; }, false},
      {"wrong key", [](auto& s) { s.key = std::string(16, 'w'); }, false},
      {"unbound account", [](auto& s) { s.account = "30003"; }, false},
      {"unknown type", [](auto& s) { s.encryptType = 7; }, false},
      {"short compressed body",
       [](auto& s) {
         s.flags = 1;
         s.rawBody = std::string("\x00\x00", 2);
       },
       false},
  };
  for (const auto& c : cases) {
    ps::SsoResponseSpec spec = good;
    c.edit(spec);
    std::string frame = ps::EncodeResponse(spec);
    Run([&] {
      EXPECT_EQ(module_->CanParseRespPacket(frame), c.ok) << c.name;
      CNetworkResponseSO r = module_->parseRespPacket(frame);
      EXPECT_EQ(r.seq, c.ok ? 9 : 0) << c.name;
      EXPECT_EQ(r.event.serviceCmd, c.ok ? "im_open_msg.x" : "") << c.name;
    });
  }
}

}  // namespace
}  // namespace harl
