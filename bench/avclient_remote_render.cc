// The remote camera device's frame road: a 1280 x 720 I420 frame handed in by `DoRender` on a
// decode thread, then delivered to the preview callback by the main loop's `runPending` on the
// benchmark thread (the audio/video main thread). A manual process clock moves 40 ms per frame,
// so the device's start skip (which reads that clock) lets every frame through.
// Anchor, on the same two threads with the same hand-off: one memcpy of the same frame plus one
// `MainLoop::post` of a task, run by `runPending`.
// Both time each frame from the hand-off to the decode thread to its arrival on the main thread
// (wall time, p50 and p99), not the CPU the main thread spends polling meanwhile.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "av/client/AVRemoteVideoDevice.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "avbase/common/AVMainThreadTaskSchedule.h"
#include "avbase/common/AsynCall.h"
#include "bench/AvclientBench.h"
#include "bench/BenchSupport.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"

namespace {

constexpr int kRrWidth = 1280;
constexpr int kRrHeight = 720;
constexpr std::size_t kRrSize = kRrWidth * kRrHeight * 3 / 2;

// A "decode thread" that runs one job each time it is kicked.
class RrDecoder {
 public:
  explicit RrDecoder(std::function<void()> job) : job_(std::move(job)) {
    thread_ = std::thread([this] {
      for (;;) {
        int k;
        while ((k = kick_.load(std::memory_order_acquire)) == 0) std::this_thread::yield();
        if (k < 0) return;
        kick_.store(0, std::memory_order_release);
        job_();
      }
    });
  }
  ~RrDecoder() {
    kick_.store(-1, std::memory_order_release);
    thread_.join();
  }
  void Kick() { kick_.store(1, std::memory_order_release); }

 private:
  std::function<void()> job_;
  std::atomic<int> kick_{0};
  std::thread thread_;
};

std::atomic<int> gRrDelivered{0};
std::atomic<std::int64_t> gRrArrivedAt{0};
void RrPreview(morvane::av::VideoFrame*, void*) {
  gRrArrivedAt.store(bench::NowNs(), std::memory_order_relaxed);
  gRrDelivered++;
}

void remote_render_deliver(benchmark::State& state) {
  if (!bench::ClaimAvMainThread(state, bench::AvMainThreadForm::kBenchThread)) return;
  platform::MainLoop& loop = bench::AvclientMainLoop();
  static platform::ManualClock clock;
  platform::Clock::setProcessClockForTesting(&clock);
  morvane::av::OpenIdManager* ids = nullptr;
  if (morvane::av::OpenIdManager::GetInstance(&ids)) {
    ids->AddIdList({{7, "member"}});
    ids->Release();
  }
  morvane::av::AVDevice::Info info;
  info.id = "\\video\\remote_video";
  auto* device = morvane::av::AVRemoteVideoDeviceImpl::Create(info);
  device->SetPreviewCallback(&RrPreview, nullptr);
  device->AddRenderTinyId(7);
  std::vector<std::uint8_t> frame(kRrSize, 0x55);
  {
    RrDecoder decoder(
        [&] { device->DoRender(7, 1, frame.data(), kRrSize, kRrWidth, kRrHeight, 0, 2, 0, 0); });
    bench::LatencySamples samples(state);
    for (auto _ : state) {
      clock.advanceMs(40);
      const int target = gRrDelivered.load() + 1;
      const std::int64_t handedOff = bench::NowNs();
      decoder.Kick();
      while (gRrDelivered.load() < target) loop.runPending();
      samples.Add(gRrArrivedAt.load(std::memory_order_relaxed) - handedOff);
    }
    samples.Report();
  }
  bench::Versus(state, "remote_render_anchor", false);
  state.SetBytesProcessed(state.iterations() * kRrSize);
  device->Release();
  loop.runPending();
  platform::Clock::setProcessClockForTesting(nullptr);
}

void remote_render_anchor(benchmark::State& state) {
  if (!bench::ClaimAvMainThread(state, bench::AvMainThreadForm::kBenchThread)) return;
  platform::MainLoop& loop = bench::AvclientMainLoop();
  std::vector<std::uint8_t> frame(kRrSize, 0x55);
  std::vector<std::uint8_t> copy(kRrSize);
  std::atomic<int> ran{0};
  std::atomic<std::int64_t> arrivedAt{0};
  {
    RrDecoder decoder([&] {
      std::memcpy(copy.data(), frame.data(), kRrSize);
      loop.post([&] {
        arrivedAt.store(bench::NowNs(), std::memory_order_relaxed);
        ran++;
      });
    });
    bench::LatencySamples samples(state);
    for (auto _ : state) {
      const int target = ran.load() + 1;
      const std::int64_t handedOff = bench::NowNs();
      decoder.Kick();
      while (ran.load() < target) loop.runPending();
      samples.Add(arrivedAt.load(std::memory_order_relaxed) - handedOff);
    }
    samples.Report();
  }
  benchmark::DoNotOptimize(copy.data());
  state.SetBytesProcessed(state.iterations() * kRrSize);
}

BENCHMARK(remote_render_deliver)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(remote_render_anchor)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
