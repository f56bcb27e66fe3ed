// Thread hops: the time from `post` on one thread to the closure starting on the loop's thread,
// for the main loop, a serial queue and a run-loop thread, against a bare condition-variable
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
// Time the receiver gets to return to its wait before the next hop (not measured).
constexpr std::int64_t kSettleNs = 20'000;

void SpinFor(std::int64_t ns) {
  const std::int64_t until = bench::NowNs() + ns;
  while (bench::NowNs() < until) {
  }
}

// Runs the hops: `post(closure)` hands the closure to the receiver.
template <typename Post>
void MeasureHops(benchmark::State& state, Post post) {
  bench::LatencySamples samples(state);
  std::atomic<std::int64_t> ranAt{0};
  for (auto _ : state) {
    ranAt.store(0, std::memory_order_relaxed);
    const std::int64_t postedAt = bench::NowNs();
    post([&ranAt] { ranAt.store(bench::NowNs(), std::memory_order_release); });
    std::int64_t t;
    while ((t = ranAt.load(std::memory_order_acquire)) == 0) std::this_thread::yield();
    samples.Add(t - postedAt);
    SpinFor(kSettleNs);
  }
  samples.Report();
  state.SetItemsProcessed(state.iterations());
}

void hop_condvar(benchmark::State& state) {
  std::mutex mu;
  std::condition_variable cv;
  std::function<void()> slot;  // guarded by mu
  bool stop = false;           // guarded by mu
  std::thread receiver([&] {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return stop || slot; });
      if (stop) return;
      auto task = std::move(slot);
      slot = nullptr;
      lock.unlock();
      task();
      lock.lock();
    }
  });
  MeasureHops(state, [&](std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mu);
      slot = std::move(task);
    }
    cv.notify_one();
  });
  {
    std::lock_guard<std::mutex> lock(mu);
    stop = true;
  }
  cv.notify_one();
  receiver.join();
}

void hop_mainloop(benchmark::State& state) {
  platform::MainLoop loop(platform::Clock::real());
  std::atomic<bool> stop{false};
  std::thread main([&] { loop.runUntil([&] { return stop.load(); }, std::chrono::hours(1)); });
  MeasureHops(state, [&](std::function<void()> task) { loop.post(std::move(task)); });
  stop = true;
  loop.post([] {});
  main.join();
  bench::Versus(state, "hop_condvar", false);
}

void hop_serialqueue(benchmark::State& state) {
  platform::SerialQueue queue("bench-queue");
  MeasureHops(state, [&](std::function<void()> task) { queue.post(std::move(task)); });
  queue.shutdown();
  bench::Versus(state, "hop_condvar", false);
}

void hop_runloopthread(benchmark::State& state) {
  platform::RunLoopThread loop("bench-loop");
  MeasureHops(state, [&](std::function<void()> task) { loop.post(std::move(task)); });
  loop.shutdown();
  bench::Versus(state, "hop_condvar", false);
}

BENCHMARK(hop_condvar)->Iterations(kHops)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(hop_mainloop)->Iterations(kHops)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(hop_serialqueue)->Iterations(kHops)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(hop_runloopthread)->Iterations(kHops)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
