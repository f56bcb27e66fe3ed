// The concealment window tables: the segments and cases at 48 kHz with 960-sample calls, short
// calls, the preset banks, and the lengths the builder refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "libSpeechEngine/dsp/ConcealmentWindows.h"

using namespace VELM_AACLIB_SDK;

namespace {

std::unique_ptr<ConcealmentWindowBlock> PlcBank(int bank, int preset, int n = 960) {
  auto block = std::make_unique<ConcealmentWindowBlock>();
  ConcealmentPresetValues(bank, preset, block->values);
  EXPECT_TRUE(BuildConcealmentWindows(block.get(), n, 48000, 0.005f, bank == 0 ? 0.003f : 0.004f));
  return block;
}

TEST(PlcWindowsTest, FirstLostCallAndRecoveryAtFortyEightKilohertz) {
  const auto bank = PlcBank(0, 0);
  const float* dry1 = bank->tables[2];
  const float* wet1 = bank->tables[3];
  EXPECT_EQ(dry1[0], 0.891250908f);
  EXPECT_EQ(dry1[239], 9.99999975e-05f) << "Nf = 240: the fade ends at entry 239";
  for (int i = 240; i < 960; ++i) ASSERT_EQ(dry1[i], 2.81838165e-05f) << i;
  EXPECT_EQ(wet1[0], 1.77827940e-04f);
  EXPECT_EQ(wet1[239], 0.398107171f);
  EXPECT_EQ(wet1[240], 0.398107171f) << "ramp B' starts at w5";
  for (int i = 241; i < 960; ++i) ASSERT_GT(wet1[i], wet1[i - 1]) << i;
  EXPECT_EQ(bank->tables[5][239], 1.25892544f) << "B' ends in the head of case 2";
  // Case 5: dry back to 1.0 over Nr = 144 entries, wet down to -91 dB, then 0.
  const float* dry5 = bank->tables[10];
  const float* wet5 = bank->tables[11];
  EXPECT_EQ(dry5[240], 9.99999975e-05f);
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
  EXPECT_EQ(wet1[240 + 100], bank->values[5] + 100.0f * step);
  EXPECT_EQ(bank->tables[5][0], bank->values[5] + 720.0f * step) << "case 2's head ends B'";
}

TEST(PlcWindowsTest, ShortCallsAndPresets) {
  // N - Nf = 60 < Nr = 144: case 8's head carries the unfinished end of ramp D.
  const auto shortBank = PlcBank(0, 0, 300);
  EXPECT_LT(shortBank->tables[16][0], 1.0f);
  const float* w = shortBank->values;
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
    const bool wetOfLossCase = t % 2 == 1 && t >= 3 && t <= 15;
    EXPECT_EQ(same, !wetOfLossCase) << "table " << t;
  }
  EXPECT_EQ(b1p1->values[7], 0.562341332f);
  EXPECT_EQ(b1p1->values[9], 0.812830508f);
  EXPECT_EQ(b1p0->values[17], 2.81838328e-03f);
}

TEST(PlcWindowsTest, RefusedLengthsLeaveTheTables) {
  auto block = std::make_unique<ConcealmentWindowBlock>();
  ConcealmentPresetValues(0, 0, block->values);
  block->tables[2][0] = 42.0f;
  EXPECT_FALSE(BuildConcealmentWindows(block.get(), 2049, 48000, 0.005f, 0.003f));
  EXPECT_FALSE(BuildConcealmentWindows(block.get(), 200, 48000, 0.005f, 0.003f)) << "N < Nf";
  EXPECT_FALSE(BuildConcealmentWindows(block.get(), 960, 48000, 0.005f, 0.00001f)) << "one entry";
  EXPECT_EQ(block->tables[2][0], 42.0f);
}

}  // namespace
