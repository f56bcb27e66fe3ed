/*
 * Gives tests a main thread they drive by hand: a loop on a controllable clock, installed as the
 * process clock, the main-thread helper's loop and the notification center's loop. Tasks run when
 * a test drains, advances the time or waits for a condition.
 */
#include "av/client/tests/support/TestMainThread.h"

#include <atomic>

#include "av/client/AVWorkerThreadTaskSchedule.h"

#include "avbase/common/AsynCall.h"
#include "platform/NotificationCenter.h"

namespace avclient_test {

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

// Repeats until a pass runs nothing, so tasks queued by other tasks run too; one that keeps
// reposting itself as due would hang here.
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

void WorkerSync() {
  morvane::av::AVWorkerThreadTaskSchedule* worker = nullptr;
  if (!morvane::av::AVWorkerThreadTaskSchedule::GetInstance(&worker)) return;
  std::atomic<bool> probe{false};
  morvane::av::AVMultiThreadObject<morvane::av::AVWorkerThreadTaskSchedule> bound;
  // The wait ends once the worker has run this probe.
  worker->PostTask(&bound, worker->MakeAsynCall("probe", [&] { probe = true; }));
  TestMainThread::get().runUntil([&] { return probe.load(); });
  worker->Release();
}

}  // namespace avclient_test
