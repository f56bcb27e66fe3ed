// The TCP peer, driven by a plain blocking socket client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>

#include "tests/peer/TcpServer.h"

namespace peer {
namespace {

using namespace std::chrono_literals;

class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(const std::string& s) { ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }
  // Reads until `n` bytes came, the server closed, or 5 s passed.
  std::string read(size_t n) {
    std::string out;
    char buf[4096];
    while (out.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) {
        closedSeen_ = true;
        break;
      }
      out.append(buf, static_cast<size_t>(got));
      ++reads_;
    }
    return out;
  }
  // True once the server has closed (reads drain what is left).
  bool serverClosed() {
    read(1 << 20);
    return closedSeen_;
  }
  int reads() const { return reads_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closedSeen_ = false;
  int reads_ = 0;
};

std::string frame(const std::string& payload) {
  std::string f(2, '\0');
  f[0] = static_cast<char>(payload.size() >> 8);
  f[1] = static_cast<char>(payload.size() & 0xFF);
  return f + payload;
}

TEST(PeerTcp, FramesBytesAndRunsAScriptPerConnection) {
  // 2-byte big-endian payload length before each payload.
  TcpServer server(lengthFieldFramer(0, 2, 2, 1024), [](size_t index) {
    auto count = std::make_shared<int>(0);
    return [index, count](TcpServer::Connection&, const std::string& f) {
      ++*count;
      TcpServer::Action a;
      a.reply = "c" + std::to_string(index) + "#" + std::to_string(*count) + ":" + f.substr(2);
      a.close = f.substr(2) == "bye";
      return a;
    };
  });
  ASSERT_TRUE(server.ok());
  Client a(server.port());
  ASSERT_TRUE(a.connected());
  // Two frames in one write, a third split across writes.
  a.send(frame("one") + frame("two") + std::string(1, '\0'));
  EXPECT_EQ(a.read(16), "c0#1:onec0#2:two");
  a.send(std::string(1, '\x03') + "bye");
  EXPECT_EQ(a.read(8), "c0#3:bye");
  EXPECT_TRUE(a.serverClosed());

  Client b(server.port());
  b.send(frame("x"));
  EXPECT_EQ(b.read(6), "c1#1:x");
  EXPECT_EQ(server.frames(),
            (std::vector<std::string>{frame("one"), frame("two"), frame("bye"), frame("x")}));
  EXPECT_EQ(server.acceptedCount(), 2u);

  // Server push to an open connection; none to a closed one.
  EXPECT_TRUE(server.sendTo(1, "push"));
  EXPECT_EQ(b.read(4), "push");
  EXPECT_FALSE(server.sendTo(0, "gone"));

  // A length the framer refuses closes the connection.
  Client c(server.port());
  c.send(std::string("\xFF\xFF", 2));
  EXPECT_TRUE(c.serverClosed());
}

// A client that stops reading keeps the server's push blocked in its write; closing the
// connection ends that write instead of waiting behind it.
TEST(PeerTcp, CloseEndsAWriteBlockedByAClientThatDoesNotRead) {
  TcpServer server(delimiterFramer("\n"));
  Client silent(server.port());
  ASSERT_TRUE(silent.connected());
  ASSERT_TRUE(server.waitForAccepted(1, 5s));
  const std::string big(64 << 20, 'x');  // far beyond both socket buffers
  auto push = std::async(std::launch::async, [&] { return server.sendTo(0, big); });
  EXPECT_EQ(push.wait_for(300ms), std::future_status::timeout) << "the write did not block";
  auto close = std::async(std::launch::async, [&] { server.closeConnection(0); });
  ASSERT_EQ(close.wait_for(5s), std::future_status::ready) << "close waited behind the write";
  ASSERT_EQ(push.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(push.get());
  EXPECT_FALSE(server.sendTo(0, "after"));
}

TEST(PeerTcp, DelimiterFramerAndGreeting) {
  TcpServer server(delimiterFramer("\r\n"));
  server.setOnAccept([](TcpServer::Connection& c) { c.send("hello\r\n"); });
  server.setScript([](TcpServer::Connection&, const std::string& f) {
    return TcpServer::Action{"echo " + f, false};
  });
  Client c(server.port());
  EXPECT_EQ(c.read(7), "hello\r\n");
  c.send("a\r\nb");
  EXPECT_EQ(c.read(8), "echo a\r\n");
  c.send("\r\n");
  EXPECT_EQ(c.read(8), "echo b\r\n");
}

TEST(PeerTcp, FaultSwitches) {
  TcpServer server(delimiterFramer("\n"));
  server.setScript([](TcpServer::Connection&, const std::string& f) {
    return TcpServer::Action{"0123456789abcdef", false};
  });

  TcpServer::Faults closeAtOnce;
  closeAtOnce.closeAfterAccept = true;
  server.setFaults(closeAtOnce);
  {
    Client c(server.port());
    EXPECT_TRUE(c.serverClosed());
  }

  TcpServer::Faults closeAfterReceived;
  closeAfterReceived.closeAfterReceived = 5;
  server.setFaults(closeAfterReceived);
  {
    Client c(server.port());
    c.send("ab\n");
    EXPECT_EQ(c.read(16), "0123456789abcdef");
    c.send("cd\n");  // crosses 5 bytes: closed before it is handled
    EXPECT_TRUE(c.serverClosed());
  }

  TcpServer::Faults truncated;
  truncated.closeAfterSent = 20;
  server.setFaults(truncated);
  {
    Client c(server.port());
    c.send("a\nb\n");
    EXPECT_EQ(c.read(100), "0123456789abcdef0123");
    EXPECT_TRUE(c.serverClosed());
  }

  TcpServer::Faults split;
  split.splitWrites = 3;
  split.splitPause = 50ms;
  server.setFaults(split);
  {
    Client c(server.port());
    c.send("a\n");
    EXPECT_EQ(c.read(16), "0123456789abcdef");
    EXPECT_GE(c.reads(), 2);  // the pieces arrived apart
  }

  TcpServer::Faults garbage;
  garbage.garbage = true;
  server.setFaults(garbage);
  {
    Client c(server.port());
    c.send("a\n");
    std::string got = c.read(16);
    EXPECT_EQ(got.size(), 16u);
    EXPECT_NE(got, "0123456789abcdef");
  }

  TcpServer::Faults slow;
  slow.replyDelay = 30s;  // stop() cuts it short
  server.setFaults(slow);
  size_t before = server.frames().size();
  Client c(server.port());
  c.send("a\n");
  ASSERT_TRUE(server.waitForFrames(before + 1));
  server.stop();
  EXPECT_TRUE(c.serverClosed());
  EXPECT_EQ(server.openCount(), 0u);
}

}  // namespace
}  // namespace peer
