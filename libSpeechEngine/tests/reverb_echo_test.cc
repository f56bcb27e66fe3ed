// The reverberator and the echo unit: their derived delays and gains, impulse responses, stereo
// independence, per-frame ramped gains, pieces of long blocks, the pass-through cases and the
// LFO's phase over hours of running.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "libSpeechEngine/dsp/EchoUnit.h"
#include "libSpeechEngine/dsp/Reverberator.h"

using namespace VELM_AACLIB_SDK;

namespace {

// Fixes the all-pass delays and the reverb time and leaves the rest to the test. ReverbInit comes
// last because it derives the comb and all-pass values from the fields set before it.
std::unique_ptr<Reverberator> MakeVoiceReverb(int rate, int channels, int form, float dry, float wet) {
  auto r = std::make_unique<Reverberator>();
  r->dry = dry;
  r->wet = wet;
  r->allpassMs1 = 2.3f;
  r->allpassMs2 = 1.2f;
  r->reverbTimeMs = 1300;
  r->combForm = form;
  r->rate = rate;
  r->channels = channels;
  ReverbInit(r.get());
  return r;
}

// Six floats follow each other here, so a swapped pair would compile unnoticed: delay, depth, LFO
// rate, wet, feedback, dry. EchoInit must come after the fields, as it derives the delay in
// samples, the LFO step and the pass-through flag.
std::unique_ptr<EchoUnit> MakeEchoUnit(int rate, int channels, float delayMs, float depthMs,
                                   float lfoHz, float wet, float feedback, float dry) {
  auto e = std::make_unique<EchoUnit>();
  e->rate = rate;
  e->channels = channels;
  e->delayMs = delayMs;
  e->depthMs = depthMs;
  e->lfoHz = lfoHz;
  e->wet = wet;
  e->feedback = feedback;
  e->dry = dry;
  EchoInit(e.get());
  return e;
}

// The seed is a phase offset in radians, not a random seed, so results repeat exactly. An
// amplitude of 0 gives a silent block.
std::vector<std::int16_t> ReverbToneBurst(int n, int rate, double hz, double amplitude, unsigned seed) {
  std::vector<std::int16_t> x(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    x[static_cast<size_t>(i)] = static_cast<std::int16_t>(
        amplitude * std::sin(2.0 * std::numbers::pi * hz * i / rate + seed));
  }
  return x;
}

TEST(ReverbTest, VoiceChangerSettingsAtSixteenKilohertz) {
  const auto r = MakeVoiceReverb(16000, 1, 0, 0.38f, 0.09f);
  // Comb delays of 30, 35, 40 and 45 ms at 16 samples per ms.
  const int lags[4] = {480, 560, 640, 720};
  // Each gain lets its comb fall by 60 dB in the 1300 ms reverb time: 10^(-3 * 30 / 1300) is about
  // 0.852 for the first. Longer combs go round less often and so need a smaller gain.
  const double gains[4] = {0.852, 0.830, 0.808, 0.787};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(static_cast<int>(r->combDelay[k] + 1.0f) - 1, lags[k]) << k;
    EXPECT_NEAR(r->combGain[k], gains[k], 0.001) << k;
  }
  // 2.3 ms is 36.8 samples and counts as 36, so the fraction is dropped, not rounded; likewise 1.2
  // ms is 19.2 samples and counts as 19.
  EXPECT_EQ(static_cast<int>(r->allpassDelay1 + 1.0f) - 1, 36);
  EXPECT_EQ(static_cast<int>(r->allpassDelay2 + 1.0f) - 1, 19);
}

TEST(ReverbTest, ImpulseIsWetAtOnceInFormZeroAndAfterThirtyMsInFormOne) {
  for (int form : {0, 1}) {
    // With dry at 0 the output is the wet signal alone, so any non-zero sample comes from the
    // reverberator.
    const auto r = MakeVoiceReverb(16000, 1, form, 0.0f, 0.4f);
    std::vector<std::int16_t> x(1000, 0), y(1000);
    x[0] = 10000;
    ReverbProcess(r.get(), x.data(), 1000, y.data());
    if (form == 0) {
      EXPECT_NE(y[0], 0) << "every comb passes its input at once";
    } else {
      // In form 1 nothing may appear before the shortest comb delay, 480 samples, has passed.
      for (int i = 0; i < 480; ++i) ASSERT_EQ(y[static_cast<size_t>(i)], 0) << i;
      EXPECT_NE(y[480], 0);
    }
  }
}

