#pragma once
// Binary band fingerprints: per hop of 64 samples, one 32-bit word whose bit b tells whether the
// energy step between bands b and b + 1 grew against the previous hop (33 log-spaced bands of a
// 256-sample Hann-windowed frame), and optionally a level in dB. Two analysers fed with two
// signals make a pair whose words can be compared hop by hop: the echo canceller's delay
// detector and the mixer's acoustic-loop detection use them.
//
// Also the general analysis framer: a window of N floats and the keeping of the last N - hop
// samples, so a frame of N samples can be taken every hop.
//
// All state lives in caller-owned records (large: keep them on the heap or inside a heap owner);
// nothing is allocated per call. Threads: one owner thread per record.

#include <cstdint>

#include "libSpeechEngine/dsp/LevelMeter.h"
#include "libSpeechEngine/dsp/RealFft.h"
#include "libSpeechEngine/dsp/Resampler.h"

namespace VELM_AACLIB_SDK {

// 40 ms at 48000 Hz (the formant shifter's analysis frame); the fingerprints use 256.
constexpr int kAnalysisMaxLength = 1920;
constexpr int kFingerprintFrame = 256;
constexpr int kFingerprintHop = 64;
constexpr int kFingerprintBands = 33;
// Analysis-rate samples waiting for a hop; input is converted in pieces that keep below it.
constexpr int kFingerprintFifo = 4096;

// Window types of the framer.
enum : std::int32_t { kAnalysisHann = 0, kAnalysisHamming = 1, kAnalysisTriangular = 2 };

struct AnalysisFramer {
  std::int32_t windowType = kAnalysisHann;
  std::int32_t length = 0;  // N, 2 .. kAnalysisMaxLength, set by the owner
  float window[kAnalysisMaxLength] = {};
  std::int16_t history[kAnalysisMaxLength] = {};  // the kept N - hop samples, oldest first
};

// Fills the window for the framer's type and length (Hann 0.5 - 0.5 cos(2 pi i / (N - 1)),
// Hamming 0.54 - 0.46 cos(..), triangular) and clears the kept samples. A length outside
// 2 .. kAnalysisMaxLength leaves a zero window.
void AnalysisWindowBuild(AnalysisFramer* framer);
// frame[j] = window[j] x (the kept N - hop samples, then the hop new ones); keeps the newest
// N - hop samples. hop 1 .. N.
void AnalysisFrameTake(AnalysisFramer* framer, const std::int16_t* samples, int hop, float* frame);

// Analysis modes: 0 16000 Hz up to 6000 Hz; 1 5535 Hz up to 5500 Hz; 2 691 Hz up to 2000 Hz.
struct FingerprintAnalyser {
  std::int32_t mode = 0;
  std::int32_t inputRate = 0;
  std::int32_t analysisRate = 0;
  float topHz = 0.0f;
  bool convert = false;
  Resampler converter;  // input rate -> analysis rate, linear (quality 5), mono
  LevelMeter meter;
  std::int32_t edges[kFingerprintBands + 1] = {};  // bin index of each band edge
  std::int16_t fifo[kFingerprintFifo] = {};
  std::int32_t fifoCount = 0;
  std::int32_t warmUp = 0;  // samples analysed, up to one frame
  float previous[kFingerprintBands] = {};
  std::int32_t levelTracking = 0;
  AnalysisFramer framer;
  FftState fft;
};

// Sets up an analyser for a mode (0, 1, 2; others act as 0) and an input rate; level tracking 1
// makes every hop also give a level (the mean of its 64 falling-peak sample levels, dB).
void FingerprintAnalyserInit(FingerprintAnalyser* analyser, int mode, int inputRate,
                             int levelTracking);
// Analyses `count` input samples. Writes one level per completed hop (with level tracking) and
// one word per completed hop from the fourth on (the first three only fill the frame); at most
// `capacity` of each: hops beyond it are analysed but not reported. Counts start at 0.
void FingerprintAnalyse(FingerprintAnalyser* analyser, const std::int16_t* samples, int count,
                        std::uint32_t* words, int* wordCount, float* levels, int* levelCount,
                        int capacity);

// Two analysers with level tracking on and the comparison values derived from the caller's:
// window count c (hops compared), lower edge f0 (Hz: bands below it are left out), bit-error
// fractions x1 and x2, and the longest delay in ms.
struct FingerprintPair {
  FingerprintAnalyser a;  // the reference (far end)
  FingerprintAnalyser b;  // the signal searched for it (near end)
  std::int32_t ignoredBands = 0;  // b0
  std::int32_t limit1 = 0;        // trunc((1 - x1) (32 - b0) c)
  std::int32_t limit2 = 0;        // trunc((1 - x2) (32 - b0) c)
  std::int32_t maxHops = 0;       // B's analysis rate x ms / 1000 / 64
  std::int32_t window = 0;        // c
  float invWindow = 0.0f;
  std::int32_t counter1 = 0, counter2 = 0;
};

void FingerprintDetectorInit(FingerprintPair* pair, int mode, int rateA, int rateB, int c,
                             float f0, float x1, float x2, float ms);

}  // namespace VELM_AACLIB_SDK
