// The gain control: its building blocks (the compression curve's knees, the weighting core's
// constants and A-weighting response, the peak hold and the noise-floor tracker, the pitch
// estimator, the noise model's Burg fit) and the whole control on recorded speech and noise,
// with the owner's pre-gain applied as the pre-processing node applies it.

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "libSpeechEngine/dsp/Agc.h"
#include "libSpeechEngine/dsp/FrameEnergy.h"
#include "libSpeechEngine/dsp/SpeechLevel.h"
#include "tests/peer/audio/Corpus.h"

namespace VELM_AACLIB_SDK {
namespace {

// Checks the gain control from the inside out. The first tests call single stages with hand-made
// input and compare their numbers with worked values. The later ones run the complete control in a
// closed loop through AgcRun: a limiter applies the gain word left by the previous block,
// AgcProcess analyses the amplified signal and writes the next gain word, and the tests follow
// that word in dB. Blocks must therefore arrive in order on one AgcRun, and a gain decision is
// heard one block later. Speech comes from a corpus that is loaded once and rescaled per test.
TEST(AgcCurve, FourKneeCurvesMatchTheirKnees) {
  struct Case {
    const char* name;
    std::int32_t flags, mode, variant, width;
    float level;
    // Each pair is an input level and its output level in dB, so the difference is the gain at
    // that knee: -24.909 to -22.409 is 2.5 dB, and -47 to -47 leaves the level alone.
    std::vector<std::pair<float, float>> knees;
    float ceiling;
  };
  const Case cases[] = {
      {"variant 1 at -45", 4, 0, 1, 0, -45.0f,
       {{-47.0f, -47.0f}, {-43.57f, -42.28f}, {-24.909f, -22.409f}, {-6.0f, -3.0f}}, -1.2f},
      // Clamped to -69; a target below -49.5 caps knee 2 at 7 dB above its input level.
      {"variant 1 at -80", 4, 0, 1, 0, -80.0f,
       {{-71.0f, -71.0f}, {-67.57f, -66.28f}, {-37.7913f, -30.7913f}, {-6.0f, -3.0f}}, -1.2f},
      {"variant 2 at -45", 4, 0, 2, 0, -45.0f,
       {{-42.0f, -42.0f}, {-35.57f, -33.98f}, {-24.8942f, -22.3942f}, {-10.0f, -10.0f}}, -1.2f},
      {"single knee", 8, 0, 0, 0, -45.0f, {{-1.8f, -1.8f}}, 0.0f},
      {"single alternative knee", 8 | 0x100, 0, 0, 0, -45.0f, {{-15.0f, -3.1f}}, -1.2f},
      {"mode 2 overrides the flags", 4, 2, 1, 0, -50.0f, {{-36.0f, -36.0f}}, -36.0f + 0.03f * 36.0f},
      {"mode 1", 0, 1, 0, 0, -20.0f, {{-20.0f, -20.0f}}, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LimiterContext ctx;
    AgcBuildCurve(&ctx, c.flags, c.mode, c.variant, c.width, c.level);
    // This stops the test on a mismatch, because the loop below indexes the knees by the expected
    // count.
    ASSERT_EQ(ctx.kneeCount, static_cast<int>(c.knees.size()));
    for (std::size_t j = 0; j < c.knees.size(); ++j) {
      EXPECT_NEAR(ctx.kneePoints[j][0], c.knees[j].first, 1e-3) << "knee " << j;
      EXPECT_NEAR(ctx.kneePoints[j][1], c.knees[j].second, 1e-3) << "knee " << j;
    }
    EXPECT_NEAR(ctx.ceiling, c.ceiling, 1e-4);
    EXPECT_EQ(ctx.segKneeCount, ctx.kneeCount) << "the limiter segments were rebuilt";
  }
}

TEST(AgcCurve, WideRangeKeepsKneesOrdered) {
  LimiterContext ctx;
  AgcBuildCurve(&ctx, 4, 0, 1, kAgcWideRange, -60.0f);
  for (int j = 0; j + 1 < ctx.kneeCount; ++j) {
    // The comparison is strict, so two knees that fall on the same input level fail as well.
    EXPECT_LT(ctx.kneePoints[j][0], ctx.kneePoints[j + 1][0]) << "knee " << j;
  }
}

// Gain in dB of the running filter on a sine of f Hz (the first half second settles).
double AgcSineGainDb(BandFilter* filter, double f, int fs) {
  // Clears the filter history, so that successive measurements on one filter do not influence each
  // other.
  BandFilterReset(filter);
  std::vector<std::int16_t> in(fs), out(fs);
  for (int i = 0; i < fs; ++i) {
    in[i] = static_cast<std::int16_t>(8000.0 * std::sin(2.0 * 3.14159265358979 * f * i / fs));
  }
  BandFilterProcess(filter, in.data(), fs, out.data());
  double ein = 0, eout = 0;
  // The second half of a one-second signal is 0.5 s, which holds whole periods at the test
  // frequencies (50 of them at 100 Hz), so the energy ratio has no error from a cut period.
  for (int i = fs / 2; i < fs; ++i) {
    ein += double(in[i]) * in[i];
    eout += double(out[i]) * out[i];
  }
  return 10.0 * std::log10(eout / ein);
}

TEST(AgcWeighting, ConstantsAndAWeightingResponse) {
  auto core = std::make_unique<AgcWeightingCore>();
  core->sampleRate = 48000;
  core->channels = 2;
  core->timeConstantMs = 500.0f;
  AgcSetConstants(core.get());
  EXPECT_EQ(core->timeConstantMs, 300.0f);
  // The window covers the limited 300 ms and not the requested 500, counted over both channels:
  // 48000 x 2 x 0.3 = 28800.
  EXPECT_EQ(core->windowLength, 48000 * 2 * 3 / 10);
  EXPECT_NEAR(core->targetAmplitude, 184.3f, 0.05f);

  // A second core leaves the channel count and time constant at their defaults, as the response
  // depends on the rate.
  auto mono = std::make_unique<AgcWeightingCore>();
  mono->sampleRate = 48000;
  AgcSetConstants(mono.get());
  EXPECT_NEAR(AgcSineGainDb(&mono->aWeighting, 1000.0, 48000), 0.0, 0.2);
  EXPECT_NEAR(AgcSineGainDb(&mono->aWeighting, 100.0, 48000), -19.1, 0.5);
  EXPECT_NEAR(AgcSineGainDb(&mono->aWeighting, 10000.0, 48000), -2.5, 1.5);
  // At 16 kHz the upper corner sits below Nyquist and 1 kHz stays at unity.
  mono->sampleRate = 16000;
  // Writing sampleRate does not touch the filter by itself; the constants have to be set again
  // before the response at the new rate is measured.
  AgcSetConstants(mono.get());
  EXPECT_NEAR(AgcSineGainDb(&mono->aWeighting, 1000.0, 16000), 0.0, 0.3);
}

TEST(AgcTrackers, PeakHoldAndNoiseFloor) {
  float values[kAgcPeakHoldWindow] = {};
  float hold = -20.0f;
  std::int32_t index = 5;
  AgcPeakHold(&hold, &index, values, -10.0f);
  EXPECT_EQ(hold, -10.0f);
  EXPECT_EQ(index, 0) << "a new peak restarts the window";
  // After the restart one full window of lower values passes. The hold then drops from -10 to -30,
  // the largest value in that window, and not to the latest value of -50.
  for (int i = 0; i < kAgcPeakHoldWindow; ++i) AgcPeakHold(&hold, &index, values, i == 7 ? -30.0f : -50.0f);
  EXPECT_EQ(hold, -30.0f) << "a full window falls to its maximum";
  for (int i = 0; i < kAgcPeakHoldWindow; ++i) AgcPeakHold(&hold, &index, values, -120.0f);
  EXPECT_EQ(hold, -100.0f) << "never below -100";

  float floorValues[120] = {};
  float floor = -60.0f;
  std::int32_t floorIndex = 0;
  // The input lies 15 dB above the floor, but one window of 120 values may lift it by 7 dB only:
  // -60 + 7 = -53.
  for (int i = 0; i < 120; ++i) AgcNoiseFloorTrack(&floor, &floorIndex, floorValues, 120, -45.0f);
  EXPECT_EQ(floor, -53.0f) << "rises at most 7 dB per window";
}

TEST(AgcDecisions, PresetsAndGainSteps) {
  AgcPresetMembers p;
  // A marker set beforehand shows whether the preset writes this member. The same object is reused
  // below, so members a preset skips keep their earlier values.
  p.member6 = 9.0f;
  AgcPreset(&p, 0.1f);
  EXPECT_EQ(p.member1, 400);
  EXPECT_EQ(p.member6, 9.0f) << "the low preset keeps members 6 and 7";
  AgcPreset(&p, 0.6f);
  EXPECT_EQ(p.member1, 420);
  EXPECT_EQ(p.member7, 1.08f);
  AgcPreset(&p, 0.3f);
  EXPECT_EQ(p.member3, 60);

  struct Case {
    std::int16_t mode;
    float x, y, gain;
    // Expected results of AgcGainDecision and AgcGainDecisionWide for the same inputs; they differ
    // where the two use different limits or factors.
    float narrow, wide;
  };
  // Ranges 0..1, so r1 = r2 = x.
  const Case cases[] = {
      {0x2, 0.1f, 0.4f, 2.0f, 1.08f, 1.0f},   // narrow: y < 0.45; wide: y not below 0.4
      {0x2, 0.3f, 0.3f, 2.0f, 1.05f, 1.05f},
      {0x2, 0.6f, 0.1f, 2.0f, 1.13f, 1.05f},
      {0x2, 0.6f, 0.3f, 2.0f, 1.0f, 1.0f},
      {0x10, 0.6f, 0.1f, 2.0f, 1.2f, 1.05f},
      {0x10, 0.3f, 0.3f, 2.0f, 1.05f, 1.005f},
      {0x4, 0.6f, 0.2f, 2.0f, 1.155f, 1.155f},  // 1.05 x 1.1
      {0x4, 0.3f, 0.3f, 2.0f, 1.1f, 1.1f},
      {0x8, 0.3f, 0.05f, 2.0f, 1.3915f, 1.05f},  // 1.15 x 1.1 x 1.1
      {0x8, 0.3f, 0.05f, 1.0f, 1.0f, 1.0f},      // unity gain answers 1.0
      {0x2, 0.6f, 0.1f, 0.5f, 1.0f, 1.0f},       // u = 0 picks the 1.0 of each pair
      {0, 0.3f, 0.05f, 2.0f, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    // A new state per row supplies the default ranges and keeps one row's decision from affecting
    // the next.
    AgcDecisionState st;
    st.mode = c.mode;
    EXPECT_NEAR(AgcGainDecision(&st, c.x, c.y, c.gain), c.narrow, 1e-5) << c.mode << " " << c.x << " " << c.y;
    EXPECT_NEAR(AgcGainDecisionWide(&st, c.x, c.y, c.gain), c.wide, 1e-5) << c.mode << " " << c.x << " " << c.y;
  }
}

TEST(AgcNoiseModel, BurgFitRecoversAnAr2Process) {
  // x[n] = 1.3 x[n-1] - 0.6 x[n-2] + white noise: the error filter is (1, -1.3, 0.6).
  std::vector<std::int16_t> x(16000);
  std::uint32_t seed = 2024;
  double y1 = 0, y2 = 0;
  for (auto& v : x) {
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits of the seed are scaled to [-0.5, 0.5), a uniform distribution with variance
    // 1/12. With the factor 1000 the driving power is 1000000 / 12, about 83333, which the fit has
    // to return.
    const double w = static_cast<double>(seed >> 8) / (1 << 24) - 0.5;
    const double y = 1.3 * y1 - 0.6 * y2 + 1000.0 * w;
    // The recursion keeps its history in double, so the rounding to 16 bits does not feed back
    // into the process. The older value has to be moved before the newer one is overwritten.
    y2 = y1;
    y1 = y;
    v = static_cast<std::int16_t>(y);
  }
  // Order 20 needs 21 entries: the leading 1 and twenty coefficients.
  double a[21];
  const double err = AgcBurgFit(x.data(), static_cast<int>(x.size()), 2, a);
  EXPECT_EQ(a[0], 1.0);
  EXPECT_NEAR(a[1], -1.3, 0.05);
  EXPECT_NEAR(a[2], 0.6, 0.05);
  EXPECT_NEAR(err, 1000.0 * 1000.0 / 12.0, 1000.0 * 1000.0 / 12.0 * 0.1) << "the driving noise power";
  // A higher order adds coefficients near zero.
  AgcBurgFit(x.data(), static_cast<int>(x.size()), 20, a);
  EXPECT_NEAR(a[1], -1.3, 0.05);
  for (int k = 3; k <= 20; ++k) EXPECT_NEAR(a[k], 0.0, 0.05) << k;
  // Silence has no energy to normalise by, so the fit must answer zero. The array still holds the
  // previous result near -1.3, which shows that a[1] really is rewritten.
  std::vector<std::int16_t> silent(100);
  EXPECT_EQ(AgcBurgFit(silent.data(), 100, 4, a), 0.0);
  EXPECT_EQ(a[1], 0.0);
}

TEST(AgcPitch, PeriodicQuietAndNoise) {
  auto st = std::make_unique<FrameEnergyState>();
  FrameEnergyInit(st.get(), 1000.0f, 30.0f, 0.62f);
  std::vector<std::int16_t> frame(160);
  // A 100-Hz pulse train at 8000 Hz (period 80): after two frames the history holds it.
  int lag = 0;
  for (int f = 0; f < 4; ++f) {
    // The running index f * 160 + i keeps the pulses 80 samples apart across frame borders; each
    // pulse is 4 samples wide.
    for (int i = 0; i < 160; ++i) frame[i] = ((f * 160 + i) % 80) < 4 ? 8000 : 0;
    lag = FrameEnergyAnalyze(st.get(), frame.data());
  }
  EXPECT_TRUE(lag == 80 || lag == 40 || lag == 20) << lag;  // shorter multiples may win
  EXPECT_GT(st->score, 1.5f);
  // A constant frame is quiet once the filters have rung out (the mean is removed).
  std::fill(frame.begin(), frame.end(), 3);
  // The early frames may still contain the end of the pulse train, so the result of the third one
  // is what counts.
  for (int f = 0; f < 3; ++f) lag = FrameEnergyAnalyze(st.get(), frame.data());
  EXPECT_EQ(lag, 0);
  EXPECT_EQ(st->score, 0.0f);
  std::uint32_t seed = 1;
  for (int f = 0; f < 3; ++f) {
    for (auto& v : frame) {
      seed = seed * 1664525u + 1013904223u;
      v = static_cast<std::int16_t>(static_cast<int>((seed >> 16) % 8001) - 4000);
    }
    lag = FrameEnergyAnalyze(st.get(), frame.data());
  }
  EXPECT_EQ(lag, 0) << "white noise is not periodic";
  // The limit equals the 0.62 given to FrameEnergyInit above.
  EXPECT_LT(st->score, 0.62f);
}

TEST(AgcState, SceneCodesAndBounds) {
  struct Row {
    int scene, flags;
    // The bounds are dB values turned into factors: 18 dB gives 10^(18/20) = 7.943. The last two
    // rows show the limits: 50 dB ends at 63.096, which is 36 dB, a minimum of -6 dB still gives
    // 1.0, and a minimum of 20 above a maximum of 12 yields 3.981 for both.
    float maxDb, minDb;
    int code;
    float low, high;
  };
  const Row rows[] = {
      {10, kAgcFlagFourKnees, 18, 0, 8, 1.0f, 7.943f},  {-30, kAgcFlagSingleKnee, 18, 0, 88, 0.013f, 1.0f},
      {-20, 0, 18, 0, 8, 1.0f, 7.943f},                  {-1, kAgcFlagFourKnees, 18, 0, 48, 0.013f, 1.0f},
      {0, kAgcFlagFourKnees, 50, -6, 0, 1.0f, 63.096f},  {0, kAgcFlagFourKnees, 12, 20, 0, 3.981f, 3.981f},
  };
  // One state serves all rows, so AgcInit has to derive the code and both gains anew from the four
  // fields; anything left from the previous row would fail the next.
  auto st = std::make_unique<AgcState>();
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.scene << " " << r.flags);
    st->scene = r.scene;
    st->flags = r.flags;
    st->maxGainDb = r.maxDb;
    st->minGainDb = r.minDb;
    AgcInit(st.get());
    EXPECT_EQ(st->sceneCode, r.code);
    EXPECT_NEAR(st->gainLow, r.low, 1e-3);
    EXPECT_NEAR(st->gainHigh, r.high, 1e-3);
    EXPECT_NEAR(st->core.targetAmplitude, 184.3f, 0.05f);
  }
}

// The owner's part: the gain word of the last block applied through a pre-gain limiter, then
// the gain control.
class AgcRun {
 public:
  AgcRun() : st_(std::make_unique<AgcState>()) {
    // The rate has to be in place before AgcInit, which sets up the state from its fields.
    st_->sampleRate = 16000;
    AgcInit(st_.get());
    LimiterInit(&pre_, 16000, 1, 1.0f, 1.0f);
    // The curve set is chosen after LimiterInit and before LimiterReset; keep this order when
    // changing the set-up.
    pre_.curveSet = 2;
    LimiterReset(&pre_);
    pre_.inputCount = 1;
  }
  void Block(const std::int16_t* in, int n, std::int16_t* out) {
    // The gain word uses 65535 for unity and may exceed it: 131070 is a factor of 2, about 6 dB.
    // At this point it still holds the decision of the previous block.
    pre_.inputGains[0] = static_cast<float>(rec_.gainWord) / 65535.0f;
    // This buffer limits n to 320 samples, 20 ms at 16 kHz; shorter blocks are fine.
    std::int16_t gained[320];
    const std::int16_t* inputs[1] = {in};
    LimiterProcess(&pre_, inputs, n, gained, nullptr);
    AgcProcess(st_.get(), gained, n, out, &settings_, &rec_);
  }
  float GainDb() const { return 20.0f * std::log10(static_cast<float>(rec_.gainWord) / 65535.0f); }
  AgcState* state() { return st_.get(); }

