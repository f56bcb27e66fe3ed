/*
 * Computes real Fourier transforms of power-of-two length in place by treating n real samples as
 * n/2 complex ones. Above four points, the forward path reorders the data, runs radix-4 stages
 * with a radix-2 finish where the size needs it, then splits the half-length result into the real
 * signal's spectrum; the inverse undoes the split first. Tables have to be built before a
 * transform, because the first two work entries tell RealFft where the cosines start and how many
 * there are. The 128-point path copies process-wide tables to the stack, so its calls share no
 * scratch.
 */
#include "libSpeechEngine/dsp/RealFft.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace VELM_AACLIB_SDK {

namespace {

inline void FftSwap(float* a, int j1, int k1) {
  float xr = a[j1], xi = a[j1 + 1];
  a[j1] = a[k1];
  a[j1 + 1] = a[k1 + 1];
  a[k1] = xr;
  a[k1 + 1] = xi;
}

// Puts n floats, taken as n/2 complex values, into bit-reversed order. The table built in ip holds
// float offsets for the high index bits; adding a small even offset to an entry gives one side of
// a swap, so the table stays far shorter than the data.
void FftBitReverse(int n, std::int32_t* ip, float* a) {
  ip[0] = 0;
  int l = n, m = 1;
  // With n = 128 the first round stores ip[1] = 64, the second stores 32 and 96, and the loop ends
  // with l = 32, m = 4 and ip = {0, 64, 32, 96}.
  while ((m << 3) < l) {
    l >>= 1;
    for (int j = 0; j < m; ++j) ip[m + j] = ip[j] + l;
    m <<= 1;
  }
  const int m2 = 2 * m;
  // Equal when the number of complex values is a power of four, such as 64: two middle index bits
  // are left over and need four swaps per pair. With 8 values one bit is left and two swaps do.
  if ((m << 3) == l) {
    for (int k = 0; k < m; ++k) {
      for (int j = 0; j < k; ++j) {
        int j1 = 2 * j + ip[k];
        int k1 = 2 * k + ip[j];
        FftSwap(a, j1, k1);
        j1 += m2;
        k1 += 2 * m2;
        FftSwap(a, j1, k1);
        j1 += m2;
        k1 -= m2;
        FftSwap(a, j1, k1);
        j1 += m2;
        k1 += 2 * m2;
        FftSwap(a, j1, k1);
      }
      const int j1 = 2 * k + m2 + ip[k];
      FftSwap(a, j1, j1 + m2);
    }
  } else {
    for (int k = 1; k < m; ++k) {
      for (int j = 0; j < k; ++j) {
        int j1 = 2 * j + ip[k];
        int k1 = 2 * k + ip[j];
        FftSwap(a, j1, k1);
        j1 += m2;
        k1 += m2;
        FftSwap(a, j1, k1);
      }
    }
  }
}

// First radix-4 stage, over groups of four neighbouring complex values. The groups at 0 and 8 have
// simple twiddles and sit ahead of the loop, so a must hold at least 16 floats.
void FftFirstPass(int n, float* a, const float* w) {
  float x0r = a[0] + a[2], x0i = a[1] + a[3];
  float x1r = a[0] - a[2], x1i = a[1] - a[3];
  float x2r = a[4] + a[6], x2i = a[5] + a[7];
  float x3r = a[4] - a[6], x3i = a[5] - a[7];
  a[0] = x0r + x2r;
  a[1] = x0i + x2i;
  a[4] = x0r - x2r;
  a[5] = x0i - x2i;
  a[2] = x1r - x3i;
  a[3] = x1i + x3r;
  a[6] = x1r + x3i;
  a[7] = x1i - x3r;
  float wk1r = w[2];
  x0r = a[8] + a[10];
  x0i = a[9] + a[11];
  x1r = a[8] - a[10];
  x1i = a[9] - a[11];
  x2r = a[12] + a[14];
  x2i = a[13] + a[15];
  x3r = a[12] - a[14];
  x3i = a[13] - a[15];
  a[8] = x0r + x2r;
  a[9] = x0i + x2i;
  a[12] = x2i - x0i;
  a[13] = x0r - x2r;
  x0r = x1r - x3i;
  x0i = x1i + x3r;
  // The 45-degree twiddle has equal parts, so one factor does for both: (x + iy)(w + iw) = w(x -
  // y) + iw(x + y).
  a[10] = wk1r * (x0r - x0i);
  a[11] = wk1r * (x0r + x0i);
  x0r = x3i + x1r;
  x0i = x3r - x1i;
  a[14] = wk1r * (x0i - x0r);
  a[15] = wk1r * (x0i + x0r);
  int k1 = 0;
  for (int j = 16; j < n; j += 16) {
    k1 += 2;
    const int k2 = 2 * k1;
    const float wk2r = w[k1], wk2i = w[k1 + 1];
    wk1r = w[k2];
    float wk1i = w[k2 + 1];
    // The third twiddle follows from the first two by cos 3t = cos t - 2 sin 2t sin t, so no table
    // is kept for it. For t = 45 degrees: 0.7071 - 2 * 1 * 0.7071 = -0.7071, the cosine of 135
    // degrees.
    float wk3r = wk1r - 2 * wk2i * wk1i;
    float wk3i = 2 * wk2i * wk1r - wk1i;
    x0r = a[j] + a[j + 2];
    x0i = a[j + 1] + a[j + 3];
    x1r = a[j] - a[j + 2];
    x1i = a[j + 1] - a[j + 3];
    x2r = a[j + 4] + a[j + 6];
    x2i = a[j + 5] + a[j + 7];
    x3r = a[j + 4] - a[j + 6];
    x3i = a[j + 5] - a[j + 7];
    a[j] = x0r + x2r;
    a[j + 1] = x0i + x2i;
    x0r -= x2r;
    x0i -= x2i;
    a[j + 4] = wk2r * x0r - wk2i * x0i;
    a[j + 5] = wk2r * x0i + wk2i * x0r;
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    a[j + 2] = wk1r * x0r - wk1i * x0i;
    a[j + 3] = wk1r * x0i + wk1i * x0r;
    x0r = x1r + x3i;
    x0i = x1i - x3r;
    a[j + 6] = wk3r * x0r - wk3i * x0i;
    a[j + 7] = wk3r * x0i + wk3i * x0r;
    wk1r = w[k2 + 2];
    wk1i = w[k2 + 3];
    // In the second group the middle twiddle is i times wk2, that is (-wk2i, wk2r), so wk2r takes
    // the place wk2i had above.
    wk3r = wk1r - 2 * wk2r * wk1i;
    wk3i = 2 * wk2r * wk1r - wk1i;
    x0r = a[j + 8] + a[j + 10];
    x0i = a[j + 9] + a[j + 11];
    x1r = a[j + 8] - a[j + 10];
    x1i = a[j + 9] - a[j + 11];
    x2r = a[j + 12] + a[j + 14];
    x2i = a[j + 13] + a[j + 15];
    x3r = a[j + 12] - a[j + 14];
    x3i = a[j + 13] - a[j + 15];
    a[j + 8] = x0r + x2r;
    a[j + 9] = x0i + x2i;
    x0r -= x2r;
    x0i -= x2i;
    a[j + 12] = -wk2i * x0r - wk2r * x0i;
    a[j + 13] = -wk2i * x0i + wk2r * x0r;
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    a[j + 10] = wk1r * x0r - wk1i * x0i;
    a[j + 11] = wk1r * x0i + wk1i * x0r;
    x0r = x1r + x3i;
    x0i = x1i - x3r;
    a[j + 14] = wk3r * x0r - wk3i * x0i;
    a[j + 15] = wk3r * x0i + wk3i * x0r;
  }
}

// Radix-4 butterfly of the four complex values at j, j + l, j + 2l, j + 3l with twiddles.
inline void FftButterfly(float* a, int j, int l, float w1r, float w1i, float w2r, float w2i,
                         float w3r, float w3i, bool rotate) {
  const int j1 = j + l, j2 = j1 + l, j3 = j2 + l;
  float x0r = a[j] + a[j1], x0i = a[j + 1] + a[j1 + 1];
  float x1r = a[j] - a[j1], x1i = a[j + 1] - a[j1 + 1];
  float x2r = a[j2] + a[j3], x2i = a[j2 + 1] + a[j3 + 1];
  float x3r = a[j2] - a[j3], x3i = a[j2 + 1] - a[j3 + 1];
  a[j] = x0r + x2r;
  a[j + 1] = x0i + x2i;
  x0r -= x2r;
  x0i -= x2i;
  if (rotate) {
    a[j2] = -w2i * x0r - w2r * x0i;
    a[j2 + 1] = -w2i * x0i + w2r * x0r;
  } else {
    a[j2] = w2r * x0r - w2i * x0i;
    a[j2 + 1] = w2r * x0i + w2i * x0r;
  }
  x0r = x1r - x3i;
  x0i = x1i + x3r;
  a[j1] = w1r * x0r - w1i * x0i;
  a[j1 + 1] = w1r * x0i + w1i * x0r;
  x0r = x1r + x3i;
  x0i = x1i - x3r;
  a[j3] = w3r * x0r - w3i * x0i;
  a[j3 + 1] = w3r * x0i + w3i * x0r;
}

// Does the work of FftFirstPass with the four inputs l floats apart. The block at m is handled
// outside the loop, so n must be at least 8 * l; FftComplexPass ensures this by calling it while 4
// * l is below n.
void FftMiddlePass(int n, int l, float* a, const float* w) {
  const int m = l << 2;
  for (int j = 0; j < l; j += 2) FftButterfly(a, j, l, 1, 0, 1, 0, 1, 0, false);
  const float wk1r = w[2];
  for (int j = m; j < l + m; j += 2) {
    const int j1 = j + l, j2 = j1 + l, j3 = j2 + l;
    float x0r = a[j] + a[j1], x0i = a[j + 1] + a[j1 + 1];
    float x1r = a[j] - a[j1], x1i = a[j + 1] - a[j1 + 1];
    float x2r = a[j2] + a[j3], x2i = a[j2 + 1] + a[j3 + 1];
    float x3r = a[j2] - a[j3], x3i = a[j2 + 1] - a[j3 + 1];
    a[j] = x0r + x2r;
    a[j + 1] = x0i + x2i;
    a[j2] = x2i - x0i;
    a[j2 + 1] = x0r - x2r;
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    a[j1] = wk1r * (x0r - x0i);
    a[j1 + 1] = wk1r * (x0r + x0i);
    x0r = x3i + x1r;
    x0i = x3r - x1i;
    a[j3] = wk1r * (x0i - x0r);
    a[j3 + 1] = wk1r * (x0i + x0r);
  }
  int k1 = 0;
  const int m2 = 2 * m;
  for (int k = m2; k < n; k += m2) {
    k1 += 2;
    const int k2 = 2 * k1;
    const float wk2r = w[k1], wk2i = w[k1 + 1];
    float w1r = w[k2], w1i = w[k2 + 1];
    float w3r = w1r - 2 * wk2i * w1i, w3i = 2 * wk2i * w1r - w1i;
    for (int j = k; j < l + k; j += 2) FftButterfly(a, j, l, w1r, w1i, wk2r, wk2i, w3r, w3i, false);
    w1r = w[k2 + 2];
    w1i = w[k2 + 3];
    w3r = w1r - 2 * wk2r * w1i;
    w3i = 2 * wk2r * w1r - w1i;
    for (int j = k + m; j < l + (k + m); j += 2) {
      FftButterfly(a, j, l, w1r, w1i, wk2r, wk2i, w3r, w3i, true);
    }
  }
}

void FftComplexPass(int n, float* a, const float* w, bool conjugate) {
  int l = 2;
  if (n > 8) {
    FftFirstPass(n, a, w);
    l = 8;
    while ((l << 2) < n) {
      FftMiddlePass(n, l, a, w);
      l <<= 2;
    }
  }
  // The inverse runs the same stages and conjugates the last stage's outputs.
  const float s = conjugate ? -1.0f : 1.0f;
  // With n = 128 the earlier stages leave l = 32, and 4 * 32 = 128 selects a radix-4 finish. With
  // n = 64 they also leave l = 32, which is half of n, so a radix-2 stage finishes.
  if ((l << 2) == n) {
    for (int j = 0; j < l; j += 2) {
      const int j1 = j + l, j2 = j1 + l, j3 = j2 + l;
      const float x0r = a[j] + a[j1], x0i = a[j + 1] + a[j1 + 1];
      const float x1r = a[j] - a[j1], x1i = a[j + 1] - a[j1 + 1];
      const float x2r = a[j2] + a[j3], x2i = a[j2 + 1] + a[j3 + 1];
      const float x3r = a[j2] - a[j3], x3i = a[j2 + 1] - a[j3 + 1];
      a[j] = x0r + x2r;
      a[j + 1] = s * (x0i + x2i);
      a[j2] = x0r - x2r;
      a[j2 + 1] = s * (x0i - x2i);
      a[j1] = x1r - x3i;
      a[j1 + 1] = s * (x1i + x3r);
      a[j3] = x1r + x3i;
      a[j3 + 1] = s * (x1i - x3r);
    }
  } else {
    for (int j = 0; j < l; j += 2) {
      const int j1 = j + l;
      const float x0r = a[j] - a[j1], x0i = a[j + 1] - a[j1 + 1];
      a[j] += a[j1];
      a[j + 1] = s * (a[j + 1] + a[j1 + 1]);
      a[j1] = x0r;
      a[j1 + 1] = s * x0i;
    }
  }
}

void FftRealPost(int n, float* a, int nc, const float* c) {
  const int m = n >> 1, ks = 2 * nc / m;
  int kk = 0;
  for (int j = 2; j < m; j += 2) {
    const int k = n - j;
    kk += ks;
    // Both factors belong to one angle: c[nc - kk] is half its sine and c[kk] half its cosine. For
    // n = 128, nc = 32 and ks = 1, so kk runs from 1 to 31 and c[0] is not read.
    const float wkr = 0.5f - c[nc - kk], wki = c[kk];
    const float xr = a[j] - a[k], xi = a[j + 1] + a[k + 1];
    const float yr = wkr * xr - wki * xi, yi = wkr * xi + wki * xr;
    a[j] -= yr;
    a[j + 1] -= yi;
    a[k] += yr;
    a[k + 1] -= yi;
  }
}

// Reverses FftRealPost by rotating the other way, and conjugates the values as it goes. Together
// with the conjugation at the end of FftComplexPass, that makes the forward stages compute an
// inverse.
void FftRealPre(int n, float* a, int nc, const float* c) {
  a[1] = -a[1];
  const int m = n >> 1, ks = 2 * nc / m;
  int kk = 0;
  for (int j = 2; j < m; j += 2) {
    const int k = n - j;
    kk += ks;
    const float wkr = 0.5f - c[nc - kk], wki = c[kk];
    const float xr = a[j] - a[k], xi = a[j + 1] + a[k + 1];
    const float yr = wkr * xr + wki * xi, yi = wkr * xi - wki * xr;
    a[j] -= yr;
    a[j + 1] = yi - a[j + 1];
    a[k] += yr;
    a[k + 1] = yi - a[k + 1];
  }
  // The middle bin is its own mirror and lies outside the loop, but it still needs conjugating.
  a[m + 1] = -a[m + 1];
}

// Fills w with n/4 floats of twiddle pairs followed by n/4 cosines, n/2 floats in all, and records
// both sizes in ip[0] and ip[1]. RealFft reads them back to find the cosines.
void FftMakeTables(int n, std::int32_t* ip, float* w) {
  const int nw = n >> 2;
  ip[0] = nw;
  ip[1] = 1;
  if (nw > 2) {
    const int nwh = nw >> 1;
    const float delta = 0.7853982f / static_cast<float>(nwh);
    w[0] = 1.0f;
    w[1] = 0.0f;
    w[nwh] = static_cast<float>(std::cos(static_cast<double>(delta * static_cast<float>(nwh))));
    w[nwh + 1] = w[nwh];
    if (nwh > 2) {
      for (int j = 2; j < nwh; j += 2) {
        const double angle = static_cast<double>(static_cast<float>(j) * delta);
        const float x = static_cast<float>(std::cos(angle));
        const float y = static_cast<float>(std::sin(angle));
        w[j] = x;
        w[j + 1] = y;
        w[nw - j] = y;
        w[nw - j + 1] = x;
      }
      // The stages read twiddles in bit-reversed order. The offsets left in ip + 2 are scratch
      // that the next transform overwrites.
      FftBitReverse(nw, ip + 2, w);
    }
  }
  const int nc = nw;
  ip[1] = nc;
  float* c = w + nw;
  if (nc > 1) {
    const int nch = nc >> 1;
    const float delta = 0.7853982f / static_cast<float>(nch);
    // c[0] breaks the half-cosine pattern of the other entries; it serves to derive c[nch], and
    // the split loops start past it.
    c[0] = static_cast<float>(std::cos(static_cast<double>(delta * static_cast<float>(nch))));
    c[nch] = 0.5f * c[0];
    for (int j = 1; j < nch; ++j) {
      const double angle = static_cast<double>(static_cast<float>(j) * delta);
      c[j] = static_cast<float>(0.5 * std::cos(angle));
      c[nc - j] = static_cast<float>(0.5 * std::sin(angle));
    }
  }
}

AecRealFftTables gAecRealFftTables;
std::int32_t gAec128Work[2 + 64];
float gAec128Twiddle[64];

}  // namespace

