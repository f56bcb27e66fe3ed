#pragma once
// A thread that calls a callback, waits a fixed period and repeats until stopped (the encode
// session's packet timer). The wait runs on the process clock and ends early on `Stop`, so
// `Stop` waits at most for the callback in progress.
//
// A callback that answers false has nothing to do until someone calls `Wake`: the thread then
// sleeps without a deadline instead of passing every period. Once woken it goes back to its
// period's grid (the first multiple of the period after the last pass's end that is still
// ahead), so the passes come when they would have come had it kept passing. A `Wake` that
// lands while the callback runs keeps the next pass on its period.
//
// Thread safety: `Bind`, `Start` and `Stop` one at a time, never from the callback; the owner
// serialises them (the encode session runs them under the media engine's encoder lock, on
// whichever thread calls the engine: a stream is often started on one and stopped on another).
// `Wake` from any thread, also the callback's. The callback runs on the timer thread.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class CPeriodicTimerThread {
 public:
  // True: call again after the period; false: nothing to do until `Wake`.
  using Callback = bool (*)(void* user);

  CPeriodicTimerThread() = default;
  ~CPeriodicTimerThread() { Stop(); }
  CPeriodicTimerThread(const CPeriodicTimerThread&) = delete;
  CPeriodicTimerThread& operator=(const CPeriodicTimerThread&) = delete;

  void Bind(Callback callback, void* user);
  // Does nothing when started; false when the thread cannot be created.
  bool Start(std::uint32_t periodMs);
  void Stop();
  bool IsStarted() const { return started_; }
  // Ends an idle sleep (the next pass then comes on the period's grid); without one, keeps the
  // next idle answer from starting one.
  void Wake();
  // True while the thread waits out its period (its deadline taken): a test stepping a manual
  // clock waits for this before each step, so no step lands before the deadline is read.
  bool IsWaitingForTesting();
  // True while the thread sleeps until `Wake`.
  bool IsIdleForTesting();

 private:
  void Run();

  Callback callback_ = nullptr;
  void* user_ = nullptr;
  std::uint32_t periodMs_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool run_ = false;      // guarded by mu_
  bool waiting_ = false;  // guarded by mu_
  bool idle_ = false;     // guarded by mu_
  bool woken_ = false;    // guarded by mu_: a Wake since the current pass began
  bool started_ = false;
};
