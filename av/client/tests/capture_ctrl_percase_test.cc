// The capture control and the capture-size table.

#include <gtest/gtest.h>

#include <string>

#include "av/client/AVCaptureCtrl.h"
#include "platform/Clock.h"

namespace {

using morvane::av::AVCaptureCtrl;

// Seven widths have an index, 0 to 6. A width that is not in the table, such as 800 or 0, gives -1
// and is not rounded to a neighbour.
TEST(CaptureCtrl, SizeTableLookUps) {
  struct Row {
    int width, index;
  } rows[] = {{192, 0}, {320, 1},  {480, 2},  {640, 3}, {864, 4},
              {960, 5}, {1280, 6}, {800, -1}, {0, -1}};
  for (const Row& r : rows) {
    EXPECT_EQ(morvane::av::GetCaptureWidthIndex(r.width), r.index) << r.width;
  }
  int w = -1, h = -1;
  ASSERT_TRUE(morvane::av::GetCaptureSize(4, &w, &h));
  EXPECT_EQ(w, 864);
  EXPECT_EQ(h, 480);
  EXPECT_FALSE(morvane::av::GetCaptureSize(7, &w, &h));
  EXPECT_FALSE(morvane::av::GetCaptureSize(-1, &w, &h));
  // The two refused indexes, 7 just past the end and -1, leave the outputs alone, so 864 from
  // index 4 is still there.
  EXPECT_EQ(w, 864);
}

TEST(CaptureCtrl, PresetAndFpsRules) {
  AVCaptureCtrl c;
  EXPECT_EQ(c.GetPreset(), 2);
  EXPECT_FALSE(c.SetPreset(2));
  EXPECT_TRUE(c.SetPreset(3));
  // The rows run in order on one control, so each starts from the rate stored before it. Unforced,
  // 15 over a stored 8 is taken, while 5 under 15 is refused and 15 stays. Forced, a lower or
  // equal rate is taken too.
  struct Row {
    int fps;
    bool force;
    bool answer;
    int stored;
  } rows[] = {{8, false, false, 10}, {10, false, false, 10}, {8, true, true, 8},
              {15, false, true, 15}, {15, true, true, 15},   {5, false, false, 15}};
  for (const Row& r : rows) {
    EXPECT_EQ(c.SetFps(r.fps, r.force), r.answer) << r.fps << " " << r.force;
    EXPECT_EQ(c.GetFps(), r.stored);
  }
}

TEST(CaptureCtrl, LastConstructedIsCurrent) {
  EXPECT_EQ(AVCaptureCtrl::GetCurrent(), nullptr);
  auto first = std::make_unique<AVCaptureCtrl>();
  EXPECT_EQ(AVCaptureCtrl::GetCurrent(), first.get());
  {
    // The newest control becomes current, and its end sets the current one to null; it does not
    // hand the place back to the control before it.
    AVCaptureCtrl second;
    EXPECT_EQ(AVCaptureCtrl::GetCurrent(), &second);
  }
  EXPECT_EQ(AVCaptureCtrl::GetCurrent(), nullptr);  // even though the first still exists
  auto third = std::make_unique<AVCaptureCtrl>();
  first.reset();  // an older control going leaves the newer current
  EXPECT_EQ(AVCaptureCtrl::GetCurrent(), third.get());
}

TEST(CaptureCtrl, FramesPerWallClockSecondAndReport) {
  // The clock starts 500 ms into a second: 499 ms more reaches .999, still the same second, and 1
  // ms more starts the next, where the count begins again at 1.
  platform::ManualClock clock(1'700'000'000'500);
  platform::Clock::setProcessClockForTesting(&clock);
  AVCaptureCtrl c;
  c.CountFrame();
  c.CountFrame();
  EXPECT_EQ(c.GetFramesThisSecond(), 2);
  clock.advanceMs(499);
  c.CountFrame();
  EXPECT_EQ(c.GetFramesThisSecond(), 3);
  clock.advanceMs(1);  // a new second
  c.CountFrame();
  EXPECT_EQ(c.GetFramesThisSecond(), 1);
  c.SetLastCaptureReport(640, 480, 148);
  int w = 0, h = 0, f = 0;
  c.GetLastCaptureReport(&w, &h, &f);
  EXPECT_EQ(w * 10000 + h, 640 * 10000 + 480);
  EXPECT_EQ(f, 148);
  // The clock lives on this test's stack, so the process must let go of it before the test
  // returns.
  platform::Clock::setProcessClockForTesting(nullptr);
}

}  // namespace
