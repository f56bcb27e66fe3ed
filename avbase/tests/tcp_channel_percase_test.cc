// The TCP command channel against a plain loopback peer, retries on a manual process clock; and
// the sequence manager.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "avbase/arch/xpnet.h"
#include "avbase/common/BIChannel.h"
#include "avbase/common/xptask.h"
#include "avbase/common/xputil.h"
#include "avbase/tests/test_support.h"
#include "platform/Clock.h"

namespace morvane::av {
namespace {

using avbase_test::runOn;
using avbase_test::settle;
using avbase_test::waitFor;

// Drives a TCP command channel against a loopback socket that the test itself listens on, with a
// hand-stepped clock in place of the process clock. Calls on the channel run on the network task
// through runOn, while the sink turns callbacks into short strings, kept under a mutex, that the
// test thread polls for with waitFor. Resends are judged by the bytes that reach the peer, so
// connectChannel has to run before drainPeer can be used. The sequence manager is tested
// separately, without the fixture or a socket.
class RecordingSink : public CBIIChannelSink {
 public:
  void OnConnect(bool success) override { add(success ? "connect:1" : "connect:0"); }
  void OnRecv(const std::uint8_t* data, std::uint32_t len) override {
    add("recv:" + std::to_string(len));
    if (dropChannelOnRecv != nullptr) {
      // Cleared before the release, so a second packet cannot release the channel again.
      CBIIChannel* last = dropChannelOnRecv;
      dropChannelOnRecv = nullptr;
      last->Release();  // the channel's last reference, inside its own callback
    }
  }
  void OnTimeOut(std::uint32_t id, int reason) override {
    add("timeout:" + std::to_string(id) + ":" + std::to_string(reason));
  }
  void OnClose() override { add("close"); }

  void add(std::string e) {
    std::lock_guard<std::mutex> g(mu_);
    events_.push_back(std::move(e));
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> g(mu_);
    return events_;
  }
  bool has(const std::string& e) {
    for (const auto& x : events()) {
      if (x == e) return true;
    }
    return false;
  }
  CBIIChannel* dropChannelOnRecv = nullptr;

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
};

// Builds a packet whose first two bytes hold its whole length, header included, high byte first:
// framed(4, 0xAA) gives 00 04 AA AA. The total must be at least 2. The buffer comes from malloc; a
// test frees it only when SendData refuses it, and an accepted one is left to the channel.
std::uint8_t* framed(std::uint16_t total, std::uint8_t fill) {
  auto* p = static_cast<std::uint8_t*>(std::malloc(total));
  std::memset(p, fill, total);
  p[0] = static_cast<std::uint8_t>(total >> 8);
  p[1] = static_cast<std::uint8_t>(total);
  return p;
}

class TcpChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manual clock is in place before the task starts, so the task's timing follows advanceMs
    // from the beginning.
    platform::Clock::setProcessClockForTesting(&clock_);
    task_ = new CXPTaskIO("sdk_task_network", 1, 1);
    ASSERT_TRUE(task_->Start());
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(listener_, 2), 0);
    socklen_t len = sizeof sa;
    // The bind used port 0, which lets the kernel pick a free port; it is read back here for
    // Connect.
    getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    sink_ = new RecordingSink;
  }
  void TearDown() override {
    // The channel is released on its own task, so this has to come before the task stops. A test
    // that gave its reference away sets channel_ to null, which skips the release.
    if (channel_ != nullptr) runOn(task_, [&] { channel_->Release(); });
    if (peer_ >= 0) close(peer_);
    close(listener_);
    task_->Stop();
    task_->Release();
    sink_->Release();
    // clock_ is a member of the fixture, so the process clock must stop pointing at it before the
    // fixture is destroyed, and only after the task has stopped.
    platform::Clock::setProcessClockForTesting(nullptr);
  }
  void connectChannel() {
    ASSERT_TRUE(runOn(task_, [&] {
      ASSERT_TRUE(bi_create_tcp_channel(&channel_));
      channel_->SetSink(sink_);
      channel_->Connect(xpnet_inet_addr("127.0.0.1"), port_);
    }));
    peer_ = accept(listener_, nullptr, nullptr);
    ASSERT_GE(peer_, 0);
    // Non-blocking, so that drainPeer returns once nothing is waiting instead of hanging in read.
    fcntl(peer_, F_SETFL, fcntl(peer_, F_GETFL) | O_NONBLOCK);
    ASSERT_TRUE(waitFor([&] { return sink_->has("connect:1"); }));
  }
  // Bytes the peer has received so far.
  std::size_t drainPeer() {
    std::uint8_t buf[4096];
    for (;;) {
      ssize_t n = read(peer_, buf, sizeof buf);
      if (n <= 0) break;
      received_ += static_cast<std::size_t>(n);
    }
    // A running total, not the bytes of this call: after two 4-byte sends it returns 8, however
    // the reads were split.
    return received_;
  }

  platform::ManualClock clock_;
  CXPTaskIO* task_ = nullptr;
  CBIITCPChannel* channel_ = nullptr;
  RecordingSink* sink_ = nullptr;
  int listener_ = -1;
  int peer_ = -1;
  std::uint16_t port_ = 0;
  std::size_t received_ = 0;
};