 private:
  std::unique_ptr<AgcState> st_;
  LimiterContext pre_;
  AgcSettings settings_;
  AgcGainRecord rec_;
};

peer::audio::Samples AgcSpeechAt(double activeDbfs) {
  // The corpus is loaded and resampled on the first call and kept until the process ends. After a
  // load error the cached signal is empty, and callers check for that.
  static peer::audio::Samples* speech16 = [] {
    auto* s = new peer::audio::Samples;
    peer::audio::Samples corpus;
    const std::string error = peer::audio::loadSpeechCorpus(&corpus);
    if (!error.empty()) {
      ADD_FAILURE() << error;
      return s;
    }
    *s = peer::audio::resample(corpus, 48000, 16000);
    return s;
  }();
  // Works on a copy, so the scaling for one level does not alter the cached signal for the next.
  peer::audio::Samples x = *speech16;
  if (x.empty()) return x;
  const peer::audio::Segments seg = peer::audio::markSegments(x, 16000);
  const double now = peer::audio::segmentLevelDb(x, seg, true, 0, 0);
  // The gain closes the gap between measured and wanted level: from -25 to -40 dBFS it is
  // 10^(-15/20), about 0.18.
  const double g = std::pow(10.0, (activeDbfs - now) / 20.0);
  // Scaling up can push peaks beyond 16 bits, so the value is limited before the cast, which would
  // otherwise wrap.
  for (auto& v : x) v = static_cast<std::int16_t>(std::clamp(std::lround(v * g), -32768L, 32767L));
  return x;
}

TEST(AgcSpeech, QuietSpeechIsRaisedLoudSpeechIsNot) {
  struct Case {
    double activeDbfs;
    float minGainDb, maxGainDb;
  };
  // Quiet speech must gain 6 to 18 dB. For loud speech the -60 leaves the lower side practically
  // open, and the limit of 3 dB is the real check.
  for (const Case& c : {Case{-40.0, 6.0f, 18.0f}, Case{-10.0, -60.0f, 3.0f}}) {
    SCOPED_TRACE(c.activeDbfs);
    const peer::audio::Samples x = AgcSpeechAt(c.activeDbfs);
    ASSERT_FALSE(x.empty());
    AgcRun run;
    std::int16_t out[320];
    float gainAt5s = 0.0f, maxGain = -100.0f;
    int clipped = 0;
    // At most 500 blocks of 20 ms, or 10 s, are used; block 249 is the last one of the first 5 s.
    const int blocks = static_cast<int>(std::min<std::size_t>(x.size() / 320, 500));
    for (int b = 0; b < blocks; ++b) {
      run.Block(x.data() + b * 320, 320, out);
      for (std::int16_t v : out) clipped += (v == 32767 || v == -32768) ? 1 : 0;
      maxGain = std::max(maxGain, run.GainDb());
      if (b == 249) gainAt5s = run.GainDb();
    }
    std::printf("agc: speech at %.0f dBFS: gain %.1f dB after 5 s, at most %.1f dB\n",
                c.activeDbfs, gainAt5s, maxGain);
    EXPECT_GE(gainAt5s, c.minGainDb);
    EXPECT_LE(maxGain, c.maxGainDb);
    EXPECT_EQ(clipped, 0);
  }
}

TEST(AgcSpeech, NoiseAloneIsNotRaised) {
  const peer::audio::Samples noise =
      peer::audio::whiteNoise(16000 * 10, 17, 32768.0 * std::pow(10.0, -55.0 / 20.0));
  AgcRun run;
  std::int16_t out[320];
  float maxGain = -100.0f;
  // Here b counts samples, not blocks, and the condition admits whole blocks only.
  for (std::size_t b = 0; b + 320 <= noise.size(); b += 320) {
    run.Block(noise.data() + b, 320, out);
    maxGain = std::max(maxGain, run.GainDb());
  }
  EXPECT_LE(maxGain, 3.0f);
}

TEST(AgcSpeech, LoudBurstDropsTheGainAtOnce) {
  const peer::audio::Samples x = AgcSpeechAt(-40.0);
  ASSERT_FALSE(x.empty());
  AgcRun run;
  std::int16_t out[320];
  // Six seconds of quiet speech raise the gain first; this reads 96000 samples, so the corpus must
  // be at least that long.
  for (int b = 0; b < 300; ++b) run.Block(x.data() + b * 320, 320, out);
  const float before = run.GainDb();
  // Without a raised gain the drop checked below would mean nothing, so the test stops here.
  ASSERT_GE(before, 6.0f);
  // 10 ms of a -3 dBFS tone.
  std::int16_t burst[160];
  for (int i = 0; i < 160; ++i) {
    // The peak of 23197 is 32768 x 10^(-3/20), and 10 ms hold five periods of 500 Hz.
    burst[i] = static_cast<std::int16_t>(23197.0 * std::sin(2 * 3.14159265 * 500.0 * i / 16000.0));
  }
  // The burst itself still passes with the old gain, but AgcProcess replaces the gain word in this
  // same call, so GainDb already shows the reaction.
  run.Block(burst, 160, out);
  EXPECT_LT(run.GainDb(), before - 3.0f) << "within the 10-ms block";
}

TEST(AgcNoiseModel, FittedAfterFiftyQuietBlocks) {
  // -65 dBFS: below the speech decision's lowest threshold.
  const peer::audio::Samples noise = peer::audio::whiteNoise(16000 * 3, 3, 18.4);
  AgcRun run;
  std::int16_t out[320];
  // Three seconds make 150 blocks, three times the fifty the fit is expected to need.
  for (std::size_t b = 0; b + 320 <= noise.size(); b += 320) run.Block(noise.data() + b, 320, out);
  EXPECT_EQ(run.state()->modelFitted, 1);
  EXPECT_EQ(run.state()->core.generator.mode, 10);
  // The leading denominator coefficient is exactly 1, the same normalisation that AgcBurgFit gives
  // a[0].
  EXPECT_EQ(run.state()->modelDen[0], 1.0f);
}

}  // namespace
}  // namespace VELM_AACLIB_SDK
