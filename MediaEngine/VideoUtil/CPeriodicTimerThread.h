#pragma once
// A thread that calls a callback, waits a fixed period and repeats until stopped (the encode
// session's packet timer). The wait runs on the process clock and ends early on `Stop`, so
// `Stop` waits at most for the callback in progress.
//
// Thread safety: `Bind`, `Start` and `Stop` one at a time, never from the callback; the owner
// serialises them (the encode session runs them under the media engine's encoder lock, on
// whichever thread calls the engine: a stream is often started on one and stopped on another).
// The callback runs on the timer thread.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class CPeriodicTimerThread {
 public:
  using Callback = void (*)(void* user);

  CPeriodicTimerThread() = default;
  ~CPeriodicTimerThread() { Stop(); }
  CPeriodicTimerThread(const CPeriodicTimerThread&) = delete;
  CPeriodicTimerThread& operator=(const CPeriodicTimerThread&) = delete;

  void Bind(Callback callback, void* user);
  // Does nothing when started; false when the thread cannot be created.
  bool Start(std::uint32_t periodMs);
  void Stop();
  bool IsStarted() const { return started_; }
  // True while the thread waits out its period (its deadline taken): a test stepping a manual
  // clock waits for this before each step, so no step lands before the deadline is read.
  bool IsWaitingForTesting();

 private:
  void Run();

  Callback callback_ = nullptr;
  void* user_ = nullptr;
  std::uint32_t periodMs_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool run_ = false;  // guarded by mu_
  bool waiting_ = false;  // guarded by mu_
  bool started_ = false;
};