// With 2 tries 3000 ms apart, the first send goes out at 0 ms and the second at 3000 ms, and the
// timeout with reason 0 comes at 6000 ms. Each edge is checked 1 ms before it and on it.
TEST_F(TcpChannelTest, TwoTriesThreeSecondsApartThenOneTimeOut) {
  connectChannel();
  std::uint32_t id = 0;
  ASSERT_TRUE(runOn(
      task_, [&] { EXPECT_TRUE(channel_->SendData(framed(4, 0xAA), 4, &id, 2, 3000, true)); }));
  ASSERT_TRUE(waitFor([&] { return drainPeer() == 4; }));
  clock_.advanceMs(2999);
  // Lets the task act on the new time first; otherwise an unchanged byte count could just mean
  // that it had not run yet.
  ASSERT_TRUE(settle(task_));
  EXPECT_EQ(drainPeer(), 4u);
  clock_.advanceMs(1);
  ASSERT_TRUE(waitFor([&] { return drainPeer() == 8; }));
  clock_.advanceMs(2999);
  ASSERT_TRUE(settle(task_));
  EXPECT_FALSE(sink_->has("timeout:" + std::to_string(id) + ":0"));
  clock_.advanceMs(1);
  ASSERT_TRUE(waitFor([&] { return sink_->has("timeout:" + std::to_string(id) + ":0"); }));
  clock_.advanceMs(10000);
  ASSERT_TRUE(settle(task_));
  EXPECT_EQ(drainPeer(), 8u);
  int timeouts = 0;
  // rfind with position 0 matches only at the start of the string, and the comparison adds 0 or 1.
  for (const auto& e : sink_->events()) timeouts += e.rfind("timeout:", 0) == 0;
  EXPECT_EQ(timeouts, 1);
  bool cancelled = true;
  ASSERT_TRUE(runOn(task_, [&] { cancelled = channel_->CancelSend(id); }));
  EXPECT_FALSE(cancelled);
}

