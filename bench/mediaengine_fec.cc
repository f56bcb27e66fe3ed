// The video erasure code on frame-sized work: encoding k = 20 packets of 1,200 bytes into 4
// parity packets, rebuilding 4 lost packets of such a frame, and a k = n = 200 frame. Good: at
// least 1 GB/s of data per parity row with the per-coefficient product rows, a k = 20 rebuild
// under 50 µs, a k = 200 rebuild within a few ms. No SIMD anchor in this program yet.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "MediaEngine/VideoUtil/CRsFecCoder.h"

namespace {

struct BenchFecFrame {
  std::vector<std::vector<std::uint8_t>> data, parity;
  std::vector<std::uint8_t*> dataPtr, parityPtr;
  BenchFecFrame(int k, int n, int length) : data(k), parity(n) {
    std::mt19937 rng(1);
    for (auto& d : data) {
      d.resize(length);
      for (auto& b : d) b = static_cast<std::uint8_t>(rng());
      dataPtr.push_back(d.data());
    }
    for (auto& p : parity) {
      p.resize(length);
      parityPtr.push_back(p.data());
    }
  }
};

void fec_encode(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  CRsFecCoder coder;
  coder.SetUseNewMatrix(k + n <= 256 ? 1 : 0);
  coder.SetParams(k, n);
  BenchFecFrame f(k, n, 1200);
  for (auto _ : state) {
    benchmark::DoNotOptimize(coder.Encode(1200, f.dataPtr.data(), f.parityPtr.data()));
  }
  // Data bytes times parity rows: the figure a per-row rate is quoted in.
  state.SetBytesProcessed(state.iterations() * k * n * 1200);
}
BENCHMARK(fec_encode)->Args({20, 4})->Args({200, 200});

void fec_decode(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  const int lost = std::min(k, n);
  CRsFecCoder coder;
  coder.SetUseNewMatrix(k + n <= 256 ? 1 : 0);
  coder.SetParams(k, n);
  BenchFecFrame f(k, n, 1200);
  coder.Encode(1200, f.dataPtr.data(), f.parityPtr.data());
  std::vector<int> pos;
  for (int i = lost; i < k; ++i) pos.push_back(i);
  std::vector<int> par;
  for (int i = 0; i < n; ++i) par.push_back(i);
  for (auto _ : state) {
    benchmark::DoNotOptimize(coder.Decode(static_cast<int>(pos.size()), pos.data(), n, par.data(),
                                          1200, f.dataPtr.data(), f.parityPtr.data()));
  }
  state.SetBytesProcessed(state.iterations() * lost * 1200);
}
BENCHMARK(fec_decode)->Args({20, 4})->Args({200, 200});

}  // namespace
