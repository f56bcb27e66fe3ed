// The packet socket on an I/O task thread against a plain loopback peer.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "avbase/common/CombineTCPSocket.h"
#include "avbase/common/xplog.h"
#include "avbase/common/xptask.h"
#include "avbase/tests/test_support.h"

namespace morvane::av {
namespace {

using avbase_test::LogCapture;
using avbase_test::runOn;
using avbase_test::settle;
using avbase_test::waitFor;

// Heads: a big-endian u32 total length (head 4), or a fixed 9-byte head-only packet.
bool packetU32Length(const std::uint8_t* head, std::uint32_t, std::uint32_t* total) {
  *total = static_cast<std::uint32_t>(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
  return true;
}
bool nineBytes(const std::uint8_t*, std::uint32_t, std::uint32_t* total) {
  *total = 9;
  return true;
}

// The total includes the four head bytes, so it must be at least 4. packet(12, 0xAB) is 00 00 00
// 0C followed by eight bytes of AB.
std::vector<std::uint8_t> packet(std::uint32_t total, std::uint8_t fill) {
  std::vector<std::uint8_t> p(total, fill);
  p[0] = static_cast<std::uint8_t>(total >> 24);
  p[1] = static_cast<std::uint8_t>(total >> 16);
  p[2] = static_cast<std::uint8_t>(total >> 8);
  p[3] = static_cast<std::uint8_t>(total);
  return p;
}

// The callbacks run on the task's thread while the test thread polls. The packets are therefore
// guarded by the mutex and the counters are atomic.
class PacketSink : public CXPICombineTCPSocketSink {
 public:
  void OnRecv(const std::uint8_t* data, std::uint32_t len, CXPICombineTCPSocket*) override {
    std::lock_guard<std::mutex> g(mu);
    // Copies the bytes, so the test can compare them after the callback has returned.
    packets.emplace_back(data, data + len);
  }
  void OnSend(CXPICombineTCPSocket*) override { ++sends; }
  void OnClose(CXPICombineTCPSocket*) override { ++closes; }
  std::size_t count() {
    std::lock_guard<std::mutex> g(mu);
    return packets.size();
  }
  std::mutex mu;
  std::vector<std::vector<std::uint8_t>> packets;
  std::atomic<int> sends{0};
  std::atomic<int> closes{0};
};

void writeAll(int fd, const std::uint8_t* data, std::size_t len) {
  // A stream socket may take only part of the data per call, so the rest is offered again. A
  // failed assertion leaves only this helper; the calling test goes on.
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    ASSERT_GT(n, 0);
    data += n;
    len -= static_cast<std::size_t>(n);
  }
}

class PacketSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(xplog_set_sink(&LogCapture::sink), 0);
    task_ = new CXPTaskIO("sdk_task_network", 1, 1);
    ASSERT_TRUE(task_->Start());
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A small receive window on the peer's side, so a large send leaves a tail pending.
    int small = 4096;
    // Set on the listener before the connection exists, because the accepted socket inherits the
    // buffer size from it.
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // The port in sa is 0, so the system picks a free one. getsockname reads it back into sa for
    // the connect below.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof sa;
    getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    mine_ = socket(AF_INET, SOCK_STREAM, 0);
    // The backlog lets the system finish the handshake before accept is called, so one thread can
    // play both ends.
    ASSERT_EQ(connect(mine_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    peer_ = accept(listener, nullptr, nullptr);
    close(listener);
    // Switched to non-blocking only after connect, which can then simply wait for its result. The
    // socket is handed over already connected.
    fcntl(mine_, F_SETFL, fcntl(mine_, F_GETFL) | O_NONBLOCK);
  }
  void TearDown() override {
    // The deletion has to run on the task's own thread, and so before the task is stopped.
    if (socket_ != nullptr) runOn(task_, [&] { delete socket_; });
    if (peer_ >= 0) close(peer_);
    task_->Stop();
    task_->Release();
  }
  void open(std::uint32_t headLen, XPGetPacketLenFun fn, std::uint32_t max) {
    // Sink and packet parameters are in place before Attach, since events may come as soon as the
    // socket is attached. All of it runs on the task's thread, like the later use of the socket.
    ASSERT_TRUE(runOn(task_, [&] {
      socket_ = new CXPCombineTCPSocket(false);
      socket_->SetSink(&sink_);
      EXPECT_TRUE(socket_->SetPacketParam(headLen, fn, max));
      EXPECT_TRUE(socket_->Attach(mine_));
    }));
  }

  CXPTaskIO* task_ = nullptr;
  CXPCombineTCPSocket* socket_ = nullptr;
  PacketSink sink_;
  int mine_ = -1;
  int peer_ = -1;
};

TEST(PacketSocketParams, Refusals) {
  CXPCombineTCPSocket s(true);
  // The head length must be from 1 to the given maximum, so 0 and 101 are refused, and without a
  // length function no packet end could be found.
  EXPECT_FALSE(s.SetPacketParam(0, packetU32Length, 100));
  EXPECT_FALSE(s.SetPacketParam(101, packetU32Length, 100));
  EXPECT_FALSE(s.SetPacketParam(4, nullptr, 100));
  EXPECT_TRUE(s.SetPacketParam(4, packetU32Length, 100));
}

TEST_F(PacketSocketTest, HeadOnlyPacketIsDeliveredAtOnce) {
  // The head length equals the packet length, so no body follows. A socket that waited for more
  // bytes before delivering would hang here.
  open(9, nineBytes, 4096);
  const std::uint8_t nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  writeAll(peer_, nine, 9);
  ASSERT_TRUE(waitFor([&] { return sink_.count() == 1; }));
  EXPECT_EQ(sink_.packets[0], std::vector<std::uint8_t>(nine, nine + 9));
}

TEST_F(PacketSocketTest, OneBytePerEventAndTwoPacketsTogether) {
  open(4, packetU32Length, 4096);
  const auto p = packet(12, 0xAB);
  // Letting the task settle after each byte makes it handle the head and the body in pieces. The
  // count must stay 0 for eleven bytes and become 1 with the twelfth.
  for (std::size_t i = 0; i < p.size(); ++i) {
    writeAll(peer_, &p[i], 1);
    ASSERT_TRUE(settle(task_, 2));
    ASSERT_EQ(sink_.count(), i + 1 == p.size() ? 1u : 0u) << i;
  }
  auto both = packet(6, 1);
  const auto second = packet(8, 2);
  both.insert(both.end(), second.begin(), second.end());
  // Both packets, 6 and 8 bytes, go out in one write and may arrive in one read. The bytes behind
  // the first packet must not be lost or delivered as part of it.
  writeAll(peer_, both.data(), both.size());
  ASSERT_TRUE(waitFor([&] { return sink_.count() == 3; }));
  EXPECT_EQ(sink_.packets[1], packet(6, 1));
  EXPECT_EQ(sink_.packets[2], second);
  EXPECT_EQ(sink_.closes.load(), 0);
}

TEST_F(PacketSocketTest, LargestPacketIsReceivedAndTheBufferGrows) {
  open(4, packetU32Length, 65536);
  const auto big = packet(300000, 0x5A);
  // The write blocks whenever the connection's buffers are full, so it needs its own thread while
  // this one waits for the packet.
  std::thread writer([&] { writeAll(peer_, big.data(), big.size()); });
  ASSERT_TRUE(waitFor([&] { return sink_.count() == 1; }));
  writer.join();
  EXPECT_EQ(sink_.packets[0], big);
  // The buffer started at 65536 and grew to the announced length plus 128: 300000 + 128.
  EXPECT_EQ(socket_->GetMaxRecvPacketSizeForTesting(), 300128u);
  // One byte below the limit is the longest packet that still passes; the next test announces the
  // limit itself and is closed.
  const auto largest = packet(MAX_PACKET_LEN - 1, 0x11);
  std::thread writer2([&] { writeAll(peer_, largest.data(), largest.size()); });
  ASSERT_TRUE(waitFor([&] { return sink_.count() == 2; }));
  writer2.join();
  EXPECT_EQ(sink_.packets[1].size(), MAX_PACKET_LEN - 1);
  EXPECT_EQ(sink_.closes.load(), 0);
}

TEST_F(PacketSocketTest, PacketOfMaxLenClosesTheConnection) {
  open(4, packetU32Length, 65536);
  const auto head = packet(4, 0);                       // only the head is needed
  std::uint8_t announce[4] = {0x00, 0x10, 0x00, 0x00};  // 1,048,576
  (void)head;
  // No body is ever sent, so the close must follow from the announced length alone.
  writeAll(peer_, announce, 4);
  ASSERT_TRUE(waitFor([&] { return sink_.closes.load() == 1; }));
  EXPECT_TRUE(LogCapture::instance().contains("> MAX_PACKET_LEN[1048576]"));
  EXPECT_EQ(sink_.count(), 0u);
}

TEST_F(PacketSocketTest, SendRefusesWrongLengthsAndWaitsForAPendingTail) {
  open(4, packetU32Length, 1000000);  // no growth on the way: the small buffer below stays small
  ASSERT_TRUE(waitFor([&] { return sink_.sends.load() >= 1; }));  // writable once attached
  std::uint32_t accepted = 1;
  auto lying = packet(10, 3);
  lying[3] = 11;  // the head claims 11 bytes
  // Send runs the length function over the packet's own head and compares: 11 announced against 10
  // given, so nothing is taken.
  ASSERT_TRUE(runOn(task_, [&] { accepted = socket_->Send(lying.data(), 10); }));
  EXPECT_EQ(accepted, 0u);

  // A packet larger than what the stream takes at once leaves a tail pending.
  const auto big = packet(900000, 7);
  const auto next = packet(16, 8);
  std::uint32_t first = 0, second = 1;
  // Both sends run in one call on the task, so no writable event can drain the tail between them
  // and the second must meet it.
  ASSERT_TRUE(runOn(task_, [&] {
    int small = 4096;
    setsockopt(mine_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    first = socket_->Send(big.data(), static_cast<std::uint32_t>(big.size()));
    second = socket_->Send(next.data(), 16);
  }));
  // The first send reports the whole size although part of it is still waiting: the socket keeps
  // the rest, and the caller must not send it again.
  EXPECT_EQ(first, big.size());
  EXPECT_EQ(second, 0u);  // the tail is still going out
  // Read before the peer starts to empty its side, so a higher count later means the tail has gone
  // out.
  const int sendsBefore = sink_.sends.load();
  // The peer reads everything; once the tail is out, OnSend says the next packet may go.
  std::vector<std::uint8_t> got;
  std::thread reader([&] {
    std::uint8_t buf[65536];
    while (got.size() < big.size() + next.size()) {
      ssize_t n = read(peer_, buf, sizeof buf);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
  });
  ASSERT_TRUE(waitFor([&] { return sink_.sends.load() > sendsBefore; }));
  ASSERT_TRUE(runOn(task_, [&] { second = socket_->Send(next.data(), 16); }));
  EXPECT_EQ(second, 16u);
  reader.join();
  ASSERT_EQ(got.size(), big.size() + next.size());
  // The peer must see the large packet whole and the small one right behind it, with nothing mixed
  // in from the refused send.
  EXPECT_TRUE(std::equal(big.begin(), big.end(), got.begin()));
  EXPECT_TRUE(std::equal(next.begin(), next.end(), got.begin() + big.size()));
}

}  // namespace
}  // namespace morvane::av
