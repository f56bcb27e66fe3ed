// The UDP peer against a second endpoint.
#include <gtest/gtest.h>

#include "tests/peer/UdpEndpoint.h"

namespace peer {
namespace {

TEST(PeerUdp, ReceivesWithSourceAndAnswers) {
  UdpEndpoint server(
      [](UdpEndpoint& self, const Datagram& d) { self.sendTo(d.from, "re:" + d.data); });
  UdpEndpoint client;
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(client.ok());
  EXPECT_NE(server.port(), client.port());

  ASSERT_TRUE(client.sendTo(server.address(), std::string("a\0b", 3)));
  ASSERT_TRUE(client.sendTo(server.address(), ""));
  ASSERT_TRUE(server.waitForDatagrams(2));
  auto got = server.received();
  EXPECT_EQ(got[0].data, std::string("a\0b", 3));
  EXPECT_EQ(got[0].from, client.address());
  EXPECT_EQ(got[1].data, "");

  ASSERT_TRUE(client.waitForDatagrams(2));
  EXPECT_EQ(client.received()[0].data, std::string("re:a\0b", 6));
  EXPECT_EQ(client.received()[0].from, server.address());
}

TEST(PeerUdp, DropsOnRequestAndRefusesBadAddresses) {
  UdpEndpoint server;
  UdpEndpoint client;
  server.dropNext(2);
  for (const char* s : {"1", "2", "3"}) client.sendTo(server.address(), s);
  ASSERT_TRUE(server.waitForDatagrams(1));
  EXPECT_EQ(server.received()[0].data, "3");
  EXPECT_EQ(server.droppedCount(), 2u);
  EXPECT_FALSE(client.sendTo({"not an ip", 1}, "x"));
  client.stop();
  EXPECT_FALSE(client.sendTo(server.address(), "x"));
}

}  // namespace
}  // namespace peer
