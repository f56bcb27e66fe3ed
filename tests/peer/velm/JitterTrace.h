#pragma once
// Arrival traces for jitter buffer tests: a talker sends one packet every `stepMs`; each packet
// arrives after the base delay plus a seeded, uniformly drawn jitter in [-jitterMs, +jitterMs]
// (so later packets may overtake earlier ones), some are lost, some held back one extra step
// (reordering), some arrive twice; optional restart (time stamps jump, sequence goes on) and a
// very late copy of an early packet. Time is the test's own (ms); no product code.
//
// Thread safety: none; one test thread.

#include <cstdint>
#include <vector>

namespace peer::velm {

struct JitterTraceSpec {
  std::uint32_t seed = 1;
  int count = 500;       // packets sent
  int stepMs = 20;       // one packet per step
  int baseDelayMs = 60;  // added to every arrival
  int jitterMs = 60;     // ± this much on top
  double loss = 0;       // share never delivered
  double reorder = 0;    // share held back one more step
  double duplicate = 0;  // share delivered a second time, one step later
  int restartAt = -1;    // from this index on, time stamps jump by `restartJumpMs`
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
