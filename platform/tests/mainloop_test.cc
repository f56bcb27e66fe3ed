/*
 * Checks the main loop's task queue: posted tasks run in order on the one thread that runs the
 * loop, delayed ones once the loop's clock reaches their time. Most cases use a ManualClock, so
 * that time moves only when the test advances it. Tasks write plain locals because they run on the
 * thread that calls runPending or runUntil and then reads the results; what another thread sets
 * directly is atomic.
 */
#include "platform/MainLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Clock.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(MainLoop, RunUntilRunsPostsFromOtherThreadsOnTheMainThreadInOrder) {
  ManualClock clock;
  MainLoop loop(clock);
  loop.setMainThread();
  constexpr int kPosters = 4, kPerPoster = 200;
  std::vector<std::vector<int>> seen(kPosters);  // touched only on the main thread
  int total = 0;
  bool offMain = false;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      EXPECT_FALSE(loop.isMainThread());
      for (int i = 0; i < kPerPoster; ++i) {
        loop.post([&, p, i] {
          if (!loop.isMainThread()) offMain = true;
          seen[p].push_back(i);
          ++total;
        });
      }
    });
  }
  // Ends after 4 * 200 = 800 tasks; total needs no lock, as the tasks that raise it run on this
  // same thread.
  EXPECT_TRUE(loop.runUntil([&] { return total == kPosters * kPerPoster; }));
  for (auto& t : posters) t.join();
  EXPECT_FALSE(offMain);
  for (int p = 0; p < kPosters; ++p) {
    ASSERT_EQ(seen[p].size(), size_t(kPerPoster));
    for (int i = 0; i < kPerPoster; ++i) ASSERT_EQ(seen[p][i], i) << "poster " << p;
  }
}

// Each round a poster thread queues one task; the main thread runs it and destroys the loop at
// once, while the poster may still be signalling (condition variable, wake handler).
TEST(MainLoop, ThePosterNeverSignalsALoopTheMainThreadDestroyedMeanwhile) {
  struct Case {
    const char* what;
    std::function<void(MainLoop&, MainLoop::Task)> post;
  };
  const Case cases[] = {
      {"post", [](MainLoop& l, MainLoop::Task t) { l.post(std::move(t)); }},
      {"postDelayed", [](MainLoop& l, MainLoop::Task t) { l.postDelayed(0ns, std::move(t)); }},
  };
  constexpr int kRounds = 200;
  for (const Case& c : cases) {
    for (int round = 0; round < kRounds; ++round) {
      auto loop = std::make_unique<MainLoop>(Clock::real());
      loop->setWakeHandler([] {});
      // The poster uses this reference, not the unique_ptr, which the main thread resets while the
      // poster may still be running.
      MainLoop& target = *loop;
      bool ran = false;  // main thread only
      std::thread poster([&] { c.post(target, [&ran] { ran = true; }); });
      ASSERT_TRUE(loop->runUntil([&] { return ran; })) << c.what << ", round " << round;
      // Must come before the join: joining first would let the poster finish signalling before the
      // loop goes, and the overlap under test could not occur.
      loop.reset();
      poster.join();
    }
  }
}

TEST(MainLoop, DelayedPostsFollowTheManualClock) {
  ManualClock clock;
  MainLoop loop(clock);
  std::atomic<int> wakes{0};
  loop.setWakeHandler([&] { wakes++; });
  std::vector<std::string> ran;
  EXPECT_LT(loop.nextDelay().count(), 0);
  loop.postDelayed(120s, [&] { ran.push_back("120s"); });
  loop.postDelayed(20s, [&] { ran.push_back("20s-a"); });
  loop.postDelayed(20s, [&] { ran.push_back("20s-b"); });
  EXPECT_EQ(wakes.load(), 3);
  // The earliest due time counts, not the first posted: 20s, although the 120s task went in first.
  EXPECT_EQ(loop.nextDelay(), 20s);
  EXPECT_EQ(loop.runPending(), 0);
  EXPECT_TRUE(loop.isMainThread());  // the first runner became the main thread

  clock.advance(19s);
  EXPECT_EQ(wakes.load(), 4);  // a clock move wakes the adapter too
  EXPECT_EQ(loop.runPending(), 0);
  EXPECT_EQ(loop.nextDelay(), 1s);
  clock.advance(1s);
  loop.post([&] { ran.push_back("posted"); });
  EXPECT_EQ(loop.nextDelay(), 0s);
  // At 20s both 20s tasks are due, in the order posted, and the plain post follows them; the 120s
  // task stays queued.
  EXPECT_EQ(loop.runPending(), 3);
  EXPECT_EQ(ran, (std::vector<std::string>{"20s-a", "20s-b", "posted"}));

  // runUntil wakes when another thread moves the clock past the deadline.
  std::thread advancer([&] { clock.advance(100s); });
  EXPECT_TRUE(loop.runUntil([&] { return ran.size() == 4; }));
  advancer.join();
  EXPECT_EQ(ran.back(), "120s");
  EXPECT_LT(loop.nextDelay().count(), 0);
}

TEST(MainLoop, RunPendingLeavesTasksPostedMeanwhileForTheNextRound) {
  ManualClock clock;
  MainLoop loop(clock);
  int runs = 0;
  std::function<void()> again = [&] {
    ++runs;
    loop.post(again);
  };
  loop.post(again);
  // Returns 1 although the task has already queued its successor; a round that ran until the queue
  // was empty would never end.
  EXPECT_EQ(loop.runPending(), 1);
  EXPECT_EQ(loop.runPending(), 1);
  EXPECT_EQ(runs, 2);
}

TEST(MainLoop, RunUntilGivesUpAtTheSafetyNetAndSeesFlagsSetElsewhere) {
  ManualClock clock;
  MainLoop loop(clock);
  // The manual clock never moves here, so the 30ms limit has to run out in real time.
  EXPECT_FALSE(loop.runUntil([] { return false; }, 30ms));

  std::atomic<bool> flag{false};  // set without any post
  std::thread setter([&] { flag = true; });
  EXPECT_TRUE(loop.runUntil([&] { return flag.load(); }));
  setter.join();
}

TEST(MainLoop, InstanceRunsOnTheRealClock) {
  MainLoop& loop = MainLoop::instance();
  EXPECT_EQ(&loop, &MainLoop::instance());
  EXPECT_EQ(&loop.clock(), &Clock::real());
  bool done = false;
  std::thread([&] { MainLoop::postToMain([&] { done = true; }); }).join();
  loop.postDelayed(1ms, [] {});
  // A negative nextDelay means an empty queue, so this also waits for the 1ms task and leaves
  // nothing queued in the shared instance.
  EXPECT_TRUE(loop.runUntil([&] { return done && loop.nextDelay().count() < 0; }));
  EXPECT_TRUE(loop.isMainThread());
}

}  // namespace
}  // namespace platform
