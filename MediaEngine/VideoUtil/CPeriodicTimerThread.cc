#include "MediaEngine/VideoUtil/CPeriodicTimerThread.h"

#include <chrono>
#include <system_error>

#include "platform/Clock.h"

void CPeriodicTimerThread::Bind(Callback callback, void* user) {
  std::lock_guard<std::mutex> lock(mu_);
  callback_ = callback;
  user_ = user;
}

bool CPeriodicTimerThread::Start(std::uint32_t periodMs) {
  if (started_) return true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    run_ = true;
    periodMs_ = periodMs;
  }
  try {
    thread_ = std::thread([this] { Run(); });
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
  while (run_) {
    Callback callback = callback_;
    void* user = user_;
    lock.unlock();
    if (callback != nullptr) callback(user);
    lock.lock();
    if (!run_) break;
    waiting_ = true;
    clock.waitFor(wake_, lock, std::chrono::milliseconds(periodMs_), [this] { return !run_; });
    waiting_ = false;
  }
}

bool CPeriodicTimerThread::IsWaitingForTesting() {
  std::lock_guard<std::mutex> lock(mu_);
  return waiting_;
}
