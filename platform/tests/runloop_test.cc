#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/RunLoopThread.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Loop on a manual clock; `sync()` returns once every timer due at the current time has fired.
struct ManualLoop : testing::Test {
  ManualClock clock;
  RunLoopThread loop{"harlsafethread-manual", &clock};
  void sync() {
    ASSERT_TRUE(loop.postAndWait([] {}));
  }
  void advance(Clock::Duration d) {
    clock.advance(d);
    sync();
  }
};

TEST_F(ManualLoop, ThirtyMinuteTimerFiresByAdvancingOnlyAtItsDeadline) {
  std::vector<std::string> fired;  // touched only on the loop
  loop.addTimer(30min, [&] { fired.push_back("30min"); });
  loop.addTimer(2min, [&] { fired.push_back("2min"); });
  loop.addTimer(0s, [&] { fired.push_back("now"); });
  sync();
  EXPECT_EQ(fired, (std::vector<std::string>{"now"}));
  advance(2min - 1ns);
  EXPECT_EQ(fired, (std::vector<std::string>{"now"}));
  advance(1ns);
  EXPECT_EQ(fired, (std::vector<std::string>{"now", "2min"}));
  advance(27min);
  EXPECT_EQ(fired.size(), 2u);
  advance(1h);  // one jump past several deadlines still fires each one-shot once
  EXPECT_EQ(fired, (std::vector<std::string>{"now", "2min", "30min"}));
}

TEST_F(ManualLoop, RepeatingTimerKeepsItsPeriodAndFiresOnceWhenLate) {
  std::vector<Clock::TimePoint> at;
  const auto start = clock.now();
  auto id = loop.addRepeatingTimer(30min, [&] { at.push_back(clock.now()); });
  ASSERT_NE(id, 0u);
  advance(30min);
  advance(10min);
  advance(20min);
  ASSERT_EQ(at.size(), 2u);
  EXPECT_EQ(at[0] - start, 30min);
  EXPECT_EQ(at[1] - start, 60min);
  advance(95min);  // three periods missed: fires once, next at start + 180 min
  ASSERT_EQ(at.size(), 3u);
  advance(24min);
  EXPECT_EQ(at.size(), 3u);
  advance(1min);
  EXPECT_EQ(at.size(), 4u);
  EXPECT_TRUE(loop.cancelTimer(id));
  EXPECT_FALSE(loop.cancelTimer(id));
  advance(2h);
  EXPECT_EQ(at.size(), 4u);
  EXPECT_EQ(loop.addRepeatingTimer(0s, [] {}), 0u);
}

TEST_F(ManualLoop, CountingRepeatingTimerIsToldThePeriodsALateLoopPassedOver) {
  std::vector<std::int64_t> skipped;
  auto id = loop.addRepeatingTimer(20ms, [&](std::int64_t n) { skipped.push_back(n); });
  ASSERT_NE(id, 0u);
  advance(20ms);
  advance(20ms);
  advance(70ms);  // due at 60 ms; 80 and 100 passed over; next at 120
  advance(10ms);
  advance(39ms);  // due at 140; 159 is short of 160
  EXPECT_EQ(skipped, (std::vector<std::int64_t>{0, 0, 2, 0, 0}));
  EXPECT_TRUE(loop.cancelTimer(id));
  EXPECT_EQ(loop.addRepeatingTimer(0s, [](std::int64_t) {}), 0u);
}

TEST_F(ManualLoop, CancelFromInsideCallbacksAndFromAnotherThread) {
  int repeats = 0;
  RunLoopThread::TimerId repeating = 0;
  bool cancelledInside = false;
  repeating = loop.addRepeatingTimer(1s, [&] {
    if (++repeats == 3) cancelledInside = loop.cancelTimer(repeating);
  });
  int oneShotRuns = 0;
  bool oneShotCancel = true;
  RunLoopThread::TimerId oneShot = 0;
  oneShot = loop.addTimer(1s, [&] {
    ++oneShotRuns;
    oneShotCancel = loop.cancelTimer(oneShot);  // already fired: nothing to cancel
  });
  bool doomedRan = false;
  auto doomed = loop.addTimer(2s, [&] { doomedRan = true; });
  // Two timers due at once: the earlier one cancels the later one, which must not run.
  bool victimRan = false;
  RunLoopThread::TimerId victim = 0;
  loop.addTimer(5s, [&] { loop.cancelTimer(victim); });
  victim = loop.addTimer(5s, [&] { victimRan = true; });

  EXPECT_TRUE(loop.cancelTimer(doomed));  // from the test thread
  for (int i = 0; i < 6; ++i) advance(1s);
  EXPECT_EQ(repeats, 3);
  EXPECT_TRUE(cancelledInside);
  EXPECT_EQ(oneShotRuns, 1);
  EXPECT_FALSE(oneShotCancel);
  EXPECT_FALSE(doomedRan);
  EXPECT_FALSE(victimRan);
  EXPECT_FALSE(loop.cancelTimer(oneShot));
  EXPECT_FALSE(loop.cancelTimer(12345));
}

