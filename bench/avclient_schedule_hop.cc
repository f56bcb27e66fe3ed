// The main-thread task schedule: a worker thread's `PostTask` for a main-thread object, run by
// a thread pumping the main loop, against a bare condition-variable hand-off to a thread of its
// own (interleaved, so the machine's load weighs on both alike); and a same-thread `PostTask`
// (which runs inline) against a direct call.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "av/client/AVMainThreadTaskSchedule.h"
#include "av/client/AVThreadObjects.h"
#include "avbase/common/AsynCall.h"
#include "bench/BenchSupport.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"

namespace {

constexpr int kScheduleHops = 20000;
constexpr int kInlineBatch = 1000;
// The process's main thread for these cases: a thread pumping a main loop on the real clock,
// recorded as the audio/video stack's main thread. Made once; lives for the process.
class SchedulePump {
 public:
  static SchedulePump& get() {
    static SchedulePump* pump = new SchedulePump;
    return *pump;
  }
  // Runs `fn` on the pump thread and waits for it.
  void RunThere(const std::function<void()>& fn) {
    std::atomic<bool> done{false};
    loop_.post([&] {
      fn();
      done = true;
    });
    while (!done.load()) std::this_thread::yield();
  }

 private:
  SchedulePump() : loop_(platform::Clock::real()) {
    std::atomic<bool> ready{false};
    thread_ = std::thread([this, &ready] {
      loop_.setMainThread();
      morvane::av::MainThreadHelpImpl::SetMainLoopForTesting(&loop_);
      morvane::av::MainThreadHelp::GetInstance()->Init();
      ready = true;
      loop_.runUntil([] { return false; }, std::chrono::hours(24));
    });
    while (!ready.load()) std::this_thread::yield();
    thread_.detach();
  }
  platform::MainLoop loop_;
  std::thread thread_;
};

class ScheduleTarget : public morvane::av::AVMainThreadObject {};

void schedule_condvar(benchmark::State& state) {
  bench::LatencySamples samples(state);
  bench::CondvarReceiver receiver;
  for (auto _ : state) samples.Add(bench::Hop(receiver));
  samples.Report();
  state.SetItemsProcessed(state.iterations());
}

void schedule_hop_worker_to_main(benchmark::State& state) {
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
  bench::CondvarReceiver bare;
  bool caseFirst = true;
  for (auto _ : state) {
    if (caseFirst) {
      samples.Add(bench::Hop(post));
      bareSamples.Add(bench::Hop(bare));
    } else {
      bareSamples.Add(bench::Hop(bare));
      samples.Add(bench::Hop(post));
    }
    caseFirst = !caseFirst;
  }
  samples.Report();
  bench::InterleavedAnchor(state, bareSamples);
  state.SetItemsProcessed(state.iterations());
  pump.RunThere([&] { target->Destroy(); });
  schedule->Release();
  bench::Versus(state, "schedule_condvar", false);
}

// Per iteration, a batch on the main thread: `PostTask` there runs inline.
void schedule_same_thread_post(benchmark::State& state) {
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

void schedule_direct_call(benchmark::State& state) {
  SchedulePump& pump = SchedulePump::get();
  std::int64_t counter = 0;
  std::function<void()> call = [&counter] { ++counter; };
  for (auto _ : state) {
    std::int64_t ns = 0;
    pump.RunThere([&] {
      const std::int64_t start = bench::NowNs();
      for (int i = 0; i < kInlineBatch; ++i) {
        std::function<void()> copy = call;  // the closure a caller would build anyway
        copy();
      }
      ns = bench::NowNs() - start;
    });
    state.SetIterationTime(static_cast<double>(ns) * 1e-9 / kInlineBatch);
  }
  benchmark::DoNotOptimize(counter);
}

BENCHMARK(schedule_condvar)
    ->Iterations(kScheduleHops)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(schedule_hop_worker_to_main)
    ->Iterations(kScheduleHops)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(schedule_direct_call)->Iterations(200)->UseManualTime()->Unit(benchmark::kNanosecond);
BENCHMARK(schedule_same_thread_post)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kNanosecond);

}  // namespace
