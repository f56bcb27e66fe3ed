/*
 * Drives a TimerQueue on a clock moved by hand and checks which callbacks ran, in what order, and
 * when the loop means to wake next. The fixture gives the core the clock, starts the core and then
 * builds the queue. Callbacks append names to a list under a mutex, and cases read a copy of it.
 * Waiting for the loop to go idle after a step is what makes the fired lists, pass counts and wake
 * times exact.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imcore/src/ctx.h"
#include "imcore/src/tasks/timer_queue.h"
#include "imcore/src/tests/support/log_capture.h"
#include "imcore/src/tests/support/scripted_env.h"
#include "imcore/src/tests/support/test_util.h"
#include "platform/Clock.h"

namespace imcore {
namespace {

using testing::WaitFor;

class TimerQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static testing::ScriptedEnv* env = new testing::ScriptedEnv;
    // The clock goes in before the core starts and the queue is built, so both begin on manual
    // time.
    IMCoreCtx::GetInstance().SetClockForTesting(&clock_);
    IMCoreCtx::GetInstance().InitTarsk("", "", env, "2.5.4", "10421.10420");
    q_ = std::make_unique<TimerQueue>("test_timer_queue");
    // Lets the loop's first pass end, so a case starts with the loop asleep and its pass counts
    // leave that one out.
    ASSERT_TRUE(q_->WaitIdleForTesting());
  }
  void TearDown() override {
    // The queue goes while the core is still up, and before mu_ and fired_, which its callbacks
    // use.
    q_.reset();
    IMCoreCtx::GetInstance().Shutdown();
  }
  // A failed ASSERT here leaves only this helper; the case itself goes on.
  void Advance(int64_t ms) {
    clock_.advanceMs(ms);
    ASSERT_TRUE(q_->WaitIdleForTesting());
  }
  void Record(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu_);
    fired_.push_back(what);
  }
  std::vector<std::string> Fired() {
    std::lock_guard<std::mutex> lock(mu_);
    return fired_;
  }
  uint64_t Now() { return IMCoreCtx::GetInstance().GetTimeMs(); }

  // The core is handed its address, so it outlives each fixture. Time carries over between cases,
  // hence the checks against Now().
  static platform::ManualClock clock_;
  std::unique_ptr<TimerQueue> q_;
  std::mutex mu_;
  std::vector<std::string> fired_;
};
platform::ManualClock TimerQueueTest::clock_;

TEST_F(TimerQueueTest, TimersDueInOnePassRunInNameOrderWithTheMutexReleased) {
  // "b" changes timers from its callback: a held mutex would deadlock here.
  ASSERT_TRUE(q_->AddTimer(TimerItem("b", 100, false, [this] {
    Record("b");
    // Added at 100 ms with a 50 ms interval, so it is due at 150: the second Advance below reaches
    // it.
    EXPECT_TRUE(q_->AddTimer(TimerItem("c", 50, false, [this] { Record("c"); })));
    q_->RemoveTimer("nothing");
    EXPECT_TRUE(q_->HasTimer("c"));
  })));
  // Added after "b" but due at the same moment, so the order a, b can come only from the names.
  ASSERT_TRUE(q_->AddTimer(TimerItem("a", 100, false, [this] { Record("a"); })));
  ASSERT_TRUE(q_->WaitIdleForTesting());
  Advance(100);
  EXPECT_EQ(Fired(), (std::vector<std::string>{"a", "b"}));
  Advance(50);
  EXPECT_EQ(Fired(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(q_->HasTimer("a"));
}

// Timers added on another thread wake the loop, which starts each pass by logging the next wake
// time that AddTimer lowers: a loop of additions meets the loop's passes (debug lines on).
TEST_F(TimerQueueTest, AddingTimersFromAnotherThreadWhileTheLoopPasses) {
  std::shared_ptr<testing::LogLines> lines = testing::CaptureLog();
  const uint64_t passes = q_->PassesForTesting();
  std::thread adder([this] {
    for (int i = 0; i < 500; ++i) {
      // Each one later than now and earlier than the last: each lowers the next wake.
      ASSERT_TRUE(q_->AddTimer(TimerItem("t" + std::to_string(i), 100000 - i, false, [] {})));
    }
  });
  adder.join();
  ASSERT_TRUE(q_->WaitIdleForTesting());
  EXPECT_GT(q_->PassesForTesting(), passes);
  // The last addition, i = 499, has the shortest interval, 99501 ms, and the clock has not moved.
  EXPECT_EQ(q_->NextWakeForTesting(), Now() + 100000 - 499);
}

TEST_F(TimerQueueTest, APresentNameIsRefusedAndNothingChanges) {
  ASSERT_TRUE(q_->AddTimer(TimerItem("x", 100, false, [this] { Record("first"); })));
  // Differs in interval and repetition, so a replacement would show at 10 ms and a leftover repeat
  // at 200 ms.
  EXPECT_FALSE(q_->AddTimer(TimerItem("x", 10, true, [this] { Record("second"); })));
  Advance(10);
  EXPECT_TRUE(Fired().empty());
  Advance(90);
  EXPECT_EQ(Fired(), (std::vector<std::string>{"first"}));
  Advance(100);
  EXPECT_EQ(Fired().size(), 1u) << "the refused repeating timer must not exist";
}

TEST_F(TimerQueueTest, ALateRepeatingTimerFiresOncePerPassCountedFromThePass) {
  ASSERT_TRUE(q_->AddTimer(TimerItem("r", 100, true, [this] { Record("r"); })));
  ASSERT_TRUE(q_->WaitIdleForTesting());
  // Passes the marks at 100, 200 and 300 ms in one step. One call results, and the next is due at
  // 450, not 400.
  Advance(350);
  EXPECT_EQ(Fired().size(), 1u) << "missed intervals are not caught up";
  EXPECT_EQ(q_->NextWakeForTesting(), Now() + 100);
  Advance(99);
  EXPECT_EQ(Fired().size(), 1u);
  Advance(1);
  EXPECT_EQ(Fired().size(), 2u);
  EXPECT_TRUE(q_->HasTimer("r"));
}

TEST_F(TimerQueueTest, AOneShotRemovedAfterItWentOnTheDueListStillRuns) {
  ASSERT_TRUE(q_->AddTimer(TimerItem("a", 100, false, [this] {
    // "a" runs first by name, when "b" is already on the due list.
    Record("a");
    q_->RemoveTimer("b");
  })));
  ASSERT_TRUE(q_->AddTimer(TimerItem("b", 100, false, [this] { Record("b"); })));
  ASSERT_TRUE(q_->WaitIdleForTesting());
  Advance(100);
  EXPECT_EQ(Fired(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(TimerQueueTest, ARecordBuiltLongBeforeAddTimerFiresOnTheFirstPass) {
  TimerItem old("old", 500, false, [this] { Record("old"); });
  // The due time counts from the record's construction, so it is already 500 ms past when the
  // timer is added.
  clock_.advanceMs(1000);
  ASSERT_TRUE(q_->AddTimer(old));
  ASSERT_TRUE(WaitFor([this] { return Fired().size() == 1; }));
}

TEST_F(TimerQueueTest, AnEmptyQueueSleeps24HoursAndRemovingTheLastTimerDoesNotWakeIt) {
  EXPECT_EQ(q_->NextWakeForTesting(), Now() + TimerQueue::kIdleWaitMs);
  ASSERT_TRUE(q_->AddTimer(TimerItem("z", 1000, false, [this] { Record("z"); })));
  ASSERT_TRUE(q_->WaitIdleForTesting());
  uint64_t passes = q_->PassesForTesting();
  uint64_t wake = q_->NextWakeForTesting();
  q_->RemoveTimer("z");
  EXPECT_EQ(q_->PassesForTesting(), passes);
  EXPECT_EQ(q_->NextWakeForTesting(), wake);
  Advance(1000);  // the loop wakes at the old deadline and finds nothing
  EXPECT_EQ(q_->PassesForTesting(), passes + 1);
  EXPECT_TRUE(Fired().empty());
  EXPECT_EQ(q_->NextWakeForTesting(), Now() + TimerQueue::kIdleWaitMs);
  Advance(TimerQueue::kIdleWaitMs - 1);
  EXPECT_EQ(q_->PassesForTesting(), passes + 1);
  Advance(1);
  EXPECT_EQ(q_->PassesForTesting(), passes + 2);
}

}  // namespace
}  // namespace imcore
