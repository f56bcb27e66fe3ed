// The asynchronous UDP socket against loopback echo peers: bind, receive on a serial queue,
// pause, sender text, send results and failures, and silence after the
// delegate is gone.

#include <errno.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/SerialQueue.h"
#include "platform/UdpSocket.h"
#include "tests/peer/UdpEndpoint.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

class UdpNotes final : public UdpSocket::Delegate {
 public:
  explicit UdpNotes(SerialQueue* queue = nullptr) : queue_(queue) {}
  void onUdpData(UdpSocket&, const std::vector<std::uint8_t>& data, const std::string& host,
                 std::uint16_t port) override {
    add("data:" + std::string(data.begin(), data.end()) + "@" + host + ":" +
        std::to_string(port));
  }
  void onUdpSent(UdpSocket&, long tag) override { add("sent:" + std::to_string(tag)); }
  void onUdpSendFailed(UdpSocket&, long tag, int error) override {
    add("failed:" + std::to_string(tag) + ":" + std::to_string(error));
  }
  void onUdpClosed(UdpSocket&, int error) override { add("closed:" + std::to_string(error)); }
  void add(const std::string& what) {
    if (queue_) EXPECT_TRUE(queue_->isCurrent());
    std::lock_guard<std::mutex> lock(mu_);
    notes_.push_back(what);
    cv_.notify_all();
  }
  bool waitCount(size_t n, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return notes_.size() >= n; });
  }
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> lock(mu_);
    return notes_;
  }

 private:
  SerialQueue* queue_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> notes_;
};

std::vector<std::uint8_t> UdpBytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(UdpSocket, EchoOnTheQueueWithSenderText) {
  peer::UdpEndpoint echo([](peer::UdpEndpoint& e, const peer::Datagram& d) {
    e.sendTo(d.from, "re:" + d.data);
  });
  SerialQueue queue("udp test");
  auto notes = std::make_shared<UdpNotes>(&queue);
  UdpSocket socket(notes, queue);
  ASSERT_TRUE(socket.bind("127.0.0.1", 0));
  const std::uint16_t port = socket.localPort();
  ASSERT_NE(port, 0);
  int error = 0;
  EXPECT_FALSE(socket.bind(0, &error)) << "bound once";
  EXPECT_EQ(error, EINVAL);
  ASSERT_TRUE(socket.beginReceiving());
  ASSERT_TRUE(socket.sendTo(UdpBytes("a"), "127.0.0.1", echo.port(), 1s, 7));
  ASSERT_TRUE(notes->waitCount(2));
  auto got = notes->all();
  EXPECT_EQ(got[0], "sent:7");
  EXPECT_EQ(got[1], "data:re:a@127.0.0.1:" + std::to_string(echo.port()));
  ASSERT_EQ(echo.received().size(), 1u);
  EXPECT_EQ(echo.received()[0].from.port, port);

  // Paused: replies wait in the kernel and arrive once receiving resumes.
  socket.pauseReceiving();
  ASSERT_TRUE(socket.sendTo(UdpBytes("b"), "localhost", echo.port(), 0ms, 8));
  ASSERT_TRUE(notes->waitCount(3));
  ASSERT_TRUE(echo.waitForDatagrams(2));
  std::this_thread::sleep_for(50ms);  // a wrongly delivered reply would show up by now
  EXPECT_EQ(notes->all().size(), 3u);
  socket.beginReceiving();
  ASSERT_TRUE(notes->waitCount(4));
  EXPECT_EQ(notes->all()[3], "data:re:b@127.0.0.1:" + std::to_string(echo.port()));

  EXPECT_FALSE(socket.sendTo(UdpBytes("x"), "", echo.port(), 0ms, 9));
  EXPECT_FALSE(socket.sendTo(UdpBytes("x"), "127.0.0.1", 0, 0ms, 9));
  // A name whose first label is longer than a DNS name allows (63 bytes): the lookup fails on
  // this machine without asking a name server, which a test cannot count on answering.
  const std::string noSuchHost = std::string(64, 'n') + ".invalid";
  ASSERT_TRUE(socket.sendTo(UdpBytes("x"), noSuchHost, 9, 0ms, 10));
  ASSERT_TRUE(notes->waitCount(5));
  EXPECT_EQ(notes->all()[4], "failed:10:" + std::to_string(EHOSTUNREACH));
  socket.close();
  ASSERT_TRUE(notes->waitCount(6));
  EXPECT_EQ(notes->all()[5], "closed:0");
  EXPECT_TRUE(socket.isClosed());
  EXPECT_FALSE(socket.sendTo(UdpBytes("x"), "127.0.0.1", echo.port(), 0ms, 11));
  EXPECT_FALSE(socket.beginReceiving());
  queue.shutdown();
}

TEST(UdpSocket, NoCallbackAfterTheDelegateIsDetached) {
  peer::UdpEndpoint echo([](peer::UdpEndpoint& e, const peer::Datagram& d) {
    e.sendTo(d.from, d.data);
  });
  ManualClock clock;
  auto notes = std::make_shared<UdpNotes>();
  UdpSocket socket(notes, ThreadPool::global(), &clock);
  ASSERT_TRUE(socket.bind(0));
  ASSERT_TRUE(socket.beginReceiving());
  socket.setDelegate({});
  ASSERT_TRUE(socket.sendTo(UdpBytes("quiet"), "127.0.0.1", echo.port(), 1s, 1));
  ASSERT_TRUE(echo.waitForDatagrams(1));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(notes->all().empty());

  // A second bind on a taken port fails with the system's error.
  UdpSocket other(notes, ThreadPool::global(), &clock);
  int error = 0;
  EXPECT_FALSE(other.bind(socket.localPort(), &error));
  EXPECT_EQ(error, EADDRINUSE);
}

}  // namespace
}  // namespace platform
