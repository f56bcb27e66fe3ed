#include "libSpeechEngine/aecmaec/Aecmaec.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>

#include "libSpeechEngine/dsp/RealFft.h"

namespace VELM_AACLIB_SDK {

namespace {

std::atomic<int> gAecmFailAt{0};
std::atomic<int> gAecmAllocations{0};

// Every allocation of Aecmaec_Create passes here first, so a test can fail each in turn.
bool AecmMayAllocate() {
  const int failAt = gAecmFailAt.load();
  if (failAt == 0) return true;
  return ++gAecmAllocations != failAt;
}

template <typename T>
T* AecmNew() {
  return AecmMayAllocate() ? new (std::nothrow) T() : nullptr;
}

template <typename T>
T* AecmNewArray(std::size_t n) {
  return AecmMayAllocate() ? new (std::nothrow) T[n]() : nullptr;
}

bool AecmNewRing(AecmRingBuf** out, std::size_t capacity) {
  *out = nullptr;
  if (!AecmMayAllocate()) return false;
  return AecmRingBufCreate(out, capacity) == 0 && *out != nullptr;
}

bool AecmRateSupported(std::int32_t rate) {
  switch (rate) {
    case 8000:
    case 16000:
    case 32000:
    case 44100:
    case 48000:
    case 96000:
      return true;
    default:
      return false;
  }
}

AecmDelayEstimator* AecmDelayEstimatorCreate(int historySize) {
  AecmDelayEstimator* e = AecmNew<AecmDelayEstimator>();
  if (e == nullptr) return nullptr;
  e->meanFarSpectrum = AecmNewArray<std::int32_t>(kAecmBins);
  e->meanNearSpectrum = AecmNewArray<std::int32_t>(kAecmBins);
  e->binary = AecmNew<AecmBinaryDelayEstimator>();
  if (e->meanFarSpectrum == nullptr || e->meanNearSpectrum == nullptr || e->binary == nullptr) {
    AecmDelayEstimatorFree(e);
    return nullptr;
  }
  AecmBinaryDelayEstimator* b = e->binary;
  b->historySize = historySize;
  b->meanBitCounts = AecmNewArray<std::int32_t>(historySize + 1);
  b->bitCounts = AecmNewArray<std::int32_t>(historySize);
  b->binaryFarHistory = AecmNewArray<std::uint32_t>(historySize);
  b->farBitCounts = AecmNewArray<std::int32_t>(historySize);
  b->histogram = AecmNewArray<float>(historySize + 1);
  if (b->meanBitCounts == nullptr || b->bitCounts == nullptr || b->binaryFarHistory == nullptr ||
      b->farBitCounts == nullptr || b->histogram == nullptr) {
    AecmDelayEstimatorFree(e);
    return nullptr;
  }
  return e;
}

void AecmDelayEstimatorReset(AecmDelayEstimator* e, std::int32_t rate) {
  std::fill_n(e->meanFarSpectrum, kAecmBins, 0);
  std::fill_n(e->meanNearSpectrum, kAecmBins, 0);
  e->farInitialised = e->nearInitialised = 0;
  e->spectrumSize = kAecmBins;
  e->firstBand = rate == 8000 ? 12 : 8;
  e->lastBand = e->firstBand + 31;
  AecmBinaryDelayEstimator* b = e->binary;
  const int h = b->historySize;
  std::fill_n(b->meanBitCounts, h, 10240);
  b->meanBitCounts[h] = 0;
  std::fill_n(b->bitCounts, h, 0);
  std::fill_n(b->binaryFarHistory, h, 0u);
  std::fill_n(b->farBitCounts, h, 0);
  std::fill_n(b->histogram, h + 1, 0.0f);
  b->binaryNearHistory[0] = 0;
  b->minimumProbability = b->lastDelayProbability = 16384;
  b->lastDelay = b->lastCandidate = -2;
  b->nearHistorySize = 1;
  b->robustValidation = 1;
  b->allowedOffset = 0;
  b->compareDelay = h;
  b->candidateHits = 0;
  b->lastDelayHistogram = 0.0f;
}

FingerprintDelayDetector* FingerprintDelayDetectorCreate(std::int32_t longHistory) {
  FingerprintDelayDetector* f = AecmNew<FingerprintDelayDetector>();
  if (f == nullptr) return nullptr;
  f->farHistory = AecmNewArray<std::int32_t>(kFingerprintHistoryMax);
  f->nearHistory = AecmNewArray<std::int32_t>(kFingerprintHistoryMax);
  if (f->farHistory == nullptr || f->nearHistory == nullptr) {
    FingerprintDelayDetectorFree(f);
    return nullptr;
  }
  f->longHistory = longHistory == 1 ? 1 : 0;
  return f;
}

void FingerprintDelayDetectorReset(FingerprintDelayDetector* f, std::int32_t rate) {
  const bool isLong = f->longHistory == 1;
  f->dither.mode = 1;
  f->dither.levelDb = -85.0f;
  f->dither.sampleRate = rate;
  f->dither.channels = 1;
  ModeEffectReset(&f->dither);
  GainCurveSetMode(&f->dither);
  f->w0 = 6;
  f->w1 = isLong ? 26 : 30;
  f->w2 = isLong ? 15 : 10;
  f->window = f->w1;
  f->r1 = isLong ? 0.6f : 0.65f;
  f->r2 = isLong ? 0.62f : 0.68f;
  // The analysers' lowest band starts at 300 Hz: no band is left out (f0 below it).
  FingerprintDetectorInit(&f->pair, 1, rate, rate, f->window, 0.0f, f->r1, f->r2,
                          isLong ? 1800.0f : 780.0f);
  f->maxDelay = f->pair.maxHops;
  f->ignoredBits = f->pair.ignoredBands;
  f->t1 = f->pair.limit1;
  f->t2 = f->pair.limit2;
  f->farCount = f->nearCount = 0;
  std::fill(std::begin(f->levelWindow), std::end(f->levelWindow), 0);
  f->levelIndex = f->levelSum = 0;
  f->levelLength = f->window;
  f->levelReciprocal = 1.0f / static_cast<float>(f->levelLength);
  f->loudFraction = 0.0f;
  f->loudRun = f->quietRun = 0;
  f->found = 0;
  f->currentDelay = -123;
  f->checked = 0;
  f->reportedDelayMs = -123.0f;
}

void AecmaecFilterSetUp(BlockAdaptiveFilter* a, std::int32_t rate) {
  a->rate = rate;
  a->spectralAverage = 64.0f / static_cast<float>(rate);
  a->beta0 = 128.0f / static_cast<float>(rate);
  a->betaMax = 32.0f / static_cast<float>(rate);
  a->blockCount = 0;
  a->leak = 0.0f;
  std::fill(std::begin(a->farPower), std::end(a->farPower), 0.0f);
  std::fill(std::begin(a->errorPower), std::end(a->errorPower), 0.0f);
  a->totalFarPower = a->totalEchoPower = 0.0f;
  a->latched = 0;
  a->warmUp = 1;
  a->latchedCount = 0;
  a->hold = 0;
  a->previousLatched = 0;
  a->mute = 1;
  a->resetRequest = 0;
  AecmaecFilterReset(a);
}

void AecmCoreReset(AecmaecInstance* inst) {
  AecmInstance* aecm = inst->canceller;
  AecmCore* core = aecm->core;
  const std::int32_t rate = inst->internalRate;
  aecm->rate = rate;
  core->rate = rate;
  core->rateMultiple = static_cast<std::int16_t>(rate / 8000);
  AecmRingBufReset(core->farFrameQueue);
  AecmRingBufReset(core->nearFrameQueue);
  AecmRingBufReset(core->cancelledQueue);
  AecmRingBufReset(core->estimateQueue);
  std::fill(std::begin(core->farWindow), std::end(core->farWindow), 0);
  std::fill(std::begin(core->nearWindow), std::end(core->nearWindow), 0);
  std::fill_n(core->farHistory, static_cast<std::size_t>(core->historySize) * kAecmBlock, 0);
  core->blockCounter = 0;
  AecmDelayEstimatorReset(core->delayEstimator, rate);
  core->farHistoryWrite = core->historySize;
  core->lastCandidateDelay = core->appliedDelay = core->heldDelay = 0;
  core->stabilityCount = 0;
  core->delayLocked = 0;
  core->delayChanged = 1;
  core->alignedSlot = 0;
  FingerprintDelayDetectorReset(core->fingerprint, rate);
  if (AecmRingBufReset(aecm->farQueue) != 0) {
    aecm->lastError = kAecmErrInit;
    return;
  }
  aecm->alignedFar = &core->alignedFar[0][0];
  aecm->initCheck = kAecmInitCheck;
  std::fill(std::begin(aecm->savedFar[0]), std::end(aecm->savedFar[0]), 0);
}

}  // namespace

void AecmaecFailAllocationForTesting(int n) {
  gAecmAllocations = 0;
  gAecmFailAt = n;
}

void AecmDelayEstimatorFree(AecmDelayEstimator* e) {
  if (e == nullptr) return;
  delete[] e->meanFarSpectrum;
  delete[] e->meanNearSpectrum;
  if (e->binary != nullptr) {
    delete[] e->binary->meanBitCounts;
    delete[] e->binary->bitCounts;
    delete[] e->binary->binaryFarHistory;
    delete[] e->binary->farBitCounts;
    delete[] e->binary->histogram;
    delete e->binary;
  }
  delete e;
}

void FingerprintDelayDetectorFree(FingerprintDelayDetector* f) {
  if (f == nullptr) return;
  delete[] f->farHistory;
  delete[] f->nearHistory;
  delete f;
}

void AecCoreBuffersFree(AecmCore* core) {
  if (core == nullptr) return;
  AecmRingBufFree(core->farFrameQueue);
  AecmRingBufFree(core->nearFrameQueue);
  AecmRingBufFree(core->cancelledQueue);
  AecmRingBufFree(core->estimateQueue);
  core->farFrameQueue = core->nearFrameQueue = core->cancelledQueue = core->estimateQueue = nullptr;
  delete[] core->farHistory;
  core->farHistory = nullptr;
}

void AecmCoreFree(AecmCore* core) {
  if (core == nullptr) return;
  AecCoreBuffersFree(core);
  AecmDelayEstimatorFree(core->delayEstimator);
  FingerprintDelayDetectorFree(core->fingerprint);
  delete core;
}

int AecmFree(AecmInstance* aecm) {
  if (aecm == nullptr) return -1;
  AecmCoreFree(aecm->core);
  AecmRingBufFree(aecm->farQueue);
  delete aecm;
  return 0;
}

void AecmaecFilterReset(BlockAdaptiveFilter* a) {
  if (a == nullptr) return;
  std::fill(std::begin(a->W), std::end(a->W), 0.0f);
  std::fill(std::begin(a->X), std::end(a->X), 0.0f);
  std::fill(std::begin(a->x), std::end(a->x), 0.0f);
  std::fill(std::begin(a->E), std::end(a->E), 0.0f);
  std::fill(std::begin(a->Eh), std::end(a->Eh), 0.0f);
  std::fill(std::begin(a->Yh), std::end(a->Yh), 0.0f);
  a->farMemory = a->nearMemory = a->outputMemory = 0.0f;
  a->adapted = 0;
  a->divergenceCount = 0;
  std::fill(std::begin(a->stepMask), std::end(a->stepMask), 1.0f);
  a->Pey = a->Pyy = 1.0f;
  std::fill(std::begin(a->partitionWeights), std::end(a->partitionWeights), 0.9f);
  a->latched = 0;
}

AecmaecInstance* Aecmaec_Create(std::int32_t* status, std::int32_t longHistory) {
  std::int32_t failure = 0;
  AecmaecInstance* inst = AecmNew<AecmaecInstance>();
  if (inst != nullptr) {
    const int h = longHistory == 1 ? kAecmLongHistory : kAecmShortHistory;
    AecmInstance* aecm = inst->canceller = AecmNew<AecmInstance>();
    bool ok = aecm != nullptr && AecmNewRing(&aecm->farQueue, kAecmFarQueueSamples);
    AecmCore* core = nullptr;
    if (ok) core = aecm->core = AecmNew<AecmCore>();
    ok = ok && core != nullptr;
    if (ok) {
      core->historySize = h;
      core->longHistory = longHistory;
      ok = AecmNewRing(&core->farFrameQueue, kAecmFrameQueueSamples) &&
           AecmNewRing(&core->nearFrameQueue, kAecmFrameQueueSamples) &&
           AecmNewRing(&core->cancelledQueue, kAecmFrameQueueSamples) &&
           AecmNewRing(&core->estimateQueue, kAecmFrameQueueSamples);
    }
    if (ok) ok = (core->delayEstimator = AecmDelayEstimatorCreate(h)) != nullptr;
    if (ok)
      ok = (core->farHistory =
                AecmNewArray<std::int16_t>(static_cast<std::size_t>(h) * kAecmBlock)) != nullptr;
    if (ok) ok = (core->fingerprint = FingerprintDelayDetectorCreate(longHistory)) != nullptr;
    if (ok) ok = (inst->filter = AecmNew<BlockAdaptiveFilter>()) != nullptr;
    if (ok) {
      inst->spectral = AecmNew<FftFrameProc>();
      if (inst->spectral == nullptr) {
        failure = 7;
        ok = false;
      }
    }
    if (ok) {
      inst->converterInit = &SpeechResamplerInit;
      inst->converterProcess = &SpeechResamplerProcess;
      inst->converterClear = &SpeechResamplerClear;
      gAecmFailAt = 0;
      return inst;
    }
    Aecmaec_Free(inst);
  }
  gAecmFailAt = 0;
  if (status != nullptr) *status = failure;
  return nullptr;
}

void Aecmaec_Free(AecmaecInstance* inst) {
  if (inst == nullptr) return;
  delete inst->filter;
  AecmFree(inst->canceller);
  if (inst->converterClear != nullptr) {
    inst->converterClear(&inst->farConverter);
    inst->converterClear(&inst->captureToBand);
    inst->converterClear(&inst->bandToOutput);
    inst->converterClear(&inst->captureToInternal);
  }
  delete inst->spectral;
  delete inst;
}

void AecmLevelDetectReset(AecmLevelDetector* d, std::int32_t internalRate) {
  if (d == nullptr) return;
  const bool wide = internalRate == 16000;
  d->a = wide ? 0.999f : 0.998002f;
  d->b = wide ? 0.996101f : 0.992218f;
  d->c = 0.999908f;
  d->k1 = 2.0f;
  d->k2 = 1.414f;
  d->d = 104.8544f;
  d->e = 0.0f;
  d->s = 3276.7f;
  d->f = 3276.7f;
  d->p = 0.0f;
}

int Aecmaec_Init(AecmaecInstance* inst, std::int32_t farRate, std::int32_t captureRate,
                 std::int32_t outputRate, std::int32_t wideBand) {
  if (inst == nullptr || inst->filter == nullptr) return 2;
  if (!AecmRateSupported(farRate) || !AecmRateSupported(captureRate) ||
      !AecmRateSupported(outputRate)) {
    return 1;
  }
  if (farRate == inst->farRate && captureRate == inst->captureRate &&
      outputRate == inst->outputRate) {
    return 0;
  }
  AecmCore* core = inst->canceller->core;
  core->delayMode = 1;
  if (captureRate == 8000 || outputRate == 8000) {
    inst->internalRate = inst->bandRate = 8000;
  } else {
    inst->internalRate = 16000;
    const std::int32_t lower = std::min(captureRate, outputRate);
    inst->bandRate = lower > 16000 ? (wideBand == 1 ? 32000 : 16000) : lower;
  }
  inst->converterInit(&inst->farConverter, farRate, inst->internalRate);
  inst->converterInit(&inst->captureToBand, captureRate, inst->bandRate);
  inst->converterInit(&inst->bandToOutput, inst->bandRate, outputRate);
  inst->converterInit(&inst->captureToInternal, captureRate, inst->internalRate);
  AecRealFftTablesFill();
  AecmaecFilterSetUp(inst->filter, inst->internalRate);
  AecmCoreReset(inst);
  std::fill(std::begin(inst->splitState), std::end(inst->splitState), 0.0f);
  std::fill(std::begin(inst->mergeState), std::end(inst->mergeState), 0.0f);
  std::fill(std::begin(inst->highBandDelay), std::end(inst->highBandDelay), 0);
  inst->farRate = farRate;
  inst->captureRate = captureRate;
  inst->outputRate = outputRate;
  FftFrameProc* sp = inst->spectral;
  FftFrameProcInit(sp, inst->bandRate, 20);
  sp->noiseFloorDb = -20.0f;
  sp->framesPerSubWindow = sp->subWindowCounter = 10;
  sp->overestimation = 1.4f;
  sp->presenceThreshold = 2.4f;
  sp->suppressionMode = 1;
  AecmLevelDetectReset(&inst->farDetector, inst->internalRate);
  AecmLevelDetectReset(&inst->nearDetector, inst->internalRate);
  inst->farActive = inst->farArmed = inst->farLatched = inst->strongRun = inst->weakRun = 0;
  inst->nearActive = 0;
  inst->speechLevel = inst->echoLevel = inst->noiseLevel = -30.0f;
  return 0;
}

int AecmBufferFarend(AecmInstance* aecm, const std::int16_t* samples, std::int16_t count) {
  if (aecm == nullptr) return -1;
  if (samples == nullptr) {
    aecm->lastError = kAecmErrNullPointer;
    return -1;
  }
  if (aecm->initCheck != kAecmInitCheck) {
    aecm->lastError = kAecmErrUninitialised;
    return -1;
  }
  if (count != 80 && count != 160) {
    aecm->lastError = kAecmErrBadParameter;
    return -1;
  }
  const std::size_t written =
      AecmRingBufWrite(aecm->farQueue, samples, static_cast<std::size_t>(count));
  return written == static_cast<std::size_t>(count) ? 0 : -1;
}

int Aecmaec_BufferFarend(AecmaecInstance* inst, const std::int16_t* samples, std::int16_t count) {
  if (inst == nullptr || samples == nullptr) return 2;
  if (count <= 0) return 4;
  const std::int32_t internal = inst->internalRate;
  if (internal != 8000 && internal != 16000) return 5;
  const int piece = internal / 100;
  const bool convert = inst->farRate != internal;
  const std::int64_t converted =
      convert ? static_cast<std::int64_t>(count) * internal / inst->farRate : count;
  // The work buffer holds 960 converted samples; a longer block is refused whole.
  if (converted > kAecmWorkSamples) return 4;
  if (converted < piece) return -1;
  if (converted % piece != 0) return 4;
  std::int16_t work[kAecmWorkSamples];
  const std::int16_t* src = samples;
  int n = static_cast<int>(converted);
  if (convert) {
    n = inst->converterProcess(&inst->farConverter, work, samples, count);
    src = work;
  }
  int result = 0;
  for (int off = 0; off + piece <= n; off += piece) {
    result = AecmBufferFarend(inst->canceller, src + off, static_cast<std::int16_t>(piece));
  }
  return result;
}

void Aecmaec_GetStats(AecmaecInstance* inst, std::int32_t record[10]) {
  if (inst == nullptr || record == nullptr) return;
  std::int32_t* s = inst->stats;
  if (inst->nearOnlyCount >= 2000) {
    s[0] = static_cast<std::int32_t>(inst->nearOnlySum / inst->nearOnlyCount);
    inst->speechKnown = 1;
  }
  if (inst->echoCount >= 2000) {
    s[1] = static_cast<std::int32_t>(inst->echoSum / inst->echoCount);
    inst->echoKnown = 1;
  }
  std::int32_t diff;
  if (inst->speechKnown && inst->echoKnown) {
    diff = s[0] - s[1];
  } else if (inst->speechKnown) {
    diff = 97;
  } else if (inst->echoKnown) {
    diff = 98;
  } else {
    diff = 99;
  }
  s[2] = std::clamp(diff, -100, 101);
  if (inst->snrCount >= 500) s[3] = static_cast<std::int32_t>(inst->snrSum / inst->snrCount);
  for (int i = 6; i < 10; ++i) s[i] = 0;
  std::memcpy(record, s, sizeof(inst->stats));
}

}  // namespace VELM_AACLIB_SDK
