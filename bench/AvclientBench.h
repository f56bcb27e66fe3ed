#pragma once
// What the audio/video client's benchmarks share: the one main loop of the program that the
// audio/video stack records as its main thread. The stack keeps the first loop it is given for
// the life of the process, so every case of `bench_avclient` that needs a main thread takes it
// from here, in one of two forms, and a process uses only one of them (scripts/bench runs each
// case in a process of its own; a whole-program run skips a case that would need the other
// form instead of timing the wrong thread):
// - `AvclientMainLoop()`: the benchmark thread is the main thread; the case pumps the loop
//   itself (`runPending`) where the product's main loop would run.
// - `AvclientPumpedLoop()`: a thread of its own pumps the loop on the real clock, as the
//   client's event loop does; the benchmark thread is a worker.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "avbase/common/MainThreadTask.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"

namespace bench {

enum class AvMainThreadForm { kNone, kBenchThread, kPumpThread };

inline AvMainThreadForm& AvMainThreadClaim() {
  static AvMainThreadForm form = AvMainThreadForm::kNone;
  return form;
}

// False (and the case skipped with an error naming why) when this process already gave the
// stack its main thread in the other form.
inline bool ClaimAvMainThread(benchmark::State& state, AvMainThreadForm form) {
  AvMainThreadForm& claimed = AvMainThreadClaim();
  if (claimed != AvMainThreadForm::kNone && claimed != form) {
    state.SkipWithError("the AV main thread is already another form's in this process: run "
                        "this case alone (scripts/bench does)");
    return false;
  }
  claimed = form;
  return true;
}

inline platform::MainLoop& AvclientMainLoop() {
  static platform::MainLoop* loop = [] {
    auto* l = new platform::MainLoop(platform::Clock::real());
    l->setMainThread();
    morvane::av::MainThreadHelpImpl::SetMainLoopForTesting(l);
    morvane::av::MainThreadHelp::GetInstance()->Init();
    AvMainThreadClaim() = AvMainThreadForm::kBenchThread;
    return l;
  }();
  return *loop;
}

// The main loop pumped by a thread of its own (made once; lives for the process).
class AvclientPumpedLoop {
 public:
  static AvclientPumpedLoop& get() {
    static AvclientPumpedLoop* pump = new AvclientPumpedLoop;
    return *pump;
  }
  void Post(std::function<void()> fn) { loop_.post(std::move(fn)); }
  // Runs `fn` on the pump thread and waits for it.
  void RunThere(const std::function<void()>& fn) {
    std::atomic<bool> done{false};
    loop_.post([&] {
      fn();
      done = true;
    });
    while (!done.load()) std::this_thread::yield();
  }
  platform::MainLoop& loop() { return loop_; }

 private:
  AvclientPumpedLoop() : loop_(platform::Clock::real()) {
    std::atomic<bool> ready{false};
    std::thread thread([this, &ready] {
      loop_.setMainThread();
      morvane::av::MainThreadHelpImpl::SetMainLoopForTesting(&loop_);
      morvane::av::MainThreadHelp::GetInstance()->Init();
      ready = true;
      loop_.runUntil([] { return false; }, std::chrono::hours(24));
    });
    while (!ready.load()) std::this_thread::yield();
    thread.detach();
    AvMainThreadClaim() = AvMainThreadForm::kPumpThread;
  }
  platform::MainLoop loop_;
};

}  // namespace bench
