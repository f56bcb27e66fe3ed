#pragma once
// The HLS stage of the pre-processing node: while the input stays loud (smoothed level above
// -10 dB for a while) a two-weight adaptive canceller predicts the input from a band-passed and
// a delayed copy of the reference; when the prediction removes most of the input for several
// frames, the residual replaces the input for a hold time.
//
// Per frame (mono 16-bit): the run counter rises by 3 on a loud frame and falls by 1 on a quiet
// one, and the frame is processed once it passes 50 (so from a counter of 0 the 17th loud frame
// is the first to adapt); the reduction counter rises by 4 (residual 30 dB or more below the
// input) or 1 and, past 20, starts a hold of 50 frames during which the residual is output.
//
// The owner stores frame duration (ms), rate and channels before `PrepDspInit`.
// Threads: one owner thread; no allocation.

#include <cstdint>

#include "libSpeechEngine/PcmBuffers.h"
#include "libSpeechEngine/dsp/BandFilter.h"
#include "libSpeechEngine/dsp/LevelMeter.h"

namespace VELM_AACLIB_SDK {

constexpr int kPrepDspMaxFrame = 1920;

struct PrepDspState {
  BandFilter reference;  // first stage: the reference's band
  BandFilter input;      // second stage: the input aligned with the first
  PcmDelayLine delay;
  LevelMeter inMeter;
  LevelMeter outMeter;
  std::int32_t durationMs = 20;
  std::int32_t sampleRate = 16000;
  std::int32_t channels = 1;
  float w1 = 0.0f, w2 = 0.0f;
  double p1 = 0.0, p2 = 0.0;
  float smoothedLevel = -150.0f;
  std::int32_t runCounter = 0;
  std::int32_t reductionCounter = 0;
  std::int32_t holdCounter = 0;
};

void PrepDspInit(PrepDspState* state, float parameter);
// `count` mono samples; `out` may equal `input`.
void PrepDspProcess(PrepDspState* state, const std::int16_t* reference, const std::int16_t* input,
                    int count, std::int16_t* out);

}  // namespace VELM_AACLIB_SDK
