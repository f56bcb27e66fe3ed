// The synthetic camera backend on a manual process clock: frames paced at the asked rate on the
// "cameraProcessingQueue", NV12 of the asked size with padded rows, the moving picture of frame
// n, rate and size changes, and nothing handed over once stopped.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/Clock.h"
#include "platform/video/CaptureBackend.h"

namespace platform::video {
namespace {

class CaptureBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clock::setProcessClockForTesting(&clock_);
    backend_ = std::make_unique<SyntheticCaptureBackend>(2);  // its queue paces on the clock
  }
  void TearDown() override {
    backend_.reset();
    Clock::setProcessClockForTesting(nullptr);
  }
  // Moves the clock `ms` in steps of `stepMs`, letting the queue run what fell due each time.
  void Run(int ms, int stepMs) {
    for (int t = 0; t < ms; t += stepMs) {
      clock_.advanceMs(stepMs);
      backend_->queue().postAndWait([] {});
    }
  }
  CaptureBackend::FrameHandler Record() {
    return [this](const std::shared_ptr<PixelBuffer>& f) {
      std::lock_guard<std::mutex> g(mu_);
      onQueue_ = onQueue_ && backend_->queue().isCurrent();
      frames_.push_back(f);
    };
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> g(mu_);
    return frames_.size();
  }

  ManualClock clock_;
  std::unique_ptr<SyntheticCaptureBackend> backend_;
  std::mutex mu_;
  std::vector<std::shared_ptr<PixelBuffer>> frames_;
  bool onQueue_ = true;
};

TEST_F(CaptureBackendTest, FramesArePacedAtTheRateOnTheQueue) {
  EXPECT_EQ(backend_->queue().name(), "cameraProcessingQueue");
  ASSERT_TRUE(backend_->start(1, 100, 60, 10, Record()));
  backend_->queue().postAndWait([] {});
  EXPECT_EQ(Count(), 1u);  // the first frame at once
  Run(1000, 50);
  EXPECT_EQ(Count(), 11u);
  backend_->setRate(20);
  Run(1000, 25);
  EXPECT_GE(Count(), 30u);
  EXPECT_LE(Count(), 31u);
  EXPECT_TRUE(onQueue_);

  // NV12 with padded rows (100 wide → 112-byte rows), frame n of device 1's picture.
  std::lock_guard<std::mutex> g(mu_);
  const PixelBuffer& third = *frames_[2];
  EXPECT_EQ(third.format(), PixelFormat::kNV12);
  EXPECT_EQ(third.width(), 100);
  EXPECT_EQ(third.height(), 60);
  EXPECT_EQ(third.pitch(0), 112);
  PixelBuffer expected(100, 60, PixelFormat::kNV12);
  DrawSyntheticCameraFrame(1, 2, expected);
  for (int plane = 0; plane < 2; ++plane) {
    for (int y = 0; y < third.planeHeight(plane); ++y) {
      ASSERT_EQ(0, std::memcmp(third.plane(plane) + y * third.pitch(plane),
                               expected.plane(plane) + y * expected.pitch(plane), 100))
          << plane << " " << y;
    }
  }
  // The picture moves from frame to frame.
  PixelBuffer next(100, 60, PixelFormat::kNV12);
  DrawSyntheticCameraFrame(1, 3, next);
  EXPECT_NE(0, std::memcmp(next.plane(0), expected.plane(0), 100));
}

TEST_F(CaptureBackendTest, StopEndsTheFramesAndARestartBeginsAgain) {
  ASSERT_TRUE(backend_->start(0, 64, 48, 10, Record()));
  Run(300, 100);
  backend_->stop();
  const std::size_t stopped = Count();
  EXPECT_FALSE(backend_->isRunning());
  Run(500, 100);
  EXPECT_EQ(Count(), stopped);

  ASSERT_TRUE(backend_->start(0, 64, 48, 10, Record()));
  backend_->setSize(32, 24);
  Run(200, 100);
  std::lock_guard<std::mutex> g(mu_);
  EXPECT_EQ(frames_.back()->width(), 32);
  EXPECT_GT(frames_.size(), stopped);
}

TEST_F(CaptureBackendTest, StartRefusesAnUnknownDeviceOrSize) {
  EXPECT_FALSE(backend_->start(2, 64, 48, 10, Record()));
  EXPECT_FALSE(backend_->start(-1, 64, 48, 10, Record()));
  EXPECT_FALSE(backend_->start(0, 63, 48, 10, Record()));
  EXPECT_FALSE(backend_->isRunning());
  backend_->setDeviceState(1, true, true);
  EXPECT_TRUE(backend_->devices()[1].inUse);
}

}  // namespace
}  // namespace platform::video
