#pragma once
// Comfort noise for frames without input: the stage keeps a short history of the frames it sees
// and writes noise at the configured level into frames flagged as carrying no input, so a mix
// that runs dry does not fall into digital silence. Set up with the mix rate, channels, a 300-ms
// time constant and the level in dB (relative to 16-bit full scale).
//
// Threads: one owner processing thread; no allocation after setup.

#include <cstdint>

#include "libSpeechEngine/dsp/Agc.h"

namespace VELM_AACLIB_SDK {

constexpr int kDtxCngHistoryFrames = 8;
constexpr int kDtxCngMaxFrame = 1920;  // 20 ms of 48000-Hz stereo

struct DtxCngState {
  AgcWeightingCore core;  // time constant, level window and the noise generator
  std::int16_t history[kDtxCngHistoryFrames][kDtxCngMaxFrame] = {};
  std::int32_t historyLength[kDtxCngHistoryFrames] = {};
  std::int32_t historyIndex = 0;
  std::int32_t framesSeen = 0;
  std::int32_t framesFilled = 0;
  bool ready = false;
};

// Rate, channels, time constant (ms) and level (dB); the generator is the comfort-noise mode.
void DtxCngSetup(DtxCngState* state, int sampleRate, int channels, float timeConstantMs,
                 float levelDb);
// `samples` counts both channels. A frame without input gets comfort noise added to what it
// holds; other frames pass unchanged. `out` may equal `in`.
void DtxCngProcess(DtxCngState* state, const std::int16_t* in, int samples, std::int16_t* out,
                   int noInput);

}  // namespace VELM_AACLIB_SDK
