// The video logic's render path against its floor:
// - `OnVideoFrameDecoded` of a 1280 x 720 I420 frame (index to member, decode option lookup,
//   wrapping the frame without a copy, the render lock, the renderer's call);
// - the same renderer called directly through its virtual operation with the same frame.
// Goal: the render path within 5x the direct call, under 1 us, with no allocation and no
// pixel copy (the renderer sees the engine's own data pointer).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/BenchSupport.h"
#include "av/engine/VideoLogic/AVGVideoLogic.h"

namespace {

using namespace morvane::av;

// Keeps what a device would read during the call; allocates nothing.
class BenchRender : public IAVVideoRender {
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

void BM_OnVideoFrameDecoded_720p_DirectRenderAnchor(benchmark::State& state) {
  BenchRender render;
  IAVVideoRender* target = &render;
  benchmark::DoNotOptimize(target);
  std::uint8_t* data = Frame720().data();
  const AVVideoFrameSize size{1280, 720, 2};
  for (auto _ : state) {
    tag_bi_buf frame;
    frame.m_pData = data;
    frame.m_uLength = 1280 * 720 * 3 / 2;
    target->Render(1234, kRenderSourceCamera, &frame, size, 0, 0, 2, 0);
    frame.m_pData = nullptr;
    frame.m_uLength = 0;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OnVideoFrameDecoded_720p_DirectRenderAnchor);

}  // namespace