// A null state or a size out of range leaves everything untouched. The stored inverseScale is 2/n,
// the factor that cancels the gain of an inverse RealFft, which does not apply it itself.
void FftInit(FftState* state, int n) {
  if (state == nullptr || n < 4 || n > 65536) return;
  state->size = n;
  state->inverseScale = 1.0f / static_cast<float>(n >> 1);
  FftMakeTables(n, state->work, state->twiddle);
}

void RealFft(int n, int direction, float* a, std::int32_t* work, const float* w) {
  if (a == nullptr || work == nullptr || w == nullptr || n < 4) return;
  const int nc = work[1];
  const float* c = w + work[0];
  if (direction >= 0) {
    if (n > 4) {
      // The offsets are rebuilt in work + 2 on each call, so two transforms must not run on one
      // work table at the same time.
      FftBitReverse(n, work + 2, a);
      FftComplexPass(n, a, w, false);
      FftRealPost(n, a, nc, c);
    } else {
      FftComplexPass(n, a, w, false);
    }
    const float xi = a[0] - a[1];
    a[0] += a[1];
    a[1] = xi;
  } else {
    // Recovers half the sum and half the difference of R(0) and R(n/2). For 10 and 4, a[1] becomes
    // 3 and a[0] becomes 7.
    a[1] = 0.5f * (a[0] - a[1]);
    a[0] -= a[1];
    if (n > 4) {
      FftRealPre(n, a, nc, c);
      FftBitReverse(n, work + 2, a);
      FftComplexPass(n, a, w, true);
    } else {
      // A two-point complex transform has real twiddles, so it is its own inverse up to scale and
      // needs no conjugation.
      FftComplexPass(n, a, w, false);
    }
  }
}

