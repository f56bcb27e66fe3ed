/*
 * Convolutions, block statistics and polynomial evaluation, written as direct loops that do not
 * call each other or keep state. Null arrays and empty lengths are mostly answered with zero, a
 * zero output length or no write at all. The convolutions copy their signal inputs first, which
 * costs a heap allocation per call but permits in-place use.
 */
#include "libSpeechEngine/dsp/NumericHelpers.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace VELM_AACLIB_SDK {

void ConvolveFloat(float* out, std::int32_t* outLength, const float* a, int na, const float* b,
                   int nb) {
  if (out == nullptr || a == nullptr || b == nullptr || na <= 0 || nb <= 0) {
    if (outLength != nullptr) *outLength = 0;
    return;
  }
  // Later outputs still need early inputs, so an in-place call has to read from copies.
  std::vector<float> ca(a, a + na), cb(b, b + nb);
  const int n = na + nb - 1;
  for (int k = 0; k < n; ++k) {
    float sum = 0.0f;
    for (int i = 0; i < na; ++i) {
      // Pairs outside b count as zero. {1, 2} with {3, 4} gives 3, 10, 8.
      int j = k - i;
      if (j >= 0 && j < nb) sum += ca[i] * cb[j];
    }
    out[k] = sum;
  }
  if (outLength != nullptr) *outLength = n;
}

void ConvolveThreeTap(double* out, std::int32_t* outLength, const double* a, int n,
                      const double kernel[3]) {
  if (out == nullptr || a == nullptr || kernel == nullptr || n <= 0) {
    if (outLength != nullptr) *outLength = 0;
    return;
  }
  std::vector<double> ca(a, a + n);
  // `out` needs room for n + 2 values: {1, 2} with kernel {1, 0, -1} gives 1, 2, -1, -2.
  for (int k = 0; k < n + 2; ++k) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
      int j = k - i;
      if (j >= 0 && j < 3) sum += ca[i] * kernel[j];
    }
    out[k] = sum;
  }
  if (outLength != nullptr) *outLength = n + 2;
}

// Divides by n, not n - 1: for {1, 3} the mean square is 5 and the mean 2, so the result is 1.
float SampleVariance(const std::int16_t* x, int n) {
  if (x == nullptr || n <= 0) return 0.0f;
  float sum = 0.0f, squares = 0.0f;
  for (int i = 0; i < n; ++i) {
    sum += static_cast<float>(x[i]);
    // The integer product is at most 2^30, so it fits 32 bits before the conversion to float.
    squares += static_cast<float>(static_cast<std::int32_t>(x[i]) * x[i]);
  }
  float m = sum / static_cast<float>(n);
  float q = squares / static_cast<float>(n);
  return q - m * m;
}

float LagCorrelation160(const std::int16_t* x, int lag) {
  if (x == nullptr) return 0.0f;
  float cross = 0.0f, e0 = 0.0f, e1 = 0.0f;
  for (int i = 0; i < 160; ++i) {
    std::int32_t a = x[i], b = x[i - lag];
    cross += static_cast<float>(a * b);
    e0 += static_cast<float>(a * a);
    e1 += static_cast<float>(b * b);
  }
  // Dividing by the root of both energies removes the level, so a block and a scaled copy of it
  // give about 1, or -1 if inverted.
  float denominator = std::sqrt(e0 * e1);
  return denominator > 0.0f ? cross / denominator : 0.0f;
}

void ToPolar(float re, float im, float* magnitude, float* angle) {
  const float pi = std::numbers::pi_v<float>;
  if (magnitude != nullptr) *magnitude = std::sqrt(re * re + im * im);
  if (angle == nullptr) return;
  // Handled first because the general case divides by re. With both parts zero the angle is -pi /
  // 2.
  if (re == 0.0f) {
    *angle = im > 0.0f ? pi / 2 : -pi / 2;
  } else if (im == 0.0f) {
    *angle = re > 0.0f ? 0.0f : pi;
  } else {
    float a = std::atan(im / re);
    // atan covers only the right half plane, so the left half is moved by pi toward the sign of
    // im: -1 + i gives -pi / 4 + pi = 3 pi / 4.
    if (re < 0.0f) a += im > 0.0f ? pi : -pi;
    *angle = a;
  }
}

// c[0] is not read. For m = 2 the loop is skipped: x = 0.5, c[1] = 1, c[2] = 2 gives 1 + 0.5 * 2 -
// 1 = 1.
double ChebyshevSum(double x, const double* c, int m) {
  if (c == nullptr || m < 1) return 0.0;
  double b = 2.0 * x + c[1];
  double prev = 1.0;
  for (int j = 2; j <= m - 1; ++j) {
    double next = 2.0 * x * b - prev + c[j];
    prev = b;
    b = next;
  }
  return c[m] / 2.0 + x * b - prev;
}

// `out` must be separate from `c`, because it is cleared before `c` is read. Only even entries of
// `c` are used: m = 2 with c[0] = 0.5 gives {1, -1, 1}. For an odd m the last coefficient stays 0.
void PolyFromCosines(const double* c, double* out, int m) {
  if (c == nullptr || out == nullptr || m < 0) return;
  for (int i = 0; i <= m; ++i) out[i] = 0.0;
  out[0] = 1.0;
  int degree = 0;
  for (int k = 0; k < m / 2; ++k) {
    const double t = -2.0 * c[2 * k];
    // Multiply by (1 + t z^-1 + z^-2), from the top down so lower terms are still the old ones.
    for (int i = degree + 2; i >= 0; --i) {
      double v = out[i];
      if (i >= 1) v += t * out[i - 1];
      if (i >= 2) v += out[i - 2];
      out[i] = v;
    }
    degree += 2;
  }
}

}  // namespace VELM_AACLIB_SDK
