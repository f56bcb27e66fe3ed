#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, MovesOnlyWhenAdvancedAndCarriesWallTime) {
  ManualClock clock(5'000);
  const auto t0 = clock.now();
  EXPECT_GT(t0.time_since_epoch().count(), 0);
  EXPECT_EQ(clock.wallMs(), 5'000);

  clock.advance(1500us);  // sub-millisecond parts accumulate instead of being lost
  clock.advance(500us);
  EXPECT_EQ(clock.now() - t0, 2ms);
  EXPECT_EQ(clock.wallMs(), 5'002);

  clock.advance(-10s);  // never goes back
  EXPECT_EQ(clock.now() - t0, 2ms);

  clock.setWallMs(100);  // a user changing the system time moves the wall clock only
  EXPECT_EQ(clock.wallMs(), 100);
  EXPECT_EQ(clock.now() - t0, 2ms);
  clock.advanceMs(30 * 60 * 1000);
  EXPECT_EQ(clock.wallMs(), 100 + 30 * 60 * 1000);
  EXPECT_EQ(
      clock.nowMs() -
          std::chrono::duration_cast<std::chrono::milliseconds>(t0.time_since_epoch()).count(),
      2 + 30 * 60 * 1000);
}

TEST(ManualClock, ObserversRunAfterAdvanceAndNotAfterRemoval) {
  ManualClock clock;
  int calls = 0;
  Clock::TimePoint seen{};
  auto id = clock.addObserver([&] {
    ++calls;
    seen = clock.now();  // the clock's lock is not held while observers run
  });
  clock.advance(1s);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, clock.now());
  clock.removeObserver(id);
  clock.advance(1s);
  EXPECT_EQ(calls, 1);

  // An observer may remove itself from inside its callback.
  int selfCalls = 0;
  Clock::ObserverId self = 0;
  self = clock.addObserver([&] {
    ++selfCalls;
    clock.removeObserver(self);
  });
  clock.advance(1s);
  clock.advance(1s);
  EXPECT_EQ(selfCalls, 1);
}

TEST(RealClock, IsMonotonicAndWallTimeIsCurrent) {
  Clock& clock = Clock::real();
  EXPECT_FALSE(clock.isManual());
  auto a = clock.now();
  auto b = clock.now();
  EXPECT_LE(a, b);
  EXPECT_GT(clock.wallMs(), 1'600'000'000'000);  // after 2020
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(mu);
  EXPECT_TRUE(clock.waitFor(cv, lock, 0ns, [] { return true; }));
  EXPECT_FALSE(clock.waitFor(cv, lock, 1ms, [] { return false; }));
}

// A 30-minute wait ends when the manual clock reaches the deadline, not before, and without
// the machine's time passing.
TEST(ManualClock, WaitUntilEndsOnAdvanceToDeadline) {
  ManualClock clock;
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<int> stage{0};
  bool result = true;
  const auto deadline = clock.now() + 30min;
  std::thread waiter([&] {
    std::unique_lock<std::mutex> lock(mu);
    stage = 1;
    result = clock.waitUntil(cv, lock, deadline, [] { return false; });
    stage = 2;
  });
  while (stage.load() == 0) std::this_thread::yield();
  clock.advance(29min);
  clock.advance(59s);
  // The waiter has observed both advances by the time each returns; it must still wait.
  { std::lock_guard<std::mutex> g(mu); }
  EXPECT_EQ(stage.load(), 1);
  clock.advance(1s);
  waiter.join();
  EXPECT_EQ(stage.load(), 2);
  EXPECT_FALSE(result);
}

TEST(ManualClock, WaitUntilEndsWhenPredicateHolds) {
  ManualClock clock;
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  bool result = false;
  std::thread waiter([&] {
    std::unique_lock<std::mutex> lock(mu);
    result = clock.waitFor(cv, lock, 2min, [&] { return ready; });
  });
  {
    std::lock_guard<std::mutex> g(mu);
    ready = true;
  }
  cv.notify_all();
  waiter.join();
  EXPECT_TRUE(result);
}

// Many short waits racing many advances: a lost wake-up would hang this test.
TEST(ManualClock, WaitUntilNeverMissesAnAdvance) {
  ManualClock clock;
  std::mutex mu;
  std::condition_variable cv;
  constexpr int kRounds = 300;
  std::atomic<int> round{0};
  std::thread waiter([&] {
    for (int i = 0; i < kRounds; ++i) {
      std::unique_lock<std::mutex> lock(mu);
      clock.waitFor(cv, lock, 1ms, [] { return false; });
      round = i + 1;
    }
  });
  while (round.load() < kRounds) clock.advance(1ms);
  waiter.join();
}

TEST(ProcessClock, IsRealUntilATestInstallsOne) {
  EXPECT_EQ(&Clock::process(), &Clock::real());
  ManualClock manual;
  Clock::setProcessClockForTesting(&manual);
  EXPECT_EQ(&Clock::process(), &manual);
  const auto before = Clock::process().now();
  manual.advance(std::chrono::seconds(3));
  EXPECT_EQ(Clock::process().now() - before, std::chrono::seconds(3));
  Clock::setProcessClockForTesting(nullptr);
  EXPECT_EQ(&Clock::process(), &Clock::real());
}

}  // namespace
}  // namespace platform
