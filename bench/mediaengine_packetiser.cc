// The video packetiser on a 100 KB key frame with 20 % Cauchy FEC (78 data and 16 FEC packets of
// 1,283 payload bytes at the 1,300-byte limit). Anchor: the floor the packetiser adds to, the
// erasure coder alone over the same payload regions plus one copy of the frame. Goal: within
// 1.3× of the anchor.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "MediaEngine/VideoCtrl/CVideoEncoder.h"
#include "MediaEngine/VideoUtil/CRsFecCoder.h"
#include "bench/BenchSupport.h"

namespace {

constexpr int kPackFrameBytes = 100000;

std::vector<std::uint8_t> PackFrame() {
  std::vector<std::uint8_t> frame(kPackFrameBytes);
  std::mt19937 rng(7);
  for (auto& b : frame) b = static_cast<std::uint8_t>(rng());
  return frame;
}

void packetise_key_frame(benchmark::State& state) {
  CVideoEncoder enc(1);
  if (enc.Init(3, 640, 480, 15, 800, 10, 51, 0, 0, 30, 1, 0) != 1) {
    state.SkipWithError("encoder did not open");
    return;
  }
  enc.SetFecInfo(20, 20, 20, 0, 0, 0, 0, 0, 0, 1);
  std::vector<std::uint8_t> frame = PackFrame();
  for (auto _ : state) {
    std::uint8_t* area = nullptr;
    int count = 0;
    int twice = 0;
    enc.MultiPackRTPEx(0, frame.data(), kPackFrameBytes, 1, 0, 0, 2, &area, &count, 2, 1234,
                       &twice, 1, 0, nullptr, 0);
    benchmark::DoNotOptimize(area);
    benchmark::DoNotOptimize(count);
  }
  bench::Versus(state, "packetise_fec_floor", false);
  state.SetBytesProcessed(state.iterations() * kPackFrameBytes);
}
BENCHMARK(packetise_key_frame);

void packetise_fec_floor(benchmark::State& state) {
  const int k = 78;
  const int m = 16;
  const int length = (kPackFrameBytes + 3 + k - 1) / k;
  std::vector<std::uint8_t> frame = PackFrame();
  std::vector<std::uint8_t> copy(kPackFrameBytes);
  std::vector<std::vector<std::uint8_t>> data(k, std::vector<std::uint8_t>(length));
  std::vector<std::vector<std::uint8_t>> parity(m, std::vector<std::uint8_t>(length));
  std::vector<std::uint8_t*> dp, pp;
  for (int i = 0; i < k; ++i) {
    std::memcpy(data[i].data(), frame.data() + std::min(i * length, kPackFrameBytes - length),
                static_cast<size_t>(length));
    dp.push_back(data[i].data());
  }
  for (auto& p : parity) pp.push_back(p.data());
  CRsFecCoder coder;
  for (auto _ : state) {
    std::memcpy(copy.data(), frame.data(), kPackFrameBytes);
    coder.SetUseNewMatrix(1);
    coder.SetParams(k, m);
    coder.Encode(length, dp.data(), pp.data());
    benchmark::DoNotOptimize(copy.data());
    benchmark::DoNotOptimize(pp.data());
  }
  state.SetBytesProcessed(state.iterations() * kPackFrameBytes);
}
BENCHMARK(packetise_fec_floor);

}  // namespace
