/*
 * Works out how far the echo lags behind the playout and hands back the matching far block. The
 * fingerprint search slides recent near words along a longer far history, while the binary
 * estimator scores stored far patterns against the newest near pattern. AecmDelaySelect takes the
 * fingerprint's delay once it is not negative and the binary result otherwise. A block must go
 * through AecmFarHistoryWrite before AecmDelaySelect, because delays are counted back from the
 * last written slot. All state sits in the structures passed in.
 */
#include "libSpeechEngine/aecmaec/AecmDelay.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace VELM_AACLIB_SDK {

namespace {

// The set bits of a word in a few register operations: a build for any x86-64 has no popcount
// instruction, and the library call made instead costs more than this.
inline int AecmBitCount(std::uint32_t x) {
  x = x - ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0Fu;
  // Shifts rather than a multiply: the search's loop over a window then runs in vector lanes.
  x += x >> 8;
  x += x >> 16;
  // The low byte holds the total and the higher bytes leftovers, so six bits are kept, enough for
  // 32: all bits set give 0x08080808 after the nibble step, 0x08101820 after both folds and 0x20
  // here.
  return static_cast<int>(x & 0x3Fu);
}

}  // namespace

namespace {

// Arithmetic right shift that rounds toward zero for negative values.
std::int32_t AecmShiftTowardZero(std::int32_t v, int shift) {
  return v < 0 ? -((-v) >> shift) : v >> shift;
}

// Appends to a history kept oldest first, dropping the oldest beyond `keep`.
void FingerprintHistoryPush(std::int32_t* history, std::int32_t* count, int keep,
                            std::uint32_t word) {
  if (*count >= kFingerprintHistoryMax) return;
  history[(*count)++] = static_cast<std::int32_t>(word);
  if (*count > keep) {
    const int drop = *count - keep;
    std::memmove(history, history + drop, sizeof(std::int32_t) * keep);
    *count = keep;
  }
}

// Whether the detector takes candidate c (offset i1, distance best) over its current delay.
bool FingerprintAccept(const FingerprintDelayDetector* f, const int* dist, int searched, int best,
                       int second, int i1, int i2) {
  const int w = f->window;
  const float scale = static_cast<float>((32 - f->ignoredBits) * w);
  // Offset 0 starts at the oldest word, so a larger offset is a shorter delay: 100 words, a window
  // of 40 and offset 50 make a delay of 10 hops.
  const int c = f->farCount - w - i1;
  const int c2 = f->farCount - w - i2;
  const int p = f->currentDelay;
  const float s = static_cast<float>(second - best) / scale;
  // Neighbouring offsets: if the runner-up is the current delay, moving to a longer one needs a
  // lead of 5.5 % of the compared bits and to a shorter one 4.5 %. Otherwise a delay no longer
  // than the current one is taken at once.
  if (std::abs(i2 - i1) <= 1) {
    if (p == c2) return c > p ? s > 0.055f : s > 0.045f;
    return p >= c || s > 0.013f;
  }
  if (p == c2) return s > 0.02f;
  const int pOffset = f->farCount - w - p;
  // A current delay outside the searched offsets cannot be compared: the candidate wins.
  if (pOffset < 0 || pOffset >= searched) return true;
  const float sp = static_cast<float>(dist[pOffset] - best) / scale;
  return dist[pOffset] >= f->t2 ? sp > 0.009f : sp > 0.025f;
}

}  // namespace

