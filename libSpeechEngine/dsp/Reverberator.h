#pragma once
// A Schroeder reverberator for 16-bit PCM: four feedback combs in parallel (30, 35, 40 and 45
// ms), summed, then two all-pass sections (gain 0.7) in series, mixed with the dry signal.
// Mono or interleaved stereo; each channel keeps its own histories, which carry the tail from
// block to block (only the owner clears them; ReverbInit leaves them alone).
//
// Comb (form 0): y[n] = x[n] + g y[n - L]; (form 1): y[n] = x[n - L] + g y[n - L], with
// L = (int)(delay + 1) - 1 and g = 10^(-3 x delay ms / T). All-pass: y[n] = g x[n] + x[n - L]
// - g y[n - L]. Output: x dry + y wet, saturated to 16 bits, else truncated toward zero.
// Rates up to 48000 Hz, all-pass delays up to 5 ms; longer blocks than 1056 samples per channel
// run in pieces. Channel counts other than 1 and 2 pass the input unchanged.
//
// Threads: one owner thread; a record is owned by value.

#include <cstdint>

namespace VELM_AACLIB_SDK {

constexpr int kReverbMaxBlock = 1056;

struct ReverbChannelHistory {
  std::int16_t combIn[4][2160] = {};
  float combOut[4][2160] = {};
  float allpassIn[2][240] = {};
  float allpassOut[2][240] = {};
};

struct Reverberator {
  // Set by the owner before ReverbInit.
  float dry = 1.0f;
  float wet = 0.0f;
  float allpassMs1 = 0.0f;
  float allpassMs2 = 0.0f;
  std::int32_t reverbTimeMs = 1000;
  std::int32_t combForm = 0;
  std::int32_t channels = 1;
  std::int32_t rate = 48000;
  // Derived.
  float combDelay[4] = {};
  float allpassDelay1 = 0.0f;
  float allpassDelay2 = 0.0f;
  float combGain[4] = {};
  float allpassGain1 = 0.7f;
  float allpassGain2 = 0.7f;
  ReverbChannelHistory history[2];
};

void ReverbInit(Reverberator* rev);
// n interleaved samples; out may equal in.
void ReverbProcess(Reverberator* rev, const std::int16_t* in, int n, std::int16_t* out);
// As ReverbProcess with per-frame dry and wet gains.
void ReverbProcessRamped(Reverberator* rev, const std::int16_t* in, int n, std::int16_t* out,
                         const float* dryGains, const float* wetGains);

// y[n] = x[n - (dx - 1)] + g y[n - (dy - 1)], with the last dx - 1 inputs and dy - 1 outputs of
// earlier blocks in the histories (oldest first).
void CombFilterBlock(float g, float* out, const std::int16_t* in, int count, float* outHistory,
                     std::int16_t* inHistory, int dx, int dy);
// y[n] = g x[n] + x[n - (dx - 1)] - g y[n - (dy - 1)].
void AllpassBlock(float g, float* out, const float* in, int count, float* outHistory,
                  float* inHistory, int dx, int dy);

}  // namespace VELM_AACLIB_SDK
