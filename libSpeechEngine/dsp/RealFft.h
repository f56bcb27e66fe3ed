#pragma once
// Single-precision real FFT of the audio DSP (the radix-4 real DFT of Ooura's general-purpose
// package, in float with double-precision table angles), its checked forward entry, the power
// spectrum, and the fixed 128-point variant of the echo canceller.
//
// Packed spectrum (forward output, inverse input), n floats in place: [0] R(0), [1] R(n/2), then
// R(k), I(k) for 0 < k < n/2, with R(k) = sum x(j) cos(2 pi jk/n) and I(k) = sum x(j)
// sin(2 pi jk/n) (the usual X(k) is R(k) - i I(k)). The inverse returns n/2 times the input.
// Threads: a state belongs to one thread (its work table is scratch); the 128-point tables are
// process-wide, written with the same values by every fill and read-only otherwise.

#include <cstdint>

namespace VELM_AACLIB_SDK {

struct FftState {
  std::int32_t size = 0;
  std::int32_t work[8192] = {};
  float twiddle[32768] = {};
  float inverseScale = 0.0f;
};

// n a power of two, 4 .. 65536.
void FftInit(FftState* state, int n);
// direction >= 0 forward, < 0 inverse; `work` and `twiddle` from an initialised state.
void RealFft(int n, int direction, float* data, std::int32_t* work, const float* twiddle);
// -1 (output untouched) unless length equals the state's size; else forward transform of a copy.
int FftForward(FftState* state, const float* input, float* output, int length);
// bins = n/2 + 1 squared magnitudes of a packed spectrum.
void PowerSpectrum(const float* spectrum, float* power, int bins);

// The fixed 128-point transform: process-wide tables, filled once (by the first canceller
// initialisation or the first use), safe to fill and read from any thread.
struct AecRealFftTables {
  float twiddle[32];
  float cosine[32];
  std::int32_t offsets[4];
};
void AecRealFftTablesFill();
const AecRealFftTables& AecRealFftTablesGet();
void SmallFftPermute(float a[128]);
void SmallFftPass1(float a[128]);
void SmallFftPass2(float a[128]);
// Forward scales by 1/128 first and the inverse by 2, so the pair returns its input. Other
// lengths do nothing.
void Fft128Forward(float* data, int length);
void Fft128Inverse(float* data, int length);

}  // namespace VELM_AACLIB_SDK
