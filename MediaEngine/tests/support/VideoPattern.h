#pragma once
// Test frames for every video test: a deterministic moving pattern at any (even) size, and luma
// PSNR against the source.
//
// The pattern: a diagonal luma gradient that pans slowly (one pixel a frame), chroma gradients,
// and a sharp-edged bright square that moves three pixels right and two down per frame
// (wrapping). No noise, so a codec at a sane rate stays well above 30 dB.

#include <cstdint>
#include <vector>

namespace lantrel_test {

// Packed I420 of width × height × 3 / 2 bytes.
std::vector<uint8_t> MakePatternFrame(int width, int height, int index);

// Luma PSNR in dB of two pictures (99 for identical ones). Strides default to the width.
double LumaPsnr(const uint8_t* a, const uint8_t* b, int width, int height, int strideA = 0,
                int strideB = 0);

}  // namespace lantrel_test
