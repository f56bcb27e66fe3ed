/*
 * Filters 16-bit blocks with state kept between calls, and holds the DC remover, the channel split
 * and join, and the bilinear mapping. Setup stores coefficients and mode, the caller sets the
 * channel count in the struct, and the process call sends each channel through the runner for that
 * mode. Both channels share the coefficients but keep their own histories. Setup leaves those
 * histories as they are, so a change of mode or length needs a reset before the next block.
 */
#include "libSpeechEngine/dsp/BandFilter.h"

#include <algorithm>
#include <cstring>

namespace VELM_AACLIB_SDK {

namespace {

// The clamp comes before the cast because converting an out-of-range float to an integer is
// undefined in C++.
std::int16_t BandFilterSat(float v) {
  if (v < -32768.0f) return -32768;
  return static_cast<std::int16_t>(std::min(v, 32767.0f));
}

// Direct form (mode 0 or -1) over one channel, in pieces that fit the histories.
void BandFilterDirect(const BandFilter& f, BandFilterChannel& s, const std::int16_t* in, int count,
                      std::int16_t* out, bool iir) {
  const int h = std::max(f.numCount - 1, 0);
  const int dh = iir ? std::max(f.denCount - 1, 0) : 0;
  // A history must hold the old samples plus one piece. With 1250 coefficients h is 1249, which
  // leaves pieces of 907 samples.
  const int piece = kBandFilterHistory - std::max(h, dh);
  for (int done = 0; done < count; done += piece) {
    const int n = std::min(piece, count - done);
    // Copying the input first lets `out` overwrite `in` without disturbing the taps.
    std::memcpy(s.inHistory + h, in + done, static_cast<size_t>(n) * sizeof(std::int16_t));
    for (int i = 0; i < n; ++i) {
      float y = 0.0f;
      for (int j = 0; j < f.numCount; ++j)
        y += f.num[j] * static_cast<float>(s.inHistory[h + i - j]);
      if (iir) {
        for (int j = 1; j < f.denCount; ++j) y -= f.den[j] * s.outHistory[dh + i - j];
        // The unsaturated float is what feeds back, so clipping or truncation of the output never
        // enters the recursion. den[0] is not read here: the direct form takes it as 1.
        s.outHistory[dh + i] = y;
      }
      out[done + i] = BandFilterSat(y);
    }
    // Moves the newest h inputs to the front, where the next piece or the next call expects them.
    std::memmove(s.inHistory, s.inHistory + n, static_cast<size_t>(h) * sizeof(std::int16_t));
    if (iir) std::memmove(s.outHistory, s.outHistory + n, static_cast<size_t>(dh) * sizeof(float));
  }
}

void BandFilterSections(const BandFilter& f, BandFilterChannel& s, const std::int16_t* in,
                        int count, std::int16_t* out) {
  for (int i = 0; i < count; ++i) {
    float x = static_cast<float>(in[i]);
    for (int k = 0; k < f.sectionCount; ++k) {
      const float* b = f.num + 3 * k;
      const float* a = f.den + 3 * k;
      float* xh = s.sectionX + 2 * k;  // x1, x2
      float* yh = s.sectionY + 2 * k;  // y1, y2
      float y = b[0] * x + (b[1] * xh[0] - a[1] * yh[0]) + (b[2] * xh[1] - a[2] * yh[1]);
      xh[1] = xh[0];
      yh[1] = yh[0];
      xh[0] = x;
      yh[0] = y;
      // Each section feeds the next in float; only the last result is saturated. With no sections
      // the input passes through unchanged.
      x = y;
    }
    out[i] = BandFilterSat(x);
  }
}

void BandFilterAverage(const BandFilter& f, BandFilterChannel& s, const std::int16_t* in, int count,
                       std::int16_t* out) {
  // Running sum over a ring of len samples, kept in inHistory. The ring starts at zero, so the
  // output ramps up: with len 4 and a constant input of 100 it gives 25, 50, 75, then 100.
  const int len = std::clamp(f.numCount, 1, kBandFilterHistory);
  const float reciprocal = static_cast<float>(1.0 / len);
  for (int i = 0; i < count; ++i) {
    const std::int16_t x = in[i];
    // The oldest sample must leave the sum before its slot is overwritten; the integer sum
    // collects no rounding drift.
    s.ringSum += x - s.inHistory[s.ringPos];
    s.inHistory[s.ringPos] = x;
    s.ringPos = (s.ringPos + 1) % len;
    out[i] = static_cast<std::int16_t>(static_cast<float>(s.ringSum) * reciprocal);
  }
}

void BandFilterChannelRun(const BandFilter& f, BandFilterChannel& s, const std::int16_t* in,
                          int count, std::int16_t* out) {
  switch (f.mode) {
    case 0:
      BandFilterDirect(f, s, in, count, out, true);
      break;
    case -1:
      BandFilterDirect(f, s, in, count, out, false);
      break;
    case 1:
      BandFilterSections(f, s, in, count, out);
      break;
    case 2:
      BandFilterAverage(f, s, in, count, out);
      break;
    default:
      break;
  }
}

}  // namespace

// All checks run before the first write, so a refused call keeps the previous setup. b and a must
// be non-null even for mode 2, which reads neither. The section limit applies to every positive
// mode: order 832 gives 416 sections and 1248 coefficients and fits, order 833 would need 1251 and
// is refused.
void BandFilterSetup(BandFilter* f, const float* b, const float* a, int order, int mode) {
  if (f == nullptr || b == nullptr || a == nullptr || order < 0) return;
  const int sections = (order + 1) / 2;
  if (mode > 0 ? 3 * sections > kBandFilterCoefs : order + 1 > kBandFilterCoefs) return;
  f->numCount = f->denCount = order + 1;
  f->order = order;
  f->sectionCount = sections;
  f->sectionOrder = 2;
  f->mode = mode;
  if (mode == 2) return;  // the moving average has no coefficients to read
  if (mode > 0) {
    for (int k = 0; k < sections; ++k) {
      for (int j = 0; j < 3; ++j) {
        // Folds the section's leading gain into its coefficients, so the run needs no separate
        // multiply.
        f->num[3 * k + j] = b[6 * k] * b[6 * k + 3 + j];
        f->den[3 * k + j] = a[6 * k] * a[6 * k + 3 + j];
      }
    }
    // The final gain sits after the sections, at index 18 for three of them, and goes into the
    // last section.
    if (sections > 0) {
      for (int j = 0; j < 3; ++j) {
        f->num[3 * (sections - 1) + j] *= b[6 * sections];
        f->den[3 * (sections - 1) + j] *= a[6 * sections];
      }
    }
  } else {
    for (int i = 0; i <= order; ++i) {
      f->num[i] = b[i];
      f->den[i] = a[i];
    }
  }
}

void BandFilterReset(BandFilter* f) {
  if (f == nullptr) return;
  for (BandFilterChannel& c : f->ch) c = BandFilterChannel{};
}

void BandFilterProcess(BandFilter* f, const std::int16_t* in, int count, std::int16_t* out) {
  if (f == nullptr || in == nullptr || out == nullptr || count <= 0) return;
  if (f->channels == 1) {
    BandFilterChannelRun(*f, f->ch[0], in, count, out);
    return;
  }
  if (f->channels != 2) return;
  // Split, filter each channel on its own state, join again, in pieces of the history size.
  std::int16_t left[kBandFilterHistory / 2], right[kBandFilterHistory / 2];
  constexpr int kPiece = kBandFilterHistory / 2 * 2;
  // An odd trailing sample has no partner and is left unwritten: a count of 5 filters 4 samples.
  // Each channel's state carries over, so the piece boundaries leave no trace.
  for (int done = 0; done + 1 < count; done += kPiece) {
    const int n = std::min(kPiece, (count - done) & ~1);
    PcmSplitChannels(1, 2, n, in + done, nullptr, left, right);
    BandFilterChannelRun(*f, f->ch[0], left, n / 2, left);
    BandFilterChannelRun(*f, f->ch[1], right, n / 2, right);
    PcmSplitChannels(2, 1, n / 2, left, right, out + done, nullptr);
  }
}

// Subtracts a smoothed block mean that is updated before use. From offset 0, blocks with mean 100
// give 15, then 27.75. The smoothing steps once per call, so shorter blocks adapt faster in time.
void DcRemove(DcRemoveState* s, const std::int16_t* in, int count, std::int16_t* out) {
  if (s == nullptr || in == nullptr || out == nullptr || count <= 0) return;
  if (s->channels == 1) {
    double sum = 0.0;
    for (int i = 0; i < count; ++i) sum += in[i];
    s->offset = static_cast<float>(0.85 * s->offset + 0.15 * (sum / count));
    for (int i = 0; i < count; ++i) out[i] = BandFilterSat(static_cast<float>(in[i]) - s->offset);
  } else if (s->channels == 2) {
    const int frames = count / 2;
    if (frames == 0) return;
    double left = 0.0, right = 0.0;
    for (int k = 0; k < frames; ++k) {
      left += in[2 * k];
      right += in[2 * k + 1];
    }
    s->offset = static_cast<float>(0.85 * s->offset + 0.15 * (left / frames));
    s->offsetRight = static_cast<float>(0.85 * s->offsetRight + 0.15 * (right / frames));
    for (int k = 0; k < frames; ++k) {
      out[2 * k] = BandFilterSat(static_cast<float>(in[2 * k]) - s->offset);
      out[2 * k + 1] = BandFilterSat(static_cast<float>(in[2 * k + 1]) - s->offsetRight);
    }
  }
}

// n counts both channels when splitting but one channel when joining. In a join `in2` must lie
// outside `out`: in its second half it would be overwritten before it is read.
void PcmSplitChannels(int a, int b, int n, const std::int16_t* in, const std::int16_t* in2,
                      std::int16_t* out, std::int16_t* out2) {
  if (in == nullptr || out == nullptr || n <= 0) return;
  if (a < b) {
    if (out2 == nullptr) return;
    for (int i = 0; i < n / 2; ++i) {
      std::int16_t l = in[2 * i], r = in[2 * i + 1];
      out[i] = l;
      out2[i] = r;
    }
  } else {
    if (in2 == nullptr) return;
    // From the end, so `out` may hold `in` in its first half.
    for (int i = n - 1; i >= 0; --i) {
      std::int16_t l = in[i], r = in2[i];
      out[2 * i] = l;
      out[2 * i + 1] = r;
    }
  }
}

// Substitutes s = (1 - z^-1) / (1 + z^-1) and multiplies through by (1 + z^-1)^2; row i of the
// table is the polynomial for s^i. No sample-rate factor is applied, so the caller scales the
// analog coefficients beforehand. For 1 / (1 + s) the result is num 0.5, 1, 0.5 and den 1, 1, 0.
// The analog denominator's coefficients must not sum to zero, since that sum is d0.
void BilinearSection(const double analogNum[3], const double analogDen[3], double num[3],
                     double den[3]) {
  static constexpr double kRows[3][3] = {{1, 2, 1}, {1, 0, -1}, {1, -2, 1}};
  double n[3] = {}, d[3] = {};
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 3; ++i) {
      n[k] += analogNum[i] * kRows[i][k];
      d[k] += analogDen[i] * kRows[i][k];
    }
  }
  const double d0 = d[0];
  for (int k = 0; k < 3; ++k) {
    num[k] = n[k] / d0;
    den[k] = d[k] / d0;
  }
  den[0] = 1.0;
}

}  // namespace VELM_AACLIB_SDK
