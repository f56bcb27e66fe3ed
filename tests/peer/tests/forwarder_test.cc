// The port forwarder of the stand-in tool, between a plain socket client and the TCP peer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/peer/TcpServer.h"
#include "tests/peer/detail/Net.h"
#include "tests/peer/webapi/PortForwarder.h"

namespace peer {
namespace {

// Reads until `n` bytes came, the other side closed, or 5 s passed; `closed` tells which.
std::string readUpTo(int fd, size_t n, bool* closed) {
  std::string out;
  char buf[4096];
  *closed = false;
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    const ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) {
      *closed = true;
      break;
    }
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

TEST(PeerForwarder, CarriesBothWaysAndClosesItsConnectionsOnStop) {
  TcpServer target(delimiterFramer("\n"));
  target.setScript([](TcpServer::Connection&, const std::string& line) {
    return TcpServer::Action{"echo " + line};  // never closes by itself
  });
  ASSERT_TRUE(target.ok());
  PortForwarder forwarder(0, target.port());
  ASSERT_TRUE(forwarder.ok()) << forwarder.error();
  ASSERT_NE(forwarder.port(), 0);

  const int a = detail::connectLoopback(forwarder.port());
  const int b = detail::connectLoopback(forwarder.port());
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  bool closed = false;
  ASSERT_EQ(::send(a, "one\n", 4, MSG_NOSIGNAL), 4);
  EXPECT_EQ(readUpTo(a, 9, &closed), "echo one\n");
  ASSERT_EQ(::send(b, "two\n", 4, MSG_NOSIGNAL), 4);
  EXPECT_EQ(readUpTo(b, 9, &closed), "echo two\n");
  ASSERT_TRUE(target.waitForAccepted(2));

  // Both connections are still open on both sides: stop ends them and returns.
  forwarder.stop();
  for (int fd : {a, b}) {
    EXPECT_EQ(readUpTo(fd, 1, &closed), "");
    EXPECT_TRUE(closed);
    ::close(fd);
  }
  EXPECT_LT(detail::connectLoopback(forwarder.port()), 0);
  target.stop();
}

TEST(PeerForwarder, ReportsAPortItCannotListenOn) {
  TcpServer taken;
  ASSERT_TRUE(taken.ok());
  PortForwarder forwarder(taken.port(), taken.port());
  EXPECT_FALSE(forwarder.ok());
  EXPECT_NE(forwarder.error().find(std::to_string(taken.port())), std::string::npos)
      << forwarder.error();
}

}  // namespace
}  // namespace peer
