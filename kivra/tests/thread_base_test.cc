// The facade's thread base: loop threads that end and delete themselves, delayed and periodic
// runs on the manual clock, cancel, join, and the signalled wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "kivra/KivraThreadBase.h"
#include "platform/Clock.h"

namespace kivra {
namespace {

using namespace std::chrono_literals;

// Polls in real time, even in tests with a manual clock: up to 5000 checks 1 ms apart, so at least
// 5 seconds before it gives up, with one last check after the final sleep. `pred` may run many
// times, and some callers advance the clock inside it.
template <typename Pred>
bool ThreadBaseEventually(Pred pred) {
  for (int i = 0; i < 5000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

// Kept outside the loop object, which deletes itself and so cannot be asked anything afterwards.
// The members are atomic because the loop's thread and the test's thread both use them.
struct LoopRecord {
  std::atomic<int> runs{0};
  std::atomic<bool> began{false};
  std::atomic<bool> ended{false};
  std::atomic<bool> deleted{false};
  std::atomic<bool> letBegin{true};
  std::atomic<int> runLimit{1000000};
};

// Must be created with `new`, since it deletes itself when the loop ends, and its record must
// outlive it.
class CountingLoop final : public KivraCAbstractThread {
 public:
  explicit CountingLoop(LoopRecord& r) : r_(r) {}
  // The last trace of the object; tests wait for it before the record goes out of scope.
  ~CountingLoop() override { r_.deleted = true; }
  void OnBegin() override {
    // Set ahead of the gate, so a test that sees it knows the thread is held inside `OnBegin`.
    r_.began = true;
    while (!r_.letBegin.load()) std::this_thread::sleep_for(1ms);
  }
  void OnEnd() override { r_.ended = true; }
  bool Run() override {
    std::this_thread::sleep_for(1ms);
    // The run that reaches the limit returns false. With a limit of 3, the runs compare 1 < 3, 2 <
    // 3 and 3 < 3, which makes exactly three runs.
    return ++r_.runs < r_.runLimit.load();
  }

 private:
  LoopRecord& r_;
};

TEST(ThreadBase, AbstractThreadStartStopAndSelfDeletion) {
  LoopRecord first;
  auto* loop = new CountingLoop(first);
  // Closed before `Start`, so the thread cannot slip past the gate.
  first.letBegin = false;
  ASSERT_EQ(loop->Start("report loop"), 0);
  EXPECT_EQ(loop->Start(), -1) << "already running";
  ASSERT_TRUE(ThreadBaseEventually([&] { return first.began.load(); }));
  loop->Stop();  // before the first cycle
  // Once the gate opens the loop may delete itself at any moment, so from here on only the record
  // is used, not `loop`.
  first.letBegin = true;
  ASSERT_TRUE(ThreadBaseEventually([&] { return first.deleted.load(); }));
  EXPECT_EQ(first.runs.load(), 0);
  // `OnEnd` runs even when no cycle did.
  EXPECT_TRUE(first.ended.load());

  LoopRecord second;
  second.runLimit = 3;
  auto* limited = new CountingLoop(second);
  ASSERT_EQ(limited->Start(), 0);
  ASSERT_TRUE(ThreadBaseEventually([&] { return second.deleted.load(); }));
  EXPECT_EQ(second.runs.load(), 3) << "false from Run ends the loop";
  EXPECT_TRUE(second.ended.load());

  LoopRecord third;
  auto* running = new CountingLoop(third);
  ASSERT_EQ(running->Start(), 0);
  ASSERT_TRUE(ThreadBaseEventually([&] { return third.runs.load() >= 2; }));
  // The pointer is still valid: nothing has stopped the loop, and its default limit of a million
  // runs of at least 1 ms each is far away.
  EXPECT_TRUE(running->IsRunning());
  running->Stop();
  ASSERT_TRUE(ThreadBaseEventually([&] { return third.deleted.load(); }));
}

class CountingRunnable final : public KivraCRunnable {
 public:
  explicit CountingRunnable(std::atomic<int>& n) : n_(n) {}
  void Run() override { ++n_; }

 private:
  std::atomic<int>& n_;
};

TEST(ThreadBase, DelayedPeriodicCancelAndJoin) {
  platform::ManualClock clock;
  std::atomic<int> runs{0};
  KivraCThread t(std::make_unique<CountingRunnable>(runs), "delayed", &clock);
  EXPECT_TRUE(t.Join()) << "idle";
  ASSERT_TRUE(t.StartDelayed(1000));
  EXPECT_FALSE(t.StartDelayed(1000)) << "running";
  // Real time for the thread to reach its delay. The manual clock stands still, so the run cannot
  // fall due meanwhile.
  std::this_thread::sleep_for(20ms);
  t.Cancel();
  ASSERT_TRUE(ThreadBaseEventually([&] { return !t.IsRunning(); }));
  EXPECT_EQ(runs.load(), 0) << "cancelled during the delay";

  // The same object starts again after a cancelled run.
  ASSERT_TRUE(t.StartDelayed(1000));
  // The wait may begin after an advance; advance until the run came.
  ASSERT_TRUE(ThreadBaseEventually([&] {
    // Repeated advances are harmless, as a delayed start runs only once; the count after `Join`
    // confirms it.
    clock.advanceMs(1000);
    return runs.load() == 1;
  }));
  ASSERT_TRUE(t.Join());
  EXPECT_EQ(runs.load(), 1);

  ASSERT_TRUE(t.StartPeriodic(0, 500));
  // With an initial delay of 0 the first periodic run needs no advance and takes the count from 1
  // to 2. Later runs each need 500 ms on the clock.
  ASSERT_TRUE(ThreadBaseEventually([&] { return runs.load() == 2; }));
  for (int expected = 3; expected <= 5; ++expected) {
    ASSERT_TRUE(ThreadBaseEventually([&] {
      clock.advanceMs(500);
      // At least, not exactly: polling may advance the clock more than once before the count is
      // read, so several periods can pass.
      return runs.load() >= expected;
    })) << expected;
  }
  t.Cancel();
  ASSERT_TRUE(t.Join());
  EXPECT_FALSE(t.IsRunning());
  EXPECT_EQ(t.Name(), "delayed");
}

TEST(ThreadBase, JoinFromTheThreadItselfIsRefused) {
  std::promise<bool> joined;
  KivraCThread* self = nullptr;
  class SelfJoin final : public KivraCRunnable {
   public:
    // Takes the address of the pointer because the runnable is built before the thread object that
    // owns it; `self` is filled in before `Start`.
    SelfJoin(KivraCThread** t, std::promise<bool>* p) : t_(t), p_(p) {}
    void Run() override { p_->set_value((*t_)->Join()); }

   private:
    KivraCThread** t_;
    std::promise<bool>* p_;
  };
  KivraCThread t(std::make_unique<SelfJoin>(&self, &joined));
  self = &t;
  t.KeepJoinable();
  ASSERT_TRUE(t.Start());
  // A thread waiting for its own end would never return, so `Join` answers false there; the join
  // from outside then succeeds.
  EXPECT_FALSE(joined.get_future().get());
  EXPECT_TRUE(t.Join());
  // A thread destroyed while it runs leaves the shared state to the run.
  std::atomic<int> runs{0};
  {
    // Destroyed right after `Start`, possibly before the runnable ran. The counter sits outside
    // the block because the run still writes to it.
    KivraCThread gone(std::make_unique<CountingRunnable>(runs));
    ASSERT_TRUE(gone.Start());
  }
  ASSERT_TRUE(ThreadBaseEventually([&] { return runs.load() == 1; }));
}

TEST(ThreadBase, EventAndMutex) {
  platform::ManualClock clock;
  KivraCEvent e(&clock);
  e.SignalAll(true);
  EXPECT_TRUE(e.TimedWait(100000)) << "the flag answers at once";
  // Needs its own thread, as the wait ends only when this one advances the clock.
  auto waiting = std::async(std::launch::async, [&] { return e.TimedWait(100); });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout) << "the flag was cleared";
  while (waiting.wait_for(1ms) != std::future_status::ready) clock.advanceMs(100);
  // False means the time ran out, true that a signal came.
  EXPECT_FALSE(waiting.get());
  auto woken = std::async(std::launch::async, [&] { return e.TimedWait(100000); });
  // Gives the waiter time to be waiting before the signal. The clock is not moved here, so the
  // time limit cannot be what ends the wait.
  std::this_thread::sleep_for(20ms);
  e.Signal();
  EXPECT_TRUE(woken.get());

  KivraCMutex plain;
  EXPECT_TRUE(plain.IsFree());
  plain.Lock();
  // Asked from another thread while this one holds the lock; `get` finishes before the unlock.
  EXPECT_FALSE(std::async(std::launch::async, [&] { return plain.IsFree(); }).get());
  plain.Unlock();
  KivraCMutex recursive(true);
  recursive.Lock();
  EXPECT_TRUE(recursive.TryLock());
  // Two locks by the same thread take two unlocks.
  recursive.Unlock();
  recursive.Unlock();
}

}  // namespace
}  // namespace kivra
