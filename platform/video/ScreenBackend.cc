/*
 * Stands in for screen capture by pacing device 0 of the synthetic camera; the crop is kept under
 * a mutex and never reaches the frame source.
 */
#include "platform/video/ScreenBackend.h"

namespace platform::video {

SyntheticScreenBackend::SyntheticScreenBackend(const ScreenRect& mainScreen) : main_(mainScreen) {}

bool SyntheticScreenBackend::start(const ScreenRect& crop, int fps, FrameHandler handler) {
  // An empty crop leaves the previous one in place, and the start still goes ahead.
  setCrop(crop);
  return frames_.start(0, kFrameWidth, kFrameHeight, fps, std::move(handler));
}

void SyntheticScreenBackend::setCrop(const ScreenRect& crop) {
  if (crop.empty()) return;
  std::lock_guard<std::mutex> g(mu_);
  crop_ = crop;
}

ScreenRect SyntheticScreenBackend::cropForTesting() {
  std::lock_guard<std::mutex> g(mu_);
  return crop_;
}

}  // namespace platform::video
