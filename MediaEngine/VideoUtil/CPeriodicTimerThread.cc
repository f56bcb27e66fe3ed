/*
 * Runs a callback on its own thread at a fixed period, with a deeper sleep while the callback has
 * no work. Run holds mu_ except during the callback and the waits; Start, Stop and Wake change
 * flags under the same lock and signal through wake_.
 */
#include "MediaEngine/VideoUtil/CPeriodicTimerThread.h"

#include <chrono>
#include <system_error>

#include "platform/Clock.h"
#include "platform/RunningThreads.h"

void CPeriodicTimerThread::Bind(Callback callback, void* user) {
  std::lock_guard<std::mutex> lock(mu_);
  callback_ = callback;
  user_ = user;
}

bool CPeriodicTimerThread::Start(std::uint32_t periodMs) {
  if (started_) return true;
  {
    // Set before the thread exists, because Run reads the period once and leaves at once if run_
    // is false.
    std::lock_guard<std::mutex> lock(mu_);
    run_ = true;
    periodMs_ = periodMs;
  }
  try {
    thread_ = std::thread([this] {
      platform::RunningThread running("media periodic timer");
      Run();
    });
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(mu_);
    run_ = false;
    return false;
  }
  started_ = true;
  return true;
}

void CPeriodicTimerThread::Stop() {
  if (!started_) return;
  {
    // Changing run_ under the lock means a thread about to wait cannot miss the notification.
    std::lock_guard<std::mutex> lock(mu_);
    run_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  started_ = false;
}

void CPeriodicTimerThread::Run() {
  platform::Clock& clock = platform::Clock::process();
  std::unique_lock<std::mutex> lock(mu_);
  const platform::Clock::Duration period = std::chrono::milliseconds(periodMs_);
  while (run_) {
    Callback callback = callback_;
    void* user = user_;
    // Cleared before the callback, so a Wake during it is remembered. The callback runs unlocked
    // because it may call Wake, which takes mu_.
    woken_ = false;
    lock.unlock();
    const bool busy = callback == nullptr || callback(user);
    lock.lock();
    if (!run_) break;
    platform::Clock::TimePoint next = clock.now() + period;
    if (!busy && !woken_) {
      idle_ = true;
      wake_.wait(lock, [this] { return woken_ || !run_; });
      idle_ = false;
      if (!run_) break;
      const platform::Clock::TimePoint now = clock.now();
      // With a period of 20, next = 120 and a wake at 165, this adds (45 / 20 + 1) * 20 = 60 and
      // gives 180.
      if (now >= next) next += ((now - next) / period + 1) * period;
    }
    waiting_ = true;
    clock.waitUntil(wake_, lock, next, [this] { return !run_; });
    waiting_ = false;
  }
}

void CPeriodicTimerThread::Wake() {
  bool sleeping;
  {
    std::lock_guard<std::mutex> lock(mu_);
    woken_ = true;
    sleeping = idle_;
  }
  // A period wait needs no signal, as its predicate looks only at run_.
  if (sleeping) wake_.notify_all();
}

bool CPeriodicTimerThread::IsWaitingForTesting() {
  std::lock_guard<std::mutex> lock(mu_);
  return waiting_;
}

bool CPeriodicTimerThread::IsIdleForTesting() {
  std::lock_guard<std::mutex> lock(mu_);
  return idle_;
}
