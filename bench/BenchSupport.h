#pragma once
// What the benchmark programs share: the anchor label that scripts/bench reads to print a case's
// ratio, and latency samples reported as p50 and p99.
//
// A case names its anchor with `Versus(state, "anchor_name")`: the label "vs <run name>" where
// the run name is the anchor's name with the case's own argument appended (so
// "tea_encrypt/64" is compared with "aes128cbc_encrypt/64"). Cases with latency samples are
// compared on their p50; the others on their time per iteration. A case that runs its anchor
// interleaved with itself reports that anchor's p50 too, and is compared with it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

inline void Versus(benchmark::State& state, const std::string& anchor, bool withArg = true) {
  std::string name = anchor;
  if (withArg) name += "/" + std::to_string(state.range(0));
  state.SetLabel("vs " + name);
}

inline std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One sample per iteration, each also given to the benchmark as the iteration's manual time
// (unless `timesIterations` is false: samples of an anchor interleaved with the case).
// `Report` stores p50 and p99 (microseconds) as the counters "p50_us" and "p99_us".
class LatencySamples {
 public:
  explicit LatencySamples(benchmark::State& state, bool timesIterations = true)
      : state_(state), timesIterations_(timesIterations) {
    samples_.reserve(static_cast<size_t>(state.max_iterations));
  }

  void Add(std::int64_t ns) {
    samples_.push_back(ns);
    if (timesIterations_) state_.SetIterationTime(static_cast<double>(ns) * 1e-9);
  }

  // The q-quantile in microseconds (0 without samples).
  double QuantileUs(double q) {
    if (samples_.empty()) return 0;
    std::sort(samples_.begin(), samples_.end());
    const size_t i = std::min(samples_.size() - 1, static_cast<size_t>(q * samples_.size()));
    return static_cast<double>(samples_[i]) / 1000.0;
  }

  void Report() {
    if (samples_.empty()) return;
    state_.counters["p50_us"] = QuantileUs(0.50);
    state_.counters["p99_us"] = QuantileUs(0.99);
  }

 private:
  benchmark::State& state_;
  const bool timesIterations_;
  std::vector<std::int64_t> samples_;
};

// For a case that also ran its anchor in alternation with itself: the anchor's p50 over the
// same stretch of time, which scripts/bench prefers for the ratio (the machine's load then
// weighs on both alike).
inline void InterleavedAnchor(benchmark::State& state, LatencySamples& anchor) {
  state.counters["anchor_p50_us"] = anchor.QuantileUs(0.50);
}

// A case and its anchor timed in alternation: each iteration times a block of calls of the case
// and a block of calls of the anchor back to back (the order alternating), and the case reports
// the medians per call of both. For cases a few nanoseconds or a few percent from their anchor,
// which a busy machine moves by more between two runs. An iteration is timed as one call: give
// the case a fixed number of iterations and UseManualTime.
template <typename Case, typename Anchor>
void RunInterleaved(benchmark::State& state, std::int64_t bytesPerCall, Case fn, Anchor anchor,
                    int calls = 0) {
  if (calls <= 0) {
    calls = static_cast<int>(std::max<std::int64_t>(1, 16384 / std::max<std::int64_t>(1, bytesPerCall)));
  }
  LatencySamples samples(state);
  LatencySamples anchorSamples(state, false);
  auto block = [&](auto& f) {
    const std::int64_t t0 = NowNs();
    for (int i = 0; i < calls; ++i) f();
    return (NowNs() - t0) / calls;
  };
  bool caseFirst = true;
  for (auto _ : state) {
    std::int64_t c, a;
    if (caseFirst) {
      c = block(fn);
      a = block(anchor);
    } else {
      a = block(anchor);
      c = block(fn);
    }
    caseFirst = !caseFirst;
    samples.Add(c);
    anchorSamples.Add(a);
  }
  samples.Report();
  InterleavedAnchor(state, anchorSamples);
  state.SetBytesProcessed(state.iterations() * bytesPerCall);
}

}  // namespace bench