TEST(ReverbTest, StereoTailsStayIndependent) {
  const auto stereo = MakeVoiceReverb(16000, 2, 0, 0.38f, 0.09f);
  const auto left = MakeVoiceReverb(16000, 1, 0, 0.38f, 0.09f);
  const auto right = MakeVoiceReverb(16000, 1, 0, 0.38f, 0.09f);
  // An impulse on the left only, then two different tones: each channel of the stereo run must
  // equal its own mono run, with no tail leaking into the other channel.
  const int frames = 320;
  for (int block = 0; block < 20; ++block) {
    // The left channel sounds in the first block only and then leaves its tail. The right is
    // silent for 10 blocks (200 ms), so any non-zero right sample in that time comes from the
    // left.
    auto l = ReverbToneBurst(frames, 16000, 300, block == 0 ? 8000 : 0, 0);
    auto rr = ReverbToneBurst(frames, 16000, 700, block < 10 ? 0 : 5000, 1);
    if (block == 0) l[0] = 20000;
    std::vector<std::int16_t> in(2 * frames), out(2 * frames), lo(frames), ro(frames);
    for (int i = 0; i < frames; ++i) {
      in[2 * static_cast<size_t>(i)] = l[static_cast<size_t>(i)];
      in[2 * static_cast<size_t>(i) + 1] = rr[static_cast<size_t>(i)];
    }
    // The length counts samples of both channels, so the stereo run gets 2 * frames where each
    // mono run gets frames.
    ReverbProcess(stereo.get(), in.data(), 2 * frames, out.data());
    ReverbProcess(left.get(), l.data(), frames, lo.data());
    ReverbProcess(right.get(), rr.data(), frames, ro.data());
    for (int i = 0; i < frames; ++i) {
      ASSERT_EQ(out[2 * static_cast<size_t>(i)], lo[static_cast<size_t>(i)]) << block << "/" << i;
      ASSERT_EQ(out[2 * static_cast<size_t>(i) + 1], ro[static_cast<size_t>(i)]) << block << "/" << i;
      if (block < 10) ASSERT_EQ(out[2 * static_cast<size_t>(i) + 1], 0) << "tail leaked right";
    }
  }
}

TEST(ReverbTest, RampedGainsApplyPerFrameToBothChannels) {
  // dry ramps 0 -> 1 and wet stays 0: the output is the input scaled frame by frame.
  const auto r = MakeVoiceReverb(16000, 2, 0, 0.0f, 0.0f);
  const int frames = 400;
  std::vector<float> dry(frames), wet(frames, 0.0f);
  std::vector<std::int16_t> in(2 * frames), out(2 * frames);
  for (int i = 0; i < frames; ++i) {
    // One gain per frame, not per sample: at frame 200 it is 0.5, which gives 5000 on the left and
    // -4000 on the right. Stepping through the array per sample would give the two channels
    // different gains.
    dry[static_cast<size_t>(i)] = static_cast<float>(i) / frames;
    in[2 * static_cast<size_t>(i)] = 10000;
    in[2 * static_cast<size_t>(i) + 1] = -8000;
  }
  ReverbProcessRamped(r.get(), in.data(), 2 * frames, out.data(), dry.data(), wet.data());
  for (int i = 0; i < frames; ++i) {
    EXPECT_EQ(out[2 * static_cast<size_t>(i)],
              static_cast<std::int16_t>(10000.0f * dry[static_cast<size_t>(i)])) << i;
    EXPECT_EQ(out[2 * static_cast<size_t>(i) + 1],
              static_cast<std::int16_t>(-8000.0f * dry[static_cast<size_t>(i)])) << i;
  }
}

