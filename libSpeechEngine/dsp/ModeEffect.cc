/*
 * Splits signal generation into a setup step and a streaming step. GainCurveSetMode turns mode and
 * level into an amplitude, a phase step and filter pointers, and ModeEffectProcess reads only
 * those derived values, so a changed level or tone frequency has no effect until the setup runs
 * again. White noise goes straight to ModeEffectPut. Shaped noise is first written to a scratch
 * block, filtered there in place and then mixed. Both noise kinds draw from the one seed in the
 * state, so the sequence depends on how many samples were produced before.
 */
#include "libSpeechEngine/dsp/ModeEffect.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numbers>

namespace VELM_AACLIB_SDK {

namespace {

// Bounds the scratch array of the shaped-noise path, not the accepted block length: 5000 mono
// samples run as pieces of 2136, 2136 and 728.
constexpr int kModeEffectMaxBlock = 2136;

// The coefficient tables run from the newest sample to the oldest. ModeEffectFilter does not read
// den[0] and does not divide by it, so a denominator table has to be normalised to a leading 1.
constexpr float kFilter1Num[] = {0.002f,      0.0059608f, -0.1567492f,
                                 -0.1393599f, 0.5617712f, -0.2682396f};
constexpr float kFilter1Den[] = {1.0f, -1.753f, 0.5053011f, 0.3748329f, -0.1373606f, 0.0108350f};
constexpr float kFilter2Num[] = {0.000004f,  0.0000238432f, -0.000591466f, -0.00242614f,
                                 0.0251560f, 0.0493134f,    -0.159891f,    -0.0724841f,
                                 0.390351f,  -0.301379f,    0.0719525f};
constexpr float kFilter2Den[] = {1.0f,        -3.506f,     4.083611f,   -1.0219196f,
                                 -1.3335563f, 0.8820632f,  -0.0363047f, -0.0920247f,
                                 0.0269906f,  -0.0029766f, 0.000117397f};
constexpr float kFilter3Num[] = {0.1935996f, 0.1935996f};
constexpr float kFilter3Den[] = {1.0f, -0.6128008f};
constexpr float kFilter4Num[] = {1.0f};
// The all-pole set of the comfort-noise shaping; the tables give the 8000-Hz set, which every
// listed rate uses with its own gain.
constexpr float kFilter4Den[] = {1,         -0.11017f,  0.44637f,  -0.487f,   0.11234f,  -0.23195f,
                                 0.16833f,  -0.12904f,  0.19214f,  -0.04485f, 0.081924f, -0.12575f,
                                 0.088294f, -0.11682f,  0.071747f, -0.16458f, 0.040932f, -0.11799f,
                                 0.03041f,  -0.082093f, 0.017846f};
// Pairs a sample rate with the linear gain that mode 10 uses in place of the 32768 full-scale
// factor.
struct ModeEffectRateGain {
  int rate;
  float gain;
};
// Mode 10 computes 10^((level + 10) / 20) times this gain, so at a level of -10 dB the amplitude
// is the table value itself, 2665.07 at 8000 Hz.
constexpr ModeEffectRateGain kFilter4Gains[] = {{8000, 2665.0679f},  {16000, 508.0643f},
                                                {24000, 67.03935f},  {32000, 31.672977f},
                                                {44100, 22.587057f}, {48000, 22.808062f}};

// Saturates first and then drops the fraction toward zero: 40000 gives 32767, and -100.9 gives
// -100.
std::int16_t ModeEffectSat(float v) {
  if (v < -32768.0f) return -32768;
  return static_cast<std::int16_t>(std::min(v, 32767.0f));
}

// Truncation toward zero, kept inside 16 bits (a float out of range has no defined conversion).
std::int16_t ModeEffectTrunc(float v) {
  return static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

// A linear congruential step modulo 2^20, scaled to the range 0 up to but not including 1. The
// reset seed 13579 becomes 506080, which returns about 0.4826. With a seed below 2^20 the product
// stays under 2^31, so the 32-bit arithmetic does not overflow.
float ModeEffectUniform(ModeEffectState* s) {
  s->seed = (2045 * s->seed + 1) & ((1 << 20) - 1);
  return static_cast<float>(s->seed) * (1.0f / 1048576.0f);
}

// Converts dB to a linear sample value, with 0 dB at 32768. A level of -10 with an offset of -10
// gives a tenth of that, 3276.8.
float ModeEffectAmplitude(float level, double offset) {
  return std::pow(10.0f, static_cast<float>(level + offset) / 20.0f) * 32768.0f;
}

// Stores the pointers, not the coefficients, so the tables must outlive the state. The constant
// tables above do.
void ModeEffectSetFilter(ModeEffectState* s, const float* num, int nn, const float* den, int nd) {
  s->filterNum = num;
  s->numCount = nn;
  s->filterDen = den;
  s->denCount = nd;
}

// Writes value v of frame/sample k, combined with the input the way noise is.
void ModeEffectPut(const ModeEffectState* s, const std::int16_t* input, std::int16_t* out, int k,
                   float v, bool stereo) {
  // The sum is formed in float and saturated afterwards, so it cannot wrap: input 30000 plus noise
  // 10000 gives 32767.
  if (!stereo) {
    out[k] =
        input != nullptr ? ModeEffectSat(static_cast<float>(input[k]) + v) : ModeEffectTrunc(v);
    return;
  }
  // Both channels receive the same v, so the added noise is identical left and right and each
  // frame uses one generated value.
  for (int c = 0; c < 2; ++c) {
    out[2 * k + c] = input != nullptr ? ModeEffectSat(static_cast<float>(input[2 * k + c]) + v)
                                      : ModeEffectTrunc(v);
  }
}

void ModeEffectCopyInput(const std::int16_t* input, int count, std::int16_t* out) {
  if (input != nullptr) {
    // The regions may overlap partly, hence memmove. An in-place call already has its result and
    // skips the copy.
    if (input != out) std::memmove(out, input, static_cast<size_t>(count) * sizeof *out);
  } else {
    std::memset(out, 0, static_cast<size_t>(count) * sizeof *out);
  }
}

}  // namespace

// Clears only the running state. Mode, amplitude, phase step and filter pointers survive, so
// processing can continue without another GainCurveSetMode.
void ModeEffectReset(ModeEffectState* s) {
  if (s == nullptr) return;
  s->seed = 13579;
  s->sweepCount = 0;
  std::memset(s->xHistory, 0, sizeof s->xHistory);
  std::memset(s->yHistory, 0, sizeof s->yHistory);
  s->phase = 0.0f;
  // Makes the next tone block load its start phase from startOrDuration again.
  s->toneStarted = 0;
}

// The sum of twelve uniform values has mean 6 and variance 1, so subtracting 6 gives a nearly
// normal value whose standard deviation is the amplitude. The result cannot exceed 6 amplitudes.
// Each call advances the seed twelve times, against once for a uniform sample.
float ModeEffectGaussNoise(ModeEffectState* s) {
  float sum = 0.0f;
  for (int i = 0; i < 12; i += 2) {
    float pair = ModeEffectUniform(s);
    pair += ModeEffectUniform(s);
    sum += pair;
  }
  return (sum - 6.0f) * s->amplitude;
}

// Modes 0 and 1 clear the filter pointers, while 8 and 9 leave them alone because their generators
// do not use them. A mode outside 0 to 10 changes nothing. Histories are not touched here, so a
// switch between shaped modes starts from the old filter's samples unless ModeEffectReset runs.
void GainCurveSetMode(ModeEffectState* s) {
  if (s == nullptr) return;
  const float l = s->levelDb;
  switch (s->mode) {
    case 0:
      // At level 0 the amplitude is about 10362, so Gaussian values beyond roughly 3.16 standard
      // deviations reach the 16-bit limit.
      s->amplitude = ModeEffectAmplitude(l, -10.0);
      ModeEffectSetFilter(s, nullptr, 0, nullptr, 0);
      break;
    case 1:
      s->amplitude = ModeEffectAmplitude(l, 0.0);
      ModeEffectSetFilter(s, nullptr, 0, nullptr, 0);
      break;
    case 2:
      s->amplitude = ModeEffectAmplitude(l, -7.6);
      ModeEffectSetFilter(s, kFilter1Num, 6, kFilter1Den, 6);
      break;
    case 3:
      s->amplitude = ModeEffectAmplitude(l, -2.3);
      ModeEffectSetFilter(s, kFilter1Num, 6, kFilter1Den, 6);
      break;
    case 4:
      s->amplitude = ModeEffectAmplitude(l, -14.3);
      ModeEffectSetFilter(s, kFilter2Num, 11, kFilter2Den, 11);
      break;
    case 5:
      s->amplitude = ModeEffectAmplitude(l, -13.0);
      ModeEffectSetFilter(s, kFilter2Num, 11, kFilter2Den, 11);
      break;
    case 6:
      s->amplitude = ModeEffectAmplitude(l, -4.0);
      ModeEffectSetFilter(s, kFilter3Num, 2, kFilter3Den, 2);
      break;
    case 7:
      s->amplitude = ModeEffectAmplitude(l, 3.0);
      ModeEffectSetFilter(s, kFilter3Num, 2, kFilter3Den, 2);
      break;
    case 8:
      s->amplitude = ModeEffectAmplitude(l, 0.0);
      // Radians per sample: 1000 Hz at a rate of 8000 gives pi / 4, about 0.785.
      s->phaseStep = static_cast<float>(2.0 * std::numbers::pi * s->toneHz / s->sampleRate);
      break;
    case 9:
      s->amplitude = ModeEffectAmplitude(l, 0.0);
      // The sweep's phase is phaseStep * t * t, so its frequency grows as 2 * phaseStep * t
      // radians per sample. At t = duration * rate this equals pi, half the sample rate. For 2 s
      // at 8000 Hz the sweep therefore climbs from 0 to 4000 Hz over 16000 samples. The duration
      // is in seconds and has to be nonzero, since it divides here.
      s->phaseStep =
          static_cast<float>(std::numbers::pi / 2.0 / s->startOrDuration / s->sampleRate);
      break;
    case 10: {
      const ModeEffectRateGain* g =
          std::find_if(std::begin(kFilter4Gains), std::end(kFilter4Gains),
                       [&](const ModeEffectRateGain& r) { return r.rate == s->sampleRate; });
      if (g == std::end(kFilter4Gains)) break;  // another rate keeps the previous set
      s->amplitude = std::pow(10.0f, (l + 10.0f) / 20.0f) * g->gain;
      ModeEffectSetFilter(s, kFilter4Num, 1, kFilter4Den, 21);
      break;
    }
    default:
      break;
  }
}

// Direct-form recursive filter: y is the sum of num[j] * x[k-j] minus the sum of den[j] * y[k-j]
// for j >= 1. Each history needs room for its count minus one entries; the longest table here, 21
// coefficients, uses 20 of the state's 30. `out` may be `in`, because x is read before out[k] is
// written.
void ModeEffectFilter(std::int16_t* out, const std::int16_t* in, int n, float* yHistory,
                      std::int16_t* xHistory, const float* num, int numCount, const float* den,
                      int denCount) {
  // Histories hold the newest value first: x[k-1] at xHistory[0].
  for (int k = 0; k < n; ++k) {
    const std::int16_t x = in[k];
    float y = num[0] * static_cast<float>(x);
    for (int j = 1; j < numCount; ++j) y += num[j] * static_cast<float>(xHistory[j - 1]);
    for (int j = 1; j < denCount; ++j) y -= den[j] * yHistory[j - 1];
    // Shifts from the oldest entry down, so each value is copied before its slot is overwritten.
    for (int j = numCount - 2; j > 0; --j) xHistory[j] = xHistory[j - 1];
    if (numCount > 1) xHistory[0] = x;
    for (int j = denCount - 2; j > 0; --j) yHistory[j] = yHistory[j - 1];
    // The unsaturated float is fed back, so clipping or truncation of the output does not enter
    // the recursion.
    if (denCount > 1) yHistory[0] = y;
    out[k] = ModeEffectSat(y);
  }
}

void ModeEffectProcess(ModeEffectState* s, const std::int16_t* input, int count,
                       std::int16_t* out) {
  if (s == nullptr || out == nullptr || count <= 0 || s->mode < 0 || s->mode > 10) return;
  const bool stereo = s->channels != 1;
  // From here n counts frames: 320 stereo values are 160 frames.
  const int n = stereo ? count / 2 : count;
  switch (s->mode) {
    case 0:
    case 1:
      for (int k = 0; k < n; ++k) {
        // The uniform value is mapped from 0..1 to -1..1 before scaling, so mode 1 stays within
        // one amplitude.
        float v = s->mode == 0 ? ModeEffectGaussNoise(s)
                               : (2.0f * ModeEffectUniform(s) - 1.0f) * s->amplitude;
        ModeEffectPut(s, input, out, k, v, stereo);
      }
      break;
    case 8: {
      // The start phase, in radians, is taken once after a reset. Later blocks continue from the
      // stored phase, which keeps the tone free of jumps at block borders.
      if (s->toneStarted == 0) {
        s->phase = s->startOrDuration;
        s->toneStarted = 1;
      }
      // `combine` matters only when there is an input. On this path the phase does not advance
      // either.
      if (input != nullptr && s->combine != 0 && s->combine != 1) {
        ModeEffectCopyInput(input, count, out);  // an unknown combination leaves the input as is
        break;
      }
      for (int k = 0; k < n; ++k) {
        // Advances before taking the sine, so the first sample lies one step past the start phase.
        s->phase += s->phaseStep;
        const float v = std::sin(s->phase) * s->amplitude;
        for (int c = 0; c < (stereo ? 2 : 1); ++c) {
          const int i = stereo ? 2 * k + c : k;
          if (input == nullptr) {
            out[i] = ModeEffectTrunc(v);
          } else if (s->combine == 1) {
            // v already carries the amplitude, so the level acts as a gain on the modulated input.
            out[i] = ModeEffectSat(static_cast<float>(input[i]) * v);
          } else {
            out[i] = ModeEffectSat(static_cast<float>(input[i]) + v);
          }
        }
      }
      const float turn = static_cast<float>(2.0 * std::numbers::pi);
      // Removes whole turns, which leaves the sine unchanged but stops the float phase from
      // growing until small steps are lost. A phase of 14 has two turns taken off and becomes
      // about 1.43.
      s->phase -= std::trunc(s->phase / turn) * turn;
      break;
    }
    case 9:
      if (stereo) {  // the sweep is mono only
        ModeEffectCopyInput(input, count, out);
        break;
      }
      for (int i = 0; i < count; ++i) {
        // Compares elapsed seconds with the duration, end included: 2 s at 8000 Hz sounds for
        // counts 0 to 16000. The counter then stops, and the output stays zero until a reset. A
        // mono input is not mixed in; the sweep replaces it.
        if (s->startOrDuration >= static_cast<float>(s->sweepCount) / s->sampleRate) {
          const float t = static_cast<float>(s->sweepCount);
          out[i] = ModeEffectTrunc(std::sin(s->phaseStep * t * t) * s->amplitude);
          ++s->sweepCount;
        } else {
          out[i] = 0;
        }
      }
      break;
    default: {  // shaped noise: modes 2 to 7 and 10
      if (s->filterNum == nullptr || s->filterDen == nullptr) {
        ModeEffectCopyInput(input, count, out);
        break;
      }
      std::int16_t noise[kModeEffectMaxBlock];
      // Filter histories live in the state, so the pieces join as if the block had been filtered
      // in one pass.
      for (int done = 0; done < n; done += kModeEffectMaxBlock) {
        const int m = std::min(kModeEffectMaxBlock, n - done);
        // Even modes draw Gaussian noise and odd ones uniform noise, so modes 2 and 3, 4 and 5, 6
        // and 7 share a filter but differ in source. The filter takes 16-bit input, hence the
        // truncation before it.
        for (int k = 0; k < m; ++k)
          noise[k] = ModeEffectTrunc(s->mode % 2 == 0
                                         ? ModeEffectGaussNoise(s)
                                         : (2.0f * ModeEffectUniform(s) - 1.0f) * s->amplitude);
        ModeEffectFilter(noise, noise, m, s->yHistory, s->xHistory, s->filterNum, s->numCount,
                         s->filterDen, s->denCount);
        for (int k = 0; k < m; ++k) {
          ModeEffectPut(s, input, out, done + k, static_cast<float>(noise[k]), stereo);
        }
      }
      break;
    }
  }
}

}  // namespace VELM_AACLIB_SDK
