/*
 * Sends requests through the packet module to a peer that decodes the frames and answers them, and
 * checks what is queued, what goes over the link and how each request ends. A request passes the
 * intake checks, waits in the key-wait list if its account has no login, then moves through the
 * send queue and, when it awaits an answer, the reply queue. Tests read the module's lists inside
 * Run, the decoded frames from router_ and the final notices from rec_. Pausing the link or
 * holding replies parks a request in one of these stages, so the order of those switches and the
 * sends decides where each one sits.
 */
#include <optional>
#include <string>
#include <vector>

#include "harl/base/HarlIdentity.h"
#include "harl/tests/PacketTestSupport.h"
#include "tests/peer/sso/SsoPeerCodec.h"

namespace harl {
namespace {

using testing::kA2;
using testing::kD2;
using testing::kEmpty4;
using testing::kKsid;
using testing::kUin;
using testing::Notice;

class PacketSendTest : public testing::PacketFixture {
 protected:
  // Requests stay in the send queue.
  void Pause() { link_->paused = true; }
  // Returns a copy of the first decoded request with this number, or nullopt if the peer decoded
  // none. The peer keeps the number unsigned, hence the cast.
  std::optional<peer::sso::SsoRequestFrame> PeerRequest(std::int32_t seq) {
    for (const auto& r : router_.requests()) {
      if (static_cast<std::int32_t>(r.seq) == seq) return r;
    }
    return std::nullopt;
  }
  // The pointers are gathered inside Run but used after it, and they point at requests the module
  // owns. They hold only while those requests stay queued, so pause the link before calling this.
  std::vector<const CNetworkRequestSO*> Queue() {
    std::vector<const CNetworkRequestSO*> out;
    Run([&] {
      for (auto* r : module_->sendQueueOrderForTesting()) out.push_back(r);
    });
    return out;
  }
};

TEST_F(PacketSendTest, TimeoutAndPriorityAdjustments) {
  Login();
  Pause();
  struct Case {
    const char* name;
    const char* cmd;
    int timeout, priority, resend;
    int wantTimeout, wantPriority, wantResend;
  };
  // Time-outs of 30 and below gain 5 while 31 is left alone; priority is held to 0..100 and the
  // resend count to 0..5. The video command gets 101 whatever it asked for, which no clamped
  // request can reach.
  const Case cases[] = {
      {"30 gets 5 more", "im_open_msg.a", 30, 50, 0, 35, 50, 0},
      {"31 stays", "im_open_msg.b", 31, 50, 0, 31, 50, 0},
      {"2 gets 5 more", "im_open_msg.c", 2, 50, 0, 7, 50, 0},
      {"priority 120 clamps", "im_open_msg.d", 30, 120, 9, 35, 100, 5},
      {"priority -3 clamps", "im_open_msg.e", 30, -3, -2, 35, 0, 0},
      {"video always 101", "VideoSvc.enter", 30, 20, 1, 35, 101, 1},
  };
  // The queue is sorted by priority, not in table order, so each queued request finds its row by
  // sequence number.
  std::map<std::int32_t, const Case*> bySeq;
  for (const auto& c : cases) {
    CNetworkRequestSO r = Request(c.cmd);
    r.timeout = c.timeout;
    // The field is one signed byte; 120 and -3 both fit, so the clamp sees the values as written.
    r.sendPriority = static_cast<std::int8_t>(c.priority);
    r.resendNum = static_cast<std::int8_t>(c.resend);
    bySeq[Send(r)] = &c;
  }
  auto queue = Queue();
  ASSERT_EQ(queue.size(), 6u);
  for (const auto* r : queue) {
    const Case& c = *bySeq.at(r->seq);
    EXPECT_EQ(r->timeout, c.wantTimeout) << c.name;
    EXPECT_EQ(r->initialTimeout, c.wantTimeout) << c.name;
    EXPECT_EQ(r->sendPriority, c.wantPriority) << c.name;
    EXPECT_EQ(r->resendNum, c.wantResend) << c.name;
    EXPECT_EQ(r->sentWhileConnected, 1) << c.name;
  }
  EXPECT_EQ(queue.front()->event.serviceCmd, "VideoSvc.enter");  // ahead of the clamped 100
  EXPECT_EQ(queue.back()->event.serviceCmd, "im_open_msg.e");
}

TEST_F(PacketSendTest, QueueOrder) {
  Login();
  Pause();
  std::int32_t first = Send("im_open_msg.first");
  std::int32_t second = Send("im_open_msg.second");
  std::int32_t internal109 = 0, internal110 = 0;
  Run([&] {
    auto r = std::make_unique<CNetworkRequestSO>(Request("Client.CorrectTime", "0"));
    // The number is read before the move, since the queue takes ownership of the request.
    internal109 = r->seq;
    module_->QueueRequest(std::move(r));
    auto p = std::make_unique<CNetworkRequestSO>(Request("Heartbeat.Alive", "0"));
    internal110 = p->seq;
    module_->QueuePriorityRequest(std::move(p));
  });
  // Sent after the two internal requests, yet it lands behind second: equal priorities keep their
  // sending order, and only a higher one overtakes.
  std::int32_t third = Send("im_open_msg.third");
  std::vector<std::int32_t> order;
  for (auto* r : Queue()) order.push_back(r->seq);
  EXPECT_EQ(order, (std::vector<std::int32_t>{internal110, internal109, first, second, third}));

  // The link takes them in that order.
  Run([&] {
    link_->paused = false;
    link_->Pump();
  });
  ASSERT_EQ(router_.requests().size(), 5u);
  EXPECT_EQ(router_.requests()[0].command, "Heartbeat.Alive");
  EXPECT_EQ(router_.requests()[2].command, "im_open_msg.first");
  EXPECT_EQ(router_.requests()[4].command, "im_open_msg.third");
  for (std::int32_t seq : {first, second, third}) EXPECT_EQ(rec_.Only(seq).state, 3);
}

TEST_F(PacketSendTest, EncryptionTypePerCommand) {
  Login();
  struct Case {
    const char* cmd;
    int type;
  };
  // Type 0 is plain, 1 is under the account's key and 2 under the zero key. A command not matched
  // by name falls to 1, as tessel64.Login does for its capital L.
  const Case cases[] = {
      {"Heartbeat.Alive", 0},      {"Heartbeat.Ping", 0},          {"Client.CorrectTime", 0},
      {"tessel64.login", 2},       {"ConfigService.ClientReq", 2}, {"ombra.userdata", 2},
      {"im_open_msg.msg_send", 1}, {"tessel64.Login", 1},  // names compare case-sensitively
  };
  for (const auto& c : cases) {
    std::int32_t seq = Send(c.cmd);
    const auto r = PeerRequest(seq);
    // Stops here if the peer could not decode the frame, and shows its last error; the empty check
    // keeps back() off an empty list.
    ASSERT_TRUE(r.has_value()) << c.cmd << ": "
                               << (router_.errors().empty() ? "" : router_.errors().back());
    EXPECT_EQ(r->encryptType, c.type) << c.cmd;
    // The ticket, A2 and ksid travel only in type 1 frames; the other types must not carry them
    // even though the account is logged in.
    EXPECT_EQ(r->ticket, c.type == 1 ? kD2 : "") << c.cmd;
    EXPECT_EQ(r->a2, c.type == 1 ? kA2 : "") << c.cmd;
    EXPECT_EQ(r->ksid, c.type == 1 ? kKsid : "") << c.cmd;
    EXPECT_EQ(r->appId, 1400000001u) << c.cmd;
    EXPECT_EQ(r->networkType, 1) << c.cmd;
    EXPECT_EQ(r->deviceId, GetIMEI()) << c.cmd;
    EXPECT_EQ(r->extra, std::string("|00000|I") + GetHostAppVersion()) << c.cmd;
    EXPECT_EQ(rec_.Only(seq).state, 3) << c.cmd;
  }
  EXPECT_TRUE(router_.errors().empty());
}

TEST_F(PacketSendTest, KeyedRequestWaitsForLogin) {
  std::int32_t seq = Send("im_open_msg.msg_send");
  // With no login the request is neither failed nor offered to the link: it sits in the key-wait
  // list without a notice.
  Run([&] {
    EXPECT_EQ(module_->keyWaitSizeForTesting(), 1u);
    EXPECT_EQ(module_->HasPacketToSend(), nullptr);
  });
  EXPECT_TRUE(router_.requests().empty());
  EXPECT_TRUE(rec_.For(seq).empty());

  Login();
  // This releases the waiting request and adds a time correction, which makes the two frames
  // below.
  Run([&] { module_->OnLoginSuccess(); });
  Sync();
  ASSERT_EQ(router_.requests().size(), 2u);  // the time correction first (109 over 50)
  EXPECT_EQ(router_.requests()[0].command, "Client.CorrectTime");
  EXPECT_EQ(router_.requests()[0].encryptType, 0);
  const auto r = PeerRequest(seq);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->encryptType, 1);
  EXPECT_EQ(r->ticket, kD2);
  EXPECT_EQ(r->account, kUin);
  EXPECT_EQ(r->a2, kA2);
  EXPECT_EQ(r->ksid, kKsid);
  EXPECT_EQ(rec_.Only(seq).state, 3);
  EXPECT_EQ(rec_.serverTimes.size(), 1u);
}

TEST_F(PacketSendTest, SessionKeyMissingFailsInsteadOfSending) {
  Run([&] { auth_->notifyLoginSuccess(kUin, kA2, kD2, "", kKsid); });
  // Unlike the request in the test above, this one does not wait for a login: it ends at once and
  // never reaches the peer.
  std::int32_t seq = Send("im_open_msg.msg_send");
  Notice n = rec_.Only(seq);
  EXPECT_EQ(n.state, 4);
  EXPECT_EQ(n.reason, 3);
  EXPECT_TRUE(router_.requests().empty());
}

TEST_F(PacketSendTest, NoAnswerAwaitedEndsWhenSent) {
  Login();
  // The peer stays silent, so the success notice can come only from the sending itself. The
  // request never enters the reply queue, and its length is that of the frame sent.
  router_.Script("im_open_msg.report", {.drop = true});
  CNetworkRequestSO r = Request("im_open_msg.report");
  r.answerFlag = 0;
  std::int32_t seq = Send(r);
  Notice n = rec_.Only(seq);
  EXPECT_EQ(n.state, 3);
  EXPECT_EQ(n.cmd, "im_open_msg.report");
  EXPECT_EQ(n.totalLength, link_->frames.back().size());
  EXPECT_TRUE(n.data.empty());
  Run([&] { EXPECT_EQ(module_->replyQueueSizeForTesting(), 0u); });
  EXPECT_GT(lastSend_.lastSendSec, 0);
}

TEST_F(PacketSendTest, PushServiceGetCarriesStatistics) {
  Login();
  router_.Script("im_open_msg.slow", {.delayMs = 2000});
  Send("im_open_msg.slow");
  // Lets the delayed reply arrive, which leaves one timed sample of 2000 ms.
  AdvanceSec(2);
  router_.Script("PushService.get", {.drop = true});
  std::int32_t first = Send("PushService.get");
  std::int32_t second = Send("PushService.get");
  std::int32_t other = Send("im_open_msg.other");
  const std::string identity = std::string("|00000|I") + GetHostAppVersion();
  // The first PushService.get takes the statistics and resets them, so the second reports zeros.
  // Other commands carry only the identity part.
  EXPECT_EQ(PeerRequest(first)->extra, "1,2000,0" + identity);
  EXPECT_EQ(PeerRequest(second)->extra, "0,0,0" + identity);
  EXPECT_EQ(PeerRequest(other)->extra, identity);
}

TEST_F(PacketSendTest, RefusalsAtIntake) {
  Login();
  Run([&] {
    cmdSets_.AddTcpOnly("im_open_msg.tcp_only");
    cmdSets_.AddHttpOnly("im_open_msg.http_only");
  });
  // No network refuses the request because abortWhenNoNet is set; the status is restored at once
  // so that the next two are refused for their connection mode alone.
  env_.status = 0;
  std::int32_t noNet = Send(Request("im_open_msg.a"), /*abortWhenNoNet=*/true);
  env_.status = 1;
  std::int32_t httpOnlyOnTcp = Send("im_open_msg.http_only");
  net_.mode = EHarlConnMode_Http;
  std::int32_t tcpOnlyOnHttp = Send("im_open_msg.tcp_only");
  struct Row {
    std::int32_t seq;
    int reason;
  };
  for (Row row : {Row{noNet, 1}, Row{httpOnlyOnTcp, 11}, Row{tcpOnlyOnHttp, 11}}) {
    Notice n = rec_.Only(row.seq);
    EXPECT_EQ(n.state, 4);
    EXPECT_EQ(n.reason, row.reason);
  }
  EXPECT_TRUE(router_.requests().empty());
}

TEST_F(PacketSendTest, CancelReportsNothing) {
  Login();
  Pause();
  std::int32_t queued = Send("im_open_msg.a");
  // Account 20002 is not logged in, so this request waits for a key while the other two sit in the
  // paused send queue. Cancel has to find a request in either list.
  std::int32_t waiting = Send(Request("im_open_msg.b", "20002"));
  std::int32_t kept = Send("im_open_msg.c");
  Cancel(queued);
  Cancel(waiting);
  Run([&] {
    EXPECT_EQ(module_->sendQueueSizeForTesting(), 1u);
    EXPECT_EQ(module_->keyWaitSizeForTesting(), 0u);
  });
  EXPECT_TRUE(rec_.notices.empty());
  (void)kept;
}

TEST_F(PacketSendTest, LogoutAndClearFailEveryList) {
  Login();
  link_->holdReplies = true;
  std::int32_t resent = Send("im_open_msg.resend");
  // The disconnect moves the request awaiting its reply to the resend list, which frees the reply
  // queue for the next one.
  Run([&] { module_->NotifyDisConnect(); });
  std::int32_t replying = Send("im_open_msg.reply");
  link_->paused = true;
  std::int32_t queued = Send("im_open_msg.queued");
  std::int32_t keyWait = Send(Request("im_open_msg.keywait", "20002"));
  Run([&] {
    EXPECT_EQ(module_->resendSizeForTesting(), 1u);
    EXPECT_EQ(module_->replyQueueSizeForTesting(), 1u);
    EXPECT_EQ(module_->sendQueueSizeForTesting(), 1u);
    EXPECT_EQ(module_->keyWaitSizeForTesting(), 1u);
  });
  // Fails the send queue only; the request awaiting a reply is untouched until the logout.
  Run([&] { module_->ClearSendQueue(); });
  EXPECT_EQ(rec_.Only(queued).reason, 3);
  EXPECT_TRUE(rec_.For(replying).empty());
  Run([&] { module_->OnLogout(); });
  std::vector<std::int32_t> order;
  for (const auto& n : rec_.notices) {
    EXPECT_EQ(n.state, 4);
    EXPECT_EQ(n.reason, 3);
    order.push_back(n.seq);
  }
  // The queued request comes first from the earlier clear. The logout then fails the reply queue,
  // the resend list and the key-wait list, in that order.
  EXPECT_EQ(order, (std::vector<std::int32_t>{queued, replying, resent, keyWait}));
  link_->held.clear();
}

TEST_F(PacketSendTest, HelloFrameIsPlainHeartbeat) {
  Login();
  // A cookie is set so that its absence from the hello frame below means something.
  Run([&] { module_->GetCookieManager().SetCookie("cookie"); });
  std::string frame;
  // Only builds the frame under the number given: nothing is queued, and the account is "0"
  // despite the login.
  Run([&] { EXPECT_TRUE(module_->BuildHelloPacket(4242, &frame)); });
  auto envelope = peer::sso::DecodeRequestEnvelope(frame);
  ASSERT_TRUE(envelope);
  auto r = peer::sso::DecodeRequest(*envelope, peer::sso::kZeroKey);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->encryptType, 0);
  EXPECT_EQ(r->ticket, "");
  EXPECT_EQ(r->accountType, 0);
  EXPECT_EQ(r->account, "0");
  EXPECT_EQ(r->seq, 4242u);
  EXPECT_EQ(r->command, "Heartbeat.Alive");
  EXPECT_EQ(r->body, kEmpty4);
  EXPECT_EQ(r->cookie, "");
  EXPECT_EQ(r->a2, "");
  EXPECT_EQ(r->extra, std::string("|00000|I") + GetHostAppVersion());
  Run([&] { EXPECT_EQ(module_->sendQueueSizeForTesting(), 0u); });
}

}  // namespace
}  // namespace harl
