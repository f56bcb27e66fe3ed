/*
 * Measures tones in recordings in two independent ways. PhaseLevels compares the TonePower of each
 * candidate frequency per block, credits the block to the strongest and takes the median RMS.
 * ToneShare instead correlates windowed frames with a table of sines and cosines and counts the
 * frames whose peak has the wanted frequency and level. Nothing is kept between calls.
 */
#include "tests/peer/audio/ToneLevels.h"

#include <algorithm>
#include <cmath>

namespace peer::audio {

double TonePower(const std::int16_t* x, std::size_t n, double hz, int rate) {
  const double w = 2.0 * M_PI * hz / rate;
  const double c = 2.0 * std::cos(w);
  double s1 = 0;
  double s2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // Gives the squared magnitude from the last two filter states. It is not normalised and grows
  // with n, so only results for equal block lengths can be compared.
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

std::vector<double> PhaseLevels(const std::vector<std::int16_t>& mono, int rate,
                                const std::vector<double>& hz, std::vector<std::size_t>* blocks) {
  // A block is 20 ms, 960 samples at 48 kHz. A rate below 50 gives 0, and the loop condition then
  // skips all work.
  const std::size_t block = static_cast<std::size_t>(rate / 50);
  std::vector<std::vector<double>> levels(hz.size());
  int last = -1;
  int run = 0;
  for (std::size_t at = 0; block > 0 && at + block <= mono.size(); at += block) {
    double energy = 0;
    for (std::size_t i = at; i < at + block; ++i) energy += double(mono[i]) * mono[i];
    // The limit is a mean square of 100, an RMS of 10. A skipped block leaves last and run alone,
    // so a gap inside a phase does not restart the settling count.
    if (energy / block < 100.0) continue;  // silence (before the first pull)
    int best = 0;
    double bestPower = -1;
    for (std::size_t k = 0; k < hz.size(); ++k) {
      const double power = TonePower(mono.data() + at, block, hz[k], rate);
      if (power > bestPower) {
        bestPower = power;
        best = static_cast<int>(k);
      }
    }
    // The first block of a new tone has run 0, so runs 0 to 4 are dropped and the sixth block is
    // the first one kept.
    run = best == last ? run + 1 : 0;
    last = best;
    if (run >= 5) levels[static_cast<std::size_t>(best)].push_back(std::sqrt(energy / block));
  }
  std::vector<double> out(hz.size(), 0.0);
  if (blocks != nullptr) blocks->assign(hz.size(), 0);
  for (std::size_t k = 0; k < hz.size(); ++k) {
    std::vector<double>& v = levels[k];
    if (blocks != nullptr) (*blocks)[k] = v.size();
    if (v.empty()) continue;
    // Only the middle element needs its sorted place. With an even count this is the upper median:
    // of four values, the third smallest.
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    out[k] = v[v.size() / 2];
  }
  return out;
}

double ToneShare(const std::vector<float>& samples, int rate, double hz, double amplitude,
                 std::string* map, int frameMs) {
  if (rate <= 0 || frameMs <= 0) return 0;
  const std::size_t n = static_cast<std::size_t>(rate) * static_cast<std::size_t>(frameMs) / 1000;
  // The window divides by n - 1, so one sample is too few.
  if (n < 2) return 0;
  std::vector<double> window(n);
  double windowSum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    window[i] = 0.5 - 0.5 * std::cos(2 * M_PI * i / (n - 1));
    windowSum += window[i];
  }
  // Every frame is held against the same probes: their values are worked out once.
  constexpr int kLowHz = 300;
  constexpr int kHighHz = 600;
  const std::size_t probes = kHighHz - kLowHz + 1;
  std::vector<double> cosines(probes * n);
  std::vector<double> sines(probes * n);
  for (std::size_t p = 0; p < probes; ++p) {
    const double probeHz = kLowHz + static_cast<double>(p);
    for (std::size_t i = 0; i < n; ++i) {
      cosines[p * n + i] = std::cos(2 * M_PI * probeHz * static_cast<double>(i) / rate);
      sines[p * n + i] = std::sin(2 * M_PI * probeHz * static_cast<double>(i) / rate);
    }
  }
  std::vector<double> frame(n);
  int frames = 0;
  int withTone = 0;
  // Starting at index rate skips the first second. An incomplete last frame is not judged, and a
  // recording without a full frame after that second returns 0.
  for (std::size_t at = static_cast<std::size_t>(rate); at + n <= samples.size(); at += n) {
    for (std::size_t i = 0; i < n; ++i) frame[i] = samples[at + i] * window[i];
    double bestHz = 0;
    double best = 0;
    for (std::size_t p = 0; p < probes; ++p) {
      const double* c = &cosines[p * n];
      const double* s = &sines[p * n];
      double re = 0;
      double im = 0;
      for (std::size_t i = 0; i < n; ++i) {
        re += frame[i] * c[i];
        im -= frame[i] * s[i];
      }
      const double mag = std::sqrt(re * re + im * im);
      if (mag > best) {
        best = mag;
        bestHz = kLowHz + static_cast<double>(p);
      }
    }
    // A sine of amplitude A correlates to about A * windowSum / 2, so this recovers A. With 960
    // samples windowSum is 479.5, and a magnitude near 120 means an amplitude of 0.5.
    const double level = 2 * best / windowSum;
    const double db = 20 * std::log10(level / amplitude + 1e-12);
    ++frames;
    // Within 3 dB means a level between about 0.71 and 1.41 times the expected amplitude.
    const bool tone = std::abs(bestHz - hz) <= 5 && std::abs(db) <= 3;
    if (tone) ++withTone;
    if (map != nullptr) *map += tone ? '.' : (level < amplitude / 100 ? '_' : 'x');
  }
  return frames == 0 ? 0 : static_cast<double>(withTone) / frames;
}

}  // namespace peer::audio
