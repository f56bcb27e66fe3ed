// Timers on a task thread, on a manual process clock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "avbase/arch/xpthread.h"
#include "avbase/common/XPTimer.h"
#include "avbase/common/xptask.h"
#include "avbase/common/xputil.h"
#include "avbase/tests/test_support.h"
#include "platform/Clock.h"

namespace morvane::av {
namespace {

using avbase_test::LogCapture;
using avbase_test::runOn;
using avbase_test::settle;

struct Fire {
  std::uint32_t id;
  std::uint64_t tick;
  std::uint32_t thread;
};

class TimerRecorder : public CXPTimer {
 public:
  explicit TimerRecorder(bool threadSafe = false, CXPTaskBase* task = nullptr)
      : CXPTimer(threadSafe, task) {}
  void OnTimer(std::uint32_t id) override {
    std::lock_guard<std::mutex> g(mu);
    fires.push_back({id, xp_gettickcount(), xpthread_selfid()});
    if (onFire) onFire(id);
  }
  std::vector<Fire> snapshot() {
    std::lock_guard<std::mutex> g(mu);
    return fires;
  }
  std::mutex mu;
  std::vector<Fire> fires;
  std::function<void(std::uint32_t)> onFire;
};

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Clock::setProcessClockForTesting(&clock_);
    ASSERT_EQ(xplog_set_sink(&LogCapture::sink), 0);
    task_ = new CXPTaskBase("sdk_task_default", 10, 1);
    ASSERT_TRUE(task_->Start());
  }
  void TearDown() override {
    task_->Stop();
    task_->Release();
    platform::Clock::setProcessClockForTesting(nullptr);
  }
  // Moves time in steps, letting the task thread run what fell due after each.
  void advance(std::int64_t ms, std::int64_t step = 50) {
    for (std::int64_t done = 0; done < ms; done += step) {
      clock_.advanceMs(step);
      ASSERT_TRUE(settle(task_));
    }
  }

  platform::ManualClock clock_;
  CXPTaskBase* task_ = nullptr;
};

TEST_F(TimerTest, RepeatingTimerCountsEachPeriodFromTheEndOfTheCall) {
  TimerRecorder* r = nullptr;
  ASSERT_TRUE(runOn(task_, [&] {
    r = new TimerRecorder;  // binds the current task on its first SetTimer
    r->onFire = [this](std::uint32_t) { clock_.advanceMs(50); };  // a call that takes 50 ms
    r->SetTimer(1000, 0, false);
  }));
  const std::uint64_t start = xp_gettickcount();
  advance(4500);
  std::vector<Fire> fires = r->snapshot();
  ASSERT_EQ(fires.size(), 4u);
  const std::uint64_t expected[] = {1000, 2050, 3100, 4150};
  for (std::size_t i = 0; i < fires.size(); ++i) {
    EXPECT_EQ(fires[i].id, 0u);
    EXPECT_EQ(fires[i].tick - start, expected[i]) << i;
    EXPECT_EQ(fires[i].thread, task_->GetThreadId());
  }
  ASSERT_TRUE(runOn(task_, [&] {
    r->KillTimer(0);
    delete r;
  }));
}

TEST_F(TimerTest, OneShotReplaceAndKill) {
  auto* r = new TimerRecorder(true, task_);
  r->SetTimer(5000, 2, true);
  r->SetTimer(300, 200, false);
  r->SetTimer(500, 200, false);  // replaces the first 200
  advance(1000);
  r->KillTimer(0xFFFFFFFF);
  advance(5000);
  std::vector<std::uint32_t> ids;
  std::vector<std::uint64_t> ticks;
  for (const Fire& f : r->snapshot()) ids.push_back(f.id);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{200, 200}));
  r->KillTimer(2);  // nothing armed: nothing happens
  r->SetTimer(100, 2, true);
  advance(500);
  EXPECT_EQ(r->snapshot().size(), 3u);
  EXPECT_EQ(r->snapshot().back().id, 2u);
  r->KillTimer(2);
  delete r;
}

TEST_F(TimerTest, SetTaskKillsEveryTimer) {
  auto* r = new TimerRecorder(true, task_);
  r->SetTimer(100, 1, false);
  r->SetTimer(100, 2, true);
  CXPTaskBase* other = new CXPTaskBase("other", 10, 1);
  r->SetTask(other);
  advance(300);
  EXPECT_TRUE(r->snapshot().empty());
  delete r;
  other->Release();
}

TEST_F(TimerTest, ForeignThreadWithoutTheThreadSafeFlagIsRefused) {
  auto* r = new TimerRecorder(false, task_);
  r->SetTimer(100, 3, false);  // the test thread is not the task's thread
  advance(300);
  EXPECT_TRUE(r->snapshot().empty());
  EXPECT_TRUE(LogCapture::instance().contains("SetTimer fail, in other thread curthread["));
  delete r;
  TimerRecorder orphan;
  orphan.SetTimer(100, 1, false);  // no task on this thread
  EXPECT_TRUE(LogCapture::instance().contains("SetTimer Fail, Task = NULL"));
}

TEST(TimerOwnerGone, QueuedFireFindsNoEntryAndCallsNothing) {
  platform::ManualClock clock;
  platform::Clock::setProcessClockForTesting(&clock);
  ASSERT_EQ(xplog_set_sink(&LogCapture::sink), 0);
  CXPTaskBase* task = xptask_new("driven", 10);  // passes are run by the test
  auto* r = new TimerRecorder(true, task);
  r->SetTimer(100, 7, false);
  clock.advanceMs(100);
  // In one pass: the immediate task destroys the owner, then the fire that was due runs.
  task->PushTask(avbase_test::MakeCall([&] {
    delete r;
    return 0;
  }));
  EXPECT_TRUE(task->ProcessTasks());
  EXPECT_TRUE(LogCapture::instance().contains("Timer not Exist [7]"));
  clock.advanceMs(100);
  EXPECT_FALSE(task->ProcessTasks());  // the cancellation removed the repeat
  task->Release();
  platform::Clock::setProcessClockForTesting(nullptr);
}

// An owner destroyed on another thread than its timers' while one of them is in `OnTimer`: its
// destructor stops the timers first and so begins only once the fire has returned.
TEST_F(TimerTest, OwnerDestroyedElsewhereWaitsForTheFireInItsOnTimer) {
  struct Shared {
    std::promise<void> entered;
    std::shared_future<void> gate;
    std::atomic<bool> ended{false};
    std::atomic<int> endedDuringFire{-1};
  };
  class Owner : public CXPTimer {
   public:
    Owner(CXPTaskBase* task, Shared* shared) : CXPTimer(true, task), shared_(shared) {}
    ~Owner() override {
      StopTimers();
      shared_->ended = true;
    }
    void OnTimer(std::uint32_t) override {
      Shared* shared = shared_;
      shared->entered.set_value();
      shared->gate.wait_for(std::chrono::seconds(10));
      shared->endedDuringFire = shared->ended ? 1 : 0;
    }

   private:
    Shared* shared_;
  };
  Shared shared;
  std::promise<void> open;
  shared.gate = open.get_future().share();
  std::future<void> entered = shared.entered.get_future();
  auto* owner = new Owner(task_, &shared);
  owner->SetTimer(100, 5, true);
  clock_.advanceMs(100);
  ASSERT_EQ(entered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::thread destroyer([owner] { delete owner; });
  // Time for a destructor that did not wait to run into the fire.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(shared.ended);
  open.set_value();
  destroyer.join();
  EXPECT_EQ(shared.endedDuringFire, 0);
  EXPECT_TRUE(shared.ended);
}

}  // namespace
}  // namespace morvane::av
