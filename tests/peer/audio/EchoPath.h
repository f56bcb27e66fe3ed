#pragma once
// A simulated loudspeaker-to-microphone path for echo canceller tests: the far signal goes
// through a bulk delay (0..1800 ms, changeable mid-run), a seeded decaying FIR response and a
// gain, and is added to a near talker and white noise at set levels; mono, stereo or anti-phase
// stereo microphone output at any rate. It also measures what a canceller left: ERLE over
// far-only blocks and the near talker's level over near-only blocks.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/peer/audio/Corpus.h"

namespace peer::audio {

struct EchoPathSettings {
  int rate = 16000;
  int channels = 1;           // 1 or 2 (interleaved)
  bool antiPhase = false;     // stereo: the right channel is the inverted left one
  int delayMs = 120;          // bulk delay, 0..1800
  int responseMs = 20;        // length of the decaying response
  double responseGainDb = -6.0;
  unsigned seed = 1;
  double noiseDbfs = -65.0;   // microphone noise; -200 for none
  double farActiveDbfs = -50.0;  // a block whose far (or near) RMS is above this counts as active
};

class EchoPath {
 public:
  explicit EchoPath(const EchoPathSettings& settings);

  // Takes effect for the samples that follow; clamped to 0..1800 ms.
  void setDelayMs(int ms);
  int delaySamples() const { return delay_; }

  // One block: `far` and `nearTalk` mono at the path's rate (nearTalk may be empty: silence).
  // Returns the microphone signal, channels interleaved, far.size() frames.
  Samples process(const Samples& far, const Samples& nearTalk);

  // Adds a canceller's output for the block just processed (same layout as the microphone):
  // far-only blocks feed ERLE, near-only blocks the near level comparison.
  void measure(const Samples& out);
  double erleDb() const;
  // Output level minus near-talker level over near-only blocks, in dB.
  double nearLevelChangeDb() const;
  void resetMeasures();

 private:
  EchoPathSettings s_;
  int delay_ = 0;
  std::vector<double> response_;
  std::vector<double> ring_;  // far samples: room for the longest delay and the response
  std::size_t write_ = 0;     // next slot of ring_
  std::uint32_t noiseSeed_;
  Samples lastMic_, lastNear_;
  bool lastFarOnly_ = false, lastNearOnly_ = false;
  double micEnergy_ = 0, outEnergyFar_ = 0, nearEnergy_ = 0, outEnergyNear_ = 0;
};

}  // namespace peer::audio
