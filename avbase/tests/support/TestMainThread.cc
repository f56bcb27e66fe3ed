#include "avbase/tests/support/TestMainThread.h"

#include <atomic>

#include "avbase/common/AVWorkerThreadTaskSchedule.h"
#include "avbase/common/AsynCall.h"
#include "avbase/common/xptask.h"
#include "platform/NotificationCenter.h"

namespace avbase_test {

TestMainThread& TestMainThread::get() {
  static TestMainThread* env = new TestMainThread;  // lives for the test process
  return *env;
}

TestMainThread::TestMainThread() : loop_(clock_) {
  platform::Clock::setProcessClockForTesting(&clock_);
  loop_.setMainThread();
  morvane::av::MainThreadHelpImpl::SetMainLoopForTesting(&loop_);
  morvane::av::MainThreadHelp::GetInstance()->Init();
  platform::NotificationCenter::defaultCenter().setMainLoop(&loop_);
}

void TestMainThread::drain() {
  while (loop_.runPending() > 0) {
  }
}

void TestMainThread::advanceMs(std::int64_t ms) {
  clock_.advanceMs(ms);
  drain();
}

bool TestMainThread::runUntil(const std::function<bool()>& pred) {
  return loop_.runUntil(pred, std::chrono::seconds(10));
}

namespace {

// Marks itself run on the worker's task thread.
class WorkerTimerProbe final : public morvane::av::CRefCountSafe {
 public:
  std::int32_t Run(morvane::av::CRefCountSafe*) {
    ran = true;
    return 0;
  }
  std::atomic<bool> ran{false};
};

}  // namespace

void WorkerSync() {
  morvane::av::AVWorkerThreadTaskSchedule* worker = nullptr;
  if (!morvane::av::AVWorkerThreadTaskSchedule::GetInstance(&worker)) return;
  std::atomic<bool> probe{false};
  morvane::av::AVMultiThreadObject<morvane::av::AVWorkerThreadTaskSchedule> bound;
  worker->PostTask(&bound, worker->MakeAsynCall("probe", [&] { probe = true; }));
  TestMainThread::get().runUntil([&] { return probe.load(); });
  worker->Release();
  // A pass of the task loop runs one posted task, then one due timer: the probe above may run
  // just before a timer the clock has reached. A delayed probe due now runs after every timer
  // due by now, each call ended (a repeating timer is re-armed from the end of its call).
  morvane::av::CXPTaskShared task(0);
  if (!task) return;
  auto* delayed = new WorkerTimerProbe;
  if (task->PushDelayTask(
          morvane::av::CScopeCall(delayed, delayed, &WorkerTimerProbe::Run,
                                  static_cast<morvane::av::CRefCountSafe*>(nullptr)),
          0, 0) != 0) {
    TestMainThread::get().runUntil([&] { return delayed->ran.load(); });
  }
  delayed->Release();
}

}  // namespace avbase_test
