#pragma once
// The echo canceller instance: its block canceller (far-end queue, 64-sample block queues, far
// history, delay estimators), adaptive filter, spectral post-processor, edge rate converters,
// activity detectors and statistics.
//
// All audio is 16-bit mono PCM. Internally the canceller runs at 8000 or 16000 Hz on 64-sample
// blocks gathered from 10-ms pieces (80 or 160 samples); the far, capture and output signals
// may each run at 8000, 16000, 32000, 44100, 48000 or 96000 Hz.
//
// Order: Aecmaec_Create, Aecmaec_Init, then any interleaving of Aecmaec_BufferFarend and
// processing, Aecmaec_GetStats at any time, Aecmaec_Free last. Threads: no lock; the owner
// serialises every call on one instance. All memory is allocated by Aecmaec_Create.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "libSpeechEngine/AecmRingBuf.h"
#include "libSpeechEngine/aecmaec/Fingerprint.h"
#include "libSpeechEngine/dsp/FftFrameProc.h"
#include "libSpeechEngine/dsp/ModeEffect.h"
#include "libSpeechEngine/dsp/SpeechResampler.h"

namespace VELM_AACLIB_SDK {

// Last-error words of the block canceller.
constexpr std::int32_t kAecmErrInit = 12000;
constexpr std::int32_t kAecmErrUninitialised = 12002;
constexpr std::int32_t kAecmErrNullPointer = 12003;
constexpr std::int32_t kAecmErrBadParameter = 12004;
constexpr std::int16_t kAecmInitCheck = 42;

constexpr int kAecmFarQueueSamples = 4000;
constexpr int kAecmFrameQueueSamples = 144;  // 80 + 64
constexpr int kAecmBlock = 64;
constexpr int kAecmTransform = 128;
constexpr int kAecmBins = 65;
constexpr int kAecmWorkSamples = 960;      // converted far audio per call, band-rate work buffers
constexpr int kAecmInternalCapture = 320;  // capture at the internal rate per call
constexpr int kAecmLongHistory = 500;
constexpr int kAecmShortHistory = 200;
constexpr int kFingerprintHistoryMax = 105600;
// Offsets one fingerprint search compares (the far history is trimmed to D + W1 <= 185).
constexpr int kFingerprintHistoryMaxSearch = 256;

// Sample activity detector: envelopes and floor with hysteresis.
struct AecmLevelDetector {
  float a = 0, b = 0, c = 0, k1 = 0, k2 = 0, d = 0;  // coefficients
  float e = 0, s = 0, f = 0, p = 0;                  // fast, slow, floor, peak
  std::int32_t decision = 0;
};

struct AecmBinaryDelayEstimator {
  std::int32_t* meanBitCounts = nullptr;      // H + 1, Q9
  std::int32_t* bitCounts = nullptr;          // H
  std::uint32_t* binaryFarHistory = nullptr;  // H, newest first
  std::int32_t* farBitCounts = nullptr;       // H
  std::uint32_t binaryNearHistory[1] = {};
  std::int32_t minimumProbability = 16384;
  std::int32_t lastDelayProbability = 16384;
  std::int32_t lastDelay = -2;
  std::int32_t historySize = 0;
  std::int32_t nearHistorySize = 1;
  std::int32_t robustValidation = 1;
  std::int32_t allowedOffset = 0;
  std::int32_t lastCandidate = -2;
  std::int32_t compareDelay = 0;
  std::int32_t candidateHits = 0;
  float* histogram = nullptr;  // H + 1
  float lastDelayHistogram = 0.0f;
};

struct AecmDelayEstimator {
  std::int32_t* meanFarSpectrum = nullptr;   // 65, Q15
  std::int32_t* meanNearSpectrum = nullptr;  // 65, Q15
  std::int32_t farInitialised = 0;
  std::int32_t nearInitialised = 0;
  std::int32_t spectrumSize = kAecmBins;
  std::int32_t firstBand = 0;
  std::int32_t lastBand = 0;
  AecmBinaryDelayEstimator* binary = nullptr;
};

// Fingerprint delay detector: far and near fingerprints per hop (about 11.56 ms) compared over a
// window of hops; its delay has priority over the binary estimator's once found.
struct FingerprintDelayDetector {
  ModeEffectState dither;              // uniform noise at -85 dB added to the far copy
  FingerprintPair pair;                // a: far, b: near; mode 1 (5535 Hz)
  std::int32_t* farHistory = nullptr;  // oldest first, at most D + W1 kept
  std::int32_t farCount = 0;
  std::int32_t* nearHistory = nullptr;  // oldest first, at most W1 kept
  std::int32_t nearCount = 0;
  std::uint8_t levelWindow[256] = {};
  std::int32_t levelIndex = 0;
  std::int32_t levelSum = 0;
  std::int32_t levelLength = 0;
  float levelReciprocal = 0.0f;
  float loudFraction = 0.0f;  // q of the last hop
  std::int32_t maxDelay = 0;  // D, hops
  std::int32_t w0 = 6, w1 = 0, w2 = 0, window = 0;
  float r1 = 0.0f, r2 = 0.0f;
  std::int32_t ignoredBits = 0;
  std::int32_t t1 = 0, t2 = 0;
  std::int32_t loudRun = 0, quietRun = 0;
  std::int32_t found = 0;
  std::int32_t currentDelay = -123;  // hops
  std::int32_t checked = 0;
  float reportedDelayMs = -123.0f;
  std::int32_t longHistory = 0;
};

struct BlockAdaptiveFilter {
  static constexpr int kN = kAecmBlock, kK = kAecmTransform, kM = 8, kBins = kAecmBins;
  std::int32_t blockLength = kN, transformLength = kK, partitions = kM;
  std::int32_t blockCount = 0;
  std::int32_t adapted = 0;
  std::int32_t divergenceCount = 0;
  std::int32_t rate = 0;
  float spectralAverage = 0.0f, beta0 = 0.0f, betaMax = 0.0f;
  float leak = 0.0f;
  float d[kN] = {};
  float x[kK] = {};
  float E[kK] = {};
  float X[(kM + 1) * kK] = {};
  float W[kM * kK] = {};
  float farPower[kBins] = {}, errorPower[kBins] = {};
  float stepMask[kBins] = {};
  float Eh[kBins] = {}, Yh[kBins] = {};
  float Pey = 1.0f, Pyy = 1.0f;
  float partitionWeights[kM] = {};
  float farMemory = 0.0f, nearMemory = 0.0f, outputMemory = 0.0f;
  float emphasis = 0.9f;
  float totalFarPower = 0.0f, totalEchoPower = 0.0f;
  std::int32_t latched = 0, warmUp = 1, latchedCount = 0, hold = 0, previousLatched = 0, mute = 1;
  std::int32_t resetRequest = 0;
};

struct AecmCore {
  AecmRingBuf* farFrameQueue = nullptr;
  AecmRingBuf* nearFrameQueue = nullptr;
  AecmRingBuf* cancelledQueue = nullptr;
  AecmRingBuf* estimateQueue = nullptr;
  std::int16_t rateMultiple = 1;
  AecmDelayEstimator* delayEstimator = nullptr;
  std::int16_t* farHistory = nullptr;  // H blocks of 64
  std::int32_t farHistoryWrite = 0;
  std::int32_t blockCounter = 0;
  alignas(32) std::int16_t farWindow[kAecmTransform] = {};
  alignas(32) std::int16_t nearWindow[kAecmTransform] = {};
  std::int32_t lastCandidateDelay = 0, appliedDelay = 0, stabilityCount = 0, delayLocked = 0,
               heldDelay = 0;
  std::int16_t delayChanged = 1;
  FingerprintDelayDetector* fingerprint = nullptr;
  std::int16_t alignedFar[5][kAecmBlock] = {};
  std::int32_t alignedSlot = 0;
  std::int32_t rate = 0;
  std::int32_t historySize = 0;
  std::int32_t delayMode = 1;
  std::int32_t longHistory = 0;
};

struct AecmInstance {
  std::int32_t rate = 0;
  std::int16_t savedFar[2][80] = {};
  std::int16_t initCheck = 0;
  AecmRingBuf* farQueue = nullptr;
  const std::int16_t* alignedFar = nullptr;
  std::int32_t lastError = 0;
  AecmCore* core = nullptr;
};

using AecmConverterInit = int (*)(SpeechResampler*, int, int);
using AecmConverterProcess = int (*)(SpeechResampler*, std::int16_t*, const std::int16_t*, int);
using AecmConverterClear = void (*)(SpeechResampler*);

struct AecmaecInstance {
  std::int32_t farRate = 0, captureRate = 0, outputRate = 0;
  AecmInstance* canceller = nullptr;
  BlockAdaptiveFilter* filter = nullptr;
  FftFrameProc* spectral = nullptr;
  std::int32_t internalRate = 0;
  std::int32_t bandRate = 0;
  float splitState[44] = {};
  float mergeState[44] = {};
  SpeechResampler farConverter, captureToBand, bandToOutput, captureToInternal;
  AecmConverterInit converterInit = nullptr;
  AecmConverterProcess converterProcess = nullptr;
  AecmConverterClear converterClear = nullptr;
  AecmLevelDetector farDetector;
  // Far flags: active this frame, armed (ever loud), latched, strong run, weak run.
  std::int32_t farActive = 0, farArmed = 0, farLatched = 0, strongRun = 0, weakRun = 0;
  std::int16_t highBandDelay[48 + 160] = {};
  AecmLevelDetector nearDetector;
  std::int32_t nearActive = 0;
  const std::int16_t* internalCapturePtr = nullptr;
  std::int16_t internalCapture[kAecmInternalCapture] = {};
  // Statistics accumulators: speech level, echo level and noise trackers (dB), counts and sums.
  float speechLevel = -30.0f, echoLevel = -30.0f, noiseLevel = -30.0f;
  std::int32_t nearOnlyCount = 0, echoCount = 0, snrCount = 0, farActiveCalls = 0;
  double nearOnlySum = 0.0, echoSum = 0.0, snrSum = 0.0;
  std::int32_t speechKnown = 0, echoKnown = 0;
  // SpeechE, EchoE, SEDiff, SNR, NoiseE, ECDS and four words at 0.
  std::int32_t stats[10] = {100, 100, 100, 100, 100, 1, 0, 0, 0, 0};
  // Residual-echo windows: calls in the window, low and high calls, windows per bucket.
  std::int32_t ecdsWindowCalls = 0, ecdsLow = 0, ecdsHigh = 0, ecdsWindows = 0;
  std::int32_t ecdsBuckets[5] = {};
  float echoPresence = -1.0f;
  // Frame processing: latched pieces counted (up to 101), the hold after the first latch, the
  // first latch seen, the spectral processor's echo-cancelled flag of the previous call.
  std::int32_t latchedPieces = 0, latchHold = 0, latchSeen = 0, previousEchoCancelled = 0;
};

// A new instance, or null with *status set to 7 (spectral processor state) or 0 (any earlier
// allocation); status is untouched on success. longHistory 1: 500-block binary history, else 200.
AecmaecInstance* Aecmaec_Create(std::int32_t* status, std::int32_t longHistory);
void Aecmaec_Free(AecmaecInstance* inst);
int Aecmaec_Init(AecmaecInstance* inst, std::int32_t farRate, std::int32_t captureRate,
                 std::int32_t outputRate, std::int32_t wideBand);
// Queues far audio at the far rate: at most 960 samples' worth after conversion to the internal
// rate (4 beyond), a whole number of 10-ms pieces (4 otherwise, -1 below one piece).
int Aecmaec_BufferFarend(AecmaecInstance* inst, const std::int16_t* samples, std::int16_t count);
int AecmBufferFarend(AecmInstance* aecm, const std::int16_t* samples, std::int16_t count);
// One call of near audio at the capture rate: a whole number of 10-ms pieces, at most 20 ms (4
// otherwise). Writes the echo-free, noise-suppressed signal at the output rate. 0; 4 bad count;
// 2 missing argument; 1 not initialised; -1 block canceller not initialised (nothing written).
// The spectral stage runs on 20-ms calls; 10-ms calls leave it out.
int Aecmaec_Process(AecmaecInstance* inst, const std::int16_t* near, std::int16_t count,
                    std::int16_t* out, std::int32_t* outCount, std::int32_t* echoCancelled,
                    std::int32_t aecOn, std::int32_t nsOn);
void Aecmaec_GetStats(AecmaecInstance* inst, std::int32_t record[10]);
// One sample: the envelopes follow it, the decision switches with hysteresis; returns it. Inline:
// the canceller runs it on every sample of both sides.
inline int Aecmaec_LevelDetect(AecmLevelDetector* st, std::int16_t sample) {
  if (st == nullptr) return 0;
  const float v = std::fabs(static_cast<float>(sample));
  st->e = st->e > v ? v + st->a * (st->e - v) : v;
  st->s = st->s > v ? v + st->b * (st->s - v) : v;
  st->f = st->s >= st->f ? st->s + st->c * (st->f - st->s) : st->s;
  if (st->e > st->k1 * st->f + st->d) {
    st->decision = 1;
  } else if (st->e < st->d + st->k2 * st->f) {
    st->decision = 0;
  }
  st->p = std::max(st->p, st->e);
  return st->decision;
}
// Coefficients and envelopes for the internal rate; the decision is kept.
void AecmLevelDetectReset(AecmLevelDetector* state, std::int32_t internalRate);

// 0 when freed; -1 for a null instance.
int AecmFree(AecmInstance* aecm);
void AecmCoreFree(AecmCore* core);
void AecCoreBuffersFree(AecmCore* core);
void AecmDelayEstimatorFree(AecmDelayEstimator* estimator);
void FingerprintDelayDetectorFree(FingerprintDelayDetector* detector);

// Zeroes weights, spectra, emphasis memories, adapted flag and divergence count; keeps powers,
// leak, totals, warm-up marks and the block count.
void AecmaecFilterReset(BlockAdaptiveFilter* filter);

// Test seam: the n-th allocation of the next Aecmaec_Create calls fails (0: none).
void AecmaecFailAllocationForTesting(int n);

}  // namespace VELM_AACLIB_SDK
