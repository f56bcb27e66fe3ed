#pragma once
// Arrival traces for jitter buffer tests on the in-process link's fault planner: a talker sends
// one packet every `stepMs`; `faults` (seeded loss, bursts, duplicates, reordering by one step,
// a fixed delay) decide each packet's fate as they do on the UDP endpoint, and on top of that
// each packet arrives with a seeded, uniformly drawn jitter in [-jitterMs, +jitterMs] (never
// before it was sent), so later packets may overtake earlier ones. Optional: a restart (time
// stamps jump, sequence numbers go on) and a very late copy of one packet. Time is the test's
// own (ms); no product code.
//
// Thread safety: none; one test thread.

#include <cstdint>
#include <vector>

#include "tests/peer/UdpEndpoint.h"

namespace peer::velm {

struct JitterTraceSpec {
  UdpFaults faults;    // loss, duplicate, reorder, delay and the seed
  int count = 500;     // packets sent
  int stepMs = 20;     // one packet per step
  int jitterMs = 60;   // ± this much on top of the faults' delay
  int restartAt = -1;  // from this index on, time stamps jump by `restartJumpMs`
  int restartJumpMs = 0;
  int veryLateIndex = -1;  // this packet arrives again `veryLateMs` after its first copy
  int veryLateMs = 0;
};

struct JitterArrival {
  std::int64_t arrivalMs;  // since the talker's first send
  int index;               // packet number (sequence = index, wrapping to 16 bits by the user)
  std::int64_t sentMs;     // the packet's time stamp in ms (restarts included)
  bool duplicate;
};

// Sorted by arrival time (ties in sending order).
std::vector<JitterArrival> jitterTrace(const JitterTraceSpec& spec);

}  // namespace peer::velm