TEST_F(TcpChannelTest, RefusalsResetsAndReceiving) {
  connectChannel();
  std::uint32_t a = 0, b = 0, c = 0;
  ASSERT_TRUE(runOn(task_, [&] {
    std::uint8_t* lying = framed(6, 1);
    lying[1] = 9;  // claims 9 bytes
    EXPECT_FALSE(channel_->SendData(lying, 6, &a, 1, 0, true));
    // A refused buffer still belongs to the caller.
    std::free(lying);
    EXPECT_FALSE(channel_->SendData(nullptr, 4, &a, 1, 0, true));
    // Not due again for ten seconds: each stays queued after its first send.
    EXPECT_TRUE(channel_->SendData(framed(4, 1), 4, &a, 3, 10000, true));
    EXPECT_TRUE(channel_->SendData(framed(4, 2), 4, &b, 3, 10000, false));
    EXPECT_TRUE(channel_->SendData(framed(4, 3), 4, &c, 3, 10000, true));
  }));
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  ASSERT_TRUE(waitFor([&] { return drainPeer() == 12; }));
  bool cancelled = false;
  ASSERT_TRUE(runOn(task_, [&] { cancelled = channel_->CancelSend(c); }));
  EXPECT_TRUE(cancelled);
  // Only a and b are still queued, since c was just cancelled. The sink is checked straight after
  // runOn, so the callbacks must happen inside this call.
  ASSERT_TRUE(runOn(task_, [&] { channel_->ForceAllTimeOut(3); }));
  EXPECT_TRUE(sink_->has("timeout:" + std::to_string(a) + ":3"));
  EXPECT_FALSE(sink_->has("timeout:" + std::to_string(b) + ":3"));  // not notifying
  ASSERT_TRUE(runOn(task_, [&] {
    EXPECT_TRUE(channel_->SendData(framed(4, 4), 4, &a, 3, 10000, true));
    channel_->ForceAllTimeOut(255);  // silent
  }));
  EXPECT_FALSE(sink_->has("timeout:" + std::to_string(a) + ":255"));

  // A fresh connection (the reset dropped the old socket) receives framed packets.
  close(peer_);
  // Keeps TearDown from closing the same descriptor twice if an assertion ends the test before the
  // next accept.
  peer_ = -1;
  ASSERT_TRUE(runOn(task_, [&] { channel_->Connect(xpnet_inet_addr("127.0.0.1"), port_); }));
  // This socket stays blocking, unlike the one from connectChannel, so drainPeer could hang on it.
  peer_ = accept(listener_, nullptr, nullptr);
  ASSERT_GE(peer_, 0);
  // Three packets in a single write: 00 03 07, then 00 04 08 08, then 00 02, which is a header
  // alone. The channel must split them itself, and the lengths it reports include the header.
  const std::uint8_t three[] = {0, 3, 7, 0, 4, 8, 8, 0, 2};
  ASSERT_EQ(write(peer_, three, sizeof three), static_cast<ssize_t>(sizeof three));
  ASSERT_TRUE(waitFor([&] {
    int recvs = 0;
    for (const auto& e : sink_->events()) recvs += e.rfind("recv:", 0) == 0;
    return recvs == 3;
  }));
  std::vector<std::string> lens;
  for (const auto& e : sink_->events()) {
    if (e.rfind("recv:", 0) == 0) lens.push_back(e);
  }
  EXPECT_EQ(lens, (std::vector<std::string>{"recv:3", "recv:4", "recv:2"}));
}

TEST_F(TcpChannelTest, ConnectWithPortZeroFailsWithoutASocket) {
  ASSERT_TRUE(runOn(task_, [&] {
    ASSERT_TRUE(bi_create_tcp_channel(&channel_));
    channel_->SetSink(sink_);
    channel_->Connect(xpnet_inet_addr("127.0.0.1"), 0);
    EXPECT_EQ(channel_->GetSocket(), -1);
  }));
  // The failure is reported before Connect returns, so no wait is needed, and it is the only
  // event.
  EXPECT_EQ(sink_->events(), (std::vector<std::string>{"connect:0"}));
  EXPECT_FALSE(bi_create_tcp_channel(nullptr));
}

TEST_F(TcpChannelTest, SinkDroppingTheLastReferenceInsideACallback) {
  connectChannel();
  // Set before the peer writes, because the callback reads it on the task. Clearing channel_
  // afterwards keeps TearDown from releasing the same reference again.
  sink_->dropChannelOnRecv = channel_;  // the sink now owns the only reference
  channel_ = nullptr;
  const std::uint8_t one[] = {0, 3, 1};
  ASSERT_EQ(write(peer_, one, sizeof one), 3);
  ASSERT_TRUE(waitFor([&] { return sink_->has("recv:3"); }));
  // The sink records recv:3 before it releases the channel, so seeing the event does not prove
  // that the release has finished.
  ASSERT_TRUE(settle(task_));  // the channel and its sockets are gone; ASan checks the rest
  EXPECT_EQ(sink_->dropChannelOnRecv, nullptr);
}

TEST(SeqMgr, RepeatsAndWrap) {
  CBICSSeqMgr m;
  EXPECT_TRUE(m.IsRepeated(0, 0));  // a fresh ring holds zero keys
  EXPECT_FALSE(m.IsRepeated(5, 7));
  EXPECT_TRUE(m.IsRepeated(5, 7));
  for (std::uint16_t i = 100; i < 200; ++i) EXPECT_FALSE(m.IsRepeated(i, 1));
  EXPECT_FALSE(m.IsRepeated(5, 7));  // pushed out by 100 other keys
  m.SetSeqForTesting(65535);
  EXPECT_EQ(m.NextSeq(), 0);
  EXPECT_EQ(m.NextSeq(), 1);
  xp_rand_seedForTesting(1);
  // Reset takes its starting number from xp_rand, so the seed has to be set first. NextSeq steps
  // before it returns, which turns 41 into 42, just as 65535 wrapped to 0 above.
  m.Reset();
  EXPECT_EQ(m.NextSeq(), 42);  // xp_rand() = 41 after seed 1
}

}  // namespace
}  // namespace morvane::av
