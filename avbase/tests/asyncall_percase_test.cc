// Asynchronous calls and the main-thread hand-off. One process per case: MainThreadHelp is
// process-wide.

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "avbase/common/AsynCall.h"
#include "avbase/common/xptask.h"
#include "avbase/tests/test_support.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"

namespace morvane::av {
namespace {

// Records the calls that ran, in order. It has no lock, so each test must read it when no closure
// can be appending.
class Callee : public CAsynCall {
 public:
  std::vector<int> got;
};

TEST(AsynCall, SameThreadCallRunsInline) {
  CXPTaskBase* task = new CXPTaskBase("inline", 10, 1);
  ASSERT_TRUE(task->Start());
  Callee callee;
  bool inlineRun = false;
  // The closure runs on the task's own thread, so the inner post targets the thread it is made
  // from.
  ASSERT_TRUE(avbase_test::runOn(task, [&] {
    bool ran = false;
    EXPECT_TRUE(callee.PostAsynCall(task, "Inline", [&] { ran = true; }));
    // Copied right after the post returns; a call that was merely queued would leave this false.
    inlineRun = ran;  // before the caller continued
  }));
  EXPECT_TRUE(inlineRun);
  task->Stop();
  task->Release();
}

TEST(AsynCall, CallsToADestroyedObjectAreDroppedAndFreed) {
  // With no thread running the queue, calls advance just when the test calls ProcessTasks, one per
  // turn.
  CXPTaskBase* task = xptask_new("driven", 10);  // not started: this thread is foreign to it
  auto witness = std::make_shared<int>(0);
  auto* callee = new Callee;
  // Each closure holds a copy of the witness, so its use count is 1 plus the closures still alive:
  // 3 once both are posted.
  ASSERT_TRUE(callee->PostAsynCall(task, "First", [callee, witness] { callee->got.push_back(1); }));
  ASSERT_TRUE(
      callee->PostAsynCall(task, "Second", [callee, witness] { callee->got.push_back(2); }));
  EXPECT_TRUE(task->ProcessTasks());
  EXPECT_EQ(callee->got, (std::vector<int>{1}));
  delete callee;
  EXPECT_EQ(witness.use_count(), 2);  // the second closure is still queued
  EXPECT_TRUE(task->ProcessTasks());  // dropped: nothing touches the destroyed object
  EXPECT_EQ(witness.use_count(), 1);  // and its closure was freed
  // Second half: the call is never processed, so releasing the task must free the closure.
  auto* again = new Callee;
  again->PostAsynCall(task, "Never", [witness] {});
  delete again;
  task->Release();  // queued calls die with the task
  EXPECT_EQ(witness.use_count(), 1);
}

TEST(AsynCall, PostingOrderIsKept) {
  CXPTaskBase* task = new CXPTaskBase("order", 10, 1);
  ASSERT_TRUE(task->Start());
  Callee callee;
  for (int i = 0; i < 200; ++i) {
    // All posts come from the test thread and all appends happen on the task's thread, so `got`
    // needs no lock until it is read after settle.
    ASSERT_TRUE(callee.PostAsynCall(task, "Append", [&callee, i] { callee.got.push_back(i); }));
  }
  ASSERT_TRUE(avbase_test::settle(task, 1));
  ASSERT_EQ(callee.got.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(callee.got[i], i);
  task->Stop();
  task->Release();
}

TEST(AsynCall, DestroyingOnAnotherThreadWaitsForTheCallInFlight) {
  CXPTaskBase* task = new CXPTaskBase("inflight", 10, 1);
  ASSERT_TRUE(task->Start());
  auto* callee = new Callee;
  std::atomic<bool> entered{false}, finished{false};
  ASSERT_TRUE(callee->PostAsynCall(task, "Slow", [&] {
    entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
  }));
  // The delete must meet a running call. If the call were still queued, it could be dropped and
  // `finished` would stay false.
  ASSERT_TRUE(avbase_test::waitFor([&] { return entered.load(); }));
  delete callee;  // returns only once the call has finished with the object
  EXPECT_TRUE(finished.load());
  task->Stop();
  task->Release();
}

TEST(MainThreadHelp, PostBeforeInitFailsThenCallsArriveInOrder) {
  platform::ManualClock clock;
  platform::Clock::setProcessClockForTesting(&clock);
  platform::MainLoop loop(clock);
  loop.setMainThread();
  // The hand-off uses this loop, whose main thread is the test's own; it must be set before Init.
  MainThreadHelpImpl::SetMainLoopForTesting(&loop);
  MainThreadHelp* help = MainThreadHelp::GetInstance();
  Callee callee;
  EXPECT_EQ(help->GetMainThreadId(), 0u);
  // Before Init the post is refused, and the empty loop below confirms that nothing was queued for
  // later.
  EXPECT_FALSE(help->PostTask(callee.MakeAsynCall("Early", [&] { callee.got.push_back(-1); })));
  EXPECT_EQ(loop.runPending(), 0);
  ASSERT_TRUE(help->Init());
  EXPECT_EQ(GetMainThreadId(), xpthread_selfid());

  CXPTaskBase* task = new CXPTaskBase("poster", 10, 1);
  ASSERT_TRUE(task->Start());
  // Posting from another thread makes the calls go through the loop instead of running inline;
  // this thread then runs the loop, so the appends all happen here.
  ASSERT_TRUE(avbase_test::runOn(task, [&] {
    for (int i = 0; i < 50; ++i) {
      EXPECT_TRUE(callee.PostAsynCallToMain("Append", [&callee, i] {
        EXPECT_EQ(xpthread_selfid(), GetMainThreadId());
        callee.got.push_back(i);
      }));
    }
  }));
  ASSERT_TRUE(loop.runUntil([&] { return callee.got.size() == 50; }));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(callee.got[i], i);
  bool now = false;
  EXPECT_TRUE(callee.PostAsynCallToMain("Inline", [&] { now = true; }));
  EXPECT_TRUE(now);  // already on the main thread
  task->Stop();
  task->Release();
  // Drains the loop before detaching it. The loop and the clock are locals, so the process-wide
  // pointers to them must be cleared before they go out of scope.
  loop.runPending();
  MainThreadHelpImpl::SetMainLoopForTesting(nullptr);
  platform::Clock::setProcessClockForTesting(nullptr);
}

}  // namespace
}  // namespace morvane::av