void FingerprintDelayDetect(FingerprintDelayDetector* f, const std::int16_t* far,
                            const std::int16_t* near) {
  if (f == nullptr || far == nullptr || near == nullptr) return;
  f->checked = 0;
  std::int16_t dithered[kAecmBlock];
  ModeEffectProcess(&f->dither, far, kAecmBlock, dithered);
  constexpr int kHops = 8;
  std::uint32_t farWords[kHops], nearWords[kHops];
  float farLevels[kHops], nearLevels[kHops];
  int farWordCount = 0, farLevelCount = 0, nearWordCount = 0, nearLevelCount = 0;
  FingerprintAnalyse(&f->pair.a, dithered, kAecmBlock, farWords, &farWordCount, farLevels,
                     &farLevelCount, kHops);
  FingerprintAnalyse(&f->pair.b, near, kAecmBlock, nearWords, &nearWordCount, nearLevels,
                     &nearLevelCount, kHops);
  float peak = -90.0f;
  const int hops = std::min(nearLevelCount, farLevelCount);
  // Words are stored only when each near level has its word and a far word to match, so both
  // histories advance together and k stays inside both word arrays.
  const bool store = nearWordCount == nearLevelCount && farWordCount >= nearWordCount;
  for (int k = 0; k < hops; ++k) {
    if (store) {
      FingerprintHistoryPush(f->farHistory, &f->farCount, f->maxDelay + f->w1, farWords[k]);
      FingerprintHistoryPush(f->nearHistory, &f->nearCount, f->w1, nearWords[k]);
    }
    const float v = farLevels[k];
    const std::uint8_t flag = v > -36.0f ? 1 : 0;
    f->levelSum += flag - f->levelWindow[f->levelIndex];
    f->levelWindow[f->levelIndex] = flag;
    f->levelIndex = (f->levelIndex + 1) % f->levelLength;
    f->loudFraction = static_cast<float>(f->levelSum) * f->levelReciprocal;
    if (v > -45.0f) {
      f->loudRun = std::min(f->loudRun + 1, 10000);
      if (f->loudRun > 10) f->quietRun = 0;
    } else {
      f->quietRun = std::min(f->quietRun + 1, 100000);
      if (f->quietRun >= 61) f->loudRun = 0;
    }
    peak = std::max(peak, v);
  }

  int w;
  float t;
  if (f->found == 0) {
    w = f->w0;
    t = 0.335f;
  } else if (f->quietRun < 51) {
    w = f->w1;
    t = 1.0f - f->r2;
  } else {
    w = f->w2;
    t = 0.33f;
  }
  const int bits = 32 - f->ignoredBits;
  // Thresholds and level window are rebuilt only when the length changes. The gate below still
  // uses the loudFraction measured before this clearing; from the next hop on the fraction builds
  // up from zero.
  if (w != f->window) {
    f->window = w;
    f->levelLength = w;
    f->levelReciprocal = 1.0f / static_cast<float>(w);
    std::fill(std::begin(f->levelWindow), std::end(f->levelWindow), 0);
    f->levelIndex = f->levelSum = 0;
    f->t1 = static_cast<std::int32_t>(static_cast<float>(w * bits) * (1.0f - f->r1));
    f->t2 = static_cast<std::int32_t>(static_cast<float>(w * bits) * t);
  }

  // A block without a hop cannot pass the gate (its peak level stays -90 dB): the search, whose
  // distances only change with a new hop, is left out.
  if (hops > 0 && f->farCount >= w + 2) {
    const std::uint32_t mask = f->ignoredBits >= 32 ? 0u : ~0u >> f->ignoredBits;
    std::uint32_t nearWindow[256];
    for (int k = 0; k < w; ++k) {
      const int j = f->w1 - w + k;
      nearWindow[k] = j < f->nearCount ? static_cast<std::uint32_t>(f->nearHistory[j]) : 0u;
    }
    const int searched = f->farCount - w + 1;
    int dist[kFingerprintHistoryMaxSearch];
    int best = INT_MAX, second = INT_MAX, i1 = -1, i2 = -1;
    for (int d = 0; d < searched && d < kFingerprintHistoryMaxSearch; ++d) {
      int sum = 0;
      for (int k = 0; k < w; ++k) {
        sum +=
            AecmBitCount((static_cast<std::uint32_t>(f->farHistory[d + k]) ^ nearWindow[k]) & mask);
      }
      dist[d] = sum;
      if (sum < best) {
        second = best;
        i2 = i1;
        best = sum;
        i1 = d;
      } else if (sum < second) {
        second = sum;
        i2 = d;
      }
    }
    // Besides a distance below t2, the block's loudest far hop must exceed -75 dB and more than
    // 40.5 % of the level window must be loud, so silence cannot set a delay.
    if (i1 >= 0 && best < f->t2 && peak > -75.0f && f->loudFraction > 0.9f * 0.45f) {
      f->checked = 1;
      const int c = f->farCount - w - i1;
      if (f->found == 0) {
        f->found = 1;
        f->currentDelay = c;
      } else if (i2 >= 0 && FingerprintAccept(f, dist, searched, best, second, i1, i2)) {
        f->currentDelay = c;
      } else if (i2 < 0) {
        f->currentDelay = c;
      }
    }
  }
  // One hop is 64 samples at 5535 Hz, about 11.56 ms, so 10 hops report 115.6 ms. A negative
  // current delay leaves the last report in place.
  const float ms = static_cast<float>(f->currentDelay) * 64.0f * 1000.0f / 5535.0f;
  if (ms >= 0.0f) f->reportedDelayMs = ms;
}

