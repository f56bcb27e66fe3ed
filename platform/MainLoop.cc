#include "platform/MainLoop.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/detail/WorkerThreads.h"

namespace platform {

namespace {
// How often `runUntil` re-checks its predicate when nothing is posted: a flag set by another
// thread without a post still ends the wait. It bounds a sleep, it is not a time-out.
constexpr auto kRecheck = std::chrono::milliseconds(20);
}  // namespace

struct MainLoop::Impl {
  explicit Impl(Clock& c) : clock(c) {}

  // Moves the delayed tasks that are due ahead of the queue, in deadline order.
  void promoteDueLocked() {
    if (!delayed.empty()) detail::promoteDue(delayed, tasks, clock.now());
  }

  void callWake() {
    std::function<void()> w;
    {
      std::lock_guard<std::mutex> g(mu);
      w = wake;
    }
    if (w) w();
  }

  void claimMainThread() {
    std::thread::id none;
    mainThread.compare_exchange_strong(none, std::this_thread::get_id());
  }

  Clock& clock;
  std::atomic<std::thread::id> mainThread{};
  Clock::ObserverId observer = 0;

  std::mutex mu;
  std::condition_variable cv;                     // task posted or clock moved
  std::deque<Task> tasks;                         // guarded by mu
  std::multimap<Clock::TimePoint, Task> delayed;  // guarded by mu; FIFO for equal deadlines
  std::uint64_t clockMoves = 0;                   // guarded by mu
  std::function<void()> wake;                     // guarded by mu
};

MainLoop& MainLoop::instance() {
  // Never destroyed: other threads may still post while the process exits.
  static MainLoop* loop = new MainLoop(Clock::real());
  return *loop;
}

MainLoop::MainLoop(Clock& clock) : impl_(std::make_shared<Impl>(clock)) {
  Impl* impl = impl_.get();
  impl_->observer = clock.addObserver([impl] {
    {
      std::lock_guard<std::mutex> g(impl->mu);
      ++impl->clockMoves;
    }
    impl->cv.notify_all();
    impl->callWake();
  });
}

MainLoop::~MainLoop() {
  impl_->clock.removeObserver(impl_->observer);
  // Tasks still queued are dropped; their captures are destroyed here, outside the lock.
  std::deque<Task> tasks;
  std::multimap<Clock::TimePoint, Task> delayed;
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    tasks.swap(impl_->tasks);
    delayed.swap(impl_->delayed);
  }
}

// The posters below hold the state alive until their signal returns: the task they queued may
// run at once on the main thread and its owner destroy the loop meanwhile.
void MainLoop::post(Task task) {
  const std::shared_ptr<Impl> keep = impl_;
  {
    std::lock_guard<std::mutex> g(keep->mu);
    keep->tasks.push_back(std::move(task));
  }
  keep->cv.notify_all();
  keep->callWake();
}

void MainLoop::postDelayed(std::chrono::nanoseconds delay, Task task) {
  const std::shared_ptr<Impl> keep = impl_;
  {
    std::lock_guard<std::mutex> g(keep->mu);
    keep->delayed.emplace(keep->clock.now() + std::max(delay, std::chrono::nanoseconds(0)),
                          std::move(task));
  }
  keep->cv.notify_all();
  keep->callWake();  // the adapter re-reads nextDelay()
}

bool MainLoop::isMainThread() const {
  return impl_->mainThread.load() == std::this_thread::get_id();
}

void MainLoop::setMainThread() { impl_->mainThread = std::this_thread::get_id(); }

int MainLoop::runPending() {
  impl_->claimMainThread();
  assert(isMainThread());
  size_t budget;
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->promoteDueLocked();
    budget = impl_->tasks.size();
  }
  // Tasks posted while these run wait for the next call, so a task that re-posts itself
  // cannot keep this call from returning.
  int ran = 0;
  for (; budget > 0; --budget) {
    Task task;
    {
      std::lock_guard<std::mutex> g(impl_->mu);
      if (impl_->tasks.empty()) break;  // a nested run took them
      task = std::move(impl_->tasks.front());
      impl_->tasks.pop_front();
    }
    task();
    ++ran;
  }
  return ran;
}

bool MainLoop::runUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  impl_->claimMainThread();
  assert(isMainThread());
  const auto giveUpAt = std::chrono::steady_clock::now() + timeout;
  Impl& s = *impl_;
  for (;;) {
    if (pred()) return true;
    Task task;
    {
      std::unique_lock<std::mutex> lock(s.mu);
      s.promoteDueLocked();
      if (s.tasks.empty()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= giveUpAt) break;
        auto wakeAt = std::min(giveUpAt, now + kRecheck);
        if (!s.clock.isManual() && !s.delayed.empty()) {
          // The real clock runs on steady_clock, so its deadlines compare directly.
          wakeAt = std::min<std::chrono::steady_clock::time_point>(
              wakeAt, std::chrono::time_point_cast<std::chrono::steady_clock::duration>(
                          s.delayed.begin()->first));
        }
        const auto moves = s.clockMoves;
        s.cv.wait_until(lock, wakeAt, [&] { return !s.tasks.empty() || s.clockMoves != moves; });
        continue;
      }
      task = std::move(s.tasks.front());
      s.tasks.pop_front();
    }
    task();
  }
  return pred();
}

void MainLoop::setWakeHandler(std::function<void()> wake) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->wake = std::move(wake);
}

std::chrono::nanoseconds MainLoop::nextDelay() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  if (!impl_->tasks.empty()) return std::chrono::nanoseconds(0);
  if (impl_->delayed.empty()) return std::chrono::nanoseconds(-1);
  return std::max(impl_->delayed.begin()->first - impl_->clock.now(), Clock::Duration(0));
}

Clock& MainLoop::clock() const { return impl_->clock; }

}  // namespace platform
