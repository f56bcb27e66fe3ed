#pragma once
// The screen capture of a Qt application: the primary screen grabbed on Qt's thread at the asked
// rate (`QScreen::grabWindow`), cropped, scaled to 1920 × 1080 and made NV12, then handed to the
// handler on the backend's queue "cameraProcessingQueue". A grab that finds the previous picture
// still queued is skipped.
//
// `registerQtScreenBackend` puts one under the name "qt" in the component registry, where the
// audio/video client's screen share looks for it (its `avclient.screen_backend` default).
//
// Thread safety: `start`, `stop` and the destructor on Qt's thread (a QGuiApplication exists);
// `mainScreen`, `setCrop` and `isRunning` from any thread.

#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/video/ScreenBackend.h"

namespace platform {

class QtScreenBackend : public video::ScreenBackend {
 public:
  QtScreenBackend();
  ~QtScreenBackend() override;

  video::ScreenRect mainScreen() override;
  bool start(const video::ScreenRect& crop, int fps, FrameHandler handler) override;
  void stop() override;
  bool isRunning() override { return running_.load(); }
  void setCrop(const video::ScreenRect& crop) override;
  SerialQueue& queue() override { return queue_; }

 private:
  void Grab();

  QTimer timer_;
  std::atomic<bool> running_{false};
  std::atomic<bool> pending_{false};
  std::mutex mu_;
  video::ScreenRect crop_;  // guarded by mu_
  FrameHandler handler_;    // Qt's thread
  std::shared_ptr<video::PixelBufferPool> pool_;
  SerialQueue queue_;
};

// Registers a `QtScreenBackend` as "qt" when nothing is registered there (Qt's thread).
void registerQtScreenBackend();

}  // namespace platform
