#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/SerialQueue.h"
#include "platform/detail/WorkerThreads.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

std::string osThreadName() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

TEST(SerialQueue, KeepsEachPostersOrderAndRunsOneAtATime) {
  SerialQueue queue("com.morvane.orlet_LOG1");
  constexpr int kPosters = 4, kPerPoster = 500;
  std::vector<std::vector<int>> seen(kPosters);  // touched only on the queue
  std::atomic<int> inside{0};
  bool overlapped = false;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kPerPoster; ++i) {
        ASSERT_TRUE(queue.post([&, p, i] {
          if (inside.fetch_add(1) != 0) overlapped = true;
          seen[p].push_back(i);
          inside.fetch_sub(1);
        }));
      }
    });
  }
  for (auto& t : posters) t.join();
  queue.shutdown();  // runs everything still queued
  EXPECT_FALSE(overlapped);
  for (int p = 0; p < kPosters; ++p) {
    ASSERT_EQ(seen[p].size(), size_t(kPerPoster)) << "poster " << p;
    for (int i = 0; i < kPerPoster; ++i) ASSERT_EQ(seen[p][i], i) << "poster " << p;
  }
  EXPECT_FALSE(queue.post([] {}));  // refused after shutdown
}

TEST(SerialQueue, NamesCurrentAndInlinePostAndWait) {
  SerialQueue queue("Tessel64_com.morvane.tessel_run_queue");
  EXPECT_EQ(queue.name(), "Tessel64_com.morvane.tessel_run_queue");  // kept whole
  EXPECT_FALSE(queue.isCurrent());
  EXPECT_EQ(SerialQueue::current(), nullptr);

  std::string osName;
  SerialQueue* current = nullptr;
  std::vector<int> order;
  ASSERT_TRUE(queue.postAndWait([&] {
    osName = osThreadName();
    current = SerialQueue::current();
    order.push_back(1);
    // On its own queue this must run inline, not deadlock behind the running task.
    EXPECT_TRUE(queue.postAndWait([&] { order.push_back(2); }));
    order.push_back(3);
  }));
  EXPECT_EQ(osName, "Tessel64_com.mo");  // cut to 15 bytes for the OS
  EXPECT_EQ(current, &queue);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SerialQueue, ThreadNameIsNotCutInsideAUtf8Character) {
  std::string osName;
  std::thread([&] {
    setCurrentThreadName("abcdefghijklmn\xC3\xA9xyz");  // 'é' straddles byte 15
    osName = osThreadName();
  }).join();
  EXPECT_EQ(osName, "abcdefghijklmn");
}

TEST(SerialQueue, PendingCountExcludesRunningAndDelayed) {
  ManualClock clock;
  SerialQueue queue("pending", &clock);
  std::promise<void> release;
  std::promise<void> started;
  auto gate = release.get_future().share();
  queue.post([&] {
    started.set_value();
    gate.wait();
  });
  started.get_future().wait();
  queue.post([] {});
  queue.post([] {});
  queue.postDelayed(1s, [] {});
  EXPECT_EQ(queue.pendingCount(), 2u);
  release.set_value();
  queue.postAndWait([] {});
  EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST(SerialQueue, DelayedPostsFireInDeadlineOrderWhenManualClockAdvances) {
  ManualClock clock;
  SerialQueue queue("delayed", &clock);
  std::mutex mu;
  std::vector<std::string> fired;
  auto record = [&](std::string s) {
    return [&, s] {
      std::lock_guard<std::mutex> g(mu);
      fired.push_back(s);
    };
  };
  auto firedNow = [&] {
    std::vector<std::string> copy;
    queue.postAndWait([&] {
      std::lock_guard<std::mutex> g(mu);
      copy = fired;
    });
    return copy;
  };
  queue.postDelayed(30min, record("30min"));
  queue.postDelayed(2min, record("2min-a"));
  queue.postDelayed(2min, record("2min-b"));
  queue.postDelayed(0s, record("now"));
  EXPECT_EQ(firedNow(), (std::vector<std::string>{"now"}));
  clock.advance(119s);
  EXPECT_EQ(firedNow(), (std::vector<std::string>{"now"}));
  clock.advance(1s);
  EXPECT_EQ(firedNow(), (std::vector<std::string>{"now", "2min-a", "2min-b"}));
  clock.advance(28min);
  EXPECT_EQ(firedNow(), (std::vector<std::string>{"now", "2min-a", "2min-b", "30min"}));

  // Not due at shutdown: dropped, never run late.
  bool late = false;
  queue.postDelayed(1h, [&] { late = true; });
  queue.shutdown();
  clock.advance(2h);
  EXPECT_FALSE(late);
}

TEST(SerialQueue, ShutdownRunsQueuedWorkAndIsSafeFromItsOwnTask) {
  std::atomic<int> ran{0};
  {
    SerialQueue queue("drain");
    for (int i = 0; i < 100; ++i) queue.post([&] { ran++; });
  }  // destruction shuts down and drains
  EXPECT_EQ(ran.load(), 100);

  auto queue = std::make_unique<SerialQueue>("self-shutdown");
  std::promise<void> after;
  // The shutting task waits until the next one is queued, so that one is queued before the
  // shutdown whatever the scheduling.
  std::promise<void> queued;
  std::shared_future<void> gate = queued.get_future().share();
  queue->post([&, gate] {
    gate.wait();
    queue->shutdown();                 // returns at once on the queue's own thread
    EXPECT_FALSE(queue->post([] {}));  // already refusing
  });
  ASSERT_TRUE(queue->post([&] { after.set_value(); }));  // queued before the shutdown: still runs
  queued.set_value();
  after.get_future().wait();
  queue.reset();
}

TEST(SerialQueue, ShutdownGivesUpOnABlockedTaskAfterTheGracePeriod) {
  std::promise<void> release;
  std::promise<void> finished;
  auto gate = release.get_future().share();
  {
    SerialQueue queue("stuck");
    queue.post([gate, &finished] {
      gate.wait();
      finished.set_value();
    });
    testing::internal::CaptureStderr();
    queue.shutdown(20ms);  // must return although the task never ends on its own
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\"stuck\""), std::string::npos) << err;
  }  // the queue object is gone; its detached worker must not touch it
  release.set_value();
  finished.get_future().wait();
}

