#pragma once
// The noise and tone generator: white noise (Gaussian or uniform), noise shaped by one of four
// fixed filters, a sine tone or a sweep, selected by a mode 0..10, alone or combined with a block
// of input. Levels are dB relative to 16-bit full scale.
//
// Set mode, levelDb and what the mode needs (toneHz, startOrDuration, sampleRate), call
// `GainCurveSetMode`, then process block after block. Seed, histories, phase and sweep counter
// continue until `ModeEffectReset`. A state that has no shaping filter for its mode (mode 10 at
// a rate without a coefficient set, on a fresh state) copies its input (silence without one).
// Threads: one owner thread per state; no allocation.

#include <cstdint>

namespace VELM_AACLIB_SDK {

struct ModeEffectState {
  std::int32_t seed = 13579;
  std::int32_t sweepCount = 0;
  std::int16_t xHistory[30] = {};
  float yHistory[30] = {};
  float phase = 0.0f;
  std::int32_t toneStarted = 0;
  const float* filterNum = nullptr;
  const float* filterDen = nullptr;
  std::int32_t denCount = 0;
  std::int32_t numCount = 0;
  float amplitude = 0.0f;
  float phaseStep = 0.0f;
  std::int32_t mode = 0;
  float levelDb = 0.0f;
  float toneHz = 0.0f;
  float startOrDuration = 0.0f;
  std::int32_t sampleRate = 8000;
  std::int32_t channels = 1;
  std::int32_t combine = 0;
};

void ModeEffectReset(ModeEffectState* state);
void GainCurveSetMode(ModeEffectState* state);
// `input` may be null; count covers both channels in stereo.
void ModeEffectProcess(ModeEffectState* state, const std::int16_t* input, int count,
                       std::int16_t* out);
float ModeEffectGaussNoise(ModeEffectState* state);
void ModeEffectFilter(std::int16_t* out, const std::int16_t* in, int n, float* yHistory,
                      std::int16_t* xHistory, const float* num, int numCount, const float* den,
                      int denCount);

}  // namespace VELM_AACLIB_SDK
