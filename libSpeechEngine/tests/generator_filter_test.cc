// The noise and tone generator and the band filter stage with its companions.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "libSpeechEngine/dsp/BandFilter.h"
#include "libSpeechEngine/dsp/ModeEffect.h"

using namespace VELM_AACLIB_SDK;

namespace {

// The tests drive the generator and the filters with short blocks and compare the samples with
// values worked out by hand, or with a second run of the same filter. A generator state has to be
// reset first, then given its mode, level and rate, and then passed to GainCurveSetMode, which
// derives what processing needs from those fields. Both the generator and the band filter carry
// state from one block to the next, so later checks in a test depend on the calls before them.
ModeEffectState Generator(int mode, float levelDb, int rate) {
  ModeEffectState s;
  ModeEffectReset(&s);
  s.mode = mode;
  s.levelDb = levelDb;
  s.sampleRate = rate;
  GainCurveSetMode(&s);
  return s;
}

}  // namespace

TEST(GeneratorFilterTest, UniformNoiseStartsFromTheResetSeed) {
  ModeEffectState s = Generator(1, 0.0f, 8000);
  std::vector<std::int16_t> out(4000);
  ModeEffectProcess(&s, nullptr, 4000, out.data());
  EXPECT_EQ(out[0], -1138);
  EXPECT_EQ(out[1], 32086);
  // With input the noise is added with saturation; stereo shares one value per frame.
  ModeEffectReset(&s);
  // Only the reset comes between the two runs: it restarts the noise but must leave mode and
  // amplitude usable, since GainCurveSetMode is not called again. The length 4 counts samples over
  // both channels, so two noise values cover it.
  s.channels = 2;
  std::vector<std::int16_t> in = {32000, 0, 0, 0};
  std::vector<std::int16_t> mixed(4);
  ModeEffectProcess(&s, in.data(), 4, mixed.data());
  EXPECT_EQ(mixed[0], 32000 - 1138);
  EXPECT_EQ(mixed[1], -1138);
  EXPECT_EQ(mixed[2], 32086);
  EXPECT_EQ(mixed[3], 32086);
}

TEST(GeneratorFilterTest, ToneAdvancesThePhaseBeforeEachValue) {
  ModeEffectState s;
  ModeEffectReset(&s);
  s.mode = 8;
  // -6.0206 dB is a factor of 0.5, so the tone peaks at about 16383.
  s.levelDb = -6.0206f;
  s.toneHz = 1000.0f;
  s.sampleRate = 8000;
  s.startOrDuration = 0.0f;
  GainCurveSetMode(&s);
  std::vector<std::int16_t> out(16);
  ModeEffectProcess(&s, nullptr, 16, out.data());
  // 1000 Hz at 8000 Hz is 45 degrees a sample. The phase moves first, so the first value is 16383
  // × sin 45° = 11585, not 0.
  const int expected[] = {11585, 16383, 11585, 0, -11585, -16383, -11585, 0};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(out[i], expected[i], 1) << i;
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(out[8 + i], expected[i], 1) << i;
  // Two whole periods have run, so a phase that was not wrapped would stand near 12.57 here.
  EXPECT_LT(s.phase, 6.2832f);

  s.combine = 5;  // no such combination: the input goes through
  std::vector<std::int16_t> in = {1, 2, 3}, copy(3);
  ModeEffectProcess(&s, in.data(), 3, copy.data());
  EXPECT_EQ(copy, in);
}

TEST(GeneratorFilterTest, SweepRunsItsDurationThenStaysSilent) {
  ModeEffectState s;
  ModeEffectReset(&s);
  s.mode = 9;
  s.levelDb = 0.0f;
  s.sampleRate = 8000;
  s.startOrDuration = 1.0f;
  GainCurveSetMode(&s);
  // The fill of 7 shows that the samples after the sweep are written as zeros, not just left
  // alone.
  std::vector<std::int16_t> out(9000, 7);
  ModeEffectProcess(&s, nullptr, 9000, out.data());
  // One second at 8000 Hz covers indices 0 to 8000, both ends included, and the counter stops
  // there although 9000 samples were asked for.
  EXPECT_EQ(s.sweepCount, 8001);
  EXPECT_EQ(out[0], 0);
  int nonzero = 0;
  for (int i = 0; i < 8001; ++i) nonzero += out[i] != 0 ? 1 : 0;
  EXPECT_GT(nonzero, 7000);
  for (int i = 8001; i < 9000; ++i) ASSERT_EQ(out[i], 0) << i;
}

TEST(GeneratorFilterTest, ShapedNoiseAndTheComfortNoiseRates) {
  for (int mode : {2, 3, 4, 5, 6, 7, 10}) {
    ModeEffectState s = Generator(mode, -30.0f, 8000);
    std::vector<std::int16_t> out(2400);
    ModeEffectProcess(&s, nullptr, 2400, out.data());
    double energy = 0;
    for (auto v : out) energy += static_cast<double>(v) * v;
    EXPECT_GT(energy, 0.0) << mode;
  }
  // A rate without a set: a fresh state stays unconfigured and passes its input.
  ModeEffectState fresh = Generator(10, -30.0f, 12000);
  EXPECT_EQ(fresh.filterNum, nullptr);
  std::vector<std::int16_t> in = {5, -5, 9}, out(3);
  ModeEffectProcess(&fresh, in.data(), 3, out.data());
  EXPECT_EQ(out, in);
  // With no input to pass through, an unconfigured state must write zeros over the old contents of
  // out.
  ModeEffectProcess(&fresh, nullptr, 3, out.data());
  EXPECT_EQ(out, (std::vector<std::int16_t>{0, 0, 0}));
  // A configured one keeps its set and amplitude.
  ModeEffectState configured = Generator(10, -30.0f, 16000);
  const float amplitude = configured.amplitude;
  configured.sampleRate = 12000;
  GainCurveSetMode(&configured);
  EXPECT_EQ(configured.amplitude, amplitude);
  EXPECT_NE(configured.filterNum, nullptr);
}

