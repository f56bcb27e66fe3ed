#include "libSpeechEngine/dsp/SpeechResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace VELM_AACLIB_SDK {

namespace {

constexpr int kSpeechResamplerMaxPhases = 480;

using SpeechResamplerLanes = float __attribute__((vector_size(16)));

// Round to nearest, ties to even, as lrint does in the default rounding mode, without its call.
inline long SpeechResamplerRound(float v) {
#if defined(__SSE__)
  return _mm_cvtss_si32(_mm_set_ss(v));
#else
  return std::lrint(v);
#endif
}
constexpr double kSpeechResamplerPi = 3.14159265358979323846;

// Blackman-windowed low-pass with cut-off `fc` (cycles per input sample) at offset t, |t| < w.
double SpeechResamplerKernel(double t, double fc, double w) {
  if (std::fabs(t) >= w) return 0.0;
  const double x = 2.0 * fc * t;
  const double sinc =
      std::fabs(x) < 1e-12 ? 1.0 : std::sin(kSpeechResamplerPi * x) / (kSpeechResamplerPi * x);
  const double window = 0.42 + 0.5 * std::cos(kSpeechResamplerPi * t / w) +
                        0.08 * std::cos(2.0 * kSpeechResamplerPi * t / w);
  return 2.0 * fc * sinc * window;
}

}  // namespace

int SpeechResamplerInit(SpeechResampler* r, int inRate, int outRate) {
  if (r == nullptr) return -1;
  *r = SpeechResampler();
  r->inRate = inRate;
  r->outRate = outRate;
  if (inRate < 8000 || inRate > 192000 || outRate < 8000 || outRate > 192000) return -1;
  if (inRate == outRate) return 0;
  const int g = std::gcd(inRate, outRate);
  const int up = outRate / g;
  const int down = inRate / g;
  if (up > kSpeechResamplerMaxPhases) return -1;
  const double ratio = static_cast<double>(outRate) / inRate;
  const double scale = std::min(1.0, ratio);
  const int half = static_cast<int>(std::ceil(16.0 / scale));
  const double fc = 0.46 * scale;
  r->up = up;
  r->down = down;
  // Rounded up to a multiple of four (zero taps at the oldest end) for the four accumulators.
  r->taps = (2 * half + 3) / 4 * 4;
  r->copy = false;
  r->table.assign(static_cast<size_t>(up) * r->taps, 0.0f);
  for (int phase = 0; phase < up; ++phase) {
    double sum = 0;
    std::vector<double> h(static_cast<size_t>(r->taps), 0.0);
    for (int k = 0; k < 2 * half; ++k) {
      // Tap k weighs input sample base - k for an output at base + phase / up - half.
      h[static_cast<size_t>(k)] =
          SpeechResamplerKernel(half - k - static_cast<double>(phase) / up, fc, half);
      sum += h[static_cast<size_t>(k)];
    }
    // Stored oldest first, so the filter runs forward over the history.
    for (int k = 0; k < r->taps; ++k) {
      r->table[static_cast<size_t>(phase) * r->taps + (r->taps - 1 - k)] =
          static_cast<float>(h[static_cast<size_t>(k)] / sum);
    }
  }
  SpeechResamplerClear(r);
  return 0;
}

void SpeechResamplerClear(SpeechResampler* r) {
  if (r == nullptr) return;
  // The oldest output still due may stand up to down / up samples before the block.
  r->history.assign(static_cast<size_t>(r->taps + r->down / r->up + 2), 0.0f);
  r->consumed = 0;
  r->produced = 0;
}

int SpeechResamplerProcess(SpeechResampler* r, std::int16_t* out, const std::int16_t* in,
                           int count) {
  if (r == nullptr || out == nullptr || in == nullptr || count <= 0) return 0;
  if (r->copy) {
    std::copy(in, in + count, out);
    return count;
  }
  // history = [keep samples before the block][the block]; index keep + j is block sample j.
  const size_t keep = static_cast<size_t>(r->taps + r->down / r->up + 2);
  r->history.resize(keep + static_cast<size_t>(count));
  for (int j = 0; j < count; ++j) r->history[keep + static_cast<size_t>(j)] = in[j];
  const std::int64_t total = r->consumed + count;
  const std::int64_t target = total * r->up / r->down;
  int written = 0;
  // Output m stands at input position m x down / up: `base` the newest input sample it needs,
  // `phase` the remainder in up-ths. Both step by down per output (one division per block, not
  // per sample).
  const std::int64_t start = r->produced * r->down;
  std::int64_t base = start / r->up;
  int phase = static_cast<int>(start % r->up);
  const std::int64_t baseStep = r->down / r->up;
  const int phaseStep = r->down % r->up;
  const float* const table = r->table.data();
  const float* const block = r->history.data() + keep - (r->taps - 1);
  const int taps = r->taps;
  // The taps and the oldest input of the next output, then a step to the one after it.
  const auto next = [&](const float*& h, const float*& x) {
    h = table + static_cast<size_t>(phase) * taps;
    x = block + (base - r->consumed);
    base += baseStep;
    phase += phaseStep;
    if (phase >= r->up) {
      phase -= r->up;
      ++base;
    }
  };
  // Four accumulators, lane j summing the taps k = j mod 4 (one 4-wide vector operation per four
  // taps), added pairwise at the end.
  const auto finish = [](SpeechResamplerLanes acc) {
    const float clamped = std::clamp((acc[0] + acc[1]) + (acc[2] + acc[3]), -32768.0f, 32767.0f);
    return static_cast<std::int16_t>(SpeechResamplerRound(clamped));
  };
  const auto load = [](const float* p) {
    SpeechResamplerLanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  std::int64_t m = r->produced;
  // Four outputs at a time: each sums its products in the same order as alone (the same result),
  // while their four chains of additions overlap instead of waiting on each other.
  for (; target - m >= 4; m += 4) {
    const float *h0, *h1, *h2, *h3, *x0, *x1, *x2, *x3;
    next(h0, x0);
    next(h1, x1);
    next(h2, x2);
    next(h3, x3);
    SpeechResamplerLanes a0 = {0.0f, 0.0f, 0.0f, 0.0f}, a1 = a0, a2 = a0, a3 = a0;
    for (int k = 0; k < taps; k += 4) {
      a0 += load(h0 + k) * load(x0 + k);
      a1 += load(h1 + k) * load(x1 + k);
      a2 += load(h2 + k) * load(x2 + k);
      a3 += load(h3 + k) * load(x3 + k);
    }
    out[written++] = finish(a0);
    out[written++] = finish(a1);
    out[written++] = finish(a2);
    out[written++] = finish(a3);
  }
  for (; m < target; ++m) {
    const float *h, *x;
    next(h, x);
    SpeechResamplerLanes acc = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int k = 0; k < taps; k += 4) acc += load(h + k) * load(x + k);
    out[written++] = finish(acc);
  }
  r->produced = target;
  r->consumed = total;
  std::copy(r->history.end() - static_cast<long>(keep), r->history.end(), r->history.begin());
  r->history.resize(keep);
  return written;
}

}  // namespace VELM_AACLIB_SDK
