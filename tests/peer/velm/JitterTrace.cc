/*
 * Plays a talker on a virtual clock: each packet takes one decision from the seeded planner and
 * one jitter draw, turns into zero or more arrivals, and the list is sorted at the end.
 */
#include "tests/peer/velm/JitterTrace.h"

#include <algorithm>
#include <random>

#include "tests/peer/UdpFaultPlan.h"

namespace peer::velm {

std::vector<JitterArrival> jitterTrace(const JitterTraceSpec& spec) {
  UdpFaultPlanner planner(spec.faults);
  // The jitter has its own sequence, so adding it leaves the planner's draws as they are.
  std::mt19937 rng(spec.faults.seed ^ 0x9E3779B9u);
  std::uniform_int_distribution<int> jitter(-spec.jitterMs, spec.jitterMs);
  std::vector<JitterArrival> out;
  for (int i = 0; i < spec.count; ++i) {
    const std::int64_t sent = static_cast<std::int64_t>(i) * spec.stepMs;
    std::int64_t stamp = sent;
    if (spec.restartAt >= 0 && i >= spec.restartAt) stamp += spec.restartJumpMs;
    const UdpFaultDecision d = planner.decide();
    // Drawn before the drop check, so a lost packet still uses up its jitter and later ones keep
    // theirs. Sent at 40 ms with delay 5 and jitter -60, a packet would arrive at -15 and is held
    // to 40.
    const std::int64_t arrival = std::max<std::int64_t>(sent + d.delay.count() + jitter(rng), sent);
    if (d.dropped) continue;
    for (int c = 0; c < d.copies; ++c) out.push_back({arrival, i, stamp, c > 0});
    if (i == spec.veryLateIndex) out.push_back({arrival + spec.veryLateMs, i, stamp, true});
  }
  std::stable_sort(out.begin(), out.end(), [](const JitterArrival& a, const JitterArrival& b) {
    return a.arrivalMs < b.arrivalMs;
  });
  return out;
}

}  // namespace peer::velm
