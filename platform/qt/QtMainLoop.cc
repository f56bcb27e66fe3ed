#include "platform/qt/QtMainLoop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <chrono>

#include "platform/MainLoop.h"

namespace platform {

struct QtMainLoop::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(MainLoop& l) : loop(l) {}

  MainLoop& loop;
  QTimer timer;
  // One queued drain at a time: posts while one is pending coalesce into it.
  std::atomic<bool> drainQueued{false};

  void drain() {
    drainQueued.store(false);
    loop.runPending();
    rearm();
  }

  void rearm() {
    auto delay = loop.nextDelay();
    if (delay.count() < 0) {
      timer.stop();
      return;
    }
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    timer.start(static_cast<int>(std::min<long long>(ms, 24LL * 3600 * 1000)));
  }

  // Called from any thread.
  void wake() {
    if (drainQueued.exchange(true)) return;
    std::weak_ptr<Impl> weak = weak_from_this();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak] {
          if (auto self = weak.lock()) self->drain();
        },
        Qt::QueuedConnection);
  }
};

QtMainLoop::QtMainLoop(MainLoop& loop) : impl_(std::make_shared<Impl>(loop)) {
  loop.setMainThread();
  impl_->timer.setSingleShot(true);
  std::weak_ptr<Impl> weak = impl_;
  QObject::connect(&impl_->timer, &QTimer::timeout, [weak] {
    if (auto self = weak.lock()) self->drain();
  });
  loop.setWakeHandler([weak] {
    if (auto self = weak.lock()) self->wake();
  });
  impl_->wake();  // run what was posted before Qt took over
}

QtMainLoop::~QtMainLoop() { impl_->loop.setWakeHandler(nullptr); }

}  // namespace platform
