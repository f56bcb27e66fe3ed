/*
 * Supplies speech and noise samples for audio tests and the measurements made on them. Loaders
 * read WAV files and report problems as text, with an empty string for success. Clean speech is
 * then divided into speech and pause frames, and those marks drive both the mixing at a chosen
 * signal-to-noise ratio and the level measurement. The correlation functions find the delay of a
 * processed signal and how closely it matches the original.
 */
#include "tests/peer/audio/Corpus.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <numeric>
#include <random>
#include <vector>

#include "tests/peer/audio/WavFile.h"

#ifndef LANTREL_PEER_SOUNDS_DIR
#define LANTREL_PEER_SOUNDS_DIR "/usr/share/sounds/alsa"
#endif
#ifndef LANTREL_PEER_TALKER_WAV
#define LANTREL_PEER_TALKER_WAV ""
#endif

namespace peer::audio {

namespace {

constexpr const char* kCorpusPhrases[] = {"Front_Center", "Front_Left", "Front_Right",
                                          "Rear_Center",  "Rear_Left",  "Rear_Right",
                                          "Side_Left",    "Side_Right"};

// Writes to `out` and `rate` only after the file was read and found to be mono, so a failure
// leaves both unchanged.
std::string corpusLoad(const std::string& name, Samples* out, int* rate) {
  WavData wav;
  const std::string path = corpusDir() + "/" + name + ".wav";
  std::string error = readWav(path, &wav);
  if (!error.empty()) {
    return error + " (the spoken corpus comes with the alsa-utils package: scripts/install-deps)";
  }
  if (wav.channels != 1) return path + ": not mono";
  *out = std::move(wav.samples);
  if (rate != nullptr) *rate = wav.sampleRate;
  return "";
}

// The formula would divide 0 by 0 at x = 0, where the limit is 1.
double corpusSinc(double x) { return x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x); }

}  // namespace

std::string corpusDir() {
  const char* env = std::getenv("LANTREL_AUDIO_CORPUS_DIR");
  return env != nullptr && *env != '\0' ? env : LANTREL_PEER_SOUNDS_DIR;
}

// Joins the phrases in list order with no gap between them. On an error, `out` keeps the phrases
// loaded before the failing one.
std::string loadSpeechCorpus(Samples* out) {
  out->clear();
  for (const char* phrase : kCorpusPhrases) {
    Samples part;
    int rate = 0;
    std::string error = corpusLoad(phrase, &part, &rate);
    if (!error.empty()) return error;
    if (rate != 48000) return std::string(phrase) + ": not 48 kHz";
    out->insert(out->end(), part.begin(), part.end());
  }
  return "";
}

std::string loadCorpusNoise(Samples* out) {
  int rate = 0;
  std::string error = corpusLoad("Noise", out, &rate);
  if (error.empty() && rate != 48000) return "Noise: not 48 kHz";
  return error;
}

// Unlike the other loaders this accepts any rate and hands it back, so the caller has to resample
// if needed.
std::string loadSecondTalker(Samples* out, int* rate) {
  WavData wav;
  const std::string path = LANTREL_PEER_TALKER_WAV;
  if (path.empty()) return "no second talker was rendered (espeak-ng: scripts/install-deps)";
  std::string error = readWav(path, &wav);
  if (!error.empty()) return error + " (the second talker is rendered by espeak-ng at build time)";
  *out = std::move(wav.samples);
  *rate = wav.sampleRate;
  return "";
}

