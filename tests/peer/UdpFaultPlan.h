#pragma once
// The decision core of `UdpFaults`, without a socket: for each datagram, whether it is lost,
// how many copies arrive and how much later than sent. `UdpEndpoint` (and the media relay
// through it) and the in-process links of the audio engine's tests draw from the same planner,
// so one seed gives one sequence of decisions everywhere.
//
// Order of the random draws per datagram (kept stable, since seeded tests rely on it): the
// burst state change (only with Gilbert-Elliott bursts on), the loss coin (none when the link is
// down), the duplicate coin, the reorder coin, the overtaking count (only for a datagram
// reordered with a reorder window).
//
// Thread safety: none; the owner serialises calls.

#include <chrono>
#include <cstdint>
#include <random>

#include "tests/peer/UdpEndpoint.h"

namespace peer {

struct UdpFaultDecision {
  bool dropped = false;
  int copies = 1;
  std::chrono::milliseconds delay{0};  // from sending to arrival, for every copy
  // With a reorder window: how many later datagrams of the same direction pass this one
  // (`delay` then bounds the wait).
  int behind = 0;
};

class UdpFaultPlanner {
 public:
  UdpFaultPlanner() = default;
  explicit UdpFaultPlanner(const UdpFaults& faults) { reset(faults); }

  // New faults; the random sequence restarts from their seed, the burst state is good.
  void reset(const UdpFaults& faults);
  UdpFaultDecision decide();
  const UdpFaults& faults() const { return faults_; }
  bool inBurst() const { return bad_; }

 private:
  UdpFaults faults_;
  std::mt19937 rng_{1};
  bool bad_ = false;
};

}  // namespace peer