TEST_F(ManualLoop, ShutdownCancelsTimersRunsQueuedTasksAndRefusesMore) {
  bool timerRan = false;
  loop.addTimer(1s, [&] { timerRan = true; });
  std::atomic<int> ran{0};
  std::promise<void> release;
  auto gate = release.get_future().share();
  loop.post([gate] { gate.wait(); });
  for (int i = 0; i < 50; ++i) loop.post([&] { ran++; });
  std::thread releaser([&] { release.set_value(); });
  loop.shutdown();
  releaser.join();
  EXPECT_EQ(ran.load(), 50);
  clock.advance(1h);
  EXPECT_FALSE(timerRan);
  EXPECT_FALSE(loop.post([] {}));
  EXPECT_FALSE(loop.postAndWait([] {}));
  EXPECT_EQ(loop.addTimer(1s, [] {}), 0u);
}

TEST(RunLoopThread, NamesCurrentOrderAndInlinePostAndWait) {
  RunLoopThread loop("harlthread-with-a-long-name");
  EXPECT_EQ(loop.name(), "harlthread-with-a-long-name");
  EXPECT_EQ(&loop.clock(), &Clock::real());
  EXPECT_FALSE(loop.isCurrent());
  EXPECT_EQ(RunLoopThread::current(), nullptr);
  char osName[32] = {};
  RunLoopThread* current = nullptr;
  std::vector<int> order;
  for (int i = 0; i < 100; ++i) loop.post([&, i] { order.push_back(i); });
  ASSERT_TRUE(loop.postAndWait([&] {
    pthread_getname_np(pthread_self(), osName, sizeof osName);
    current = RunLoopThread::current();
    EXPECT_TRUE(loop.postAndWait([&] { order.push_back(-1); }));  // inline, no deadlock
    order.push_back(-2);
  }));
  EXPECT_STREQ(osName, "harlthread-with");
  EXPECT_EQ(current, &loop);
  ASSERT_EQ(order.size(), 102u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(order[i], i);
  EXPECT_EQ(order[100], -1);
  EXPECT_EQ(order[101], -2);
}

// Posts that join waiting tasks and posts a task makes to its own loop write no wake of their
// own: each must still run, on a loop with nothing else (no timer, no watch) to wake it.
TEST(RunLoopThread, SelfPostsAndBurstsRunWithoutWakesOfTheirOwn) {
  RunLoopThread loop("burst-loop");
  constexpr int kChain = 2000;
  constexpr int kBurst = 5000;
  std::atomic<int> fromOthers{0};
  std::promise<int> chainDone;
  std::function<void(int)> link = [&](int n) {
    if (n == kChain) {
      chainDone.set_value(n);
      return;
    }
    ASSERT_TRUE(loop.post([&, n] { link(n + 1); }));
  };
  std::vector<std::thread> posters;
  for (int t = 0; t < 2; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < kBurst; ++i) loop.post([&] { fromOthers++; });
    });
  }
  ASSERT_TRUE(loop.post([&] { link(0); }));
  auto done = chainDone.get_future();
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  for (auto& t : posters) t.join();
  // A task posted after the bursts, once the loop may have gone to sleep, runs too.
  std::promise<void> last;
  ASSERT_TRUE(loop.post([&] { last.set_value(); }));
  ASSERT_EQ(last.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_EQ(fromOthers.load(), 2 * kBurst);
}

TEST(RunLoopThread, RealClockTimerFires) {
  RunLoopThread loop("real-timer");
  std::promise<void> fired;
  ASSERT_NE(loop.addTimer(1ms, [&] { fired.set_value(); }), 0u);
  fired.get_future().wait();
}

TEST(RunLoopThread, ShutdownGivesUpOnABlockedTaskAfterTheGracePeriod) {
  std::promise<void> release;
  std::promise<void> finished;
  auto gate = release.get_future().share();
  {
    RunLoopThread loop("stuck-loop");
    loop.post([gate, &finished] {
      gate.wait();
      finished.set_value();
    });
    testing::internal::CaptureStderr();
    loop.shutdown(20ms);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("stuck-loop"), std::string::npos);
  }
  release.set_value();
  finished.get_future().wait();
}

