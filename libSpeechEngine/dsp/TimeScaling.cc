/*
 * Finds the lag at which a signal repeats and rates how periodic and how loud it is, and
 * separately tests a block for silence. PeriodSearch picks the lag by plain correlation, then
 * rates it with NormalizedCorrelation at that lag and at related lags. The chosen lag is stored in
 * the record and becomes the answer of a later search that has no candidates.
 */
#include "libSpeechEngine/dsp/TimeScaling.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace VELM_AACLIB_SDK {

// Reads up to x[length - 1 + lag], so the caller must check the bounds.
float NormalizedCorrelation(const std::int16_t* x, int lag, int length, int step, float* norm) {
  float cross = 0.0f, e0 = 0.0f, e1 = 0.0f;
  step = std::max(step, 1);
  for (int k = 0; k < length; k += step) {
    const float a = x[k], b = x[k + lag];
    cross += a * b;
    e0 += a * a;
    e1 += b * b;
  }
  // The minimum of 1 makes digital silence give 0 instead of 0 / 0.
  const float n = std::max(1.0f, std::sqrt(e0 * e1));
  if (norm != nullptr) *norm = n;
  return cross / n;
}

void PeriodSearch(JitterScaleRecord* r, const std::int16_t* x, int available, int firstLag,
                  int lagSpan, int correlationLength, int templateOffset, float* level,
                  float* score, std::int16_t* bestLag) {
  if (r == nullptr || x == nullptr) return;
  const int channels = std::max<int>(r->channels, 1);
  std::int16_t best = r->previousLag;
  // With a zero span, or when every candidate is skipped, the previous lag is kept and rated
  // against the new signal.
  if (lagSpan != 0) {
    float bestCorr = -3.4028235e38f;
    // Both steps are whole frames, so the search stays on one channel's samples.
    const int lagStep = std::max<int>(r->lagStep, 1) * channels;
    const int sampleStep = std::max<int>(r->sampleStride, 1) * channels;
    for (int o = firstLag; o < firstLag + lagSpan; o += lagStep) {
      if (templateOffset + o + correlationLength > available) continue;
      float corr = 0.0f;
      for (int k = 0; k < correlationLength; k += sampleStep) {
        corr += static_cast<float>(x[templateOffset + k]) *
                static_cast<float>(x[templateOffset + o + k]);
      }
      if (r->decisionMode < 100 ? corr >= bestCorr : corr > bestCorr) {
        bestCorr = corr;
        best = static_cast<std::int16_t>(o);
      }
    }
  }
  const int l = std::abs(best);
  float bestEnergy = 0.0f, bestScore = 0.0f;
  // Each channel is rated alone, and the one with the largest summed norm, in effect the loudest,
  // supplies score and level.
  for (int i = 0; i < channels; ++i) {
    const std::int16_t* xi = x + i;
    const int step = 2 * channels;
    // A lag whose window would run past the signal repeats the first term.
    auto term = [&](int lag, float t1, float e1, float* e) {
      if (available < correlationLength + lag + i) {
        *e = e1;
        return t1;
      }
      return NormalizedCorrelation(xi, lag, correlationLength, step, e);
    };
    float e1 = 1.0f;
    const float t1 = available < correlationLength + l + i
                         ? 0.0f
                         : NormalizedCorrelation(xi, l, correlationLength, step, &e1);
    float s = t1, u = e1;
    if (t1 > 0.0f) {
      float e2, e3, e4;
      const float t2 = term(2 * l, t1, e1, &e2);
      const float t3 = term((3 * l) >> 1, t1, e1, &e3);
      const float t4 = term(l >> 1, t1, e1, &e4);
      // A steady sine of period l correlates near 1 at l and 2l and near -1 at l / 2 and 3l / 2,
      // so the products add up to about 2.
      s = t1 * t2 + t3 * t4;
      u = e1 + e2 + e3 + e4;
    }
    if (u > bestEnergy) {
      bestEnergy = u;
      bestScore = s;
    }
  }
  // bestEnergy is at least 1, since each norm is, so the logarithm stays finite for a positive
  // correlationLength.
  float lv = static_cast<float>(
      10.0 * std::log10(bestEnergy / (static_cast<double>(correlationLength) * 4294967296.0)));
  // Quiet signals get a higher score: nothing is added at -40 dB, 1 at -52.5 and 2 from -65 down.
  if (lv < -40.0f) bestScore += 2.0f * (std::min(std::max(lv, -65.0f), -40.0f) + 40.0f) / -25.0f;
  r->previousLag = best;
  if (level != nullptr) *level = lv;
  if (score != nullptr) *score = bestScore;
  if (bestLag != nullptr) *bestLag = best;
}

int IsSilentBlock(const std::int16_t* x, int count) {
  if (x == nullptr || count <= 0) return 1;
  const int m = count >= 10 ? count / 10 : count;
  double sum = 0.0;
  for (int i = 0; i < count; ++i) {
    const double v = x[i] / 32768.0;
    sum += v * v;
    // For 160 samples m is 16, with checks at 16, 32 up to 144 and at 159. The first piece holds
    // 17 samples and the last 15, yet all are divided by 16.
    const bool check =
        (count == 1 && i == 0) || (count >= 10 && i > 0 && i % m == 0) || i == count - 1;
    if (!check) continue;
    // The limit is an RMS of about 18 in 16-bit units, and one louder piece settles the answer. An
    // all-zero piece gives minus infinity and passes as silent.
    if (10.0 * std::log10(sum / m) > -65.0) return 0;
    sum = 0.0;
  }
  return 1;
}

}  // namespace VELM_AACLIB_SDK
