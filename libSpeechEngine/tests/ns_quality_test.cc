// The spectral frame processor on real speech: the spoken corpus and a second talker with white
// and recorded noise at 10 dB SNR, at every frame configuration. From 2 s on, pause noise must
// fall by 10 to 20.5 dB, the speech-to-pause ratio must gain at least 6 dB, speech must keep its
// level within 3 dB and, inside speech, the SNR against the clean signal must rise (so the noise
// under the words is reduced, not only the pauses). The figures go to the test log.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "libSpeechEngine/dsp/FftFrameProc.h"
#include "tests/peer/audio/Corpus.h"

using namespace VELM_AACLIB_SDK;
namespace pa = peer::audio;

namespace {

struct NsQualityCorpus {
  pa::Samples speech48;  // both talkers, 48 kHz
  pa::Samples noise48;
};

const NsQualityCorpus& Corpus() {
  static NsQualityCorpus* corpus = [] {
    auto* c = new NsQualityCorpus;
    std::string error = pa::loadSpeechCorpus(&c->speech48);
    if (error.empty()) error = pa::loadCorpusNoise(&c->noise48);
    pa::Samples talker;
    int rate = 0;
    if (error.empty()) error = pa::loadSecondTalker(&talker, &rate);
    if (!error.empty()) {
      ADD_FAILURE() << error;
      return c;
    }
    pa::Samples gap(24000, 0);
    c->speech48.insert(c->speech48.end(), gap.begin(), gap.end());
    pa::Samples second = pa::resample(talker, rate, 48000);
    c->speech48.insert(c->speech48.end(), second.begin(), second.end());
    return c;
  }();
  return *corpus;
}

// Floors of the SNR gain inside speech against the clean signal, under what the processor reaches
// on this corpus (+4.0 to +7.6 dB for white noise, +1.5 to +1.7 dB for the recorded noise, by
// configuration). A gate that only silences the pauses gains 0 dB here.
constexpr double kNsQualityWhiteGainDb = 3.0;
constexpr double kNsQualityRecordedGainDb = 1.0;

// SNR in dB of `x` (shifted left by `delay`) against the clean signal over the speech frames from
// sample `from` on: what the processor did to speech and noise together inside speech, which a
// gate that only silences the pauses does not change.
double NsQualitySpeechSnrDb(const pa::Samples& clean, const pa::Samples& x,
                            const pa::Segments& segments, std::size_t from, int delay) {
  double signal = 0.0, error = 0.0;
  for (size_t f = 0; f < segments.speech.size(); ++f) {
    const size_t start = f * segments.frameLength;
    if (!segments.speech[f] || start < from) continue;
    for (int i = 0; i < segments.frameLength; ++i) {
      const size_t at = start + i + delay;
      if (start + i >= clean.size() || at >= x.size()) break;
      const double c = clean[start + i], d = x[at] - c;
      signal += c * c;
      error += d * d;
    }
  }
  return 10.0 * std::log10(std::max(signal, 1e-9) / std::max(error, 1e-9));
}

}  // namespace

TEST(NsQualityTest, RealSpeechInNoise) {
  const NsQualityCorpus& corpus = Corpus();
  ASSERT_FALSE(corpus.speech48.empty());
  struct Config {
    int rate, ms;
  } configs[] = {{8000, 10}, {16000, 20}, {32000, 20}, {48000, 20}};
  for (const Config& c : configs) {
    const pa::Samples clean = pa::resample(corpus.speech48, 48000, c.rate);
    const pa::Segments segments = pa::markSegments(clean, c.rate);
    for (bool recorded : {false, true}) {
      const pa::Samples noise = recorded ? pa::resample(corpus.noise48, 48000, c.rate)
                                         : pa::whiteNoise(clean.size(), 23, 1000.0);
      const pa::Samples noisy = pa::mixAtSnr(clean, segments, noise, 10.0);
      auto s = std::make_unique<FftFrameProc>();
      FftFrameProcInit(s.get(), c.rate, c.ms);
      const int step = c.rate == 48000 ? 960 : s->frameLength;
      pa::Samples out(noisy.size(), 0);
      for (size_t off = 0; off + step <= noisy.size(); off += step) {
        FftFrameProcRun(s.get(), noisy.data() + off, nullptr, out.data() + off, step, nullptr);
      }
      const int delay =
          pa::delayByCrossCorrelation(noisy, out, 2000, static_cast<size_t>(c.rate) * 4);
      const size_t from = static_cast<size_t>(c.rate) * 2;
      const double inPause = pa::segmentLevelDb(noisy, segments, false, from, 0);
      const double outPause = pa::segmentLevelDb(out, segments, false, from, delay);
      const double inSpeech = pa::segmentLevelDb(noisy, segments, true, from, 0);
      const double outSpeech = pa::segmentLevelDb(out, segments, true, from, delay);
      const double reduction = inPause - outPause;
      const double snrGain = (outSpeech - outPause) - (inSpeech - inPause);
      const double speechSnrGain = NsQualitySpeechSnrDb(clean, out, segments, from, delay) -
                                   NsQualitySpeechSnrDb(clean, noisy, segments, from, 0);
      const std::string what = std::to_string(c.rate) + "Hz_" + std::to_string(c.ms) + "ms_" +
                               (recorded ? "recorded" : "white");
      std::printf("%s: delay %d, pause %.1f -> %.1f dB (-%.1f), speech %.1f -> %.1f dB, SNR gain "
                  "%.1f dB, in speech against the clean signal %+.1f dB\n",
                  what.c_str(), delay, inPause, outPause, reduction, inSpeech, outSpeech, snrGain,
                  speechSnrGain);
      RecordProperty(what + "_pause_reduction_db", std::to_string(reduction));
      RecordProperty(what + "_snr_gain_db", std::to_string(snrGain));
      RecordProperty(what + "_speech_snr_gain_db", std::to_string(speechSnrGain));
      EXPECT_GE(reduction, 10.0) << what;
      EXPECT_LE(reduction, 20.5) << what;
      EXPECT_GE(snrGain, 6.0) << what;
      EXPECT_NEAR(outSpeech, inSpeech, 3.0) << what;
      EXPECT_GE(speechSnrGain, recorded ? kNsQualityRecordedGainDb : kNsQualityWhiteGainDb) << what;
    }
  }
}
