// Capture-to-picture latency of one frame of the live class's video on loopback, p50 and p99 of
// 300 frames of the moving test pattern at 640 × 480, 15 frames a second, 800 kbit/s.
//
// "live_road": the product's own chain, as the video loop harness of the media engine's tests
// joins it: the encoder with its packetiser and FEC, the UDT sender, a real UDP socket to the
// loopback relay (the room server's UDT relay, reflecting the stream as another member's
// data-in), the UDT receiver, the jitter buffer and the decoder. The harness steps the UDT timers
// on the manual process clock, so what is measured is the work and the socket hops, not the
// pacing; the jitter buffer runs in UDT mode, where frames leave at once (configured delay 0).
// The room engine's network processor, the session and the facade's frame dispatcher are not in
// this chain (they hand packets and pictures on without waiting).
//
// "bare_x264_udp_avcodec" is the floor without transport, FEC or jitter buffer: the same frames
// through x264 (zero-latency tuning, one thread), cut into 1,200-byte datagrams over a connected
// UDP socket pair, joined and decoded by libavcodec.
//
// Goal: live_road's p50 at most 2 × the anchor's p50 (plus the jitter buffer's delay, 0 here).
// Both report "p50_ms" and "p99_ms"; the iteration time is the frame's latency.

#include <chrono>
#include <vector>

#include "MediaEngine/LogWriter/LogWriter.h"
#include "MediaEngine/tests/support/AvLogCapture.h"
#include "MediaEngine/tests/support/VideoLoopHarness.h"
#include "bench/LiveLatency.h"
#include "tests/peer/room/UdtRelay.h"

namespace {

constexpr int kLiveWidth = 640;
constexpr int kLiveHeight = 480;
constexpr int kLiveFps = 15;
constexpr int kLiveKbps = 800;
constexpr int kLiveFrames = 300;

using live_latency::LiveClock;

void live_road(benchmark::State& state) {
  lantrel_test::AvLogCapture log;  // the manual process clock the UDT timers read
  LogWriter::GetInstance()->SetLogLevel(1);
  peer::room::UdtRelayOptions relayOptions;
  relayOptions.reflect = true;
  peer::room::UdtRelay relay(relayOptions, [&log] { return log.clock().nowMs(); });
  lantrel_test::VideoLoopOptions o;
  o.width = kLiveWidth;
  o.height = kLiveHeight;
  o.fps = kLiveFps;
  o.kbps = kLiveKbps;
  lantrel_test::VideoLoopHarness loop(log.clock(), relay, o);
  std::vector<double> latencies;
  int index = 0;
  for (auto _ : state) {
    const std::size_t before = loop.pictures().size();
    const LiveClock::time_point start = LiveClock::now();
    loop.Frame(index);
    const std::uint32_t stamp = loop.TimeStampOf(index);
    ++index;
    double ms = -1;
    for (std::size_t k = before; k < loop.pictures().size(); ++k) {
      if (loop.pictures()[k].timeStamp == stamp) {
        ms = std::chrono::duration<double, std::milli>(loop.pictures()[k].realAt - start).count();
      }
    }
    // A frame not shown within its own interval counts as the interval's whole real time.
    if (ms < 0) ms = std::chrono::duration<double, std::milli>(LiveClock::now() - start).count();
    latencies.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
  live_latency::ReportPercentiles(state, std::move(latencies));
  state.SetLabel("vs bare_x264_udp_avcodec");
}
BENCHMARK(live_road)->UseManualTime()->Iterations(kLiveFrames)->Unit(benchmark::kMillisecond);

void bare_x264_udp_avcodec(benchmark::State& state) {
  live_latency::RunBareX264UdpAvcodec(state, kLiveWidth, kLiveHeight, kLiveFps, kLiveKbps);
}
BENCHMARK(bare_x264_udp_avcodec)
    ->UseManualTime()
    ->Iterations(kLiveFrames)
    ->Unit(benchmark::kMillisecond);

}  // namespace