TEST(ReverbTest, LongBlocksMatchFrameByFrameAndOddLayoutsPass) {
  const auto whole = MakeVoiceReverb(48000, 2, 1, 0.5f, 0.3f);
  const auto pieces = MakeVoiceReverb(48000, 2, 1, 0.5f, 0.3f);
  auto x = ReverbToneBurst(2 * 4800, 48000, 220, 9000, 2);
  std::vector<std::int16_t> a(x.size()), b(x.size());
  ReverbProcess(whole.get(), x.data(), static_cast<int>(x.size()), a.data());
  // Five pieces of 1920 samples, 960 frames each, against one call with all 9600. Delay lines and
  // their positions must carry over between calls for the results to match.
  for (size_t at = 0; at < x.size(); at += 1920) {
    ReverbProcess(pieces.get(), x.data() + at, 1920, b.data() + at);
  }
  EXPECT_EQ(a, b);

  // Three channels are not processed: the input is copied through, although dry is 0 and would
  // otherwise mute it.
  const auto three = MakeVoiceReverb(48000, 3, 0, 0.0f, 0.4f);
  std::vector<std::int16_t> y(x.size(), 0);
  ReverbProcess(three.get(), x.data(), 960, y.data());
  EXPECT_TRUE(std::equal(x.begin(), x.begin() + 960, y.begin()));
}

TEST(EchoTest, PlainEchoRepeatsAtDelayWithFeedback) {
  const auto e = MakeEchoUnit(48000, 1, 230.0f, 0.0f, 0.0f, 0.6f, 0.4f, 1.0f);
  // 230 ms at 48 samples per ms.
  EXPECT_EQ(e->delaySamples, 11040);
  EXPECT_EQ(e->passThrough, 0);
  std::vector<std::int16_t> x(24000, 0), y(24000);
  x[0] = 10000;
  for (size_t at = 0; at < x.size(); at += 960) EchoProcess(e.get(), x.data() + at, 960, y.data() + at);
  EXPECT_EQ(y[0], 10000);
  for (size_t i = 1; i < y.size(); ++i) {
    // The two repeats that fit into 24000 samples; a third would fall at 33120.
    if (i == 11040 || i == 22080) continue;
    ASSERT_EQ(y[i], 0) << i;
  }
  // The first repeat is 10000 * 0.6 (wet). The second has gone through the feedback once more,
  // 10000 * 0.4 * 0.6 = 2400.
  EXPECT_EQ(y[11040], 6000);
  EXPECT_EQ(y[22080], 2400);
}

