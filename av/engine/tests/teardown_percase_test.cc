// The teardown thread on its own: jobs in order off the caller's thread, the entry's wait for
// them, the exit's bounded wait on the instance's clock (cut with a line that names what was
// left, the worker going on alone after the instance is gone), and no worker after the close
// even for a `Run` that races it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "av/engine/Session/AVGTeardown.h"
#include "av/engine/tests/support/LogCapture.h"
#include "avbase/common/MainThreadTask.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/Clock.h"
#include "platform/RunningThreads.h"

namespace {

using morvane::av::CAVGTeardown;

// A job that holds the worker until released (bounded: 20 s at most).
class Gate {
 public:
  std::function<void()> Job() {
    return [state = state_] {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->entered = true;
      state->changed.notify_all();
      state->changed.wait_for(lock, std::chrono::seconds(20), [&] { return state->open; });
    };
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(20),
                                    [&] { return state_->entered; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->open = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A manual clock that tells when a wait on it has begun (the wait registers an observer).
class WatchedClock final : public platform::Clock {
 public:
  TimePoint now() const override { return inner_.now(); }
  std::int64_t wallMs() const override { return inner_.wallMs(); }
  bool isManual() const override { return true; }
  ObserverId addObserver(std::function<void()> onAdvance) override {
    const ObserverId id = inner_.addObserver(std::move(onAdvance));
    std::lock_guard<std::mutex> lock(mutex_);
    ++added_;
    changed_.notify_all();
    return id;
  }
  void removeObserver(ObserverId id) override { inner_.removeObserver(id); }
  void advanceMs(std::int64_t ms) { inner_.advanceMs(ms); }
  bool WaitForWaiter() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return added_ > 0; });
  }

 private:
  platform::ManualClock inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int added_ = 0;
};

// What ran, on which thread; shared so that a detached worker can still write it.
struct Runs {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> names;
  std::vector<std::thread::id> threads;
  std::function<void()> Job(const std::string& name, const std::shared_ptr<Runs>& self) {
    return [self, name] {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->names.push_back(name);
      self->threads.push_back(std::this_thread::get_id());
      self->changed.notify_all();
    };
  }
  bool WaitFor(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return names.size() >= n; });
  }
};

TEST(Teardown, JobsRunInOrderOffTheCallerAndAnEntryWaitsForTheLast) {
  avbase_test::TestMainThread& main = avbase_test::TestMainThread::get();
  CAVGTeardown teardown;
  EXPECT_TRUE(teardown.WhenIdle([] { ADD_FAILURE() << "kept while idle"; }));
  Gate gate;
  auto runs = std::make_shared<Runs>();
  teardown.Run("held", gate.Job());
  teardown.Run("first", runs->Job("first", runs));
  teardown.Run("second", runs->Job("second", runs));
  ASSERT_TRUE(gate.WaitEntered());
  int ready = 0;
  bool readyOnMain = false;
  EXPECT_FALSE(teardown.WhenIdle([&] {
    ++ready;
    readyOnMain = morvane::av::IsOnMainThread();
  }));
  main.drain();
  EXPECT_EQ(ready, 0) << "resumed during the teardown";

  gate.Open();
  ASSERT_TRUE(runs->WaitFor(2));
  ASSERT_TRUE(main.runUntil([&] { return ready > 0; }));
  EXPECT_EQ(ready, 1);
  EXPECT_TRUE(readyOnMain);
  EXPECT_EQ(runs->names, (std::vector<std::string>{"first", "second"}));
  EXPECT_NE(runs->threads[0], std::this_thread::get_id());
  EXPECT_EQ(runs->threads[0], runs->threads[1]) << "one worker runs the queue";
  teardown.Join();
  EXPECT_FALSE(teardown.BusyForTesting());

  // A job handed over after the worker went idle starts a new one.
  teardown.Run("third", runs->Job("third", runs));
  ASSERT_TRUE(runs->WaitFor(3));
  teardown.Join();
  EXPECT_NE(runs->threads[2], std::this_thread::get_id());
  EXPECT_TRUE(teardown.Close(std::chrono::milliseconds(0)));
}

