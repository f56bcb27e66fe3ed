#pragma once
// Numeric models that rate what a user sees and hears, for statistics and quality reports.
//
// Packed video score (uint32): two scores of 5..50 (tenths of a five-point scale, 0 = none), the
// first in bits 0..7, the second in bits 8..15. Audio scores run 0..45. Class flags: bit 0 poor
// quality, bit 1 small picture, bit 2 stall. Source type 7 is the sub video (screen share).
//
// Pure functions; any thread.

#include <cstdint>

uint32_t QualityScore(int codecType, int frameType, int dataLength, int frameRate, int width,
                      int height, float qp, int multi, int sourceType);

uint32_t AdjustQualityByFluency(int multi, uint32_t packedScore, uint32_t intervalMs,
                                int sourceType, int sessionValue, int frameType, int frameBytes,
                                int motionSumX, int motionSumY, int motionCount, int width,
                                int height, int qp);

uint32_t ClassifyQuality(uint32_t packedScore, uint32_t intervalMs, int width, int height,
                         int sourceType);

// Reorders `scores`.
uint32_t AverageWorstScores(uint32_t* scores, int count, int sourceType);

uint32_t MajorityFlags(const uint32_t* flags, int count, int sourceType);
uint32_t MajorityFlags(const uint32_t* flags, int count);

// Codec ids of the audio models.
constexpr int kAudioCodecSilk = 0x1006;
constexpr int kAudioCodecAac = 0x100A;
constexpr int kAudioCodecOpus = 0x1021;

int AudioBitrateStep(int codecId, int sampleRate, double bitRateBps);
// `flags` is in-out (bit 0 network, bit 1 SILK narrow band, bit 2 below the minimum rate);
// `minimumKbps` receives the codec's minimum useful rate (0 when none or when below it).
uint32_t AudioQualityScore(int codecId, int sampleRate, double bitRateBps, double loss,
                           double jitter, uint32_t* flags, int* minimumKbps);
uint32_t WeightedAudioScore(int count, const int* weights, const uint32_t* scores, bool* valid);
