// The spectral frame processor on synthetic signals: delay, silence, DC, the suppression limit,
// the noise tracker's start, echo mode's double-talk hysteresis and comfort noise, and the
// 48-kHz re-blocking.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "libSpeechEngine/dsp/FftFrameProc.h"

using namespace VELM_AACLIB_SDK;

namespace {

// Drives the spectral frame processor with seeded noise, constants and silence, then checks its
// output samples and the state fields it leaves behind. Processor builds an instance, and Process
// feeds it a whole signal, while tests that watch counters or flags call FftFrameProcess
// themselves so that one call is one frame. State carries over between the calls on one instance,
// so frame order matters, and a case that must begin from scratch builds a new one. PeakLag and
// Energy turn the output into a delay or a level to compare with the limits.
std::unique_ptr<FftFrameProc> Processor(int rate, int ms) {
  auto s = std::make_unique<FftFrameProc>();
  FftFrameProcInit(s.get(), rate, ms);
  return s;
}

// Both ends of the distribution are inclusive, so the amplitude must not exceed 32767 or the cast
// would change values. The fixed seed repeats the same samples on each run, which the numeric
// limits below depend on.
std::vector<std::int16_t> Noise(int n, int amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  std::vector<std::int16_t> x(n);
  for (auto& v : x) v = static_cast<std::int16_t>(d(rng));
  return x;
}

// Runs whole frames (or 960-sample calls at 48 kHz) and returns the output.
std::vector<std::int16_t> Process(FftFrameProc* s, const std::vector<std::int16_t>& in,
                                  bool keepNoise = true) {
  // Only whole steps are run; a remainder shorter than one step is never processed and stays zero
  // in the output.
  const int step = s->sampleRate == 48000 ? 960 : s->frameLength;
  std::vector<std::int16_t> out(in.size());
  for (size_t off = 0; off + step <= in.size(); off += step) {
    // Written before each call rather than once, so whatever the previous call left in the field
    // has no effect.
    if (!keepNoise) s->noiseEstimation = 0;
    FftFrameProcRun(s, in.data() + off, nullptr, out.data() + off, step, nullptr);
  }
  return out;
}

// Brute-force cross-correlation. The first 4000 samples are skipped to keep the start-up out, and
// the strict comparison lets the smallest lag win a tie. Both vectors must have the same length,
// since only the output index is bounds-checked.
int PeakLag(const std::vector<std::int16_t>& in, const std::vector<std::int16_t>& out, int maxLag) {
  int best = 0;
  double bestCorr = -1;
  for (int lag = 0; lag <= maxLag; ++lag) {
    double c = 0;
    for (size_t i = 4000; i + lag < out.size(); ++i) c += static_cast<double>(in[i]) * out[i + lag];
    if (c > bestCorr) {
      bestCorr = c;
      best = lag;
    }
  }
  return best;
}

// A sum, not a mean: two results are comparable only over equally many samples.
double Energy(const std::vector<std::int16_t>& x, size_t from) {
  double e = 0;
  for (size_t i = from; i < x.size(); ++i) e += static_cast<double>(x[i]) * x[i];
  return e;
}

}  // namespace

// Below 48 kHz the expected delay is 0.6 of a frame: 16 kHz at 20 ms has 320 samples and a delay
// of 192. At 48 kHz the 576 staged samples come on top of 256, giving 832, still inside the
// 1000-lag search.
TEST(NsTest, DelayIsTheWindowOverlap) {
  struct Row {
    int rate, ms, delay;
  } rows[] = {{8000, 10, 48},   {8000, 20, 96},   {16000, 10, 96},       {16000, 20, 192},
              {32000, 10, 192}, {32000, 20, 384}, {48000, 20, 256 + 576}};
  for (const Row& r : rows) {
    auto s = Processor(r.rate, r.ms);
    std::vector<std::int16_t> in = Noise(r.rate, 8000, 7);  // one second
    std::vector<std::int16_t> out = Process(s.get(), in, false);
    EXPECT_EQ(PeakLag(in, out, 1000), r.delay) << r.rate << " Hz " << r.ms << " ms";
  }
}

TEST(NsTest, SilenceStaysSilentAndDcIsRemoved) {
  auto s = Processor(16000, 20);
  std::vector<std::int16_t> zeros(16000, 0);
  std::vector<std::int16_t> out = Process(s.get(), zeros);
  // The energy is a sum of squares, so exactly 0 means that no sample differs from zero.
  EXPECT_EQ(Energy(out, 0), 0.0);

  auto d = Processor(16000, 20);
  std::vector<std::int16_t> dc(32000, 1000);
  out = Process(d.get(), dc, false);
  double sum = 0;
  // Averages only the second of the two seconds, after the start has settled. The limit of 200 is
  // 20 % of the input level of 1000.
  for (size_t i = 16000; i < out.size(); ++i) sum += out[i];
  // The DC bin is always cleared; the window's tapered edges leak about 15 % of a constant into
  // the neighbouring bins, which stay.
  EXPECT_LT(std::fabs(sum / 16000.0), 200.0);
}

