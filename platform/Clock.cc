#include "platform/Clock.h"

#include <atomic>
#include <vector>

namespace platform {

namespace {

class RealClock final : public Clock {
 public:
  TimePoint now() const override {
    return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
  }
  std::int64_t wallMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

std::int64_t Clock::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
}

Clock& Clock::real() {
  // Never destroyed: threads still running at exit may read it.
  static RealClock* clock = new RealClock;
  return *clock;
}

namespace {
std::atomic<Clock*> gProcessClock{nullptr};
}  // namespace

Clock& Clock::process() {
  Clock* c = gProcessClock.load(std::memory_order_acquire);
  return c != nullptr ? *c : real();
}

void Clock::setProcessClockForTesting(Clock* clock) {
  gProcessClock.store(clock, std::memory_order_release);
}

bool Clock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                      TimePoint deadline, const std::function<bool()>& pred) {
  if (!isManual()) {
    return cv.wait_until(lock, deadline, pred);
  }
  // Taking the caller's mutex before notifying closes the gap between our check of now() and
  // the wait: the advancing thread either runs before the check or finds us waiting.
  std::mutex* mu = lock.mutex();
  ObserverId id = addObserver([mu, &cv] {
    { std::lock_guard<std::mutex> g(*mu); }
    cv.notify_all();
  });
  while (!pred() && now() < deadline) {
    cv.wait(lock);  // spurious wake-ups just loop
  }
  // The observer may be waiting for the caller's mutex: release it while removing.
  lock.unlock();
  removeObserver(id);
  lock.lock();
  return pred();
}

ManualClock::ManualClock(std::int64_t startWallMs)
    : wallAtZeroMs_(startWallMs -
                    std::chrono::duration_cast<std::chrono::milliseconds>(elapsed_).count()) {}

Clock::TimePoint ManualClock::now() const {
  std::lock_guard<std::mutex> g(mu_);
  return TimePoint(elapsed_);
}

std::int64_t ManualClock::wallMs() const {
  std::lock_guard<std::mutex> g(mu_);
  return wallAtZeroMs_ + std::chrono::duration_cast<std::chrono::milliseconds>(elapsed_).count();
}

void ManualClock::setWallMs(std::int64_t ms) {
  std::lock_guard<std::mutex> g(mu_);
  wallAtZeroMs_ = ms - std::chrono::duration_cast<std::chrono::milliseconds>(elapsed_).count();
}

void ManualClock::advance(Duration d) {
  std::vector<ObserverId> ids;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (d.count() > 0) elapsed_ += d;
    for (const auto& [id, observer] : observers_) ids.push_back(id);
  }
  const auto self = std::this_thread::get_id();
  for (ObserverId id : ids) {
    std::function<void()> callback;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = observers_.find(id);
      if (it == observers_.end()) continue;  // removed meanwhile
      callback = it->second.callback;
      it->second.runningOn.insert(self);
    }
    callback();
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = observers_.find(id);
      if (it != observers_.end()) {
        it->second.runningOn.erase(it->second.runningOn.find(self));
      }
    }
    observerDone_.notify_all();
  }
}

Clock::ObserverId ManualClock::addObserver(std::function<void()> onAdvance) {
  std::lock_guard<std::mutex> g(mu_);
  ObserverId id = nextId_++;
  observers_[id].callback = std::move(onAdvance);
  return id;
}

void ManualClock::removeObserver(ObserverId id) {
  const auto self = std::this_thread::get_id();
  std::unique_lock<std::mutex> g(mu_);
  // Wait until no other thread is inside the callback; a callback removing itself goes on.
  observerDone_.wait(g, [&] {
    auto it = observers_.find(id);
    if (it == observers_.end()) return true;
    const auto& running = it->second.runningOn;
    return running.size() == running.count(self);
  });
  observers_.erase(id);
}

}  // namespace platform
