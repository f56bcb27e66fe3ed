/*
 * Mixes weighted 16-bit inputs and turns loud passages down through a gain curve in dB. A reset
 * installs the knees, derives the segment slopes, offsets and smoothing coefficients from them and
 * the rate, and prepares the meter; this has to precede processing. A block is then summed,
 * metered and passed to the gain stage, which picks a segment per level, converts the gain to
 * linear, smooths it and multiplies. Smoothed gain and meter level persist in the context, so
 * blocks must be processed in order. Callers with their own levels enter at the gain stage.
 */
#include "libSpeechEngine/dsp/Limiter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace VELM_AACLIB_SDK {

namespace {

std::int16_t LimiterSat(float v) {
  if (v < -32768.0f) return -32768;
  if (v > 32767.0f) return 32767;
  return static_cast<std::int16_t>(v);  // truncation toward zero
}

std::int16_t LimiterSat32(std::int32_t v) {
  if (v < -32768) return -32768;
  return static_cast<std::int16_t>(std::min(v, 32767));
}

// Installs the two-knee curve of ceiling X and first knee (Y, Y).
void LimiterInstallCurve(LimiterContext* c, float x, float y) {
  float q = (x * y) / (x - y);
  // Without the 0.01 the second knee would fall on the first, and LimiterBuildCurve would divide
  // by zero. For x = -3 and y = -4.5, q goes from 9 to 9.01, which puts the second knee at about
  // (-4.4975, -4.4975).
  q = static_cast<float>(static_cast<double>(q) + 0.01);
  float f = x / q;
  float x1 = x / (1.0f + f);
  float y1 = x - x1 * f;
  c->lowSlope = 1.0f;
  c->ceiling = x;
  c->kneeCount = 2;
  c->kneePoints[0][0] = y;
  c->kneePoints[0][1] = y;
  c->kneePoints[1][0] = x1;
  c->kneePoints[1][1] = y1;
}

// Copies the channel count and rate into the working fields and the meter, so it has to run before
// LimiterBuildCurve and LevelMeterInit, which derive their coefficients from them.
void LimiterResetCommon(LimiterContext* c) {
  c->workChannels = c->channels;
  c->workSampleRate = c->sampleRate;
  c->meter.channels = c->channels;
  c->meter.sampleRate = c->sampleRate;
  c->attackMs = 1.0f;
  c->releaseMs = 130.0f;
  c->tapSelect = 0;
  c->passThrough = 0;
  c->meter.fallTimeMs = 250.0f;
  c->kneeCount = 2;
}

// One stage of the gain path over at most kLimiterMaxBlock samples.
template <class Sample>
void LimiterGainStage(LimiterContext* c, const Sample* samples, const float* levels, int count,
                      std::int16_t* out, float* tap, bool wide) {
  if (c->passThrough == 1) {
    for (int i = 0; i < count; ++i) out[i] = LimiterSat32(samples[i]);
    return;
  }
  const int n = c->workChannels == 2 ? count / 2 : count;
  float gainDb[kLimiterMaxBlock];
  float targets[kLimiterMaxBlock] = {};  // n of them written below; zeroed so the compiler sees it
  float smoothed[kLimiterMaxBlock];
  const int knees = std::clamp(c->segKneeCount, 1, 8);
  // Runs of equal gains (every level below the first knee gives 0 dB, a steady level its own
  // gain) reuse the last linear value instead of a power per frame.
  float lastDb = std::numeric_limits<float>::quiet_NaN();
  float lastTarget = 1.0f;
  for (int k = 0; k < n; ++k) {
    const float level = levels[k];
    // Starting at the top segment leaves it chosen when no knee interval contains the level. With
    // knees at -4.5 and -4.4975 dB, a level of -10 picks segment 0 and -1 picks segment 2.
    int s = knees;
    if (level <= c->kneeLevels[0]) {
      s = 0;
    } else {
      for (int j = 0; j + 1 < knees; ++j) {
        if (level > c->kneeLevels[j] && level <= c->kneeLevels[j + 1]) {
          s = j + 1;
          break;
        }
      }
    }
    // The slope is stored minus one, so this yields output minus input in dB, which is the gain.
    // With a ceiling of -3 dB, a level of 0 dB gets -3 dB, a factor of about 0.708.
    float g = level * c->segSlopeMinusOne[s] + c->segOffset[s];
    if (wide && c->hardCeiling == 1 && c->ceilingCrossLevel > 0.0f &&
        level > c->ceilingCrossLevel) {
      g = -level;
    }
    gainDb[k] = g;
    // Written as a negated equality so that the initial NaN counts as different and the first
    // frame computes its power.
    if (!(g == lastDb)) {
      lastDb = g;
      lastTarget = static_cast<float>(std::pow(10.0, static_cast<double>(g / 20.0f)));
    }
    targets[k] = lastTarget;
  }
  LimiterSmoothGain(targets, smoothed, &c->smoothedGain, &c->lastTargetGain, n, c->attackKeep,
                    c->attackCoef, c->releaseKeep, c->releaseCoef);
  if (c->workChannels == 2) {
    for (int k = 0; k < n; ++k) {
      out[2 * k] = LimiterSat(static_cast<float>(samples[2 * k]) * smoothed[k]);
      out[2 * k + 1] = LimiterSat(static_cast<float>(samples[2 * k + 1]) * smoothed[k]);
    }
    // An unpaired last sample has no level of its own and takes the gain left by the last full
    // frame.
    if (count % 2 != 0) {
      out[count - 1] = LimiterSat(static_cast<float>(samples[count - 1]) * c->smoothedGain);
    }
  } else {
    for (int k = 0; k < n; ++k) out[k] = LimiterSat(static_cast<float>(samples[k]) * smoothed[k]);
  }
  if (tap != nullptr && c->tapSelect >= 1 && c->tapSelect <= 3) {
    const float* track = c->tapSelect == 1 ? gainDb : c->tapSelect == 2 ? targets : smoothed;
    std::memcpy(tap, track, static_cast<size_t>(n) * sizeof(float));
  }
}

// Whether the block's gain stage can only multiply by exactly 1: the gain is settled at unity,
// the curve is the identity below its first knee, and neither the meter's level nor any sum
// reaches that knee, so every level of the block stays below it. The meter's level is then left
// where it was: whatever it would have fallen to also stays below the knee, and the first later
// level above the knee is that sample's own, whichever it fell from.
bool LimiterCannotAct(const LimiterContext* c, const std::int32_t* sums, int count) {
  if (c->segSlopeMinusOne[0] != 0.0f || c->segOffset[0] != 0.0f) return false;
  if (c->meter.channels != 1 && c->meter.channels != 2) return false;
  // The two attack weights have to sum to exactly 1 in float, or smoothing toward a target of 1
  // would drift away from 1.
  if (c->smoothedGain != 1.0f || c->attackCoef + c->attackKeep != 1.0f) return false;
  const float knee = c->kneeLevels[0];
  // The negated comparisons also reject NaN, and the second one rejects minus infinity.
  if (!(c->meter.level <= knee) || !(c->meter.level >= -std::numeric_limits<float>::max())) {
    return false;
  }
  std::uint32_t top = 0;
  for (int i = 0; i < count; ++i) {
    const auto v = static_cast<std::uint32_t>(sums[i]);
    // Negating in unsigned arithmetic gives INT32_MIN its magnitude 2147483648, where a signed
    // negation would overflow.
    top = std::max(top, sums[i] < 0 ? 0u - v : v);
  }
  // The bound is tested first because 32768 is the table's last index.
  return top <= 32768 && LevelDbTable()[top] <= knee;
}

void LimiterProcessBlock(LimiterContext* c, const std::int16_t* const* inputs, int offset,
                         int count, std::int16_t* out, float* extra) {
  const int inputCount = std::clamp(c->inputCount, 1, kLimiterMaxInputs);
  std::int32_t sums[kLimiterMaxBlock];
  for (int i = 0; i < count; ++i) {
    float sum = static_cast<float>(inputs[0][offset + i]) * c->inputGains[0];
    for (int k = 1; k < inputCount; ++k) {
      sum += static_cast<float>(inputs[k][offset + i]) * c->inputGains[k];
    }
    sums[i] = static_cast<std::int32_t>(sum);
  }
  if (c->mixOnly == 1 || (extra == nullptr && LimiterCannotAct(c, sums, count))) {
    for (int i = 0; i < count; ++i) out[offset + i] = LimiterSat32(sums[i]);
    // The gain stage would have ended on a target of 1, so the shortcut records the same; a block
    // without a complete frame leaves the old value.
    if (c->mixOnly != 1 && (c->workChannels == 2 ? count / 2 : count) > 0) c->lastTargetGain = 1.0f;
    return;
  }
  // In stereo, extra holds one value per frame; offset is a multiple of the even 2112, so the
  // halving is exact.
  const int extraOffset = c->workChannels == 2 ? offset / 2 : offset;
  float work[kLimiterMaxBlock];
  float* levels = work;
  float* tap = nullptr;
  if (c->levelOut == -1) {
    if (extra != nullptr) levels = extra + extraOffset;
  } else if (extra != nullptr) {
    tap = extra + extraOffset;
  }
  LevelMeterPeakDbWide(&c->meter, sums, count, levels);
  LimiterGainStage(c, sums, levels, count, out + offset, tap, true);
}

}  // namespace

