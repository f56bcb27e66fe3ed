#include "platform/qt/QtMainLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/MainLoop.h"

namespace platform {

// A wake-up is a write to an eventfd that Qt's loop watches: no object crosses from the posting
// thread into Qt's event queue, whose futex-based locks race checkers cannot see; what was posted
// crosses to the main thread through the MainLoop's own queue and lock.
struct QtMainLoop::Impl {
  explicit Impl(MainLoop& l)
      : loop(l), wakeFd(openWakeFd()), notifier(wakeFd, QSocketNotifier::Read) {
    QObject::connect(&notifier, &QSocketNotifier::activated, [this] {
      std::uint64_t count = 0;
      [[maybe_unused]] ssize_t n = ::read(wakeFd, &count, sizeof count);
      drain();
    });
  }
  ~Impl() {
    notifier.setEnabled(false);
    ::close(wakeFd);
  }

  static int openWakeFd() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
      std::fprintf(stderr, "platform: Qt main loop: %s\n", std::strerror(errno));
      std::abort();  // out of descriptors at start-up: nothing sensible to run on
    }
    return fd;
  }

  MainLoop& loop;
  QTimer timer;
  const int wakeFd;
  QSocketNotifier notifier;  // Qt's thread
  // One wake-up at a time: posts while one is pending coalesce into it.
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
    const std::uint64_t one = 1;
    // The counter saturates long before this could fail for any reason but a closed descriptor.
    [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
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