// Descriptor watches on a socket pair: readiness, interest changes, removal, hang-up.
TEST(RunLoopThread, WatchesReportReadWriteAndHangUp) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
  RunLoopThread loop("watch");

  std::mutex mu;
  std::condition_variable cv;
  std::vector<unsigned> events;  // guarded by mu
  std::string received;          // guarded by mu
  auto waitFor = [&](auto pred) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, 10s, pred);  // safety net only
  };
  RunLoopThread::WatchId id = 0;
  id = loop.addWatch(sv[0], RunLoopThread::kRead, [&](unsigned ev) {
    EXPECT_TRUE(loop.isCurrent());
    char buf[64];
    ssize_t n = ::read(sv[0], buf, sizeof buf);
    std::lock_guard<std::mutex> g(mu);
    events.push_back(ev);
    if (n > 0) received.append(buf, size_t(n));
    if (n == 0) loop.updateWatch(id, 0);  // peer closed: stop listening
    cv.notify_all();
  });
  ASSERT_NE(id, 0u);
  EXPECT_EQ(loop.addWatch(sv[0], RunLoopThread::kWrite, [](unsigned) {}), 0u);  // one per fd
  EXPECT_EQ(loop.addWatch(-1, RunLoopThread::kRead, [](unsigned) {}), 0u);

  ASSERT_EQ(::write(sv[1], "ping", 4), 4);
  ASSERT_TRUE(waitFor([&] { return received == "ping"; }));
  EXPECT_EQ(events.front(), unsigned(RunLoopThread::kReadable));

  // Write interest: an empty socket buffer is writable at once.
  ASSERT_TRUE(loop.updateWatch(id, RunLoopThread::kRead | RunLoopThread::kWrite));
  ASSERT_TRUE(waitFor([&] { return events.back() & RunLoopThread::kWritable; }));
  ASSERT_TRUE(loop.updateWatch(id, RunLoopThread::kRead));

  // Hang-up is reported as an error together with the final readable state.
  ::close(sv[1]);
  ASSERT_TRUE(waitFor([&] { return events.back() & RunLoopThread::kError; }));
  EXPECT_TRUE(events.back() & RunLoopThread::kReadable);

  EXPECT_TRUE(loop.removeWatch(id));
  EXPECT_FALSE(loop.removeWatch(id));
  EXPECT_FALSE(loop.updateWatch(id, RunLoopThread::kRead));
  ::close(sv[0]);

  // A removed watch never calls back, even with data waiting.
  int sv2[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv2), 0);
  std::atomic<int> calls{0};
  auto id2 = loop.addWatch(sv2[0], RunLoopThread::kRead, [&](unsigned) { calls++; });
  ASSERT_TRUE(loop.postAndWait([&] {
    ASSERT_EQ(::write(sv2[1], "x", 1), 1);
    EXPECT_TRUE(loop.removeWatch(id2));
  }));
  loop.postAndWait([] {});
  loop.postAndWait([] {});
  EXPECT_EQ(calls.load(), 0);
  ::close(sv2[0]);
  ::close(sv2[1]);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// Each round a poster thread queues one task (or a timer due at once); it tells the owner, who
// destroys the loop at once, while the poster may still be writing the wake-up: the poster must
// neither touch the freed state nor write to a closed (and maybe reused) descriptor. A task that
// keeps posting itself keeps the loop awake, so that it takes the poster's task without waiting
// for (and reading) that wake-up.
TEST(RunLoopThreadLifetime, ThePosterNeverWakesALoopItsOwnerDestroyedMeanwhile) {
  struct Case {
    const char* what;
    std::function<bool(RunLoopThread&, RunLoopThread::Task)> post;
  };
  const Case cases[] = {
      {"post", [](RunLoopThread& l, RunLoopThread::Task t) { return l.post(std::move(t)); }},
      {"addTimer",
       [](RunLoopThread& l, RunLoopThread::Task t) { return l.addTimer(0ns, std::move(t)) != 0; }},
  };
  constexpr int kRounds = 200;
  for (const Case& c : cases) {
    for (int round = 0; round < kRounds; ++round) {
      auto loop = std::make_unique<RunLoopThread>("wake-race");
      RunLoopThread& target = *loop;
      std::function<void()> spin = [&] { target.post(spin); };  // refused once shutting down
      ASSERT_TRUE(target.post(spin));
      std::promise<void> ran;
      std::future<void> ranSeen = ran.get_future();
      bool accepted = false;
      std::thread poster([&] { accepted = c.post(target, [&ran] { ran.set_value(); }); });
      ranSeen.wait();
      loop.reset();
      poster.join();
      ASSERT_TRUE(accepted) << c.what << ", round " << round;
    }
  }
}

TEST(RunLoopThreadWeakPoster, PostsWhileTheLoopLivesAndRefusesAfterwards) {
  std::function<bool(RunLoopThread::Task)> post;
  std::atomic<int> ran{0};
  {
    RunLoopThread loop("weak-poster");
    post = loop.weakPoster();
    EXPECT_TRUE(post([&] { ++ran; }));
    loop.postAndWait([] {});
    EXPECT_EQ(ran.load(), 1);
  }
  EXPECT_FALSE(post([&] { ++ran; }));  // the loop is gone: refused, nothing runs
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace platform
