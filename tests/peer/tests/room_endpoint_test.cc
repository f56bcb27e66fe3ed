// The room endpoint's TCP side, driven by a plain blocking socket client: a frame it says it
// waited for is among the arrivals it shows.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/peer/detail/Net.h"
#include "tests/peer/room/RoomEndpoint.h"

namespace peer::room {
namespace {

// Frames sent one at a time, each waited for and then looked up. A second reader of the
// arrivals keeps their lock busy, so that a wait returning before the frame was recorded is
// seen in a few frames.
TEST(RoomEndpointTest, AFrameWaitedForIsAmongTheArrivals) {
  RoomEndpoint::Options silent;
  silent.tcp = RoomEndpoint::TcpMode::kSilent;
  RoomEndpoint room(silent);
  const int fd = peer::detail::connectLoopback(room.tcpPort());
  ASSERT_GE(fd, 0);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) (void)room.tcpArrivals();
  });
  constexpr std::size_t kFrames = 300;
  std::size_t missing = 0;
  for (std::size_t n = 1; n <= kFrames; ++n) {
    const char frame[3] = {0, 3, static_cast<char>('a' + n % 26)};
    ASSERT_EQ(::send(fd, frame, sizeof frame, MSG_NOSIGNAL), 3);
    ASSERT_TRUE(room.waitForTcpFrames(n)) << "frame " << n;
    if (room.tcpArrivals().size() < n) ++missing;
  }
  stop = true;
  reader.join();
  ::close(fd);
  EXPECT_EQ(missing, 0u) << "of " << kFrames << " frames waited for, not yet recorded";
  const auto arrivals = room.tcpArrivals();
  ASSERT_EQ(arrivals.size(), kFrames);
  EXPECT_EQ(arrivals.back().bytes,
            std::string("\x00\x03", 2) + static_cast<char>('a' + kFrames % 26));
}

}  // namespace
}  // namespace peer::room
