#pragma once
// The mixing limiter: sums up to 20 weighted 16-bit inputs, measures the sum's falling peak
// level, maps each level through a piecewise-linear gain curve in dB, smooths the linear gain
// with a fast attack (1 ms) and a slow release (130 ms) and writes the product saturated to 16
// bits. With one input it is a soft volume limiter; the gain control builds its own curve into
// an embedded context.
//
// Curves: two knees, the first at (Y, Y), the second on the unity line just above it, the top
// segment rising to (0 dB, X); curve set 3 (or `LimiterResetDefaults`) pulls levels beyond the
// ceiling crossing to exactly 0 dBFS.
//
// State carried between blocks: smoothedGain, lastTargetGain and the meter's level. A reset
// rebuilds curve and coefficients and keeps those. Blocks longer than 2112 samples are processed
// in pieces of 2112 with the same result.
// Threads: a context is used by one processing thread at a time; no locks, no allocation while
// processing.

#include <cstdint>

#include "libSpeechEngine/dsp/LevelMeter.h"

namespace VELM_AACLIB_SDK {

constexpr int kLimiterMaxBlock = 2112;
constexpr int kLimiterMaxInputs = 20;

struct LimiterContext {
  float smoothedGain = 1.0f;
  float lastTargetGain = 1.0f;
  float kneeLevels[8] = {};
  float segSlopeMinusOne[9] = {};
  float segOffset[9] = {};
  float ceilingCrossLevel = -1.0f;
  std::int32_t segKneeCount = 0;
  float attackKeep = 0.0f, attackCoef = 0.0f;    // 1 - A and A
  float releaseKeep = 0.0f, releaseCoef = 0.0f;  // 1 - R and R
  std::int32_t passThrough = 0;
  std::int32_t tapSelect = 0;  // 0 none, 1 gain dB, 2 target gain, 3 smoothed gain
  std::int32_t workChannels = 0;
  float lowSlope = 1.0f;
  float ceiling = 0.0f;
  float kneePoints[8][2] = {};  // (input dB, output dB)
  std::int32_t kneeCount = 0;
  std::int32_t workSampleRate = 0;
  float attackMs = 1.0f;
  float releaseMs = 130.0f;
  std::int32_t hardCeiling = 0;
  LevelMeter meter;
  std::int32_t channels = 1;
  std::int32_t sampleRate = 0;
  std::int32_t mixOnly = 0;
  std::int32_t inputCount = 1;
  float inputGains[kLimiterMaxInputs] = {};
  std::int32_t levelOut = 0;  // -1: `extra` receives the level track, else it is the tap buffer
  std::int32_t curveSet = 0;
};

struct LimiterHandle {
  LimiterContext* context = nullptr;
  std::int32_t sampleRate = 0;
  std::int32_t channels = 0;
  std::int32_t bitsPerSample = 0;
  float inputGains[2] = {};
};

// A heap context configured for 48000 Hz stereo with two unity inputs (context null when memory
// runs out).
void LimiterCreate(LimiterHandle* handle);
void LimiterFree(LimiterHandle* handle);
// 8000, 16000 and 48000 Hz only (-1 otherwise, context unchanged): channels, rate, two inputs
// with these gains, curve set 1 (2 when a gain exceeds 1.0), then `LimiterReset`; 0.
int LimiterInit(LimiterContext* context, int sampleRate, int channels, float gain0, float gain1);
void LimiterReset(LimiterContext* context);
void LimiterResetDefaults(LimiterContext* context);
void LimiterBuildCurve(LimiterContext* context);
// inputs: inputCount blocks of `count` samples; out: `count` samples.
void LimiterProcess(LimiterContext* context, const std::int16_t* const* inputs, int count,
                    std::int16_t* out, float* extra);
// The gain stage alone on 16-bit samples with caller-measured levels (no hard ceiling).
void LimiterApplyPcm16(LimiterContext* context, const std::int16_t* samples, const float* levels,
                       int count, std::int16_t* out, float* tap);
// The gain stage on 32-bit sums, with the hard ceiling.
void LimiterApplyWide(LimiterContext* context, const std::int32_t* samples, const float* levels,
                      int count, std::int16_t* out, float* tap);
void LimiterSmoothGain(const float* targets, float* smoothed, float* smoothedGain,
                       float* lastTargetGain, int n, float attackKeep, float attackCoef,
                       float releaseKeep, float releaseCoef);

}  // namespace VELM_AACLIB_SDK