// Windowed-sinc low-pass evaluated at each output position, so no delay is added. From 48000 to
// 8000 Hz the ratio is 1/6, the cutoff 0.075 of the input rate (3600 Hz, below the new 4000 Hz
// limit), and the filter reaches 288 input samples to each side.
Samples resample(const Samples& in, int fromRate, int toRate) {
  if (fromRate == toRate) return in;
  const double ratio = static_cast<double>(toRate) / fromRate;
  const double cutoff = 0.45 * std::min(1.0, ratio);  // of the input rate
  constexpr int kHalf = 48;                            // taps each side, at the lower rate
  const double span = kHalf / std::min(1.0, ratio);
  const auto tap = [&](double t) {
    // Hann window: 1 at the centre, falling to 0 at the ends of the span. It is valid only within
    // the span, because the cosine rises again beyond it.
    const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * t / span);
    return 2.0 * cutoff * corpusSinc(2.0 * cutoff * t) * window;
  };
  const size_t n = static_cast<size_t>(std::floor(in.size() * ratio));
  Samples out(n);
  // Output m sits at input position m * down / up. Its fractional part takes `up` values, so
  // the taps are worked out once per phase (rates whose ratio needs too many phases are
  // filtered tap by tap).
  const long g = std::gcd(fromRate, toRate);
  // For 48000 to 44100 Hz the divisor is 300, giving up = 147 and down = 160, so 147 sets of taps
  // cover all outputs.
  const long up = toRate / g, down = fromRate / g;
  constexpr long kMaxPhases = 4096;
  const long lo = -static_cast<long>(std::floor(span)) - 1;
  const long width = 2 * (static_cast<long>(std::floor(span)) + 2) + 1;
  std::vector<double> taps;
  if (up <= kMaxPhases) {
    taps.assign(static_cast<size_t>(up * width), 0.0);
    for (long p = 0; p < up; ++p) {
      const double f = static_cast<double>(p) / up;
      for (long j = lo; j < lo + width; ++j) {
        const double t = j - f;
        if (t >= -span && t <= span) taps[static_cast<size_t>(p * width + (j - lo))] = tap(t);
      }
    }
  }
  for (size_t m = 0; m < n; ++m) {
    double acc = 0.0;
    if (!taps.empty()) {
      // Example with up = 147 and down = 160: output 3 has pos 480, so base is 3 and the phase is
      // 39.
      const long long pos = static_cast<long long>(m) * down;
      const long base = static_cast<long>(pos / up);
      const double* w = &taps[static_cast<size_t>((pos % up) * width)];
      // Input beyond either end counts as silence, so the first and last outputs are built from
      // fewer taps.
      const long first = std::max(base + lo, 0L);
      const long last = std::min(base + lo + width, static_cast<long>(in.size()));
      for (long k = first; k < last; ++k) acc += in[k] * w[k - base - lo];
    } else {
      const double center = m / ratio;
      const long first = static_cast<long>(std::ceil(center - span));
      const long last = static_cast<long>(std::floor(center + span));
      for (long k = std::max(first, 0L); k <= last && k < static_cast<long>(in.size()); ++k) {
        acc += in[k] * tap(k - center);
      }
    }
    out[m] = static_cast<std::int16_t>(std::clamp(std::lround(acc), -32768L, 32767L));
  }
  return out;
}

Samples whiteNoise(std::size_t n, unsigned seed, double rms) {
  std::mt19937 rng(seed);
  // Uniform values in ±half have an RMS of half / sqrt(3), so an RMS of 1000 needs a range of
  // ±1732.
  const double half = rms * std::sqrt(3.0);
  std::uniform_real_distribution<double> d(-half, half);
  Samples out(n);
  for (auto& v : out) v = static_cast<std::int16_t>(std::clamp(std::lround(d(rng)), -32768L, 32767L));
  return out;
}

// Uses 20 ms frames (960 samples at 48 kHz) and ignores an incomplete last one. The rate must be
// at least 50, or the frame length becomes 0.
Segments markSegments(const Samples& clean, int rate) {
  Segments s;
  s.frameLength = rate / 50;
  const size_t frames = clean.size() / s.frameLength;
  std::vector<double> levels(frames);
  double loudest = -200.0;
  for (size_t f = 0; f < frames; ++f) {
    double e = 0.0;
    for (int i = 0; i < s.frameLength; ++i) {
      const double v = clean[f * s.frameLength + i] / 32768.0;
      e += v * v;
    }
    levels[f] = e > 0.0 ? 10.0 * std::log10(e / s.frameLength) : -200.0;
    loudest = std::max(loudest, levels[f]);
  }
  s.speech.resize(frames);
  s.pause.resize(frames);
  for (size_t f = 0; f < frames; ++f) {
    // Speech is relative to the loudest frame, a pause is absolute. If the loudest is at -20 dB,
    // frames above -50 are speech, those below -70 are pauses and those between are neither.
    s.speech[f] = levels[f] > loudest - 30.0;
    s.pause[f] = levels[f] < -70.0;
  }
  return s;
}

