// The media relay between two loopback clients: index assignment per (sender, media type), the
// drop list, cut and padded packets, and hellos that only make a client known.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/peer/UdpEndpoint.h"
#include "tests/peer/media/MediaRelay.h"

namespace {

std::string MrDatagram(std::uint64_t sender, std::uint16_t seq, std::uint8_t type,
                       size_t payload = 10) {
  std::vector<std::uint8_t> packet(6 + payload, 0x33);
  packet[4] = type;
  packet[5] = 1;
  return peer::WrapMediaPacket({99, sender, seq}, packet.data(), packet.size());
}

TEST(MediaRelay, NumbersStreamsAndAppliesItsImpairments) {
  peer::MediaRelay relay;
  peer::UdpEndpoint a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(b.sendTo(relay.address(), "hi"));  // b becomes known
  ASSERT_TRUE(relay.address().port != 0);
  // Wait until the hello has arrived before a's packets, so that they have a receiver.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (relay.counts().malformed == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  ASSERT_EQ(relay.counts().malformed, 1u);
  ASSERT_TRUE(a.sendTo(relay.address(), MrDatagram(7, 1, 2)));
  ASSERT_TRUE(b.waitForDatagrams(1));

  relay.dropSequences({3});
  relay.truncateEvery(4);
  relay.oversizeEvery(5);
  a.sendTo(relay.address(), MrDatagram(7, 2, 1));  // 2: audio, index 2
  a.sendTo(relay.address(), MrDatagram(7, 3, 2));  // 3: dropped
  a.sendTo(relay.address(), MrDatagram(8, 4, 2));  // 4: cut
  a.sendTo(relay.address(), MrDatagram(7, 5, 2));  // 5: padded
  ASSERT_TRUE(b.waitForDatagrams(4));

  const std::vector<peer::Datagram> got = b.received();
  ASSERT_EQ(got.size(), 4u);
  struct Row {
    std::uint32_t index;
    std::uint64_t sender;
    size_t packetSize;
  } rows[] = {{1, 7, 16}, {2, 7, 16}, {3, 8, 5}, {1, 7, 1501}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    peer::MediaEnvelope e;
    std::string packet;
    ASSERT_TRUE(peer::UnwrapMediaPacket(got[i].data, &e, &packet));
    EXPECT_EQ(e.videoIndex, rows[i].index);
    EXPECT_EQ(e.sender, rows[i].sender);
    EXPECT_EQ(packet.size(), rows[i].packetSize);
  }
  EXPECT_EQ(relay.indexOf(8, 2), 3u);
  const peer::MediaRelayCounts c = relay.counts();
  EXPECT_EQ(c.relayed, 4u);
  EXPECT_EQ(c.dropped, 1u);
  EXPECT_EQ(c.truncated, 1u);
  EXPECT_EQ(c.oversized, 1u);
  EXPECT_EQ(c.malformed, 1u);
  EXPECT_EQ(a.receivedCount(), 0u) << "nothing goes back to its sender";
}

}  // namespace
