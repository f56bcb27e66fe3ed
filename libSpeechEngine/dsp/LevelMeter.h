#pragma once
// A falling peak-level meter in dB relative to 16-bit full scale (magnitude 32768 = 0 dB) and the
// process-wide decibel table it reads.
//
// The level follows rising peaks at once and falls linearly in dB by `decay` per output value
// (80 dB over `fallTimeMs`); there is no floor. The owner fills level (-150 before first use),
// channels (1, or 2 for interleaved stereo; any other value makes measurements do nothing),
// sampleRate and fallTimeMs, then calls `LevelMeterInit`.
//
// Threads: a meter belongs to one processing thread. The table is built once (first
// `LevelMeterInit` in the process) and read-only afterwards.

#include <cstdint>

namespace VELM_AACLIB_SDK {

struct LevelMeter {
  float level = -150.0f;
  float decay = 0.0f;
  std::int32_t channels = 1;
  std::int32_t sampleRate = 0;
  float fallTimeMs = 0.0f;
};

constexpr int kLevelDbTableSize = 32769;

// Entry i: 20 log10(i / 32768); entry 0 is minus infinity. Builds the table on first use.
const float* LevelDbTable();

// decay = 80000 / (sampleRate x fallTimeMs); builds the table when it is not yet built.
void LevelMeterInit(LevelMeter* meter);
// One level per sample (mono) or per frame (stereo: count / 2 values) into `levels`.
void LevelMeterPeakDb(LevelMeter* meter, const std::int16_t* samples, int count, float* levels);
// The same for 32-bit sums, which may pass full scale (positive levels).
void LevelMeterPeakDbWide(LevelMeter* meter, const std::int32_t* samples, int count, float* levels);

}  // namespace VELM_AACLIB_SDK
