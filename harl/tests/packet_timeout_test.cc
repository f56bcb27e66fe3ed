#include <string>
#include <vector>

#include "harl/base/HarlIdentity.h"
#include "harl/tests/PacketTestSupport.h"

namespace harl {
namespace {

using testing::kUin;
using testing::LogCapture;
using testing::Notice;

class PacketTimeoutTest : public testing::PacketFixture {
 protected:
  void SetUp() override {
    PacketFixture::SetUp();
    Login();
  }
  std::vector<std::int32_t> KeyWaitTimeouts() {
    std::vector<std::int32_t> out;
    Run([&] {
      for (auto* r : module_->keyWaitOrderForTesting()) out.push_back(r->timeout);
    });
    return out;
  }
  std::int32_t Blocked() {
    std::int32_t n = 0;
    Run([&] { n = module_->GetBlockPacketCount(); });
    return n;
  }
  int PeerCount(const std::string& cmd) {
    int n = 0;
    for (const auto& r : router_.requests()) n += r.command == cmd;
    return n;
  }
};

TEST_F(PacketTimeoutTest, DecrementSteps) {
  // Requests of an account without keys wait in the key-wait list and only run down.
  CNetworkRequestSO a = Request("im_open_msg.a", "20002");
  a.timeout = 100;
  Send(a);
  clock_.advanceMs(12'000);  // a check 12 s after the timer started
  Sync();
  EXPECT_EQ(KeyWaitTimeouts(), (std::vector<std::int32_t>{88}));
  clock_.advanceMs(3'000);  // the next one 3 s later counts 5
  Sync();
  EXPECT_EQ(KeyWaitTimeouts(), (std::vector<std::int32_t>{83}));
  clock_.advanceMs(3'000);
  CNetworkRequestSO b = Request("im_open_msg.b", "20002");
  b.timeout = 100;
  Send(b);
  clock_.advanceMs(2'000);  // b is 2 s old at this check
  Sync();
  EXPECT_EQ(KeyWaitTimeouts(), (std::vector<std::int32_t>{78, 98}));
  // A wall-clock jump changes nothing.
  clock_.setWallMs(clock_.wallMs() + 86'400'000);
  AdvanceSec(5);
  EXPECT_EQ(KeyWaitTimeouts(), (std::vector<std::int32_t>{73, 93}));
}

TEST_F(PacketTimeoutTest, ResendNumGrantsPeriodsWithoutResending) {
  router_.Script("im_open_msg.lost", {.drop = true});
  CNetworkRequestSO r = Request("im_open_msg.lost");
  r.resendNum = 2;
  std::int32_t seq = Send(r);
  int failedAt = -1;
  for (int s = 1; s <= 120 && failedAt < 0; ++s) {
    AdvanceSec(1);
    if (!rec_.For(seq).empty()) failedAt = s;
  }
  EXPECT_GE(failedAt, 100);
  EXPECT_LE(failedAt, 110);
  Notice n = rec_.Only(seq);
  EXPECT_EQ(n.state, 4);
  EXPECT_EQ(n.reason, 6);
  EXPECT_EQ(PeerCount("im_open_msg.lost"), 1);
}

TEST_F(PacketTimeoutTest, NotSentRequestsFailWithReason5) {
  net_.canSend = false;
  std::int32_t queued = Send("im_open_msg.queued");
  std::int32_t keyWait = Send(Request("im_open_msg.keywait", "20002"));
  AdvanceSec(40);
  for (std::int32_t seq : {queued, keyWait}) {
    Notice n = rec_.Only(seq);
    EXPECT_EQ(n.state, 4);
    EXPECT_EQ(n.reason, 5);
  }
  Run([&] { EXPECT_FALSE(module_->checkTimerRunningForTesting()); });
}

TEST_F(PacketTimeoutTest, BlockedCountsOnlyConnectedWaits) {
  router_.Script("im_open_msg.lost", {.drop = true});
  router_.Script("Heartbeat.Alive", {.drop = true});
  net_.tcpConnected = false;
  std::int32_t offline = Send("im_open_msg.lost");
  AdvanceSec(20);
  EXPECT_EQ(Blocked(), 0);
  AdvanceSec(20);
  EXPECT_EQ(rec_.Only(offline).reason, 6);
  EXPECT_EQ(PeerCount("Heartbeat.Alive"), 0);  // no block check for an offline wait
  Run([&] { EXPECT_EQ(module_->statsForTesting().timeouts, 0); });

  net_.tcpConnected = true;
  std::int32_t online = Send("im_open_msg.lost");
  AdvanceSec(15);
  EXPECT_EQ(Blocked(), 1);
  AdvanceSec(25);
  EXPECT_EQ(rec_.Only(online).reason, 6);
  EXPECT_EQ(PeerCount("Heartbeat.Alive"), 1);
  Run([&] { EXPECT_EQ(module_->statsForTesting().timeouts, 1); });
  // The probe gets no answer: after 30 s the link counts as blocked.
  AdvanceSec(30);
  EXPECT_EQ(net_.checks, std::vector<std::string>{"tcp:32"});
}

TEST_F(PacketTimeoutTest, DisconnectParksOrFails) {
  link_->holdReplies = true;
  CNetworkRequestSO once = Request("im_open_msg.once");
  once.isNotResend = 1;
  std::int32_t failing = Send(once);
  std::int32_t parkedReply = Send("im_open_msg.kept");
  link_->paused = true;
  std::int32_t parkedQueued = Send("im_open_msg.queued");
  link_->held.clear();  // the answers were lost with the link
  Run([&] { module_->NotifyDisConnect(); });
  Notice n = rec_.Only(failing);
  EXPECT_EQ(n.state, 4);
  EXPECT_EQ(n.reason, 2);
  Run([&] {
    EXPECT_EQ(module_->resendSizeForTesting(), 2u);
    EXPECT_EQ(module_->replyQueueSizeForTesting() + module_->sendQueueSizeForTesting(), 0u);
  });
  AdvanceSec(10);
  EXPECT_TRUE(rec_.For(parkedReply).empty());

  Run([&] {
    module_->NotifyPreSendData();
    auto queue = module_->sendQueueOrderForTesting();
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0]->seq, parkedReply);
    EXPECT_EQ(queue[1]->seq, parkedQueued);
    for (auto* r : queue) {
      EXPECT_EQ(r->sendPriority, 109);
      EXPECT_EQ(r->blockedTime, 0u);
      EXPECT_EQ(r->sentWhileConnected, 0);
    }
  });
  link_->paused = false;
  link_->holdReplies = false;
  Run([&] { link_->Pump(); });
  EXPECT_EQ(rec_.Only(parkedReply).state, 3);
  EXPECT_EQ(rec_.Only(parkedQueued).state, 3);
  EXPECT_EQ(PeerCount("im_open_msg.kept"), 2);
}

TEST_F(PacketTimeoutTest, ReplacedAddressReconnectsWhenIdle) {
  serverList_.replaced = true;
  std::int32_t seq = Send("im_open_msg.a");
  EXPECT_EQ(rec_.Only(seq).state, 3);
  Run([&] { EXPECT_TRUE(module_->checkTimerRunningForTesting()); });
  AdvanceSec(5);
  EXPECT_EQ(net_.checks, std::vector<std::string>{"tcp:34"});
  Run([&] { EXPECT_FALSE(module_->checkTimerRunningForTesting()); });
  AdvanceSec(10);
  EXPECT_EQ(net_.checks.size(), 1u);
}

TEST_F(PacketTimeoutTest, BlockedReportByMode) {
  struct Case {
    int mode;
    bool blocked;
    std::vector<std::string> checks;
  };
  const Case cases[] = {
      {EHarlConnMode_Unknown, true, {}},       {EHarlConnMode_Tcp, true, {"tcp:32"}},
      {EHarlConnMode_Http, true, {"http:32"}}, {EHarlConnMode_SidewayHttp, true, {"sideway:32"}},
      {EHarlConnMode_Tcp, false, {}},
  };
  for (const auto& c : cases) {
    net_.checks.clear();
    net_.mode = c.mode;
    Run([&] { module_->onHarlNetworkBlockCheckResult(c.blocked); });
    EXPECT_EQ(net_.checks, c.checks) << c.mode << " " << c.blocked;
  }
}

TEST_F(PacketTimeoutTest, LongQueuesOnlyWarn) {
  LogCapture log(5);
  link_->paused = true;
  std::vector<std::int32_t> seqs;
  for (int i = 0; i < 11; ++i) seqs.push_back(Send("im_open_msg.many"));
  AdvanceSec(5);
  EXPECT_TRUE(log.contains("too many packets in send queue!!! - 11"));
  for (std::int32_t seq : seqs) EXPECT_TRUE(rec_.For(seq).empty());
}

TEST_F(PacketTimeoutTest, ConnectionEvents) {
  Run([&] { auth_->notifyLoginSuccess("20002", "a", "d", "k", ""); });
  Run([&] { module_->NotifyToConnect(2); });
  EXPECT_EQ(net_.uin, 20002u);
  EXPECT_EQ(net_.appId, 1400000001u);
  EXPECT_EQ(net_.imei, GetIMEI());
  EXPECT_EQ(serverList_.rebuilds, std::vector<std::string>{"1|classroom|aa:bb:cc:dd:ee:ff"});
  env_.status = 2;
  Run([&] { module_->NotifyToConnect(12); });
  EXPECT_EQ(serverList_.rebuilds.back(), "0|00000|00000");

  lastSend_.lastSendSec = 5;
  lastSend_.clockChanged = true;
  Run([&] { module_->NotifyConnectSuccess(); });
  EXPECT_TRUE(rec_.pingSuccess);
  EXPECT_EQ(lastSend_.lastSendSec, 0);
  EXPECT_FALSE(lastSend_.clockChanged);
}

}  // namespace
}  // namespace harl