int FftForward(FftState* state, const float* input, float* output, int length) {
  if (state == nullptr || input == nullptr || output == nullptr || length != state->size) return -1;
  std::memmove(output, input,
               static_cast<size_t>(static_cast<std::uint16_t>(length)) * sizeof(float));
  RealFft(length, 1, output, state->work, state->twiddle);
  return 0;
}

// The first and last bins are purely real and come from the packed slots 0 and 1. For bins = 65
// the loop reads spectrum[2] to spectrum[127]. The buffers must not overlap, since power[bins - 1]
// is written before the loop has read the spectrum.
void PowerSpectrum(const float* spectrum, float* power, int bins) {
  if (spectrum == nullptr || power == nullptr || bins < 2) return;
  power[0] = spectrum[0] * spectrum[0];
  power[bins - 1] = spectrum[1] * spectrum[1];
  for (int k = 1; k < bins - 1; ++k) {
    power[k] = spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1];
  }
}

namespace {

// Process-wide and the same for every canceller: filled once, by whichever thread gets there
// first, and only read afterwards (every reader passes the same once, which orders the fill
// before its reads).
std::once_flag gAecRealFftTablesOnce;

void FillAecRealFftTables() {
  FftMakeTables(128, gAec128Work, gAec128Twiddle);
  std::memcpy(gAecRealFftTables.twiddle, gAec128Twiddle, sizeof gAecRealFftTables.twiddle);
  std::memcpy(gAecRealFftTables.cosine, gAec128Twiddle + 32, sizeof gAecRealFftTables.cosine);
  // These are the offsets FftBitReverse derives for n = 128.
  const std::int32_t offsets[4] = {0, 64, 32, 96};
  std::memcpy(gAecRealFftTables.offsets, offsets, sizeof offsets);
}

}  // namespace

