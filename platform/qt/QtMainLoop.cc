#include "platform/qt/QtMainLoop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>

#include "platform/MainLoop.h"

namespace platform {

namespace {
// Receives the wake-ups on Qt's thread. A wake-up is a bare event: what was posted crosses to the
// main thread through the MainLoop's own queue and lock, never through Qt's event queue, whose
// locks race checkers cannot see.
class Waker final : public QObject {
 public:
  explicit Waker(std::function<void()> onWake)
      : type_(static_cast<QEvent::Type>(QEvent::registerEventType())),
        onWake_(std::move(onWake)) {}

  // Any thread.
  void post() { QCoreApplication::postEvent(this, new QEvent(type_)); }

  bool event(QEvent* e) override {
    if (e->type() != type_) return QObject::event(e);
    onWake_();
    return true;
  }

 private:
  const QEvent::Type type_;
  const std::function<void()> onWake_;
};
}  // namespace

struct QtMainLoop::Impl {
  explicit Impl(MainLoop& l) : loop(l), waker([this] { drain(); }) {}

  MainLoop& loop;
  QTimer timer;
  Waker waker;  // destroyed before the timer; Qt drops its pending wake-ups with it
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
    waker.post();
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
