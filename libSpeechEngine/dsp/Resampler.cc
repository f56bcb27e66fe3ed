/*
 * Converts 16-bit PCM between sample rates with a kernel chosen once from the rate ratio and the
 * quality setting. ResamplerInit reduces the rates to L and M, picks the kernel, fills the phase
 * tables or filter sections and resets the channels, so it has to run before ResamplerProcess. The
 * kernels combine three steps, a biquad cascade, linear interpolation and decimation, and keep
 * their position and histories in the channel so the next block carries on where the last one
 * stopped. Stereo is split, run through the same kernel per channel and interleaved again.
 */
#include "libSpeechEngine/dsp/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>
#include <vector>

#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/dsp/BandFilter.h"

namespace VELM_AACLIB_SDK {

namespace {

// Clamps before the cast, because converting an out-of-range float to an integer is undefined. The
// fraction is dropped toward zero: 40000.0 gives 32767 and -2.7 gives -2.
std::int16_t ResamplerSat(float v) {
  if (v < -32768.0f) return -32768;
  return static_cast<std::int16_t>(std::min(v, 32767.0f));
}

// Per-thread work buffers, grown on demand and kept.
std::vector<float>& ResamplerFloatWork() {
  thread_local std::vector<float> work;
  return work;
}
// Slot 0 belongs to the kernels and slots 1 and 2 to the stereo split. They must stay apart, since
// a kernel fills slot 0 while its input and output lie in slot 1 or 2.
std::vector<std::int16_t>& ResamplerSampleWork(int which) {
  thread_local std::vector<std::int16_t> work[3];
  return work[which];
}

// Filters x in place, running the whole block through one section before the next, so each
// section's output is the next one's input. An order of 80 gives 40 sections of three values,
// which exactly fills the 120-entry coefficient and history arrays.
void ResamplerCascade(Resampler* r, ResamplerChannel* ch, float* x, int n) {
  const int sections = r->order / 2;
  for (int k = 0; k < sections; ++k) {
    const float* b = r->sectionNum + 3 * k;
    const float* a = r->sectionDen + 3 * k;
    double* xh = ch->xHistory + 3 * k;  // current, previous, second previous
    double* yh = ch->yHistory + 3 * k;  // -, previous, second previous
    const double b0 = b[0], b1 = b[1], b2 = b[2], a1 = a[1], a2 = a[2];
    for (int i = 0; i < n; ++i) {
      const double in = x[i];
      double y = b0 * in + (b1 * xh[1] - a1 * yh[1]) + (b2 * xh[2] - a2 * yh[2]);
      if (std::fabs(y) > 1e10 || std::isnan(y)) {
        if (!r->unstableLogged) {
          r->unstableLogged = true;
          VELM_LOG(2, "[Resampler] unstable filter output, histories cleared\n");
        }
        // Clears the histories of all sections, because a runaway value may already have spread
        // along the chain. The current sample becomes 0 and filtering goes on.
        std::memset(ch->xHistory, 0, sizeof ch->xHistory);
        std::memset(ch->yHistory, 0, sizeof ch->yHistory);
        y = 0.0f;
      }
      xh[2] = xh[1];
      yh[2] = yh[1];
      xh[1] = in;
      xh[0] = in;
      yh[1] = y;
      x[i] = static_cast<float>(y);
    }
  }
}

// Linear interpolation over x[-1..n-1] (x[-1] = `last`), into `out` as float.
int ResamplerInterpolate(Resampler* r, ResamplerChannel* ch, const float* x, int n, float last,
                         float* out) {
  int produced = 0;
  // interpPos is the right-hand neighbour of the output point. For L = 2, M = 1 after a reset,
  // step is {0, 1} and frac {0.5, 0}, so inputs 10, 20 give 0, 5, 10, 15: the output runs one
  // input sample late.
  while (ch->interpPos < n) {
    const float before = ch->interpPos == 0 ? last : x[ch->interpPos - 1];
    out[produced++] = x[ch->interpPos] * r->frac[ch->phase] + before * r->oneMinusFrac[ch->phase];
    ch->phase = (ch->phase + 1) % r->upFactor;
    ch->interpPos += r->step[ch->phase];
  }
  // What remains is the start within the next block, above 0 when the last step jumped past this
  // block's end.
  ch->interpPos -= n;
  return produced;
}

int ResampleLinear(Resampler* r, ResamplerChannel* ch, const std::int16_t* in, int n,
                   std::int16_t* out) {
  std::vector<float>& work = ResamplerFloatWork();
  // The first n floats hold the input and the rest the output. L / M rounds down, so the extra 2
  // covers both the lost fraction and one more sample.
  const size_t need = static_cast<size_t>(n) * (r->upFactor / r->downFactor + 2) + n;
  if (work.size() < need) work.resize(need);
  float* x = work.data();
  float* y = x + n;
  for (int i = 0; i < n; ++i) x[i] = in[i];
  const int produced = ResamplerInterpolate(r, ch, x, n, ch->lastInput, y);
  // A blend of two 16-bit values stays within their range, so no clamp is needed here, unlike
  // after a filter, which can overshoot.
  for (int i = 0; i < produced; ++i) out[i] = static_cast<std::int16_t>(y[i]);
  ch->lastInput = in[n - 1];
  return produced;
}

int ResampleLinearThenFilter(Resampler* r, ResamplerChannel* ch, const std::int16_t* in, int n,
                             std::int16_t* out) {
  std::vector<float>& work = ResamplerFloatWork();
  const size_t need = static_cast<size_t>(n) * (r->upFactor / r->downFactor + 2) + n;
  if (work.size() < need) work.resize(need);
  float* x = work.data();
  float* y = x + n;
  for (int i = 0; i < n; ++i) x[i] = in[i];
  const int produced = ResamplerInterpolate(r, ch, x, n, ch->lastInput, y);
  ResamplerCascade(r, ch, y, produced);
  for (int i = 0; i < produced; ++i) out[i] = ResamplerSat(y[i]);
  ch->lastInput = in[n - 1];
  return produced;
}

int ResampleFilterThenLinear(Resampler* r, ResamplerChannel* ch, const std::int16_t* in, int n,
                             std::int16_t* out) {
  std::vector<float>& work = ResamplerFloatWork();
  const size_t need = static_cast<size_t>(n) * (r->upFactor / r->downFactor + 2) + n;
  if (work.size() < need) work.resize(need);
  float* x = work.data();
  float* y = x + n;
  for (int i = 0; i < n; ++i) x[i] = in[i];
  ResamplerCascade(r, ch, x, n);
  const int produced = ResamplerInterpolate(r, ch, x, n, ch->lastFiltered, y);
  // The left neighbour for the next block must be the filtered sample; using the raw one would put
  // a step at the block boundary.
  ch->lastFiltered = x[n - 1];
  ch->lastInput = in[n - 1];
  for (int i = 0; i < produced; ++i) out[i] = ResamplerSat(y[i]);
  return produced;
}

int ResamplerDecimateSamples(Resampler* r, ResamplerChannel* ch, const std::int16_t* x, int n,
                             std::int16_t* out) {
  int produced = 0, i = ch->decimOffset;
  for (; i < n; i += r->downFactor) out[produced++] = x[i];
  // Carries the distance to the next kept sample. With M = 3 and n = 4, samples 0 and 3 are kept,
  // i ends at 6, and the next block starts at its index 2.
  ch->decimOffset = i - n;
  return produced;
}

int ResampleDecimate(Resampler* r, ResamplerChannel* ch, const std::int16_t* in, int n,
                     std::int16_t* out) {
  return ResamplerDecimateSamples(r, ch, in, n, out);
}

int ResampleFilterDecimate(Resampler* r, ResamplerChannel* ch, const std::int16_t* in, int n,
                           std::int16_t* out) {
  std::vector<float>& work = ResamplerFloatWork();
  if (work.size() < static_cast<size_t>(n)) work.resize(n);
  std::vector<std::int16_t>& samples = ResamplerSampleWork(0);
  if (samples.size() < static_cast<size_t>(n)) samples.resize(n);
  for (int i = 0; i < n; ++i) work[i] = in[i];
  ResamplerCascade(r, ch, work.data(), n);
  for (int i = 0; i < n; ++i) samples[i] = ResamplerSat(work[i]);
  return ResamplerDecimateSamples(r, ch, samples.data(), n, out);
}

int ResampleUpFilterDownImpl(Resampler* r, ResamplerChannel* ch, const std::int16_t* in, int n,
                             std::int16_t* out, bool down) {
  const size_t total = static_cast<size_t>(n) * r->upFactor;
  std::vector<float>& work = ResamplerFloatWork();
  if (work.size() < total) work.resize(total);
  // The buffer is reused, so old samples must be zeroed before the input is placed at every L-th
  // slot.
  std::fill(work.begin(), work.begin() + total, 0.0f);
  for (int i = 0; i < n; ++i) work[static_cast<size_t>(i) * r->upFactor] = in[i];
  ResamplerCascade(r, ch, work.data(), static_cast<int>(total));
  if (!down) {
    for (size_t i = 0; i < total; ++i) out[i] = ResamplerSat(work[i]);
    return static_cast<int>(total);
  }
  std::vector<std::int16_t>& samples = ResamplerSampleWork(0);
  if (samples.size() < total) samples.resize(total);
  for (size_t i = 0; i < total; ++i) samples[i] = ResamplerSat(work[i]);
  return ResamplerDecimateSamples(r, ch, samples.data(), static_cast<int>(total), out);
}

int ResampleUpFilter(Resampler* r, ResamplerChannel* ch, const std::int16_t* in, int n,
                     std::int16_t* out) {
  return ResampleUpFilterDownImpl(r, ch, in, n, out, false);
}

int ResampleUpFilterDown(Resampler* r, ResamplerChannel* ch, const std::int16_t* in, int n,
                         std::int16_t* out) {
  return ResampleUpFilterDownImpl(r, ch, in, n, out, true);
}

}  // namespace

// Works in units of the warped protoEdge: wp divides into omegaS and returns in the coefficients,
// where it cancels apart from rounding. The response is therefore placed by stopEdge alone. n must
// be even, because the loop builds conjugate pole pairs and has no section for a single real pole.
void ChebyshevIILowpassDesign(int n, float* num, float* den, float protoEdge, float stopEdge) {
  const float pi = std::numbers::pi_v<float>;
  const float w = std::tan(pi * stopEdge);
  const float wp = std::tan(pi * protoEdge);
  const float omegaS = w / wp;
  const float d = std::pow(63245.554941551236f, 1.0f / static_cast<float>(n));
  for (int k = 1; k <= n / 2; ++k) {
    const float theta = static_cast<float>(2 * k - 1) * pi / static_cast<float>(2 * n);
    // d is above 1, so sigma is negative and the poles lie in the left half-plane, which makes the
    // section stable.
    const double sigma = std::sin(theta) * (1.0 / d - d) / 2.0;
    const double omega = std::cos(theta) * (1.0 / d + d) / 2.0;
    const double r = sigma * sigma + omega * omega;
    const double ps = omegaS * sigma / r;
    const double pw = -omegaS * omega / r;
    const double p2 = ps * ps + pw * pw;
    const double z = std::pow(omegaS / std::cos(theta), 2.0);
    // Analog section, coefficients of s^0, s^1, s^2, each divided by Wp^i.
    const double an[3] = {z * p2, 0.0, p2 / (static_cast<double>(wp) * wp)};
    const double ad[3] = {z * p2, -2.0 * ps * z / wp, z / (static_cast<double>(wp) * wp)};
    double bn[3], bd[3];
    BilinearSection(an, ad, bn, bd);
    for (int j = 0; j < 3; ++j) {
      num[3 * (k - 1) + j] = static_cast<float>(bn[j]);
      den[3 * (k - 1) + j] = static_cast<float>(bd[j]);
    }
  }
}

void ResamplerReset(Resampler* r) {
  if (r == nullptr) return;
  for (ResamplerChannel& ch : r->channel) {
    ch = ResamplerChannel{};
    // The last phase has fraction 0 and is followed by phase 0, so the stream starts on a whole
    // sample with the step table at its beginning. upFactor must already be set.
    ch.phase = r->upFactor - 1;
  }
}

void ResamplerInit(Resampler* r) {
  if (r == nullptr) return;
  // Cleared first, so that a refused setup leaves no kernel and ResamplerProcess reports 0
  // samples.
  r->kernel = nullptr;
  if (r->inputRate <= 0 || r->outputRate <= 0 || r->order <= 0 || r->order % 2 != 0 ||
      r->order > kResamplerMaxOrder) {
    VELM_LOG(2, "[Resampler] refused: rates %d to %d, order %d\n", r->inputRate, r->outputRate,
             r->order);
    return;
  }
  const int g = std::gcd(r->inputRate, r->outputRate);
  const int l = r->outputRate / g, m = r->inputRate / g;
  if (l > kResamplerMaxPhases) {
    VELM_LOG(2, "[Resampler] refused: rates %d to %d need %d phases\n", r->inputRate, r->outputRate,
             l);
    return;
  }
  r->upFactor = l;
  r->downFactor = m;
  const bool down = m > l;
  ResamplerKernel kernel = nullptr;
  switch (r->quality) {
    case 0:
      // 16000 to 48000 Hz has M = 1 and just raises the rate, 48000 to 16000 has L = 1 and just
      // decimates, and 44100 to 32000 (L = 320, M = 441) needs both.
      if (m == 1)
        kernel = ResampleUpFilter;
      else if (l == 1 && r->plainDecimation == 1)
        kernel = ResampleDecimate;
      else if (l == 1)
        kernel = ResampleFilterDecimate;
      else
        kernel = ResampleUpFilterDown;
      break;
    case 1:
    case 2:
      kernel = down ? ResampleFilterThenLinear : ResampleLinearThenFilter;
      break;
    case 3:
      kernel = down ? ResampleFilterThenLinear : ResampleLinear;
      break;
    case 4:
      kernel = down ? ResampleLinear : ResampleLinearThenFilter;
      break;
    case 5:
      kernel = ResampleLinear;
      break;
    default:
      kernel = r->kernel;
      break;
  }
  // A quality outside 0 to 5 arrives here with a null kernel, as it was cleared above, and gets
  // plain interpolation.
  if (kernel == nullptr) kernel = ResampleLinear;
  r->kernel = kernel;
  float stopEdge = 0.0f;
  const bool integer = kernel == ResampleUpFilter || kernel == ResampleFilterDecimate ||
                       kernel == ResampleUpFilterDown;
  if (integer) {
    // The filter runs at L times the input rate. For 44100 to 32000 Hz, 1/882 of 14.112 MHz is
    // 16000 Hz, half the lower rate.
    stopEdge = static_cast<float>(1.0 / (2.0 * std::max(l, m)));
  } else {
    const float h = static_cast<float>(m) / static_cast<float>(l);
    r->step[0] = static_cast<int>(h);
    r->frac[0] = h - static_cast<float>(r->step[0]);
    for (int i = 1; i < l; ++i) {
      // The last phase uses M itself rather than a rounded product, so the steps of one cycle add
      // up to exactly M and the position does not drift.
      const float t = i == l - 1 ? static_cast<float>(m) : static_cast<float>(i + 1) * h;
      r->step[i] = static_cast<int>(t) - static_cast<int>(static_cast<float>(i) * h);
      r->frac[i] = t - static_cast<float>(static_cast<int>(t));
    }
    if (l == 1) {
      r->step[0] = m;
      r->frac[0] = 0.0f;
    }
    for (int i = 0; i < l; ++i) r->oneMinusFrac[i] = 1.0f - r->frac[i];
    // Here the edge is relative to the higher of the two rates: 48000 to 32000 Hz gives 1/3, which
    // is 16000 Hz.
    stopEdge =
        1.0f / (2.0f * static_cast<float>(std::max(l, m)) / static_cast<float>(std::min(l, m)));
  }
  const float protoEdge = static_cast<float>(0.93 * stopEdge);
  ChebyshevIILowpassDesign(r->order, r->sectionNum, r->sectionDen, protoEdge, stopEdge);
  if (integer) {
    // Zero-stuffing divides the signal level by L; scaling one section restores it for the whole
    // chain.
    for (int j = 0; j < 3; ++j) r->sectionNum[j] *= static_cast<float>(l);
  }
  ResamplerReset(r);
}

void ResamplerProcess(Resampler* r, const std::int16_t* in, int count, std::int16_t* out,
                      int* outCount) {
  if (r == nullptr || in == nullptr || out == nullptr || outCount == nullptr) return;
  if (r->channels != 1 && r->channels != 2) return;
  if (r->kernel == nullptr || count <= 0) {
    *outCount = 0;
    return;
  }
  if (r->channels == 1) {
    *outCount = r->kernel(r, &r->channel[0], in, count, out);
    return;
  }
  // count covers both channels, so an odd last sample is dropped.
  const int n = count / 2;
  if (n == 0) {
    *outCount = 0;
    return;
  }
  std::vector<std::int16_t>& left = ResamplerSampleWork(1);
  std::vector<std::int16_t>& right = ResamplerSampleWork(2);
  // Output goes to the front of each buffer and input sits behind it. room is the most a kernel
  // can produce, so writing cannot reach input still to be read.
  const size_t room = static_cast<size_t>(n) * (r->upFactor / r->downFactor + 1) + 1;
  if (left.size() < room + n) left.resize(room + n);
  if (right.size() < room + n) right.resize(room + n);
  std::int16_t* leftIn = left.data() + room;
  std::int16_t* rightIn = right.data() + room;
  PcmSplitChannels(1, 2, 2 * n, in, nullptr, leftIn, rightIn);
  const int producedLeft = r->kernel(r, &r->channel[0], leftIn, n, left.data());
  const int producedRight = r->kernel(r, &r->channel[1], rightIn, n, right.data());
  // The channels can differ in position if mono blocks ran first, so the shorter count keeps the
  // pairs whole.
  const int produced = std::min(producedLeft, producedRight);
  for (int i = 0; i < produced; ++i) {
    out[2 * i] = left[i];
    out[2 * i + 1] = right[i];
  }
  *outCount = 2 * produced;
}

}  // namespace VELM_AACLIB_SDK
