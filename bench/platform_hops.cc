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

// The time of one hop: `post(closure)` hands the closure to the receiver.
template <typename Post>
std::int64_t Hop(Post& post) {
  std::atomic<std::int64_t> ranAt{0};
  const std::int64_t postedAt = bench::NowNs();
  post([&ranAt] { ranAt.store(bench::NowNs(), std::memory_order_release); });
  std::int64_t t;
  while ((t = ranAt.load(std::memory_order_acquire)) == 0) std::this_thread::yield();
  SpinFor(kSettleNs);
  return t - postedAt;
}

// A bare condition-variable hand-off to a receiver thread of its own.
class CondvarReceiver {
 public:
  CondvarReceiver()
      : thread_([this] {
          std::unique_lock<std::mutex> lock(mu_);
          for (;;) {
            cv_.wait(lock, [&] { return stop_ || slot_; });
            if (stop_) return;
            auto task = std::move(slot_);
            slot_ = nullptr;
            lock.unlock();
            task();
            lock.lock();
          }
        }) {}
  ~CondvarReceiver() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

  void operator()(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      slot_ = std::move(task);
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::function<void()> slot_;  // guarded by mu_
  bool stop_ = false;           // guarded by mu_
  std::thread thread_;
};

// Hops through `post`; with `interleaveBare`, each iteration also makes one bare hand-off (in
// alternating order), whose p50 over the same stretch of time the case reports as its anchor's:
// how fast a sleeping thread wakes moves with the machine's load more than the two differ.
template <typename Post>
void MeasureHops(benchmark::State& state, Post post, bool interleaveBare) {
  bench::LatencySamples samples(state);
  bench::LatencySamples bareSamples(state, false);
  CondvarReceiver bare;
  bool caseFirst = true;
  for (auto _ : state) {
    if (!interleaveBare) {
      samples.Add(Hop(post));
      continue;
    }
    if (caseFirst) {
      samples.Add(Hop(post));
      bareSamples.Add(Hop(bare));
    } else {
      bareSamples.Add(Hop(bare));
      samples.Add(Hop(post));
    }
    caseFirst = !caseFirst;
  }
  samples.Report();
  if (interleaveBare) bench::InterleavedAnchor(state, bareSamples);
  state.SetItemsProcessed(state.iterations());
}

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
}

void hop_serialqueue(benchmark::State& state) {
  platform::SerialQueue queue("bench-queue");
  MeasureHops(
      state, [&](std::function<void()> task) { queue.post(std::move(task)); }, true);
  queue.shutdown();
  bench::Versus(state, "hop_condvar", false);
}

void hop_runloopthread(benchmark::State& state) {
  platform::RunLoopThread loop("bench-loop");
  MeasureHops(
      state, [&](std::function<void()> task) { loop.post(std::move(task)); }, true);
  loop.shutdown();
  bench::Versus(state, "hop_condvar", false);
}

BENCHMARK(hop_condvar)->Iterations(kHops)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(hop_mainloop)->Iterations(kHops)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(hop_serialqueue)->Iterations(kHops)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(hop_runloopthread)->Iterations(kHops)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
