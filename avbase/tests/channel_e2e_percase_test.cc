// The TCP command channel on "sdk_task_network" against a loopback room endpoint (u16-framed
// commands), directly and through the HTTP CONNECT and SOCKS5 proxies; retries on a manual
// process clock. One process per case: the proxy setting and the clock are process-wide.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "avbase/arch/xpnet.h"
#include "avbase/common/BIChannel.h"
#include "avbase/common/XPProxy.h"
#include "avbase/common/xptask.h"
#include "avbase/tests/test_support.h"
#include "platform/Clock.h"
#include "tests/peer/TcpServer.h"
#include "tests/peer/proxy/ProxyPeers.h"
#include "tests/peer/room/RoomEndpoint.h"

namespace morvane::av {
namespace {

using avbase_test::runOn;
using avbase_test::settle;
using avbase_test::waitFor;

// Turns each callback into a text entry, such as "recv:one", that tests look up by prefix. The
// channel's callbacks write the list while the test thread polls it, so `mu_` guards it.
class Sink : public CBIIChannelSink {
 public:
  void OnConnect(bool success) override { add(success ? "connect:1" : "connect:0"); }
  void OnRecv(const std::uint8_t* data, std::uint32_t len) override {
    // Drops the two length bytes. This needs len >= 2, as `len - 2` is unsigned and would wrap.
    add("recv:" + std::string(reinterpret_cast<const char*>(data) + 2, len - 2));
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
    // rfind with position 0 matches at the start alone, so "connect:" counts both outcomes and
    // "connect:1" just the successes.
    for (const auto& e : events()) n += e.rfind(prefix, 0) == 0;
    return n;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
};

std::uint8_t* command(const std::string& body) {
  // The big-endian length counts its own two bytes: "one" becomes 00 05 'o' 'n' 'e'. The buffer is
  // malloc'd because an accepted SendData takes it over; after a refusal the caller still has to
  // free it, as the short frame case does. The body can have at most 65,533 bytes before the
  // length overflows its 16 bits.
  const std::size_t total = body.size() + 2;
  auto* p = static_cast<std::uint8_t*>(std::malloc(total));
  p[0] = static_cast<std::uint8_t>(total >> 8);
  p[1] = static_cast<std::uint8_t>(total);
  std::memcpy(p + 2, body.data(), body.size());
  return p;
}

class ChannelE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Clock::setProcessClockForTesting(&clock_);
    task_ = new CXPTaskIO("sdk_task_network", 1, 1);
    ASSERT_TRUE(task_->Start());
    sink_ = new Sink;
  }
  void TearDown() override {
    // The order matters. The channel is released on its own task, which must still be running; the
    // task is then stopped before the sink it called back into is released. The process clock is
    // reset last, because `clock_` dies with the fixture.
    if (channel_ != nullptr) runOn(task_, [&] { channel_->Release(); });
    task_->Stop();
    task_->Release();
    sink_->Release();
    ResetGlobalProxyForTesting();
    platform::Clock::setProcessClockForTesting(nullptr);
  }
  void open(std::uint16_t port) {
    ASSERT_TRUE(runOn(task_, [&] {
      ASSERT_TRUE(bi_create_tcp_channel(&channel_));
      // Set before Connect so that the connect result has somewhere to go. An ASSERT in here
      // leaves just the lambda, not the test.
      channel_->SetSink(sink_);
      channel_->Connect(xpnet_inet_addr("127.0.0.1"), port);
    }));
    // Waits for either outcome and then checks it, so a refused connection fails at once instead
    // of running out the wait.
    ASSERT_TRUE(waitFor([&] { return sink_->count("connect:") > 0; }));
    ASSERT_EQ(sink_->count("connect:1"), 1);
  }
  void roundTrip() {
    ASSERT_TRUE(runOn(task_, [&] {
      for (const char* body : {"one", "two!", "three"}) {
        EXPECT_TRUE(channel_->SendData(command(body),
                                       static_cast<std::uint32_t>(std::strlen(body)) + 2, nullptr,
                                       1, 0, false));
      }
    }));
    ASSERT_TRUE(waitFor([&] { return sink_->count("recv:") == 3; }));
    std::vector<std::string> got;
    for (const auto& e : sink_->events()) {
      if (e.rfind("recv:", 0) == 0) got.push_back(e);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"recv:one", "recv:two!", "recv:three"}));
  }

  platform::ManualClock clock_;
  CXPTaskIO* task_ = nullptr;
  CBIITCPChannel* channel_ = nullptr;
  Sink* sink_ = nullptr;
};

