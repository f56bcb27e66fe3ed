#include "tests/peer/velm/JitterTrace.h"

#include <algorithm>
#include <random>

namespace peer::velm {

std::vector<JitterArrival> jitterTrace(const JitterTraceSpec& spec) {
  std::mt19937 rng(spec.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> jitter(-spec.jitterMs, spec.jitterMs);
  std::vector<JitterArrival> out;
  for (int i = 0; i < spec.count; ++i) {
    const std::int64_t sent = static_cast<std::int64_t>(i) * spec.stepMs;
    std::int64_t stamp = sent;
    if (spec.restartAt >= 0 && i >= spec.restartAt) stamp += spec.restartJumpMs;
    // Draw every decision for every packet so one switch does not shift the others' draws.
    const bool lost = unit(rng) < spec.loss;
    const bool held = unit(rng) < spec.reorder;
    const bool twice = unit(rng) < spec.duplicate;
    std::int64_t arrival = sent + spec.baseDelayMs + jitter(rng);
    if (held) arrival += spec.stepMs;
    arrival = std::max<std::int64_t>(arrival, sent);
    if (lost) continue;
    out.push_back({arrival, i, stamp, false});
    if (twice) out.push_back({arrival + spec.stepMs, i, stamp, true});
    if (i == spec.veryLateIndex) out.push_back({arrival + spec.veryLateMs, i, stamp, true});
  }
  std::stable_sort(out.begin(), out.end(), [](const JitterArrival& a, const JitterArrival& b) {
    return a.arrivalMs < b.arrivalMs;
  });
  return out;
}

}  // namespace peer::velm
