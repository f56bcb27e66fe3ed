#include "harl/base/HarlTimer.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "harl/base/HarlLog.h"
#include "harl/base/HarlThreadChecker.h"
#include "platform/Clock.h"
#include "platform/RunLoopThread.h"

namespace harl {
namespace {

std::atomic<platform::RunLoopThread*> g_harlThread{nullptr};

}  // namespace

void SetHarlThread(platform::RunLoopThread* thread) { g_harlThread = thread; }
platform::RunLoopThread* HarlThread() { return g_harlThread.load(); }

platform::ThreadChecker HarlThreadChecker() {
  platform::RunLoopThread* current = platform::RunLoopThread::current();
  if (current == nullptr || current->name() != kHarlThreadName) return platform::ThreadChecker();
  return platform::ThreadChecker::forRunLoopNamed(kHarlThreadName);
}
bool IsOnHarlThread() {
  platform::RunLoopThread* harl = HarlThread();
  return harl != nullptr && platform::RunLoopThread::current() == harl;
}

// Shared with the closures the loop holds, so a firing after StopTimer finds no record.
struct HarlTimerImpl::State {
  std::mutex mu;  // guards callback and the timer list
  const TTimerCallBack* callback = nullptr;
  std::vector<std::pair<platform::RunLoopThread*, platform::RunLoopThread::TimerId>> timers;

  const TTimerCallBack* Callback() {
    std::lock_guard<std::mutex> lock(mu);
    return callback;
  }
};

HarlTimerImpl::HarlTimerImpl() : state_(std::make_shared<State>()) {}

HarlTimerImpl::~HarlTimerImpl() { StopTimer(); }

void HarlTimerImpl::StartTimer(double intervalSec, bool repeat, const TTimerCallBack* callback) {
  platform::RunLoopThread* loop = platform::RunLoopThread::current();
  if (loop == nullptr) loop = HarlThread();
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->callback = callback;
  }
  if (loop == nullptr) {
    HARL_LOG(1, "@XX", "no run loop to start a timer on");
    return;
  }
  auto interval = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(intervalSec > 0 ? intervalSec : 0));
  std::weak_ptr<State> weak = state_;
  auto task = [weak] {
    std::shared_ptr<State> state = weak.lock();
    if (!state || state->Callback() == nullptr) return;
    if (IsOnHarlThread()) {
      const TTimerCallBack* cb = state->Callback();
      if (cb && cb->func) cb->func(cb->userData);
      return;
    }
    HARL_LOG(6, "@XX", "calling thread is not the network thread, dispatching to network thread");
    platform::RunLoopThread* harl = HarlThread();
    if (harl == nullptr) return;
    harl->postAndWait([weak] {
      std::shared_ptr<State> s = weak.lock();
      if (!s) return;
      const TTimerCallBack* cb = s->Callback();
      if (cb && cb->func) cb->func(cb->userData);
    });
  };
  platform::RunLoopThread::TimerId id =
      repeat ? loop->addRepeatingTimer(interval, task) : loop->addTimer(interval, task);
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->timers.emplace_back(loop, id);
}

void HarlTimerImpl::StopTimer() {
  std::vector<std::pair<platform::RunLoopThread*, platform::RunLoopThread::TimerId>> timers;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->callback = nullptr;
    timers.swap(state_->timers);
  }
  for (auto& [loop, id] : timers) {
    if (id != 0) loop->cancelTimer(id);
  }
}

TimerHolder::TimerHolder() : impl_(std::make_unique<HarlTimerImpl>()) {}
TimerHolder::~TimerHolder() { Stop(); }

void TimerHolder::Start(bool repeat, const TTimerCallBack* callback, double intervalSec) {
  if (impl_) impl_->StartTimer(intervalSec, repeat, callback);
}

void TimerHolder::Stop() {
  if (impl_) impl_->StopTimer();
}

OneShotTimer::OneShotTimer(const TTimerCallBack* callback, double delaySec) {
  holder_.Start(false, callback, delaySec > 0 ? delaySec : 0.001);
}

OneShotTimer::~OneShotTimer() { holder_.Stop(); }

std::int64_t CurrentTimeSec() { return platform::Clock::real().wallMs() / 1000; }

int TimeDiffMs(std::int64_t fromSec, std::int64_t toSec) {
  return static_cast<int>((toSec - fromSec) * 1000);
}

}  // namespace harl
