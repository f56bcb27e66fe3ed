/*
 * Estimates the pitch lag of 160-sample speech frames and how periodic each one is. One of the two
 * setup functions prepares both filters and clears the history before analysis starts. A frame
 * then loses its mean, passes through the two stages in turn and enters the newer half of the
 * history, where three lag ranges are searched for the best correlation. Filters and history carry
 * over between calls, so frames have to arrive in order and without gaps.
 */
#include "libSpeechEngine/dsp/FrameEnergy.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <numbers>

#include "libSpeechEngine/dsp/NumericHelpers.h"

namespace VELM_AACLIB_SDK {

namespace {

void FrameEnergyLowpass(BandFilter* f, float cutoffHz) {
  // Prewarps the cutoff so that the bilinear transform puts it back at cutoffHz: 1000 Hz gives
  // tan(pi / 8), about 0.414. The cutoff has to stay below 4000 Hz, where the tangent has its
  // pole.
  const double wc = std::tan(std::numbers::pi * cutoffHz / 8000.0);
  const double an[3] = {wc * wc, 0.0, 0.0};
  const double ad[3] = {wc * wc, std::numbers::sqrt2 * wc, 1.0};
  double num[3], den[3];
  BilinearSection(an, ad, num, den);
  // One section in the stage's layout [gain, -, -, c0, c1, c2] and the final gain.
  float b[7] = {1.0f, 0.0f, 0.0f, static_cast<float>(num[0]), static_cast<float>(num[1]),
                static_cast<float>(num[2]), 1.0f};
  float a[7] = {1.0f, 0.0f, 0.0f, static_cast<float>(den[0]), static_cast<float>(den[1]),
                static_cast<float>(den[2]), 1.0f};
  f->channels = 1;
  BandFilterSetup(f, b, a, 2, 1);
  BandFilterReset(f);
}

// The lag in [lo, hi) with the largest correlation; the first wins ties, the search starts at -1.
int FrameEnergyBest(const std::int16_t* x, int lo, int hi, float* peak) {
  int best = lo;
  *peak = -1.0f;
  for (int lag = lo; lag < hi; ++lag) {
    const float r = LagCorrelation160(x, lag);
    if (r > *peak) {
      *peak = r;
      best = lag;
    }
  }
  return best;
}

}  // namespace

void FrameEnergyInit(FrameEnergyState* s, float cutoffHz, float energyThresholdDb,
                     float scoreThreshold) {
  if (s == nullptr) return;
  FrameEnergyLowpass(&s->stage1, cutoffHz);
  FrameEnergyLowpass(&s->stage2, cutoffHz);
  std::memset(s->history, 0, sizeof(s->history));
  s->energyThresholdDb = energyThresholdDb;
  s->scoreThreshold = scoreThreshold;
  s->score = 0.0f;
}

void FrameEnergyConfigure(FrameEnergyState* s, const float* num, const float* den, int count,
                          float energyThresholdDb, float scoreThreshold,
                          const std::int32_t settings[5]) {
  if (s == nullptr || num == nullptr || den == nullptr || count < 1 || count > 16) return;
  for (BandFilter* f : {&s->stage1, &s->stage2}) {
    f->channels = 1;
    BandFilterSetup(f, num, den, count - 1, 0);
    BandFilterReset(f);
  }
  std::memset(s->history, 0, sizeof(s->history));
  s->energyThresholdDb = energyThresholdDb;
  s->scoreThreshold = scoreThreshold;
  s->score = 0.0f;
  if (settings != nullptr) std::memcpy(s->settings, settings, sizeof(s->settings));
}

int FrameEnergyAnalyze(FrameEnergyState* s, const std::int16_t* frame) {
  if (s == nullptr || frame == nullptr) return 0;
  double mean = 0.0;
  for (int i = 0; i < kFrameEnergyFrame; ++i) mean += frame[i];
  mean /= kFrameEnergyFrame;
  std::int16_t x[kFrameEnergyFrame];
  for (int i = 0; i < kFrameEnergyFrame; ++i) {
    // Removing the mean can push a sample past 16 bits: 32767 with a mean of -100 becomes 32867,
    // so it is clamped before the cast.
    x[i] = static_cast<std::int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, frame[i] - mean))));
  }
  std::int16_t y[kFrameEnergyFrame];
  BandFilterProcess(&s->stage1, x, kFrameEnergyFrame, y);
  BandFilterProcess(&s->stage2, y, kFrameEnergyFrame, x);
  // Filters and history advance for quiet and disabled frames too, so the next loud frame still
  // finds its true predecessor.
  std::memmove(s->history, s->history + kFrameEnergyFrame, sizeof(std::int16_t) * kFrameEnergyFrame);
  std::memcpy(s->history + kFrameEnergyFrame, x, sizeof(x));
  double sum = 0.0;
  for (std::int16_t v : x) sum += double(v) * v;
  // The 1e-12 keeps the logarithm finite for an all-zero frame, which reads -120 dB.
  const double energy = 10.0 * std::log10(sum / kFrameEnergyFrame + 1e-12);
  s->score = 0.0f;
  if (energy <= s->energyThresholdDb || s->enabled == 0) return 0;
  const std::int16_t* now = s->history + kFrameEnergyFrame;
  float rLong, rMid, rShort;
  const int lagLong = FrameEnergyBest(now, 80, 148, &rLong);
  const int lagMid = FrameEnergyBest(now, 40, 80, &rMid);
  const int lagShort = FrameEnergyBest(now, 20, 40, &rShort);
  int lag = lagLong;
  float r = rLong;
  // With peaks 0.80, 0.78 and 0.70 the middle lag wins (0.78 >= 0.768), the short one does not
  // (0.70 < 0.749), and the score is 0.76 + 0.78 = 1.54.
  if (rMid >= 0.96f * rLong) {
    lag = lagMid;
    r = rMid;
  }
  if (rShort >= 0.96f * r) {
    lag = lagShort;
    r = rShort;
  }
  s->score = (rLong + rMid + rShort) / 3.0f + r;
  return s->score > s->scoreThreshold ? lag : 0;
}

}  // namespace VELM_AACLIB_SDK