TEST_F(ChannelE2eTest, DirectToTheRoomEndpoint) {
  peer::room::RoomEndpoint room;
  open(room.tcpPort());
  roundTrip();
}

TEST_F(ChannelE2eTest, FramesArrivingInPiecesOrInPairs) {
  peer::room::RoomEndpoint::Options options;
  options.tcp = peer::room::RoomEndpoint::TcpMode::kTwoFramesPerWrite;
  options.splitWrites = 1;  // and one byte per write
  peer::room::RoomEndpoint room(options);
  open(room.tcpPort());
  ASSERT_TRUE(runOn(task_, [&] {
    // Four commands make two full pairs, and the answers come back a byte at a time, so the
    // channel has to join pieces and split frames that run together.
    for (const char* body : {"one", "two!", "three", "four"}) {
      EXPECT_TRUE(channel_->SendData(
          command(body), static_cast<std::uint32_t>(std::strlen(body)) + 2, nullptr, 1, 0, false));
    }
  }));
  ASSERT_TRUE(waitFor([&] { return sink_->count("recv:") == 4; }));
  EXPECT_EQ(sink_->count("close"), 0);
}

TEST_F(ChannelE2eTest, BadLengthFromTheServerClosesTheChannel) {
  peer::room::RoomEndpoint::Options options;
  options.tcp = peer::room::RoomEndpoint::TcpMode::kBadLength;
  peer::room::RoomEndpoint room(options);
  open(room.tcpPort());
  ASSERT_TRUE(runOn(task_, [&] { channel_->SendData(command("x"), 3, nullptr, 1, 0, false); }));
  ASSERT_TRUE(waitFor([&] { return sink_->count("close") == 1; }));
  EXPECT_EQ(sink_->count("recv:"), 0);
}

TEST_F(ChannelE2eTest, ThroughHttpConnectWithBasicCredentials) {
  peer::room::RoomEndpoint room;
  peer::proxy::HttpConnectProxy proxy(peer::proxy::HttpConnectProxy::Mode::kAuthThenOk,
                                      "Basic dXNlcjpwYXNz");
  // The proxy setting is process-wide and must be in place before open() creates and connects the
  // channel.
  SetGlobalProxy(XP_PROXY_HTTP, "127.0.0.1", proxy.port(), "user", "pass");
  open(room.tcpPort());
  EXPECT_EQ(proxy.acceptedCount(), 2u);  // 407, then the request with credentials
  roundTrip();
  EXPECT_EQ(room.tcpAccepted(), 1u);
}

TEST_F(ChannelE2eTest, ThroughSocks5WithUserAndPassword) {
  peer::room::RoomEndpoint room;
  peer::proxy::Socks5Proxy::Options options;
  options.user = "user";
  options.password = "pass";
  peer::proxy::Socks5Proxy proxy(options);
  SetGlobalProxy(XP_PROXY_SOCKS5, "127.0.0.1", proxy.port(), "user", "pass");
  open(room.tcpPort());
  roundTrip();
  EXPECT_EQ(room.tcpAccepted(), 1u);
}

