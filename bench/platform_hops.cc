// Thread hops: the time from `post` on one thread to the closure starting on the loop's thread,
// for the main loop pumped by a thread of its own (the client's Qt-driven main loop is measured in
// bench_platform_qt), a serial queue and a run-loop thread, against a bare condition-variable
// hand-off between two threads. Each hop starts from an idle receiver: the poster waits for the
// closure to run, then lets the receiver go back to sleep before the next post.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "bench/BenchSupport.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/RunLoopThread.h"
#include "platform/SerialQueue.h"

namespace {

constexpr int kHops = 20000;

using bench::CondvarReceiver;
using bench::MeasureHops;

void hop_condvar(benchmark::State& state) {
  CondvarReceiver receiver;
  MeasureHops(
      state, [&](std::function<void()> task) { receiver(std::move(task)); }, false);
}

void hop_mainloop(benchmark::State& state) {
  platform::MainLoop loop(platform::Clock::real());
  std::atomic<bool> stop{false};
  std::thread main([&] { loop.runUntil([&] { return stop.load(); }, std::chrono::hours(1)); });
  MeasureHops(
      state, [&](std::function<void()> task) { loop.post(std::move(task)); }, true);
  stop = true;
  loop.post([] {});
  main.join();
  bench::Versus(state, "hop_condvar", false);
  bench::Goal(state, 1.5);
}

void hop_serialqueue(benchmark::State& state) {
  platform::SerialQueue queue("bench-queue");
  MeasureHops(
      state, [&](std::function<void()> task) { queue.post(std::move(task)); }, true);
  queue.shutdown();
  bench::Versus(state, "hop_condvar", false);
  bench::Goal(state, 1.5);
}

void hop_runloopthread(benchmark::State& state) {
  platform::RunLoopThread loop("bench-loop");
  MeasureHops(
      state, [&](std::function<void()> task) { loop.post(std::move(task)); }, true);
  loop.shutdown();
  bench::Versus(state, "hop_condvar", false);
  bench::Goal(state, 1.5);
}

BENCHMARK(hop_condvar)->Iterations(kHops)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(hop_mainloop)->Iterations(kHops)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(hop_serialqueue)->Iterations(kHops)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(hop_runloopthread)->Iterations(kHops)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
