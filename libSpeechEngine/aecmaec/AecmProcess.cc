// Frame processing of the echo canceller: rate conversion at the edges, activity detection,
// band split, the 64-sample block stage, band merge, spectral post-processing and statistics.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "libSpeechEngine/aecmaec/AecmDelay.h"
#include "libSpeechEngine/aecmaec/AecmTransform.h"
#include "libSpeechEngine/aecmaec/Aecmaec.h"
#include "libSpeechEngine/aecmaec/BlockAdaptiveFilter.h"

namespace VELM_AACLIB_SDK {

namespace {

constexpr float kSplitOdd[3] = {0.054237172f, 0.3988274f, 0.86293155f};
constexpr float kSplitEven[2] = {0.6211261f, 0.19971976f};

std::int16_t AecpSat(float v) {
  return static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

// First-order all-pass sections in series; mem holds (x', y') per section.
float AecpAllPass(float x, const float* c, int sections, float* mem) {
  for (int k = 0; k < sections; ++k) {
    // An all-pass section changes phase but not magnitude. The stored pair must carry over to the
    // next call, or the signal breaks at the boundary.
    const float y = c[k] * (x - mem[2 * k + 1]) + mem[2 * k];
    mem[2 * k] = x;
    mem[2 * k + 1] = y;
    x = y;
  }
  return x;
}

// Splits 2n band-rate samples into n low and n high samples; mem: 10 floats.
void AecpBandSplit(const std::int16_t* in, int n, std::int16_t* low, std::int16_t* high,
                   float* mem) {
  for (int i = 0; i < n; ++i) {
    const float a = AecpAllPass(in[2 * i + 1], kSplitOdd, 3, mem);
    const float b = AecpAllPass(in[2 * i], kSplitEven, 2, mem + 6);
    // The two branches agree in phase at low frequencies and oppose each other at high ones, so
    // their sum keeps the lower half of the spectrum and their difference the upper half.
    low[i] = AecpSat((a + b) * 0.5f);
    high[i] = AecpSat((a - b) * 0.5f);
  }
}

}  // namespace

// Merges n low and n high samples into 2n band-rate samples; mem: 10 floats.
void Aecmaec_BandMerge(const std::int16_t* low, const std::int16_t* high, int n, std::int16_t* out,
                       float* mem) {
  for (int i = 0; i < n; ++i) {
    const float l = low[i], h = high != nullptr ? high[i] : 0.0f;
    // After an unaltered split, l - h is the branch of the even samples and l + h that of the odd
    // ones. Swapping the filters here puts both through all five sections, which leaves only a
    // phase shift.
    out[2 * i] = AecpSat(AecpAllPass(l - h, kSplitOdd, 3, mem));
    out[2 * i + 1] = AecpSat(AecpAllPass(l + h, kSplitEven, 2, mem + 6));
  }
}

namespace {

// One 64-sample block: delay estimation, far-block choice and the adaptive filter; the
// results go to the cancelled and estimate queues.
void AecpBlock(AecmaecInstance* inst, const std::int16_t* far, const std::int16_t* near) {
  AecmCore* core = inst->canceller->core;
  FingerprintDelayDetect(core->fingerprint, far, near);
  AecmFarHistoryWrite(core, far);
  std::memcpy(core->farWindow + kAecmBlock, far, sizeof(std::int16_t) * kAecmBlock);
  std::memcpy(core->nearWindow + kAecmBlock, near, sizeof(std::int16_t) * kAecmBlock);
  const float reported = core->fingerprint->reportedDelayMs;
  int binary = -2;
  // The spectra feed only the binary estimator, which runs while the fingerprint search has
  // no delay to report.
  if (reported < 0.0f) {
    AecmComplex16 bins[kAecmBins];
    std::uint16_t farMag[kAecmBins], nearMag[kAecmBins];
    std::uint32_t sum = 0;
    const int qFar = AecmTimeToFrequency(core->farWindow, bins, farMag, &sum);
    const int qNear = AecmTimeToFrequency(core->nearWindow, bins, nearMag, &sum);
    binary = AecmBinaryDelayEstimate(core->delayEstimator, farMag, qFar, nearMag, qNear);
  }
  std::memcpy(core->farWindow, core->farWindow + kAecmBlock, sizeof(std::int16_t) * kAecmBlock);
  std::memcpy(core->nearWindow, core->nearWindow + kAecmBlock, sizeof(std::int16_t) * kAecmBlock);
  const std::int16_t* aligned =
      AecmDelaySelect(core, binary, reported, inst->filter, inst->spectral);
  std::int16_t cancelled[kAecmBlock], estimate[kAecmBlock] = {};
  // A null block comes only from the estimator's -1. The near block then passes unchanged with a
  // zero estimate, and both queues still gain 64 samples, so they stay in step.
  if (aligned != nullptr) {
    BlockAdaptiveFilterProcess(inst->filter, near, aligned, cancelled, estimate);
  } else {
    std::memcpy(cancelled, near, sizeof(cancelled));
  }
  AecmRingBufWrite(core->cancelledQueue, cancelled, kAecmBlock);
  AecmRingBufWrite(core->estimateQueue, estimate, kAecmBlock);
  ++core->blockCounter;
}

// Far activity of one piece on the delay-aligned far ring; returns the latched state.
int AecpFarActivity(AecmaecInstance* inst, const std::int16_t* x, int n, int threshold) {
  std::int64_t sum = 0;
  int top = 0;
  for (int i = 0; i < n; ++i) {
    sum += std::abs(static_cast<int>(x[i]));
    top = std::max(top, static_cast<int>(x[i]));
  }
  const std::int64_t mean = sum / n;
  // Detection waits for a first piece that peaks at 1000 or more with a mean magnitude of at least
  // 200. Once armed it stays armed, so quieter pieces are judged too.
  const bool loud = top >= 1000 && mean >= 200;
  if (!loud && inst->farArmed == 0) return 0;
  inst->farArmed = 1;
  const bool weak = mean < 200;
  inst->farDetector.p = 0.0f;
  int active = 0;
  for (int i = 0; i < n; ++i) active += Aecmaec_LevelDetect(&inst->farDetector, x[i]);
  // Active pieces that are neither low nor weak build strongRun. An inactive piece clears it only
  // when at least two weak or inactive pieces came since the last strong one. The sixth strong
  // piece latches the far end, and nothing here releases the latch.
  if (active > threshold) {
    inst->farActive = 1;
    if (top < 450 || weak) {
      ++inst->weakRun;
    } else {
      ++inst->strongRun;
      inst->weakRun = 0;
    }
  } else {
    inst->farActive = 0;
    if (inst->weakRun++ >= 2) inst->strongRun = 0;
  }
  if (inst->strongRun > 5) inst->farLatched = 1;
  return inst->farLatched;
}

// The level rises to a new peak at once and otherwise closes 2 % of the gap: level 10000 with peak
// 5000 becomes 9900. Count and dB sum grow together, so their quotient is the mean level.
void AecpTrack(float* level, float peak, std::int32_t* count, double* sum) {
  *level = *level > peak ? peak + 0.98f * (*level - peak) : peak;
  ++*count;
  *sum += std::clamp(20.0 * std::log10(*level / 32768.0), -100.0, 101.0);
}

}  // namespace

// Handles one or two 10-ms pieces of capture. Returns 0 on success, 4 for a bad count, 2 for a
// missing argument, 1 for an unsupported rate and -1 when the canceller cannot run. On failure
// outCount is not written, and after -1 the detectors may already have moved on. Far samples
// should be queued beforehand, as a dry queue replays old ones.
int Aecmaec_Process(AecmaecInstance* inst, const std::int16_t* near, std::int16_t count,
                    std::int16_t* out, std::int32_t* outCount, std::int32_t* echoCancelled,
                    std::int32_t aecOn, std::int32_t nsOn) {
  if (count <= 0) return 4;
  if (inst == nullptr || near == nullptr || out == nullptr || outCount == nullptr) return 2;
  const auto supported = [](std::int32_t r) {
    return r == 8000 || r == 16000 || r == 32000 || r == 44100 || r == 48000 || r == 96000;
  };
  if (!supported(inst->farRate) || !supported(inst->captureRate) || !supported(inst->outputRate)) {
    return 1;
  }
  const int n = static_cast<int>(inst->internalRate * 0.01 + 0.5);
  const int m = static_cast<int>(inst->bandRate * 0.01 + 0.5);
  const int c = static_cast<int>(inst->captureRate * 0.01 + 0.5);
  // With n at 160 this is 106, so a piece needs 107 or more detections to count as active.
  const int threshold = static_cast<int>(2 * n / 3.0);
  // The working buffers hold 20 ms: a longer call, or one that is not whole 10-ms pieces, is
  // refused before anything changes.
  if (count > 2 * c || count % c != 0) return 4;
  const int pieces = count / c;
  AecmInstance* aecm = inst->canceller;
  AecmCore* core = aecm->core;
  FftFrameProc* sp = inst->spectral;
  BlockAdaptiveFilter* filter = inst->filter;
  sp->noiseEstimation = nsOn;

  // The working buffers are written before they are read, over the call's samples only.
  std::int16_t band[kAecmWorkSamples];
  if (inst->captureRate != inst->bandRate) {
    // A converter between rates that are not multiples may hand out a sample fewer.
    const int got = inst->converterProcess(&inst->captureToBand, band, near, count);
    std::fill(band + std::clamp(got, 0, pieces * m), band + pieces * m, 0);
  } else {
    std::memcpy(band, near, sizeof(std::int16_t) * count);
  }
  const std::int16_t* internal = near;
  if (inst->captureRate != inst->internalRate) {
    inst->converterProcess(&inst->captureToInternal, inst->internalCapture, near, count);
    internal = inst->internalCapture;
  }
  // When no conversion is needed this points into the caller's near buffer, so it is valid only as
  // long as that buffer is.
  inst->internalCapturePtr = internal;

  std::int16_t cancelled[kAecmWorkSamples], estimate[kAecmWorkSamples];
  int latched = 0;
  for (int p = 0; p < pieces; ++p) {
    inst->nearDetector.p = 0.0f;
    int active = 0;
    for (int i = 0; i < n; ++i)
      active += Aecmaec_LevelDetect(&inst->nearDetector, internal[p * n + i]);
    inst->nearActive = active > threshold ? 1 : 0;
    if (aecOn != 1) continue;

    const std::int16_t* ring = &core->alignedFar[0][0];
    // Reads far samples aligned by earlier blocks, as this piece's blocks run further down. With n
    // at 160 the two pieces start at 0 and 160 and together cover the ring of 320 samples.
    latched = AecpFarActivity(inst, ring + (p * n) % (5 * kAecmBlock), n, threshold);
    filter->latched = latched;
    if (latched != 0 && inst->latchedPieces < 101) ++inst->latchedPieces;
    filter->latchedCount = inst->latchedPieces;
    filter->warmUp = filter->mute = inst->latchedPieces < 101 ? 1 : 0;

    const float peak = inst->nearDetector.p;
    if (inst->nearActive != 0 && peak > 500.0f) {
      // The echo level relies on the previous call's echo flag because this call's is not known
      // yet. With the far end idle, the same peak counts as speech.
      if (inst->farActive != 0 && inst->previousEchoCancelled != 0) {
        AecpTrack(&inst->echoLevel, peak, &inst->echoCount, &inst->echoSum);
      } else if (inst->farActive == 0) {
        AecpTrack(&inst->speechLevel, peak, &inst->nearOnlyCount, &inst->nearOnlySum);
      }
    }
    if (aecm->initCheck != kAecmInitCheck) {
      aecm->lastError = kAecmErrUninitialised;
      return -1;
    }
    if (n != 80 && n != 160) {
      aecm->lastError = kAecmErrBadParameter;
      return -1;
    }
    std::int16_t low[160], high[160];
    const std::int16_t* nearIn = band + p * m;
    // The split needs a band rate of twice the internal one: 32 kHz gives m 320, divided into 160
    // low and 160 high samples. Only the low half goes through the block stage.
    const bool split = inst->bandRate > inst->internalRate;
    if (split) {
      AecpBandSplit(band + p * m, n, low, high, inst->splitState);
      nearIn = low;
    }
    std::int16_t pieceOut[160], pieceEst[160];
    for (int sub = 0; sub * 80 < n; ++sub) {
      std::int16_t farPiece[80];
      std::int16_t* farPtr = farPiece;
      if (AecmRingBufStored(aecm->farQueue) >= 80) {
        AecmRingBufRead(aecm->farQueue, &farPtr, farPiece, 80);
        std::memcpy(aecm->savedFar[sub], farPtr, sizeof(farPiece));
      } else {
        // A dry far queue repeats the samples saved at the last successful read, which keeps the
        // far and near frame queues equally long. Repeats say nothing about the true delay, so
        // lock and confidence start over.
        core->delayLocked = 0;
        AecmBinaryEstimatorRestart(core->delayEstimator->binary);
      }
      AecmRingBufWrite(core->farFrameQueue, aecm->savedFar[sub], 80);
      AecmRingBufWrite(core->nearFrameQueue, nearIn + sub * 80, 80);
      // 80 samples come in and 64 go out, so the remainder grows 16, 32, 48, and the fourth
      // sub-piece runs two blocks.
      while (AecmRingBufStored(core->farFrameQueue) >= kAecmBlock) {
        std::int16_t fs[kAecmBlock], ns[kAecmBlock];
        std::int16_t* fp = fs;
        std::int16_t* np = ns;
        AecmRingBufRead(core->farFrameQueue, &fp, fs, kAecmBlock);
        AecmRingBufRead(core->nearFrameQueue, &np, ns, kAecmBlock);
        // The block stage writes only to the output queues, so the read runs stay valid.
        AecpBlock(inst, fp, np);
      }
      const std::int64_t stored = AecmRingBufStored(core->cancelledQueue);
      if (stored < 80) {
        // A negative move steps back over older samples to fill the shortage. From empty queues
        // the first three sub-pieces yield 64 each and step back 16 each time, 48 in all, which is
        // the delay given to the upper band below.
        AecmRingBufMoveReadPtr(core->cancelledQueue, stored - 80);
        AecmRingBufMoveReadPtr(core->estimateQueue, stored - 80);
      }
      std::int16_t scratch[80];
      std::int16_t* rp = scratch;
      AecmRingBufRead(core->cancelledQueue, &rp, scratch, 80);
      std::memcpy(pieceOut + sub * 80, rp, sizeof(scratch));
      rp = scratch;
      AecmRingBufRead(core->estimateQueue, &rp, scratch, 80);
      std::memcpy(pieceEst + sub * 80, rp, sizeof(scratch));
    }
    if (split) {
      // The near upper band waits 48 samples behind the block stage's delay.
      std::memcpy(inst->highBandDelay + 48, high, sizeof(std::int16_t) * n);
      Aecmaec_BandMerge(pieceOut, inst->highBandDelay, n, cancelled + p * m, inst->mergeState);
      // The estimate has no upper band, so silence stands in for it, and its merge memory is kept
      // apart from the cancelled signal's.
      Aecmaec_BandMerge(pieceEst, nullptr, n, estimate + p * m, inst->mergeState + 10);
      std::memmove(inst->highBandDelay, inst->highBandDelay + n, sizeof(std::int16_t) * 48);
    } else {
      std::memcpy(cancelled + p * m, pieceOut, sizeof(std::int16_t) * n);
      std::memcpy(estimate + p * m, pieceEst, sizeof(std::int16_t) * n);
    }
  }

  const int total = pieces * m;
  // The spectral processor takes one 20-ms frame per call.
  const bool fullFrame = total == sp->frameLength || sp->sampleRate == 48000;
  std::int32_t cancelledFlag = 0;
  std::int16_t result[kAecmWorkSamples];
  // An unusable spectral record leaves its output untouched: silence then, as before.
  const auto spectral = [&](const std::int16_t* in, const std::int16_t* reference) {
    std::fill_n(result, total, 0);
    FftFrameProcRun(sp, in, reference, result, total, &cancelledFlag);
  };
  if (aecOn != 1 && nsOn == 0) {
    std::memcpy(result, band, sizeof(std::int16_t) * total);
  } else if (aecOn != 1) {
    // Far detection did not run, so a flag left from an earlier call would block the near-only
    // statistics below.
    inst->farActive = 0;
    if (fullFrame) {
      spectral(band, nullptr);
    } else {
      std::memcpy(result, band, sizeof(std::int16_t) * total);
    }
  } else {
    if (inst->farLatched != 0 && inst->latchSeen == 0) {
      inst->latchSeen = 1;
      // Set to 10 and lowered in the same call, so the filter and the spectral stage see 9 down to
      // 1 over nine calls, then 0. latchSeen keeps this from repeating.
      inst->latchHold = 10;
    }
    if (inst->latchHold > 0) --inst->latchHold;
    filter->hold = inst->latchHold;
    sp->onsetCount = inst->latchHold;
    if (fullFrame) {
      spectral(cancelled, estimate);
    } else {
      std::memcpy(result, cancelled, sizeof(std::int16_t) * total);
    }
    // The first second after the far end latched is muted while the filter warms up.
    if (inst->farLatched != 0 && inst->latchedPieces < 101) std::fill_n(result, total, 0);
  }

  if (nsOn != 0) {
    inst->previousEchoCancelled = cancelledFlag;
    const float peak = inst->nearDetector.p;
    if (inst->nearActive != 0 && inst->farActive == 0 && peak > 500.0f) {
      ++inst->snrCount;
      inst->snrSum += std::clamp(static_cast<double>(sp->snrDb), -100.0, 101.0);
    }
    inst->noiseLevel = 0.99f * inst->noiseLevel + 0.01f * sp->noiseLevelDb;
    // Subtracting 0.5 before the truncation rounds negative levels to the nearest integer: -40.2
    // gives -40 and -40.7 gives -41.
    inst->stats[4] = std::clamp(static_cast<int>(inst->noiseLevel - 0.5f), -100, 101);
    if (inst->farActive != 0) ++inst->farActiveCalls;
    inst->echoPresence = sp->bandGainSum;
  }
  // Counting starts once 100 far-active calls have passed, and those are counted only with noise
  // suppression on.
  if (aecOn == 1 && inst->nearActive != 0 && inst->farActive != 0 && inst->farActiveCalls > 99) {
    if (inst->echoPresence <= 0.01f) {
      ++inst->ecdsLow;
    } else {
      ++inst->ecdsHigh;
    }
    // The window closes on its 500th counted call. For example, 400 low and 100 high calls give
    // 40000 / 501 = 79, which falls in bucket 3.
    if (inst->ecdsWindowCalls++ >= 499) {
      const int pct = 100 * inst->ecdsLow / (inst->ecdsLow + inst->ecdsHigh + 1);
      const int bucket = pct > 80 ? 4 : pct > 60 ? 3 : pct > 40 ? 2 : pct > 20 ? 1 : 0;
      ++inst->ecdsBuckets[bucket];
      ++inst->ecdsWindows;
      inst->ecdsWindowCalls = inst->ecdsLow = inst->ecdsHigh = 0;
      const auto share = [&](int b) { return 100 * inst->ecdsBuckets[b] / inst->ecdsWindows; };
      // Each share is at most 100 and fits its byte, and 100 << 24 stays within a signed 32-bit
      // integer. Bucket 2 is left out, being roughly what the other four lack to 100.
      inst->stats[5] = share(0) << 24 | share(1) << 16 | share(3) << 8 | share(4);
    }
  }
  *outCount = inst->converterProcess(&inst->bandToOutput, out, result, total);
  if (echoCancelled != nullptr) *echoCancelled = cancelledFlag;
  (void)latched;
  return 0;
}

}  // namespace VELM_AACLIB_SDK
