// One audio FEC group at its largest: N = 10 talk packets, M' = 10 repairs, L = 2035 bytes.
// Encoding all ten repairs (good: under 300 µs) and rebuilding ten lost talk packets from the
// ten repairs (good: under 500 µs), byte by byte through per-coefficient 256-byte product
// tables. Anchor: ISA-L's SIMD encoder and its matrix inversion on the same Cauchy rows and
// field (goal: within 10× of it).

#include <benchmark/benchmark.h>
#include <isa-l/erasure_code.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench/BenchSupport.h"
#include "libRSEngine/RSAlgorithmDecoder.h"

namespace {

using namespace VELM_AACLIB_SDK;

constexpr int kRsBenchN = 10;
constexpr int kRsBenchM = 10;
constexpr int kRsBenchLength = 2035;

struct RsBenchGroup {
  std::vector<std::vector<std::uint8_t>> sources, repairs, rebuilt;
  std::vector<const std::uint8_t*> sourcePtr;
  std::vector<std::uint8_t*> sourceOut, repairPtr, rebuiltPtr;
  std::vector<std::uint8_t> rows;  // the M' Cauchy rows, N wide
  RsBenchGroup()
      : sources(kRsBenchN, std::vector<std::uint8_t>(kRsBenchLength)),
        repairs(kRsBenchM, std::vector<std::uint8_t>(kRsBenchLength)),
        rebuilt(kRsBenchN, std::vector<std::uint8_t>(kRsBenchLength)) {
    std::mt19937 rng(3);
    for (auto& s : sources) {
      for (auto& b : s) b = static_cast<std::uint8_t>(rng());
      sourcePtr.push_back(s.data());
      sourceOut.push_back(s.data());
    }
    for (auto& r : repairs) repairPtr.push_back(r.data());
    for (auto& r : rebuilt) rebuiltPtr.push_back(r.data());
    RsDecoderTables t;
    RsBuildMatrix(&t, kRsBenchN, kRsBenchM);
    for (int j = 0; j < kRsBenchM; ++j) {
      rows.insert(rows.end(), t.matrix[kRsMaxSpeech + j], t.matrix[kRsMaxSpeech + j] + kRsBenchN);
    }
    RsEncodeGroup(kRsBenchN, kRsBenchM, kRsBenchLength, sourcePtr.data(), repairPtr.data());
  }
};

void rsengine_encode(benchmark::State& state) {
  RsBenchGroup g;
  for (auto _ : state) {
    RsEncodeGroup(kRsBenchN, kRsBenchM, kRsBenchLength, g.sourcePtr.data(), g.repairPtr.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kRsBenchN * kRsBenchLength);
  bench::Versus(state, "isal_encode", false);
}
BENCHMARK(rsengine_encode)->Unit(benchmark::kMicrosecond);

void isal_encode(benchmark::State& state) {
  RsBenchGroup g;
  std::vector<unsigned char> tables(32 * kRsBenchN * kRsBenchM);
  for (auto _ : state) {
    ec_init_tables(kRsBenchN, kRsBenchM, g.rows.data(), tables.data());
    ec_encode_data(kRsBenchLength, kRsBenchN, kRsBenchM, tables.data(), g.sourceOut.data(),
                   g.repairPtr.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kRsBenchN * kRsBenchLength);
}
BENCHMARK(isal_encode)->Unit(benchmark::kMicrosecond);

// Every talk packet lost: the ten repairs rebuild all ten.
void rsengine_decode(benchmark::State& state) {
  RsBenchGroup g;
  RSAlgorithmDecoder decoder;
  std::vector<RsSymbol> symbols;
  for (int j = 0; j < kRsBenchM; ++j) symbols.push_back({kRsBenchN + j, g.repairs[j].data()});
  for (auto _ : state) {
    benchmark::DoNotOptimize(decoder.Decode(kRsBenchN, kRsBenchM, kRsBenchLength, symbols.data(),
                                            kRsBenchM, g.rebuiltPtr.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kRsBenchN * kRsBenchLength);
  bench::Versus(state, "isal_decode", false);
}
BENCHMARK(rsengine_decode)->Unit(benchmark::kMicrosecond);

void isal_decode(benchmark::State& state) {
  RsBenchGroup g;
  std::vector<unsigned char> inverse(kRsBenchN * kRsBenchN), tables(32 * kRsBenchN * kRsBenchN);
  std::vector<std::uint8_t*> inputs;
  for (auto& r : g.repairs) inputs.push_back(r.data());
  for (auto _ : state) {
    std::vector<unsigned char> a(g.rows);
    gf_invert_matrix(a.data(), inverse.data(), kRsBenchN);
    ec_init_tables(kRsBenchN, kRsBenchN, inverse.data(), tables.data());
    ec_encode_data(kRsBenchLength, kRsBenchN, kRsBenchN, tables.data(), inputs.data(),
                   g.rebuiltPtr.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kRsBenchN * kRsBenchLength);
}
BENCHMARK(isal_decode)->Unit(benchmark::kMicrosecond);

}  // namespace
