// The video logic's render path against its floor:
// - `OnVideoFrameDecoded` of a 1280 x 720 I420 frame (index to member, decode option lookup,
//   wrapping the frame without a copy, the render lock, the renderer's call, the play position
//   recorded for the A/V sync sampling);
// - the same steps on bare parts: the index table and the renderer each under their lock, the
//   renderer called through its virtual operation with the same frame, the play position read
//   from the clock and stored in a plain map under its lock.
// Goal: the render path within 5x the direct call, under 1 us, with no allocation and no
// pixel copy (the renderer sees the engine's own data pointer).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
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

void BM_OnVideoFrameDecoded_720p(benchmark::State& state) {
  BenchRender render;
  auto* logic = new CAVGVideoLogic;
  logic->Create(nullptr, nullptr, nullptr);
  logic->AddMgrIndex(1234);
  MEDecodeOption option{1234, 2, 1};
  logic->SetDecodeOptions(&option, 1);
  logic->SetVideoRender(&render);
  std::uint8_t* data = Frame720().data();
  for (auto _ : state) {
    benchmark::DoNotOptimize(logic->OnVideoFrameDecoded(1, 0, data, 1280, 720, 0, 0, 0));
  }
  if (render.lastData != data) state.SkipWithError("the frame was copied");
  logic->Destroy();
  logic->Release();
  bench::Versus(state, "BM_OnVideoFrameDecoded_720p_DirectRenderAnchor", false);
  bench::Goal(state, 5.0);
}
BENCHMARK(BM_OnVideoFrameDecoded_720p);

// The floor does with bare parts what each decoded frame must go through: the member of the
// decoder index (a table other threads change, under its lock), the member's decode option and
// the renderer's call (under the lock that guards the renderer and the options), then the play
// position for the A/V sync sampling (a clock read and the member's two values in the shared
// statistics, under their lock).
void BM_OnVideoFrameDecoded_720p_DirectRenderAnchor(benchmark::State& state) {
  BenchRender render;
  morvane::av::IAVVideoRender* target = &render;
  benchmark::DoNotOptimize(target);
  std::uint8_t* data = Frame720().data();
  std::mutex indexLock, renderLock, statsLock;
  const std::vector<std::uint64_t> slots{1234};
  const MEDecodeOption options[] = {{1234, 2, 1}};
  std::map<std::uint64_t, std::uint64_t> captureTs, playTick;
  for (auto _ : state) {
    std::uint64_t tinyId;
    {
      std::lock_guard<std::mutex> g(indexLock);
      tinyId = slots[0];
    }
    tag_bi_buf frame;
    frame.m_pData = data;
    frame.m_uLength = 1280 * 720 * 3 / 2;
    const AVVideoFrameSize size{1280, 720, 2};
    {
      std::lock_guard<std::mutex> g(renderLock);
      std::int32_t option = 1;
      for (const MEDecodeOption& o : options) {
        if (o.tinyId == tinyId) {
          option = o.option;
          break;
        }
      }
      target->Render(tinyId, kRenderSourceCamera, &frame, size, 0, 0, option, 0);
    }
    const auto now = static_cast<std::uint32_t>(platform::Clock::process().nowMs());
    {
      std::lock_guard<std::mutex> g(statsLock);
      captureTs[tinyId] = 0;
      playTick[tinyId] = now;
    }
    frame.m_pData = nullptr;
    frame.m_uLength = 0;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OnVideoFrameDecoded_720p_DirectRenderAnchor);

}  // namespace
