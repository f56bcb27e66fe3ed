/*
 * Suppresses noise, and echo when a reference is given, by scaling the spectrum of overlapping
 * windowed frames. FftFrameProcInit must succeed first; FftFrameProcRun then feeds
 * FftFrameProcess, directly or through 768-sample blocks at 48000 Hz. Each frame is transformed,
 * its noise floor is tracked per bin, FftFrameEchoModel estimates the echo in echo mode, and
 * FftFrameGain turns these powers into band gains, spreads them over the bins and applies them in
 * place. The result is transformed back and overlap-added. The estimates in FftFrameProc carry
 * over between frames, so frames have to arrive in order.
 */
#include "libSpeechEngine/dsp/FftFrameProc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

namespace VELM_AACLIB_SDK {

namespace {

float gFftFrameGainTable[513];
float gFftFrameNoiseSin[512];
float gFftFrameNoiseCos[512];
std::once_flag gFftFrameTablesOnce;

// Entry k holds exp(E1(v) / 2) for v = k / 100, with E1(v) obtained as -Ei(-v). Entry 0 is set by
// hand because the integral diverges there, and entry 512 is fixed at 1. The sine and cosine
// tables span one full turn, so entry 511 repeats entry 0.
void FftFrameBuildTables() {
  gFftFrameGainTable[0] = 0.0f;
  for (int k = 1; k <= 511; ++k) {
    const double e1 = -std::expint(-k / 100.0);
    gFftFrameGainTable[k] = static_cast<float>(std::exp(e1 / 2.0));
  }
  gFftFrameGainTable[512] = 1.0f;
  for (int i = 0; i < 512; ++i) {
    gFftFrameNoiseSin[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * i / 511.0));
    gFftFrameNoiseCos[i] = static_cast<float>(std::cos(2.0 * std::numbers::pi * i / 511.0));
  }
}

double FftFrameBark(double f) {
  return 13.1 * std::atan(0.00074 * f) + 2.24 * std::atan(1.85e-8 * f * f) + 1e-4 * f;
}

// Places bands 0 to 23 at equal distances on the Bark scale up to half of tableRate. Each entry is
// shared between its two neighbouring bands in proportion to its distance, with weights that add
// up to 1.
void FftFrameBuildBands(FftFrameProc* s, int tableRate, int entries) {
  const double spacing = FftFrameBark(tableRate / 2.0) / 23.0;
  for (int i = 0; i < entries; ++i) {
    const double f = static_cast<double>(i) * tableRate / (2.0 * (entries - 1));
    const double p = FftFrameBark(f) / spacing;
    int left = static_cast<int>(std::floor(p));
    double frac = p - left;
    // At the top frequency p reaches 23, and left + 1 would name a band 24. The entry becomes left
    // 22 with its full weight on band 23 instead.
    if (left > 22) {
      frac += left - 22;
      left = 22;
    }
    frac = std::min(frac, 1.0);
    s->bandLeft[i] = static_cast<std::int16_t>(left);
    s->bandRight[i] = static_cast<std::int16_t>(left + 1);
    s->bandLeftWeight[i] = static_cast<float>(1.0 - frac);
    s->bandRightWeight[i] = static_cast<float>(frac);
  }
  if (entries >= 2) {
    s->bandLeft[entries - 1] = s->bandLeft[entries - 2];
    s->bandRight[entries - 1] = s->bandRight[entries - 2];
    s->bandLeftWeight[entries - 1] = s->bandLeftWeight[entries - 2];
    s->bandRightWeight[entries - 1] = s->bandRightWeight[entries - 2];
  }
  s->bandEntries = entries;
}

// Adding 0.5 and truncating rounds to nearest for non-negative values, which is what the callers
// here pass.
int FftFrameRound(double v) { return static_cast<int>(v + 0.5); }

std::int16_t FftFrameSat(float v) {
  return static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

// Appends L new samples to an n-sample history, windows it and transforms it.
int FftFrameAnalyse(FftFrameProc* s, float* history, const float* fresh, float* spectrum,
                    float* power) {
  // Only the last l samples are written; the n - l older ones must already sit at the front.
  // FftFrameProcess moves them there at the end of a frame. At 16000 Hz and 10 ms, 96 old samples
  // precede 160 new ones.
  const int n = s->windowLength, l = s->frameLength, b = s->bins;
  std::memcpy(history + (n - l), fresh, static_cast<size_t>(l) * sizeof(float));
  float windowed[kFftFrameMaxN];
  for (int i = 0; i < n; ++i) windowed[i] = history[i] * s->window[i];
  if (FftForward(&s->transform, windowed, spectrum, n) != 0) return -1;
  PowerSpectrum(spectrum, power, b);
  return 0;
}

void FftFrameTrackNoise(FftFrameProc* s, const float* y) {
  const int b = s->bins;
  // Step 3: smoothing.
  float yf[kFftFrameMaxBins];
  // The edge bins have one neighbour, so their weights add up to 0.75 rather than 1.
  yf[0] = 0.5f * y[0] + 0.25f * y[1];
  for (int k = 1; k < b - 1; ++k) yf[k] = 0.25f * y[k - 1] + 0.5f * y[k] + 0.25f * y[k + 1];
  yf[b - 1] = 0.25f * y[b - 2] + 0.5f * y[b - 1];
  float sp = 0.0f, sy = 0.0f;
  for (int k = 3; k < b; ++k) {
    sp += s->smoothedPower[k];
    sy += yf[k];
  }
  // Compares last frame's total smoothed power with the new total. When they agree, a is 1 and
  // smoothing stays long; as they drift apart a falls towards 0.7, which shortens the smoothing in
  // all bins.
  const float q = sp / std::max(sy, s->powerFloor) - 1.0f;
  const float a = std::max(1.0f / (q * q + 1.0f), 0.7f);
  s->smoothingCorrection = 0.3f * a + 0.7f * s->smoothingCorrection;
  for (int k = 0; k < b; ++k) {
    const float r = s->powerToMinimum[k] - 1.0f;
    // Bins near their tracked minimum are smoothed longest. At a ratio of 3 the factor is divided
    // by 5 and usually ends on the 0.3 floor, so a louder bin follows its input quickly.
    const float alpha = std::max(s->maxSmoothing * s->smoothingCorrection / (r * r + 1.0f), 0.3f);
    s->smoothedPower[k] = alpha * s->smoothedPower[k] + (1.0f - alpha) * yf[k];
  }
  // Step 4: minimum tracking over 8 sub-windows.
  float* current = s->subWindowMinima[s->currentSubWindow];
  for (int k = 0; k < b; ++k) {
    // The sub-windows hold minima of twice the smoothed power; step 5 then limits the result to
    // the smoothed power itself.
    const float twice = 2.0f * s->smoothedPower[k];
    if (twice < current[k]) {
      current[k] = twice;
      s->newMinimum[k] = 1;
    } else {
      s->newMinimum[k] = 0;
    }
  }
  // A sub-window ends after 20 frames of 10 ms or 10 of 20 ms, about 200 ms either way. The
  // counter starts at its limit, so the first tracked frame closes one at once.
  if (s->subWindowCounter == s->framesPerSubWindow) {
    for (int k = 0; k < b; ++k) {
      if (s->newMinimum[k] != 0) s->localMinimum[k] = 0;
      float m = s->subWindowMinima[0][k];
      for (int w = 1; w < s->subWindows; ++w) m = std::min(m, s->subWindowMinima[w][k]);
      s->minimum[k] = m;
      // A local minimum from within the sub-window, less than 20 percent above the overall one,
      // replaces it. This lets the estimate follow slowly rising noise without waiting for old
      // sub-windows to expire.
      if (s->localMinimum[k] != 0 && m < current[k] && current[k] < 1.2f * m) {
        s->minimum[k] = current[k];
      }
      s->localMinimum[k] = 0;
    }
    s->subWindowCounter = 1;
    s->currentSubWindow = (s->currentSubWindow + 1) % s->subWindows;
    // Reusing the oldest slot drops its minimum from the search, which is what allows the tracked
    // minimum to rise again. The value 1e32 lets the next frame's power take its place.
    std::fill(s->subWindowMinima[s->currentSubWindow], s->subWindowMinima[s->currentSubWindow] + b,
              1e32f);
  } else {
    // Skipped on the first frame of a sub-window: its slot was just reset, so every bin would
    // count as a new minimum.
    if (s->subWindowCounter > 1) {
      for (int k = 0; k < b; ++k) {
        if (s->newMinimum[k] != 0) {
          s->localMinimum[k] = 1;
          s->minimum[k] = std::min(s->minimum[k], current[k]);
        }
      }
    }
    ++s->subWindowCounter;
  }
  // Step 5: noise update.
  for (int k = 0; k < b; ++k) {
    s->minimum[k] = std::min(s->minimum[k], s->smoothedPower[k]);
    const float ratio =
        std::clamp(s->smoothedPower[k] / std::max(s->minimum[k], s->powerFloor), 0.01f, 100.0f);
    s->powerToMinimum[k] = ratio;
    // The closer a bin is to its minimum, the more the noise follows it. A ratio of 1 gives f =
    // 0.875 and beta of about 0.869; from 2.4 upwards f is 0 and beta 1, so speech leaves the
    // noise unchanged.
    float f = ratio > 2.4f ? 0.0f : ratio < 0.8f ? 1.0f : (2.4f - ratio) / (2.4f - 0.8f);
    f = std::min(f, 0.99f);
    const float beta = 0.85f + 0.15f * (1.0f - f);
    s->smoothedNoise[k] = beta * s->smoothedNoise[k] + (1.0f - beta) * s->smoothedPower[k];
    s->noiseEstimate[k] = s->overestimation * s->smoothedNoise[k];
  }
  // Step 6: outputs.
  double sumP = 0.0, sumN = 0.0;
  for (int k = 0; k < b; ++k) {
    sumP += s->smoothedPower[k];
    sumN += s->smoothedNoise[k];
  }
  const double n = s->windowLength;
  s->snrDb = static_cast<float>(
      10.0 * std::log10(sumP / std::max(sumN, static_cast<double>(s->powerFloor)) + 1e-30));
  // Scales the noise sum by full scale and window length; the 1e-5 limit makes -50 dB the lowest
  // level reported.
  s->noiseLevelDb = static_cast<float>(
      10.0 * std::log10(std::max(sumN * 4.0 / (32768.0 * 32768.0 * n * n), 1e-5)));
}

// Step 8 of the frame: echo-mode references, echo estimate and comfort level.
void FftFrameEchoModel(FftFrameProc* s, const std::int16_t* x, const std::int16_t* r,
                       const float* y, float* echoPower) {
  const int n = s->windowLength, l = s->frameLength, b = s->bins, rate = s->sampleRate;
  // 8.1 energies and echo-loss.
  float en = 1e-10f, em = 1e-10f;
  for (int i = 0; i < l; ++i) {
    // Measures how much louder the input becomes with the reference added back. A silent reference
    // gives 0 dB, and one equal to the input gives four times the energy, about 6.02 dB. Sums
    // below the input's own energy give negative values.
    const float xi = x[i], mi = static_cast<float>(x[i]) + static_cast<float>(r[i]);
    en += xi * xi;
    em += mi * mi;
  }
  s->nearEnergy = 0.3f * en + 0.7f * s->nearEnergy;
  s->mixedEnergy = 0.3f * em + 0.7f * s->mixedEnergy;
  s->echoLossDb = std::min(30.0f, static_cast<float>(10.0 * std::log10(s->mixedEnergy) -
                                                     10.0 * std::log10(s->nearEnergy)));
  if (s->echoLossDb >= 0.0f) {
    s->smoothedEchoLossDb = 0.1f * s->echoLossDb + 0.9f * s->smoothedEchoLossDb;
  } else {
    s->smoothedEchoLossDb = 2.0f * s->echoLossDb;
  }
  if (s->smoothedEchoLossDb > 6.0f) s->echoCancelled = 1;
  // 8.2 reference spectrum.
  float fresh[kFftFrameMaxN];
  float spectrum[kFftFrameMaxN];
  float yr[kFftFrameMaxBins];
  for (int i = 0; i < l; ++i) fresh[i] = r[i];
  FftFrameAnalyse(s, s->referenceHistory, fresh, spectrum, yr);
  // Boosts the reference around 7 to 8 kHz and mirrors it upwards, so bins above 8 kHz have a
  // reference even if the signal has little there. At 32000 Hz with n = 1024, bins 225 to 257 are
  // multiplied by 10, then bins 258 to 288 take at least the values of 256 down to 226.
  if (rate > 16000) {
    const int k7 = FftFrameRound(n * 7000.0 / rate) + 1;
    const int k8 = FftFrameRound(n * 8000.0 / rate) + 1;
    const int k9 = FftFrameRound(n * 9000.0 / rate);
    for (int k = k7; k <= k8 && k < b; ++k) yr[k] *= 10.0f;
    for (int j = 1; j <= k9 - k8 && k8 + j < b && k8 - j >= 0; ++j) {
      yr[k8 + j] = std::max(yr[k8 + j], yr[k8 - j]);
    }
  }
  // 8.3 level factor and floors.
  const float e = s->smoothedEchoLossDb;
  float c = e < 0.0f ? 2.0f : e < 5.0f ? 0.6f : e < 10.0f ? 0.4f : 0.2f;
  if (s->onsetCount == 0 && s->echoLossDb <= 10.0f) c *= 0.5f;
  s->noiseFloorDb = s->frameCount < 500 ? -50.0f : -20.0f;
  // 8.4 shaped references.
  float soft[kFftFrameMaxN], magnitude[kFftFrameMaxN];
  for (int i = 0; i < l; ++i) {
    const float xi = r[i];
    // Roughly doubles quiet samples and compresses loud ones: an input of 32767 comes out near
    // 18724, so doubling t stays within 16 bits. The distorted and rectified copies add harmonics
    // that the plain reference lacks.
    const auto t = static_cast<std::int16_t>(xi / (2.5f * std::fabs(xi) + 32767.0f) * 32767.0f);
    soft[i] = static_cast<std::int16_t>(2 * t);
    magnitude[i] = std::fabs(xi);
  }
  float ps[kFftFrameMaxBins], pa[kFftFrameMaxBins];
  FftFrameAnalyse(s, s->softReference, soft, spectrum, ps);
  FftFrameAnalyse(s, s->magnitudeReference, magnitude, spectrum, pa);
  for (int k = 16; k < b; ++k) yr[k] = std::max({yr[k], c * ps[k], c * pa[k]});
  // 8.5 reference model.
  float rr[kFftFrameMaxBins], g[kFftFrameMaxBins];
  for (int k = 0; k < b; ++k) {
    if (s->doubleTalkState == 0 || k < 16) {
      s->referenceSmoothed[k] = yr[k];
    } else {
      // In double-talk state 1 the upper bins decay slowly, so a reference that has just stopped
      // still accounts for its lingering echo. The limit y[k] below keeps that memory from
      // exceeding the present input.
      s->referenceSmoothed[k] = 0.02f * yr[k] + 0.98f * s->referenceSmoothed[k];
    }
    s->referenceSmoothed[k] = std::min(s->referenceSmoothed[k], y[k]);
    rr[k] = std::max(yr[k], s->referenceSmoothed[k]);
    g[k] = std::min(y[k] / (rr[k] + 1e-10f), 64.0f);
  }
  // 8.6 near-end share over 100-1500 Hz.
  const int kLo = FftFrameRound(n * 100.0 / rate) + 1;
  const int kHi = std::min(FftFrameRound(n * 1500.0 / rate) + 1, b);
  float num = 0.0f, den = 0.0f, noise = 0.0f;
  for (int k = kLo; k < kHi; ++k) {
    // g is y / rr up to 64, so a noticeable residual remains just where the input exceeds 64 times
    // the reference. The share of such power in the band is taken as near-end signal.
    s->residualPower[k] = 0.15f * (y[k] - g[k] * rr[k]) + 0.85f * s->residualPower[k];
    s->bandPower[k] = 0.15f * y[k] + 0.85f * s->bandPower[k];
    num += s->residualPower[k] / (s->bandPower[k] + 1e-10f) * y[k];
    den += y[k];
    noise += s->noiseEstimate[k];
  }
  num *= 0.1f;
  den *= 0.1f;
  s->residualSum = 0.9f * s->residualSum + num;
  s->powerSum = 0.9f * s->powerSum + den;
  const float share = s->residualSum / (s->powerSum + 1e-10f);
  s->noiseSum = 0.9f * s->noiseSum + 0.1f * noise;
  const float nPrime = std::max(s->noiseSum, 1000.0f * static_cast<float>(kHi - kLo));
  // 8.7 cap.
  const float d = static_cast<float>(10.0 * std::log10(std::max(share, 1e-10f)));
  // A larger near-end share gives a tighter cap on the echo gain: a share of 0.1 is -10 dB and
  // gives about 4, a share of 1 gives the lower limit 2, and a share of 0.01 gives the upper limit
  // 64.
  float u2 = std::clamp(std::pow(10.0f, (-1.5f * d - 9.0f) / 10.0f), 2.0f, 64.0f);
  if (s->residualSum / nPrime > 43.0f && share > 0.1f) u2 = std::min(u2, 4.0f);
  if (s->capCount != 0) {
    u2 = 64.0f;
    --s->capCount;
  }
  // 8.8 echo estimate.
  for (int k = 0; k < b; ++k) echoPower[k] = std::min(y[k] / (rr[k] + 1e-10f), u2) * rr[k];
  // 8.9 comfort level.
  if (s->frameCount < 11) {
    for (int k = 0; k < b; ++k) {
      s->comfortLevel[k] += 0.1f * (s->smoothedPower[k] - s->comfortLevel[k]);
      s->periodMinimum[k] += 0.1f * (s->smoothedPower[k] - s->periodMinimum[k]);
    }
  }
  const int period = s->frameCount <= 9 ? 200 : s->frameCount <= 999 ? 400 : 1000;
  // The comfort level falls towards quieter input frame by frame, but after the first ten frames
  // it rises only here, by a tenth of the way to the minimum of the period just ended. A short
  // burst of speech thus hardly lifts it.
  if (s->periodCounter >= period) {
    for (int k = 0; k < b; ++k) {
      s->comfortLevel[k] = 0.9f * s->comfortLevel[k] + 0.1f * s->periodMinimum[k];
      s->periodMinimum[k] = s->smoothedPower[k];
    }
    s->periodCounter = 0;
  }
  ++s->periodCounter;
  for (int k = 0; k < b; ++k) {
    if (s->smoothedPower[k] < s->comfortLevel[k]) {
      s->comfortLevel[k] = 0.9f * s->comfortLevel[k] + 0.1f * s->smoothedPower[k];
    }
    if (s->smoothedPower[k] < s->periodMinimum[k]) s->periodMinimum[k] = s->smoothedPower[k];
  }
}

}  // namespace

// The first call builds the noise tables too, once for all instances. FftFrameProcInit makes that
// call, so they are ready before a frame is processed.
const float* FftFrameGainTable() {
  std::call_once(gFftFrameTablesOnce, FftFrameBuildTables);
  return gFftFrameGainTable;
}

void BinsToBands(const FftFrameProc* s, const float* x, float band[kFftFrameBands]) {
  std::fill(band, band + kFftFrameBands, 0.0f);
  if (s->binsPerEntry == 1) {
    for (int i = 0; i < s->bins; ++i) {
      band[s->bandLeft[i]] += s->bandLeftWeight[i] * x[i];
      band[s->bandRight[i]] += s->bandRightWeight[i] * x[i];
    }
    return;
  }
  // Here two bins share a table entry, and the odd last bin stands alone: 513 bins give 257
  // entries, the last holding bin 512. The weights add up to 1, so the total over the bands equals
  // the total over the bins.
  const int entries = (s->bins - 1) / 2 + 1;
  for (int k = 0; k < entries; ++k) {
    const float v = k < entries - 1 ? x[2 * k] + x[2 * k + 1] : x[2 * k];
    band[s->bandLeft[k]] += s->bandLeftWeight[k] * v;
    band[s->bandRight[k]] += s->bandRightWeight[k] * v;
  }
}

// Interpolates between the two neighbouring bands, so equal band gains give that same gain in each
// bin. It does not undo BinsToBands, which sums.
void BandsToBins(const FftFrameProc* s, const float band[kFftFrameBands], float* out) {
  if (s->binsPerEntry == 1) {
    for (int i = 0; i < s->bins; ++i) {
      out[i] = band[s->bandLeft[i]] * s->bandLeftWeight[i] +
               band[s->bandRight[i]] * s->bandRightWeight[i];
    }
    return;
  }
  const int entries = (s->bins - 1) / 2 + 1;
  for (int k = 0; k < entries; ++k) {
    const float v =
        band[s->bandLeft[k]] * s->bandLeftWeight[k] + band[s->bandRight[k]] * s->bandRightWeight[k];
    out[2 * k] = v;
    if (k < entries - 1) out[2 * k + 1] = v;
  }
}

// The spectrum is packed: x[0] is the constant part, x[1] the real value at half the sample rate,
// and the pairs from x[2] on are the bins between. The constant part is removed, so g[0] has no
// effect.
void ApplyBinGains(float* x, const float* g, int count) {
  x[0] = 0.0f;
  x[1] *= g[count - 1];
  for (int k = 1; k < count - 1; ++k) {
    x[2 * k] *= g[k];
    x[2 * k + 1] *= g[k];
  }
}

float SumFloats(const float* v, int count) {
  float sum = 0.0f;
  for (int i = 0; i < count; ++i) sum += v[i];
  return sum;
}

float MedianFloats(const float* v, int count) {
  if (v == nullptr || count <= 0) return 0.0f;
  float copy[1024];
  count = std::min(count, 1024);
  // Works on a copy, because the selection reorders its data and callers go on using their gains
  // by bin. An even count yields the upper middle value: for 4 values, the third smallest.
  std::memcpy(copy, v, static_cast<size_t>(count) * sizeof(float));
  // Only the middle element's value is wanted: a selection, not a whole sort.
  std::nth_element(copy, copy + count / 2, copy + count);
  return copy[count / 2];
}

// Resets the whole record, settings included, so options have to be set after this call. An
// unsupported rate or duration returns early, without window, bands or transform.
void FftFrameProcInit(FftFrameProc* s, int rate, int durationMs) {
  if (s == nullptr) return;
  *s = FftFrameProc{};
  FftFrameGainTable();
  int l = 0, n = 0, tableRate = 0, entries = 0, perEntry = 1;
  if (durationMs == 10) {
    switch (rate) {
      case 8000:
        l = 80, n = 128, tableRate = 8000, entries = 65;
        break;
      case 16000:
        l = 160, n = 256, tableRate = 16000, entries = 129;
        break;
      case 32000:
        l = 320, n = 512, tableRate = 32000, entries = 257;
        break;
      default:
        return;
    }
  } else if (durationMs == 20) {
    perEntry = 2;
    switch (rate) {
      case 8000:
        l = 160, n = 256, tableRate = 8000, entries = 65;
        break;
      case 16000:
        l = 320, n = 512, tableRate = 16000, entries = 129;
        break;
      case 32000:
        l = 640, n = 1024, tableRate = 32000, entries = 257;
        break;
      case 48000:
        // At 48000 Hz the frame is a 768-sample block of 16 ms whatever the caller's packet size,
        // which is why FftFrameProcRun buffers this rate.
        l = 768, n = 1024, tableRate = 32000, entries = 257;
        break;
      default:
        return;
    }
  } else {
    return;
  }
  s->sampleRate = rate;
  s->frameDuration = static_cast<std::int16_t>(durationMs);
  s->windowLength = s->fftLength = static_cast<std::int16_t>(n);
  s->frameLength = static_cast<std::int16_t>(l);
  s->bins = static_cast<std::int16_t>(n / 2 + 1);
  s->binsPerEntry = perEntry;
  // The sine slopes are applied in analysis and again in synthesis. Where frames overlap, the
  // squared falling and rising slopes add up to 1, so unchanged spectra rebuild the signal at
  // constant level.
  const int ov = n - l;
  for (int i = 0; i < n; ++i) {
    if (i < ov) {
      s->window[i] = static_cast<float>(std::sin(std::numbers::pi * i / (2.0 * ov)));
    } else if (i <= n - ov) {
      s->window[i] = 1.0f;
    } else {
      s->window[i] = static_cast<float>(std::sin(std::numbers::pi * (n - i) / (2.0 * ov)));
    }
  }
  FftFrameBuildBands(s, tableRate, entries);
  FftInit(&s->transform, n);
  for (auto& w : s->subWindowMinima) std::fill(w, w + kFftFrameMaxBins, 1e32f);
  std::fill(s->powerToMinimum, s->powerToMinimum + kFftFrameMaxBins, 1.0f);
  std::fill(s->comfortLevel, s->comfortLevel + kFftFrameMaxBins, 100.0f);
  std::fill(s->periodMinimum, s->periodMinimum + kFftFrameMaxBins, 1e10f);
  s->framesPerSubWindow = durationMs == 20 ? 10 : 20;
  s->subWindowCounter = s->framesPerSubWindow;
  // Starting with 576 samples counted as filled lets the first block complete after 192. With
  // calls of 960 samples the fill runs 576, 0, 192, 384, 576, and the ring then holds just enough
  // output for each call. The price is 576 samples, or 12 ms, of delay besides the window overlap.
  if (rate == 48000) {
    s->blockFill = 576;
    s->blockPhase = 576;
  }
}

int FftFrameProcess(FftFrameProc* s, const std::int16_t* in, const std::int16_t* reference,
                    std::int16_t* out) {
  if (s == nullptr || in == nullptr || out == nullptr) return -1;
  const int n = s->windowLength, l = s->frameLength, b = s->bins;
  if (n == 0 || s->transform.size != n) return -1;
  ++s->frameCount;
  // Step 1: analysis.
  float fresh[kFftFrameMaxN];
  for (int i = 0; i < l; ++i) fresh[i] = in[i];
  float spectrum[kFftFrameMaxN], power[kFftFrameMaxBins];
  if (FftFrameAnalyse(s, s->inputHistory, fresh, spectrum, power) != 0) return -1;
  // Step 2: start-up gate.
  float energy = 0.0f;
  for (int k = 5; k < b; ++k) energy += power[k];
  const float scale = s->transform.inverseScale;
  const float threshold = 268.4355f / (scale * scale);
  bool startup = false;
  // Quiet frames among the first 49 do not advance the gate. Otherwise it counts, and start-up
  // ends with the tenth counted frame; until then the noise estimate is the largest power seen in
  // each bin.
  if (s->gateCounter < 10 && s->frameCount < 50 && energy <= threshold) {
    startup = true;
  } else {
    if (s->gateCounter < 10) ++s->gateCounter;
    startup = s->gateCounter < 10;
  }
  if (startup) {
    for (int k = 0; k < b; ++k) {
      s->powerToMinimum[k] = 1.0f;
      s->smoothedPower[k] = std::max(s->smoothedPower[k], power[k]);
      s->minimum[k] = std::max(s->minimum[k], power[k]);
      s->noiseEstimate[k] = s->minimum[k];
    }
  } else if (energy >= threshold) {
    FftFrameTrackNoise(s, power);  // steps 3 to 6
  }
  // Steps 7 and 8.
  s->echoCancelled = 0;
  const bool echo = reference != nullptr && s->suppressionMode == 1;
  if (echo) {
    FftFrameEchoModel(s, in, reference, power, s->echoEstimate);
    FftFrameGain(power, s->noiseEstimate, s->echoEstimate, s->bandSpeechProbability, s, spectrum);
  } else {
    FftFrameGain(power, s->noiseEstimate, nullptr, s->bandSpeechProbability, s, spectrum);
  }
  // Step 9: synthesis.
  if (s->transform.size != s->fftLength) return -1;
  // The scale goes in before the inverse transform; the start-up threshold above is divided by its
  // square to match the unscaled powers.
  for (int i = 0; i < n; ++i) spectrum[i] *= scale;
  RealFft(n, -1, spectrum, s->transform.work, s->transform.twiddle);
  for (int i = 0; i < n; ++i) s->outputAccumulator[i] += spectrum[i] * s->window[i];
  for (int i = 0; i < l; ++i) out[i] = FftFrameSat(s->outputAccumulator[i]);
  // The unfinished overlap moves to the front and the tail is cleared, because the next frame adds
  // to this buffer. The input history moves by the same l samples, which keeps analysis and output
  // aligned.
  std::memmove(s->outputAccumulator, s->outputAccumulator + l,
               static_cast<size_t>(n - l) * sizeof(float));
  std::fill(s->outputAccumulator + (n - l), s->outputAccumulator + n, 0.0f);
  std::memmove(s->inputHistory, s->inputHistory + l, static_cast<size_t>(n - l) * sizeof(float));
  if (echo) {
    for (float* h : {s->referenceHistory, s->softReference, s->magnitudeReference}) {
      std::memmove(h, h + l, static_cast<size_t>(n - l) * sizeof(float));
    }
  }
  return 0;
}

void FftFrameGain(const float* y, const float* noise, const float* echo, float* bandProbability,
                  FftFrameProc* s, float* x) {
  const float* table = FftFrameGainTable();
  const int n = s->windowLength, b = s->bins, rate = s->sampleRate;
  constexpr int kB = kFftFrameBands;
  // 1. band values.
  float yb[kB], nb[kB], xb[kB], eb[kB] = {};
  BinsToBands(s, y, yb);
  BinsToBands(s, noise, nb);
  BinsToBands(s, s->comfortLevel, xb);
  if (s->noiseEstimation == 0) std::fill(nb, nb + kB, 0.0f);
  // 2. echo part.
  if (echo == nullptr) {
    s->doubleTalkState = 0;
  } else {
    BinsToBands(s, echo, eb);
    s->noiseBandSum = 0.1f * SumFloats(nb, kB) + 0.9f * s->noiseBandSum;
    s->speechBandSum = 0.1f * SumFloats(s->previousSpeech, kB) + 0.9f * s->speechBandSum;
    s->echoFloorDb =
        0.9f * s->echoFloorDb +
        (s->speechBandSum / std::max(s->noiseBandSum, 3000.0f) > 64.0f ? -3.0f : -7.0f);
  }
  // 3. total noise and floors.
  float tb[kB], fb[kB], gfSum = 0.0f;
  const float nf = std::pow(10.0f, static_cast<float>(static_cast<int>(s->noiseFloorDb)) / 10.0f);
  const float ef = std::pow(10.0f, static_cast<float>(static_cast<int>(s->echoFloorDb)) / 10.0f);
  for (int i = 0; i < kB; ++i) {
    // The noise total is held to the band's power, so gamma, the ratio of the two, is about 1 or
    // more. The floor below averages the echo and noise floors, weighted by how much of each the
    // band holds.
    tb[i] = std::min(yb[i], nb[i] + eb[i]);
    const float gf = (2.0f * ef * eb[i] + nf * xb[i]) / (2.0f * eb[i] + xb[i] + 1e-10f);
    gfSum += gf;
    fb[i] = std::sqrt(gf);
  }
  // 4. per band prior SNR and local presence.
  const float lambda = s->doubleTalkState == 0 ? 0.2f : 0.6f;
  const bool quiet = s->onsetCount == 0 && s->echoCancelled == 0;
  const float lo = quiet ? -20.0f : -15.0f, hi = quiet ? -15.0f : -10.0f;
  float xi[kB], v[kB], presence[kB];
  float snrSum = 0.0f;
  for (int i = 0; i < kB; ++i) {
    const float gamma = std::max(yb[i] / (tb[i] + 1e-10f), 1.0f);
    const float sb = s->previousSpeech[i];
    // Mixes this frame's excess over the noise with the speech power kept from the last frame.
    // Without past speech a is 0.1, so gamma = 11 gives a prior of 1. The test written as a
    // negation also catches NaN.
    const float a = 0.1f + 0.6f * sb / (tb[i] + sb + 1e-10f);
    float prior = a * (gamma - 1.0f) + (1.0f - a) * sb / (tb[i] + 1e-10f);
    if (!(prior > 0.0f)) prior = 1e-5f;
    xi[i] = prior;
    v[i] = gamma * prior / (prior + 1.0f);
    s->smoothedPriorSnr[i] = lambda * s->smoothedPriorSnr[i] + (1.0f - lambda) * prior;
    snrSum += s->smoothedPriorSnr[i];
    const float z = 10.0f * std::log10(std::max(s->smoothedPriorSnr[i], 1e-30f));
    presence[i] = z <= lo ? 0.1f : z >= hi ? 1.0f : 0.1f + 0.9f * (z - lo) / (hi - lo);
  }
  // 5. frame presence.
  const float zFrame = 10.0f * std::log10(std::max(snrSum, 1e-30f));
  s->frameSnrThresholdDb =
      0.5f * (10.0f * std::log10((gfSum + 1e-10f) / 24.0f) + 1.0f - s->noiseFloorDb - 10.0f) +
      0.5f * s->frameSnrThresholdDb;
  const float th = s->frameSnrThresholdDb;
  const float pf = zFrame <= th     ? 0.1f
                   : zFrame > -5.0f ? 1.0f
                                    : 0.1f + 0.9f * (zFrame - th) / (-5.0f - th);
  // 6. per band gain.
  const float mu = s->doubleTalkState == 0 ? 0.05f : 0.95f;
  float gain[kB];
  int above = 0;
  for (int i = 0; i < kB; ++i) {
    const float q = std::min(1.0f - presence[i] * pf, 0.998f);
    s->smoothedAbsence[i] = (1.0f - mu) * q + mu * s->smoothedAbsence[i];
    const float qq = std::max(s->smoothedAbsence[i], q);
    // Probability that the band holds speech, from the smoothed absence and the evidence in v.
    // Strong evidence makes the exponential vanish and p approach 1.
    const float p =
        qq >= 0.9f ? 0.001f : (1.0f - qq) / (std::exp(-v[i]) * qq * (xi[i] + 1.0f) + (1.0f - qq));
    bandProbability[i] = p;
    const float vv = std::clamp(v[i], 0.01f, 5.12f);
    // Clamping v keeps the table index between 1 and 512. With a prior of 1 and gamma of 11, v is
    // 5.5, the index is 512 and the gain is 0.5.
    const float gl = xi[i] / (xi[i] + 1.0f) * table[FftFrameRound(100.0 * vv)];
    float g = (1.0f - p) * fb[i] + p * gl;
    g = std::min(std::max(g, fb[i]), 1.0f);
    // Stored before the hard cut on the next lines, so a band cut in this frame still carries
    // speech power into the next frame's prior.
    s->previousSpeech[i] = g * g * yb[i];
    if (g >= 0.1f) ++above;
    if (echo != nullptr && i >= 6 && g < 0.1778f) g = std::min(g, 0.001f);
    gain[i] = g;
  }
  // 7. echo-mode band decisions and the double-talk hysteresis.
  if (echo != nullptr) {
    if (above < 3) {
      for (int i = 0; i < kB; ++i) gain[i] = fb[i];
    }
    if (rate > 16000) {
      const int top = rate == 32000 ? 20 : 18;
      float gs = 0.0f, ps = 0.0f;
      for (int i = top - 3; i < top; ++i) {
        gs += gain[i];
        ps += bandProbability[i];
      }
      // The highest bands may not exceed a limit drawn from the three bands below them. If those
      // surely hold speech the limit is their mean gain; if not, it is lowered further by the echo
      // loss.
      const float limit =
          (1.0f - ps / 3.0f) * std::min(1.0f, std::pow(10.0f, -s->echoLossDb / 20.0f)) * gs / 3.0f +
          (gs / 3.0f) * (ps / 3.0f);
      for (int i = top; i < kB; ++i) gain[i] = std::min(gain[i], limit);
    }
    int again = 0;
    for (int i = 0; i < kB; ++i) again += gain[i] >= 0.1f ? 1 : 0;
    int decision = 0;
    float ob[kB];
    if (again < 3) {
      for (int i = 0; i < kB; ++i) {
        gain[i] = fb[i];
        ob[i] = gain[i] * gain[i] * yb[i];
        // Keeps the band output from rising above its smoothed past while the frame counts as
        // echo: a past power of 4 against 16 now halves the gain.
        if (s->previousBandOutput[i] < ob[i]) {
          gain[i] *= std::sqrt(s->previousBandOutput[i] / ob[i]);
          ob[i] = s->previousBandOutput[i];
        }
      }
      decision = 1;
    } else {
      for (int i = 0; i < kB; ++i) ob[i] = gain[i] * gain[i] * yb[i];
    }
    if (s->echoCancelled != 0) decision = 1;
    if (decision == s->doubleTalkState) {
      s->doubleTalkCounter = 0;
    } else {
      // The state flips only after a run of contrary frames: the 11th in a row leaves state 1, the
      // 61st enters it. One agreeing frame resets the count.
      const int passed = s->doubleTalkState == 1 ? 9 : 59;
      if (s->doubleTalkCounter > passed) {
        s->doubleTalkState = decision;
        s->doubleTalkCounter = 0;
      } else {
        ++s->doubleTalkCounter;
      }
    }
    for (int i = 0; i < kB; ++i)
      s->previousBandOutput[i] = 0.5f * ob[i] + 0.5f * s->previousBandOutput[i];
  }
  // 8. bin gains.
  s->bandGainSum = 0.0f;
  for (int i = 3; i < kB; ++i) s->bandGainSum += gain[i];
  float g[kFftFrameMaxBins];
  BandsToBins(s, gain, g);
  if (echo == nullptr) {
    ApplyBinGains(x, g, b);
    return;
  }
  // 10. low-band consistency and the cut.
  const int k500 = FftFrameRound(n * 500.0 / rate);
  const int kMax = std::min(b, FftFrameRound(n * 4000.0 / rate) + 5);
  int low = 0;
  if (k500 >= 5) {
    for (int k = 5; k <= k500 && k < b; ++k) low += g[k] < 0.31f ? 1 : 0;
  }
  // When enough bins up to 500 Hz are suppressed and those between 3 and 4 kHz are nearly closed,
  // stray open bins are held to the low-band median. At 16000 Hz with n = 256 this needs two low
  // bins of 5 to 8 and caps bins 6 to 68.
  if (k500 >= 5 && low >= k500 - 6) {
    const float m1 = MedianFloats(g + 5, FftFrameRound(n * 1400.0 / rate) - 4);
    const int from = FftFrameRound(n * 3000.0 / rate) + 1;
    const float m2 = MedianFloats(g + from, kMax - 1 - from + 1);
    if (m2 < 0.1f) {
      for (int k = FftFrameRound(n * 300.0 / rate) + 1; k < kMax; ++k) g[k] = std::min(g[k], m1);
    }
  }
  for (int k = 16; k < b; ++k) {
    if (g[k] < 0.1778f) g[k] = std::min(g[k], 0.001f);
  }
  // Has to come before the comfort noise, which would otherwise be attenuated along with the
  // signal.
  ApplyBinGains(x, g, b);
  // 11. comfort noise.
  const int step = rate == 8000 ? 4 : rate == 16000 ? 2 : 1;
  const float amplitude = std::pow(10.0f, s->noiseFloorDb / 20.0f);
  int lowest = 1 << 30, highest = -1;
  for (int k = 1; k <= b - 2; ++k) {
    // The seed keeps 31 bits, so its top seven give 0 to 127; times a step of at most 4 the index
    // reaches 508, inside the 512-entry tables.
    s->noiseSeed = (s->noiseSeed * 69069u + 1u) & 0x7FFFFFFFu;
    const int i = static_cast<int>(s->noiseSeed >> 24) * step;
    lowest = std::min(lowest, i);
    highest = std::max(highest, i);
    // Fills only the gap between floor and gain. At -20 dB the amplitude is 0.1, so a bin cut to
    // 0.001 gets 0.099 of its comfort level, and a bin with a gain of 0.1 or more gets none.
    const float level = std::sqrt(s->comfortLevel[k]) * std::max(0.0f, amplitude - g[k]);
    x[2 * k] += gFftFrameNoiseCos[i] * level;
    x[2 * k + 1] += -gFftFrameNoiseSin[i] * level;
  }
  s->lastNoiseIndexMin = lowest;
  s->lastNoiseIndexMax = highest;
}

void FftFrameProcRun(FftFrameProc* s, const std::int16_t* in, const std::int16_t* reference,
                     std::int16_t* out, int count, std::int32_t* echoCancelled) {
  if (s == nullptr || in == nullptr || out == nullptr || count <= 0) return;
  // At the other rates each call is exactly one frame of frameLength samples, and count is not
  // used for its size.
  if (s->sampleRate != 48000) {
    FftFrameProcess(s, in, reference, out);
    if (echoCancelled != nullptr) *echoCancelled = s->echoCancelled;
    return;
  }
  constexpr int kBlock = 768, kRing = 1536;
  int done = 0;
  while (done < count) {
    // A piece ends at the caller's data or at the block boundary, whichever comes first, so a
    // block is processed the moment it is full.
    const int piece = std::min(count - done, kBlock - s->blockFill);
    std::memcpy(s->nearBlock + s->blockFill, in + done, static_cast<size_t>(piece) * 2);
    if (reference != nullptr) {
      std::memcpy(s->farBlock + s->blockFill, reference + done, static_cast<size_t>(piece) * 2);
    }
    s->blockFill += piece;
    if (s->blockFill == kBlock) {
      const int rc = FftFrameProcess(s, s->nearBlock, reference != nullptr ? s->farBlock : nullptr,
                                     s->outputRing + s->ringWrite);
      if (rc == -1) {
        if (echoCancelled != nullptr) *echoCancelled = s->echoCancelled;
        return;
      }
      s->ringWrite = s->ringWrite + kBlock >= kRing ? 0 : s->ringWrite + kBlock;
      s->blockFill = 0;
    }
    // Reading follows processing, because these samples may come from the block just written. The
    // ring holds two blocks, so writing one leaves the unread rest of the other intact.
    for (int i = 0; i < piece; ++i) {
      out[done + i] = s->outputRing[s->ringRead];
      s->ringRead = (s->ringRead + 1) % kRing;
    }
    done += piece;
  }
  s->blockPhase = (s->blockPhase + count) % kBlock;
  if (echoCancelled != nullptr) *echoCancelled = s->echoCancelled;
}

}  // namespace VELM_AACLIB_SDK