// One-pole smoother: attackKeep and releaseKeep weigh the new target, attackCoef and releaseCoef
// the previous gain. A target at or below the current gain takes the attack branch. With attack
// weights 0.94 (old) and 0.06 (new), a gain of 1 heading for 0.5 becomes 0.97, then 0.9418.
void LimiterSmoothGain(const float* targets, float* smoothed, float* smoothedGain,
                       float* lastTargetGain, int n, float attackKeep, float attackCoef,
                       float releaseKeep, float releaseCoef) {
  if (n <= 0) return;
  float p = *smoothedGain;
  for (int k = 0; k < n; ++k) {
    const float t = targets[k];
    p = p >= t ? p * attackCoef + t * attackKeep : p * releaseCoef + t * releaseKeep;
    smoothed[k] = p;
  }
  *smoothedGain = p;
  *lastTargetGain = targets[n - 1];
}

// Can be called alone after filling the knee points, slope, ceiling and times. The knees need
// strictly increasing input levels and the last one must not lie at 0 dB, since those differences
// and that level are divisors.
void LimiterBuildCurve(LimiterContext* c) {
  if (c == nullptr) return;
  const int n = std::clamp(c->kneeCount, 1, 8);
  for (int j = 0; j < n; ++j) c->kneeLevels[j] = c->kneePoints[j][0];
  c->segKneeCount = n;
  c->segSlopeMinusOne[0] = c->lowSlope - 1.0f;
  c->segOffset[0] = c->kneePoints[0][1] - c->lowSlope * c->kneePoints[0][0];
  for (int j = 0; j + 1 < n; ++j) {
    const float x0 = c->kneePoints[j][0], y0 = c->kneePoints[j][1];
    const float x1 = c->kneePoints[j + 1][0], y1 = c->kneePoints[j + 1][1];
    c->segSlopeMinusOne[j + 1] = (y1 - y0) / (x1 - x0) - 1.0f;
    c->segOffset[j + 1] = (y0 * x1 - x0 * y1) / (x1 - x0);
  }
  const float xl = c->kneePoints[n - 1][0], yl = c->kneePoints[n - 1][1];
  c->segSlopeMinusOne[n] = (yl - c->ceiling) / xl - 1.0f;
  c->segOffset[n] = c->ceiling;
  const float topSlope = c->segSlopeMinusOne[n] + 1.0f;
  // The level at which the top segment reaches 0 dB output: ceiling -3 and slope 0.333 give about
  // +9.01 dB. The value -1 fails the gain stage's > 0 test and so keeps the hard ceiling off.
  c->ceilingCrossLevel = topSlope > 0.0f ? -c->segOffset[n] / topSlope : -1.0f;
  if (c->workSampleRate != 0) {
    const double rate = c->workSampleRate;
    // After the set time 5 % of a gain step remains: 1 ms at 48000 Hz is 48 updates, and 0.05 to
    // the power 1/48 is about 0.94. Stereo makes one update per sample pair, so the rate is not
    // doubled.
    const float a = static_cast<float>(std::pow(1.0 - 0.95, 1.0 / (c->attackMs / 1000.0 * rate)));
    const float r = static_cast<float>(std::pow(1.0 - 0.95, 1.0 / (c->releaseMs / 1000.0 * rate)));
    c->attackCoef = a;
    c->attackKeep = 1.0f - a;
    c->releaseCoef = r;
    c->releaseKeep = 1.0f - r;
  } else {
    c->attackCoef = c->attackKeep = c->releaseCoef = c->releaseKeep = 0.5f;
  }
}