// Reads the delay table directly, without audio. The base is 7.5 ms = 120 samples and the depth 3
// ms = 48, so delays must stay within 72 to 168.
TEST(EchoTest, VibratoDelaysSwingAroundTheBase) {
  const auto e = MakeEchoUnit(16000, 1, 7.5f, 3.0f, 7.0f, 1.0f, 0.0f, 0.0f);
  EXPECT_EQ(e->delaySamples, 120);
  EXPECT_FLOAT_EQ(e->lfo.amplitude, 48.0f);
  EXPECT_NEAR(e->lfo.phaseStep, 2.0 * std::numbers::pi * 7.0 / 16000.0, 1e-7);
  int lo = 1000, hi = 0;
  std::vector<std::int32_t> table(320);
  for (int block = 0; block < 20; ++block) {  // 400 ms: more than two LFO cycles
    // The phase lives in e->lfo and runs on from table to table; 20 tables of 320 entries cover
    // 2.8 cycles at 7 Hz, so both extremes are met.
    LfoDelayTable(static_cast<float>(e->delaySamples), &e->lfo, table.data(), 320);
    for (int d : table) {
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
  }
  // The extremes may be missed by one sample, as the entries are whole numbers and the phase need
  // not land exactly on a peak.
  EXPECT_GE(lo, 72);
  EXPECT_LE(lo, 73);
  EXPECT_LE(hi, 168);
  EXPECT_GE(hi, 167);
}

TEST(EchoTest, IdenticalStereoChannelsStayIdentical) {
  // The flanger: modulated, with strong feedback; both channels share one delay table.
  const auto e = MakeEchoUnit(48000, 2, 17.0f, 10.0f, 0.01f, 1.0f, 0.78f, 0.0f);
  for (int block = 0; block < 50; ++block) {
    // Pitch and phase change with each block, so the channels are compared on varied input. If the
    // LFO moved on separately for each channel, their delays would drift apart and the outputs
    // would differ.
    const auto mono = ReverbToneBurst(960, 48000, 180 + block, 12000, static_cast<unsigned>(block));
    std::vector<std::int16_t> in(1920), out(1920);
    for (int i = 0; i < 960; ++i) in[2 * static_cast<size_t>(i)] = in[2 * static_cast<size_t>(i) + 1] = mono[static_cast<size_t>(i)];
    EchoProcess(e.get(), in.data(), 1920, out.data());
    for (int i = 0; i < 960; ++i) {
      ASSERT_EQ(out[2 * static_cast<size_t>(i)], out[2 * static_cast<size_t>(i) + 1]) << block << "/" << i;
    }
  }
}

TEST(EchoTest, PhaseStaysBelowTwoPiForHours) {
  // Three hours of 20-ms blocks; the steps are chosen so that float rounding of the wrapped
  // phase lands on 2 pi now and then.
  for (float step : {2.0f * std::numbers::pi_v<float> * 7.0f / 16000.0f, 0.7853982f, 6.2831850f}) {
    ModeEffectState lfo;
    lfo.phaseStep = step;
    lfo.amplitude = 48.0f;
    std::int32_t table[8];
    for (int block = 0; block < 3 * 3600 * 50; ++block) {
      LfoDelayTable(120.0f, &lfo, table, 8);
      ASSERT_GE(lfo.phase, 0.0f) << step << " " << block;
      // The range is half open: 0 is allowed, 2 pi is not. It is checked after every table, since
      // the phase left behind is where the next one starts.
      ASSERT_LT(lfo.phase, 2.0f * std::numbers::pi_v<float>) << step << " " << block;
    }
  }
}

TEST(EchoTest, LongBlocksRunInPiecesAndOversizedLinesPass) {
  // The base delay is 60 ms * 16 = 960 samples and dry is 0, so the first 960 outputs must be
  // silent.
  const auto whole = MakeEchoUnit(16000, 1, 60.0f, 10.0f, 0.0f, 1.0f, 0.5f, 0.0f);
  const auto pieces = MakeEchoUnit(16000, 1, 60.0f, 10.0f, 0.0f, 1.0f, 0.5f, 0.0f);
  const auto x = ReverbToneBurst(3840, 16000, 440, 9000, 3);
  std::vector<std::int16_t> a(x.size()), b(x.size());
  EchoProcess(whole.get(), x.data(), 3840, a.data());
  // Twelve pieces of 20 ms must give what the single call with 3840 samples gives.
  for (size_t at = 0; at < x.size(); at += 320) EchoProcess(pieces.get(), x.data() + at, 320, b.data() + at);
  EXPECT_EQ(a, b);
  // With a 0-Hz LFO every delay equals the base: only the delayed signal and its repeats.
  for (int i = 0; i < 960; ++i) ASSERT_EQ(a[static_cast<size_t>(i)], 0) << i;

  // 300 ms at 48 kHz does not fit the line with a full block: the input passes unchanged.
  const auto big = MakeEchoUnit(48000, 1, 300.0f, 0.0f, 0.0f, 0.6f, 0.4f, 1.0f);
  EXPECT_EQ(big->passThrough, 1);
  // Passes for another reason than the long delay: its channel count is 3.
  const auto three = MakeEchoUnit(16000, 3, 60.0f, 0.0f, 0.0f, 0.6f, 0.4f, 1.0f);
  for (EchoUnit* u : {big.get(), three.get()}) {
    std::vector<std::int16_t> y(960);
    EchoProcess(u, x.data(), 960, y.data());
    EXPECT_TRUE(std::equal(y.begin(), y.end(), x.begin()));
  }
}

}  // namespace
