#include "libSpeechEngine/dsp/FormantShifter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/PcmBuffers.h"
#include "libSpeechEngine/dsp/NumericHelpers.h"

namespace VELM_AACLIB_SDK {

namespace {

bool FormantUsable(const FormantShifter* fs) {
  return fs->frameLength >= 4 && fs->frameLength <= kFormantMaxFrame && fs->order >= 1 &&
         fs->order <= kFormantMaxOrder && fs->hop >= 1;
}

// Turns one pole (magnitude, angle) by the mode.
float FormantTurn(int mode, float magnitude, float angle) {
  constexpr float kPi = std::numbers::pi_v<float>;
  if (mode == 1 || mode == 6) {
    const float step = mode == 1 ? 0.25f : 0.14f;
    if (magnitude > 0.3f && angle > 0.0f && angle < kPi / 4.0f) return angle + step;
    if (magnitude > 0.3f && angle < 0.0f && angle > -kPi / 4.0f) return angle - step;
  } else if (mode == 3) {
    if (angle > 0.0f && angle + 0.12f < kPi) return angle + 0.1f;
    if (angle < 0.0f && angle - 0.12f > -kPi) return angle - 0.1f;
  }
  return angle;
}

}  // namespace

void IirFilterBlock(IirFilterState* f, const float* in, int count, float* out) {
  if (f == nullptr || in == nullptr || out == nullptr || count <= 0) return;
  if (f->mode != 0 && f->mode != -1) return;
  const int nb = std::clamp(f->numCount, 1, kIirMaxCoefs);
  const int na = f->mode == 0 ? std::clamp(f->denCount, 1, kIirMaxCoefs) : 1;
  const int piece = kIirHistory - kIirMaxCoefs;
  for (int at = 0; at < count; at += piece) {
    const int m = std::min(piece, count - at);
    float* xh = f->inHistory;   // [nb - 1 kept inputs, m new]
    double* yh = f->outHistory; // [na - 1 kept outputs, m new]
    std::memcpy(xh + nb - 1, in + at, sizeof(float) * static_cast<std::size_t>(m));
    for (int n = 0; n < m; ++n) {
      const float* x = xh + nb - 1 + n;
      double acc = 0.0;
      for (int k = 0; k < nb; ++k) acc += f->b[k] * static_cast<double>(x[-k]);
      if (f->mode == 0) {
        const double* y = yh + na - 1 + n;
        for (int k = 1; k < na; ++k) acc -= f->a[k] * y[-k];
        yh[na - 1 + n] = acc;
      }
      out[at + n] = static_cast<float>(acc);
    }
    std::memmove(xh, xh + m, sizeof(float) * static_cast<std::size_t>(nb - 1));
    if (f->mode == 0) std::memmove(yh, yh + m, sizeof(double) * static_cast<std::size_t>(na - 1));
  }
}

bool HessenbergEigenvalues(double* h, int n, int iterationLimit, double* re, double* im) {
  auto A = [h, n](int r, int c) -> double& { return h[r * n + c]; };
  constexpr double kTolerance = 1e-5;
  double norm = 0.0;
  for (int i = 0; i < n; ++i) {
    for (int j = std::max(i - 1, 0); j < n; ++j) norm += std::fabs(A(i, j));
  }
  int nn = n - 1;
  double t = 0.0;  // accumulated exceptional shifts
  while (nn >= 0) {
    int its = 0;
    int l;
    do {
      // The lowest l above which the matrix splits off.
      for (l = nn; l >= 1; --l) {
        double s = std::fabs(A(l - 1, l - 1)) + std::fabs(A(l, l));
        if (s == 0.0) s = norm;
        if (std::fabs(A(l, l - 1)) <= kTolerance * s) {
          A(l, l - 1) = 0.0;
          break;
        }
      }
      double x = A(nn, nn);
      if (l == nn) {  // one real root
        re[nn] = x + t;
        im[nn] = 0.0;
        --nn;
        continue;
      }
      double y = A(nn - 1, nn - 1);
      double w = A(nn, nn - 1) * A(nn - 1, nn);
      if (l == nn - 1) {  // a 2 x 2 block: two roots
        const double p = 0.5 * (y - x);
        const double q = p * p + w;
        double z = std::sqrt(std::fabs(q));
        x += t;
        if (q >= 0.0) {
          z = p + std::copysign(z, p);
          re[nn - 1] = re[nn] = x + z;
          if (z != 0.0) re[nn] = x - w / z;
          im[nn - 1] = im[nn] = 0.0;
        } else {
          re[nn - 1] = re[nn] = x + p;
          im[nn - 1] = z;
          im[nn] = -z;
        }
        nn -= 2;
        continue;
      }
      if (its >= iterationLimit) return false;
      if (its == 10 || its == 20) {  // exceptional shift
        t += x;
        for (int i = 0; i <= nn; ++i) A(i, i) -= x;
        const double s = std::fabs(A(nn, nn - 1)) + std::fabs(A(nn - 1, nn - 2));
        y = x = 0.75 * s;
        w = -0.4375 * s * s;
      }
      ++its;
      // Look for two consecutive small subdiagonal elements.
      int m;
      double p = 0.0, q = 0.0, r = 0.0, z;
      for (m = nn - 2; m >= l; --m) {
        z = A(m, m);
        r = x - z;
        const double s0 = y - z;
        p = (r * s0 - w) / A(m + 1, m) + A(m, m + 1);
        q = A(m + 1, m + 1) - z - r - s0;
        r = A(m + 2, m + 1);
        const double s = std::fabs(p) + std::fabs(q) + std::fabs(r);
        p /= s;
        q /= s;
        r /= s;
        if (m == l) break;
        const double u = std::fabs(A(m, m - 1)) * (std::fabs(q) + std::fabs(r));
        const double v = std::fabs(p) * (std::fabs(A(m - 1, m - 1)) + std::fabs(z) +
                                         std::fabs(A(m + 1, m + 1)));
        if (u + v == v) break;
      }
      for (int i = m + 2; i <= nn; ++i) {
        A(i, i - 2) = 0.0;
        if (i != m + 2) A(i, i - 3) = 0.0;
      }
      // The double QR step on rows l..nn and columns m..nn.
      for (int k = m; k <= nn - 1; ++k) {
        if (k != m) {
          p = A(k, k - 1);
          q = A(k + 1, k - 1);
          r = k != nn - 1 ? A(k + 2, k - 1) : 0.0;
          x = std::fabs(p) + std::fabs(q) + std::fabs(r);
          if (x != 0.0) {
            p /= x;
            q /= x;
            r /= x;
          }
        }
        const double s = std::copysign(std::sqrt(p * p + q * q + r * r), p);
        if (s == 0.0) continue;
        if (k == m) {
          if (l != m) A(k, k - 1) = -A(k, k - 1);
        } else {
          A(k, k - 1) = -s * x;
        }
        p += s;
        x = p / s;
        y = q / s;
        z = r / s;
        q /= p;
        r /= p;
        for (int j = k; j <= nn; ++j) {
          double pp = A(k, j) + q * A(k + 1, j);
          if (k != nn - 1) {
            pp += r * A(k + 2, j);
            A(k + 2, j) -= pp * z;
          }
          A(k + 1, j) -= pp * y;
          A(k, j) -= pp * x;
        }
        const int top = std::min(nn, k + 3);
        for (int i = l; i <= top; ++i) {
          double pp = x * A(i, k) + y * A(i, k + 1);
          if (k != nn - 1) {
            pp += z * A(i, k + 2);
            A(i, k + 2) -= pp * r;
          }
          A(i, k + 1) -= pp * q;
          A(i, k) -= pp;
        }
      }
    } while (l < nn - 1);
  }
  return true;
}

bool FormantPredictor(const float* f, int n, int p, double* a) {
  double r[kFormantMaxOrder + 1];
  for (int k = 0; k <= p; ++k) {
    double s = 0.0;
    for (int i = k; i < n; ++i) s += static_cast<double>(f[i]) * f[i - k];
    r[k] = s;
  }
  std::fill(a, a + p + 1, 0.0);
  a[0] = 1.0;
  if (r[0] <= 0.0) return false;
  r[0] *= 1.0001;
  for (int k = 1; k <= p; ++k) {
    const double g = k * 376.8 / 16000.0;
    r[k] *= std::exp(-0.5 * g * g);
  }
  double err = r[0];
  double tmp[kFormantMaxOrder + 1];
  for (int i = 1; i <= p; ++i) {
    double acc = r[i];
    for (int j = 1; j < i; ++j) acc += a[j] * r[i - j];
    const double k = -acc / err;
    std::copy(a, a + i, tmp);
    for (int j = 1; j < i; ++j) a[j] = tmp[j] + k * tmp[i - j];
    a[i] = k;
    err *= 1.0 - k * k;
    if (err <= 0.0) break;
  }
  return true;
}

FormantMoveResult FormantMovePoles(const double* a, int p, int mode, int iterationLimit,
                                   double* work, double* moved) {
  std::copy(a, a + p + 1, moved);
  if (mode != 1 && mode != 3 && mode != 6) return kFormantMoved;
  if (p < 1 || p > kFormantMaxOrder || a[p] == 0.0) return kFormantKeptUnstable;
  // Companion matrix of a[p] z^p + ... + a[0]: its roots are the reciprocals of the poles.
  std::fill(work, work + p * p, 0.0);
  for (int j = 0; j < p; ++j) work[j] = -a[p - 1 - j] / a[p];
  for (int i = 1; i < p; ++i) work[i * p + i - 1] = 1.0;
  double re[kFormantMaxOrder], im[kFormantMaxOrder];
  if (!HessenbergEigenvalues(work, p, iterationLimit, re, im)) return kFormantQrFailed;
  float poleRe[kFormantMaxOrder], poleIm[kFormantMaxOrder];
  for (int i = 0; i < p; ++i) {
    const double m2 = re[i] * re[i] + im[i] * im[i];
    if (m2 == 0.0 || m2 < 1.0) return kFormantKeptUnstable;
    poleRe[i] = static_cast<float>(re[i] / m2);
    poleIm[i] = static_cast<float>(-im[i] / m2);
  }
  int real = 0, upper = 0;
  float poly[kFormantMaxOrder + 1] = {1.0f};
  std::int32_t length = 1;
  for (int i = 0; i < p; ++i) {
    if (poleIm[i] == 0.0f) {
      const float factor[2] = {1.0f, -poleRe[i]};
      ConvolveFloat(poly, &length, poly, length, factor, 2);
      ++real;
      continue;
    }
    float magnitude, angle;
    ToPolar(poleRe[i], poleIm[i], &magnitude, &angle);
    angle = FormantTurn(mode, magnitude, angle);
    const float qr = magnitude * std::cos(angle);
    const float qi = magnitude * std::sin(angle);
    if (poleIm[i] > 0.0f) {
      const float factor[3] = {1.0f, -2.0f * qr, qr * qr + qi * qi};
      if (length + 2 <= kFormantMaxOrder + 1) ConvolveFloat(poly, &length, poly, length, factor, 3);
      ++upper;
    }
  }
  if (real + 2 * upper != p || length != p + 1) {
    std::copy(a, a + p + 1, moved);
    return kFormantKeptNoPairs;
  }
  for (int k = 0; k <= p; ++k) moved[k] = poly[k];
  return kFormantMoved;
}

void FormantShifterInit(FormantShifter* fs) {
  if (fs == nullptr) return;
  fs->hop = fs->frameLength / 2;
  fs->framer.windowType = kAnalysisHann;
  fs->framer.length = fs->frameLength;
  AnalysisWindowBuild(&fs->framer);
  fs->inputFifo.count = 0;
  fs->outputFifo.count = 0;
  if (!FormantUsable(fs)) {
    VELM_LOG(2, "[VoiceChange] formant shifter cannot take frame %d order %d, passing through\n",
             fs->frameLength, fs->order);
    return;
  }
  fs->inverseFilter.mode = -1;
  fs->inverseFilter.numCount = fs->order + 1;
  fs->synthesisFilter.mode = 0;
  fs->synthesisFilter.numCount = 1;
  fs->synthesisFilter.b[0] = 1.0;
  fs->synthesisFilter.denCount = fs->order + 1;
}

void FormantShifterProcess(FormantShifter* fs, const std::int16_t* in, int n, std::int16_t* out) {
  if (fs == nullptr || in == nullptr || out == nullptr || n <= 0) return;
  if (!FormantUsable(fs)) {
    if (out != in) std::memmove(out, in, sizeof(std::int16_t) * static_cast<std::size_t>(n));
    return;
  }
  PcmFifoAppend(&fs->inputFifo, in, n);
  const int hop = fs->hop;
  const int frameLength = fs->framer.length;
  const int p = fs->order;
  std::int16_t x[kFormantMaxFrame / 2];
  std::int16_t hopOut[kFormantMaxFrame / 2];
  while (PcmFifoReadOrSilence(&fs->inputFifo, x, hop) == 1) {
    float energy = 0.0f;
    for (int i = 0; i < hop; ++i) energy += static_cast<float>(x[i]) * static_cast<float>(x[i]);
    AnalysisFrameTake(&fs->framer, x, hop, fs->frame);
    if (energy < 2.0f) {
      // Silent hop: no analysis, the same one-hop delay as a resynthesised one.
      for (int i = 0; i < hop; ++i) {
        hopOut[i] = PcmSaturate16(fs->overlap[i]);
        fs->overlap[i] = x[i];
      }
      PcmFifoAppend(&fs->outputFifo, hopOut, hop);
      continue;
    }
    double a[kFormantMaxOrder + 1];
    double moved[kFormantMaxOrder + 1];
    FormantPredictor(fs->frame, frameLength, p, a);
    const FormantMoveResult result =
        FormantMovePoles(a, p, fs->mode, fs->qrIterationLimit, fs->companion, moved);
    if (result == kFormantQrFailed) VELM_LOG(2, "[VoiceChange] formant shifter: fail\n");
    std::copy(a, a + p + 1, fs->inverseFilter.b);
    std::copy(moved, moved + p + 1, fs->synthesisFilter.a);
    IirFilterBlock(&fs->inverseFilter, fs->frame, frameLength, fs->residual);
    IirFilterBlock(&fs->synthesisFilter, fs->residual, frameLength, fs->frame);
    for (int i = 0; i < hop; ++i) {
      hopOut[i] = PcmSaturate16(fs->overlap[i] + fs->frame[i]);
      fs->overlap[i] = fs->frame[hop + i];
    }
    PcmFifoAppend(&fs->outputFifo, hopOut, hop);
  }
  PcmFifoReadOrSilence(&fs->outputFifo, out, n);
  if (fs->mode == 6) {
    for (int i = 0; i < n; ++i) out[i] = PcmSaturate16(static_cast<float>(out[i]) * 1.45f);
  }
}

}  // namespace VELM_AACLIB_SDK