// The segments must come from `clean`, and `noise` must not be empty; it repeats when shorter than
// the speech.
Samples mixAtSnr(const Samples& clean, const Segments& segments, const Samples& noise,
                 double snrDb) {
  double speech = 0.0, noisePower = 0.0;
  size_t speechCount = 0;
  for (size_t f = 0; f < segments.speech.size(); ++f) {
    if (!segments.speech[f]) continue;
    for (int i = 0; i < segments.frameLength; ++i) {
      const double v = clean[f * segments.frameLength + i];
      speech += v * v;
    }
    speechCount += segments.frameLength;
  }
  for (auto v : noise) noisePower += static_cast<double>(v) * v;
  // Speech power is averaged over speech frames only, so long pauses do not lower the noise level
  // that is mixed in.
  speech /= std::max<size_t>(speechCount, 1);
  noisePower /= std::max<size_t>(noise.size(), 1);
  // With speech power 1000000, noise power 10000 and 10 dB wanted, the gain is sqrt(100 / 10),
  // about 3.16.
  const double gain = std::sqrt(speech / std::max(noisePower, 1e-9) / std::pow(10.0, snrDb / 10.0));
  Samples out(clean.size());
  for (size_t i = 0; i < clean.size(); ++i) {
    const double v = clean[i] + gain * noise[i % noise.size()];
    out[i] = static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
  }
  return out;
}

// Frames are chosen by their position in the clean signal, but the samples are read `delay` later
// in `x`, where the same sound comes out. `from` also refers to the clean position. Returns -200
// when nothing was measured.
double segmentLevelDb(const Samples& x, const Segments& segments, bool speech, std::size_t from,
                      int delay) {
  double e = 0.0;
  size_t count = 0;
  for (size_t f = 0; f < segments.speech.size(); ++f) {
    if ((speech ? segments.speech[f] : segments.pause[f]) == false) continue;
    const size_t start = f * segments.frameLength;
    if (start < from) continue;
    for (int i = 0; i < segments.frameLength; ++i) {
      const size_t at = start + i + delay;
      if (at >= x.size()) break;
      const double v = x[at] / 32768.0;
      e += v * v;
      ++count;
    }
  }
  return count > 0 ? 10.0 * std::log10(std::max(e / count, 1e-20)) : -200.0;
}

// Tries each lag from 0 to maxLag, so an output that runs ahead is not found. A non-zero `span`
// limits how much of the original is compared and thus the cost. On a tie the smallest lag wins.
int delayByCrossCorrelation(const Samples& original, const Samples& delayed, int maxLag,
                            std::size_t span) {
  const std::size_t end =
      span == 0 ? original.size() : std::min(original.size(), span);
  int best = 0;
  double bestCorr = -1e300;
  for (int lag = 0; lag <= maxLag; ++lag) {
    double c = 0.0;
    for (size_t i = 0; i + lag < delayed.size() && i < end; ++i) {
      c += static_cast<double>(original[i]) * delayed[i + lag];
    }
    if (c > bestCorr) {
      bestCorr = c;
      best = lag;
    }
  }
  return best;
}

// Both energies cover only the overlapping samples, so a plain change of volume does not matter:
// an exact copy at half level gives about 1. A negative delay, no overlap or a silent side gives
// 0.
double normalizedCorrelation(const Samples& original, const Samples& delayed, int delay) {
  double cross = 0, a = 0, b = 0;
  for (std::size_t i = 0; i < original.size(); ++i) {
    const std::size_t j = i + static_cast<std::size_t>(delay);
    if (delay < 0 || j >= delayed.size()) break;
    cross += static_cast<double>(original[i]) * delayed[j];
    a += static_cast<double>(original[i]) * original[i];
    b += static_cast<double>(delayed[j]) * delayed[j];
  }
  return a > 0 && b > 0 ? cross / std::sqrt(a * b) : 0.0;
}

}  // namespace peer::audio
