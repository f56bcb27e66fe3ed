// The main-thread task schedule: a worker thread's `PostTask` for a main-thread object, run by
// a thread pumping the main loop, against a bare condition-variable hand-off between the same
// two threads (interleaved, so the machine's load weighs on both alike); the hop's throughput;
// and a same-thread `PostTask` (which runs inline) against a direct call.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "avbase/common/AVMainThreadTaskSchedule.h"
#include "avbase/common/AVThreadObjects.h"
#include "avbase/common/AsynCall.h"
#include "bench/AvclientBench.h"
#include "bench/BenchSupport.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"

namespace {

constexpr int kScheduleHops = 20000;
constexpr int kInlineBatch = 1000;
// The process's main thread for these cases: a thread pumping the main loop on the real clock,
// recorded as the audio/video stack's main thread.
using SchedulePump = bench::AvclientPumpedLoop;

class ScheduleTarget : public morvane::av::AVMainThreadObject {};

// The anchor: a bare condition-variable hand-off from the benchmark thread to the SAME pump
// thread the product's hop lands on. While `Enter` holds, the pump thread runs a task that
// waits on the condition variable instead of in its loop; `Leave` sends it back to the loop.
// Entering and leaving are not measured.
class PumpCondvarReceiver {
 public:
  explicit PumpCondvarReceiver(SchedulePump& pump) : pump_(pump) {}

  void Enter() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      serving_ = false;
      leave_ = false;
    }
    pump_.Post([this] {
      std::unique_lock<std::mutex> lock(mu_);
      serving_ = true;
      servingCv_.notify_all();
      for (;;) {
        cv_.wait(lock, [&] { return leave_ || slot_; });
        if (slot_) {
          auto task = std::move(slot_);
          slot_ = nullptr;
          lock.unlock();
          task();
          lock.lock();
          continue;
        }
        serving_ = false;
        servingCv_.notify_all();
        return;
      }
    });
    std::unique_lock<std::mutex> lock(mu_);
    servingCv_.wait(lock, [&] { return serving_; });
  }

  void Leave() {
    std::unique_lock<std::mutex> lock(mu_);
    leave_ = true;
    cv_.notify_one();
    servingCv_.wait(lock, [&] { return !serving_; });
  }

  void operator()(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      slot_ = std::move(task);
    }
    cv_.notify_one();
  }

 private:
  SchedulePump& pump_;
  std::mutex mu_;
  std::condition_variable cv_;         // the hand-off
  std::condition_variable servingCv_;  // entering and leaving
  std::function<void()> slot_;         // guarded by mu_
  bool serving_ = false;               // guarded by mu_
  bool leave_ = false;                 // guarded by mu_
};

// The anchor alone, on the same two threads as the hop.
void schedule_condvar(benchmark::State& state) {
  if (!bench::ClaimAvMainThread(state, bench::AvMainThreadForm::kPumpThread)) return;
  PumpCondvarReceiver receiver(SchedulePump::get());
  bench::LatencySamples samples(state);
  receiver.Enter();
  bench::SpinFor(bench::kHopSettleNs);
  for (auto _ : state) samples.Add(bench::Hop(receiver));
  receiver.Leave();
  samples.Report();
  state.SetItemsProcessed(state.iterations());
}

// Worker (the benchmark thread) to the pump thread through `PostTask`, interleaved hop by hop
// with the anchor's hand-off between the same two threads, so the machine's load weighs on
// both alike.
void schedule_hop_worker_to_main(benchmark::State& state) {
  if (!bench::ClaimAvMainThread(state, bench::AvMainThreadForm::kPumpThread)) return;
  SchedulePump& pump = SchedulePump::get();
  ScheduleTarget* target = nullptr;
  pump.RunThere([&] { target = new ScheduleTarget; });
  morvane::av::AVMainThreadTaskSchedule* schedule = nullptr;
  morvane::av::AVMainThreadTaskSchedule::GetInstance(&schedule);
  auto post = [&](std::function<void()> task) {
    schedule->PostTask(target, target->MakeAsynCall("hop", std::move(task)));
  };
  bench::LatencySamples samples(state);
  bench::LatencySamples bareSamples(state, false);
  PumpCondvarReceiver bare(pump);
  for (auto _ : state) {
    samples.Add(bench::Hop(post));
    bare.Enter();
    bench::SpinFor(bench::kHopSettleNs);
    bareSamples.Add(bench::Hop(bare));
    bare.Leave();
    bench::SpinFor(bench::kHopSettleNs);
  }
  samples.Report();
  bench::InterleavedAnchor(state, samples, bareSamples);
  state.SetItemsProcessed(state.iterations());
  pump.RunThere([&] { target->Destroy(); });
  schedule->Release();
  bench::Versus(state, "schedule_condvar", false);
  bench::Goal(state, 1.5);
}

