#pragma once
// Small stateless numeric routines of the voice DSP (formant shifter, gain control filter design,
// echo canceller channel statistics, pitch search). Plain functions over caller-owned arrays.

#include <cstdint>

namespace VELM_AACLIB_SDK {

// outLength = na + nb - 1; out[k] = sum of a[i] * b[k - i], single precision. `out` may be `a`
// or `b`.
void ConvolveFloat(float* out, std::int32_t* outLength, const float* a, int na, const float* b,
                   int nb);
// outLength = n + 2; out = a convolved with the three-tap kernel, double precision; `out` may be
// `a`.
void ConvolveThreeTap(double* out, std::int32_t* outLength, const double* a, int n,
                      const double kernel[3]);
// Mean of squares minus the squared mean (n >= 1).
float SampleVariance(const std::int16_t* x, int n);
// Normalised correlation of x[0..159] with x[-lag..159-lag]; the caller keeps `lag` samples
// before x. A block without energy answers 0.
float LagCorrelation160(const std::int16_t* x, int lag);
// Magnitude and angle (-pi..pi) of re + i im.
void ToPolar(float re, float im, float* magnitude, float* angle);
// The cosine series with implicit leading coefficient 1 at x, by the Clenshaw recurrence:
// T_m(x) + c[1] T_(m-1)(x) + ... + c[m-1] T_1(x) + c[m] / 2 for m >= 2. Reads c[1..m].
double ChebyshevSum(double x, const double* c, int m);
// out[0..m] = the product of (1 - 2 c[2k] z^-1 + z^-2) over k < m / 2.
void PolyFromCosines(const double* c, double* out, int m);

}  // namespace VELM_AACLIB_SDK