TEST(GeneratorFilterTest, FilterModes) {
  auto f = std::make_unique<BandFilter>();
  const float avg[] = {0, 0, 0, 0};
  // Order 3 averages four samples. The coefficients passed are zeros, so in this mode the weights
  // of 1/4 do not come from them, and the output climbs by 250 a sample until the history is full.
  BandFilterSetup(f.get(), avg, avg, 3, 2);
  std::vector<std::int16_t> in(6, 1000), out(6);
  BandFilterProcess(f.get(), in.data(), 6, out.data());
  EXPECT_EQ(out, (std::vector<std::int16_t>{250, 500, 750, 1000, 1000, 1000}));

  // Stereo moving average: each channel on its own.
  BandFilterReset(f.get());
  f->channels = 2;
  std::vector<std::int16_t> st = {1000, -400, 1000, -400, 1000, -400, 1000, -400}, sto(8);
  BandFilterProcess(f.get(), st.data(), 8, sto.data());
  EXPECT_EQ(sto, (std::vector<std::int16_t>{250, -100, 500, -200, 750, -300, 1000, -400}));

  auto id = std::make_unique<BandFilter>();
  const float one[] = {1.0f};
  BandFilterSetup(id.get(), one, one, 0, 0);
  std::vector<std::int16_t> x = {-32768, -5, 0, 7, 32767};
  std::vector<std::int16_t> y(5);
  BandFilterProcess(id.get(), x.data(), 5, y.data());
  EXPECT_EQ(y, x);

  auto sec = std::make_unique<BandFilter>();
  // The same row is numerator and denominator, so the section cancels to a plain pass-through.
  // Setup must leave a leading 1 in both, although the row starts with 2.
  const float sb[] = {2, 0, 0, 1, 0, 0, 0.5f};
  BandFilterSetup(sec.get(), sb, sb, 1, 1);
  EXPECT_FLOAT_EQ(sec->num[0], 1.0f);
  EXPECT_FLOAT_EQ(sec->den[0], 1.0f);
  BandFilterProcess(sec.get(), x.data(), 5, y.data());
  EXPECT_EQ(y, x);

  // A first-order IIR over a block longer than the history equals the same filter in pieces.
  auto whole = std::make_unique<BandFilter>();
  const float b[] = {0.5f, 0.25f}, a[] = {1.0f, -0.5f};
  BandFilterSetup(whole.get(), b, a, 1, 0);
  // The copy is taken before any processing, so both filters start with the same coefficients and
  // history. The outputs then match exactly only if each 500-sample call hands its history on to
  // the next.
  auto pieces = std::make_unique<BandFilter>(*whole);
  std::vector<std::int16_t> longIn(5000), o1(5000), o2(5000);
  for (int i = 0; i < 5000; ++i) longIn[i] = static_cast<std::int16_t>((i * 37) % 2000 - 1000);
  BandFilterProcess(whole.get(), longIn.data(), 5000, o1.data());
  for (int off = 0; off < 5000; off += 500) {
    BandFilterProcess(pieces.get(), longIn.data() + off, 500, o2.data() + off);
  }
  EXPECT_EQ(o1, o2);
}

TEST(GeneratorFilterTest, DcRemoveSplitJoinAndBilinear) {
  DcRemoveState dc;
  std::vector<std::int16_t> c(160, 1000), o(160);
  DcRemove(&dc, c.data(), 160, o.data());
  // Each call moves the offset 15 % of the way to the level that is left: 0.15 × 1000 = 150, then
  // 150 + 0.15 × 850 = 277.5, which leaves 722.5, cut to 722.
  EXPECT_EQ(o[0], 850);
  EXPECT_FLOAT_EQ(dc.offset, 150.0f);
  DcRemove(&dc, c.data(), 160, o.data());
  EXPECT_EQ(o[0], 722);  // 27.75 % gone

  const std::int16_t in[] = {1, 2, 3, 4};
  std::int16_t l[2], r[2], joined[4];
  // The length counts the samples in one input buffer: 4 interleaved here, 2 per channel when
  // joining.
  PcmSplitChannels(1, 2, 4, in, nullptr, l, r);
  EXPECT_EQ(l[0], 1);
  EXPECT_EQ(l[1], 3);
  EXPECT_EQ(r[0], 2);
  EXPECT_EQ(r[1], 4);
  PcmSplitChannels(2, 1, 2, l, r, joined, nullptr);
  EXPECT_EQ(std::vector<std::int16_t>(joined, joined + 4), (std::vector<std::int16_t>{1, 2, 3, 4}));

  // s / (s + 1): a first-order high-pass through the rows.
  const double an[3] = {0, 1, 0}, ad[3] = {1, 1, 0};
  double num[3], den[3];
  BilinearSection(an, ad, num, den);
  EXPECT_DOUBLE_EQ(den[0], 1.0);
  EXPECT_DOUBLE_EQ(num[0], 0.5);
  EXPECT_DOUBLE_EQ(num[1], 0.0);
  EXPECT_DOUBLE_EQ(num[2], -0.5);
  EXPECT_DOUBLE_EQ(den[1], 1.0);
  EXPECT_DOUBLE_EQ(den[2], 0.0);
}
