// The concealment window tables: the segments and cases at 48 kHz with 960-sample calls, short
// calls, the preset banks, and the lengths the builder refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "libSpeechEngine/dsp/AacConcealment.h"
#include "libSpeechEngine/dsp/ConcealmentWindows.h"

using namespace VELM_AACLIB_SDK;

namespace {

// The gains must be in `values` before the build, which turns them into tables. The two times
// become entry counts at 48 kHz: 0.005 s is Nf = 240, and 0.003 s or 0.004 s is Nr = 144 for bank
// 0 or 192 for bank 1.
std::unique_ptr<ConcealmentWindowBlock> PlcBank(int bank, int preset, int n = 960) {
  auto block = std::make_unique<ConcealmentWindowBlock>();
  ConcealmentPresetValues(bank, preset, block->values);
  EXPECT_TRUE(BuildConcealmentWindows(block.get(), n, 48000, 0.005f, bank == 0 ? 0.003f : 0.004f));
  return block;
}

TEST(PlcWindowsTest, FirstLostCallAndRecoveryAtFortyEightKilohertz) {
  const auto bank = PlcBank(0, 0);
  // Tables come in pairs: case c has its dry window at index 2c and its wet window at 2c + 1, so 2
  // and 3 are case 1, and 10 and 11 are case 5.
  const float* dry1 = bank->tables[2];
  const float* wet1 = bank->tables[3];
  EXPECT_EQ(dry1[0], 0.891250908f);
  EXPECT_EQ(dry1[239], 9.99999975e-05f) << "Nf = 240: the fade ends at entry 239";
  for (int i = 240; i < 960; ++i) ASSERT_EQ(dry1[i], 2.81838165e-05f) << i;
  EXPECT_EQ(wet1[0], 1.77827940e-04f);
  // Entry 239 ends one ramp and entry 240 starts the next at the same gain, so the wet signal has
  // no step where they meet.
  EXPECT_EQ(wet1[239], 0.398107171f);
  EXPECT_EQ(wet1[240], 0.398107171f) << "ramp B' starts at w5";
  for (int i = 241; i < 960; ++i) ASSERT_GT(wet1[i], wet1[i - 1]) << i;
  // Ramp B' is 960 entries long but starts at entry 240 of case 1, where only 720 fit. The other
  // 240 fill entries 0 to 239 of case 2.
  EXPECT_EQ(bank->tables[5][239], 1.25892544f) << "B' ends in the head of case 2";
  // Case 5: dry back to 1.0 over Nr = 144 entries, wet down to -91 dB, then 0.
  const float* dry5 = bank->tables[10];
  const float* wet5 = bank->tables[11];
  EXPECT_EQ(dry5[240], 9.99999975e-05f);
  // The ramp back covers entries 240 to 240 + 144 - 1 = 383, and both of its end points are hit
  // exactly.
  EXPECT_EQ(dry5[383], 1.0f);
  for (int i = 384; i < 960; ++i) ASSERT_EQ(dry5[i], 1.0f);
  EXPECT_EQ(wet5[240], 1.25892544f);
  EXPECT_EQ(wet5[383], 2.81838165e-05f);
  for (int i = 384; i < 960; ++i) ASSERT_EQ(wet5[i], 0.0f);
  // Case 4 constant, case 0 plain, case 8 plain once D has ended.
  for (int i = 0; i < 960; ++i) {
    ASSERT_EQ(bank->tables[8][i], bank->values[8]);
    ASSERT_EQ(bank->tables[9][i], bank->values[9]);
    ASSERT_EQ(bank->tables[0][i], 1.0f);
    ASSERT_EQ(bank->tables[1][i], 0.0f);
    ASSERT_EQ(bank->tables[16][i], 1.0f);
    ASSERT_EQ(bank->tables[17][i], 0.0f);
  }
  // A ramp's entries come from their index: entry i of ramp B' is w5 + i x s.
  const float step = (bank->values[7] - bank->values[5]) / 959.0f;
  // The equality is exact, so the builder has to multiply index by step as is done here; adding
  // the step repeatedly would round differently and fail.
  EXPECT_EQ(wet1[240 + 100], bank->values[5] + 100.0f * step);
  EXPECT_EQ(bank->tables[5][0], bank->values[5] + 720.0f * step) << "case 2's head ends B'";
}

TEST(PlcWindowsTest, ShortCallsAndPresets) {
  // N - Nf = 60 < Nr = 144: case 8's head carries the unfinished end of ramp D.
  const auto shortBank = PlcBank(0, 0, 300);
  EXPECT_LT(shortBank->tables[16][0], 1.0f);
  const float* w = shortBank->values;
  // The first entry of case 8 is entry 60 of the ramp, and 144 entries span 143 steps.
  EXPECT_EQ(shortBank->tables[16][0], w[10] + 60.0f * ((w[12] - w[10]) / 143.0f));
  // Preset 0 -> 1: bank 0 is the same; in bank 1 only the wet windows of cases 1 to 7 change.
  const auto b0p0 = PlcBank(0, 0), b0p1 = PlcBank(0, 1);
  const auto b1p0 = PlcBank(1, 0), b1p1 = PlcBank(1, 1), b1p2 = PlcBank(1, 2);
  for (int t = 0; t < 18; ++t) {
    for (int i = 0; i < 960; ++i) {
      ASSERT_EQ(b0p0->tables[t][i], b0p1->tables[t][i]);
      ASSERT_EQ(b1p1->tables[t][i], b1p2->tables[t][i]);
    }
    const bool same = std::equal(b1p0->tables[t], b1p0->tables[t] + 960, b1p1->tables[t]);
    // Odd tables are wet windows, and 3 to 15 are those of cases 1 to 7. Tables 1 and 17, the wet
    // windows of cases 0 and 8, stay the same.
    const bool wetOfLossCase = t % 2 == 1 && t >= 3 && t <= 15;
    // This checks both directions: the listed tables have to differ somewhere, and the others must
    // match in all 960 entries.
    EXPECT_EQ(same, !wetOfLossCase) << "table " << t;
  }
  EXPECT_EQ(b1p1->values[7], 0.562341332f);
  EXPECT_EQ(b1p1->values[9], 0.812830508f);
  EXPECT_EQ(b1p0->values[17], 2.81838328e-03f);
}

TEST(PlcWindowsTest, RefusedLengthsLeaveTheTables) {
  auto block = std::make_unique<ConcealmentWindowBlock>();
  ConcealmentPresetValues(0, 0, block->values);
  // The marker shows whether a refused build wrote anything: the lengths have to be checked before
  // the first table is touched.
  block->tables[2][0] = 42.0f;
  EXPECT_FALSE(BuildConcealmentWindows(block.get(), 2049, 48000, 0.005f, 0.003f));
  // 0.005 s at 48 kHz needs 240 entries, which do not fit into a call of 200.
  EXPECT_FALSE(BuildConcealmentWindows(block.get(), 200, 48000, 0.005f, 0.003f)) << "N < Nf";
  // 0.00001 s is 0.48 of a sample. A ramp's step divides by its entry count less one, and with a
  // single entry that would be zero.
  EXPECT_FALSE(BuildConcealmentWindows(block.get(), 960, 48000, 0.005f, 0.00001f)) << "one entry";
  EXPECT_EQ(block->tables[2][0], 42.0f);
}

// `from` is the index of the first sample in the whole signal; passing 480 * k keeps the phase
// running across blocks.
std::vector<std::int16_t> PlcSine(int n, double hz, int rate, int from = 0, double amp = 8000) {
  std::vector<std::int16_t> out(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    out[static_cast<size_t>(i)] =
        static_cast<std::int16_t>(amp * std::sin(2 * 3.14159265358979 * hz * (from + i) / rate));
  }
  return out;
}

// The input must not be empty, since the sum is divided by its size.
double PlcRms(const std::vector<std::int16_t>& x) {
  double sum = 0;
  for (std::int16_t v : x) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

TEST(PlcEngineTest, WaveformSubstitutionBlocksLagAndFade) {
  WaveformConcealer stage1;
  stage1.Init(48000, 480);
  EXPECT_EQ(stage1.Delay(), 180);
  // Good blocks come out 180 samples late.
  std::vector<std::int16_t> all;
  for (int k = 0; k < 20; ++k) {
    auto block = PlcSine(480, 150, 48000, 480 * k);
    // Process works in place: the block goes in as input and comes back as the delayed output.
    stage1.Process(block.data(), true);
    all.insert(all.end(), block.begin(), block.end());
  }
  const auto reference = PlcSine(480 * 20, 150, 48000);
  // The comparison starts at 180 because the earlier outputs come from before the first input
  // sample. From there on a good signal must come through bit for bit, only shifted.
  for (size_t i = 180; i < all.size(); ++i) ASSERT_EQ(all[i], reference[i - 180]) << i;
  // Eight lost blocks: six concealed ones (fading from the second), then silence.
  std::vector<double> rms;
  for (int k = 0; k < 8; ++k) {
    std::vector<std::int16_t> lost(480, 0);
    // The buffer holds zeros on entry, so the level measured afterwards comes from the concealment
    // alone.
    stage1.Process(lost.data(), false);
    rms.push_back(PlcRms(lost));
  }
  // A sine of amplitude 8000 has an RMS of 8000 / sqrt(2), about 5657; the margin of 400 is about
  // 7 %.
  EXPECT_NEAR(rms[0], 8000 / std::sqrt(2.0), 400) << "the first lost block at full level";
  EXPECT_NEAR(rms[1], rms[0], 400) << "the second block starts fading only behind the delay";
  for (int k = 2; k < 6; ++k)
    EXPECT_LT(rms[static_cast<size_t>(k)], rms[static_cast<size_t>(k - 1)]) << k;
  EXPECT_EQ(rms[7], 0.0) << "silence from the seventh block";
  // The count keeps rising after the output has gone silent, and a single good block resets it to
  // zero.
  EXPECT_EQ(stage1.ErasedBlocks(), 8);
  // A good block after the loss brings the signal back.
  auto good = PlcSine(480, 150, 48000);
  stage1.Process(good.data(), true);
  EXPECT_EQ(stage1.ErasedBlocks(), 0);
}

TEST(PlcEngineTest, StageTwoConcealsOnlyLongLosses) {
  AacConcealment engineA;
  engineA.Init(1, 48000, AacConcealment::kEngineA, 960);
  WaveformConcealer alone;
  alone.Init(48000, 480);
  for (int k = 0; k < 10; ++k) {
    auto call = PlcSine(960, 150, 48000, 960 * k);
    // The engine takes 960 samples per call and the stand-alone stage 480, so each call is split
    // in two to give both the same history before the loss.
    auto halfA = std::vector<std::int16_t>(call.begin(), call.begin() + 480);
    auto halfB = std::vector<std::int16_t>(call.begin() + 480, call.end());
    alone.Process(halfA.data(), true);
    alone.Process(halfB.data(), true);
    engineA.Process(call.data(), true);
  }
  double lastEngine = 0, lastAlone = 0;
  for (int call = 0; call < 4; ++call) {  // eight lost blocks
    std::vector<std::int16_t> a(960, 0), b(480, 0), c(480, 0);
    engineA.Process(a.data(), false);
    alone.Process(b.data(), false);
    alone.Process(c.data(), false);
    // The second half of the fourth lost call is the eighth lost block, the same stretch of time
    // as `c`, so the two levels can be compared directly.
    lastEngine = PlcRms(std::vector<std::int16_t>(a.begin() + 480, a.end()));
    lastAlone = PlcRms(c);
  }
  EXPECT_EQ(lastAlone, 0.0) << "stage 1 alone is silent in the eighth block";
  EXPECT_GT(lastEngine, 0.0) << "stage 2 conceals from the seventh block";
}

TEST(PlcEngineTest, PresetFollowsTheLossRate) {
  AacConcealment b;
  b.Init(2, 48000, AacConcealment::kEngineB, 960);
  EXPECT_EQ(b.Preset(), 0);
  // 1920 values are one 960-sample call for two channels.
  std::vector<std::int16_t> call(1920, 100);
  auto run = [&](int calls, int lostEvery) {
    for (int i = 0; i < calls; ++i) {
      // Process overwrites its buffer, so each call gets a fresh copy.
      std::vector<std::int16_t> c = call;
      // With lostEvery 0 the left side is already true, so the modulo by zero is never evaluated.
      // With 4, calls 3, 7, 11 and so on are lost.
      b.Process(c.data(), lostEvery == 0 || i % lostEvery != lostEvery - 1);
    }
  };
  run(200, 4);  // 25 % lost
  EXPECT_NEAR(b.LossRate(), 0.25f, 0.01f);
  EXPECT_EQ(b.Preset(), 2);
  EXPECT_EQ(b.ReverbTimeMsForTesting(), 530);
  // 200 calls are long enough for the rate to leave the previous phase behind: it has to come
  // within 0.01 of 10 % after a phase at 25 %.
  run(200, 10);  // 10 %
  EXPECT_NEAR(b.LossRate(), 0.10f, 0.01f);
  EXPECT_EQ(b.Preset(), 1);
  EXPECT_EQ(b.ReverbTimeMsForTesting(), 470);
  run(200, 0);
  EXPECT_LE(b.LossRate(), 0.02f);
  EXPECT_EQ(b.Preset(), 0);
  EXPECT_EQ(b.ReverbTimeMsForTesting(), 370);
  // The cases follow the marks.
  const int expected[] = {0, 1, 2, 3, 4, 7, 8, 0, 1, 5, 8, 1, 2, 6};
  // Lost calls count up through cases 1 to 4. The first good call after one loss gives case 5,
  // after two case 6, after four case 7; case 8 follows, then 0. A loss right after case 8 starts
  // again at 1 without passing 0.
  const bool marks[] = {true, false, false, false, false, true,  true,
                        true, false, true,  true,  false, false, true};
  for (size_t i = 0; i < sizeof marks; ++i) {
    std::vector<std::int16_t> c = call;
    b.Process(c.data(), marks[i]);
    EXPECT_EQ(b.LastCase(), expected[i]) << i;
  }
}

TEST(PlcEngineTest, SelectorKeepsItsEngineThroughALoss) {
  AacConcealment sel;
  sel.Init(1, 48000, AacConcealment::kSelector, 960);
  auto loud = [](int k) { return PlcSine(960, 300, 48000, 960 * k, 20000); };
  for (int k = 0; k < 5; ++k) {
    auto c = loud(k);
    sel.Process(c.data(), true);
  }
  // The state tells both engine and phase: -1 and -2 are steady running on engine A and B, while 0
  // and 1 are the same engines held through a loss and the first good call after it.
  EXPECT_EQ(sel.SelectorState(), -2) << "a loud steady signal runs engine B";
  std::vector<std::int16_t> lost(960, 0);
  sel.Process(lost.data(), false);
  EXPECT_EQ(sel.SelectorState(), 1);
  // Index 5 is skipped because that call was the lost one; the tone resumes where it would have
  // been by then.
  auto first = loud(6);
  sel.Process(first.data(), true);
  EXPECT_EQ(sel.SelectorState(), 1) << "the first good call keeps the engine";
  auto second = loud(7);
  sel.Process(second.data(), true);
  EXPECT_EQ(sel.SelectorState(), -2) << "the second good call is steady again";
  // A quiet signal goes to engine A, and a loss keeps it there.
  AacConcealment quiet;
  quiet.Init(1, 48000, AacConcealment::kSelector, 960);
  for (int k = 0; k < 5; ++k) {
    auto c = PlcSine(960, 300, 48000, 960 * k, 200);
    quiet.Process(c.data(), true);
  }
  EXPECT_EQ(quiet.SelectorState(), -1);
  quiet.Process(lost.data(), false);
  EXPECT_EQ(quiet.SelectorState(), 0);
}

}  // namespace
