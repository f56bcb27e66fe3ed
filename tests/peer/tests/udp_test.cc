// The UDP peer against a second endpoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/peer/UdpEndpoint.h"

namespace peer {
namespace {

TEST(PeerUdp, ReceivesWithSourceAndAnswers) {
  // The handler answers from inside the server, so the client's replies also prove that `from` is
  // an address one can send to.
  UdpEndpoint server(
      [](UdpEndpoint& self, const Datagram& d) { self.sendTo(d.from, "re:" + d.data); });
  UdpEndpoint client;
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(client.ok());
  EXPECT_NE(server.port(), client.port());

  // The explicit length keeps the embedded zero byte; built from a plain C string the datagram
  // would end after "a".
  ASSERT_TRUE(client.sendTo(server.address(), std::string("a\0b", 3)));
  // An empty datagram is legal in UDP and has to count as received, or the wait for two below
  // would time out.
  ASSERT_TRUE(client.sendTo(server.address(), ""));
  ASSERT_TRUE(server.waitForDatagrams(2));
  auto got = server.received();
  EXPECT_EQ(got[0].data, std::string("a\0b", 3));
  EXPECT_EQ(got[0].from, client.address());
  EXPECT_EQ(got[1].data, "");

  ASSERT_TRUE(client.waitForDatagrams(2));
  // Six bytes: three of "re:" and the three that were sent, zero byte included.
  EXPECT_EQ(client.received()[0].data, std::string("re:a\0b", 6));
  EXPECT_EQ(client.received()[0].from, server.address());
}

TEST(PeerUdp, DropsOnRequestAndRefusesBadAddresses) {
  UdpEndpoint server;
  UdpEndpoint client;
  // The first two arrivals use up the request, so only "3" can satisfy the wait, and it becomes
  // entry 0 of the received list.
  server.dropNext(2);
  for (const char* s : {"1", "2", "3"}) client.sendTo(server.address(), s);
  ASSERT_TRUE(server.waitForDatagrams(1));
  EXPECT_EQ(server.received()[0].data, "3");
  EXPECT_EQ(server.droppedCount(), 2u);
  EXPECT_FALSE(client.sendTo({"not an ip", 1}, "x"));
  // A stopped endpoint has to report the failed send to its caller, even though the address is a
  // good one.
  client.stop();
  EXPECT_FALSE(client.sendTo(server.address(), "x"));
}

// Sends `n` numbered datagrams and waits until each was handled or dropped.
// Sends `n` numbered datagrams, each once the previous ones were handled or dropped (so no
// socket buffer overflows), and answers what was handled.
std::vector<std::string> sendNumbered(UdpEndpoint& from, UdpEndpoint& to, int n,
                                      size_t perDatagram = 1) {
  for (int i = 0; i < n; ++i) {
    size_t before = to.receivedCount() + to.droppedCount();
    from.sendTo(to.address(), std::to_string(i));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Progress is the sum of both counters, so a dropped datagram ends the wait as well as a
    // handled one. `perDatagram` is the growth expected per send: 2 when each is doubled, 0 to
    // skip waiting and send back to back. The 5 s deadline turns a missing datagram into a failed
    // expectation in the caller instead of a hang.
    while (to.receivedCount() + to.droppedCount() < before + perDatagram &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::yield();
    }
  }
  std::vector<std::string> got;
  for (const auto& d : to.received()) got.push_back(d.data);
  return got;
}

TEST(PeerUdp, SeededLossDuplicationAndLinkDrop) {
  std::vector<std::string> first;
  // Both rounds use fresh endpoints with the same seed, so the second one can be compared with the
  // first datagram by datagram.
  for (int round = 0; round < 2; ++round) {
    UdpEndpoint server;
    UdpEndpoint client;
    UdpFaults f;
    f.seed = 7;
    f.loss = 0.2;
    server.setFaults(f);
    sendNumbered(client, server, 400);
    EXPECT_EQ(server.receivedCount() + server.droppedCount(), 400u);
    // A loss of 0.2 makes about 80 drops in 400 likely; the bounds of 40 and 120 leave wide room
    // around that.
    EXPECT_GT(server.droppedCount(), 40u);
    EXPECT_LT(server.droppedCount(), 120u);
    std::vector<std::string> got;
    for (const auto& d : server.received()) got.push_back(d.data);
    if (round == 0) {
      first = got;
    } else {
      EXPECT_EQ(got, first);  // the same seed drops the same datagrams
    }
  }

  UdpEndpoint server;
  UdpEndpoint client;
  UdpFaults dup;
  dup.duplicate = 1.0;
  server.setFaults(dup);
  // Waiting for both copies before the next send keeps the pairs together, which the exact order
  // expected below relies on.
  auto got = sendNumbered(client, server, 3, 2);
  EXPECT_EQ(got, (std::vector<std::string>{"0", "0", "1", "1", "2", "2"}));

  // Faults act on what the endpoint sends too; a cut link passes nothing either way.
  UdpEndpoint echo([](UdpEndpoint& self, const Datagram& d) { self.sendTo(d.from, d.data); });
  UdpFaults down;
  down.linkDown = true;
  echo.setFaults(down);
  client.sendTo(echo.address(), "x");
  // This wait is meant to time out. The drop count after it shows that the datagram did reach the
  // endpoint and was discarded there.
  EXPECT_FALSE(echo.waitForDatagrams(1, std::chrono::milliseconds(100)));
  EXPECT_EQ(echo.droppedCount(), 1u);
  UdpFaults lossyOut;
  lossyOut.loss = 0.0;
  // Setting a fresh set of faults replaces the old one as a whole, which lifts the cut.
  echo.setFaults(lossyOut);
  client.clearReceived();
  client.sendTo(echo.address(), "y");
  ASSERT_TRUE(client.waitForDatagrams(1));
  EXPECT_EQ(client.received()[0].data, "y");
}

TEST(PeerUdp, DelayAndReorder) {
  UdpEndpoint server;
  UdpEndpoint client;
  UdpFaults slow;
  slow.delay = std::chrono::milliseconds(40);
  server.setFaults(slow);
  // Taken before the send, so the measured time covers the whole delay and cannot come out short
  // of it.
  auto start = std::chrono::steady_clock::now();
  client.sendTo(server.address(), "late");
  ASSERT_TRUE(server.waitForDatagrams(1));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));

