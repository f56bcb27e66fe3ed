// The local flow controllers of the camera and screen-share encoders, paced on a manual clock.

#include <gtest/gtest.h>

#include <utility>

#include "av/engine/VideoLogic/VideoLocalFlowCtrl.h"
#include "platform/Clock.h"

namespace morvane::av {
namespace {

class FlowControlTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::Clock::setProcessClockForTesting(&clock_); }
  void TearDown() override { platform::Clock::setProcessClockForTesting(nullptr); }
  platform::ManualClock clock_;
};

FlowCtrlResult Step(CVideoLocalFlowCtrl& c, std::uint32_t loss, std::uint32_t ping) {
  FlowCtrlResult r;
  c.GetBitrateFps(loss, ping, &r);
  return r;
}

TEST_F(FlowControlTest, CameraStepsDownByCauseAndPacesItself) {
  struct Case {
    std::uint32_t loss, ping;
    std::int32_t target, limit;
  } cases[] = {
      // Loss caused it: step 60 (clamped at the low rate 150), the limit follows the target.
      {100, 50, 150, 200},
      // Delay alone: step 30, limit kept.
      {0, 300, 170, 300},
  };
  for (const Case& c : cases) {
    CVideoLocalFlowCtrl ctrl;
    const FlowCtrlResult r = Step(ctrl, c.loss, c.ping);
    EXPECT_EQ(r.nTargetBitrate, c.target) << c.loss << "/" << c.ping;
    EXPECT_EQ(ctrl.BitrateUpLimit(), c.limit) << c.loss << "/" << c.ping;
    EXPECT_EQ(r.nFps, 10);
    EXPECT_EQ(r.nMaxQP, 40);
    EXPECT_EQ(r.nMinQP, 40);
    EXPECT_EQ(r.nGop, 30);
  }

  // Within the period (6 s - 50 ms) nothing moves; at the period the next step may.
  CVideoLocalFlowCtrl ctrl;
  Step(ctrl, 0, 300);
  clock_.advanceMs(5949);
  EXPECT_EQ(Step(ctrl, 0, 300).nTargetBitrate, 170);
  clock_.advanceMs(1);
  EXPECT_EQ(Step(ctrl, 0, 300).nTargetBitrate, 150);  // 140 raised to the low rate
}

TEST_F(FlowControlTest, CameraStepsUpUnderItsLimitThenRaisesTheLimit) {
  CVideoLocalFlowCtrl ctrl;
  EXPECT_EQ(Step(ctrl, 0, 50).nTargetBitrate, 215);  // UDT mode unit 15

  // Target 275 (275 + 30 is not below 300): the limit grows by 5, at most to the high rate.
  for (auto [high, limit] : {std::pair{320, 305}, std::pair{302, 302}}) {
    FlowCtrlAdjustParam block = ctrl.AdjustParam();
    block.wDefaultRate = 275;
    block.w1stDescendRate = 300;
    block.wHighRate = static_cast<std::uint16_t>(high);
    ctrl.SetAdjustParam(false, block);
    clock_.advanceMs(6000);
    EXPECT_EQ(Step(ctrl, 0, 50).nTargetBitrate, 275);
    EXPECT_EQ(ctrl.BitrateUpLimit(), limit);
  }
  const FlowCtrlAdjustParam block = ctrl.AdjustParam();
  // A block that is the same keeps target and limit.
  ctrl.SetAdjustParam(true, block);
  EXPECT_EQ(ctrl.BitrateTarget(), 275);
  EXPECT_EQ(ctrl.BitrateUpLimit(), 302);
}

TEST_F(FlowControlTest, CameraFecByLossAndSmoothedLoss) {
  struct Case {
    bool udt;
    std::uint32_t loss;
    std::int32_t i, p, sp;
  } cases[] = {
      {false, 999, 15, 15, 15},
      {false, 1000, 30, 30, 30},
      {false, 1800, 50, 50, 50},
      // UDT mode: the smoothed loss (loss / 10 after one step) decides.
      {true, 30, 5, 0, 0},      // smoothed 3
      {true, 500, 10, 15, 10},  // smoothed 50
      {true, 1800, 50, 50, 50},  // smoothed 180
  };
  for (const Case& c : cases) {
    CVideoLocalFlowCtrl ctrl;
    ctrl.SetUdtMode(c.udt);
    FlowCtrlAdjustParam block = ctrl.AdjustParam();
    block.wFecI = 0;
    ctrl.SetAdjustParam(true, block);
    const FlowCtrlResult r = Step(ctrl, c.loss, 50);
    EXPECT_EQ(r.nIFec, c.i) << c.udt << " " << c.loss;
    EXPECT_EQ(r.nPFec, c.p) << c.udt << " " << c.loss;
    EXPECT_EQ(r.nSPFec, c.sp) << c.udt << " " << c.loss;
  }
}

