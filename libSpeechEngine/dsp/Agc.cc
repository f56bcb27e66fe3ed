#include "libSpeechEngine/dsp/Agc.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace VELM_AACLIB_SDK {

void AgcAWeightingSections(int sampleRate, float b[19], float a[19]) {
  const double fs = sampleRate;
  // Prewarped corner frequencies: 20.6 Hz and the upper corner (12194 Hz, kept below Nyquist)
  // form the double pole pairs; 107.7 Hz and 737.9 Hz the single poles.
  const double fHigh = std::min(fs / 2.0 - 20.0, 12194.0);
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

void AgcSetConstants(AgcWeightingCore* core) {
  if (core == nullptr) return;
  if (core->timeConstantMs > kAgcMaxTimeConstantMs) core->timeConstantMs = kAgcMaxTimeConstantMs;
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
  core->targetAmplitude =
      static_cast<float>(std::pow(10.0, core->targetDb / 20.0) * 32768.0);
}

void AgcBuildCurve(LimiterContext* c, std::int32_t flags, std::int32_t mode, std::int32_t variant,
                   std::int32_t widthCode, float level) {
  if (c == nullptr) return;
  if ((flags & kAgcFlagFourKnees) != 0) {
    const double d = level;
    const double e = widthCode == kAgcWideRange ? 20.0 : 0.0;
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
    const double x2 = (x3 * -0.37 + x1 * 1.73 + y3 - y1) / 1.36;
    double y2 = y1 + (x2 - x1) * 1.73;
    if (widthCode == kAgcWideRange) {
      x1 = std::min(e + dc + 1.43, x2 - 3.0);
      y1 = std::min(e + dc + 2.72, x2 - 2.0);
      x0 = y0 = std::min(dc - 2.0 + e, x1 - 0.001);
    }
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
    g = y < 0.4 ? kAgcP5[u] : 1.0;
    if (y < 0.25 && u) g *= 1.1;
    if (y < 0.1 && u) g *= 1.1;
  }
  return static_cast<float>(g);
}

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
    if (den <= 0.0) break;
    const double k = -2.0 * num / den;
    std::copy(a, a + m + 1, prev);
    for (int i = 1; i <= m; ++i) a[i] = prev[i] + k * prev[m - i];
    for (int i = n - 1; i >= m; --i) {
      const double fi = f[i] + k * b[i - 1];
      b[i] = b[i - 1] + k * f[i];
      f[i] = fi;
    }
    e *= 1.0 - k * k;
  }
  return e;
}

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

}  // namespace VELM_AACLIB_SDK
