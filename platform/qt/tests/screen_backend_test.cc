// The Qt screen backend on the offscreen platform: the primary screen's frame, and 1920 × 1080
// NV12 pictures of the cropped screen on the capture queue until it stops.

#include <QGuiApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/ComponentRegistry.h"
#include "platform/qt/QtScreenBackend.h"

namespace {

int gQsArgc = 1;
char gQsArg0[] = "platform_qt_screen_backend";
char* gQsArgv[] = {gQsArg0, nullptr};

TEST(QtScreenBackend, GrabsTheCroppedScreenAs1080pNv12) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(gQsArgc, gQsArgv);
  platform::registerQtScreenBackend();
  auto backend = platform::ComponentRegistry::instance().get<platform::video::ScreenBackend>("qt");
  ASSERT_NE(backend, nullptr);
  const platform::video::ScreenRect main = backend->mainScreen();
  EXPECT_GT(main.width, 0);
  EXPECT_GT(main.height, 0);

  std::atomic<int> frames{0};
  std::atomic<bool> sized{true};
  std::atomic<bool> onQueue{true};
  ASSERT_TRUE(backend->start({10, 10, 200, 100}, 10,
                             [&](const std::shared_ptr<platform::video::PixelBuffer>& p) {
                               sized = sized && p->width() == 1920 && p->height() == 1080 &&
                                       p->format() == platform::video::PixelFormat::kNV12;
                               onQueue = onQueue && backend->queue().isCurrent();
                               ++frames;
                             }));
  EXPECT_TRUE(backend->isRunning());
  // The main thread looks for the third frame itself: a call queued from the capture queue
  // would hand its closure over through Qt's queue, which a race checker cannot follow.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &app, [&] {
    if (frames.load() >= 3) app.quit();
  });
  poll.start(5);
  QTimer::singleShot(10000, &app, [&] { app.exit(1); });  // safety net
  EXPECT_EQ(app.exec(), 0);
  backend->stop();
  EXPECT_FALSE(backend->isRunning());
  EXPECT_GE(frames.load(), 3);
  EXPECT_TRUE(sized.load());
  EXPECT_TRUE(onQueue.load());
  platform::ComponentRegistry::instance().remove("qt");
}

}  // namespace
