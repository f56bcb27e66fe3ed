// The level meter with its decibel table, and the limiter: curves, smoothing, the fast path,
// saturation, taps and its initialisation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "libSpeechEngine/dsp/LevelMeter.h"
#include "libSpeechEngine/dsp/Limiter.h"

using namespace VELM_AACLIB_SDK;

namespace {

// The fields are set before the init call because it derives the decay from them: 80 dB over the
// fall time, for 16000 Hz and 250 ms 80 / 4000 = 0.02 dB per sample.
LevelMeter MakeMeter(int channels, int rate, float fallMs, float level) {
  LevelMeter m;
  m.channels = channels;
  m.sampleRate = rate;
  m.fallTimeMs = fallMs;
  m.level = level;
  LevelMeterInit(&m);
  return m;
}

// The rate, gains and curve set must be in place before the reset, which works out the smoothing
// coefficients and knees from them. The meter starts at -150 dB, far below any 16-bit sample, so
// the first block is judged by its own samples and not by a level still falling.
LimiterContext MakeLimiter(int rate, int channels, int curveSet, int inputs, float gain) {
  LimiterContext c;
  c.channels = channels;
  c.sampleRate = rate;
  c.inputCount = inputs;
  for (int i = 0; i < inputs; ++i) c.inputGains[i] = gain;
  c.curveSet = curveSet;
  c.meter.level = -150.0f;
  LimiterReset(&c);
  return c;
}

}  // namespace

// Each row gives the meter's state, its input and the levels it must write, one per frame. Stereo
// frames report the louder magnitude, and an odd value at the end makes no frame, which is why
// 30000 in the odd row leaves no trace. A channel count of three must write nothing and keep the
// stored level.
TEST(LevelLimiterTest, MeterCases) {
  struct Row {
    const char* what;
    int channels, rate;
    float fall, start;
    std::vector<std::int32_t> samples;
    bool wide;
    std::vector<float> expected;  // empty: nothing written
  } rows[] = {
      {"full scale negative", 1, 16000, 250, -150, {-32768}, false, {0.0f}},
      {"full scale positive", 1, 16000, 250, -150, {32767}, false, {-0.000265f}},
      {"falls 0.02 dB per sample",
       1,
       16000,
       250,
       -20,
       {0, 0, 0},
       false,
       {-20.02f, -20.04f, -20.06f}},
      {"stereo equal magnitudes",
       2,
       16000,
       250,
       -150,
       {1000, -1000},
       false,
       {static_cast<float>(20 * std::log10(1000.0 / 32768))}},
      {"stereo louder left",
       2,
       16000,
       250,
       -150,
       {1000, -999},
       false,
       {static_cast<float>(20 * std::log10(1000.0 / 32768))}},
      {"stereo odd count",
       2,
       16000,
       250,
       -150,
       {100, 200, 30000},
       false,
       {static_cast<float>(20 * std::log10(200.0 / 32768))}},
      {"wide above full scale", 1, 48000, 250, -150, {65536, 32768}, true, {6.0206f, 6.0139f}},
      {"wide at full scale", 1, 48000, 250, -150, {-32768}, true, {0.0f}},
      {"three channels", 3, 16000, 250, -7, {1000, 1000, 1000}, false, {}},
  };
  for (const Row& r : rows) {
    LevelMeter m = MakeMeter(r.channels, r.rate, r.fall, r.start);
    // The value 123 marks untouched entries, so a write past the expected count shows up. With
    // four entries a row can expect three levels at most, since the entry after the last one is
    // read as well.
    std::vector<float> levels(4, 123.0f);
    if (r.wide) {
      LevelMeterPeakDbWide(&m, r.samples.data(), static_cast<int>(r.samples.size()), levels.data());
    } else {
      std::vector<std::int16_t> s(r.samples.begin(), r.samples.end());
      LevelMeterPeakDb(&m, s.data(), static_cast<int>(s.size()), levels.data());
    }
    for (size_t k = 0; k < r.expected.size(); ++k) {
      EXPECT_NEAR(levels[k], r.expected[k], 2e-4) << r.what << " " << k;
    }
    EXPECT_EQ(levels[r.expected.size()], 123.0f) << r.what << ": one value too many";
    if (r.expected.empty()) {
      EXPECT_EQ(m.level, r.start) << r.what;
    }
  }
  EXPECT_FLOAT_EQ(MakeMeter(1, 16000, 250, 0).decay, 0.02f);
  EXPECT_NEAR(MakeMeter(1, 48000, 300, 0).decay, 0.005556f, 1e-6);
  // Entry 0 stands for silence, whose logarithm is minus infinity, while entry 32768 exists so
  // that the magnitude of -32768 has a place of its own at 0 dB.
  EXPECT_TRUE(std::isinf(LevelDbTable()[0]));
  EXPECT_EQ(LevelDbTable()[32768], 0.0f);
  EXPECT_NEAR(LevelDbTable()[1], -90.309f, 1e-3);
}

