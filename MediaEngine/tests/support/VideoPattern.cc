/*
 * Builds synthetic I420 pictures from nothing but size and index, and measures how far a decoded
 * luma plane is from its source. A test can therefore rebuild the source of any frame later
 * instead of storing it.
 */
#include "MediaEngine/tests/support/VideoPattern.h"

#include <algorithm>
#include <cmath>

namespace lantrel_test {

std::vector<uint8_t> MakePatternFrame(int width, int height, int index) {
  std::vector<uint8_t> f(static_cast<size_t>(width) * height * 3 / 2);
  uint8_t* y = f.data();
  uint8_t* u = y + width * height;
  uint8_t* v = u + width * height / 4;
  int side = std::max(8, std::min(width, height) / 4);
  // At 320 × 240 the side is 60 and x wraps at 260, so index 87 puts the square at 261 % 260 = 1.
  int sx = (index * 3) % std::max(1, width - side);
  int sy = (index * 2) % std::max(1, height - side);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      // At 320 × 240 and index 0 this runs from 40 to 40 + 119 + 59 = 218, below the square's 230.
      int value = 40 + ((col + index) * 120 / width) + (row * 60 / height);
      bool inSquare = col >= sx && col < sx + side && row >= sy && row < sy + side;
      y[row * width + col] = static_cast<uint8_t>(inSquare ? 230 : value);
    }
  }
  for (int row = 0; row < height / 2; ++row) {
    for (int col = 0; col < width / 2; ++col) {
      u[row * (width / 2) + col] = static_cast<uint8_t>(96 + (col + index / 2) * 64 / (width / 2));
      v[row * (width / 2) + col] = static_cast<uint8_t>(160 - row * 64 / (height / 2));
    }
  }
  return f;
}

double LumaPsnr(const uint8_t* a, const uint8_t* b, int width, int height, int strideA,
                int strideB) {
  if (strideA <= 0) strideA = width;
  if (strideB <= 0) strideB = width;
  double sse = 0;
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      double d = static_cast<double>(a[row * strideA + col]) - b[row * strideB + col];
      sse += d * d;
    }
  }
  // Identical pictures would divide by zero below. For scale, an error of 8 on every sample gives
  // about 30.1 dB.
  if (sse == 0) return 99.0;
  double mse = sse / (static_cast<double>(width) * height);
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace lantrel_test
