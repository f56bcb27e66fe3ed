// The voice changer's pitch part: the shifter bank's block sizes for pure pitch shifts and tempo
// changes, the shifted pitch of a sawtooth, the tracker's period, jump rejection, silence and
// clamps, the melody table and the seeded random drawl.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "libSpeechEngine/dsp/VoicePitch.h"

using namespace VELM_AACLIB_SDK;

namespace {

// A sawtooth of `hz` at `rate`, interleaved over `channels`, continuing from sample `start`.
std::vector<std::int16_t> PitchSawtooth(int frames, int channels, int rate, double hz, long start) {
  // `frames` counts samples per channel, so the vector holds frames * channels values: 960 stereo
  // frames give 1920.
  std::vector<std::int16_t> x(static_cast<size_t>(frames * channels));
  for (int i = 0; i < frames; ++i) {
    // `t` is the phase in cycles since sample 0 of the whole signal. Passing call * frames as
    // `start` therefore joins consecutive blocks without a jump, which would otherwise disturb
    // period detection and shifting.
    const double t = static_cast<double>(start + i) * hz / rate;
    // The fractional part of `t` lies in [0, 1), so the value runs from -12000 up to just below
    // 12000 and drops back at each whole cycle. Sample 0 is -12000, not zero.
    const auto v = static_cast<std::int16_t>(12000.0 * (2.0 * (t - std::floor(t)) - 1.0));
    for (int c = 0; c < channels; ++c) x[static_cast<size_t>(i * channels + c)] = v;
  }
  return x;
}

// The settings have to be in the fields before PitchShifterConfigure is called, because that call
// receives nothing but the bank. The caller owns the returned bank.
std::unique_ptr<PitchShifterBank> MakePitchBank(int rate, int channels, float semitones, float tempo) {
  auto bank = std::make_unique<PitchShifterBank>();
  bank->rate = rate;
  bank->channels = channels;
  bank->semitones = semitones;
  bank->tempoPercent = tempo;
  bank->settingsOn = 1;
  PitchShifterConfigure(bank.get());
  return bank;
}

// Frequency of the strongest autocorrelation peak between 40 and 800 Hz.
double PitchFundamentalHz(const std::vector<std::int16_t>& x, int rate) {
  // A lag is a period in samples, so the highest frequency gives the shortest lag: at 16 kHz the
  // search covers lags 20 to 400.
  const int lo = rate / 800, hi = rate / 40;
  // Lags lo - 1 and hi + 1 are computed as well, so that the peak has a neighbour on both sides
  // even when it sits at an end of the range. Index hi + 1 needs hi + 2 entries.
  std::vector<double> r(static_cast<size_t>(hi + 2));
  for (int lag = lo - 1; lag <= hi + 1; ++lag) {
    double s = 0;
    // Starting at i = lag keeps the second index from going below zero. The sum is not normalised,
    // so longer lags add up fewer products, which favours the true period over its multiples.
    for (size_t i = static_cast<size_t>(lag); i < x.size(); ++i) s += double(x[i]) * x[i - static_cast<size_t>(lag)];
    r[static_cast<size_t>(lag)] = s;
  }
  int best = lo;
  for (int lag = lo; lag <= hi; ++lag) {
    // The strict comparison keeps the shorter lag when two are equal.
    if (r[static_cast<size_t>(lag)] > r[static_cast<size_t>(best)]) best = lag;
  }
  const double a = r[static_cast<size_t>(best - 1)], b = r[static_cast<size_t>(best)], c = r[static_cast<size_t>(best + 1)];
  // A parabola through the peak and its neighbours gives the fraction of a lag. With a = 8, b =
  // 10, c = 9 it is 0.5 * -1 / -3, about 0.17 towards the larger neighbour. Near 231 Hz at 16 kHz
  // one whole lag is worth about 3 Hz, too coarse for a 2 % tolerance.
  const double frac = 0.5 * (a - c) / (a - 2 * b + c);
  return rate / (best + frac);
}

TEST(PitchStageTest, PureShiftYieldsOneFrameAfterLeadingSilence) {
  const auto bank = MakePitchBank(16000, 1, 3.0f, 0.0f);
  std::vector<std::int16_t> out(kPitchStageCapacity);
  bool sawLeadingZeros = false, sawSignal = false;
  for (int call = 0; call < 50; ++call) {
    const auto x = PitchSawtooth(320, 1, 16000, 200, call * 320L);
    // Starting from -1 makes the test fail if the stage leaves the count unwritten.
    int produced = -1;
    VoiceChangePitchStage(bank.get(), x.data(), 320, out.data(), kPitchStageCapacity, &produced);
    ASSERT_EQ(produced, 320) << call;
    if (call == 0) sawLeadingZeros = out[0] == 0 && out[1] == 0;
    // The first calls are skipped because output starts with silence; after that one non-zero
    // sample at index 100 in some call is enough.
    if (call > 10) sawSignal = sawSignal || out[100] != 0;
  }
  EXPECT_TRUE(sawLeadingZeros);
  EXPECT_TRUE(sawSignal);
}

TEST(PitchStageTest, SlowTempoYieldsLessThenAboutNOverPointSix) {
  const auto bank = MakePitchBank(48000, 2, 0.0f, -40.0f);
  std::vector<std::int16_t> out(kPitchStageCapacity);
  // `n` counts values over both channels, 960 frames times 2, the same unit in which `produced` is
  // compared.
  const int n = 1920;
  int firstProduced = -1;
  long late = 0;
  for (int call = 0; call < 150; ++call) {
    const auto x = PitchSawtooth(960, 2, 48000, 150, call * 960L);
    int produced = -1;
    VoiceChangePitchStage(bank.get(), x.data(), n, out.data(), kPitchStageCapacity, &produced);
    // An odd count would split a stereo pair and swap the channels of whatever follows.
    ASSERT_EQ(produced % 2, 0);
    if (call == 0) firstProduced = produced;
    // The first 50 calls are left out so that the short start does not pull the average down; 100
    // calls remain, hence the division by 100 below.
    if (call >= 50) late += produced;
  }
  EXPECT_LT(firstProduced, n);
  // At 60 % speed the same input lasts 1 / 0.6 times as long: 1920 values become 3200 on average,
  // with 160 allowed either way.
  EXPECT_NEAR(static_cast<double>(late) / 100.0, n / 0.6, n / 0.6 * 0.05);
}

// 2.5 semitones is a factor of 2^(2.5 / 12), about 1.155, which takes 200 Hz to 231 Hz. The 70 %
// tempo change runs at the same time and must leave the pitch alone; plain faster playback would
// give 340 Hz instead.
TEST(PitchStageTest, TypeSevenMovesTwoHundredHertzToTwoThirtyOne) {
  const auto bank = MakePitchBank(16000, 1, 2.5f, 70.0f);
  std::vector<std::int16_t> out(kPitchStageCapacity), all;
  for (int call = 0; call < 150; ++call) {
    const auto x = PitchSawtooth(320, 1, 16000, 200, call * 320L);
    int produced = 0;
    VoiceChangePitchStage(bank.get(), x.data(), 320, out.data(), kPitchStageCapacity, &produced);
    // Only the first `produced` entries belong to this call; the rest of `out` is left from
    // earlier ones.
    if (call >= 30) all.insert(all.end(), out.begin(), out.begin() + produced);
  }
  // The 120 kept calls feed 38400 samples, and at 1.7 times the speed about 22600 come out, so
  // 8000 leaves ample room while still giving the autocorrelation many periods.
  ASSERT_GT(all.size(), 8000u);
  EXPECT_NEAR(PitchFundamentalHz(all, 16000), 231.0, 231.0 * 0.02);
}

TEST(PitchStageTest, UnconfiguredBankPassesFrames) {
  PitchShifterBank bank;
  const auto x = PitchSawtooth(320, 1, 16000, 200, 0);
  std::vector<std::int16_t> out(kPitchStageCapacity);
  int produced = 0;
  VoiceChangePitchStage(&bank, x.data(), 320, out.data(), kPitchStageCapacity, &produced);
  EXPECT_EQ(produced, 320);
  EXPECT_TRUE(std::equal(x.begin(), x.end(), out.begin()));
}

TEST(PitchTrackerTest, AnalyserFindsTheSawtoothPeriodAtEightKilohertz) {
  struct Case {
    int rate, channels, frameMs;
  } cases[] = {{16000, 1, 20}, {48000, 2, 20}, {44100, 2, 20}, {8000, 1, 10}, {32000, 1, 10}};
  for (const Case& c : cases) {
    auto t = std::make_unique<PitchTracker>();
    PitchTrackerConfigure(t.get(), c.rate);
    // Frame sizes follow the rate: 44100 Hz at 20 ms gives 882 frames per call, 8000 Hz at 10 ms
    // gives 80.
    const int frames = c.rate * c.frameMs / 1000;
    int p = 0;
    for (int call = 0; call < 30; ++call) {
      const auto x = PitchSawtooth(frames, c.channels, c.rate, 200, static_cast<long>(call) * frames);
      p = PitchTrackerAnalyse(t.get(), x.data(), frames * c.channels, c.channels);
    }
    // The period is in samples at 8 kHz whatever the input rate, so 200 Hz is 8000 / 200 = 40 in
    // all the cases. Only the last of 30 calls is checked, after the analyser has settled.
    EXPECT_NEAR(p, 40, 1) << c.rate << "/" << c.channels << "/" << c.frameMs;
  }
}

TEST(PitchTrackerTest, ModeOneRejectsAJumpAndSkipsTheNextBackwardCheck) {
  PitchTracker t;
  t.mode = 1;
  PitchTrackerSetMode(&t);
  // The decision runs one frame behind: frame i is decided when frame i + 1 arrives.
  const int periods[] = {50, 50, 50, 50, 50, 75, 75, 75};
  std::vector<int> decided;
  for (int p : periods) {
    PitchTrackerDecide(&t, p);
    // Entry 49 is the newest decision and older ones move down, so after each call it holds the
    // verdict on the frame before the one just passed in.
    decided.push_back(t.valid[49]);
  }
  EXPECT_EQ(decided[4], 50);
  EXPECT_EQ(decided[5], 0) << "the last 50 is 25 below its successor: rejected";
  EXPECT_EQ(t.jumpFlag, 1);
  EXPECT_EQ(decided[6], 75) << "the first 75 is 25 above its predecessor: the check is skipped";
  EXPECT_EQ(decided[7], 75);

  // Without the preceding rejection the same backward step is refused.
  PitchTracker fresh;
  fresh.mode = 1;
  PitchTrackerSetMode(&fresh);
  // Six calls decide five frames: the first 72 ends up in entry 49 and the last 50 in entry 48.
  for (int p : {50, 50, 50, 50, 72, 72}) PitchTrackerDecide(&fresh, p);
  EXPECT_EQ(fresh.valid[48], 50) << "22 below its successor is within the forward limit";
  EXPECT_EQ(fresh.valid[49], 0) << "22 above its predecessor, checked: rejected";
}

TEST(PitchTrackerTest, SilenceKeepsTheShiftAndModeFiveClamps) {
  PitchTracker t;
  t.mode = 1;
  PitchTrackerSetMode(&t);
  float shift = 0.0f;
  for (int i = 0; i < 20; ++i) shift = PitchTrackerDecide(&t, 50);
  EXPECT_FLOAT_EQ(t.meanPeriod, 50.0f);
  EXPECT_NE(shift, 0.0f);
  for (int i = 0; i < 10; ++i) {
    // The comparison is exact on purpose: a zero period has to return the stored shift itself, not
    // one that decays or is computed again.
    EXPECT_EQ(PitchTrackerDecide(&t, 0), shift);
    EXPECT_EQ(t.meanPeriod, 0.0f);
    EXPECT_EQ(t.run, 0);
  }

  PitchTracker low;
  low.mode = 5;
  PitchTrackerSetMode(&low);
  for (int i = 0; i < 60; ++i) shift = PitchTrackerDecide(&low, 147);
  EXPECT_GT(low.smooth5, 5.0f) << "the target is about 9";
  // The smoothed value is above 5 while the returned shift is -1.2, so the limit acts on the
  // result and not on the smoothing state.
  EXPECT_FLOAT_EQ(shift, -1.2f);

  // Through the bank: a silent frame leaves instance 0's shift where it was.
  const auto bank = MakePitchBank(16000, 1, 0.0f, 0.0f);
  auto tracker = std::make_unique<PitchTracker>();
  tracker->mode = 1;
  PitchTrackerSetMode(tracker.get());
  PitchTrackerConfigure(tracker.get(), 16000);
  for (int call = 0; call < 40; ++call) {
    const auto x = PitchSawtooth(320, 1, 16000, 200, call * 320L);
    PitchTrackerStep(tracker.get(), bank.get(), x.data(), 320, 1, 0.0f);
  }
  EXPECT_NE(bank->semitones, 0.0f);
  const std::vector<std::int16_t> silence(320, 0);
  // The decision lags a frame and the analyser's filters ring out first.
  for (int call = 0; call < 3; ++call) {
    PitchTrackerStep(tracker.get(), bank.get(), silence.data(), 320, 1, 0.0f);
  }
  // The reference is taken after three silent calls; taken earlier, it could still change while
  // the last voiced frames are being decided.
  const float held = bank->semitones;
  EXPECT_GT(held, 7.0f);
  for (int call = 0; call < 20; ++call) {
    PitchTrackerStep(tracker.get(), bank.get(), silence.data(), 320, 1, 0.0f);
    ASSERT_EQ(bank->semitones, held) << call;
    ASSERT_EQ(tracker->meanPeriod, 0.0f);
  }
}

TEST(PitchTrackerTest, MelodyHoldsItsStepsAndRepeats) {
  PitchShifterBank bank;
  PitchMelody m;
  PitchMelodyInit(&m);
  const float steps[8] = {2.0f, 5.0f, 7.0f, 1.0f, -3.0f, -5.0f, -6.0f, 6.0f};
  // The lengths add up to 210 calls: calls 0 to 29 give 2.0, calls 30 to 59 give 5.0, and call 210
  // must start again at 2.0, which the second round checks.
  const int lengths[8] = {30, 30, 20, 30, 20, 30, 30, 20};
  for (int round = 0; round < 2; ++round) {
    for (int row = 0; row < 8; ++row) {
      for (int k = 0; k < lengths[row]; ++k) {
        ASSERT_FLOAT_EQ(PitchMelodyStep(&m, &bank), steps[row]) << round << "/" << row << "/" << k;
        ASSERT_FLOAT_EQ(bank.semitones, steps[row]);
      }
    }
  }
}

TEST(PitchTrackerTest, SeededDrawlSlowsSevenFramesWithTwelveBetween) {
  const auto bank = MakePitchBank(16000, 1, 0.0f, 0.0f);
  auto tracker = std::make_unique<PitchTracker>();
  PitchTrackerConfigure(tracker.get(), 16000);
  PitchDrawl d;
  PitchDrawlInit(&d);
  std::vector<float> tempo;
  for (int call = 0; call < 1500; ++call) {
    const auto x = PitchSawtooth(320, 1, 16000, 180, call * 320L);
    PitchDrawlStep(&d, tracker.get(), bank.get(), x.data(), 320, 1);
    tempo.push_back(bank->tempoPercent);
  }
  // `gap` starts large so that the first slow-down, which has no predecessor, passes the distance
  // check.
  int runs = 0, run = 0, gap = 1000;
  for (size_t i = 0; i < tempo.size(); ++i) {
    if (tempo[i] == -27.0f) {
      if (run == 0) {
        EXPECT_GE(gap, 12) << i;
        ++runs;
      }
      ++run;
      gap = 0;
    } else {
      ASSERT_EQ(tempo[i], 0.2f) << i;
      // A run's length is checked when it ends, so one cut off by the last call is not judged.
      if (run != 0) EXPECT_EQ(run, 7) << i;
      run = 0;
      ++gap;
    }
  }
  // Each voiced frame past the pause starts a slow-down with probability 0.1.
  EXPECT_GT(runs, 20);
  // A slow-down and its pause take at least 7 + 12 = 19 calls, which bounds the count at about 78.
  // With a wait of some 9 more calls at probability 0.1 a cycle is about 28 calls, or roughly 53
  // runs, well inside both limits.
  EXPECT_LT(runs, 1500 / 19);
}

}  // namespace
