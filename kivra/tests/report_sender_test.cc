// The data-report sender against the loopback report service: queue limit, back-off rounds
// that resolve the host again, exchanges and the close request, idle close, short sends,
// lost replies, the reply ring and the two standalone helpers. Pauses run on a manual clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <random>
#include <thread>

#include "kivra/KivraDataReportNetThread.h"
#include "platform/Clock.h"
#include "tests/peer/UdpEndpoint.h"
#include "tests/peer/datareport/DataReportPeer.h"

namespace kivra {
namespace {

using namespace std::chrono_literals;
using peer::datareport::DataReportPeer;

template <typename Pred>
bool SenderEventually(Pred pred, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

std::string SenderFrame(const std::string& text) {
  // A well-formed envelope with an empty head and `text` as body bytes.
  std::string f = "(";
  for (uint32_t v : {0u, static_cast<uint32_t>(text.size())})
    for (int i = 3; i >= 0; --i) f.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return f + text + ")";
}

class ReportSenderTest : public ::testing::Test {
 protected:
  KivraDataReportNetThread& make(const std::string& host, int receiveTimeoutMs = 4000) {
    KivraDataReportNetThread::Config c;
    c.url = "https://" + host + "/report";
    c.clock = &clock_;
    c.receiveTimeoutMs = receiveTimeoutMs;
    sender_ = new KivraDataReportNetThread(c);
    return *sender_;
  }
  void push(const std::string& frame) {
    started_ = true;
    sender_->PushFrame(reinterpret_cast<const uint8_t*>(frame.data()),
                       static_cast<int32_t>(frame.size()));
  }
  // Waits until the sender began its `n`th pause, then ends it.
  void endPause(uint64_t n, int ms) {
    ASSERT_TRUE(SenderEventually([&] { return sender_->pausesForTesting() >= n; })) << n;
    clock_.advanceMs(ms);
  }
  void TearDown() override {
    if (!sender_) return;
    if (!started_) {
      delete sender_;
      return;
    }
    const int live = KivraDataReportNetThread::liveCountForTesting();
    sender_->Stop();
    EXPECT_TRUE(SenderEventually(
        [&] { return KivraDataReportNetThread::liveCountForTesting() == live - 1; }));
  }

  platform::ManualClock clock_;
  KivraDataReportNetThread* sender_ = nullptr;
  bool started_ = false;
};

TEST_F(ReportSenderTest, UnreachableServiceKeepsTheNewestAndResolvesEachRound) {
  auto& s = make(DataReportPeer::PickAddress());  // nothing listens there
  push("frame-1");
  ASSERT_TRUE(SenderEventually([&] { return s.pausesForTesting() == 1; }));
  EXPECT_EQ(s.resolutionsForTesting(), 1u);
  EXPECT_EQ(s.stateForTesting(), KivraDataReportNetThread::kClosed);
  for (int i = 2; i <= 200; ++i) push("frame-" + std::to_string(i));
  EXPECT_EQ(s.queuedForTesting().size(), 200u);
  push("frame-201");
  auto q = s.queuedForTesting();
  ASSERT_EQ(q.size(), 150u) << "the 201st frame cuts the queue to the newest 150";
  EXPECT_EQ(q.front(), "frame-52");
  EXPECT_EQ(q.back(), "frame-201");
  for (int i = 202; i <= 250; ++i) push("frame-" + std::to_string(i));
  EXPECT_EQ(s.queuedForTesting().size(), 199u);

  // Each round of failed addresses is 3000 ms from the next, which resolves the host again;
  // an address is listed once however often it resolves.
  endPause(1, 3000);
  ASSERT_TRUE(SenderEventually([&] { return s.pausesForTesting() == 2; }));
  EXPECT_EQ(s.resolutionsForTesting(), 2u);
  clock_.advanceMs(2999);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(s.pausesForTesting(), 2u) << "not before 3000 ms";
  clock_.advanceMs(1);
  ASSERT_TRUE(SenderEventually([&] { return s.pausesForTesting() == 3; }));
  EXPECT_EQ(s.resolutionsForTesting(), 3u);
  EXPECT_EQ(s.addressesForTesting().size(), 1u);
  EXPECT_EQ(s.queuedForTesting().size(), 199u) << "nothing lost while unreachable";
}

// The loop deletes the sender once it sees the stop, perhaps while Stop is still ending the
// pause: stopped again and again, paused or between two cycles, the sender is never touched
// after it is gone (a report in the race lane, a use after free in the sanitizer lane).
TEST_F(ReportSenderTest, StopRacingTheLoopsEndTouchesNothingFreed) {
  const std::string nobody = DataReportPeer::PickAddress();
  for (int round = 0; round < 30; ++round) {
    auto& s = make(nobody);
    push("frame");
    ASSERT_TRUE(SenderEventually([&] { return s.pausesForTesting() >= 1; })) << round;
    const int live = KivraDataReportNetThread::liveCountForTesting();
    if (round % 2 == 1) clock_.advanceMs(3000);  // wakes it: the stop meets a running cycle
    s.Stop();
    ASSERT_TRUE(SenderEventually([&] {
      return KivraDataReportNetThread::liveCountForTesting() == live - 1;
    })) << round;
    sender_ = nullptr;
  }
}

TEST_F(ReportSenderTest, ExchangesRepliesCloseRequestAndIdleClose) {
  DataReportPeer service;
  ASSERT_TRUE(service.ok());
  auto& s = make(service.address());
  push(SenderFrame("one"));
  ASSERT_TRUE(service.waitForFrames(1));
  const std::string reply = DataReportPeer::Reply(true);
  ASSERT_TRUE(SenderEventually([&] { return s.pausesForTesting() == 1; })) << "reply pause";
  std::string got(reply.size(), '\0');
  EXPECT_EQ(s.Read(reinterpret_cast<uint8_t*>(got.data()), reply.size() + 1), 0)
      << "never fewer bytes than asked for";
  ASSERT_EQ(s.Read(reinterpret_cast<uint8_t*>(got.data()), reply.size()),
            static_cast<int32_t>(reply.size()));
  EXPECT_EQ(got, reply);
  push(SenderFrame("two"));
  endPause(1, 50);
  ASSERT_TRUE(service.waitForFrames(2));
  EXPECT_EQ(service.server().acceptedCount(), 1u) << "one connection while kept alive";
  EXPECT_EQ(service.frames()[1].raw, SenderFrame("two"));

  // Asked to, the sender closes after each exchange.
  s.RequestClose();
  push(SenderFrame("three"));
  endPause(2, 50);
  ASSERT_TRUE(service.waitForFrames(3));
  EXPECT_EQ(service.server().acceptedCount(), 2u);
  endPause(3, 50);
  ASSERT_TRUE(SenderEventually([&] { return s.stateForTesting() == KivraDataReportNetThread::kClosed; }));
  ASSERT_TRUE(SenderEventually([&] { return service.server().openCount() == 0; }));
}

TEST_F(ReportSenderTest, IdleConnectionClosesAfter121Cycles) {
  DataReportPeer service;
  auto& s = make(service.address());
  push(SenderFrame("only"));
  ASSERT_TRUE(service.waitForFrames(1));
  endPause(1, 50);  // the pause after the reply
  for (uint64_t cycle = 1; cycle <= 121; ++cycle) {
    ASSERT_TRUE(SenderEventually([&] { return s.pausesForTesting() == cycle + 1; }));
    EXPECT_EQ(s.stateForTesting(), KivraDataReportNetThread::kConnected) << cycle;
    clock_.advanceMs(500);
  }
  ASSERT_TRUE(SenderEventually([&] { return s.pausesForTesting() == 123; }));
  EXPECT_EQ(s.stateForTesting(), KivraDataReportNetThread::kClosed) << "60.5 s without work";
  ASSERT_TRUE(SenderEventually([&] { return service.server().openCount() == 0; }));
}

TEST_F(ReportSenderTest, ShortSendKeepsTheFrame) {
  DataReportPeer service;
  make(service.address());
  peer::TcpServer::Faults cut;
  cut.closeAfterReceived = 1000;
  service.server().setFaults(cut);
  const std::string big = SenderFrame(std::string(8 << 20, 'b'));
  push(big);
  ASSERT_TRUE(SenderEventually([&] { return service.server().acceptedCount() >= 2; }))
      << "sent again on a new connection";
  service.server().setFaults({});
  ASSERT_TRUE(service.waitForFrames(1, std::chrono::seconds(30)));
  EXPECT_EQ(service.frames()[0].raw, big) << "the whole frame, kept after the short sends";
}

TEST_F(ReportSenderTest, EmptyOrMissingReplyLosesTheFrame) {
  DataReportPeer service;
  auto& s = make(service.address(), 1000);
  push(SenderFrame("first"));
  ASSERT_TRUE(service.waitForFrames(1));
  ASSERT_TRUE(SenderEventually([&] { return s.pausesForTesting() == 1; })) << "reply pause";
  ASSERT_EQ(s.stateForTesting(), KivraDataReportNetThread::kConnected);

  // Closed without a reply, or silent past the receive time-out: the frame is gone.
  service.setMode(DataReportPeer::Mode::kCloseAfterRequest);
  push(SenderFrame("lost-1"));
  endPause(1, 50);
  ASSERT_TRUE(service.waitForFrames(2));
  service.setMode(DataReportPeer::Mode::kSilent);
  push(SenderFrame("lost-2"));
  endPause(2, 500);  // the idle pause after the lost exchange
  ASSERT_TRUE(service.waitForFrames(3));
  ASSERT_TRUE(SenderEventually([&] { return s.pausesForTesting() == 3; }));
  EXPECT_TRUE(s.queuedForTesting().empty());
  EXPECT_EQ(s.stateForTesting(), KivraDataReportNetThread::kClosed);
  service.setMode(DataReportPeer::Mode::kReply);
  push(SenderFrame("kept"));
  endPause(3, 500);
  ASSERT_TRUE(service.waitForFrames(4));
  auto frames = service.frames();
  EXPECT_EQ(frames[1].raw, SenderFrame("lost-1"));
  EXPECT_EQ(frames[2].raw, SenderFrame("lost-2"));
  EXPECT_EQ(frames[3].raw, SenderFrame("kept")) << "lost frames are not sent again";
}

TEST_F(ReportSenderTest, SplitReplyReachesTheRingOnlyAsFarAsOneRead) {
  DataReportPeer service;
  service.setMode(DataReportPeer::Mode::kSplitReply);
  auto& s = make(service.address());
  push(SenderFrame("split"));
  ASSERT_TRUE(SenderEventually([&] { return s.pausesForTesting() == 1; }));
  uint8_t buf[16];
  EXPECT_EQ(s.Read(buf, static_cast<int32_t>(DataReportPeer::Reply(true).size())), 0);
  EXPECT_EQ(s.Read(buf, 3), 3);
  EXPECT_EQ(buf[0], '(');
  EXPECT_EQ(s.Read(buf, 1), 0) << "only the first piece was read";
}

TEST(ReportSenderRing, MatchesAModel) {
  KivraDataReportNetThread::CCycleQueue ring;
  std::deque<uint8_t> model;
  std::mt19937 rng(7);
  uint8_t next = 0;
  for (int step = 0; step < 4000; ++step) {
    if (rng() % 2) {
      const int n = static_cast<int>(rng() % 3000);
      std::vector<uint8_t> bytes(n);
      for (auto& b : bytes) b = next++;
      ring.Write(bytes.data(), n);
      for (uint8_t b : bytes) {
        if (model.size() == 4095) model.erase(model.begin(), model.begin() + 2047);
        model.push_back(b);
      }
    } else {
      const int n = static_cast<int>(rng() % 1200) + 1;
      std::vector<uint8_t> out(n);
      const int got = ring.Read(out.data(), n);
      if (static_cast<int>(model.size()) < n) {
        ASSERT_EQ(got, 0) << step;
      } else {
        ASSERT_EQ(got, n) << step;
        for (int i = 0; i < n; ++i) {
          ASSERT_EQ(out[i], model.front()) << step;
          model.pop_front();
        }
      }
    }
    ASSERT_EQ(ring.Size(), static_cast<int>(model.size())) << step;
  }
  // More than 4095 unread bytes: the oldest 2047 are lost.
  KivraDataReportNetThread::CCycleQueue full;
  std::vector<uint8_t> bytes(4096);
  for (int i = 0; i < 4096; ++i) bytes[i] = static_cast<uint8_t>(i % 251);
  full.Write(bytes.data(), 4096);
  EXPECT_EQ(full.Size(), 4096 - 2047);
  uint8_t first;
  ASSERT_EQ(full.Read(&first, 1), 1);
  EXPECT_EQ(first, 2047 % 251);
}

TEST(ReportSenderHelpers, UrlLookupAndThroughputProbe) {
  char table[10][128];
  int lengths[10];
  int count = 10;
  EXPECT_EQ(KivraDRLookupUrlHost("127.0.0.1", table, lengths, &count), -1);
  EXPECT_EQ(count, 0);
  count = 10;
  EXPECT_EQ(KivraDRLookupUrlHost("https://", table, lengths, &count), -2);
  count = 10;
  EXPECT_EQ(KivraDRLookupUrlHost("https://no-such-host.invalid/x", table, lengths, &count), -3);
  EXPECT_EQ(count, 0);
  count = 10;
  ASSERT_EQ(KivraDRLookupUrlHost("https://127.0.0.1:443/x", table, lengths, &count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(std::string(table[0], lengths[0]), "127.0.0.1");

  int kbps = 0, loss = 0, rtt = 0;
  EXPECT_EQ(KivraDRProbeUdpThroughput(htonl(INADDR_LOOPBACK), 9, 7, &kbps, &loss, &rtt), -1);
  EXPECT_EQ(KivraDRProbeUdpThroughput(htonl(INADDR_LOOPBACK), 9, 100001, &kbps, &loss, &rtt),
            -1);
  {
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9000);
    const bool free = ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(probe);
    if (!free) GTEST_SKIP() << "local port 9000 is taken";
  }
  peer::UdpEndpoint echo([](peer::UdpEndpoint& e, const peer::Datagram& d) {
    e.sendTo(d.from, d.data);
  });
  ASSERT_EQ(KivraDRProbeUdpThroughput(htonl(INADDR_LOOPBACK), echo.port(), 80, &kbps, &loss, &rtt),
            0);
  EXPECT_EQ(loss, 0);
  EXPECT_GT(kbps, 0);
  EXPECT_GE(rtt, 0);
  EXPECT_EQ(echo.receivedCount(), 10u);
  echo.setHandler([](peer::UdpEndpoint& e, const peer::Datagram& d) {
    if (static_cast<unsigned char>(d.data[7]) != 2) e.sendTo(d.from, d.data);
  });
  EXPECT_EQ(KivraDRProbeUdpThroughput(htonl(INADDR_LOOPBACK), echo.port(), 16, &kbps, &loss, &rtt),
            -8)
      << "the last datagram's echo is missing";
}

}  // namespace
}  // namespace kivra
