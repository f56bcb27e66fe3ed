// The video erasure code on frame-sized work: encoding k = 20 packets of 1,200 bytes into 4
// parity packets, rebuilding 4 lost packets of such a frame, and a k = n = 200 frame. Good: at
// least 1 GB/s of data per parity row with the per-coefficient product rows, a k = 20 rebuild
// under 50 µs, a k = 200 rebuild within a few ms. Anchor: ISA-L's SIMD encoder and matrix
// inversion on the same rows, packets and field (goal: within 10× of it).

#include <benchmark/benchmark.h>
#include <isa-l/erasure_code.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "MediaEngine/VideoUtil/CRsFecCoder.h"
#include "bench/BenchSupport.h"

namespace {

constexpr int kFecBenchLength = 1200;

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

// Cauchy where n + k <= 256 (MDS), Vandermonde for the 200 × 200 frame (its full square is
// invertible, the wrapped Cauchy's is not).
void SetUpCoder(CRsFecCoder* coder, int k, int n) {
  coder->SetUseNewMatrix(k + n <= 256 ? 1 : 0);
  coder->SetParams(k, n);
}

std::vector<std::uint8_t> CoderRows(const CRsFecCoder& coder, int k, int n) {
  std::vector<std::uint8_t> rows;
  for (int i = 0; i < n; ++i) {
    const std::uint8_t* r = coder.EncodingRowForTesting(i);
    rows.insert(rows.end(), r, r + k);
  }
  return rows;
}

void fec_encode(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  CRsFecCoder coder;
  SetUpCoder(&coder, k, n);
  BenchFecFrame f(k, n, kFecBenchLength);
  for (auto _ : state) {
    benchmark::DoNotOptimize(coder.Encode(kFecBenchLength, f.dataPtr.data(), f.parityPtr.data()));
  }
  // Data bytes times parity rows: the figure a per-row rate is quoted in.
  state.SetBytesProcessed(state.iterations() * k * n * kFecBenchLength);
  bench::Versus(state, "isal_encode/" + std::to_string(k) + "/" + std::to_string(n), false);
}
BENCHMARK(fec_encode)->Args({20, 4})->Args({200, 200});

void isal_encode(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  CRsFecCoder coder;
  SetUpCoder(&coder, k, n);
  auto rows = CoderRows(coder, k, n);
  std::vector<unsigned char> tables(32 * k * n);
  ec_init_tables(k, n, rows.data(), tables.data());
  BenchFecFrame f(k, n, kFecBenchLength);
  for (auto _ : state) {
    ec_encode_data(kFecBenchLength, k, n, tables.data(), f.dataPtr.data(), f.parityPtr.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * k * n * kFecBenchLength);
}
BENCHMARK(isal_encode)->Args({20, 4})->Args({200, 200});

// The first min(k, n) data packets lost, rebuilt from the parity packets in order.
void fec_decode(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  const int lost = std::min(k, n);
  CRsFecCoder coder;
  SetUpCoder(&coder, k, n);
  BenchFecFrame f(k, n, kFecBenchLength);
  coder.Encode(kFecBenchLength, f.dataPtr.data(), f.parityPtr.data());
  std::vector<int> pos;
  for (int i = lost; i < k; ++i) pos.push_back(i);
  std::vector<int> par;
  for (int i = 0; i < n; ++i) par.push_back(i);
  for (auto _ : state) {
    benchmark::DoNotOptimize(coder.Decode(static_cast<int>(pos.size()), pos.data(), n, par.data(),
                                          kFecBenchLength, f.dataPtr.data(), f.parityPtr.data()));
  }
  state.SetBytesProcessed(state.iterations() * lost * kFecBenchLength);
  bench::Versus(state, "isal_decode/" + std::to_string(k) + "/" + std::to_string(n), false);
}
BENCHMARK(fec_decode)->Args({20, 4})->Args({200, 200});

// The same rebuild with ISA-L: form the decoding matrix, invert it, keep the lost rows, encode.
void isal_decode(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  const int lost = std::min(k, n);
  CRsFecCoder coder;
  SetUpCoder(&coder, k, n);
  const auto rows = CoderRows(coder, k, n);
  BenchFecFrame f(k, n, kFecBenchLength);
  coder.Encode(kFecBenchLength, f.dataPtr.data(), f.parityPtr.data());
  std::vector<unsigned char> a(k * k), inv(k * k), pick(lost * k), tables(32 * k * lost);
  std::vector<std::uint8_t*> sources(k);
  for (auto _ : state) {
    for (int p = 0; p < k; ++p) {
      unsigned char* row = &a[p * k];
      if (p < lost) {
        std::copy(&rows[p * k], &rows[p * k] + k, row);
        sources[p] = f.parityPtr[p];
      } else {
        std::fill(row, row + k, 0);
        row[p] = 1;
        sources[p] = f.dataPtr[p];
      }
    }
    gf_invert_matrix(a.data(), inv.data(), k);
    std::copy(inv.begin(), inv.begin() + lost * k, pick.begin());
    ec_init_tables(k, lost, pick.data(), tables.data());
    ec_encode_data(kFecBenchLength, k, lost, tables.data(), sources.data(), f.dataPtr.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * lost * kFecBenchLength);
}
BENCHMARK(isal_decode)->Args({20, 4})->Args({200, 200});

}  // namespace