void LimiterReset(LimiterContext* c) {
  if (c == nullptr) return;
  LimiterResetCommon(c);
  c->hardCeiling = c->curveSet == 3 ? 1 : 0;
  switch (c->curveSet) {
    case 1:
      LimiterInstallCurve(c, -2.7f, -4.5f);
      break;
    case 2:
    case 3:
      LimiterInstallCurve(c, -3.0f, -4.5f);
      break;
    default:
      LimiterInstallCurve(c, -1.2f, -4.5f);
      break;
  }
  LimiterBuildCurve(c);
  LevelMeterInit(&c->meter);
}

void LimiterResetDefaults(LimiterContext* c) {
  if (c == nullptr) return;
  LimiterResetCommon(c);
  // Here the hard ceiling is on whatever the curve set, and the set numbers select other curves
  // than in LimiterReset: set 1 has its ceiling at -3.3 dB here and at -2.7 dB there.
  c->hardCeiling = 1;
  switch (c->curveSet) {
    case 5:
      LimiterInstallCurve(c, -3.9f, -6.8f);
      break;
    case 1:
      LimiterInstallCurve(c, -3.3f, -4.8f);
      break;
    case 0:
      LimiterInstallCurve(c, -1.4f, -4.5f);
      break;
    default:
      LimiterInstallCurve(c, -2.0f, -4.8f);
      break;
  }
  LimiterBuildCurve(c);
  LevelMeterInit(&c->meter);
}