// The exit waits for a job that does not end only as long as its bound, on the instance's clock;
// then it names what it left and the worker, detached, goes on alone with what it shares: the
// queued job still runs after the instance is gone.
TEST(Teardown, TheExitsWaitIsBoundedAndNamesWhatWasCut) {
  WatchedClock clock;
  avengine_test::LogCapture log;
  auto teardown = std::make_unique<CAVGTeardown>(&clock);
  Gate gate;
  auto runs = std::make_shared<Runs>();
  teardown->Run("the stuck engine", gate.Job());
  teardown->Run("the next engine", runs->Job("next", runs));
  ASSERT_TRUE(gate.WaitEntered());

  std::atomic<int> closed{-1};
  std::thread exiting([&] { closed = teardown->Close(std::chrono::milliseconds(3000)) ? 1 : 0; });
  ASSERT_TRUE(clock.WaitForWaiter());
  clock.advanceMs(2999);
  EXPECT_EQ(closed.load(), -1) << "the exit stopped waiting before its bound";
  clock.advanceMs(1);
  exiting.join();
  EXPECT_EQ(closed.load(), 0);
  const std::string line = log.Find("exit did not wait longer than 3000 ms");
  EXPECT_NE(line.find("the stuck engine, then the next engine"), std::string::npos) << line;
  EXPECT_TRUE(runs->names.empty());

  teardown.reset();
  gate.Open();
  ASSERT_TRUE(runs->WaitFor(1));
  EXPECT_EQ(runs->names, std::vector<std::string>{"next"});
  // The detached worker ends by itself once its queue is empty.
  auto workerRuns = [] {
    const std::vector<std::string> threads = platform::runningThreads();
    return std::find(threads.begin(), threads.end(), "av_teardown") != threads.end();
  };
  for (int i = 0; i < 2000 && workerRuns(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(workerRuns());
}

// Once closed, no worker is started again: a job runs on its caller's thread and an entry does
// not wait. A `Run` racing the close either reaches the worker the close waits for or runs on
// its caller; none is left running on a worker after the close returned.
TEST(Teardown, NoWorkerIsStartedAfterTheClose) {
  platform::ManualClock clock;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    auto teardown = std::make_unique<CAVGTeardown>(&clock);
    std::atomic<bool> stop{false};
    std::atomic<int> done{0};
    std::thread racer([&] {
      while (!stop.load()) {
        teardown->Run("racing", [&done] { ++done; });
        std::this_thread::yield();
      }
    });
    while (done.load() == 0) std::this_thread::yield();
    EXPECT_TRUE(teardown->Close(std::chrono::milliseconds(3000)));
    EXPECT_FALSE(teardown->BusyForTesting()) << "a worker started after the close";
    stop = true;
    racer.join();
    EXPECT_FALSE(teardown->BusyForTesting());
    teardown.reset();
  }

  CAVGTeardown closed(&clock);
  EXPECT_TRUE(closed.Close(std::chrono::milliseconds(0)));
  std::thread::id ranOn;
  closed.Run("after the close", [&ranOn] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(closed.WhenIdle([] { ADD_FAILURE() << "kept after the close"; }));
}

// What a job and a waiter hand the main loop runs once: on the loop when it runs first, else at
// the process's end, which runs what the loop has not.
TEST(Teardown, WhatTheJobsHandTheMainLoopRunsOnceThereOrAtTheEnd) {
  avbase_test::TestMainThread& main = avbase_test::TestMainThread::get();
  main.drain();
  CAVGTeardown teardown;
  int onMain = 0, late = 0, ready = 0;
  // A held job with an entry waiting behind it, then a job that hands `handed` to the main loop.
  auto handOver = [&](int* handed) {
    Gate gate;
    teardown.Run("held", gate.Job());
    ASSERT_TRUE(gate.WaitEntered());
    EXPECT_FALSE(teardown.WhenIdle([&] { ++ready; }));
    teardown.Run("handing", [&teardown, handed] { teardown.ToMain([handed] { ++*handed; }); });
    gate.Open();
    teardown.Join();
  };
  handOver(&onMain);
  main.drain();
  EXPECT_EQ(onMain, 1);
  EXPECT_EQ(ready, 1);

  // The main loop never runs again: the end runs what was handed, the waiter's wake too.
  handOver(&late);
  EXPECT_EQ(late, 0);
  EXPECT_TRUE(teardown.CloseAtProcessEnd(std::chrono::milliseconds(3000)));
  EXPECT_EQ(late, 1);
  EXPECT_EQ(ready, 2);
  main.drain();  // the loop's copies find nothing left to run
  EXPECT_EQ(onMain, 1);
  EXPECT_EQ(late, 1);
  EXPECT_EQ(ready, 2);
}

}  // namespace
