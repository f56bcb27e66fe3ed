// The UDP command channel against a plain loopback peer, retries on a manual process clock,
// send errors through the datagram-send seam.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "avbase/arch/xpnet.h"
#include "avbase/common/BIChannel.h"
#include "avbase/common/xptask.h"
#include "avbase/tests/test_support.h"
#include "platform/Clock.h"

namespace morvane::av {
namespace {

using avbase_test::runOn;
using avbase_test::settle;
using avbase_test::waitFor;

class UdpSink : public CBIIChannelSink {
 public:
  void OnConnect(bool success) override {
    add(success ? "connect:1" : "connect:0");
    if (success && sendOnConnect != nullptr) {
      CBIIChannel* channel = sendOnConnect;
      sendOnConnect = nullptr;
      std::uint8_t* p = static_cast<std::uint8_t*>(std::malloc(4));
      std::memcpy(p, "conn", 4);
      channel->SendData(p, 4, nullptr, 1, 0, false);  // re-enters the channel: no deadlock
      add("sent-from-connect");
    }
  }
  void OnRecv(const std::uint8_t* data, std::uint32_t len) override {
    add("recv:" + std::string(reinterpret_cast<const char*>(data), len));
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
  int count(const std::string& prefix) {
    int n = 0;
    for (const auto& e : events()) n += e.rfind(prefix, 0) == 0;
    return n;
  }
  CBIIChannel* sendOnConnect = nullptr;

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
};

std::atomic<int> gFailedSends{0};
std::atomic<bool> gFailSends{false};

int failingSendto(std::int64_t s, const void* buf, std::uint32_t len, std::uint32_t ip,
                  std::uint16_t port) {
  if (gFailSends.load()) {
    ++gFailedSends;
    errno = EHOSTUNREACH;
    return -1;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = ip;
  return static_cast<int>(sendto(static_cast<int>(s), buf, len, MSG_NOSIGNAL,
                                 reinterpret_cast<sockaddr*>(&sa), sizeof sa));
}

std::uint8_t* datagram(const char* text) {
  const std::size_t n = std::strlen(text);
  auto* p = static_cast<std::uint8_t*>(std::malloc(n));
  std::memcpy(p, text, n);
  return p;
}

int boundUdp(std::uint16_t* port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  *port = ntohs(sa.sin_port);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

class UdpChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Clock::setProcessClockForTesting(&clock_);
    task_ = new CXPTaskIO("sdk_task_network", 1, 1);
    ASSERT_TRUE(task_->Start());
    peer_ = boundUdp(&peerPort_);
    sink_ = new UdpSink;
    ASSERT_TRUE(runOn(task_, [&] {
      ASSERT_TRUE(bi_create_udp_channel(&channel_));
      channel_->SetSink(sink_);
    }));
  }
  void TearDown() override {
    xpsocket_setSendtoHookForTesting(nullptr);
    runOn(task_, [&] { channel_->Release(); });
    close(peer_);
    task_->Stop();
    task_->Release();
    sink_->Release();
    platform::Clock::setProcessClockForTesting(nullptr);
  }
  void connect() {
    ASSERT_TRUE(runOn(task_, [&] { channel_->Connect(xpnet_inet_addr("127.0.0.1"), peerPort_); }));
  }
  // Datagrams the peer received, and the channel's address from the last one.
  std::vector<std::string> drain() {
    char buf[2048];
    for (;;) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(peer_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) break;
      got_.emplace_back(buf, static_cast<std::size_t>(n));
      channelAddr_ = from;
    }
    return got_;
  }
  void advanceSeconds(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock_.advanceMs(1000);
      ASSERT_TRUE(settle(task_));
    }
  }

