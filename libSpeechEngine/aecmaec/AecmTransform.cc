#include "libSpeechEngine/aecmaec/AecmTransform.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace VELM_AACLIB_SDK {

namespace {

struct AecmTables {
  std::int16_t sine[1024];
  std::int16_t window[65];
  AecmTables() {
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < 1024; ++i) {
      sine[i] = static_cast<std::int16_t>(std::trunc(32767.0 * std::sin(2.0 * pi * i / 1024.0)));
    }
    for (int i = 0; i < 64; ++i) {
      window[i] = static_cast<std::int16_t>(std::lround(16384.0 * std::sin(pi * i / 129.0)));
    }
    window[64] = 16384;
  }
};

const AecmTables& AecmGetTables() {
  static const AecmTables tables;
  return tables;
}

// Leading redundant sign bits of a 16-bit value (0 for 0).
int AecmNormBits(std::int16_t v) {
  if (v == 0) return 0;
  int n = 0;
  std::int32_t x = v < 0 ? ~static_cast<std::int32_t>(v) : v;
  while ((x << (n + 1)) < 0x8000 && n < 15) ++n;
  return n;
}

std::uint32_t AecmIsqrt(std::uint32_t v) {
  std::uint32_t r = static_cast<std::uint32_t>(std::sqrt(static_cast<double>(v)));
  while (r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  return r;
}

}  // namespace

std::int16_t AecmMaxAbsValue(const std::int16_t* block, int count) {
  if (block == nullptr || count <= 0) return -1;
  std::int32_t top = 0;
  for (int i = 0; i < count; ++i) top = std::max(top, std::abs(static_cast<std::int32_t>(block[i])));
  return static_cast<std::int16_t>(std::min(top, 32767));
}

void AecmComplexBitReverse(AecmComplex16* block, int n) {
  if (block == nullptr || n <= 0 || n > 30) return;
  const std::int64_t m = std::int64_t{1} << n;
  std::int64_t r = 0;
  for (std::int64_t i = 1; i < m; ++i) {
    std::int64_t l = m;
    do {
      l >>= 1;
    } while (l > m - 1 - r);
    r = (r & (l - 1)) + l;
    if (i < r) std::swap(block[i], block[r]);
  }
}

void AecmComplexFft(AecmComplex16* block, int stages) {
  if (block == nullptr || stages < 1 || stages > 10) return;
  const int n = 1 << stages;
  const std::int16_t* s = AecmGetTables().sine;
  int k = 9;
  for (int l = 1; l < n; l <<= 1, --k) {
    for (int m = 0; m < l; ++m) {
      const std::int32_t wr = s[(m << k) + 256];
      const std::int32_t wi = static_cast<std::int16_t>(-s[m << k]);
      for (int i = m; i < n; i += 2 * l) {
        const int j = i + l;
        const std::int32_t tr = (wr * block[j].re - wi * block[j].im + 1) >> 1;
        const std::int32_t ti = (wr * block[j].im + wi * block[j].re + 1) >> 1;
        const std::int32_t qr = static_cast<std::int32_t>(block[i].re) * 16384;
        const std::int32_t qi = static_cast<std::int32_t>(block[i].im) * 16384;
        block[j].re = static_cast<std::int16_t>((qr - tr + 16384) >> 15);
        block[j].im = static_cast<std::int16_t>((qi - ti + 16384) >> 15);
        block[i].re = static_cast<std::int16_t>((qr + tr + 16384) >> 15);
        block[i].im = static_cast<std::int16_t>((qi + ti + 16384) >> 15);
      }
    }
  }
}

int AecmTimeToFrequency(const std::int16_t x[128], AecmComplex16 bins[65],
                        std::uint16_t magnitudes[65], std::uint32_t* sum) {
  const std::int16_t* window = AecmGetTables().window;
  const int shift = AecmNormBits(AecmMaxAbsValue(x, 128));
  alignas(32) AecmComplex16 work[128];
  for (int i = 0; i < 64; ++i) {
    const auto a = static_cast<std::int16_t>(static_cast<std::int32_t>(x[i]) * (1 << shift));
    const auto b = static_cast<std::int16_t>(static_cast<std::int32_t>(x[64 + i]) * (1 << shift));
    work[i].re = static_cast<std::int16_t>((static_cast<std::int32_t>(a) * window[i]) >> 14);
    work[64 + i].re = static_cast<std::int16_t>((static_cast<std::int32_t>(b) * window[64 - i]) >> 14);
  }
  AecmComplexBitReverse(work, 7);
  AecmComplexFft(work, 7);
  std::uint32_t total = 0;
  for (int k = 0; k <= 64; ++k) {
    AecmComplex16 bin{work[k].re, static_cast<std::int16_t>(-work[k].im)};
    if (k == 0 || k == 64) bin.im = 0;
    bins[k] = bin;
    const std::int32_t re = bin.re, im = bin.im;
    std::uint32_t mag;
    if (k == 0 || k == 64 || im == 0) {
      mag = static_cast<std::uint32_t>(std::abs(re));
    } else if (re == 0) {
      mag = static_cast<std::uint32_t>(std::abs(im));
    } else {
      mag = AecmIsqrt(static_cast<std::uint32_t>(re * re) + static_cast<std::uint32_t>(im * im));
    }
    magnitudes[k] = static_cast<std::uint16_t>(mag);
    total += mag;
  }
  if (sum != nullptr) *sum = total;
  return shift;
}

}  // namespace VELM_AACLIB_SDK
