#pragma once
// Waveform-substitution concealment of lost speech at the jitter buffer's output: a missing 10 ms
// is synthesised by repeating the last pitch period of the recent signal (two, then three
// periods for the second and third loss, fading by 0.2 per frame from the second loss on, silent
// from the seventh); the first good frame is cross-faded with the continued synthesis. Every
// good frame passes through the history and leaves delayed by the maximum overlap (3.75 ms).
// Lengths are those of the 8-kHz algorithm scaled by 2 at 16 kHz and by 6 at 48 kHz; other rates
// conceal with silence and pass good frames unchanged.
//
// All processing is mono 16-bit. Threads: the jitter buffer's output thread; no allocation.

#include <cstdint>

namespace VELM_AACLIB_SDK {

struct PlcParams {
  std::int32_t rate = 0;
  std::int32_t pitchMin = 0, pitchMax = 0, pitchSpan = 0;
  std::int32_t maxOverlap = 0, historyLength = 0;
  std::int32_t correlationLength = 0, correlationBuffer = 0;
  float minCorrelationPower = 0.0f;
  std::int32_t overlapIncrement = 0, frameSize = 0;
  float attenuationStep = 0.0f;
};

constexpr int kPlcMaxHistory = 2340;
constexpr int kPlcMaxOverlap = 180;
constexpr int kPlcMaxFrame = 480;

struct PlcState {
  std::int32_t erasureCount = 0;
  std::int32_t overlap = 0;
  std::int32_t offset = 0;
  std::int32_t pitch = 0;
  std::int32_t pitchBufferLength = 0;
  std::int32_t pitchBufferEnd = 0;    // index into the rate's pitch buffer
  std::int32_t pitchBufferStart = 0;  // index into the rate's pitch buffer
  std::int16_t history[3][kPlcMaxHistory] = {};
  float pitchBuffer[3][kPlcMaxHistory] = {};
  float save[3][kPlcMaxOverlap] = {};
  PlcParams params;
};

// One concealment frame (rate / 100 samples) into `out`, appended to the history.
void JitterStretchProcess(PlcState* state, std::int16_t* out, int rate);
// A good 10-ms chunk (rate / 100 samples, in place): cross-fades the end of a concealment into it
// and passes it through the history (delayed by the maximum overlap).
void PlcGoodFrame(PlcState* state, std::int16_t* frame, int rate);
void PlcSaveSpeech(PlcState* state, std::int16_t* frame, int rate);
void PlcGetSpeech(PlcState* state, std::int16_t* out, int count);
void PlcOverlapAddAtEnd(PlcState* state, std::int16_t* frame, const std::int16_t* concealment,
                        int count);
void PlcOverlapAddFloat(const float* left, const float* right, float* out, int count);
void PlcOverlapAdd(const std::int16_t* left, const std::int16_t* right, std::int16_t* out,
                   int count);
void PlcScaleSpeech(PlcState* state, std::int16_t* frame);

}  // namespace VELM_AACLIB_SDK
