#pragma once
// Long-term statistics of a capture stream's level: per-block mean and peak levels with a noise
// floor and a speech decision, a 40-bin histogram of short-term levels (1-dB bins from 0 dB down
// to -39 dB and below), the active speech level drawn from it, and a score from 0 to about 5.
// The gain control keeps one record for its input; the pre-processing node and the topology's
// statistics report the results as the "PESV" values.
//
// Sentinels: 1234.0 when no block has been added, 12345.0 when no bin qualifies and the last
// one is empty; `PesvCalcLevelScore` passes them through as the level with a score of 0.
// Threads: the owner's processing thread; no allocation.

#include <cstdint>

#include "libSpeechEngine/dsp/BandFilter.h"
#include "libSpeechEngine/dsp/LevelMeter.h"

namespace VELM_AACLIB_SDK {

constexpr float kSpeechLevelNoBlocks = 1234.0f;
constexpr float kSpeechLevelNoBin = 12345.0f;

struct SpeechLevelBlockState {
  LevelMeter meter;  // fall time 300 ms
  float meanLevel = -150.0f;
  float peakLevel = -140.0f;
  float firstHalfMean = -150.0f;
  float secondHalfMean = -150.0f;
  float floor = -95.0f;
  std::int32_t floorIndex = 0;
  float floorValues[100] = {};
  std::int32_t decision = 0;
  std::int32_t hang = 0;
};

struct SpeechLevelRecord {
  std::uint32_t frames = 0;
  float ringTotal = 0.0f;
  float ring[3] = {};
  float binMean[40] = {};
  std::uint32_t binCount[40] = {};
  std::int32_t ringPos = 0;
  std::int32_t sampleRate = 16000;
  std::int32_t ringLen = 3;
  LevelMeter meterFast;  // fall time 100 ms
  SpeechLevelBlockState blockStats;
  std::int32_t enabled = 1;
  DcRemoveState dc;
  std::int32_t channels = 1;
  std::int32_t dcOn = 0;
};

// With sampleRate, channels and dcOn set by the owner.
void SpeechLevelInit(SpeechLevelRecord* record);
// Adds one block (DC is removed from it in place when dcOn is set).
void SpeechLevelUpdate(SpeechLevelRecord* record, std::int16_t* samples, int count);
float SpeechLevelFromHistogram(const SpeechLevelRecord* record);
// The active level and its score; the peak outputs are always -150 and 0.
void PesvCalcLevelScore(const SpeechLevelRecord* record, float* level, float* score,
                        float* peakLevel, float* peakScore);
float PesvLevelScore(float level);
void SpeechLevelBlockStats(SpeechLevelBlockState* stats, const std::int16_t* samples, int count);

// The speech decision: state word s and hangover h carry over between blocks; a = noise floor,
// b and c = mean levels of the block's halves, d = block level (dB). 1 for speech.
int SpeechThresholdUpdate(std::int32_t* s, std::int32_t* h, float a, float b, float c, float d);
// Noise-floor tracker over windows of `window` values (at most 120).
void AgcNoiseFloorTrack(float* floor, std::int32_t* index, float* values, int window, float level);

}  // namespace VELM_AACLIB_SDK
