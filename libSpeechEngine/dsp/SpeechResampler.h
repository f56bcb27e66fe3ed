#pragma once
// The engine's stand-in for the speech codec's resampler, used through its three operations
// (initialise with the two rates, process a block of one channel, clear): a windowed-sinc
// rational converter. Equal rates copy with no delay. Otherwise output sample m stands at input
// time m x in / out - W (W input samples of delay, the filter's half width), so every block
// yields exactly trunc(total input x out / in) - (output so far) samples: 10-ms pieces give
// out / 100 samples each, and a stream cut into blocks of any size gives the samples of one
// long block.
//
// Filter: Blackman-windowed sinc, cut at 0.46 of the lower rate, half width 16 input samples
// (stretched by in / out when going down); its L phase tables are normalised to unit DC gain.
// Rates 8000 to 192000 Hz whose reduced ratio has at most 480 output phases.
//
// Threads: one owner thread. Process allocates only when a block is larger than any before.

#include <cstdint>
#include <vector>

namespace VELM_AACLIB_SDK {

struct SpeechResampler {
  std::int32_t inRate = 0;
  std::int32_t outRate = 0;
  std::int32_t up = 1;    // L: output step of the reduced ratio
  std::int32_t down = 1;  // M: input step
  std::int32_t taps = 0;  // 2W
  bool copy = true;
  std::vector<float> table;    // up phases x taps
  std::vector<float> history;  // the last input samples (taps + down / up + 2), then the block
  std::int64_t consumed = 0;   // input samples so far
  std::int64_t produced = 0;   // output samples so far
};

// 0, or -1 for rates outside 8000..192000 Hz or a ratio with more than 480 phases (the
// resampler then copies).
int SpeechResamplerInit(SpeechResampler* r, int inRate, int outRate);
// Converts `count` input samples of one channel into `out` (room for trunc((consumed + count)
// x out / in) - produced samples, at most count x out / in + 1); the number written.
int SpeechResamplerProcess(SpeechResampler* r, std::int16_t* out, const std::int16_t* in,
                           int count);
// Back to silence before the first sample.
void SpeechResamplerClear(SpeechResampler* r);

}  // namespace VELM_AACLIB_SDK
