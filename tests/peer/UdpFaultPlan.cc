/*
 * Turns the fault settings into one seeded decision per datagram, drawing from a generator that
 * reset restarts and carrying the burst state from one call to the next.
 */
#include "tests/peer/UdpFaultPlan.h"

namespace peer {

namespace {
// The longest a datagram waits for the ones that overtake it (a sender that stops sending).
constexpr std::chrono::milliseconds kReorderWindowLimit{200};
}  // namespace

void UdpFaultPlanner::reset(const UdpFaults& faults) {
  faults_ = faults;
  rng_.seed(faults.seed);
  bad_ = false;
}

UdpFaultDecision UdpFaultPlanner::decide() {
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  UdpFaultDecision d;
  double loss = faults_.loss;
  if (faults_.burstEnter > 0) {
    const double change = coin(rng_);
    // With burstLeave 0.5, a draw of 0.3 ends a burst and 0.7 continues it.
    bad_ = bad_ ? !(change < faults_.burstLeave) : change < faults_.burstEnter;
    if (bad_) loss = faults_.burstLoss;
  }
  if (faults_.linkDown || coin(rng_) < loss) {
    d.dropped = true;
    d.copies = 0;
    return d;
  }
  d.copies = coin(rng_) < faults_.duplicate ? 2 : 1;
  d.delay = faults_.delay;
  if (coin(rng_) < faults_.reorder) {
    if (faults_.reorderWindow > 0) {
      d.behind = std::uniform_int_distribution<int>(1, faults_.reorderWindow)(rng_);
      // Here the delay is only the upper limit; normally the overtaking count releases the
      // datagram sooner.
      d.delay += kReorderWindowLimit;
    } else {
      d.delay += std::chrono::milliseconds(20);
    }
  }
  return d;
}

}  // namespace peer
