// Capture-to-picture latency of one frame of the live class's video on loopback, p50 and p99 of
// 300 frames of the moving test pattern at 640 × 480, 15 frames a second, 800 kbit/s.
//
// "live_road": the product's own chain, as the video loop harness of the media engine's tests
// joins it: the encoder with its packetiser and FEC, the UDT sender, a real UDP socket to the
// loopback relay (the room server's UDT relay, reflecting the stream as another member's
// data-in), the UDT receiver, the jitter buffer and the decoder, then the facade's frame
// dispatcher, which converts each picture for the teacher's view and draws it (on the main
// thread, where the SDK delivers remote pictures: this benchmark's thread). A frame's latency
// runs from handing its source to the encoder to the view's draw. The harness steps the UDT
// timers on the manual process clock, so what is measured is the work and the socket hops, not
// the pacing; the jitter buffer runs in UDT mode, where frames leave at once (configured delay
// 0). The source frames are made before they are timed, as the anchor's are. The room engine's
// network processor and session are not in this chain (they hand packets and pictures on
// without waiting).
//
// "bare_x264_udp_avcodec" is the floor without transport, FEC or jitter buffer: the same frames
// through x264 (zero-latency tuning, one thread), cut into 1,200-byte datagrams over a connected
// UDP socket pair, joined and decoded by libavcodec.
//
// Goal: live_road's p50 at most 2 × the anchor's p50 (plus the jitter buffer's delay, 0 here).
// Both report "p50_ms" and "p99_ms"; the iteration time is the frame's latency.

#include <chrono>
#include <memory>
#include <vector>

#include "MediaEngine/LogWriter/LogWriter.h"
#include "MediaEngine/tests/support/AvLogCapture.h"
#include "MediaEngine/tests/support/VideoLoopHarness.h"
#include "MediaEngine/tests/support/VideoPattern.h"
#include "av/client/SorelVideoCtrl.h"
#include "bench/LiveLatency.h"
#include "kivra/KivraFrameDispatcher.h"
#include "platform/MainLoop.h"
#include "tests/peer/room/UdtRelay.h"

namespace {

constexpr int kLiveWidth = 640;
constexpr int kLiveHeight = 480;
constexpr int kLiveFps = 15;
constexpr int kLiveKbps = 800;
constexpr int kLiveFrames = 300;

using live_latency::LiveClock;

// The teacher's view in the live window: when each picture was drawn.
class LiveView final : public kivra::KivraRenderView {
 public:
  void renderData(const kivra::KivraRenderFrame& frame) override {
    const LiveClock::time_point at = LiveClock::now();
    if (!frame.data.empty()) drawn.push_back(at);
  }
  void setFrame(const kivra::KivraRect& rect) override { rect_ = rect; }
  kivra::KivraRect frame() const override { return rect_; }

  std::vector<LiveClock::time_point> drawn;

 private:
  kivra::KivraRect rect_;
};

void live_road(benchmark::State& state) {
  lantrel_test::AvLogCapture log;  // the manual process clock the UDT timers read
  LogWriter::GetInstance()->SetLogLevel(1);
  // The frame dispatcher draws at once on the main thread, as in the live window.
  platform::MainLoop::instance().setMainThread();
  auto view = std::make_shared<LiveView>();
  kivra::KivraFrameDispatcher::setRenderViewFactory(
      [view](const kivra::KivraRect&) -> std::shared_ptr<kivra::KivraRenderView> { return view; });
  kivra::KivraFrameDispatcher dispatcher;
  dispatcher.addRenderAt({0, 0, kLiveWidth, kLiveHeight}, "teacher", 1);
  dispatcher.startDisplay();

  peer::room::UdtRelayOptions relayOptions;
  relayOptions.reflect = true;
  peer::room::UdtRelay relay(relayOptions, [&log] { return log.clock().nowMs(); });
  lantrel_test::VideoLoopOptions o;
  o.width = kLiveWidth;
  o.height = kLiveHeight;
  o.fps = kLiveFps;
  o.kbps = kLiveKbps;
  // Each decoded picture goes to the dispatcher as the SDK's remote video frame.
  o.onPicture = [&dispatcher](const std::uint8_t* i420, int width, int height,
                              std::uint32_t timeStamp) {
    morvane::av::SorelVideoFrame frame;
    frame.data = const_cast<std::uint8_t*>(i420);
    frame.dataSize = static_cast<std::uint32_t>(width * height * 3 / 2);
    frame.stride = static_cast<std::uint32_t>(width);
    frame.identifier = "teacher";
    frame.frameDesc = std::make_shared<morvane::av::SorelFrameDesc>();
    frame.frameDesc->width = static_cast<std::uint32_t>(width);
    frame.frameDesc->height = static_cast<std::uint32_t>(height);
    frame.frameDesc->srcType = 1;
    frame.timeStamp = timeStamp;
    dispatcher.dispatchVideoFrame(&frame);
  };
  lantrel_test::VideoLoopHarness loop(log.clock(), relay, o);
  // The source frames are made before they are timed, as the anchor's are.
  std::vector<std::vector<std::uint8_t>> sources;
  for (int i = 0; i < kLiveFrames; ++i) {
    sources.push_back(lantrel_test::MakePatternFrame(kLiveWidth, kLiveHeight, i));
  }
  std::vector<double> latencies;
  int index = 0;
  for (auto _ : state) {
    const std::size_t before = loop.pictures().size();
    const LiveClock::time_point start = LiveClock::now();
    loop.Frame(index, sources[static_cast<std::size_t>(index) % sources.size()]);
    const std::uint32_t stamp = loop.TimeStampOf(index);
    ++index;
    // Every picture of the stream's size was drawn once, in order.
    double ms = -1;
    for (std::size_t k = before; k < loop.pictures().size() && k < view->drawn.size(); ++k) {
      if (loop.pictures()[k].timeStamp == stamp) {
        ms = std::chrono::duration<double, std::milli>(view->drawn[k] - start).count();
      }
    }
    // A frame not drawn within its own interval counts as the interval's whole real time.
    if (ms < 0) ms = std::chrono::duration<double, std::milli>(LiveClock::now() - start).count();
    latencies.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
  dispatcher.stopDisplay();
  kivra::KivraFrameDispatcher::setRenderViewFactory(nullptr);
  if (view->drawn.size() != loop.pictures().size()) {
    state.SkipWithError("a picture was not drawn");
    return;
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
