// The video logic's render path against its floor:
// - `OnVideoFrameDecoded` of a 1280 x 720 I420 frame (index to member, decode option lookup,
//   wrapping the frame without a copy, the render lock, the renderer's call, the play position
//   recorded for the A/V sync sampling);
// - the floor of the same work: one lock over the index, the option and the renderer's virtual
//   call with the same frame, the play position read from the clock and stored in atomics.
// Goal: the render path within 5x the direct call, under 1 us, with no allocation and no
// pixel copy (the renderer sees the engine's own data pointer).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "av/engine/VideoLogic/AVGVideoLogic.h"
#include "bench/BenchSupport.h"
#include "platform/Clock.h"

namespace {

using namespace morvane::av;

// Keeps what a device would read during the call; allocates nothing.
class BenchRender : public morvane::av::IAVVideoRender {
 public:
  void Render(std::uint64_t tinyId, std::uint32_t, tag_bi_buf* frame, const AVVideoFrameSize& size,
              std::int8_t, std::uint32_t, std::int32_t option, std::uint32_t) override {
    lastId = tinyId;
    lastData = frame->m_pData;
    lastLength = frame->m_uLength + size.width + static_cast<std::uint32_t>(option);
  }
  std::uint64_t lastId = 0;
  const std::uint8_t* lastData = nullptr;
  std::uint32_t lastLength = 0;
};

std::vector<std::uint8_t>& Frame720() {
  static std::vector<std::uint8_t> frame(1280 * 720 * 3 / 2, 0x80);
  return frame;
}

// The floor of what each decoded frame needs: under one lock (the decoder index, the options
// and the renderer change on other threads), the member of the decoder's slot, the member's
// decode option and the renderer's call; then the play position for the A/V sync sampling, a
// clock read stored in the slot's two atomic values.
class DirectRender {
 public:
  explicit DirectRender(morvane::av::IAVVideoRender* target) : target_(target) {}
  void Frame(std::uint8_t* data) {
    tag_bi_buf frame;
    frame.m_pData = data;
    frame.m_uLength = 1280 * 720 * 3 / 2;
    const AVVideoFrameSize size{1280, 720, 2};
    const int slot = 0;
    std::uint64_t tinyId;
    {
      std::lock_guard<std::mutex> g(lock_);
      tinyId = slots_[slot];
      std::int32_t option = 1;
      for (const MEDecodeOption& o : options_) {
        if (o.tinyId == tinyId) {
          option = o.option;
          break;
        }
      }
      target_->Render(tinyId, kRenderSourceCamera, &frame, size, 0, 0, option, 0);
    }
    const auto now = static_cast<std::uint32_t>(platform::Clock::process().nowMs());
    captureTs_[slot].store(0, std::memory_order_relaxed);
    playTick_[slot].store(now, std::memory_order_relaxed);
    frame.m_pData = nullptr;
    frame.m_uLength = 0;
    benchmark::ClobberMemory();
  }

 private:
  morvane::av::IAVVideoRender* target_;
  std::mutex lock_;
  const std::uint64_t slots_[1] = {1234};
  const MEDecodeOption options_[1] = {{1234, 2, 1}};
  std::atomic<std::uint32_t> captureTs_[1] = {}, playTick_[1] = {};
};

// A block of frames through each in alternation: tens of nanoseconds apart, which the
// machine's load moves by more than the goal's margin.
void BM_OnVideoFrameDecoded_720p(benchmark::State& state) {
  BenchRender render, bareRender;
  auto* logic = new CAVGVideoLogic;
  logic->Create(nullptr, nullptr, nullptr);
  logic->AddMgrIndex(1234);
  MEDecodeOption option{1234, 2, 1};
  logic->SetDecodeOptions(&option, 1);
  logic->SetVideoRender(&render);
  DirectRender bare(&bareRender);
  std::uint8_t* data = Frame720().data();
  bench::RunInterleaved(
      state, 0,
      [&] { benchmark::DoNotOptimize(logic->OnVideoFrameDecoded(1, 0, data, 1280, 720, 0, 0, 0)); },
      [&] { bare.Frame(data); }, 1000);
  if (render.lastData != data) state.SkipWithError("the frame was copied");
  logic->Destroy();
  logic->Release();
  bench::Versus(state, "BM_OnVideoFrameDecoded_720p_DirectRenderAnchor", false);
  bench::Goal(state, 5.0);
}
BENCHMARK(BM_OnVideoFrameDecoded_720p)->Iterations(4000)->UseManualTime();

void BM_OnVideoFrameDecoded_720p_DirectRenderAnchor(benchmark::State& state) {
  BenchRender render;
  morvane::av::IAVVideoRender* target = &render;
  benchmark::DoNotOptimize(target);
  DirectRender bare(target);
  std::uint8_t* data = Frame720().data();
  for (auto _ : state) bare.Frame(data);
}
BENCHMARK(BM_OnVideoFrameDecoded_720p_DirectRenderAnchor);

}  // namespace