  platform::ManualClock clock_;
  CXPTaskIO* task_ = nullptr;
  CBIIChannel* channel_ = nullptr;
  UdpSink* sink_ = nullptr;
  int peer_ = -1;
  std::uint16_t peerPort_ = 0;
  std::vector<std::string> got_;
  sockaddr_in channelAddr_{};
};

TEST_F(UdpChannelTest, QueuedBeforeBindThenThreeTriesTwoSecondsApart) {
  std::uint32_t a = 0, b = 0;
  ASSERT_TRUE(channel_->SendData(datagram("first"), 5, &a, 1, 0, false));  // before the bind
  ASSERT_TRUE(channel_->SendData(datagram("second"), 6, &b, 1, 0, false));
  connect();
  ASSERT_TRUE(waitFor([&] { return drain().size() == 2; }));
  EXPECT_EQ(got_, (std::vector<std::string>{"first", "second"}));  // in id order, at the bind
  EXPECT_EQ(sink_->events(), (std::vector<std::string>{"connect:1"}));

  std::uint32_t id = 0;
  ASSERT_TRUE(runOn(task_, [&] { channel_->SendData(datagram("cmd"), 3, &id, 3, 2000, true); }));
  ASSERT_TRUE(waitFor([&] { return drain().size() == 3; }));  // at once
  advanceSeconds(1);
  EXPECT_EQ(drain().size(), 3u);
  advanceSeconds(1);
  ASSERT_TRUE(waitFor([&] { return drain().size() == 4; }));  // 2 s
  advanceSeconds(2);
  ASSERT_TRUE(waitFor([&] { return drain().size() == 5; }));  // 4 s
  advanceSeconds(1);
  EXPECT_EQ(sink_->count("timeout:"), 0);
  advanceSeconds(1);
  ASSERT_TRUE(waitFor([&] { return sink_->count("timeout:" + std::to_string(id) + ":0") == 1; }));
  advanceSeconds(3);
  EXPECT_EQ(drain().size(), 5u);
  EXPECT_EQ(sink_->count("timeout:"), 1);
}

TEST_F(UdpChannelTest, OnlyTheServerReachesTheSink) {
  connect();
  ASSERT_TRUE(runOn(task_, [&] { channel_->SendData(datagram("hi"), 2, nullptr, 1, 0, false); }));
  ASSERT_TRUE(waitFor([&] { return drain().size() == 1; }));
  std::uint16_t otherPort = 0;
  int other = boundUdp(&otherPort);
  sendto(other, "stranger", 8, 0, reinterpret_cast<sockaddr*>(&channelAddr_), sizeof channelAddr_);
  sendto(peer_, "server", 6, 0, reinterpret_cast<sockaddr*>(&channelAddr_), sizeof channelAddr_);
  ASSERT_TRUE(waitFor([&] { return sink_->count("recv:") == 1; }));
  ASSERT_TRUE(settle(task_));
  EXPECT_EQ(sink_->count("recv:server"), 1);
  EXPECT_EQ(sink_->count("recv:stranger"), 0);
  close(other);
}

TEST_F(UdpChannelTest, UnreachableSendsRebindOncePerSecond) {
  connect();
  ASSERT_TRUE(waitFor([&] { return sink_->count("connect:1") == 1; }));
  xpsocket_setSendtoHookForTesting(&failingSendto);
  gFailSends = true;
  sink_->sendOnConnect = channel_;  // the rebind's OnConnect sends from inside the callback
  ASSERT_TRUE(runOn(task_, [&] {
    channel_->SendData(datagram("one"), 3, nullptr, 1, 0, false);
    channel_->SendData(datagram("two"), 3, nullptr, 1, 0, false);  // within 1000 ms
  }));
  ASSERT_TRUE(settle(task_));
  EXPECT_EQ(sink_->count("connect:1"), 2);  // the first connection and one rebind
  EXPECT_EQ(sink_->count("sent-from-connect"), 1);
  EXPECT_GE(gFailedSends.load(), 2);
  gFailSends = false;
  clock_.advanceMs(1500);
  ASSERT_TRUE(runOn(task_, [&] { channel_->SendData(datagram("ok"), 2, nullptr, 1, 0, false); }));
  ASSERT_TRUE(waitFor([&] {
    for (const auto& d : drain()) {
      if (d == "ok") return true;
    }
    return false;
  }));
}

TEST_F(UdpChannelTest, ConnectWithAddressZeroFails) {
  ASSERT_TRUE(runOn(task_, [&] {
    channel_->Connect(0, peerPort_);
    EXPECT_EQ(channel_->GetSocket(), -1);
  }));
  EXPECT_EQ(sink_->events(), (std::vector<std::string>{"connect:0"}));
  std::uint32_t id = 0;
  ASSERT_TRUE(runOn(task_, [&] {
    channel_->SendData(datagram("x"), 1, &id, 2, 1000, true);
    channel_->ForceAllTimeOut(4);
  }));
  EXPECT_EQ(sink_->count("timeout:" + std::to_string(id) + ":4"), 1);
  EXPECT_FALSE(bi_create_udp_channel(nullptr));
}

}  // namespace
}  // namespace morvane::av