TEST_F(FlowControlTest, ScreenShareStepsByPercentages) {
  {
    CSubVideoLocalFlowCtrl ctrl;  // target 160, descend rate 10
    FlowCtrlResult r;
    ctrl.GetBitrateFps(20, 50, &r);  // unit = 160 * 20 * 100 / 10000 = 32 → 128 → low rate 140
    EXPECT_EQ(r.nTargetBitrate, 140);
    EXPECT_EQ(ctrl.BitrateUpLimit(), 160);
    EXPECT_EQ(r.nIFec, 15);
    EXPECT_EQ(r.nMaxQP, 35);
    EXPECT_EQ(r.nGop, 120);
    EXPECT_EQ(r.nWidth, 1920);
    EXPECT_EQ(r.nHeight, 1080);
  }
  {
    // Target 100 with ascend rate 10: q halved to 5, unit 5.
    CSubVideoLocalFlowCtrl ctrl;
    FlowCtrlAdjustParam block = ctrl.AdjustParam();
    block.wLowRate = 50;
    ctrl.SetAdjustParam(block);
    FlowCtrlResult r;
    ctrl.GetBitrateFps(90, 50, &r);  // 160 - 160 * 50 % = 80
    EXPECT_EQ(r.nTargetBitrate, 80);
    clock_.advanceMs(5500);
    ctrl.GetBitrateFps(20, 50, &r);  // 80 - 80 * 20 % = 64
    EXPECT_EQ(r.nTargetBitrate, 64);
    // Raise the limit so the up step may happen; 64 < 121 halves q: unit = 64 * 5 / 100 = 3.
    block.wAscendLostRate = 5;
    ctrl.SetAdjustParam(block);
    clock_.advanceMs(5499);
    ctrl.GetBitrateFps(0, 50, &r);  // within the period (6 s - 500 ms): nothing
    EXPECT_EQ(r.nTargetBitrate, 64);
    clock_.advanceMs(1);
    ctrl.GetBitrateFps(0, 50, &r);  // 64 + 2 * 3 is below the limit 80: up by 3
    EXPECT_EQ(r.nTargetBitrate, 67);
  }
}

TEST_F(FlowControlTest, ScreenShareRequestsAndQpByWidth) {
  CSubVideoLocalFlowCtrl ctrl;
  EXPECT_FALSE(ctrl.SetEncodeRequest(1920, 1080, 5, 1));  // the request in force
  EXPECT_TRUE(ctrl.SetEncodeRequest(1000, 2000, 0, 0));
  SubFlowState s;
  ctrl.GetFlowState(&s);
  EXPECT_EQ(s.width, 1008);
  EXPECT_EQ(s.height, 1080);
  EXPECT_EQ(s.fps, 5);
  EXPECT_EQ(s.mode, 1);

  FlowCtrlAdjustParam block = ctrl.AdjustParam();
  block.wQP = 0;
  block.wGop = 0;
  ctrl.SetAdjustParam(block);
  struct Case {
    std::int32_t width, height, maxQp, minQp, gop;
  } cases[] = {{1920, 1080, 37, 37, 80}, {1280, 720, 36, 36, 80}, {960, 720, 42, 25, 60}};
  for (const Case& c : cases) {
    ctrl.SetEncodeRequest(c.width, c.height, 10, 2);
    FlowCtrlResult r;
    ctrl.GetBitrateFps(0, 500, &r);
    EXPECT_EQ(r.nMaxQP, c.maxQp) << c.width;
    EXPECT_EQ(r.nMinQP, c.minQp) << c.width;
    EXPECT_EQ(r.nGop, c.gop) << c.width;
  }
}

TEST_F(FlowControlTest, LowRateCapAfterTwoFallsIsLiftedAfterTheHoldTime) {
  CSubVideoLocalFlowCtrl ctrl;
  std::int32_t rate = -1, fms = -1;
  // Right after start a rate below 80 does not count (the last rate seen is 0).
  EXPECT_FALSE(ctrl.CtrlByLocalFlow(960, 720, 70, &rate, &fms));
  EXPECT_FALSE(ctrl.CtrlByLocalFlow(960, 720, 100, &rate, &fms));
  clock_.advanceMs(1000);
  EXPECT_FALSE(ctrl.CtrlByLocalFlow(960, 720, 70, &rate, &fms));  // first fall
  EXPECT_FALSE(ctrl.CtrlByLocalFlow(960, 720, 100, &rate, &fms));
  clock_.advanceMs(1000);
  EXPECT_TRUE(ctrl.CtrlByLocalFlow(960, 720, 70, &rate, &fms));  // second fall within 180 s
  EXPECT_EQ(rate, 50);
  EXPECT_EQ(fms, 0);
  EXPECT_EQ(ctrl.BitrateTarget(), 50);
  // While capped the encoder stays below the threshold; 30 s after the last event the cap goes.
  clock_.advanceMs(29999);
  EXPECT_TRUE(ctrl.CtrlByLocalFlow(960, 720, 60, &rate, &fms));
  EXPECT_EQ(rate, 50);
  clock_.advanceMs(1);
  EXPECT_FALSE(ctrl.CtrlByLocalFlow(960, 720, 60, &rate, &fms));

  // Sizes pick their rows; one above every row takes the last.
  EXPECT_EQ(ctrl.GetEncTableIndex(960, 720), 0);
  EXPECT_EQ(ctrl.GetEncTableIndex(961, 720), 1);
  EXPECT_EQ(ctrl.GetEncTableIndex(2560, 1600), 1);
}

}  // namespace
}  // namespace morvane::av
