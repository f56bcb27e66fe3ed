// The encoder's size and frame-rate adaptation: warm-up table, shrinking and growing steps, the
// frame-rate hysteresis, the model correction and the measured frame rate.

#include <gtest/gtest.h>

#include "MediaEngine/VideoCtrl/EncSizeRateCtrl.h"

namespace {

// Activity value that makes the first-frame model (A = B = 1, no offset, same input and output
// size, activity fraction ≤ 0.5) estimate a frame size for which the candidate rate at
// `bitRate` (above 130 kbit/s) is `fps`.
int ActivityForRate(int bitRate, int fps) {
  // Aiming half a frame above fps keeps the cast to int below from pushing the candidate to the
  // neighbouring rate. For 12 fps at 200,000 bit/s: 25,000 bytes a second / 12.5 = 2,000 bytes a
  // frame, an activity of 15,420.
  const double e = bitRate * 0.125 / (fps + 0.5);
  return static_cast<int>(e / 0.7 * 5.397164);
}

// Uses up the ten warm-up calls with no activity and no rate change allowed, so the caller's next
// Update is the first past the warm-up.
void WarmUp(EncSizeRateCtrl* c, int w, int h, int bitRate) {
  EncSizeRateOut out;
  for (int i = 0; i < 10; ++i) c->Update(0, w, h, bitRate, &out, 0.0f, false, 0);
}

TEST(EncAdapt, WarmUpTakesTheFrameRateFromTheTableAndLeavesTheSize) {
  struct Row {
    int maxWidth, maxHeight, bitRate, fps;
  } rows[] = {{192, 144, 200000, 10}, {640, 480, 200000, 8}, {320, 240, 200000, 8},
              {192, 144, 30, 6},      {640, 480, 30, 4},     {640, 480, 0, 3}};
  for (const Row& r : rows) {
    EncSizeRateCtrl c(r.maxWidth, r.maxHeight, 15);
    for (int i = 0; i < 10; ++i) {
      // The -1 marks show which fields a call writes: in the warm-up the frame rate is filled in
      // and the size is left alone.
      EncSizeRateOut out{-1, -1, -1};
      EXPECT_EQ(c.Update(5000, r.maxWidth, r.maxHeight, r.bitRate, &out, 0.0f, true, 40 * i), 0.0f);
      EXPECT_EQ(out.frameRate, r.fps) << r.maxWidth << " " << r.bitRate;
      EXPECT_EQ(out.width, -1);
      EXPECT_EQ(out.height, -1);
    }
    EncSizeRateOut out{-1, -1, -1};
    EXPECT_GT(c.Update(5000, r.maxWidth, r.maxHeight, r.bitRate, &out, 0.0f, false, 400), 0.0f);
    EXPECT_EQ(out.width, r.maxWidth) << "the eleventh call is past the warm-up";
  }
}

TEST(EncAdapt, FiveOverBudgetFramesShrinkOneStepButNotBelow320) {
  EncSizeRateCtrl big(640, 480, 15);
  WarmUp(&big, 640, 480, 100000);
  EncSizeRateOut out;
  // By the formula in ActivityForRate, activity 100,000 is about 12,970 bytes a frame, more than
  // the 12,500 bytes that 100 kbit/s carries in a whole second.
  for (int i = 0; i < 4; ++i) big.Update(100000, 640, 480, 100000, &out, 0.0f, false, 0);
  EXPECT_EQ(out.width, 640);
  big.Update(100000, 640, 480, 100000, &out, 0.0f, false, 0);
  EXPECT_EQ(out.width, 480);
  EXPECT_EQ(out.height, 360);
  for (int i = 0; i < 5; ++i) big.Update(100000, 640, 480, 100000, &out, 0.0f, false, 0);
  EXPECT_EQ(out.width, 320);
  EXPECT_EQ(out.height, 240);

  EncSizeRateCtrl small(320, 240, 15);
  WarmUp(&small, 320, 240, 100000);
  for (int i = 0; i < 12; ++i) small.Update(100000, 320, 240, 100000, &out, 0.0f, false, 0);
  EXPECT_EQ(out.width, 320);
  EXPECT_EQ(out.height, 240);

  // Ten cheap frames grow one step, only when a rate change is allowed.
  for (int i = 0; i < 12; ++i) big.Update(1, 640, 480, 100000, &out, 0.0f, false, 0);
  EXPECT_EQ(out.width, 320);
  // The same cheap frames with the flag set: ten calls give one step, to 480, not a jump back to
  // 640.
  for (int i = 0; i < 10; ++i) big.Update(1, 640, 480, 100000, &out, 0.0f, true, 0);
  EXPECT_EQ(out.width, 480);
}

TEST(EncAdapt, ACandidateRateOneAwayChangesNothingUnlessSixOrLess) {
  const int rate = 200000;
  EncSizeRateCtrl c(640, 480, 20);  // minimum 10
  WarmUp(&c, 640, 480, rate);
  EncSizeRateOut out;
  struct Step {
    int candidate, expected;
  } steps[] = {{12, 12}, {13, 12}, {11, 12}, {14, 14}, {10, 10}, {11, 10}};
  // The steps share one controller, so their order matters: 13 and 11 are one away from the 12
  // before them and are ignored, 14 is two away and is taken.
  for (const Step& s : steps) {
    c.Update(ActivityForRate(rate, s.candidate), 640, 480, rate, &out, 0.0f, true, 0);
    EXPECT_EQ(c.CurrentFrameRateForTesting(), s.expected) << "candidate " << s.candidate;
  }

  EncSizeRateCtrl low(640, 480, 8);  // minimum 4
  WarmUp(&low, 640, 480, rate);
  struct Step lowSteps[] = {{5, 5}, {6, 6}, {7, 6}, {8, 8}, {7, 8}, {6, 6}};
  // From 5, candidate 6 is one away but not above six, so it is taken; 7 is then ignored, 8 is two
  // away and taken, 7 is ignored again and 6 is taken.
  for (const Step& s : lowSteps) {
    low.Update(ActivityForRate(rate, s.candidate), 640, 480, rate, &out, 0.0f, true, 0);
    EXPECT_EQ(low.CurrentFrameRateForTesting(), s.expected) << "candidate " << s.candidate;
  }
}

TEST(EncAdapt, ModelUpdateBelowTenLeavesTheModel) {
  EncSizeRateCtrl c(640, 480, 15);
  EncSizeRateOut out;
  c.Update(0, 640, 480, 200000, &out, 0.0f, false, 0);  // input 640 × 480, ratio 1
  c.ModelUpdate(9, 5000, 30.0f);
  EXPECT_EQ(c.ModelAForTesting(), 1.0f);
  EXPECT_EQ(c.ModelBForTesting(), 1.0f);
  EXPECT_EQ(c.OffsetForTesting(), 0.0f);
  c.ModelUpdate(1000, 5000, 30.0f);
  EXPECT_FLOAT_EQ(c.ModelBForTesting(), 1.95f);
  EXPECT_NE(c.ModelAForTesting(), 1.0f);
}

TEST(EncAdapt, TimingRateOverTenIntervals) {
  EncSizeRateCtrl c(640, 480, 30);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(c.TimingRate(1000 + 40 * i), 0) << i;
  // Ten calls make nine intervals; the eleventh closes the window: (200 + 10000) / 400 gives 25 in
  // whole numbers.
  EXPECT_EQ(c.TimingRate(1400), 25);  // 10 intervals in 400 ms
  // The call at 1400 also opened the next window, so nine more calls return 0 and the tenth
  // reports.
  for (int i = 1; i < 10; ++i) EXPECT_EQ(c.TimingRate(1400 + 66 * i), 0);
  EXPECT_EQ(c.TimingRate(1400 + 660), 15);  // (330 + 10000) / 660

  EncSizeRateCtrl capped(640, 480, 20);
  for (int i = 0; i < 10; ++i) capped.TimingRate(10 * i);
  EXPECT_EQ(capped.TimingRate(100), 20);  // 100 fps measured, held at the maximum
}

}  // namespace
