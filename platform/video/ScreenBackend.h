#pragma once
// The screen capture below the AV device layer: the main screen's frame and a capture of it,
// cropped to a rectangle, delivered as 1920 × 1080 NV12 pictures on the backend's serial queue
// "cameraProcessingQueue" at the asked rate.
//
// Rectangles of the crop are in the platform's screen points with the origin at the bottom left
// of the main screen; the main screen's frame is (x, y, width, height) in the same space.
//
// `SyntheticScreenBackend` is a backend without a display: a configured main screen and the
// moving picture of the synthetic camera (as device 0), paced on `platform::Clock::process()`.
//
// Thread safety: every method from any thread; the handler runs on the queue only.

#include <memory>
#include <mutex>

#include "platform/video/CaptureBackend.h"

namespace platform::video {

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
};

class ScreenBackend {
 public:
  using FrameHandler = CaptureBackend::FrameHandler;
  static constexpr int kFrameWidth = 1920;
  static constexpr int kFrameHeight = 1080;

  virtual ~ScreenBackend() = default;
  // All zeros without a main screen.
  virtual ScreenRect mainScreen() = 0;
  virtual bool start(const ScreenRect& crop, int fps, FrameHandler handler) = 0;
  virtual void stop() = 0;
  virtual bool isRunning() = 0;
  // An empty rectangle changes nothing.
  virtual void setCrop(const ScreenRect& crop) = 0;
  virtual SerialQueue& queue() = 0;
};

class SyntheticScreenBackend : public ScreenBackend {
 public:
  explicit SyntheticScreenBackend(const ScreenRect& mainScreen);

  ScreenRect mainScreen() override { return main_; }
  bool start(const ScreenRect& crop, int fps, FrameHandler handler) override;
  void stop() override { frames_.stop(); }
  bool isRunning() override { return frames_.isRunning(); }
  void setCrop(const ScreenRect& crop) override;
  SerialQueue& queue() override { return frames_.queue(); }

  ScreenRect cropForTesting();
  int rateForTesting() { return frames_.rateForTesting(); }

 private:
  const ScreenRect main_;
  std::mutex mu_;
  ScreenRect crop_;  // guarded by mu_
  SyntheticCaptureBackend frames_{1};
};

}  // namespace platform::video
