// The gain control and the loop fingerprint as the nodes' factories hand them out: driven the
// way the pre-processing node drives the gain control (its gain word applied before the next
// frame), on real speech.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "libSpeechEngine/DspPorts.h"
#include "libSpeechEngine/dsp/Limiter.h"
#include "tests/peer/audio/Corpus.h"

using namespace VELM_AACLIB_SDK;

namespace {

peer::audio::Samples PortsSpeechAt(double activeDbfs) {
  peer::audio::Samples corpus;
  EXPECT_EQ(peer::audio::loadSpeechCorpus(&corpus), "");
  peer::audio::Samples x = peer::audio::resample(corpus, 48000, 16000);
  if (x.empty()) return x;
  const peer::audio::Segments seg = peer::audio::markSegments(x, 16000);
  const double g = std::pow(10.0, (activeDbfs - peer::audio::segmentLevelDb(x, seg, true, 0, 0)) / 20.0);
  for (auto& v : x) v = static_cast<std::int16_t>(std::clamp(std::lround(v * g), -32768L, 32767L));
  return x;
}

TEST(DspPortsGain, QuietSpeechIsRaisedLoudSpeechIsNot) {
  struct Case {
    double activeDbfs;
    bool raised;
  };
  for (const Case c : {Case{-42.0, true}, Case{-12.0, false}}) {
    SCOPED_TRACE(c.activeDbfs);
    const peer::audio::Samples x = PortsSpeechAt(c.activeDbfs);
    ASSERT_GT(x.size(), 16000u * 8);
    std::unique_ptr<CGainControl> agc = MakeAgcGainControl();
    // The pre-processing node's settings: minimum 0, maximum 18, speed 15 dB.
    agc->Init(18.0f, 16000, 1, 0.0f, 18.0f, 15.0f);
    LimiterContext pre;
    LimiterInit(&pre, 16000, 1, 1.0f, 0.0f);
    pre.inputCount = 1;
    AgcGainRecord record;
    std::int16_t frame[320];
    float maxGainDb = -100.0f;
    int peak = 0;
    for (std::size_t at = 0; at + 320 <= x.size(); at += 320) {
      pre.inputGains[0] = static_cast<float>(record.gainWord) / 65535.0f;
      const std::int16_t* in[1] = {x.data() + at};
      LimiterProcess(&pre, in, 320, frame, nullptr);
      record.mode = -5;
      agc->Process(frame, 320, &record);
      maxGainDb = std::max(maxGainDb, 20.0f * std::log10(std::max(record.gainWord, 1u) / 65535.0f));
      for (std::int16_t v : frame) peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    if (c.raised) {
      EXPECT_GT(maxGainDb, 6.0f);
    } else {
      EXPECT_LT(maxGainDb, 3.0f);
    }
    EXPECT_LT(peak, 32767) << "the curve keeps the output below full scale";
  }
}

// Two fingerprints of one signal agree hop by hop; of two unrelated signals they do not. The hop
// is 64 samples of the 16-kHz analysis, in input samples.
TEST(DspPortsFingerprint, SameSignalSameWordsAndHopInInputSamples) {
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 4000.0f);
  std::vector<std::int16_t> a(48000), b(48000);
  for (auto& v : a) v = static_cast<std::int16_t>(std::clamp(noise(rng), -32000.0f, 32000.0f));
  for (auto& v : b) v = static_cast<std::int16_t>(std::clamp(noise(rng), -32000.0f, 32000.0f));
  auto p1 = MakeBandLoopFingerprint(48000);
  auto p2 = MakeBandLoopFingerprint(48000);
  auto p3 = MakeBandLoopFingerprint(48000);
  EXPECT_EQ(p1->HopSamples(), 192);
  std::vector<std::uint32_t> w1, w2, w3;
  for (int at = 0; at + 960 <= 48000; at += 960) {  // 20-ms frames
    std::uint32_t words[64];
    float levels[64];
    int n = p1->Process(a.data() + at, 960, words, levels, 64);
    w1.insert(w1.end(), words, words + n);
    for (int i = 0; i < n; ++i) EXPECT_GT(levels[i], -90.0f);
    n = p2->Process(a.data() + at, 960, words, levels, 64);
    w2.insert(w2.end(), words, words + n);
    n = p3->Process(b.data() + at, 960, words, levels, 64);
    w3.insert(w3.end(), words, words + n);
  }
  // 1 s at 250 hops a second, less the three that only fill the first frame.
  EXPECT_NEAR(static_cast<double>(w1.size()), 247.0, 2.0);
  EXPECT_EQ(w1, w2);
  int differingBits = 0;
  for (std::size_t i = 0; i < std::min(w1.size(), w3.size()); ++i) {
    differingBits += __builtin_popcount(w1[i] ^ w3[i]);
  }
  EXPECT_GT(differingBits, static_cast<int>(w1.size()) * 8) << "unrelated noise: about half differ";
}

}  // namespace