// The coefficients leave 5 percent of the distance to the target after 1 ms of attack and 130 ms
// of release. At 48000 Hz that is 0.05 to the power 1/48 = 0.939497 and 0.05 to the power 1/6240 =
// 0.999520.
TEST(LevelLimiterTest, CoefficientsAndKnees) {
  struct Row {
    int rate;
    float attack, release;
  } rows[] = {
      {48000, 0.939497f, 0.999520f}, {16000, 0.829250f, 0.998561f}, {8000, 0.687656f, 0.997124f}};
  for (const Row& r : rows) {
    LimiterContext c = MakeLimiter(r.rate, 1, 1, 1, 1.0f);
    EXPECT_NEAR(c.attackCoef, r.attack, 1e-6) << r.rate;
    EXPECT_NEAR(c.releaseCoef, r.release, 1e-6) << r.rate;
    EXPECT_FLOAT_EQ(c.attackKeep, 1.0f - c.attackCoef);
  }
  LimiterContext c = MakeLimiter(48000, 1, 1, 1, 1.0f);
  // Input and output level are equal at this knee, so the curve changes nothing up to about -4.5
  // dB.
  EXPECT_NEAR(c.kneePoints[1][0], -4.49557f, 1e-5);
  EXPECT_NEAR(c.kneePoints[1][1], -4.49557f, 1e-5);
  // A rate of 0 allows no such calculation, and the coefficients have to come out as 0.5.
  LimiterContext zero = MakeLimiter(0, 1, 1, 1, 1.0f);
  EXPECT_EQ(zero.attackCoef, 0.5f);
  EXPECT_EQ(zero.releaseKeep, 0.5f);
  LimiterContext set3 = MakeLimiter(48000, 1, 3, 1, 1.0f);
  EXPECT_NEAR(set3.ceilingCrossLevel, 9.01f, 1e-3);
  EXPECT_EQ(set3.hardCeiling, 1);
}

TEST(LevelLimiterTest, FastPathIsBitExact) {
  LimiterContext c = MakeLimiter(48000, 1, 0, 1, 1.0f);
  // A smoothed gain other than 1 shows whether the gain stage was entered: applied, it would
  // change the samples, and smoothed, it would move away from 0.7.
  c.smoothedGain = 0.7f;
  std::vector<std::int16_t> in = {-32768, -3, 0, 1, 32767, 12345}, out(6);
  const std::int16_t* inputs[] = {in.data()};
  LimiterProcess(&c, inputs, 6, out.data(), nullptr);
  EXPECT_EQ(out, in);
  EXPECT_EQ(c.smoothedGain, 0.7f);
  c.inputGains[0] = 0.5f;
  LimiterProcess(&c, inputs, 6, out.data(), nullptr);
  // Scaled values are cut towards zero, not rounded: -3 x 0.5 = -1.5 gives -1, and 32767 x 0.5
  // gives 16383.
  EXPECT_EQ(out, (std::vector<std::int16_t>{-16384, -1, 0, 0, 16383, 6172}));
}

// Both inputs carry the same full-scale square wave, so their sum reaches twice the 16-bit range,
// about 6 dB over, and needs a gain near one half.
TEST(LevelLimiterTest, FullScalePairsStayWithin16Bits) {
  LimiterContext c = MakeLimiter(48000, 2, 1, 2, 1.0f);
  std::vector<std::int16_t> a(4800), b(4800), out(4800);
  for (int i = 0; i < 4800; ++i) {
    a[i] = (i / 7) % 2 == 0 ? 32767 : -32768;
    b[i] = a[i];
  }
  const std::int16_t* inputs[] = {a.data(), b.data()};
  LimiterProcess(&c, inputs, 4800, out.data(), nullptr);
  int clipped = 0;
  // The first 2400 values, 1200 stereo frames or 25 ms, are left out so that the attack is over
  // before clipped samples are counted.
  for (int i = 2400; i < 4800; ++i) clipped += out[i] == 32767 || out[i] == -32768 ? 1 : 0;
  EXPECT_LT(clipped, 2400) << "the gain pulled the sum down";
  EXPECT_LT(c.smoothedGain, 0.6f);
}