// Throughput: a burst of posts from the worker, drained by the pump thread.
void schedule_hop_throughput(benchmark::State& state) {
  if (!bench::ClaimAvMainThread(state, bench::AvMainThreadForm::kPumpThread)) return;
  SchedulePump& pump = SchedulePump::get();
  ScheduleTarget* target = nullptr;
  pump.RunThere([&] { target = new ScheduleTarget; });
  morvane::av::AVMainThreadTaskSchedule* schedule = nullptr;
  morvane::av::AVMainThreadTaskSchedule::GetInstance(&schedule);
  constexpr int kBurst = 10000;
  std::atomic<int> ran{0};
  for (auto _ : state) {
    ran.store(0);
    const std::int64_t start = bench::NowNs();
    for (int i = 0; i < kBurst; ++i) {
      schedule->PostTask(target, target->MakeAsynCall("burst", [&ran] {
        ran.fetch_add(1, std::memory_order_relaxed);
      }));
    }
    while (ran.load(std::memory_order_relaxed) != kBurst) std::this_thread::yield();
    state.SetIterationTime(static_cast<double>(bench::NowNs() - start) * 1e-9);
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
  pump.RunThere([&] { target->Destroy(); });
  schedule->Release();
}

// Per iteration, a batch on the main thread: `PostTask` there runs inline.
void schedule_same_thread_post(benchmark::State& state) {
  if (!bench::ClaimAvMainThread(state, bench::AvMainThreadForm::kPumpThread)) return;
  SchedulePump& pump = SchedulePump::get();
  ScheduleTarget* target = nullptr;
  pump.RunThere([&] { target = new ScheduleTarget; });
  morvane::av::AVMainThreadTaskSchedule* schedule = nullptr;
  morvane::av::AVMainThreadTaskSchedule::GetInstance(&schedule);
  std::int64_t counter = 0;
  for (auto _ : state) {
    std::int64_t ns = 0;
    pump.RunThere([&] {
      const std::int64_t start = bench::NowNs();
      for (int i = 0; i < kInlineBatch; ++i) {
        schedule->PostTask(target, target->MakeAsynCall("inline", [&counter] { ++counter; }));
      }
      ns = bench::NowNs() - start;
    });
    state.SetIterationTime(static_cast<double>(ns) * 1e-9 / kInlineBatch);
  }
  benchmark::DoNotOptimize(counter);
  pump.RunThere([&] { target->Destroy(); });
  schedule->Release();
  bench::Versus(state, "schedule_direct_call", false);
}

// The anchor: the same call, built the same way inside the timed loop, invoked directly on the
// same thread, so the difference is what `PostTask` adds.
void schedule_direct_call(benchmark::State& state) {
  if (!bench::ClaimAvMainThread(state, bench::AvMainThreadForm::kPumpThread)) return;
  SchedulePump& pump = SchedulePump::get();
  ScheduleTarget* target = nullptr;
  pump.RunThere([&] { target = new ScheduleTarget; });
  std::int64_t counter = 0;
  for (auto _ : state) {
    std::int64_t ns = 0;
    pump.RunThere([&] {
      const std::int64_t start = bench::NowNs();
      for (int i = 0; i < kInlineBatch; ++i) {
        target->MakeAsynCall("inline", [&counter] { ++counter; }).Call();
      }
      ns = bench::NowNs() - start;
    });
    state.SetIterationTime(static_cast<double>(ns) * 1e-9 / kInlineBatch);
  }
  benchmark::DoNotOptimize(counter);
  pump.RunThere([&] { target->Destroy(); });
}

BENCHMARK(schedule_condvar)
    ->Iterations(kScheduleHops)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(schedule_hop_worker_to_main)
    ->Iterations(kScheduleHops)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(schedule_hop_throughput)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(schedule_direct_call)->Iterations(200)->UseManualTime()->Unit(benchmark::kNanosecond);
BENCHMARK(schedule_same_thread_post)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kNanosecond);

}  // namespace
