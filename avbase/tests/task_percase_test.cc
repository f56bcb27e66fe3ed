// Task threads: ids, the order of a pass, cancellation, repeating tasks, Start and Stop.
// Time runs on a manual process clock; passes are driven directly where order is tested.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "avbase/arch/xpthread.h"
#include "avbase/common/xplog.h"
#include "avbase/common/xptask.h"
#include "avbase/common/xputil.h"
#include "avbase/tests/test_support.h"
#include "platform/Clock.h"

namespace morvane::av {
namespace {

using avbase_test::LogCapture;
using avbase_test::MakeCall;
using avbase_test::runOn;

class TaskTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::Clock::setProcessClockForTesting(&clock_); }
  void TearDown() override { platform::Clock::setProcessClockForTesting(nullptr); }

  CScopeCall record(int n) {
    return MakeCall([this, n] {
      order_.push_back(n);
      return 0;
    });
  }

  platform::ManualClock clock_;
  std::vector<int> order_;
};

TEST_F(TaskTest, IdsIncreaseSkipQueuedIdsAndNeverZero) {
  CXPTaskBase* task = xptask_new("ids", 10);
  for (std::uint32_t id = 1; id <= 5; ++id) EXPECT_EQ(task->PushTask(record(id)), id);
  EXPECT_TRUE(task->CancelTask(2));
  EXPECT_TRUE(task->ProcessTasks());  // cancels 2, runs 1
  EXPECT_EQ(task->PushTask(record(6)), 6u);
  EXPECT_FALSE(task->CancelTask(0));
  EXPECT_EQ(task->PushTask(CScopeCall()), 0u);

  // Near 2^32 the counter wraps, skipping 0 and the ids still queued (3 to 6).
  task->SetNextTaskIdForTesting(0xFFFFFFFE);
  EXPECT_EQ(task->PushTask(record(7)), 0xFFFFFFFEu);
  EXPECT_EQ(task->PushTask(record(8)), 0xFFFFFFFFu);
  EXPECT_EQ(task->PushTask(record(9)), 1u);   // 1 ran already
  EXPECT_EQ(task->PushTask(record(10)), 2u);  // 2 was cancelled
  EXPECT_EQ(task->PushTask(record(11)), 7u);
  while (task->ProcessTasks()) {
  }
  EXPECT_EQ(order_, (std::vector<int>{1, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  task->Release();
}

TEST_F(TaskTest, PassOrder) {
  CXPTaskBase* task = xptask_new("order", 10);
  task->PushDelayTask(record(1), 100, 0);
  task->PushDelayTask(record(2), 100, 0);  // same due time: push order
  task->PushDelayTask(record(3), 0, 0);    // delay 0: the next pass
  EXPECT_TRUE(task->ProcessTasks());
  EXPECT_EQ(order_, (std::vector<int>{3}));
  EXPECT_FALSE(task->ProcessTasks());
  clock_.advanceMs(100);
  task->PushTask(record(4));  // pushed after 1 fell due, still runs first
  EXPECT_TRUE(task->ProcessTasks());
  EXPECT_EQ(order_, (std::vector<int>{3, 4, 1}));
  EXPECT_TRUE(task->ProcessTasks());
  EXPECT_FALSE(task->ProcessTasks());
  EXPECT_EQ(order_, (std::vector<int>{3, 4, 1, 2}));
  task->Release();
}

TEST_F(TaskTest, RepeatingTaskCancelledInItsOwnCallIsRemovedWithoutRunningAgain) {
  CXPTaskBase* task = xptask_new("repeat", 10);
  std::uint32_t id = 0;
  int runs = 0;
  id = task->PushDelayTask(MakeCall([&] {
                             ++runs;
                             task->CancelTask(id);
                             return 0;
                           }),
                           100, 1);
  clock_.advanceMs(100);
  EXPECT_TRUE(task->ProcessTasks());
  EXPECT_EQ(runs, 1);
  clock_.advanceMs(100);
  EXPECT_FALSE(task->ProcessTasks());
  EXPECT_EQ(runs, 1);
  task->Release();
}

TEST_F(TaskTest, RepeatingTaskEndsWhenItsCallAnswersNine) {
  ASSERT_EQ(xplog_set_sink(&LogCapture::sink), 0);
  CXPTaskBase* task = xptask_new("nine", 10);
  int runs = 0, repeats = 0;
  task->PushDelayTask(MakeCall([&] { return ++runs == 2 ? 9 : 0; }), 50, 1);
  task->PushDelayTask(MakeCall([&] {
                        ++repeats;
                        return 0;
                      }),
                      1000, 1);
  for (int i = 0; i < 5; ++i) {
    clock_.advanceMs(50);
    task->ProcessTasks();
  }
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(LogCapture::instance().contains("object is not valid anymore for task[1]"));
  // A repeating period counts from the end of the call.
  task->PushDelayTask(MakeCall([&] {
                        clock_.advanceMs(30);
                        ++repeats;
                        return 0;
                      }),
                      100, 1);
  const std::uint64_t start = xp_gettickcount();
  std::vector<std::uint64_t> fires;
  while (xp_gettickcount() - start < 400) {
    clock_.advanceMs(10);
    int before = repeats;
    task->ProcessTasks();
    if (repeats != before) fires.push_back(xp_gettickcount() - start - 30);
  }
  EXPECT_EQ(fires, (std::vector<std::uint64_t>{100, 230, 360}));
  task->Release();
}

TEST_F(TaskTest, StartTwiceAndStartAfterAForeignStop) {
  ASSERT_EQ(xplog_set_sink(&LogCapture::sink), 0);
  CXPTaskBase* task = new CXPTaskBase("sdk_task_default", 10, 1);
  ASSERT_TRUE(task->Start());
  EXPECT_FALSE(task->Start());
  EXPECT_TRUE(LogCapture::instance().contains("aready started!"));
  std::atomic<std::uint32_t> ranOn{0};
  ASSERT_TRUE(runOn(task, [&] {
    ranOn = xpthread_selfid();
    EXPECT_EQ(xptask_current(), task);
    EXPECT_STREQ(xpthread_get_name(), "sdk_task_default");
  }));
  EXPECT_EQ(ranOn.load(), task->GetThreadId());
  EXPECT_TRUE(task->IsRunning());
  EXPECT_TRUE(task->Stop());
  EXPECT_FALSE(task->IsRunning());
  EXPECT_FALSE(task->Stop());  // no thread any more

  bool ran = false;
  task->PushTask(MakeCall([&] {
    ran = true;
    return 0;
  }));
  EXPECT_TRUE(task->Start());  // a new thread whose loop ends at once
  EXPECT_TRUE(task->Stop());
  EXPECT_FALSE(ran);
  task->Release();
}

TEST_F(TaskTest, StopOnItsOwnThreadEndsTheLoopAfterThePass) {
  CXPTaskBase* task = new CXPTaskBase("self_stop", 10, 1);
  ASSERT_TRUE(task->Start());
  bool stopResult = false;
  ASSERT_TRUE(runOn(task, [&] { stopResult = task->Stop(); }));
  EXPECT_TRUE(stopResult);
  EXPECT_TRUE(avbase_test::waitFor([&] { return !task->IsInLoopForTesting(); }));
  EXPECT_TRUE(task->Stop());  // joins the ended thread
  task->Release();
}

// A loop that ends with calls still queued drops them: a call holding its own task (as a posted
// call does until it has run) no longer keeps the task, and its ended thread, alive after the
// owner let go.
class EndCountingTask final : public CXPTaskBase {
 public:
  explicit EndCountingTask(std::atomic<int>* destroyed)
      : CXPTaskBase("end_count", 10, 1), destroyed_(destroyed) {}
  ~EndCountingTask() override { ++*destroyed_; }

 private:
  std::atomic<int>* destroyed_;
};

TEST_F(TaskTest, ALoopThatEndsWithCallsQueuedLetsItsTaskGo) {
  std::atomic<int> destroyed{0};
  auto* task = new EndCountingTask(&destroyed);
  ASSERT_TRUE(task->Start());
  ASSERT_TRUE(runOn(task, [task] {
    task->AddRef();
    std::shared_ptr<void> hold(nullptr, [task](void*) { task->Release(); });
    // Due long after the stop: still queued when the loop ends.
    task->PushDelayTask(MakeCall([hold] { return 0; }), 60000, 0);
    task->Stop();
  }));
  task->Release();
  EXPECT_TRUE(avbase_test::waitFor([&] { return destroyed.load() == 1; }));
  EXPECT_TRUE(xpthread_wait_all_ended(std::chrono::seconds(10)));

  // A call pushed once the loop has ended is refused, not kept: it would never run, and held
  // in the queue it would keep its task (and the task it) alive until the process exits.
  auto* ended = new EndCountingTask(&destroyed);
  ASSERT_TRUE(ended->Start());
  ASSERT_TRUE(runOn(ended, [ended] { ended->Stop(); }));
  ASSERT_TRUE(avbase_test::waitFor([&] { return !ended->IsInLoopForTesting(); }));
  ended->AddRef();
  auto late = std::make_shared<int>(0);
  std::weak_ptr<int> lateCall = late;
  {
    std::shared_ptr<void> hold(nullptr, [ended](void*) { ended->Release(); });
    EXPECT_EQ(ended->PushTask(MakeCall([hold, late] { return 0; })), 0u);
    EXPECT_EQ(ended->PushDelayTask(MakeCall([hold, late] { return 0; }), 10, 0), 0u);
  }
  late.reset();
  EXPECT_TRUE(lateCall.expired()) << "a refused call is let go at once";
  EXPECT_TRUE(ended->Stop());  // joins the ended thread
  ended->Release();
  EXPECT_TRUE(avbase_test::waitFor([&] { return destroyed.load() == 2; }));
  EXPECT_TRUE(xpthread_wait_all_ended(std::chrono::seconds(10)));
}

// A task stopped on its own thread, whose owner let go there too, ends there: the loop's final
// release frees it and its thread ends by itself, the designed end of a task from inside (as the
// shared slots' last user does), logged as no misuse. A task destroyed from another thread with
// its thread never joined still is one.
TEST_F(TaskTest, ATaskThatEndsOnItsOwnThreadIsNoMisuseButOneLeftUnjoinedIs) {
  ASSERT_EQ(xplog_set_sink(&LogCapture::sink), 0);
  const char* const kMisuse = "XPTask destructing a running thread";
  const char* const kSelfKill = "xpthread_terminate try to kill self";

  std::atomic<int> destroyed{0};
  auto* task = new EndCountingTask(&destroyed);
  ASSERT_TRUE(task->Start());
  std::atomic<bool> gate{false};
  // Run once the push has returned, so that no reference of the pusher's outlives the loop's.
  ASSERT_NE(task->PushTask(MakeCall([task, &gate] {
    while (!gate.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    task->Stop();
    task->Release();
    return 0;
  })),
            0u);
  gate = true;
  EXPECT_TRUE(avbase_test::waitFor([&] { return destroyed.load() == 1; }));
  EXPECT_TRUE(xpthread_wait_all_ended(std::chrono::seconds(10)));
  EXPECT_FALSE(LogCapture::instance().contains(kMisuse));
  EXPECT_FALSE(LogCapture::instance().contains(kSelfKill));

  auto* unjoined = new EndCountingTask(&destroyed);
  ASSERT_TRUE(unjoined->Start());
  ASSERT_TRUE(runOn(unjoined, [unjoined] { unjoined->Stop(); }));
  // The loop's own reference is gone once its thread has left the loop.
  ASSERT_TRUE(avbase_test::waitFor([&] { return unjoined->GetRefCountForTesting() == 1; }));
  unjoined->Release();  // the last reference, here: nobody joined its thread
  EXPECT_EQ(destroyed.load(), 2);
  EXPECT_TRUE(LogCapture::instance().contains(kMisuse));
  EXPECT_TRUE(xpthread_wait_all_ended(std::chrono::seconds(10)));
}

TEST_F(TaskTest, IdleLoopWakesOnPostNotOnMachineTime) {
  CXPTaskBase* task = new CXPTaskBase("idle", 10, 1);
  ASSERT_TRUE(task->Start());
  std::atomic<int> fired{0};
  ASSERT_TRUE(runOn(task, [&] {
    xptask_push_delay(MakeCall([&] {
                        ++fired;
                        return 0;
                      }),
                      1000, 0);
  }));
  avbase_test::settle(task);
  EXPECT_EQ(fired.load(), 0);
  clock_.advanceMs(1000);
  avbase_test::settle(task);
  EXPECT_EQ(fired.load(), 1);
  task->Stop();
  task->Release();
}

// A call that stops and releases its own task may run before the pusher has delivered its
// wake-up, so the pusher holds a reference of its own until then (else it would signal a freed
// task). Seen from the wake-up hook: one reference more than the owner's.
class WakeCountingTask final : public CXPTaskBase {
 public:
  WakeCountingTask() : CXPTaskBase("wake_count", 10, 1) {}
  std::vector<std::int32_t> counts;

 protected:
  void OnWakeSignal() override { counts.push_back(GetRefCountForTesting()); }
};

TEST_F(TaskTest, PusherHoldsTheTaskUntilItsWakeUpIsDelivered) {
  auto* task = new WakeCountingTask;
  ASSERT_NE(task->PushTask(record(1)), 0u);
  ASSERT_NE(task->PushDelayTask(record(2), 10, 0), 0u);
  EXPECT_EQ(task->counts, (std::vector<std::int32_t>{2, 2}));
  EXPECT_EQ(task->GetRefCountForTesting(), 1);
  task->Release();
}

// A debug build's contract check: a release build logs the fault and stops the task.
TEST(TaskDeathTest, ReleasingARunningTaskWithoutStopStops) {
#ifdef NDEBUG
  GTEST_SKIP() << "the contract stops debug builds only";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        CXPTaskBase* task = new CXPTaskBase("no_stop", 10, 1);
        task->Start();
        avbase_test::waitFor([&] { return task->IsInLoopForTesting(); });
        task->Release();
      },
      "MUST call CXPTaskBase::Stop before release other thread");
}

// An I/O task's pass remembers whether it already waited: another thread running a pass would
// race the loop on that flag. Debug builds check it.
TEST(TaskDeathTest, IoPassOffItsTaskThreadStops) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled into debug builds only";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto* io = new CXPTaskIO("io_pass", 10, 1);
        io->Start();
        avbase_test::waitFor([&] { return io->IsInLoopForTesting(); });
        io->ProcessTasks();
      },
      "CXPTaskIO pass off its task thread");
}

}  // namespace
}  // namespace morvane::av