std::uint32_t AecmBinarySpectrum(const std::uint16_t* spectrum, int q, std::int32_t* mean,
                                 std::int32_t* initialised, int first, int last) {
  // Brings spectra with different shifts to one scale. q must lie in 0..15: at q 0 the largest
  // value, 65535 << 15, still fits a signed 32-bit integer.
  const int s = 15 - q;
  if (*initialised == 0) {
    for (int k = first; k <= last; ++k) {
      if (spectrum[k] != 0) mean[k] = (static_cast<std::int32_t>(spectrum[k]) << s) >> 1;
    }
    *initialised = 1;
  }
  std::uint32_t bits = 0;
  for (int k = first; k <= last && k - first < 32; ++k) {
    const std::int32_t scaled = static_cast<std::int32_t>(spectrum[k]) << s;
    mean[k] += AecmShiftTowardZero(scaled - mean[k], 4);
    if (scaled > mean[k]) bits |= 1u << (k - first);
  }
  return bits;
}

void AecmBinaryEstimatorRestart(AecmBinaryDelayEstimator* b) {
  if (b == nullptr) return;
  // Mean bit counts carry nine fraction bits, so 10240 stands for 20 differing bits and 16384 for
  // all 32. The last delay and the histogram survive the restart.
  std::fill_n(b->meanBitCounts, b->historySize, 10240);
  b->minimumProbability = 16384;
}

int AecmBinaryDelayEstimate(AecmDelayEstimator* e, const std::uint16_t* far, int qFar,
                            const std::uint16_t* near, int qNear) {
  if (e == nullptr || e->binary == nullptr || qFar > 15 || qNear > 15 ||
      e->spectrumSize != kAecmBins) {
    return -1;
  }
  AecmBinaryDelayEstimator* b = e->binary;
  const int h = b->historySize;
  const std::uint32_t farBits = AecmBinarySpectrum(far, qFar, e->meanFarSpectrum,
                                                   &e->farInitialised, e->firstBand, e->lastBand);
  const std::uint32_t nearBits = AecmBinarySpectrum(near, qNear, e->meanNearSpectrum,
                                                    &e->nearInitialised, e->firstBand, e->lastBand);
  std::memmove(b->binaryFarHistory + 1, b->binaryFarHistory, sizeof(std::uint32_t) * (h - 1));
  std::memmove(b->farBitCounts + 1, b->farBitCounts, sizeof(std::int32_t) * (h - 1));
  b->binaryFarHistory[0] = farBits;
  b->farBitCounts[0] = AecmBitCount(farBits);
  b->binaryNearHistory[0] = nearBits;
  for (int i = 0; i < h; ++i) b->bitCounts[i] = AecmBitCount(b->binaryFarHistory[i] ^ nearBits);

  bool changed = false;
  for (int i = 0; i < h; ++i) {
    if (b->farBitCounts[i] <= 0) continue;
    // Far patterns with more set bits move the mean faster: 1 bit gives shift 13, 16 bits give 10
    // and 32 bits give 7.
    const int shift = 13 - ((3 * b->farBitCounts[i]) >> 4);
    const std::int32_t step =
        AecmShiftTowardZero((b->bitCounts[i] << 9) - b->meanBitCounts[i], shift);
    if (step != 0) changed = true;
    b->meanBitCounts[i] += step;
  }
  std::int32_t best = 16384, worst = INT_MIN;
  int candidate = -1;
  for (int i = 0; i < h; ++i) {
    if (b->meanBitCounts[i] < best) {
      best = b->meanBitCounts[i];
      candidate = i;
    }
    worst = std::max(worst, b->meanBitCounts[i]);
  }
  const std::int32_t valley = worst - best;
  if (valley > 2816 && b->minimumProbability > 8704) {
    // The bar only falls, to two bits above the best mean but not under 8704 (17 bits): a best of
    // 8000 lowers it to 9024.
    b->minimumProbability = std::min(b->minimumProbability, std::max(best + 1024, 8704));
  }
  // The old score rises by one per call, so a delay found long ago becomes easier to replace; the
  // check below uses the value before the rise.
  const std::int32_t oldLastProbability = b->lastDelayProbability++;
  const bool probabilityValid =
      valley > 1024 && (best < b->minimumProbability || best <= oldLastProbability);

  // Without a candidate (every mean at 16384 or above) the histogram has no entry to update.
  if (candidate < 0) return b->lastDelay;
  if (changed) {
    const float depth = static_cast<float>(valley) / 16384.0f;
    // A candidate shorter than the last delay needs 10 successive hits, a longer one 1000, before
    // entries around the old delay lose the full valley depth. Until then they lose only the
    // difference between the two means.
    const int slowLimit = b->lastDelay > candidate ? 10 : 1000;
    b->candidateHits = candidate == b->lastCandidate ? b->candidateHits + 1 : 1;
    b->lastCandidate = candidate;
    b->histogram[candidate] = std::min(b->histogram[candidate] + depth, 3000.0f);
    const float decrease =
        b->candidateHits < slowLimit
            ? static_cast<float>(b->meanBitCounts[b->compareDelay] - best) / 16384.0f
            : depth;
    const int last = b->lastDelay;
    for (int i = 0; i < h; ++i) {
      const bool nearLast = i >= last - 2 && i <= last + 1;
      const bool nearCandidate = i >= candidate - 2 && i <= candidate + 1;
      if (nearLast && i != candidate) {
        b->histogram[i] -= decrease;
      } else if (!nearLast && !nearCandidate) {
        b->histogram[i] -= depth;
      }
      if (b->histogram[i] < 0.0f) b->histogram[i] = 0.0f;
    }
  }
  const int diff = candidate - b->lastDelay;
  float fraction = 1.0f;
  // Long jumps need less support: 4 blocks past the allowed offset give 0.8. Small steps back need
  // least, 0.30 for one block, rising to the full 1.0 at 15 blocks.
  if (diff > b->allowedOffset) {
    fraction = std::max(0.5f, 1.0f - 0.05f * static_cast<float>(diff - b->allowedOffset));
  } else if (diff < 0) {
    fraction = std::min(1.0f, 0.25f - 0.05f * static_cast<float>(diff));
  }
  const float threshold = std::max(b->histogram[b->compareDelay] * fraction, 1.5f);
  const bool histogramValid = b->histogram[candidate] >= threshold && b->candidateHits > 10;
  const bool valid = probabilityValid && (b->lastDelay < 0 || histogramValid);
  if (changed && valid) {
    if (candidate != b->lastDelay) {
      // The old entry is capped at the candidate's before compareDelay moves on, so support
      // gathered earlier cannot pull the delay straight back.
      b->lastDelayHistogram = std::min(b->histogram[candidate], 250.0f);
      b->histogram[b->compareDelay] =
          std::min(b->histogram[b->compareDelay], b->histogram[candidate]);
    }
    b->lastDelay = candidate;
    b->lastDelayProbability = std::min(b->lastDelayProbability, best);
    b->compareDelay = candidate;
  }
  return b->lastDelay;
}