TEST_F(ChannelE2eTest, UnansweredCommandTimesOutOnce) {
  peer::room::RoomEndpoint::Options silent;
  silent.tcp = peer::room::RoomEndpoint::TcpMode::kSilent;
  peer::room::RoomEndpoint room(silent);
  open(room.tcpPort());
  std::uint32_t id = 0;
  ASSERT_TRUE(runOn(task_, [&] { channel_->SendData(command("ping"), 6, &id, 2, 1000, true); }));
  // The clock stays still until the first try has arrived, so advancing it cannot time out a
  // command that was not yet sent.
  ASSERT_TRUE(room.waitForTcpFrames(1));
  // Five one-second steps are more than two tries at 1000 ms need. settle() after each lets the
  // task act on the new time before the next jump.
  for (int second = 0; second < 5; ++second) {
    clock_.advanceMs(1000);
    ASSERT_TRUE(settle(task_));
  }
  ASSERT_TRUE(waitFor([&] { return sink_->count("timeout:") == 1; }));
  EXPECT_EQ(sink_->count("timeout:" + std::to_string(id) + ":0"), 1);
  // Two tries: the second is on the wire before the time-out, but the peer's thread may still
  // be reading it.
  ASSERT_TRUE(room.waitForTcpFrames(2));
  EXPECT_EQ(room.tcpArrivals().size(), 2u);
}

// Big-endian length parser. False means the four bytes are not all there yet; 00 10 00 00 gives
// 0x10 << 16 = 1,048,576.
bool u32Length(const std::uint8_t* data, std::uint32_t avail, std::uint32_t* len) {
  if (avail < 4) return false;
  *len = static_cast<std::uint32_t>(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3];
  return true;
}

TEST_F(ChannelE2eTest, OversizedPacketClosesTheChannel) {
  peer::TcpServer room;
  room.setOnAccept([](peer::TcpServer::Connection& c) {
    // The explicit size is needed because the literal contains zero bytes, and the first would
    // otherwise end the string.
    c.send(std::string("\x00\x10\x00\x00", 4));  // announces 1,048,576 bytes
  });
  // open() is not used here: the parser and head length have to be set before Connect, since the
  // server sends as soon as it accepts.
  ASSERT_TRUE(runOn(task_, [&] {
    ASSERT_TRUE(bi_create_tcp_channel(&channel_));
    channel_->SetSink(sink_);
    channel_->SetPacketLenParser(u32Length);
    channel_->SetPacketHeadLen(4);
    channel_->Connect(xpnet_inet_addr("127.0.0.1"), room.port());
  }));
  ASSERT_TRUE(waitFor([&] { return sink_->count("close") == 1; }));
  EXPECT_EQ(sink_->count("recv:"), 0);
}