TEST(NsTest, NoiseIsSuppressedByAtMostTwentyDecibels) {
  for (int rate : {8000, 16000, 32000}) {
    auto s = Processor(rate, 20);
    std::vector<std::int16_t> in = Noise(rate * 4, 3000, 11);
    std::vector<std::int16_t> out = Process(s.get(), in);
    // Both energies start at two seconds, when the tracker has had time to learn the noise. The
    // signal is stationary, so the processing delay needs no alignment. A power ratio of 0.01 is
    // -20 dB; the lower limit leaves half a decibel of tolerance.
    const double db = 10 * std::log10(Energy(out, rate * 2) / Energy(in, rate * 2));
    EXPECT_LE(db, 0.5) << rate;
    EXPECT_GE(db, -20.5) << rate;
    EXPECT_LT(db, -6.0) << rate << ": stationary noise is suppressed";
  }
}

TEST(NsTest, TrackerStartsAfterTenFramesOverTheGateOrFromFrameFifty) {
  auto quiet = Processor(16000, 20);
  std::vector<std::int16_t> zeros(320, 0), out(320);
  for (int f = 1; f <= 59; ++f) {
    FftFrameProcess(quiet.get(), zeros.data(), nullptr, out.data());
    // Silence never opens the gate, so the counter stays 0 through frame 49, is 1 at frame 50 and
    // reaches 10 at frame 59.
    EXPECT_EQ(quiet->gateCounter, f < 50 ? 0 : f - 49) << f;
  }
  // The sixtieth frame shows that the counter stops at 10.
  FftFrameProcess(quiet.get(), zeros.data(), nullptr, out.data());
  EXPECT_EQ(quiet->gateCounter, 10);

  auto loud = Processor(16000, 20);
  std::vector<std::int16_t> noise = Noise(320 * 12, 8000, 3);
  for (int f = 0; f < 12; ++f) {
    FftFrameProcess(loud.get(), noise.data() + 320 * f, nullptr, out.data());
    // Here f counts from 0, so this covers the first nine frames, before the counter reaches 10.
    if (f < 9) {
      // Start-up: the estimate is the running maximum of the periodogram.
      EXPECT_EQ(loud->noiseEstimate[40], loud->minimum[40]) << f;
    }
  }
  // Twelve loud frames still give 10: counting began with the first frame and stopped at the
  // limit.
  EXPECT_EQ(loud->gateCounter, 10);
}

TEST(NsTest, DoubleTalkHysteresisAndComfortNoise) {
  auto s = Processor(16000, 20);
  s->suppressionMode = 1;
  std::vector<std::int16_t> x = Noise(320 * 400, 4000, 5), out(320);
  std::vector<std::int16_t> none(320, 0), echo(320);
  int f = 0;
  auto frame = [&](bool withEcho) {
    const std::int16_t* xi = x.data() + 320 * (f % 400);
    // The reference is the near-end frame times ten. A sample of 4000 would become 40000, so it is
    // clamped to 16 bits before the cast.
    for (int i = 0; i < 320; ++i)
      echo[i] = static_cast<std::int16_t>(std::clamp(10 * xi[i], -32768, 32767));
    s->noiseEstimation = 0;
    FftFrameProcess(s.get(), xi, withEcho ? echo.data() : none.data(), out.data());
    ++f;
  };
  for (int i = 0; i < 20; ++i) frame(false);
  ASSERT_EQ(s->doubleTalkState, 0);
  ASSERT_EQ(s->echoCancelled, 0);
  // Echo-dominated frames: the state turns after 61 in a row.
  int first = -1;
  // The frame lambda has already advanced f, so first is the one-based number of the frame that
  // set the flag. The bound ends the loop if the flag never turns, and the assertion then fails on
  // -1.
  while (first < 0 && f < 200) {
    frame(true);
    if (s->echoCancelled == 1) first = f;
  }
  ASSERT_GT(first, 0);
  while (s->doubleTalkState == 0 && f < first + 100) frame(true);
  // Counts both end frames: with the flag set at frame 25, the state must turn at frame 85, and 85
  // - 25 + 1 = 61.
  EXPECT_EQ(f - first + 1, 61);
  // Back to near-end frames: once the echo-loss has decayed, the state returns after 11.
  int cleared = -1;
  while (cleared < 0 && f < first + 300) {
    frame(false);
    if (s->echoCancelled == 0) cleared = f;
  }
  ASSERT_GT(cleared, 0);
  while (s->doubleTalkState == 1 && f < cleared + 100) frame(false);
  // Same inclusive count: cleared at frame 100, the state must return at frame 110.
  EXPECT_EQ(f - cleared + 1, 11);
  EXPECT_GE(s->lastNoiseIndexMin, 0);
  EXPECT_LE(s->lastNoiseIndexMax, 254);
}

