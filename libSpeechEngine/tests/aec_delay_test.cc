// The echo delay stage: the fixed-point transform its spectra come from, the binary spectrum
// estimator and the far-block selection.

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "libSpeechEngine/aecmaec/Aecmaec.h"
#include "libSpeechEngine/aecmaec/AecmDelay.h"
#include "libSpeechEngine/aecmaec/AecmTransform.h"

namespace VELM_AACLIB_SDK {
namespace {

TEST(AecTransform, MaxAbsValue) {
  const std::int16_t block[] = {3, -32768, 100};
  EXPECT_EQ(AecmMaxAbsValue(block, 3), 32767) << "-32768 counts as 32767";
  EXPECT_EQ(AecmMaxAbsValue(block, 1), 3);
  EXPECT_EQ(AecmMaxAbsValue(block, 0), -1);
  EXPECT_EQ(AecmMaxAbsValue(nullptr, 3), -1);
}

TEST(AecTransform, BitReversal) {
  std::vector<AecmComplex16> v(128);
  for (int i = 0; i < 128; ++i) v[i] = {static_cast<std::int16_t>(i), static_cast<std::int16_t>(-i)};
  AecmComplexBitReverse(v.data(), 7);
  EXPECT_EQ(v[1].re, 64);
  EXPECT_EQ(v[64].re, 1);
  EXPECT_EQ(v[64].im, -1) << "a value moves as one";
  EXPECT_EQ(v[3].re, 96);
  EXPECT_EQ(v[127].re, 127);
  AecmComplexBitReverse(v.data(), 7);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(v[i].re, i) << "the permutation is its own inverse";
  std::vector<AecmComplex16> w(256);
  for (int i = 0; i < 256; ++i) w[i].re = static_cast<std::int16_t>(i);
  AecmComplexBitReverse(w.data(), 8);
  EXPECT_EQ(w[1].re, 128);
  EXPECT_EQ(w[2].re, 64);
}

TEST(AecTransform, TimeToFrequency) {
  std::int16_t x[128] = {};
  AecmComplex16 bins[65];
  std::uint16_t mags[65];
  std::uint32_t sum = 99;
  EXPECT_EQ(AecmTimeToFrequency(x, bins, mags, &sum), 0) << "silence";
  EXPECT_EQ(sum, 0u);
  x[70] = 1;
  EXPECT_EQ(AecmTimeToFrequency(x, bins, mags, &sum), 14) << "a peak of 1";
  x[70] = 16384;
  EXPECT_EQ(AecmTimeToFrequency(x, bins, mags, &sum), 0);
  // A tone on bin 8 gives its largest magnitude there; imaginary parts of bins 0 and 64 are 0.
  for (int i = 0; i < 128; ++i) {
    x[i] = static_cast<std::int16_t>(8000.0 * std::cos(2.0 * 3.14159265358979 * 8.0 * i / 128.0));
  }
  const int shift = AecmTimeToFrequency(x, bins, mags, &sum);
  EXPECT_EQ(shift, 2);
  EXPECT_EQ(std::max_element(mags, mags + 65) - mags, 8);
  EXPECT_EQ(bins[0].im, 0);
  EXPECT_EQ(bins[64].im, 0);
  std::uint32_t total = 0;
  for (std::uint16_t m : mags) total += m;
  EXPECT_EQ(sum, total);
  // Amplitude 32000 after the shift, window mean 2/pi, 7 halving stages:
  // 32000 x 64 x 0.637 / 128 = 10190.
  EXPECT_NEAR(mags[8], 10190, 200);
  EXPECT_LT(mags[30], mags[8] / 50);
}

struct AecDelayDeleter {
  void operator()(AecmaecInstance* p) const { Aecmaec_Free(p); }
};

std::unique_ptr<AecmaecInstance, AecDelayDeleter> AecDelayInstance() {
  std::int32_t status = 0;
  std::unique_ptr<AecmaecInstance, AecDelayDeleter> p(Aecmaec_Create(&status, 0));
  EXPECT_TRUE(p);
  EXPECT_EQ(Aecmaec_Init(p.get(), 16000, 16000, 16000, 0), 0);
  return p;
}

TEST(AecBinaryEstimator, FindsTheDelayOfShiftedSpectra) {
  auto aec = AecDelayInstance();
  AecmDelayEstimator* est = aec->canceller->core->delayEstimator;
  constexpr int kDelay = 7;
  std::uint32_t seed = 12345;
  std::vector<std::vector<std::uint16_t>> spectra;
  int result = 0;
  int firstResult = 0;
  for (int t = 0; t < 600; ++t) {
    std::vector<std::uint16_t> s(65);
    for (auto& v : s) {
      seed = seed * 1103515245u + 12345u;
      v = static_cast<std::uint16_t>(100 + ((seed >> 16) % 4000));
    }
    spectra.push_back(s);
    const auto& near = t >= kDelay ? spectra[t - kDelay] : spectra[0];
    result = AecmBinaryDelayEstimate(est, spectra[t].data(), 3, near.data(), 3);
    if (t == 0) firstResult = result;
  }
  EXPECT_EQ(firstResult, -2) << "no valid candidate yet";
  EXPECT_EQ(result, kDelay);
  EXPECT_EQ(AecmBinaryDelayEstimate(est, spectra[0].data(), 16, spectra[0].data(), 3), -1);
  EXPECT_EQ(AecmBinaryDelayEstimate(nullptr, spectra[0].data(), 3, spectra[0].data(), 3), -1);

  AecmBinaryEstimatorRestart(est->binary);
  EXPECT_EQ(est->binary->meanBitCounts[kDelay], 10240);
  EXPECT_EQ(est->binary->minimumProbability, 16384);
}

TEST(AecBinaryEstimator, NoCandidateLeavesTheHistogramAlone) {
  auto aec = AecDelayInstance();
  AecmDelayEstimator* est = aec->canceller->core->delayEstimator;
  AecmBinaryDelayEstimator* b = est->binary;
  std::vector<std::uint16_t> far(65, 3000), near(65, 10);
  for (int i = 0; i < 8; ++i) AecmBinaryDelayEstimate(est, far.data(), 3, near.data(), 3);
  std::fill_n(b->meanBitCounts, b->historySize, 30000);
  std::fill_n(b->histogram, b->historySize + 1, 0.0f);
  EXPECT_EQ(AecmBinaryDelayEstimate(est, far.data(), 3, near.data(), 3), -2);
  for (int i = 0; i <= b->historySize; ++i) ASSERT_EQ(b->histogram[i], 0.0f) << i;
}

TEST(AecDelaySelect, ChoosesTheFarBlockAndRequestsResets) {
  auto aec = AecDelayInstance();
  AecmCore* core = aec->canceller->core;
  BlockAdaptiveFilter* filter = aec->filter;
  FftFrameProc* sp = aec->spectral;
  std::int16_t block[64];
  for (int b = 0; b < 40; ++b) {
    std::fill(std::begin(block), std::end(block), static_cast<std::int16_t>(b));
    AecmFarHistoryWrite(core, block);
  }
  EXPECT_EQ(core->farHistoryWrite, 39) << "the first block went to slot 0";
  EXPECT_EQ(aec->canceller->core->fingerprint->reportedDelayMs, -123.0f);

  struct Step {
    int binary;
    float fingerprintMs;
    int expectBlock;  // value of the chosen far block, -1 for none
    int candidate, applied;
    bool reset;
  };
  const Step steps[] = {
      {-2, -123.0f, 39, 0, 0, false},   // no estimate: the newest far block
      {-1, -123.0f, -1, 0, 0, false},   // no far block
      {5, -123.0f, 35, 5, 4, true},     // binary estimate
      {5, 100.0f, 16, 24, 23, true},    // 100 ms at 16 kHz: V 24, U 23
      {5, 100.0f, 16, 24, 23, false},
      {5, 104.0f, 15, 25, 24, true},    // one block more also resets
      {-2, 2.0f, 39, 0, 0, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.binary << " / " << s.fingerprintMs);
    filter->resetRequest = 0;
    sp->capCount = 0;
    const std::int16_t* far = AecmDelaySelect(core, s.binary, s.fingerprintMs, filter, sp);
    if (s.expectBlock < 0) {
      EXPECT_EQ(far, nullptr);
      continue;
    }
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(far[0], s.expectBlock);
    EXPECT_EQ(core->lastCandidateDelay, s.candidate);
    EXPECT_EQ(core->appliedDelay, s.applied);
    EXPECT_EQ(filter->resetRequest, s.reset ? 1 : 0);
    EXPECT_EQ(sp->capCount, s.reset ? 50 : 0);
  }
  // Four more equal candidates lock the delay.
  EXPECT_EQ(core->delayLocked, 0);
  for (int i = 0; i < 4; ++i) AecmDelaySelect(core, -2, 2.0f, filter, sp);
  EXPECT_EQ(core->delayLocked, 1);
}

TEST(AecAnalysisFramer, WindowsAndHops) {
  auto f = std::make_unique<AnalysisFramer>();
  f->length = 5;
  f->windowType = kAnalysisHann;
  AnalysisWindowBuild(f.get());
  EXPECT_FLOAT_EQ(f->window[0], 0.0f);
  EXPECT_FLOAT_EQ(f->window[2], 1.0f);
  f->windowType = kAnalysisHamming;
  AnalysisWindowBuild(f.get());
  EXPECT_FLOAT_EQ(f->window[0], 0.08f);
  f->windowType = kAnalysisTriangular;
  AnalysisWindowBuild(f.get());
  EXPECT_FLOAT_EQ(f->window[1], 0.5f);
  std::fill_n(f->window, 5, 1.0f);
  // Hop 2 of a 5-sample frame: the kept 3 samples, then the new 2.
  float frame[5];
  const std::int16_t a[] = {1, 2}, b[] = {3, 4}, c[] = {5, 6};
  AnalysisFrameTake(f.get(), a, 2, frame);
  AnalysisFrameTake(f.get(), b, 2, frame);
  AnalysisFrameTake(f.get(), c, 2, frame);
  const float expect[] = {2, 3, 4, 5, 6};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(frame[i], expect[i]) << i;
}

TEST(AecFingerprintAnalyser, EdgesWarmUpAndSilence) {
  auto an = std::make_unique<FingerprintAnalyser>();
  FingerprintAnalyserInit(an.get(), 0, 16000, 1);
  EXPECT_FALSE(an->convert);
  EXPECT_EQ(an->edges[0], 5) << "300 Hz";
  EXPECT_EQ(an->edges[33], 96) << "6000 Hz";
  FingerprintAnalyserInit(an.get(), 2, 16000, 0);
  EXPECT_EQ(an->analysisRate, 691);
  EXPECT_EQ(an->edges[0], 111);
  EXPECT_EQ(an->edges[33], 741);
  FingerprintAnalyserInit(an.get(), 1, 16000, 1);
  EXPECT_EQ(an->analysisRate, 5535);

  // Hop by hop at the analysis rate: levels from the first hop, words from the fourth; silence
  // gives words of 0 and a falling level.
  FingerprintAnalyserInit(an.get(), 0, 16000, 1);
  std::vector<std::int16_t> zeros(64);
  std::uint32_t words[4];
  float levels[4];
  int wordCount = -1, levelCount = -1;
  for (int hop = 1; hop <= 6; ++hop) {
    FingerprintAnalyse(an.get(), zeros.data(), 64, words, &wordCount, levels, &levelCount, 4);
    EXPECT_EQ(levelCount, 1) << hop;
    EXPECT_EQ(wordCount, hop >= 4 ? 1 : 0) << hop;
    if (wordCount == 1) EXPECT_EQ(words[0], 0u) << hop;
  }
  // A growing tone: some band steps grow, so the word is not 0; one call of 5 hops gives 5
  // levels and 5 words, and a capacity of 2 reports only 2 of each.
  std::vector<std::int16_t> tone(320);
  for (int i = 0; i < 320; ++i) {
    tone[i] = static_cast<std::int16_t>((20 + 30 * i) * std::sin(2 * 3.14159265 * 1000.0 * i / 16000.0));
  }
  std::uint32_t many[5];
  float manyLevels[5];
  FingerprintAnalyse(an.get(), tone.data(), 320, many, &wordCount, manyLevels, &levelCount, 5);
  EXPECT_EQ(wordCount, 5);
  EXPECT_EQ(levelCount, 5);
  EXPECT_GT(manyLevels[4], manyLevels[0]);
  FingerprintAnalyse(an.get(), tone.data(), 320, many, &wordCount, manyLevels, &levelCount, 2);
  EXPECT_EQ(wordCount, 2);
  EXPECT_EQ(levelCount, 2);
}

TEST(AecFingerprintPair, DerivedValues) {
  auto pair = std::make_unique<FingerprintPair>();
  // The canceller's long setting: window 26, fractions 0.6 and 0.62, 1800 ms.
  FingerprintDetectorInit(pair.get(), 1, 16000, 16000, 26, 0.0f, 0.6f, 0.62f, 1800.0f);
  EXPECT_EQ(pair->ignoredBands, 0);
  EXPECT_EQ(pair->limit1, 332);
  EXPECT_EQ(pair->limit2, 316);
  EXPECT_EQ(pair->maxHops, 155);
  FingerprintDetectorInit(pair.get(), 1, 16000, 16000, 30, 0.0f, 0.65f, 0.68f, 780.0f);
  EXPECT_EQ(pair->maxHops, 67);
  // A lower edge of 500 Hz leaves the bands below it out.
  FingerprintDetectorInit(pair.get(), 1, 48000, 16000, 10, 500.0f, 0.5f, 0.5f, 100.0f);
  EXPECT_EQ(pair->ignoredBands, 6);
  EXPECT_EQ(pair->limit1, 130);
}

// The fingerprint detector on noise bursts through a pure delay: a loud far end is found at its
// delay within a hop; one below -75 dB never passes the gate.
TEST(AecFingerprintDetector, FindsALoudDelayAndIgnoresAQuietFarEnd) {
  struct Case {
    int amplitude;
    bool found;
  };
  for (const Case& k : {Case{8000, true}, Case{4, false}}) {
    SCOPED_TRACE(k.amplitude);
    auto aec = AecDelayInstance();
    FingerprintDelayDetector* f = aec->canceller->core->fingerprint;
    // Nine hops (104 ms at 16 kHz): white noise matches itself only at whole hops.
    constexpr int kDelay = 1665;
    std::vector<std::int16_t> line(kDelay, 0);
    std::uint32_t seed = 5;
    std::int16_t far[64], near[64];
    for (int block = 0; block < 1000; ++block) {
      const int amp = (block / 40) % 3 == 2 ? k.amplitude / 20 : k.amplitude;
      for (int i = 0; i < 64; ++i) {
        seed = seed * 1664525u + 1013904223u;
        far[i] = static_cast<std::int16_t>(static_cast<int>((seed >> 16) % (2 * amp + 1)) - amp);
        line.push_back(far[i]);
        near[i] = static_cast<std::int16_t>(line[line.size() - 1 - kDelay] / 2);
      }
      FingerprintDelayDetect(f, far, near);
    }
    EXPECT_EQ(f->found, k.found ? 1 : 0);
    if (k.found) {
      EXPECT_NEAR(f->reportedDelayMs, 1665 / 16.0f, 64.0f * 1000.0f / 5535.0f);
    } else {
      EXPECT_EQ(f->reportedDelayMs, -123.0f);
    }
  }
}

}  // namespace
}  // namespace VELM_AACLIB_SDK
