#pragma once
// Pitch-period estimator on 160-sample frames of 16-bit speech at 8000 Hz (20 ms): the frame's
// mean is removed, two low-pass stages follow, and when the frame is loud enough the normalised
// correlation is searched over the lags 80..147, 40..79 and 20..39, preferring a shorter lag
// whose peak reaches 0.96 of the longer one's. The confidence of the last frame stays in the
// state (0 for a quiet frame); the gain control reads it as periodicity.
// Threads: one owner thread; no allocation (the state is large: keep it inside a heap owner).

#include <cstdint>

#include "libSpeechEngine/dsp/BandFilter.h"

namespace VELM_AACLIB_SDK {

constexpr int kFrameEnergyFrame = 160;

struct FrameEnergyState {
  BandFilter stage1;
  BandFilter stage2;
  std::int16_t history[2 * kFrameEnergyFrame] = {};  // the last 320 filtered samples
  std::int32_t enabled = 1;
  float energyThresholdDb = 30.0f;  // 10 log10 of the mean square, in 16-bit units
  float scoreThreshold = 0.62f;
  float score = 0.0f;
  // Further integer settings a configuring owner hands in; kept, not read by the analysis.
  std::int32_t settings[5] = {};
};

// Both stages as second-order Butterworth low-passes at `cutoffHz` (8000-Hz input), history
// cleared, the thresholds as given.
void FrameEnergyInit(FrameEnergyState* state, float cutoffHz, float energyThresholdDb,
                     float scoreThreshold);
// Both stages as the same direct-form IIR filter (count coefficients each, at most 16), history
// cleared, the thresholds and the integer settings as given.
void FrameEnergyConfigure(FrameEnergyState* state, const float* num, const float* den, int count,
                          float energyThresholdDb, float scoreThreshold,
                          const std::int32_t settings[5]);
// The lag of the frame's periodicity, or 0 (quiet, switched off, or not periodic enough).
int FrameEnergyAnalyze(FrameEnergyState* state, const std::int16_t* frame);

}  // namespace VELM_AACLIB_SDK
