#include "libSpeechEngine/dsp/SpeechResampler.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>

namespace VELM_AACLIB_SDK {

namespace {

constexpr int kSrTaps = 2 * kSpeechResamplerHalfTaps;

std::int16_t SpeechResamplerSat(float v) {
  const float r = std::nearbyint(v);
  return static_cast<std::int16_t>(std::clamp(r, -32768.0f, 32767.0f));
}

}  // namespace

int SpeechResamplerInit(SpeechResampler* s, int rateIn, int rateOut) {
  if (s == nullptr) return -1;
  s->rateIn = s->rateOut = 0;
  if (rateIn <= 0 || rateOut <= 0) return -1;
  const int g = std::gcd(rateIn, rateOut);
  const int phases = rateOut / g;
  if (rateIn != rateOut && phases > kSpeechResamplerMaxPhases) return -1;
  s->rateIn = rateIn;
  s->rateOut = rateOut;
  s->gcd = g;
  s->phases = phases;
  s->stepWhole = rateIn / rateOut;
  s->stepFrac = (rateIn % rateOut) / g;
  if (rateIn != rateOut) {
    // Low-pass at 0.95 of the lower Nyquist frequency, Blackman window; each phase is
    // normalised to unity gain at DC.
    const double cutoff = 0.95 * std::min(1.0, static_cast<double>(rateOut) / rateIn);
    const double pi = 3.14159265358979323846;
    for (int p = 0; p < phases; ++p) {
      const double frac = static_cast<double>(p) / phases;
      double sum = 0.0;
      double taps[kSrTaps];
      for (int k = 0; k < kSrTaps; ++k) {
        // Tap k reads input sample (position - H + 1 + k); its distance from the position.
        const double x = (k - kSpeechResamplerHalfTaps + 1) - frac;
        const double arg = pi * cutoff * x;
        const double sinc = std::abs(x) < 1e-12 ? 1.0 : std::sin(arg) / arg;
        const double w = x / kSpeechResamplerHalfTaps;
        const double win = std::abs(w) >= 1.0
                               ? 0.0
                               : 0.42 + 0.5 * std::cos(pi * w) + 0.08 * std::cos(2.0 * pi * w);
        taps[k] = sinc * win;
        sum += taps[k];
      }
      for (int k = 0; k < kSrTaps; ++k) s->table[p][k] = static_cast<float>(taps[k] / sum);
    }
  }
  SpeechResamplerClear(s);
  return 0;
}

void SpeechResamplerClear(SpeechResampler* s) {
  if (s == nullptr) return;
  s->phase = 0;
  s->pos = kSpeechResamplerHalfTaps;
  std::fill(std::begin(s->history), std::end(s->history), 0.0f);
}

int SpeechResamplerProcess(SpeechResampler* s, std::int16_t* out, const std::int16_t* in, int count) {
  if (s == nullptr || out == nullptr || in == nullptr || count <= 0 || s->rateIn == 0) return 0;
  if (s->rateIn == s->rateOut) {
    std::copy(in, in + count, out);
    return count;
  }
  int written = 0;
  while (count > 0) {
    const int n = std::min(count, kSpeechResamplerChunk);
    // history[0 .. 2H) holds the last 2H inputs; the new ones follow. An output at time
    // t = pos + phase / phases is produced while t lies before the end of the new inputs.
    for (int i = 0; i < n; ++i) s->history[kSrTaps + i] = static_cast<float>(in[i]);
    const int end = kSpeechResamplerHalfTaps + n;
    while (s->pos < end) {
      const float* taps = s->table[s->phase];
      const float* x = s->history + s->pos - kSpeechResamplerHalfTaps + 1;
      float acc = 0.0f;
      for (int k = 0; k < kSrTaps; ++k) acc += taps[k] * x[k];
      out[written++] = SpeechResamplerSat(acc);
      s->pos += s->stepWhole;
      s->phase += s->stepFrac;
      if (s->phase >= s->phases) {
        s->phase -= s->phases;
        ++s->pos;
      }
    }
    s->pos -= n;
    std::copy(s->history + n, s->history + n + kSrTaps, s->history);
    in += n;
    count -= n;
  }
  return written;
}

}  // namespace VELM_AACLIB_SDK