int LimiterInit(LimiterContext* c, int sampleRate, int channels, float gain0, float gain1) {
  if (c == nullptr) return -1;
  if (sampleRate != 8000 && sampleRate != 16000 && sampleRate != 48000) return -1;
  c->channels = channels;
  c->sampleRate = sampleRate;
  c->inputCount = 2;
  c->mixOnly = 0;
  c->levelOut = 0;
  c->curveSet = gain0 > 1.0f || gain1 > 1.0f ? 2 : 1;
  c->inputGains[0] = gain0;
  c->inputGains[1] = gain1;
  LimiterReset(c);
  return 0;
}

void LimiterCreate(LimiterHandle* handle) {
  if (handle == nullptr) return;
  handle->context = new (std::nothrow) LimiterContext;
  if (handle->context == nullptr) return;
  handle->context->smoothedGain = 1.0f;
  handle->context->lastTargetGain = 1.0f;
  handle->context->meter.level = -150.0f;
  handle->sampleRate = 48000;
  handle->channels = 2;
  handle->bitsPerSample = 16;
  handle->inputGains[0] = 1.0f;
  handle->inputGains[1] = 1.0f;
  LimiterInit(handle->context, 48000, 2, 1.0f, 1.0f);
}

void LimiterFree(LimiterHandle* handle) {
  if (handle == nullptr) return;
  delete handle->context;
  handle->context = nullptr;
}

void LimiterProcess(LimiterContext* c, const std::int16_t* const* inputs, int count,
                    std::int16_t* out, float* extra) {
  if (c == nullptr || inputs == nullptr || inputs[0] == nullptr || out == nullptr || count <= 0)
    return;
  // One input at no more than unity gain on curve set 0 bypasses summing, metering and the curve;
  // the smoothing state and extra are not touched.
  if (c->inputCount == 1 && std::fabs(c->inputGains[0]) <= 1.0f && c->curveSet == 0) {
    const float g = c->inputGains[0];
    if (g == 1.0f) {
      std::memcpy(out, inputs[0], static_cast<size_t>(count) * sizeof *out);
    } else {
      for (int i = 0; i < count; ++i) {
        out[i] = static_cast<std::int16_t>(static_cast<float>(inputs[0][i]) * g);
      }
    }
    return;
  }
  for (int offset = 0; offset < count; offset += kLimiterMaxBlock) {
    LimiterProcessBlock(c, inputs, offset, std::min(kLimiterMaxBlock, count - offset), out, extra);
  }
}

void LimiterApplyPcm16(LimiterContext* c, const std::int16_t* samples, const float* levels,
                       int count, std::int16_t* out, float* tap) {
  if (c == nullptr || samples == nullptr || levels == nullptr || out == nullptr) return;
  for (int offset = 0; offset < count; offset += kLimiterMaxBlock) {
    const int n = std::min(kLimiterMaxBlock, count - offset);
    // Levels and tap hold one value per stereo frame, so they advance half as fast as the samples.
    const int valueOffset = c->workChannels == 2 ? offset / 2 : offset;
    LimiterGainStage(c, samples + offset, levels + valueOffset, n, out + offset,
                     tap != nullptr ? tap + valueOffset : nullptr, false);
  }
}

void LimiterApplyWide(LimiterContext* c, const std::int32_t* samples, const float* levels,
                      int count, std::int16_t* out, float* tap) {
  if (c == nullptr || samples == nullptr || levels == nullptr || out == nullptr) return;
  for (int offset = 0; offset < count; offset += kLimiterMaxBlock) {
    const int n = std::min(kLimiterMaxBlock, count - offset);
    const int valueOffset = c->workChannels == 2 ? offset / 2 : offset;
    // Passing true only permits the hard ceiling; the context's hardCeiling must also be 1 for it
    // to act.
    LimiterGainStage(c, samples + offset, levels + valueOffset, n, out + offset,
                     tap != nullptr ? tap + valueOffset : nullptr, true);
  }
}

}  // namespace VELM_AACLIB_SDK