TEST_F(ChannelE2eTest, NineByteHeadFramesAndAShortFrame) {
  peer::room::RoomEndpoint::Options options;
  options.tcp = peer::room::RoomEndpoint::TcpMode::kNineByteHead;
  peer::room::RoomEndpoint room(options);
  ASSERT_TRUE(runOn(task_, [&] {
    ASSERT_TRUE(bi_create_tcp_channel(&channel_));
    channel_->SetPacketHeadLen(9);
    channel_->SetSink(sink_);
    channel_->Connect(xpnet_inet_addr("127.0.0.1"), room.tcpPort());
  }));
  ASSERT_TRUE(waitFor([&] { return sink_->count("connect:1") == 1; }));
  ASSERT_TRUE(runOn(task_, [&] {
    for (const char* body : {"head+body", "nine-byte-head!"}) {
      EXPECT_TRUE(channel_->SendData(
          command(body), static_cast<std::uint32_t>(std::strlen(body)) + 2, nullptr, 1, 0, false));
    }
  }));
  ASSERT_TRUE(waitFor([&] { return sink_->count("recv:") == 2; }));
  EXPECT_EQ(sink_->count("recv:head+body"), 1);
  EXPECT_EQ(sink_->count("recv:nine-byte-head!"), 1);
  // A frame shorter than the head never leaves the channel; the room closes on one.
  std::uint8_t* shortFrame = command("abc");
  ASSERT_TRUE(
      runOn(task_, [&] { EXPECT_FALSE(channel_->SendData(shortFrame, 5, nullptr, 1, 0, false)); }));
  std::free(shortFrame);
  // A plain socket has no head length check, so the short frame really reaches the room.
  int raw = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(room.tcpPort());
  ASSERT_EQ(connect(raw, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // The literal is split because a hex escape runs on through hex digits, and 'a', 'b' and 'c' are
  // hex digits. The size is given since the first byte is zero; MSG_NOSIGNAL turns a broken pipe
  // into an error instead of a signal.
  ASSERT_EQ(send(raw,
                 "\x00\x05"
                 "abc",
                 5, MSG_NOSIGNAL),
            5);
  pollfd p{raw, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  char byte;
  EXPECT_EQ(recv(raw, &byte, 1, 0), 0);  // closed without an answer
  close(raw);
}

class UdpChannelE2eTest : public ChannelE2eTest {
 protected:
  void TearDown() override {
    // Has to come first: the base TearDown stops the task this release runs on.
    if (udp_ != nullptr) runOn(task_, [&] { udp_->Release(); });
    ChannelE2eTest::TearDown();
  }
  void roundTripUdp(std::uint32_t serverIp, std::uint16_t port) {
    ASSERT_TRUE(runOn(task_, [&] {
      ASSERT_TRUE(bi_create_udp_channel(&udp_));
      udp_->SetSink(sink_);
      udp_->Connect(serverIp, port);
    }));
    ASSERT_TRUE(waitFor([&] { return sink_->count("connect:") > 0; }));
    ASSERT_EQ(sink_->count("connect:1"), 1);
    ASSERT_TRUE(runOn(task_, [&] {
      for (const char* body : {"one", "two!", "three"}) {
        EXPECT_TRUE(udp_->SendData(command(body), static_cast<std::uint32_t>(std::strlen(body)) + 2,
                                   nullptr, 1, 0, false));
      }
    }));
    ASSERT_TRUE(waitFor([&] { return sink_->count("recv:") == 3; }));
    // Datagrams may arrive out of order, so each answer is looked up by itself and no sequence is
    // compared.
    EXPECT_EQ(sink_->count("recv:one"), 1);
    EXPECT_EQ(sink_->count("recv:two!"), 1);
    EXPECT_EQ(sink_->count("recv:three"), 1);
  }
  CBIIChannel* udp_ = nullptr;
};

TEST_F(UdpChannelE2eTest, DirectToTheRoomEndpoint) {
  peer::room::RoomEndpoint room;
  roundTripUdp(xpnet_inet_addr("127.0.0.1"), room.udpPort());
}

TEST_F(UdpChannelE2eTest, EmptyDatagramsAndOtherSourcesNeverReachTheSink) {
  peer::room::RoomEndpoint::Options options;
  options.udp = peer::room::RoomEndpoint::UdpMode::kZeroLength;
  peer::room::RoomEndpoint room(options);
  roundTripUdp(xpnet_inet_addr("127.0.0.1"), room.udpPort());  // the empty ones are dropped
  peer::room::RoomEndpoint::Options other;
  other.udp = peer::room::RoomEndpoint::UdpMode::kOtherPort;
  peer::room::RoomEndpoint stranger(other);
  ASSERT_TRUE(runOn(task_, [&] {
    udp_->Connect(xpnet_inet_addr("127.0.0.1"), stranger.udpPort());
    udp_->SendData(command("hello"), 7, nullptr, 1, 0, false);
  }));
  ASSERT_TRUE(waitFor([&] { return !stranger.udpArrivals().empty(); }));
  // Absence cannot be waited for, so the task is given time to handle a reply after the room has
  // seen the command.
  ASSERT_TRUE(settle(task_, 20));
  EXPECT_EQ(sink_->count("recv:hello"), 0);  // answered from another port: dropped
}

TEST_F(UdpChannelE2eTest, ThroughSocks5UdpAssociate) {
  peer::proxy::Socks5Proxy::Options options;
  options.user = "user";
  options.password = "pass";
  peer::proxy::Socks5Proxy proxy(options);  // its relay answers as the target
  SetGlobalProxy(XP_PROXY_SOCKS5, "127.0.0.1", proxy.port(), "user", "pass");
  // Nothing has to listen at this target, as the proxy's relay plays its part.
  roundTripUdp(xpnet_inet_addr("10.0.0.9"), 7000);
  ASSERT_GE(proxy.datagrams().size(), 3u);
}

// Answers commands [len u16][seq u16][text], dropping repeated answers with the sequence
// manager and cancelling the answered command's resends.
class SeqSink : public CBIIChannelSink {
 public:
  void OnConnect(bool success) override { connected_ = success; }
  void OnRecv(const std::uint8_t* data, std::uint32_t len) override {
    // Shorter data has no sequence number. In the rest it is big-endian at bytes 2 and 3: 01 02
    // gives 258.
    if (len < 4) return;
    std::uint16_t seq = static_cast<std::uint16_t>(data[2] << 8 | data[3]);
    std::lock_guard<std::mutex> g(mu_);
    // IsRepeated both asks and remembers: nothing else feeds `seqs_`, so the first answer passes
    // and later ones are just counted.
    if (seqs_.IsRepeated(seq, 0)) {
      ++duplicates_;
      return;
    }
    answered_.push_back(seq);
    auto it = ids_.find(seq);
    // An answer whose number was never tracked is recorded but cancels nothing. CancelSend runs
    // with `mu_` held, so it must not lead back into OnRecv, which would lock the same mutex
    // again.
    if (it != ids_.end() && channel_ != nullptr) channel_->CancelSend(it->second);
  }
  void OnTimeOut(std::uint32_t, int) override { ++timeouts_; }
  void OnClose() override {}

  void track(CBIIChannel* channel, std::uint16_t seq, std::uint32_t id) {
    std::lock_guard<std::mutex> g(mu_);
    channel_ = channel;
    ids_[seq] = id;
  }
  size_t answered() {
    std::lock_guard<std::mutex> g(mu_);
    return answered_.size();
  }
  std::vector<std::uint16_t> answeredSeqs() {
    std::lock_guard<std::mutex> g(mu_);
    return answered_;
  }
  std::atomic<bool> connected_{false};
  std::atomic<int> duplicates_{0};
  std::atomic<int> timeouts_{0};

 private:
  std::mutex mu_;
  CBICSSeqMgr seqs_;
  std::map<std::uint16_t, std::uint32_t> ids_;
  std::vector<std::uint16_t> answered_;
  CBIIChannel* channel_ = nullptr;
};

class LossyUdpChannelTest : public ChannelE2eTest {
 protected:
  void TearDown() override {
    if (udp_ != nullptr) runOn(task_, [&] { udp_->Release(); });
    // The sink goes after the channel that calls it, and both go before the base stops the task.
    if (seqSink_ != nullptr) seqSink_->Release();
    ChannelE2eTest::TearDown();
  }
  // Sends `n` commands (20 tries, 1 s apart) and moves the clock a second at a time until each
  // was answered once.
  void answerAll(std::uint32_t serverIp, std::uint16_t port, std::uint16_t n) {
    seqSink_ = new SeqSink;
    ASSERT_TRUE(runOn(task_, [&] {
      ASSERT_TRUE(bi_create_udp_channel(&udp_));
      udp_->SetSink(seqSink_);
      udp_->Connect(serverIp, port);
    }));
    ASSERT_TRUE(waitFor([&] { return seqSink_->connected_.load(); }));
    ASSERT_TRUE(runOn(task_, [&] {
      for (std::uint16_t seq = 1; seq <= n; ++seq) {
        std::string body = "cmd" + std::to_string(seq);
        // Four bytes go in front of the text, a length and a sequence number of two each: "cmd12"
        // makes 9 in total.
        const std::uint32_t total = static_cast<std::uint32_t>(body.size()) + 4;
        auto* p = static_cast<std::uint8_t*>(std::malloc(total));
        p[0] = static_cast<std::uint8_t>(total >> 8);
        p[1] = static_cast<std::uint8_t>(total);
        p[2] = static_cast<std::uint8_t>(seq >> 8);
        p[3] = static_cast<std::uint8_t>(seq);
        std::memcpy(p + 4, body.data(), body.size());
        std::uint32_t id = 0;
        ASSERT_TRUE(udp_->SendData(p, total, &id, 20, 1000, true));
        // The id is known only after SendData. Tracking it in the same task run gets the pair
        // stored before the task can handle an answer.
        seqSink_->track(udp_, seq, id);
      }
    }));
    // Forty seconds outlast the 20 tries, so a command that is never answered would show up as a
    // time-out. The loop ends early once all are in.
    for (int second = 0; second < 40 && seqSink_->answered() < n; ++second) {
      // Answers in flight land (bounded real wait), then the resend timer moves on.
      waitFor([&] { return seqSink_->answered() >= n; }, std::chrono::milliseconds(60));
      clock_.advanceMs(1000);
      ASSERT_TRUE(settle(task_));
    }
    ASSERT_TRUE(waitFor([&] { return seqSink_->answered() >= n; }, std::chrono::seconds(2)));
    std::vector<std::uint16_t> got = seqSink_->answeredSeqs();
    // Answers can come in any order under loss; after sorting, a missing number or one let through
    // twice breaks the equality.
    std::sort(got.begin(), got.end());
    std::vector<std::uint16_t> want;
    for (std::uint16_t seq = 1; seq <= n; ++seq) want.push_back(seq);
    EXPECT_EQ(got, want);  // every command answered exactly once past the sequence manager
    EXPECT_EQ(seqSink_->timeouts_.load(), 0);
  }
  static peer::UdpFaults lossy() {
    // The seed is fixed so that runs draw the same faults. Both rates are fractions: 0.2 is about
    // one datagram in five.
    peer::UdpFaults f;
    f.seed = 20;
    f.loss = 0.2;
    f.duplicate = 0.2;
    return f;
  }

  CBIIChannel* udp_ = nullptr;
  SeqSink* seqSink_ = nullptr;
};

TEST_F(LossyUdpChannelTest, DirectUnderLossAndDuplication) {
  peer::room::RoomEndpoint::Options options;
  options.udpFaults = lossy();
  peer::room::RoomEndpoint room(options);
  answerAll(xpnet_inet_addr("127.0.0.1"), room.udpPort(), 12);
  EXPECT_GT(room.udpArrivals().size(), 12u);  // resends, duplicates or both reached the room
}

TEST_F(LossyUdpChannelTest, ThroughSocks5UnderLossAndDuplication) {
  peer::room::RoomEndpoint::Options options;
  options.udpFaults = lossy();
  peer::room::RoomEndpoint room(options);
  peer::proxy::Socks5Proxy::Options proxyOptions;
  proxyOptions.user = "user";
  proxyOptions.password = "pass";
  peer::proxy::Socks5Proxy proxy(proxyOptions);
  SetGlobalProxy(XP_PROXY_SOCKS5, "127.0.0.1", proxy.port(), "user", "pass");
  answerAll(xpnet_inet_addr("127.0.0.1"), room.udpPort(), 12);
  // Each of the 12 commands passes the proxy at least once, while the room has to see more than 12
  // arrivals, so some were resent or duplicated.
  EXPECT_GE(proxy.datagrams().size(), 12u);
  EXPECT_GT(room.udpArrivals().size(), 12u);
}

}  // namespace
}  // namespace morvane::av
