#pragma once
// The spectral frame processor: a frame-synchronous short-time spectral suppressor for 16-bit
// mono PCM. It removes stationary noise from its first input (minimum-statistics noise tracker,
// gain on 24 Bark bands, at most 20 dB of suppression without a second input) and, given the
// echo canceller's echo estimate as second input in suppression mode 1, also suppresses the
// residual echo and fills suppressed bins with comfort noise.
//
// Each call consumes one frame of L samples and gives L samples delayed by n - L (the window
// overlap); at 48 kHz the driver runs 16-ms blocks and adds 576 samples of delay. The record is
// large (about 230 KB): owners keep it on the heap, call `FftFrameProcInit` when rate or frame
// duration changes, and use it from one processing thread. No allocation per frame.
//
// Configurations: 8000, 16000, 32000 Hz with 10- or 20-ms frames, and 48000 Hz with 20 ms; any
// other pair leaves a cleared record on which `FftFrameProcess` answers -1.

#include <cstdint>

#include "libSpeechEngine/dsp/RealFft.h"

namespace VELM_AACLIB_SDK {

constexpr int kFftFrameMaxN = 1024;
constexpr int kFftFrameMaxBins = 513;
constexpr int kFftFrameBands = 24;

struct FftFrameProc {
  std::int32_t frameCount = 0;
  std::int32_t sampleRate = 0;
  float window[kFftFrameMaxN] = {};
  std::int16_t windowLength = 0, frameLength = 0, fftLength = 0;
  float inputHistory[kFftFrameMaxN] = {};
  float referenceHistory[kFftFrameMaxN] = {};
  float outputAccumulator[kFftFrameMaxN] = {};
  std::int16_t bins = 0;
  std::int16_t frameDuration = 0;
  // Band mapping: one entry per bin (10 ms) or per bin pair (20 ms).
  std::int16_t bandLeft[257] = {}, bandRight[257] = {};
  float bandLeftWeight[257] = {}, bandRightWeight[257] = {};
  std::int32_t bandEntries = 0;
  std::int32_t binsPerEntry = 1;
  float noiseEstimate[kFftFrameMaxBins] = {};
  float smoothedNoise[kFftFrameMaxBins] = {};
  float smoothedPower[kFftFrameMaxBins] = {};
  float subWindowMinima[8][kFftFrameMaxBins] = {};
  float powerToMinimum[kFftFrameMaxBins] = {};
  float maxSmoothing = 0.98f;
  float smoothingCorrection = 0.98f;
  std::int32_t subWindows = 8;
  std::int32_t framesPerSubWindow = 10;
  std::int32_t subWindowCounter = 10;
  std::int32_t currentSubWindow = 0;
  float minimum[kFftFrameMaxBins] = {};
  std::int32_t newMinimum[kFftFrameMaxBins] = {};
  std::int32_t localMinimum[kFftFrameMaxBins] = {};
  std::int32_t gateCounter = 0;
  float powerFloor = 10737.418f;
  float overestimation = 1.4f;
  float presenceThreshold = 2.4f;
  float referenceSmoothed[kFftFrameMaxBins] = {};
  float echoEstimate[kFftFrameMaxBins] = {};
  float bandSpeechProbability[kFftFrameBands] = {};
  float smoothedPriorSnr[kFftFrameBands] = {};
  float echoFloorDb = -70.0f;
  float noiseFloorDb = -20.0f;
  float previousSpeech[kFftFrameBands] = {};
  float smoothedAbsence[kFftFrameBands] = {};
  float frameSnrThresholdDb = -10.0f;
  std::uint32_t noiseSeed = 0;
  float nearEnergy = 0.0f, mixedEnergy = 0.0f;
  float echoLossDb = 0.0f, smoothedEchoLossDb = 0.0f;
  float residualSum = 0.0f, noiseSum = 0.0f, powerSum = 0.0f;
  float residualPower[kFftFrameMaxBins] = {};
  float bandPower[kFftFrameMaxBins] = {};
  float noiseBandSum = 0.0f, speechBandSum = 0.0f;
  float comfortLevel[kFftFrameMaxBins] = {};
  float periodMinimum[kFftFrameMaxBins] = {};
  std::int32_t periodCounter = 0;
  std::int32_t suppressionMode = 0;
  std::int32_t echoCancelled = 0;
  std::int32_t noiseEstimation = 1;
  std::int32_t doubleTalkState = 0, doubleTalkCounter = 1;
  float previousBandOutput[kFftFrameBands] = {};
  std::int32_t onsetCount = 0;
  std::int32_t capCount = 0;
  float softReference[kFftFrameMaxN] = {};
  float magnitudeReference[kFftFrameMaxN] = {};
  FftState transform;
  float bandGainSum = 0.0f;
  float snrDb = 0.0f;
  float noiseLevelDb = 0.0f;
  // 48-kHz re-blocking: 768-sample blocks, 576 zero samples staged at the start.
  std::int32_t blockPhase = 0;
  std::int32_t blockFill = 0;
  std::int16_t nearBlock[768] = {};
  std::int16_t farBlock[768] = {};
  std::int16_t outputRing[1536] = {};
  std::int32_t ringWrite = 0, ringRead = 0;
  // Comfort-noise phase indices of the last frame (lowest and highest), for diagnostics.
  std::int32_t lastNoiseIndexMin = 0, lastNoiseIndexMax = 0;
};

// Clears the record and sets the configuration for the rate and frame duration (ms).
void FftFrameProcInit(FftFrameProc* s, int sampleRate, int durationMs);
// One frame of L samples; `reference` may be null (noise suppression only); `out` may equal
// `in`. 0, or -1 (output untouched) for an unusable record.
int FftFrameProcess(FftFrameProc* s, const std::int16_t* in, const std::int16_t* reference,
                    std::int16_t* out);
// The gain stage on the frame's power spectrum; leaves the gained spectrum in `spectrum`.
void FftFrameGain(const float* power, const float* noise, const float* echo, float* bandProbability,
                  FftFrameProc* s, float* spectrum);
// Any number of samples: at 48 kHz through 768-sample blocks and the output ring, otherwise one
// frame per call (count must equal L). Without a reference the blocks run noise-only.
void FftFrameProcRun(FftFrameProc* s, const std::int16_t* in, const std::int16_t* reference,
                     std::int16_t* out, int count, std::int32_t* echoCancelled);

// Band mapping of the record's configuration.
void BinsToBands(const FftFrameProc* s, const float* bins, float bands[kFftFrameBands]);
void BandsToBins(const FftFrameProc* s, const float bands[kFftFrameBands], float* bins);
// Packed spectrum: DC cleared, Nyquist times gains[count - 1], bins 1..count-2 both parts times
// gains[k].
void ApplyBinGains(float* spectrum, const float* gains, int count);
float SumFloats(const float* values, int count);
// The element at index count / 2 after sorting a copy (count at most 1024).
float MedianFloats(const float* values, int count);
// exp(E1(k / 100) / 2) for k = 1..511, 0 at 0 and 1.0 at 512.
const float* FftFrameGainTable();

}  // namespace VELM_AACLIB_SDK