// A worker that lets go of a waited-for task without running it releases the waiter with false;
// one that runs it on another thread, with true.
TEST(PostAndWait, AnswersWhetherTheTaskRanAndNeverHangsOnADroppedTask) {
  bool ran = false;
  auto dropping = [](std::function<void()> t) {
    std::thread([t = std::move(t)]() mutable { t = nullptr; }).join();
    return true;
  };
  EXPECT_FALSE(detail::postAndWait(dropping, [&] { ran = true; }));
  EXPECT_FALSE(ran);

  EXPECT_FALSE(
      detail::postAndWait([](std::function<void()>) { return false; }, [&] { ran = true; }));
  EXPECT_FALSE(ran);

  std::thread worker;
  auto running = [&](std::function<void()> t) {
    worker = std::thread([t = std::move(t)]() mutable {
      t();
      t = nullptr;
    });
    return true;
  };
  EXPECT_TRUE(detail::postAndWait(running, [&] { ran = true; }));
  worker.join();
  EXPECT_TRUE(ran);
}

// Each round a poster thread queues one task; the task tells the owner, who destroys the queue at
// once, while the poster may still be signalling the worker. The poster must not touch what the
// owner freed (the sanitizers see it on the first round that interleaves so).
template <class Queue>
void destroyQueueWhileThePosterSignals(
    const char* what, const std::function<std::unique_ptr<Queue>()>& make,
    const std::function<bool(Queue&, std::function<void()>)>& post) {
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    std::unique_ptr<Queue> queue = make();
    Queue& target = *queue;
    std::promise<void> ran;
    std::future<void> ranSeen = ran.get_future();
    bool accepted = false;
    std::thread poster([&] { accepted = post(target, [&ran] { ran.set_value(); }); });
    ranSeen.wait();
    queue.reset();
    poster.join();
    ASSERT_TRUE(accepted) << what << ", round " << round;
  }
}

TEST(QueueLifetime, ThePosterNeverSignalsAQueueItsOwnerDestroyedMeanwhile) {
  destroyQueueWhileThePosterSignals<SerialQueue>(
      "SerialQueue::post", [] { return std::make_unique<SerialQueue>("post-race"); },
      [](SerialQueue& q, std::function<void()> t) { return q.post(std::move(t)); });
  destroyQueueWhileThePosterSignals<SerialQueue>(
      "SerialQueue::postDelayed", [] { return std::make_unique<SerialQueue>("delayed-race"); },
      [](SerialQueue& q, std::function<void()> t) { return q.postDelayed(0ns, std::move(t)); });
  destroyQueueWhileThePosterSignals<ThreadPool>(
      "ThreadPool::post", [] { return std::make_unique<ThreadPool>("pool-race", 2); },
      [](ThreadPool& q, std::function<void()> t) { return q.post(std::move(t)); });
}

TEST(ThreadPool, RunsEveryTaskAndDrainsOnShutdown) {
  ThreadPool pool("pool", 3);
  std::atomic<int> ran{0};
  std::mutex mu;
  std::set<std::thread::id> threads;
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(pool.post([&] {
      ran++;
      std::lock_guard<std::mutex> g(mu);
      threads.insert(std::this_thread::get_id());
    }));
  }
  pool.shutdown();
  EXPECT_EQ(ran.load(), 300);
  EXPECT_LE(threads.size(), 3u);
  EXPECT_FALSE(pool.post([] {}));

  std::promise<void> done;
  ASSERT_TRUE(ThreadPool::global().post([&] { done.set_value(); }));
  done.get_future().wait();
}

TEST(ThreadPool, ShutdownGivesUpOnABlockedTaskAfterTheGracePeriod) {
  std::promise<void> release;
  std::promise<void> finished;
  auto gate = release.get_future().share();
  {
    ThreadPool pool("stuck-pool", 2);
    pool.post([gate, &finished] {
      gate.wait();
      finished.set_value();
    });
    testing::internal::CaptureStderr();
    pool.shutdown(20ms);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("stuck-pool"), std::string::npos);
  }
  release.set_value();
  finished.get_future().wait();
}

}  // namespace
}  // namespace platform
