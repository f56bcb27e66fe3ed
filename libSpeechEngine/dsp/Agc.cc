/*
 * Gain control for blocks of 16-bit PCM. After one initialisation, each block passes through a
 * pre-gain, level measurement, noise-floor tracking and a speech decision; weighted and 8000 Hz
 * versions of it feed the speech statistics and the pitch confidence. These results move a gain in
 * dB, choose the limiter curve and, during long pauses, refit a noise model. The output carries
 * the pre-gain and the limiter stage, while the gain in dB is only reported, for the owner to
 * apply before the next block. All of it shares one state, so blocks must come in order.
 */
#include "libSpeechEngine/dsp/Agc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

namespace VELM_AACLIB_SDK {

// Fills three second-order sections and a final gain, 3 * 6 + 1 = 19 values in each array. Each
// corner is mapped by tan(pi * f / fs), so the bilinear transform puts it at the right frequency.
// Coefficients run from the constant term up to s squared.
void AgcAWeightingSections(int sampleRate, float b[19], float a[19]) {
  const double fs = sampleRate;
  // Prewarped corner frequencies: 20.6 Hz and the upper corner (12194 Hz, kept below Nyquist)
  // form the double pole pairs; 107.7 Hz and 737.9 Hz the single poles.
  const double fHigh = std::min(fs / 2.0 - 20.0, 12194.0);
  // The tangent grows without bound at half the sample rate, hence the cap above; at 16000 Hz the
  // upper corner becomes 7980 Hz.
  const double w1 = std::tan(64.71680866394975 / fs);
  const double wh = std::tan(3.14159265358979323846 * fHigh / fs);
  const double w2 = std::tan(338.34952879162074 / fs);
  const double w3 = std::tan(2318.181219083908 / fs);
  // Section one, used twice: wh s^2 / ((s + w1)(s + wh)). Section two: 1 / ((s + w2)(s + w3)).
  const double n1[3] = {0.0, 0.0, wh};
  const double d1[3] = {w1 * wh, w1 + wh, 1.0};
  const double n2[3] = {1.0, 0.0, 0.0};
  const double d2[3] = {w2 * w3, w2 + w3, 1.0};
  double num[2][3], den[2][3];
  BilinearSection(n1, d1, num[0], den[0]);
  BilinearSection(n2, d2, num[1], den[1]);
  // Sections in the filter stage's layout [gain, -, -, c0, c1, c2] and a final gain: the curve
  // is -2 dB at 1 kHz, and the final gain lifts it to unity there.
  static constexpr int kUse[3] = {0, 0, 1};
  for (int k = 0; k < 3; ++k) {
    b[6 * k] = 1.0f;
    a[6 * k] = 1.0f;
    b[6 * k + 1] = b[6 * k + 2] = a[6 * k + 1] = a[6 * k + 2] = 0.0f;
    for (int j = 0; j < 3; ++j) {
      b[6 * k + 3 + j] = static_cast<float>(num[kUse[k]][j]);
      a[6 * k + 3 + j] = static_cast<float>(den[kUse[k]][j]);
    }
  }
  b[18] = 1.258925437927246f;
  a[18] = 1.0f;
}

// Derives the working values from rate, channels, time constant and target, so it must run again
// after any of these change. An excessive time constant is lowered in the struct itself.
void AgcSetConstants(AgcWeightingCore* core) {
  if (core == nullptr) return;
  if (core->timeConstantMs > kAgcMaxTimeConstantMs) core->timeConstantMs = kAgcMaxTimeConstantMs;
  // Counted in interleaved samples: 48 kHz stereo with 260 ms gives 24960.
  core->windowLength = static_cast<std::int32_t>(
      static_cast<double>(core->sampleRate) * core->channels * core->timeConstantMs / 1000.0);
  core->meter.channels = core->channels;
  core->meter.sampleRate = core->sampleRate;
  core->meter.fallTimeMs = 300.0f;
  LevelMeterInit(&core->meter);
  core->generator.sampleRate = core->sampleRate;
  core->generator.channels = core->channels;
  ModeEffectReset(&core->generator);
  GainCurveSetMode(&core->generator);
  float b[19], a[19];
  AgcAWeightingSections(core->sampleRate, b, a);
  core->aWeighting.channels = core->channels;
  BandFilterSetup(&core->aWeighting, b, a, 6, 1);
  // Target on the 16-bit scale; -45 dB gives about 184.
  core->targetAmplitude =
      static_cast<float>(std::pow(10.0, core->targetDb / 20.0) * 32768.0);
}

// Writes knee points as input and output levels in dB, then has the limiter build its table. The
// flags choose four knees or one, and a nonzero mode then replaces that choice with a single knee.
// With neither flag and mode 0, the knees already in c are used.
void AgcBuildCurve(LimiterContext* c, std::int32_t flags, std::int32_t mode, std::int32_t variant,
                   std::int32_t widthCode, float level) {
  if (c == nullptr) return;
  if ((flags & kAgcFlagFourKnees) != 0) {
    const double d = level;
    const double e = widthCode == kAgcWideRange ? 20.0 : 0.0;
    // The wide range lowers the limits by 20 dB here, and the low knees are moved back up by the
    // same amount further down.
    const double dc = std::clamp(d, -69.0 - e, -17.0 - e);
    double x0, y0, x1, y1, x3, y3, extra;
    if (variant == 1) {
      c->lowSlope = 1.0f;
      x0 = y0 = dc - 2.0;
      x1 = dc + 1.43;
      y1 = dc + 2.72;
      x3 = -6.0;
      y3 = -3.0;
      extra = 7.0;
    } else {
      c->lowSlope = 1.5f;
      x0 = y0 = dc + 3.0;
      x1 = dc + 9.43;
      y1 = dc + 11.02;
      x3 = y3 = -10.0;
      extra = 1.75;
    }
    // The third knee is where a line of slope 1.73 through the second knee meets a line of slope
    // 0.37 through the last. For level -45, variant 1 and normal width, x1 is -43.57 and y1 is
    // -42.28, so x2 comes to about -24.9.
    const double x2 = (x3 * -0.37 + x1 * 1.73 + y3 - y1) / 1.36;
    double y2 = y1 + (x2 - x1) * 1.73;
    // Here both variants share the same low-knee offsets. The caps keep x0 < x1 < x2 after the
    // shift.
    if (widthCode == kAgcWideRange) {
      x1 = std::min(e + dc + 1.43, x2 - 3.0);
      y1 = std::min(e + dc + 2.72, x2 - 2.0);
      x0 = y0 = std::min(dc - 2.0 + e, x1 - 0.001);
    }
    // Limits how far the third knee may amplify. Level -45 allows 2.5 dB, so in the example above
    // y2 drops from about -10.0 to -22.4. For variant 1 the limit reaches its full 7 dB smoothly
    // at -49.5.
    const double lift = d > -42.5 ? 0.0 : (d > -49.5 ? -42.5 - d : extra);
    if (y2 > x2 + lift) y2 = x2 + lift;
    const double knees[4][2] = {{x0, y0}, {x1, y1}, {x2, y2}, {x3, y3}};
    for (int j = 0; j < 4; ++j) {
      c->kneePoints[j][0] = static_cast<float>(knees[j][0]);
      c->kneePoints[j][1] = static_cast<float>(knees[j][1]);
    }
    c->kneeCount = 4;
    c->ceiling = -1.2f;
  } else if ((flags & kAgcFlagSingleKnee) != 0) {
    const bool alt = (flags & kAgcFlagAltKnee) != 0;
    c->kneePoints[0][0] = alt ? -15.0f : -1.8f;
    c->kneePoints[0][1] = alt ? -3.1f : -1.8f;
    c->kneeCount = 1;
    c->ceiling = alt ? -1.2f : 0.0f;
    c->lowSlope = 1.0f;
  }
  if (mode != 0) {
    // Mode 2 puts the knee 4 dB above the level: -15 gives a knee at -11 and a ceiling of -10.67.
    const float k = mode == 1 ? level : std::max(-40.0f, level) + 4.0f;
    c->kneePoints[0][0] = c->kneePoints[0][1] = k;
    c->kneeCount = 1;
    c->ceiling = mode == 1 ? 0.0f : k - 0.03f * k;
    c->lowSlope = 1.0f;
  }
  LimiterBuildCurve(c);
}

namespace {

// Gain-factor pairs indexed by (current gain > 1.001).
constexpr double kAgcP1[2] = {1.0, 1.13}, kAgcP2[2] = {1.0, 1.05}, kAgcP3[2] = {1.0, 1.08},
                 kAgcP4[2] = {1.0, 1.2}, kAgcP5[2] = {1.0, 1.15}, kAgcP6[2] = {1.0, 1.005};

// Rule 0x4, shared by both rates.
double AgcRule4(double x, double y, bool u) {
  // Below y 0.25 both sides of x reach 1.05 * 1.1 = 1.155; they differ only for y from 0.25 up to
  // 0.45, where small x gets 1.1 and large x 1.05.
  double g = (y < 0.45 && u) ? (x > 0.5 ? 1.05 : 1.1) : 1.0;
  if (y < 0.25 && u) g *= x > 0.5 ? 1.1 : 1.05;
  return g;
}

}  // namespace

void AgcPreset(AgcPresetMembers* s, float level) {
  if (s == nullptr) return;
  if (level >= 0.6f) {
    *s = {420, 0.63f, 50, 3, 5, 0.73f, 1.08f};
  } else if (level >= 0.3f) {
    *s = {400, 0.58f, 60, 3, 5, 0.77f, 0.93f};
  } else {
    // The last two members are not written in this branch and keep what they held, so the caller
    // must have set them before.
    s->member1 = 400;
    s->member2 = 0.4f;
    s->member3 = 65;
    s->member4 = 4;
    s->member5 = 4;
  }
}

float AgcGainDecision(const AgcDecisionState* s, float x, float y, float gain) {
  if (s == nullptr || gain == 1.0f) return 1.0f;
  const int u = gain > 1.001f ? 1 : 0;
  const double r1 = x / (s->firstHigh - s->firstLow), r2 = x / (s->secondHigh - s->secondLow);
  double g = 1.0;
  if (s->mode & 0x2) {
    if (r2 < 0.2) g = y < 0.45 ? kAgcP3[u] : 1.0;
    else if (r2 < 0.5) g = y < 0.35 ? kAgcP2[u] : 1.0;
    else g = y < 0.2 ? kAgcP1[u] : 1.0;
  } else if (s->mode & 0x10) {
    if (r1 < 0.2) g = y < 0.5 ? kAgcP2[u] : 1.0;
    else if (r1 < 0.5) g = y < 0.35 ? kAgcP2[u] : 1.0;
    else g = y < 0.2 ? kAgcP4[u] : 1.0;
  } else if (s->mode & 0x4) {
    g = AgcRule4(x, y, u != 0);
  } else if (s->mode & 0x8) {
    // The steps multiply: y 0.05 with a raised gain gives 1.15 * 1.1 * 1.1 = 1.3915.
    g = y < 0.4 ? kAgcP5[u] : 1.0;
    if (y < 0.25 && u) g *= 1.1;
    if (y < 0.1 && u) g *= 1.1;
  }
  return static_cast<float>(g);
}

// Same order of mode bits as AgcGainDecision, but with smaller steps: apart from the shared rule
// 0x4, no factor exceeds 1.05.
float AgcGainDecisionWide(const AgcDecisionState* s, float x, float y, float gain) {
  if (s == nullptr || gain == 1.0f) return 1.0f;
  const int u = gain > 1.001f ? 1 : 0;
  const double r1 = x / (s->firstHigh - s->firstLow), r2 = x / (s->secondHigh - s->secondLow);
  double g = 1.0;
  if (s->mode & 0x2) {
    const double t = r2 < 0.2 ? 0.4 : (r2 < 0.5 ? 0.35 : 0.2);
    g = y < t ? kAgcP2[u] : 1.0;
  } else if (s->mode & 0x10) {
    if (r1 < 0.2) g = y < 0.5 ? kAgcP2[u] : 1.0;
    else if (r1 < 0.5) g = y < 0.35 ? kAgcP6[u] : 1.0;
    else g = y < 0.2 ? kAgcP2[u] : 1.0;
  } else if (s->mode & 0x4) {
    g = AgcRule4(x, y, u != 0);
  } else {
    g = (y < 0.25 && u && (s->mode & 0x8)) ? 1.05 : 1.0;
  }
  return static_cast<float>(g);
}

// Fits an all-pole predictor by Burg's method and returns the mean power of what it cannot
// predict. The array a needs order + 1 entries, with order capped at 20. Null, too short or
// all-zero input returns 0 and leaves a as 1 followed by zeros.
double AgcBurgFit(const std::int16_t* x, int n, int order, double* a) {
  if (a == nullptr || order < 0) return 0.0;
  order = std::min(order, 20);
  std::fill_n(a, order + 1, 0.0);
  a[0] = 1.0;
  if (x == nullptr || n <= order) return 0.0;
  // Forward and backward prediction errors; bounded by the caller's ring (105600 samples).
  std::vector<double> f(x, x + n), b(x, x + n);
  double e = 0.0;
  for (int i = 0; i < n; ++i) e += f[i] * f[i];
  e /= n;
  if (e <= 0.0) return 0.0;
  double prev[21];
  for (int m = 1; m <= order; ++m) {
    double num = 0.0, den = 0.0;
    for (int i = m; i < n; ++i) {
      num += f[i] * b[i - 1];
      den += f[i] * f[i] + b[i - 1] * b[i - 1];
    }
    // Nothing is left to predict, so the remaining coefficients stay 0. A constant signal ends
    // here at the second order, with a[1] = -1 and a residual of 0.
    if (den <= 0.0) break;
    const double k = -2.0 * num / den;
    std::copy(a, a + m + 1, prev);
    // prev[m] is still 0 and prev[0] is 1, so the new last coefficient becomes k itself.
    for (int i = 1; i <= m; ++i) a[i] = prev[i] + k * prev[m - i];
    // Runs downwards because b[i] is built from the previous order's b[i - 1]. The new f[i] waits
    // in fi, since b[i] needs the old one.
    for (int i = n - 1; i >= m; --i) {
      const double fi = f[i] + k * b[i - 1];
      b[i] = b[i - 1] + k * f[i];
      f[i] = fi;
    }
    // |k| cannot exceed 1, as 2|fb| <= f * f + b * b, so the power does not go negative beyond
    // rounding.
    e *= 1.0 - k * k;
  }
  return e;
}

// A higher level is taken at once and restarts the window. The hold can fall only after
// kAgcPeakHoldWindow further levels in a row have failed to exceed it, and then it drops to the
// highest of those, not below -100.
void AgcPeakHold(float* hold, std::int32_t* index, float* values, float level) {
  if (hold == nullptr || index == nullptr || values == nullptr) return;
  if (level > *hold) {
    *hold = level;
    *index = 0;
    return;
  }
  values[*index] = level;
  if (++*index >= kAgcPeakHoldWindow) {
    float top = -100.0f;
    for (int i = 0; i < kAgcPeakHoldWindow; ++i) top = std::max(top, values[i]);
    *hold = top;
    *index = 0;
  }
}

namespace {

constexpr float kAgcAltPreGain = 1.4125376f;  // +3 dB
constexpr std::int32_t kAgcSpeechHangover = 20;

float AgcDbToGain(float db) { return std::pow(10.0f, db / 20.0f); }

// The decision table. Rows are tried in order; the first whose condition holds sets the curve
// target and mode. The gain steps follow the rows (see AgcDecide).
//
//   row  condition                                         curve target        mode
//   1    no speech for 900 blocks (18 s at 20 ms)         -45 dB               0
//   2    noise floor above -45 dB (noisy room)            -55 dB               0
//   3    input-referred speech level above -18 dB         max(-40, level)      2
//   4    otherwise                                        -45 dB               0
//
// Gain steps (dB per block, scaled by |gainMode| / 5), on the gain the owner applies next:
//   fall  a block peak above -6 dBFS: at once, by (peak + 9), so the peak would sit at -9 dB
//   rise  speech, periodic (mean confidence >= 0.8 over 25 pitch frames), block level 10 dB
//         or more above the floor, peak hold below -9 dBFS, and the gain under the target
//         (targetActiveDb + levelDb - input level): +0.15
//   fall  the gain more than 2 dB over that target: -0.3
//   the gain stays within the bounds of AgcInit.
struct AgcDecision {
  float curveTarget;
  std::int32_t curveMode;
};

AgcDecision AgcDecide(const AgcState* s) {
  if (s->quietRun >= 900) return {-45.0f, 0};
  if (s->floor > -45.0f) return {-55.0f, 0};
  // Above -18 the max picks the level itself, so the curve target follows inputLevelDb as it
  // drifts.
  if (s->inputLevelDb > -18.0f) return {std::max(-40.0f, s->inputLevelDb), 2};
  return {-45.0f, 0};
}

// Brings the block to 8000 Hz, queues it and analyses as many whole pitch frames as the queue
// holds. The remainder moves to the front for the next block, so block length and frame length
// need not match.
void AgcNarrowAnalyse(AgcState* s, const std::int16_t* mono, int n) {
  std::int16_t converted[2 * kLimiterMaxBlock];
  int produced = n;
  const std::int16_t* src = mono;
  if (s->sampleRate != 8000) {
    ResamplerProcess(&s->narrow, mono, n, converted, &produced);
    src = converted;
  }
  // Samples beyond the free room of the queue are dropped rather than written past its end.
  produced = std::min(produced, static_cast<int>(std::size(s->narrowFifo)) - s->narrowCount);
  std::memcpy(s->narrowFifo + s->narrowCount, src, sizeof(std::int16_t) * produced);
  s->narrowCount += produced;
  int offset = 0;
  while (s->narrowCount - offset >= kFrameEnergyFrame) {
    const int lag = FrameEnergyAnalyze(&s->pitch, s->narrowFifo + offset);
    s->lags[s->lagIndex] = lag;
    s->lagIndex = (s->lagIndex + 1) % 6;
    // Confidence is kept as an integer, 0.85 as 8500, so the running sum stays exact however long
    // it is updated by differences.
    const auto conf = static_cast<std::int32_t>(s->pitch.score * 10000.0f);
    s->periodicitySum += conf - s->periodicity[s->periodicityIndex];
    s->periodicity[s->periodicityIndex] = conf;
    s->periodicityIndex = (s->periodicityIndex + 1) % kAgcPeriodicityBlocks;
    offset += kFrameEnergyFrame;
  }
  s->narrowCount -= offset;
  std::memmove(s->narrowFifo, s->narrowFifo + offset, sizeof(std::int16_t) * s->narrowCount);
}

}  // namespace

void AgcLevelReset(AgcState* s) {
  if (s == nullptr) return;
  s->floor = -90.0f;
  s->peakFloor = -95.0f;
  s->floorIndex = s->peakFloorIndex = 0;
  s->peakHold = -150.0f;
  s->peakHoldIndex = 0;
  // Means that no level is known yet: AgcProcess compares with -140 and takes the first voiced
  // level directly.
  s->inputLevelDb = -150.0f;
  std::fill(std::begin(s->periodicity), std::end(s->periodicity), 0);
  // The sum must be cleared together with its array, or later differences would leave a lasting
  // offset.
  s->periodicityIndex = s->periodicitySum = 0;
  std::fill(std::begin(s->lags), std::end(s->lags), 0);
  s->lagIndex = 0;
}

// Clears the running state but leaves the configuration, the limiter curve, the gain bounds and a
// fitted noise model in place. The speech flag starts at 0, which lets the floors track from the
// first block.
void AgcReset(AgcState* s) {
  if (s == nullptr) return;
  AgcLevelReset(s);
  s->gainDb = 0.0f;
  s->speech = s->hangover = s->speechRun = s->quietRun = 0;
  s->thresholdState = s->thresholdHang = 0;
  s->blocks = 0;
  s->narrowCount = 0;
  s->noiseWrite = s->noiseStored = 0;
  s->nonSpeechBlocks = 0;
  s->samplesSinceModel = 0;
  BandFilterReset(&s->core.aWeighting);
  if (s->sampleRate != 8000) ResamplerReset(&s->narrow);
  FrameEnergyInit(&s->pitch, 1000.0f, 30.0f, 0.62f);
  s->core.generator.seed = 13579;
  ModeEffectReset(&s->core.generator);
  s->limiter.meter.level = -150.0f;
}

// Rate, channels, flags, scene, variant, width and gain limits must be set in s beforehand.
// AgcReset runs last, because it resets the filter and resampler that are set up here.
void AgcInit(AgcState* s) {
  if (s == nullptr) return;
  AgcWeightingCore& core = s->core;
  core.sampleRate = s->sampleRate;
  core.channels = s->channels;
  core.targetDb = -45.0f;
  core.timeConstantMs = 260.0f;
  AgcSetConstants(&core);
  if (s->sampleRate != 8000) {
    s->narrow.inputRate = s->sampleRate;
    s->narrow.outputRate = 8000;
    s->narrow.channels = 1;
    s->narrow.order = 10;
    s->narrow.quality = s->sampleRate == 44100 ? 2 : 0;
    s->narrow.plainDecimation = 0;
    ResamplerInit(&s->narrow);
  }
  // Scene code: the first, second or third choice by the curve flags (four knees, one knee).
  const int pick = (s->flags & kAgcFlagFourKnees) != 0 ? 0 : (s->flags & kAgcFlagSingleKnee) != 0 ? 1 : 2;
  // For example, scene -30 with one knee gives code 88, which below fixes the gain range at 0.013
  // to 1.0, about -37.7 to 0 dB, so that the gain can only attenuate.
  static constexpr int kCodes10[3] = {8, 13, 15}, kCodes30[3] = {15, 88, 72},
                       kCodes20[3] = {15, 89, 8};
  switch (s->scene) {
    case 10: s->sceneCode = kCodes10[pick]; break;
    case -30: s->sceneCode = kCodes30[pick]; break;
    case -20: s->sceneCode = kCodes20[pick]; break;
    case -5: s->sceneCode = 32; break;
    case -1: s->sceneCode = 48; break;
    default: s->sceneCode = 0; break;
  }
  // Limits of 50 and -10 dB become 36 and 0 dB. Taking the smaller of a and b as the low bound
  // keeps it from passing the high one, which std::clamp in AgcProcess requires.
  const float a = std::min(s->maxGainDb, 36.0f);
  const float b = std::max(s->minGainDb, 0.0f);
  if (s->sceneCode == 88 || s->sceneCode == 89 || s->sceneCode == 48) {
    s->gainLow = 0.013f;
    s->gainHigh = 1.0f;
  } else {
    s->gainLow = AgcDbToGain(std::min(a, b));
    s->gainHigh = AgcDbToGain(a);
  }
  LimiterContext& l = s->limiter;
  l = LimiterContext{};
  l.channels = s->channels;
  l.sampleRate = s->sampleRate;
  l.inputCount = 1;
  l.inputGains[0] = 1.0f;
  LimiterReset(&l);
  l.meter.fallTimeMs = 300.0f;
  LevelMeterInit(&l.meter);
  s->curveTargetDb = core.targetDb;
  s->curveMode = 0;
  AgcBuildCurve(&l, s->flags, 0, s->variant, s->widthCode, s->curveTargetDb);
  s->speechLevel = SpeechLevelRecord{};
  s->speechLevel.sampleRate = s->sampleRate;
  s->speechLevel.channels = s->channels;
  SpeechLevelInit(&s->speechLevel);
  AgcReset(s);
}

// Fits a model to recent non-speech samples and gives it to the generator as an all-pole filter:
// numerator 1, predictor as denominator. With too few samples or no residual power, the previous
// model stays.
void AgcNoiseModelUpdate(AgcState* s) {
  if (s == nullptr || s->noiseStored <= kAgcNoiseModelOrder) return;
  // The newest stored samples, oldest first (at most one second of them).
  const int n = std::min(s->noiseStored, s->sampleRate * s->channels);
  std::vector<std::int16_t> x(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    // Adding the ring size keeps the index from going negative: with noiseWrite 100 and n 480,
    // reading starts 380 samples before the end of the ring.
    x[i] = s->noiseRing[(s->noiseWrite - n + i + kAgcNoiseRing) % kAgcNoiseRing];
  }
  double a[kAgcNoiseModelOrder + 1];
  const double e = AgcBurgFit(x.data(), n, kAgcNoiseModelOrder, a);
  if (e <= 0.0) return;
  for (int k = 0; k <= kAgcNoiseModelOrder; ++k) s->modelDen[k] = static_cast<float>(a[k]);
  s->modelNum[0] = 1.0f;
  ModeEffectState& g = s->core.generator;
  g.mode = 10;
  g.filterNum = s->modelNum;
  g.numCount = 1;
  g.filterDen = s->modelDen;
  g.denCount = kAgcNoiseModelOrder + 1;
  // The root of the residual power, so that noise of this level through the filter comes out about
  // as loud as the samples it was fitted to.
  g.amplitude = static_cast<float>(std::sqrt(e));
  s->modelFitted = 1;
}

// count is in interleaved samples, and anything beyond kLimiterMaxBlock is left unprocessed. The
// report works both ways: its gain word is read on entry and rewritten on return.
void AgcProcess(AgcState* s, const std::int16_t* in, int count, std::int16_t* out,
                const AgcSettings* settings, AgcGainRecord* report) {
  if (s == nullptr || in == nullptr || out == nullptr || count <= 0) return;
  count = std::min(count, kLimiterMaxBlock);
  const bool stereo = s->channels == 2;
  const int n = stereo ? count / 2 : count;
  if (n <= 0) return;
  const AgcSettings defaults;
  const AgcSettings& set = settings != nullptr ? *settings : defaults;
  // A word of 65535 stands for 0 dB. The minimum of 1 avoids the logarithm of zero and reads as
  // about -96 dB. Without a report the gain simply carries on from the last block.
  if (report != nullptr) s->gainDb = 20.0f * std::log10(std::max(1u, report->gainWord) / 65535.0f);

  // 1. Pre-gain.
  float w = (s->flags & kAgcFlagAltPreGain) != 0 ? kAgcAltPreGain : 1.0f;
  if (set.factor > 0.0f) w *= set.factor;
  std::int16_t x[kLimiterMaxBlock];
  if (w != 1.0f) {
    for (int i = 0; i < count; ++i) {
      const float v = in[i] * w;
      // A factor below 1 cannot push a sample out of range, so only the other case needs the
      // clamp.
      x[i] = w < 1.0f ? static_cast<std::int16_t>(v)
                      : static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
    }
  } else {
    std::memcpy(x, in, sizeof(std::int16_t) * count);
  }

  // 2. Levels.
  float levels[kLimiterMaxBlock];
  LevelMeterPeakDb(&s->limiter.meter, x, count, levels);
  const int half = n / 2;
  double firstSum = 0, secondSum = 0;
  float peak = -140.0f;
  for (int i = 0; i < n; ++i) {
    (i < half ? firstSum : secondSum) += levels[i];
    peak = std::max(peak, levels[i]);
  }
  // A block of one frame has no first half, so its level comes from the second alone; n - half is
  // at least 1 and can always divide.
  const float firstMean = half > 0 ? static_cast<float>(firstSum / half) : -150.0f;
  const float secondMean = static_cast<float>(secondSum / (n - half));
  const float level = half > 0 ? 0.5f * (firstMean + secondMean) : secondMean;

  // 3. Noise floors, while no speech is flagged.
  if (s->speech == 0) {
    AgcNoiseFloorTrack(&s->floor, &s->floorIndex, s->floorValues, 120, level);
    AgcNoiseFloorTrack(&s->peakFloor, &s->peakFloorIndex, s->peakFloorValues, 100, peak);
  }

  // 4. Speech decision.
  const bool decided = (s->flags & kAgcFlagSpeechDecision) != 0;
  // With the flag clear each block counts as speech; the floors then move only on the first block
  // after a reset and the noise ring gets nothing.
  const int isSpeech = decided ? SpeechThresholdUpdate(&s->thresholdState, &s->thresholdHang, s->floor,
                                                       firstMean, secondMean, level)
                               : 1;
  if (isSpeech != 0) {
    s->speech = 1;
    s->hangover = kAgcSpeechHangover;
    ++s->speechRun;
    s->quietRun = 0;
    s->nonSpeechBlocks = 0;
  } else {
    // The hangover drops before it is tested, so the flag outlasts the last speech block by 19
    // blocks and clears on the 20th.
    if (s->hangover > 0) --s->hangover;
    s->speech = s->hangover > 0 ? 1 : 0;
    s->speechRun = 0;
    ++s->quietRun;
    ++s->nonSpeechBlocks;
    // Collected as soon as the decision says no speech, even while the hangover still holds the
    // flag.
    for (int i = 0; i < count; ++i) {
      s->noiseRing[s->noiseWrite] = x[i];
      s->noiseWrite = (s->noiseWrite + 1) % kAgcNoiseRing;
    }
    s->noiseStored = std::min(s->noiseStored + count, kAgcNoiseRing);
  }

  // 5. Weighting, statistics and the periodicity at 8000 Hz.
  std::int16_t weighted[kLimiterMaxBlock];
  BandFilterProcess(&s->core.aWeighting, x, count, weighted);
  SpeechLevelUpdate(&s->speechLevel, weighted, count);
  std::int16_t mono[kLimiterMaxBlock];
  if (stereo) {
    std::int16_t right[kLimiterMaxBlock / 2];
    PcmSplitChannels(0, 1, count, x, nullptr, mono, right);
  } else {
    std::memcpy(mono, x, sizeof(std::int16_t) * n);
  }
  AgcNarrowAnalyse(s, mono, n);
  const float periodic = static_cast<float>(s->periodicitySum) / kAgcPeriodicityBlocks / 10000.0f;
  const bool voiced = isSpeech != 0 && periodic >= 0.8f && level - s->floor >= 10.0f;
  if (voiced) {
    // The block already carries the owner's gain, so it is taken off again: -20 dB measured under
    // a gain of 6 dB means -26 dB at the input. Without this the loop would chase its own gain.
    const float inputLevel = level - s->gainDb;
    s->inputLevelDb = s->inputLevelDb < -140.0f ? inputLevel : s->inputLevelDb + 0.02f * (inputLevel - s->inputLevelDb);
  }

  // 6. Decisions.
  AgcPeakHold(&s->peakHold, &s->peakHoldIndex, s->peakHoldValues, peak);
  // A gainMode of -5 gives speed 1 and -10 gives 2. Zero or above switches the automatic gain off
  // and leaves gainDb as it is, without clamping.
  const float speed = set.gainMode < 0 ? static_cast<float>(-set.gainMode) / 5.0f : 0.0f;
  const float lowDb = 20.0f * std::log10(s->gainLow), highDb = 20.0f * std::log10(s->gainHigh);
  if (speed > 0.0f) {
    if (peak > -6.0f) {
      // Not scaled by speed: a peak of -3 dB takes 6 dB off in a single block.
      s->gainDb -= peak + 9.0f;
    } else if (s->inputLevelDb > -140.0f) {
      // With an active target of -20, levelDb 0 and an input level of -32, the gain aims at 12 dB.
      // It rises no further than that and starts to fall only above 14, so small level changes do
      // not make it hunt.
      const float target = s->targetActiveDb + set.levelDb - s->inputLevelDb;
      if (voiced && s->gainDb < target && s->peakHold < -9.0f) {
        s->gainDb = std::min(s->gainDb + 0.15f * speed, target);
      } else if (s->gainDb > target + 2.0f) {
        s->gainDb -= 0.3f * speed;
      }
    }
    s->gainDb = std::clamp(s->gainDb, lowDb, highDb);
  }
  // Runs before the gain stage, so a new curve already shapes this block; the table is rebuilt
  // only when target or mode has changed.
  const AgcDecision d = AgcDecide(s);
  if (d.curveTarget != s->curveTargetDb || d.curveMode != s->curveMode) {
    s->curveTargetDb = d.curveTarget;
    s->curveMode = d.curveMode;
    AgcBuildCurve(&s->limiter, s->flags, s->curveMode, s->variant, s->widthCode, s->curveTargetDb);
  }
  // Needs 50 non-speech blocks in a row and a second's worth of samples since the last attempt.
  // The count restarts even if the fit was rejected, which limits the cost of fitting.
  if (s->nonSpeechBlocks >= 50 && s->samplesSinceModel >= s->sampleRate * s->channels) {
    AgcNoiseModelUpdate(s);
    s->samplesSinceModel = 0;
  }
  s->samplesSinceModel += count;
  ++s->blocks;

  // 7. Gain stage.
  LimiterApplyPcm16(&s->limiter, x, levels, count, out, nullptr);

  if (report != nullptr) {
    // The scale that is read on entry, so an owner who passes the same record back continues from
    // this gain; 0 dB is 65535 and the low bound of 0.013 is 852.
    report->gainWord = static_cast<std::uint32_t>(std::lround(AgcDbToGain(s->gainDb) * 65535.0f));
    report->mode = s->curveMode;
    report->speech = s->speech;
    report->levelDb = level;
    report->peakDb = peak;
    report->floorDb = s->floor;
    report->activeDb = s->inputLevelDb;
  }
}

}  // namespace VELM_AACLIB_SDK
