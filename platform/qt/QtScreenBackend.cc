/*
 * Turns timer ticks on Qt's thread into fixed-size NV12 pictures delivered on a serial queue.
 * `start` stores the crop and the handler and arms the timer; `Grab` then captures, scales and
 * converts on Qt's thread and posts the picture with a copy of the handler. The crop sits behind
 * `mu_` so that it can change during a capture, while `running_` and `pending_` decide whether a
 * tick does its work.
 */
#include "platform/qt/QtScreenBackend.h"

#include <libyuv.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <vector>

#include "platform/ComponentRegistry.h"

namespace platform {

QtScreenBackend::QtScreenBackend() : queue_("cameraProcessingQueue") {
  QObject::connect(&timer_, &QTimer::timeout, [this] { Grab(); });
}

QtScreenBackend::~QtScreenBackend() {
  stop();
  queue_.shutdown();
}

video::ScreenRect QtScreenBackend::mainScreen() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return {};
  const QRect g = screen->geometry();
  return {g.x(), g.y(), g.width(), g.height()};
}

bool QtScreenBackend::start(const video::ScreenRect& crop, int fps, FrameHandler handler) {
  if (!handler || fps <= 0) return false;
  pool_ = video::PixelBufferPool::Create(kFrameWidth, kFrameHeight, video::PixelFormat::kNV12);
  setCrop(crop);
  handler_ = std::move(handler);
  running_.store(true);
  // Whole milliseconds, rounded down: 30 fps gives 33 ms, slightly faster than asked.
  timer_.start(1000 / fps);
  return true;
}

void QtScreenBackend::stop() {
  timer_.stop();
  running_.store(false);
  // A picture already queued finishes before the handler goes.
  if (!queue_.isCurrent()) queue_.postAndWait([] {});
  handler_ = nullptr;
}

void QtScreenBackend::setCrop(const video::ScreenRect& crop) {
  if (crop.empty()) return;
  std::lock_guard<std::mutex> g(mu_);
  crop_ = crop;
}

void QtScreenBackend::Grab() {
  if (!running_.load() || pending_.load() || pool_ == nullptr) return;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  video::ScreenRect crop;
  {
    std::lock_guard<std::mutex> g(mu_);
    crop = crop_;
  }
  // On a screen 1080 high, a crop at y 10 and 100 high starts 1080 - 10 - 100 = 970 from the top.
  const QRect whole = screen->geometry();
  if (crop.empty()) crop = {0, 0, whole.width(), whole.height()};
  // The crop's origin is at the bottom left; Qt's at the top left.
  const int top = whole.height() - crop.y - crop.height;
  const QImage image = screen->grabWindow(0, crop.x, top, crop.width, crop.height)
                           .toImage()
                           .convertToFormat(QImage::Format_ARGB32);
  if (image.isNull()) return;
  // Format_ARGB32 is B, G, R, A in memory: libyuv's "ARGB".
  std::vector<std::uint8_t> scaled(static_cast<std::size_t>(kFrameWidth) * kFrameHeight * 4);
  // The source size comes from the image, not the crop, as a high-density screen can return more
  // pixels than asked for. Both axes stretch to fill the frame, so the crop's proportions are not
  // kept.
  libyuv::ARGBScale(image.constBits(), static_cast<int>(image.bytesPerLine()), image.width(),
                    image.height(), scaled.data(), kFrameWidth * 4, kFrameWidth, kFrameHeight,
                    libyuv::kFilterBilinear);
  std::shared_ptr<video::PixelBuffer> picture = pool_->Take();
  libyuv::ARGBToNV12(scaled.data(), kFrameWidth * 4, picture->plane(0), picture->pitch(0),
                     picture->plane(1), picture->pitch(1), kFrameWidth, kFrameHeight);
  // Set before posting: set afterwards, the task could already have cleared it, and the flag would
  // stay true and block the grabs that follow.
  pending_.store(true);
  FrameHandler handler = handler_;
  queue_.post([this, picture, handler] {
    // Cleared before the handler runs, so one more picture can wait while a slow handler works.
    pending_.store(false);
    handler(picture);
  });
}

void registerQtScreenBackend() {
  auto& registry = ComponentRegistry::instance();
  if (!registry.get<video::ScreenBackend>("qt"))
    registry.put<video::ScreenBackend>("qt", std::make_shared<QtScreenBackend>());
}

}  // namespace platform
