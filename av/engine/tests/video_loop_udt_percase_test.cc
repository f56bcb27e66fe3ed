// The media engine's video loop from camera frame to picture over real UDP through the room
// engine's reliable media: the real encoder and packetiser (GOP type 1, FEC 20 % on every class),
// the UDT sender and receiver between the encoder and the jitter buffer, the loopback relay on
// 127.0.0.1 reflecting the stream as a second member with seeded loss and reordering and
// answering re-gets (`VideoLoopHarness`), and the decoder with the decode loop's reactions; one
// case breaks a frame beyond repair, which the lost-frame report must name. The clock is the
// process's manual clock. Each case runs in its own process.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "MediaEngine/tests/support/AvLogCapture.h"
#include "av/engine/tests/support/VideoLoopHarness.h"
#include "platform/Clock.h"
#include "tests/peer/room/UdtRelay.h"

namespace {

class VideoLoopUdtTest : public ::testing::Test {
 protected:
  lantrel_test::AvLogCapture log_;
};

// The frame the UDP loop breaks beyond repair, a P frame no other refers to (frame 111 of the
// first GOP): every packet but its first data packet is lost and never re-sent, so it reaches
// the jitter buffer and can never be completed. Filled on the relay's thread.
struct BrokenFrames {
  static bool Picked(int frameIndex) { return frameIndex == 111; }
  std::mutex mu;
  std::set<std::pair<int, int>> frames;  // (GOP, frame) with at least two data packets
};

// 15 s of the pattern over the relay with 5 % loss and reordering on the way back; with
// `breakFrame` one frame is also broken beyond repair (BrokenFrames) and must be reported lost.
void RunUdpLoop(std::uint8_t cauchy, platform::ManualClock& clock, bool breakFrame) {
  peer::room::UdtRelayOptions options;
  options.seed = 77 + cauchy;
  options.reflect = true;
  // Some packets are never re-sent: losses beyond what FEC and re-gets repair.
  for (std::uint32_t seq = 10; seq < 20000; seq += 10) options.refuseReGets.insert(seq);
  auto broken = std::make_shared<BrokenFrames>();
  if (breakFrame) {
    options.loseReflected = [broken](const std::string& media) {
      // Head: frame type @5, packet index @6, data packets @7, frame index @10, GOP @11.
      if (media.size() < 12) return false;
      const auto at = [&media](int k) { return static_cast<std::uint8_t>(media[k]); };
      if (at(5) != 2 || at(7) < 2 || !BrokenFrames::Picked(at(10))) return false;
      std::lock_guard<std::mutex> lock(broken->mu);
      broken->frames.insert({at(11), at(10)});
      return at(6) != 0;
    };
  }
  peer::room::UdtRelay relay(options, [&clock] { return clock.nowMs(); });
  peer::room::UdtStreamFaults faults;
  faults.loss = 0.05;
  faults.reorder = 0.05;
  relay.setStreamFaults(10002, 2, faults);
  lantrel_test::VideoLoopOptions o;
  o.cauchy = cauchy;
  lantrel_test::VideoLoopHarness loop(clock, relay, o);
  const int frames = 15 * o.fps;
  for (int i = 0; i < frames; ++i) loop.Frame(i);
  loop.Drain(2000);

  const auto& pictures = loop.pictures();
  std::printf(
      "matrix %d over UDP: %zu of %d pictures, %zu re-get entries, %d key requests, "
      "%zu of %zu frames decoded, %zu incomplete, %zu reported\n",
      cauchy, pictures.size(), frames, loop.reGetEntriesSent(), loop.keyRequests(),
      loop.framesLeft(), loop.framesReached(), loop.incomplete().size(), loop.reported().size());
  // Breaking a frame also moves which packets the seeded loss and the refusals hit.
  EXPECT_GE(pictures.size() * 100, static_cast<std::size_t>(frames) * (breakFrame ? 92 : 95));
  for (std::size_t k = 0; k < pictures.size(); ++k) {
    EXPECT_GE(pictures[k].psnr, 30.0) << pictures[k].timeStamp;
    if (k) EXPECT_GT(pictures[k].timeStamp, pictures[k - 1].timeStamp);
  }
  // Lost packets were asked for again and answered from the relay's history.
  std::size_t answered = 0;
  for (const auto& r : relay.regets()) answered += r.answered ? 1 : 0;
  EXPECT_GT(answered, 0u);
  EXPECT_EQ(loop.badReports(), 0);
  // Each broken frame reached the buffer, never left it, and was reported lost; so was every
  // other frame a later one of its GOP followed.
  std::set<std::pair<int, int>> brokenFrames;
  {
    std::lock_guard<std::mutex> lock(broken->mu);
    brokenFrames = broken->frames;
  }
  ASSERT_EQ(brokenFrames.size(), breakFrame ? 1u : 0u)
      << "the frame to break has fewer than two data packets";
  const std::set<std::pair<int, int>> followed = loop.incompleteFollowed();
  for (const auto& f : brokenFrames) {
    EXPECT_TRUE(followed.count(f)) << "GOP " << f.first << " frame " << f.second;
  }
  for (const auto& f : followed)
    EXPECT_TRUE(loop.reported().count(f)) << "GOP " << f.first << " frame " << f.second;
}

TEST_F(VideoLoopUdtTest, OverUdpRelayVandermonde) { RunUdpLoop(0, log_.clock(), false); }

TEST_F(VideoLoopUdtTest, OverUdpRelayCauchy) { RunUdpLoop(1, log_.clock(), false); }

TEST_F(VideoLoopUdtTest, OverUdpRelayUnrepairableFrameIsReportedLost) {
  RunUdpLoop(1, log_.clock(), true);
}

TEST_F(VideoLoopUdtTest, OverUdpRelayLostKeyFrameWithRefusedReGetsRestartsTheGop) {
  platform::ManualClock& clock = log_.clock();
  lantrel_test::VideoLoopOptions o;
  o.cauchy = 1;
  o.keyInterval = 75;
  const std::uint32_t from = o.firstTimeStamp + 60 * static_cast<std::uint32_t>(1000 / o.fps);
  auto lostTs = std::make_shared<std::atomic<std::uint32_t>>(0);
  peer::room::UdtRelayOptions options;
  options.seed = 5;
  options.reflect = true;
  // Every packet of the first key frame from frame 60 on; its re-gets are refused.
  options.loseReflected = [from, lostTs](const std::string& media) {
    if (media.size() < 12) return false;
    std::uint32_t ts = 0;
    std::memcpy(&ts, media.data(), 4);
    if (lostTs->load() == 0 && media[5] == 0 && ts >= from) lostTs->store(ts);
    return lostTs->load() != 0 && ts == lostTs->load();
  };
  peer::room::UdtRelay relay(options, [&clock] { return clock.nowMs(); });
  peer::room::UdtStreamFaults faults;
  faults.loss = 0.05;
  faults.reorder = 0.05;
  relay.setStreamFaults(10002, 2, faults);
  lantrel_test::VideoLoopHarness loop(clock, relay, o);
  for (int i = 0; i < 150; ++i) loop.Frame(i);
  loop.Drain(2000);

  ASSERT_NE(lostTs->load(), 0u);
  std::printf("lost key frame %u: %zu re-get entries sent, %zu received, %d key requests\n",
              lostTs->load(), loop.reGetEntriesSent(), relay.regets().size(), loop.keyRequests());
  EXPECT_GE(loop.keyRequests(), 1);
  std::uint32_t firstAfter = 0;
  for (const auto& p : loop.pictures()) {
    EXPECT_GE(p.psnr, 30.0) << p.timeStamp;
    EXPECT_NE(p.timeStamp, lostTs->load()) << "the lost key frame was never re-sent";
    if (!firstAfter && p.timeStamp > lostTs->load()) firstAfter = p.timeStamp;
  }
  ASSERT_NE(firstAfter, 0u);
  EXPECT_LE(firstAfter - lostTs->load(), 2000u) << "pictures resume within 2 s";
}

}  // namespace
