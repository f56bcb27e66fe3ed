/*
 * Runs one block through a partitioned overlap-save filter: both inputs are pre-emphasised, the
 * far block becomes the newest spectrum in X, and the weights W are corrected before the echo
 * estimate that yields the output. The correction uses E and stepMask left by the previous call,
 * so blocks must arrive in order on the same state object. The rest of the call prepares the next
 * one: it stores the new error spectrum, checks for divergence, then either resets the filter or
 * refreshes the power averages, leak and step mask.
 */
#include "libSpeechEngine/aecmaec/BlockAdaptiveFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "libSpeechEngine/dsp/RealFft.h"

namespace VELM_AACLIB_SDK {

namespace {

using Baf = BlockAdaptiveFilter;

// Limits to the 16-bit range, then drops the fraction toward zero: 3.9 gives 3, -3.9 gives -3.
std::int16_t BafSat(float v) {
  return static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

// acc += a * b over packed spectra (bins 0 and N real, the others complex).
void BafMultiplyAdd(const float* a, const float* b, float* acc) {
  acc[0] += a[0] * b[0];
  acc[1] += a[1] * b[1];
  for (int k = 2; k < Baf::kK; k += 2) {
    acc[k] += a[k] * b[k] - a[k + 1] * b[k + 1];
    acc[k + 1] += a[k] * b[k + 1] + a[k + 1] * b[k];
  }
}

// Power per bin (65) of a packed spectrum.
void BafPower(const float* s, float* p) {
  p[0] = s[0] * s[0];
  p[Baf::kN] = s[1] * s[1];
  for (int k = 1; k < Baf::kN; ++k) p[k] = s[2 * k] * s[2 * k] + s[2 * k + 1] * s[2 * k + 1];
}

// y = inverse transform of the sum over partitions of X_j W_j.
void BafEstimate(const Baf* a, float* y) {
  std::fill_n(y, Baf::kK, 0.0f);
  for (int j = 0; j < Baf::kM; ++j) BafMultiplyAdd(a->X + j * Baf::kK, a->W + j * Baf::kK, y);
  Fft128Inverse(y, Baf::kK);
}

// The zeroed first half matches the overlap-save layout, where the last N outputs of a 2N
// transform are the valid ones.
void BafForwardOfTail(const float* tail, float* out) {
  std::fill_n(out, Baf::kN, 0.0f);
  std::memcpy(out + Baf::kN, tail, sizeof(float) * Baf::kN);
  Fft128Forward(out, Baf::kK);
}

}  // namespace

void BlockAdaptiveFilterProcess(Baf* a, const std::int16_t* n, const std::int16_t* f,
                                std::int16_t* o, std::int16_t* echo) {
  constexpr int N = Baf::kN, K = Baf::kK, M = Baf::kM, B = Baf::kBins;
  a->blockCount += 1;
  if (a->resetRequest != 0) {
    AecmaecFilterReset(a);
    a->resetRequest = 0;
  }
  // Pre-emphasis of both signals.
  for (int i = 0; i < N; ++i) {
    a->d[i] = n[i] - a->emphasis * a->nearMemory;
    a->nearMemory = n[i];
    // The old second half has to move down before the next statement overwrites it, so x holds the
    // previous and the current far block.
    a->x[i] = a->x[i + N];
    a->x[N + i] = f[i] - a->emphasis * a->farMemory;
    a->farMemory = f[i];
  }
  // X needs room for M + 1 spectra: after the shift, slot j + 1 holds what partition j used in the
  // previous block, which is what the gradient step pairs with E.
  std::memmove(a->X + K, a->X, sizeof(float) * M * K);
  std::memcpy(a->X, a->x, sizeof(float) * K);
  Fft128Forward(a->X, K);

  float y[K];
  BafEstimate(a, y);
  // Energy of the error with the weights as they were before this block's update; see, further
  // down, is measured after it.
  float sff = 0.0f;
  for (int i = 0; i < N; ++i) {
    const float e1 = a->d[i] - y[N + i];
    sff += e1 * e1;
  }
  if (a->adapted != 0) {
    float top = 1e-10f;
    for (int j = 0; j < M; ++j) {
      float sum = 1e-10f;
      for (int k = 0; k < K; ++k) sum += a->W[j * K + k] * a->W[j * K + k];
      a->partitionWeights[j] = std::sqrt(sum);
      top = std::max(top, a->partitionWeights[j]);
    }
    float total = 1e-10f;
    // A tenth of the largest norm is added so that weak partitions still adapt, and the sum
    // becomes 0.99. With norms 1 and seven near 0, the total is 1.8 and the weights are 0.605 and
    // seven times 0.055.
    for (int j = 0; j < M; ++j) total += (a->partitionWeights[j] += 0.1f * top);
    for (int j = 0; j < M; ++j) a->partitionWeights[j] = 0.99f * a->partitionWeights[j] / total;
  }
  // Gradient step with the previous block's error spectrum and step mask.
  for (int j = M - 1; j >= 0; --j) {
    const float* xs = a->X + (j + 1) * K;
    float* w = a->W + j * K;
    const float p = a->partitionWeights[j];
    w[0] += a->stepMask[0] * p * xs[0] * a->E[0];
    w[1] += a->stepMask[N] * p * xs[1] * a->E[1];
    for (int k = 1; k < N; ++k) {
      const float xr = xs[2 * k], xi = xs[2 * k + 1], er = a->E[2 * k], ei = a->E[2 * k + 1];
      const float g = a->stepMask[k] * p;
      // Conjugate of the far spectrum times the error spectrum, that is, their correlation in this
      // bin.
      w[2 * k] += g * (xr * er + xi * ei);
      w[2 * k + 1] += g * (xr * ei - xi * er);
    }
  }
  // Constraint: partition 0 every block, the others in turn.
  const int rotating = a->blockCount % (M - 1) + 1;
  // Clearing the second half of the impulse response stops circular wrap-around. With M = 8,
  // rotating runs from 1 to 7, so each later partition has its turn once in seven blocks.
  for (int j : {0, rotating}) {
    float* w = a->W + j * K;
    Fft128Inverse(w, K);
    std::fill(w + N, w + K, 0.0f);
    Fft128Forward(w, K);
  }
  BafEstimate(a, y);
  float e[N];
  float see = 0.0f;
  for (int i = 0; i < N; ++i) {
    e[i] = a->d[i] - y[N + i];
    see += e[i] * e[i];
  }
  for (int i = 0; i < N; ++i) {
    const float v = e[i] + a->emphasis * a->outputMemory;
    o[i] = BafSat(v);
    // The unclamped value is kept, so clipping in o does not enter the de-emphasis recursion.
    a->outputMemory = v;
  }
  float ys[K];
  BafForwardOfTail(e, a->E);
  BafForwardOfTail(y + N, ys);
  float rf[B], yf[B], xf[B];
  BafPower(a->E, rf);
  BafPower(ys, yf);
  BafPower(a->X, xf);
  float sey = 0.0f, syy = 0.0f, sdd = 0.0f, sxx = 0.0f;
  for (int i = 0; i < N; ++i) {
    sey += e[i] * y[N + i];
    syy += y[N + i] * y[N + i];
    sdd += a->d[i] * a->d[i];
    sxx += a->x[N + i] * a->x[N + i];
  }
  // Divergence check; comparisons are false for NaN, which makes such a block unsound.
  const float limit = static_cast<float>(K) * 1e9f;
  bool sound;
  if (sff < limit && syy < limit && sxx < limit) {
    sound = see >= 0.0f && syy >= 0.0f && sxx >= 0.0f;
  } else {
    // Above the limit of 1.28e11 the error before the update must also stay within six times the
    // near energy.
    sound = see >= 0.0f && sff <= 6.0f * (sdd + 1.0f) && syy >= 0.0f && sxx >= 0.0f;
  }
  if (sound) {
    // Counts consecutive blocks; a single one under the bound starts the count again.
    a->divergenceCount = sff > 100.0f * (sdd + 1.0f) ? a->divergenceCount + 1 : 0;
  } else {
    // Adding 50 reaches the threshold below at once, so an unsound block is muted and resets the
    // filter in the same call.
    a->divergenceCount += 50;
    std::fill_n(o, N, 0);
  }
  if (a->divergenceCount >= 50) {
    AecmaecFilterReset(a);
  } else {
    const float ss = 0.35f / M;
    float sumXf = 0.0f, sumYf = 0.0f;
    for (int k = 0; k < B; ++k) {
      // The added 1 keeps the divisor of the step mask above zero; with ss = 0.04375 a silent
      // signal settles near 22.9.
      a->farPower[k] = (1.0f - ss) * a->farPower[k] + ss * xf[k] + 1.0f;
      a->errorPower[k] = (1.0f - ss) * a->errorPower[k] + ss * rf[k] + 1.0f;
      sumXf += xf[k];
      sumYf += yf[k];
    }
    a->totalFarPower = (1.0f - ss) * a->totalFarPower + ss * sumXf + 1.0f;
    a->totalEchoPower = (1.0f - ss) * a->totalEchoPower + ss * sumYf + 1.0f;
    const float g = (a->warmUp != 0 || a->hold != 0)
                        ? 1e-5f
                        : std::clamp(0.05f * a->totalFarPower / a->totalEchoPower, 0.001f, 0.1f);
    // Leak estimate of the echo path.
    const float sPrime = std::max(see, 100.0f * K);
    float peyB = 1.0f, pyyB = 1.0f;
    const float avg = a->spectralAverage;
    for (int k = 0; k < B; ++k) {
      // Deviations are taken from the old averages, so they must be computed before Eh and Yh move
      // on.
      const float de = rf[k] - a->Eh[k], dy = yf[k] - a->Yh[k];
      peyB += de * dy;
      pyyB += dy * dy;
      a->Eh[k] = (1.0f - avg) * a->Eh[k] + avg * rf[k];
      a->Yh[k] = (1.0f - avg) * a->Yh[k] + avg * yf[k];
    }
    pyyB = std::sqrt(pyyB);
    peyB /= pyyB;
    // A weak echo estimate makes alpha small, and with syy = 0 the leak barely moves.
    const float alpha = std::min(a->beta0 * syy, a->betaMax * sPrime) / sPrime;
    a->Pey = (1.0f - alpha) * a->Pey + alpha * peyB;
    a->Pyy = std::max(1.0f, (1.0f - alpha) * a->Pyy + alpha * pyyB);
    // Bounds the leak to 0.005 .. 1; Pyy is at least 1 here, so the division is defined.
    a->Pey = std::clamp(a->Pey, 0.005f * a->Pyy, a->Pyy);
    a->leak = a->Pey / a->Pyy;
    // Step mask for the next block.
    a->adapted = 1;
    const float rer = std::min(
        0.3f, std::max((3.0f * a->leak * syy + 2e-4f * sxx) / sPrime, sey * sey / (syy * sPrime + 1.0f)));
    for (int k = 0; k < B; ++k) {
      const float ek = rf[k] + 1.0f;
      const float rk = std::min(a->leak * yf[k], 0.3f * ek);
      // Blends the per-bin residual with the broadband one. At both caps of 0.3 the numerator is 2
      // (0.21 + 0.09) ek = 0.6 ek, so the mask is at most 0.6 over the power term.
      a->stepMask[k] = 2.0f * (0.7f * rk + 0.3f * rer * ek) / ((a->farPower[k] + g * a->errorPower[k]) * ek);
    }
  }
  // Reads n after o is written, so the two buffers must not overlap. A muted block yields the near
  // signal itself as echo.
  for (int i = 0; i < N; ++i) echo[i] = BafSat(static_cast<float>(n[i]) - static_cast<float>(o[i]));
}

}  // namespace VELM_AACLIB_SDK
