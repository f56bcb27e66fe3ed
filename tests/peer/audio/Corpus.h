#pragma once
// Speech fixtures for audio tests: the spoken corpus that Debian's alsa-utils installs (eight
// spoken 48-kHz phrases and a recorded noise), a second talker that espeak-ng renders into the
// build folder at build time, a reference-quality resampler, seeded noise, mixing at a set SNR,
// and the measures the tests report (speech and pause segments marked from the clean signal,
// segment levels, delay by cross-correlation).
//
// A missing corpus is an error text naming what to install, never a silent skip.
// Thread safety: plain functions.

#include <cstdint>
#include <string>
#include <vector>

namespace peer::audio {

using Samples = std::vector<std::int16_t>;

// The folder of the spoken corpus (LANTREL_AUDIO_CORPUS_DIR overrides the installed one).
std::string corpusDir();
// The eight spoken phrases one after another, mono 48 kHz. Empty text on success.
std::string loadSpeechCorpus(Samples* out);
// The corpus's recorded noise, mono 48 kHz.
std::string loadCorpusNoise(Samples* out);
// The second talker (espeak-ng, rendered at build time) and its rate.
std::string loadSecondTalker(Samples* out, int* rate);

// Windowed-sinc conversion in double precision (test fixtures only).
Samples resample(const Samples& in, int fromRate, int toRate);
// Uniform white noise of the given RMS, seeded.
Samples whiteNoise(std::size_t n, unsigned seed, double rms);

// Speech (frames whose clean level is within 30 dB of the loudest frame) and pause (frames of
// digital silence or below -70 dBFS) marks, one per 20-ms frame.
struct Segments {
  int frameLength = 0;
  std::vector<bool> speech;
  std::vector<bool> pause;
};
Segments markSegments(const Samples& clean, int rate);
// `noise` (repeated as needed) scaled so that the clean speech segments stand `snrDb` above
// it, added to `clean` with saturation.
Samples mixAtSnr(const Samples& clean, const Segments& segments, const Samples& noise,
                 double snrDb);
// Mean power in dBFS of the speech or pause frames from sample `from` on, with `x` shifted
// left by `delay` samples against the marks.
double segmentLevelDb(const Samples& x, const Segments& segments, bool speech, std::size_t from,
                      int delay);
// The lag (0..maxLag) at which `delayed` best matches `original`, judged over the first `span`
// samples of `original` (all of it when 0): a fixed processing delay shows as well in a few
// seconds as in the whole clip, at a fraction of the cost.
int delayByCrossCorrelation(const Samples& original, const Samples& delayed, int maxLag,
                            std::size_t span = 0);
// The normalised correlation of `original` with `delayed` shifted left by `delay` samples, over
// the samples both hold (-1 .. 1; 0 when either part is silent).
double normalizedCorrelation(const Samples& original, const Samples& delayed, int delay);

}  // namespace peer::audio
