#pragma once
// Timer primitives of the framework. A timer is scheduled on the run loop of the thread that
// starts it (platform::RunLoopThread::current(); the framework thread when the caller runs on
// none) and its callback always runs on the framework thread "harlthread": a timer that fires
// elsewhere hands the call over and waits for it.
//
// Owners keep the callback record alive while the timer may fire and destroy timers on the
// framework thread; a stopped or destroyed timer never calls its record.

#include <cstdint>
#include <memory>

namespace platform {
class RunLoopThread;
}

namespace harl {

inline constexpr char kHarlThreadName[] = "harlthread";

// The framework thread, handed in by whoever creates it (the framework API; tests).
void SetHarlThread(platform::RunLoopThread* thread);
platform::RunLoopThread* HarlThread();
bool IsOnHarlThread();

struct TTimerCallBack {
  int (*func)(void* userData) = nullptr;  // result ignored
  void* userData = nullptr;
};

class HarlTimerImpl {
 public:
  HarlTimerImpl();
  ~HarlTimerImpl();
  HarlTimerImpl(const HarlTimerImpl&) = delete;
  HarlTimerImpl& operator=(const HarlTimerImpl&) = delete;

  // Does not stop an earlier timer of this object; owners use a new object per start.
  void StartTimer(double intervalSec, bool repeat, const TTimerCallBack* callback);
  void StopTimer();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class TimerHolder {
 public:
  TimerHolder();
  ~TimerHolder();
  void Start(bool repeat, const TTimerCallBack* callback, double intervalSec);
  void Stop();

 private:
  std::unique_ptr<HarlTimerImpl> impl_;
};

// Starts at once; a delay that is not positive becomes 1 ms. Destroying it stops the timer.
class OneShotTimer {
 public:
  OneShotTimer(const TTimerCallBack* callback, double delaySec);
  ~OneShotTimer();

 private:
  TimerHolder holder_;
};

// Whole seconds and millisecond differences of the wall clock.
std::int64_t CurrentTimeSec();
int TimeDiffMs(std::int64_t fromSec, std::int64_t toSec);

}  // namespace harl