TEST(LevelLimiterTest, HardCeilingGivesExactlyMinusTheLevel) {
  LimiterContext c = MakeLimiter(48000, 1, 3, 1, 1.0f);
  // Tap 1 returns the curve's gain in dB, before it is made linear or smoothed, which allows the
  // exact comparison with the negated level.
  c.tapSelect = 1;
  std::vector<std::int32_t> sums = {100000, 200000};
  std::vector<float> levels = {20.0f, 15.0f}, gains(2);
  std::vector<std::int16_t> out(2);
  LimiterApplyWide(&c, sums.data(), levels.data(), 2, out.data(), gains.data());
  EXPECT_EQ(gains[0], -20.0f);
  EXPECT_EQ(gains[1], -15.0f);
  // Below the crossing the curve holds.
  levels = {5.0f, 5.0f};
  LimiterApplyWide(&c, sums.data(), levels.data(), 2, out.data(), gains.data());
  EXPECT_NE(gains[0], -5.0f);
}

// Levels are passed in by hand, apart from the samples, so the gain's timing can be measured with
// the meter out of the way. Tap 2 gives the linear target gain and tap 3 the smoothed gain that is
// applied.
TEST(LevelLimiterTest, AttackWithinOneMillisecondReleaseWithin130) {
  LimiterContext c = MakeLimiter(48000, 1, 1, 1, 1.0f);
  c.tapSelect = 3;
  const float loud = 10.0f;  // dB: far above the knees
  std::vector<std::int16_t> samples(8000, 1000), out(8000);
  std::vector<float> levels(8000, loud), taps(8000), targets(8000);
  c.tapSelect = 2;
  LimiterApplyPcm16(&c, samples.data(), levels.data(), 1, out.data(), targets.data());
  const float target = targets[0];
  // Reading the target ran one sample through the smoother, so the gain is put back to 1 and the
  // attack starts from a known point.
  c.smoothedGain = 1.0f;
  c.tapSelect = 3;
  LimiterApplyPcm16(&c, samples.data(), levels.data(), 48, out.data(), taps.data());
  // After 48 samples, 1 ms, the gain has covered 95 percent of its way; after 41 it has covered
  // only about 92.
  EXPECT_GE((1.0f - taps[47]) / (1.0f - target), 0.9499f);
  EXPECT_LT((1.0f - taps[40]) / (1.0f - target), 0.95f);
  EXPECT_EQ(out[47], static_cast<std::int16_t>(1000 * taps[47]));

  const float low = c.smoothedGain;
  std::fill(levels.begin(), levels.end(), -40.0f);  // quiet: target gain 1
  LimiterApplyPcm16(&c, samples.data(), levels.data(), 6240, out.data(), taps.data());
  // The release is measured from the gain the attack left behind. It covers 95 percent in 6240
  // samples, 130 ms, and about 91 percent in 5001.
  EXPECT_GE((taps[6239] - low) / (1.0f - low), 0.9499f);
  EXPECT_LT((taps[5000] - low) / (1.0f - low), 0.95f);
}

// The sine reaches 40000 after the gain of 2, so the limiter is at work across the block borders.
// Equal output then proves that the meter level and the smoothed gain carry over between calls.
// Pieces of 1000 values hold 500 whole stereo frames; an odd length would split one.
TEST(LevelLimiterTest, StereoGainPerFrameAndLongBlocksInPieces) {
  LimiterContext whole = MakeLimiter(16000, 2, 2, 1, 2.0f);
  LimiterContext pieces = whole;
  std::vector<std::int16_t> in(5000), out1(5000), out2(5000);
  for (int i = 0; i < 5000; ++i) in[i] = static_cast<std::int16_t>(20000 * std::sin(i * 0.01));
  const std::int16_t* inputs[] = {in.data()};
  LimiterProcess(&whole, inputs, 5000, out1.data(), nullptr);
  for (int off = 0; off < 5000; off += 1000) {
    const std::int16_t* part[] = {in.data() + off};
    LimiterProcess(&pieces, part, 1000, out2.data() + off, nullptr);
  }
  EXPECT_EQ(out1, out2);
  EXPECT_EQ(whole.smoothedGain, pieces.smoothedGain);
}

TEST(LevelLimiterTest, InitRefusesOtherRates) {
  LimiterContext c = MakeLimiter(16000, 1, 0, 1, 1.0f);
  EXPECT_EQ(LimiterInit(&c, 44100, 2, 1.0f, 1.0f), -1);
  // The refused call must leave each of these as MakeLimiter set it, so a caller can go on using
  // the context.
  EXPECT_EQ(c.sampleRate, 16000);
  EXPECT_EQ(c.channels, 1);
  EXPECT_EQ(c.curveSet, 0);
  EXPECT_EQ(LimiterInit(&c, 8000, 2, 1.5f, 1.0f), 0);
  EXPECT_EQ(c.curveSet, 2);
  EXPECT_EQ(c.inputCount, 2);
  LimiterHandle handle;
  LimiterCreate(&handle);
  ASSERT_NE(handle.context, nullptr);
  EXPECT_EQ(handle.context->sampleRate, 48000);
  EXPECT_EQ(handle.context->curveSet, 1);
  EXPECT_EQ(handle.context->smoothedGain, 1.0f);
  LimiterFree(&handle);
}