TEST(NsTest, ComfortNoiseIndexRanges) {
  struct Row {
    int rate, top;
  } rows[] = {{8000, 508}, {16000, 254}, {32000, 127}, {48000, 127}};
  for (const Row& r : rows) {
    auto s = Processor(r.rate, 20);
    s->suppressionMode = 1;
    const int l = s->frameLength;
    std::vector<std::int16_t> x = Noise(l, 100, 1), ref = Noise(l, 100, 2), out(l);
    int highest = 0;
    for (int i = 0; i < 40; ++i) {
      FftFrameProcess(s.get(), x.data(), ref.data(), out.data());
      EXPECT_GE(s->lastNoiseIndexMin, 0);
      EXPECT_LE(s->lastNoiseIndexMax, r.top) << r.rate;
      highest = std::max(highest, s->lastNoiseIndexMax);
    }
    // Checks that the upper end is really reached, not merely respected. With integer division the
    // tolerance is 4 for a top of 127, 6 for 254 and 10 for 508, so the highest index must be at
    // least 123, 248 or 498.
    EXPECT_GE(highest, r.top - 2 * (r.top / 127 + 1)) << r.rate;
  }
}

TEST(NsTest, FortyEightKilohertzReblocksAndRefusesOthers) {
  auto s = Processor(48000, 20);
  std::vector<std::int16_t> in = Noise(960, 8000, 9), out(960, 7);
  FftFrameProcRun(s.get(), in.data(), nullptr, out.data(), 960, nullptr);
  // The first 576 samples come from the zero block staged at the start (a gain change spreads a
  // little of the first real samples' energy over the frame).
  int early = 0;
  for (int i = 0; i < 576; ++i) early = std::max(early, std::abs(static_cast<int>(out[i])));
  EXPECT_LT(early, 80);
  RecordProperty("early_peak", early);
  int second = 0;
  std::vector<std::int16_t> more = Noise(960, 8000, 10), out2(960, 7);
  FftFrameProcRun(s.get(), more.data(), nullptr, out2.data(), 960, nullptr);
  // The buffer was prefilled with 7, so a sample still holding 7 counts as not written.
  for (auto v : out2) second += v != 7 ? 1 : 0;
  EXPECT_EQ(second, 960) << "960 in, 960 out";

  // Processor does not report a refused configuration; it shows in the -1 from FftFrameProcess,
  // with the prefilled 5 left in place.
  for (auto [rate, ms] : {std::pair{44100, 20}, std::pair{48000, 10}, std::pair{16000, 30}}) {
    auto bad = Processor(rate, ms);
    std::vector<std::int16_t> frame(1024, 1), result(1024, 5);
    EXPECT_EQ(FftFrameProcess(bad.get(), frame.data(), nullptr, result.data()), -1);
    EXPECT_EQ(result[0], 5);
  }
}

TEST(NsTest, GainTableAndHelpers) {
  const float* table = FftFrameGainTable();
  EXPECT_EQ(table[0], 0.0f);
  EXPECT_EQ(table[512], 1.0f);
  // Entry 100 stands for the argument 1, so the expected gain is about 1.116.
  EXPECT_NEAR(table[100], std::exp(0.21938393 / 2), 1e-5);  // E1(1) = 0.219384
  const float three[] = {3, 1, 2}, four[] = {4, 1, 3, 2};
  EXPECT_EQ(MedianFloats(three, 3), 2.0f);
  // With an even count the upper of the two middle values is returned, 3 here, not their mean of
  // 2.5.
  EXPECT_EQ(MedianFloats(four, 4), 3.0f);
  EXPECT_EQ(SumFloats(four, 4), 10.0f);
  float spectrum[8] = {5, 6, 1, 1, 1, 1, 1, 1};
  const float gains[5] = {9, 2, 3, 4, 0.5f};
  // The spectrum is packed: slot 0 is DC, slot 1 the last bin, then pairs for the bins between. DC
  // is cleared despite its gain of 9, slot 1 becomes 6 * 0.5 = 3, and slots 2 and 7 take the gains
  // of bins 1 and 3.
  ApplyBinGains(spectrum, gains, 5);
  EXPECT_EQ(spectrum[0], 0.0f);
  EXPECT_EQ(spectrum[1], 3.0f);
  EXPECT_EQ(spectrum[2], 2.0f);
  EXPECT_EQ(spectrum[7], 4.0f);
  // The band weights of every table entry sum to 1 and follow the Bark rule.
  auto s = Processor(16000, 10);
  for (int i = 0; i < s->bandEntries; ++i) {
    EXPECT_NEAR(s->bandLeftWeight[i] + s->bandRightWeight[i], 1.0f, 1e-6) << i;
    EXPECT_LE(s->bandRight[i], 23) << i;
  }
  float ones[kFftFrameMaxBins], bands[kFftFrameBands], back[kFftFrameMaxBins];
  std::fill(ones, ones + kFftFrameMaxBins, 1.0f);
  BinsToBands(s.get(), ones, bands);
  float total = 0;
  for (float b : bands) total += b;
  EXPECT_NEAR(total, s->bins, 1e-3) << "every bin's power lands in the bands once";
  // Each bin mixes two bands with weights that sum to 1, so equal bands must come back unchanged.
  std::fill(bands, bands + kFftFrameBands, 0.5f);
  BandsToBins(s.get(), bands, back);
  for (int k = 0; k < s->bins; ++k) EXPECT_NEAR(back[k], 0.5f, 1e-6);
}
