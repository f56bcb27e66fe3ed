// The room's frame submission: one 1280 x 720 (and 1920 x 1080) I420 camera frame through the
// room's checks, per-source count and one copy into a video logic that drops it.
// Anchor: one memcpy of the same frame (the copy the room must make). Goal: at most 1.5 x the
// anchor; good: under 0.3 ms at 720p, 0.6 ms at 1080p.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "bench/AvclientBench.h"
#include "bench/BenchSupport.h"

namespace {

using namespace morvane::av;  // bench only

class FsRoomLogic : public AVGRoomLogic {
 public:
  std::uint32_t GetRoomState() override { return kAVEngineRoomStateInRoom; }
};

class FsVideoLogic : public AVGVideoLogic {
 public:
  bool SendEncodeFrame(const AVGEncodeFrame& frame) override {
    benchmark::DoNotOptimize(frame.data[frame.dataSize - 1]);
    return false;  // dropped
  }
};

class FsSession : public AVGSession {
 public:
  bool GetRoomLogic(AVGRoomLogic** out) override {
    room->AddRef();
    *out = room;
    return true;
  }
  bool GetAudioLogic(AVGAudioLogic** out) override {
    *out = nullptr;
    return false;
  }
  bool GetVideoLogic(AVGVideoLogic** out) override {
    video->AddRef();
    *out = video;
    return true;
  }
  ~FsSession() override {
    room->Release();
    video->Release();
  }
  FsRoomLogic* room = new FsRoomLogic;
  FsVideoLogic* video = new FsVideoLogic;
};

std::uint32_t FsBytes(std::uint32_t w, std::uint32_t h) { return w * h * 3 / 2; }

void FsAnchorCopy(const std::vector<std::uint8_t>& picture) {
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[picture.size()]);
  std::memcpy(copy.get(), picture.data(), picture.size());
  benchmark::DoNotOptimize(copy[picture.size() - 1]);
}

void BM_FrameSubmit(benchmark::State& state) {
  if (!bench::ClaimAvMainThread(state, bench::AvMainThreadForm::kBenchThread)) return;
  bench::AvclientMainLoop();
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = static_cast<std::uint32_t>(state.range(1));
  std::vector<std::uint8_t> picture(FsBytes(w, h), 0x80);
  auto* session = new FsSession;
  auto* info = new AVRoomMultiInfoImpl(AVContext::EnterParam{});
  auto* room = new AVRoomMultiImpl(info, nullptr, nullptr, session, nullptr);
  VideoFrame frame;
  frame.identifier = "bench";
  frame.desc.width = w;
  frame.desc.height = h;
  frame.desc.src_type = 1;
  frame.data = picture.data();
  frame.data_size = static_cast<std::uint32_t>(picture.size());
  // A copy of a few hundred microseconds moves with the machine's other work by more than the
  // goal's margin: the anchor runs in alternation with the case.
  bench::RunInterleaved(
      state, static_cast<std::int64_t>(picture.size()),
      [&] { benchmark::DoNotOptimize(room->SendFrameToEnc(frame)); },
      [&] { FsAnchorCopy(picture); }, 1);
  room->Release();
  info->Release();
  session->Release();
  bench::Versus(state,
                "BM_FrameSubmitAnchorMemcpy/" + std::to_string(state.range(0)) + "/" +
                    std::to_string(state.range(1)),
                false);
  bench::Goal(state, 1.5);
}
BENCHMARK(BM_FrameSubmit)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Iterations(3000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_FrameSubmitAnchorMemcpy(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = static_cast<std::uint32_t>(state.range(1));
  std::vector<std::uint8_t> picture(FsBytes(w, h), 0x80);
  for (auto _ : state) FsAnchorCopy(picture);
}
BENCHMARK(BM_FrameSubmitAnchorMemcpy)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