// Blocks whose levels stay below the first knee leave the samples as they are; the limiter may
// then skip its gain stage. Block by block, a context on which that is allowed must give the
// same samples and gain as one held on the full stage (a requested tap keeps it there),
// through quiet blocks, blocks just around the knee, loud ones and the release after them.
TEST(LevelLimiterTest, BlocksBelowTheKneeComeOutBitExactAsOnTheFullStage) {
  struct Case {
    const char* what;
    int channels, curveSet, inputs;
    float gain;
    float meterLevel;  // where the meter stands before the first block
  };
  const Case cases[] = {
      {"the data observer's volume stage at unity, stereo", 2, 3, 1, 1.0f, -150.0f},
      {"the data observer's two-input mix, stereo", 2, 1, 2, 1.0f, -150.0f},
      {"a mono stage at twice the level", 1, 2, 1, 2.0f, -150.0f},
      {"a mono stage at half the level", 1, 3, 1, 0.5f, -150.0f},
      {"a meter still above the knee from an earlier block", 2, 3, 1, 1.0f, -1.0f},
  };
  // Per 20-ms block, the sine's amplitude: the knee (-4.5 dB) is near 19500.
  const int amplitudes[] = {3000, 0, 12000, 19400, 19700, 30000, 3000,  3000,
                            8000, 0, 25000, 100,   500,   19000, 16000, 2000};
  constexpr int kBlock = 1920;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    LimiterContext fast = MakeLimiter(48000, k.channels, k.curveSet, k.inputs, k.gain);
    fast.meter.level = k.meterLevel;
    // The copy is taken after the meter level is set, so both contexts start equal and differ only
    // in the tap request.
    LimiterContext full = fast;
    full.tapSelect = 3;
    std::vector<float> tap(kBlock);
    // The phase runs on through all blocks of a case, so each amplitude change meets the sine
    // where the last block left it.
    int phase = 0;
    for (int b = 0; b < static_cast<int>(std::size(amplitudes)); ++b) {
      std::vector<std::int16_t> in(kBlock), quiet(kBlock, 0), out1(kBlock), out2(kBlock);
      for (int i = 0; i < kBlock; ++i, ++phase) {
        in[i] = static_cast<std::int16_t>(amplitudes[b] * std::sin(phase * 0.013));
      }
      // The two-input case gets silence as its second input, so its sum is the same sine as in the
      // other cases.
      const std::int16_t* inputs[] = {in.data(), quiet.data()};
      LimiterProcess(&fast, inputs, kBlock, out1.data(), nullptr);
      LimiterProcess(&full, inputs, kBlock, out2.data(), tap.data());
      ASSERT_EQ(out1, out2) << "block " << b;
      ASSERT_EQ(fast.smoothedGain, full.smoothedGain) << "block " << b;
    }
  }
}

// Above unity the limiter still holds the output under its ceiling, while a quiet block at the
// same gain comes out exactly scaled.
TEST(LevelLimiterTest, GainAboveUnityStillLimits) {
  LimiterContext c = MakeLimiter(48000, 2, 3, 1, 4.0f);
  constexpr int kBlock = 1920;
  std::vector<std::int16_t> in(kBlock), out(kBlock);
  const std::int16_t* inputs[] = {in.data()};
  // Scaled by 4 the peak is 8000, well under the knee near 19500, so the gain stays at 1 and the
  // products are exact.
  for (int i = 0; i < kBlock; ++i) in[i] = static_cast<std::int16_t>(2000 * std::sin(i * 0.013));
  LimiterProcess(&c, inputs, kBlock, out.data(), nullptr);
  for (int i = 0; i < kBlock; ++i) ASSERT_EQ(out[i], 4 * in[i]) << i;
  for (int i = 0; i < kBlock; ++i) in[i] = static_cast<std::int16_t>(12000 * std::sin(i * 0.013));
  // The context keeps its gain between calls, so repeating the block lets it settle; only the
  // second half of the last round is then measured.
  for (int round = 0; round < 3; ++round) LimiterProcess(&c, inputs, kBlock, out.data(), nullptr);
  int peak = 0;
  for (int i = kBlock / 2; i < kBlock; ++i) peak = std::max(peak, std::abs(int{out[i]}));
  // 4 x 12000 would clip; the curve holds the settled output well under full scale.
  EXPECT_LE(peak, 28000);
  EXPECT_GT(peak, 20000);
  EXPECT_LT(c.smoothedGain, 0.6f);
}