void AecRealFftTablesFill() { std::call_once(gAecRealFftTablesOnce, FillAecRealFftTables); }

const AecRealFftTables& AecRealFftTablesGet() {
  AecRealFftTablesFill();
  return gAecRealFftTables;
}

void SmallFftPermute(float a[128]) {
  std::int32_t scratch[8];
  FftBitReverse(128, scratch, a);
}

void SmallFftPass1(float a[128]) { FftFirstPass(128, a, AecRealFftTablesGet().twiddle); }

// Expects data that has been through SmallFftPermute and SmallFftPass1. The last radix-4 stage, at
// l = 32, and the real split are still to come after it.
void SmallFftPass2(float a[128]) { FftMiddlePass(128, 8, a, AecRealFftTablesGet().twiddle); }

void Fft128Forward(float* data, int length) {
  if (data == nullptr || length != 128) return;
  for (int i = 0; i < 128; ++i) data[i] *= 1.0f / 128.0f;
  // Both sizes are 32 for n = 128, so RealFft looks for the cosines at w + 32, where they are
  // copied below. The eight spare entries take the reorder offsets, of which there are four.
  std::int32_t work[2 + 8] = {32, 32};
  float w[64];
  const AecRealFftTables& tables = AecRealFftTablesGet();
  std::memcpy(w, tables.twiddle, sizeof tables.twiddle);
  std::memcpy(w + 32, tables.cosine, sizeof tables.cosine);
  RealFft(128, 1, data, work, w);
}

void Fft128Inverse(float* data, int length) {
  if (data == nullptr || length != 128) return;
  // The unscaled inverse has a gain of 64; doubling makes it 128, which cancels the 1/128 of
  // Fft128Forward.
  for (int i = 0; i < 128; ++i) data[i] *= 2.0f;
  std::int32_t work[2 + 8] = {32, 32};
  float w[64];
  const AecRealFftTables& tables = AecRealFftTablesGet();
  std::memcpy(w, tables.twiddle, sizeof tables.twiddle);
  std::memcpy(w + 32, tables.cosine, sizeof tables.cosine);
  RealFft(128, -1, data, work, w);
}

}  // namespace VELM_AACLIB_SDK