  UdpEndpoint shuffled;
  UdpFaults re;
  re.seed = 3;
  re.reorder = 0.5;
  shuffled.setFaults(re);
  sendNumbered(client, shuffled, 40, 0);  // back to back, so held ones are overtaken
  ASSERT_TRUE(shuffled.waitForDatagrams(40));
  std::vector<std::string> got;
  for (const auto& d : shuffled.received()) got.push_back(d.data);
  std::vector<std::string> sent;
  for (int i = 0; i < 40; ++i) sent.push_back(std::to_string(i));
  EXPECT_NE(got, sent);
  std::sort(got.begin(), got.end());
  std::sort(sent.begin(), sent.end());
  // With both lists sorted the same way, equality means that reordering neither lost nor doubled a
  // datagram.
  EXPECT_EQ(got, sent);
}

// A reorder window: held datagrams are overtaken by 1 to N later ones, in both directions, and
// `arrivals = false` leaves what the endpoint receives untouched.
TEST(PeerUdp, ReorderWindowBoundsTheOvertaking) {
  for (const bool onSend : {false, true}) {
    SCOPED_TRACE(onSend ? "faults on the sender" : "faults on the receiver");
    UdpEndpoint sender;
    UdpEndpoint receiver;
    UdpFaults f;
    f.seed = 11;
    f.reorder = 0.3;
    f.reorderWindow = 5;
    (onSend ? sender : receiver).setFaults(f);
    constexpr int kCount = 200;
    for (int i = 0; i < kCount; ++i) sender.sendTo(receiver.address(), std::to_string(i));
    ASSERT_TRUE(receiver.waitForDatagrams(kCount));
    std::vector<int> order;
    for (const auto& d : receiver.received()) order.push_back(std::stoi(d.data));
    int moved = 0;
    for (int pos = 0; pos < kCount; ++pos) {
      // Overtaken by at most 5 later ones: it arrives at most 5 places late.
      EXPECT_LE(pos - order[pos], 5) << "datagram " << order[pos] << " arrived at " << pos;
      // This also counts the datagrams that moved forward: if 0 is overtaken by three others, the
      // order 1, 2, 3, 0 adds four.
      moved += order[pos] != pos;
    }
    EXPECT_GT(moved, 20);
    std::sort(order.begin(), order.end());
    // After sorting, entry i must be i, so each number arrived exactly once.
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(order[i], i);
  }
  UdpEndpoint sender;
  UdpEndpoint receiver;
  UdpFaults sendOnly;
  sendOnly.loss = 1.0;
  // With total loss and arrivals exempt, "in" must get through while the answer "out" must vanish.
  sendOnly.arrivals = false;
  receiver.setFaults(sendOnly);
  sender.sendTo(receiver.address(), "in");
  ASSERT_TRUE(receiver.waitForDatagrams(1));
  receiver.sendTo(sender.address(), "out");
  // Nothing signals that a datagram will not come, so the test gives it 50 ms to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sender.receivedCount(), 0u);
}

}  // namespace
}  // namespace peer
