#pragma once
// The block canceller's fixed-point 128-point transform: a 64 + 64-sample window (square-root
// Hann, Q14) normalised by a left shift, a radix-2 complex FFT in 16-bit arithmetic with
// rounding (each of its 7 stages halves the values), and 65 magnitude bins.
// Stateless; the sine table is built once and read-only afterwards.

#include <cstdint>

namespace VELM_AACLIB_SDK {

struct AecmComplex16 {
  std::int16_t re = 0;
  std::int16_t im = 0;
};

// Largest |x| over the block, at most 32767; -1 for a null block or a count of 0 or less.
std::int16_t AecmMaxAbsValue(const std::int16_t* block, int count);
// Bit-reversal permutation of 2^n values in place (n from 0 to 30).
void AecmComplexBitReverse(AecmComplex16* block, int n);
// In-place transform of 2^stages values already in bit-reversed order (2..1024 values).
void AecmComplexFft(AecmComplex16* block, int stages);
// Windowed transform of 128 samples into 65 bins, their magnitudes and the magnitudes' sum.
// Returns the normalisation shift (the input's leading redundant sign bits, 0 for silence).
int AecmTimeToFrequency(const std::int16_t x[128], AecmComplex16 bins[65],
                        std::uint16_t magnitudes[65], std::uint32_t* sum);

}  // namespace VELM_AACLIB_SDK