void AecmFarHistoryWrite(AecmCore* core, const std::int16_t* farBlock) {
  if (++core->farHistoryWrite >= core->historySize) core->farHistoryWrite = 0;
  std::memcpy(core->farHistory + static_cast<std::size_t>(core->farHistoryWrite) * kAecmBlock,
              farBlock, sizeof(std::int16_t) * kAecmBlock);
}

const std::int16_t* AecmDelaySelect(AecmCore* core, int binaryResult, float fingerprintDelayMs,
                                    BlockAdaptiveFilter* filter, FftFrameProc* spectral) {
  const float blockMs = 64.0f * 1000.0f / static_cast<float>(core->rate);
  int v;
  if (fingerprintDelayMs >= 0.0f) {
    // At 16 kHz a block is 4 ms: a report of 115.6 ms gives 27 here and 26 after the second step
    // back below. The slightly newer far block leaves the rest of the delay for the adaptive
    // filter to cover.
    v = std::max(0, static_cast<int>(fingerprintDelayMs / blockMs - 1.0f));
    core->delayChanged = 0;
  } else if (binaryResult == -1) {
    return nullptr;
  } else if (binaryResult == -2) {
    v = 0;
  } else {
    v = binaryResult;
    core->delayChanged = 0;
  }
  if (v == core->lastCandidateDelay && core->delayChanged == 0) {
    // Five calls in a row with the same delay set the lock; a change clears only the count, not
    // the lock.
    if (++core->stabilityCount >= 4) core->delayLocked = 1;
  } else {
    core->stabilityCount = 0;
  }
  core->lastCandidateDelay = v;
  const int u = std::max(0, v - 1);
  if (u != core->appliedDelay) {
    if (filter != nullptr) filter->resetRequest = 1;
    if (spectral != nullptr) spectral->capCount = 50;
    core->appliedDelay = u;
  }
  const int h = core->historySize;
  // The second modulo lifts a negative remainder: write slot 2 and delay 5 in a history of 100
  // give slot 97.
  const int slot = ((core->farHistoryWrite - u) % h + h) % h;
  std::int16_t* aligned = core->alignedFar[core->alignedSlot];
  std::memcpy(aligned, core->farHistory + static_cast<std::size_t>(slot) * kAecmBlock,
              sizeof(std::int16_t) * kAecmBlock);
  // The returned block is overwritten by the fifth later call; the far activity check also reads
  // this ring.
  core->alignedSlot = (core->alignedSlot + 1) % 5;
  return aligned;
}

}  // namespace VELM_AACLIB_SDK
