#pragma once
// The main thread of an audio/video test process: one manual clock, installed as the process
// clock, and one test-driven main loop on it, made the loop `MainThreadHelp` posts to. The test
// thread that calls `TestMainThread::get()` first becomes the main thread.

#include <chrono>
#include <functional>

#include "platform/Clock.h"
#include "platform/MainLoop.h"

namespace avbase_test {

// Returns once everything posted to the worker schedule ("sdk_task_default") before the call
// has run there, and every timer due there by the clock's present time has run and ended (the
// main loop runs meanwhile).
void WorkerSync();

class TestMainThread {
 public:
  static TestMainThread& get();

  platform::ManualClock& clock() { return clock_; }
  platform::MainLoop& loop() { return loop_; }

  // Runs every task that is due now, repeatedly, until none is left.
  void drain();
  // Advances the clock by `ms` and runs what fell due.
  void advanceMs(std::int64_t ms);
  // Runs the loop until `pred` holds (bounded by a real-time safety net).
  bool runUntil(const std::function<bool()>& pred);

 private:
  TestMainThread();
  platform::ManualClock clock_;
  platform::MainLoop loop_;
};

}  // namespace avbase_test
