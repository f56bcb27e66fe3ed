#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imcore/src/ctx.h"
#include "imcore/src/tasks/task_queue.h"
#include "imcore/src/tests/support/scripted_env.h"
#include "imcore/src/tests/support/test_util.h"
#include "platform/Clock.h"

namespace imcore {
namespace {

using testing::ScriptedEnv;
using testing::WaitFor;

ScriptedEnv* StartCore() {
  static ScriptedEnv* env = new ScriptedEnv;  // outlives every worker thread
  IMCoreCtx::GetInstance().InitTarsk("", "", env, "2.5.4", "10421.10420");
  return env;
}

// A gate a job blocks on until the test opens it.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened{open.get_future().share()};
  std::atomic<bool> entered{false};
  void Block() {
    entered = true;
    opened.wait();
  }
};

TEST(TaskQueue, RunsJobsInPostingOrder) {
  StartCore();
  TaskQueue q("Task", -1);
  std::vector<int> seen;
  std::atomic<int> done{0};
  for (int i = 0; i < 200; ++i) {
    q.Post([&seen, &done, i] {
      seen.push_back(i);
      ++done;
    });
  }
  ASSERT_TRUE(WaitFor([&] { return done.load() == 200; }));
  for (int i = 0; i < 200; ++i) ASSERT_EQ(seen[i], i);
}

TEST(TaskQueue, LogBoundDropsSilentlyAndAcceptsAgainAfterATake) {
  StartCore();
  TaskQueue q("LOG", 3000);
  Gate first, second;
  std::atomic<int> ran{0};
  q.Post([&] { first.Block(); });
  ASSERT_TRUE(WaitFor([&] { return first.entered.load(); }));
  q.Post([&] { second.Block(); });  // waits as job 1 of 3001
  for (int i = 1; i < 3001; ++i) q.Post([&] { ++ran; });
  EXPECT_EQ(q.PendingForTesting(), 3001u);
  bool dropped_ran = false;
  q.Post([&] { dropped_ran = true; });  // the 3002nd waiting job
  EXPECT_EQ(q.PendingForTesting(), 3001u);

  first.open.set_value();  // the worker takes `second` out and blocks on it
  ASSERT_TRUE(WaitFor([&] { return second.entered.load(); }));
  EXPECT_EQ(q.PendingForTesting(), 3000u);
  std::atomic<bool> late_ran{false};
  q.Post([&] { late_ran = true; });
  EXPECT_EQ(q.PendingForTesting(), 3001u);

  second.open.set_value();
  ASSERT_TRUE(WaitFor([&] { return late_ran.load(); }));
  EXPECT_EQ(ran.load(), 3000);
  EXPECT_FALSE(dropped_ran);
}

TEST(TaskQueue, StopFinishesTheRunningJobAndDestroysQueuedOnesUnrun) {
  StartCore();
  auto q = std::make_unique<TaskQueue>("IO", -1);
  Gate running;
  std::atomic<bool> running_done{false};
  q->Post([&] {
    running.Block();
    running_done = true;
  });
  ASSERT_TRUE(WaitFor([&] { return running.entered.load(); }));
  auto witness = std::make_shared<int>(0);
  std::weak_ptr<int> weak = witness;
  std::atomic<bool> queued_ran{false};
  q->Post([&queued_ran, witness] { queued_ran = true; });
  witness.reset();

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    q->Stop();
    stopped = true;
  });
  ASSERT_TRUE(WaitFor([&] { return q->StopRequestedForTesting(); }));
  EXPECT_FALSE(stopped.load()) << "Stop returned while a job was still running";
  running.open.set_value();
  stopper.join();
  EXPECT_TRUE(running_done.load());
  EXPECT_FALSE(weak.expired()) << "queued job destroyed before the queue";
  q->Post([] {});  // accepted after Stop, never run
  q.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(queued_ran.load());
}

// A settling queue runs a burst in one go once its settle time is out, and a stop cuts the wait
// short without losing what had gathered. (An hour's settle: nothing runs before the stop.)
TEST(TaskQueue, ASettlingQueueGathersABurstAndRunsItAtTheStop) {
  StartCore();
  TaskQueue q("LOG", 3000, std::chrono::hours(1));
  std::vector<int> seen;
  for (int i = 0; i < 3; ++i) q.Post([&seen, i] { seen.push_back(i); });
  q.PostUnbounded([&seen] { seen.push_back(3); });
  EXPECT_EQ(q.PendingForTesting(), 4u);
  q.Stop();  // returns at once, not in an hour
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(q.PendingForTesting(), 0u);
}

TEST(TaskQueue, ASettlingQueueRunsEachBurstAfterItsSettleTime) {
  StartCore();
  TaskQueue q("LOG", 3000, std::chrono::milliseconds(1));
  std::atomic<int> done{0};
  for (int burst = 0; burst < 3; ++burst) {
    for (int i = 0; i < 10; ++i) q.Post([&done] { ++done; });
    ASSERT_TRUE(WaitFor([&] { return done.load() == 10 * (burst + 1); }));
  }
}

TEST(TaskQueue, StopReturnsWhenTheWorkerNeverStarted) {
  // No environment installed: the guard releases the thread closure unrun.
  TaskQueue q("Task", -1);
  bool ran = false;
  q.Post([&] { ran = true; });
  q.Stop();
  EXPECT_FALSE(ran);
}

// An environment that accepts the thread but lets it die before its loop runs. Its threads are
// joined before the case ends: one left running would release the last queue state after the
// process's static destructors.
class LostThreadEnv final : public IEnv {
 public:
  bool HttpRequest(const std::string&, int32_t, const std::string&, const std::string&,
                   EnvRequestClosure* c) override {
    return false;
  }
  int32_t SSORequest(const std::string&, const std::string&, const std::string&, EnvRequestClosure*,
                     int32_t) override {
    return 0;
  }
  bool StartThread(Closure<ThreadEntry>* c) override {
    std::lock_guard<std::mutex> lock(mu_);
    threads_.emplace_back([c] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      c->Release();  // the thread ends without running its body
    });
    return true;
  }
  void JoinFinishedThreads() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mu_);
      threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
  }
  bool RunOnMainThread(Closure<RunClosure>* c) override {
    c->Release();
    return false;
  }
  int32_t UploadLogFile(const std::string&, const UploadLogFileOpts&) override { return 0; }

 private:
  std::mutex mu_;
  std::vector<std::thread> threads_;  // guarded by mu_
};

TEST(TaskQueue, StopReturnsWhenTheWorkerDied) {
  static LostThreadEnv* env = new LostThreadEnv;  // installed in the core until the process ends
  IMCoreCtx::GetInstance().InitTarsk("", "", env, "2.5.4", "10421.10420");
  {
    TaskQueue q("Task", -1);
    q.Post([] {});
    q.Stop();  // must not hang
  }
  // The core's own log worker died on this environment too; no thread is started here after it.
  env->JoinFinishedThreads();
}

TEST(TaskQueue, AJobMayStopItsOwnQueue) {
  StartCore();
  auto q = std::make_shared<TaskQueue>("Task", -1);
  std::atomic<bool> after{false};
  q->Post([q_raw = q.get(), &after] {
    q_raw->Stop();  // must not wait for itself
    after = true;
  });
  ASSERT_TRUE(WaitFor([&] { return after.load(); }));
  q.reset();
}

std::atomic<std::promise<void>*> g_finish_gate{nullptr};
void OpenFinishGate(const std::string&) {
  if (std::promise<void>* gate = g_finish_gate.exchange(nullptr)) gate->set_value();
}
std::atomic<int> g_finish_rounds{0};
void CountFinishRound(const std::string&) { ++g_finish_rounds; }

// A logout's finish: the answers queued behind the running job run, each marked as an answer
// while it runs, and it returns once they ran; ahead of the jobs queued before them, or in posting
// order with those jobs (store jobs). From then on the queue runs answers only, and the other jobs
// wait for the stop, which drops them. The queue's own worker and a stopped queue finish nothing.
TEST(TaskQueue, FinishAnswersRunsTheQueuedAnswersAndLeavesTheRestToTheStop) {
  StartCore();
  std::mutex mu;
  std::vector<std::string> seen;  // guarded by mu
  const auto job = [&](std::string name) {
    return [&, name] {
      std::lock_guard<std::mutex> lock(mu);
      seen.push_back(name + (TaskQueue::RunningAnAnswer() ? " (answer)" : ""));
    };
  };
  const auto ran = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return seen;
  };
  struct Row {
    TaskQueue::Order order;
    std::vector<std::string> first;  // what the finish ran
    std::vector<std::string> then;   // what ran of "push" and a later answer
    size_t left;                     // queued for the stop
  };
  const Row rows[] = {
      {TaskQueue::Order::kAnswersFirst,
       {"reply 1 (answer)", "reply 2 (answer)"},
       {"reply 3 (answer)"},
       3},
      {TaskQueue::Order::kInOrder,
       {"start", "reply 1 (answer)", "cache refresh", "reply 2 (answer)"},
       {"push", "reply 3 (answer)"},
       0},
  };
  const auto later = platform::Clock::real().now() + std::chrono::hours(1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.order == TaskQueue::Order::kInOrder ? "in order" : "answers first");
    {
      std::lock_guard<std::mutex> lock(mu);
      seen.clear();
    }
    auto q = std::make_unique<TaskQueue>("Task", -1);
    Gate running;
    q->Post([&] { running.Block(); });
    ASSERT_TRUE(WaitFor([&] { return running.entered.load(); }));
    auto witness = std::make_shared<int>(0);
    std::weak_ptr<int> weak = witness;
    q->Post([job, witness] { job("start")(); });
    witness.reset();
    q->Post(job("reply 1"), /*answer=*/true);
    q->Post(job("cache refresh"));
    q->Post(job("reply 2"), /*answer=*/true);
    g_finish_gate = &running.open;  // the running job ends once the finish waits for it
    TaskQueue::SetStopHookForTesting(&OpenFinishGate);
    EXPECT_EQ(q->FinishAnswers(row.order, platform::Clock::real(), later).answers, 2u);
    TaskQueue::SetStopHookForTesting(nullptr);
    EXPECT_EQ(ran(), row.first);
    q->Post(job("push"));
    q->Post(job("reply 3"), /*answer=*/true);  // an answer that comes later runs
    std::vector<std::string> all = row.first;
    all.insert(all.end(), row.then.begin(), row.then.end());
    ASSERT_TRUE(WaitFor([&] { return ran().size() == all.size(); }));
    EXPECT_EQ(ran(), all);
    EXPECT_EQ(q->FinishAnswers(row.order, platform::Clock::real(), later).answers, 0u)
        << "no answer left";
    EXPECT_EQ(q->PendingForTesting(), row.left);
    q->Stop();
    q->Post(job("reply 4"), /*answer=*/true);
    EXPECT_EQ(q->FinishAnswers(row.order, platform::Clock::real(), later).answers, 0u)
        << "a stopped queue runs nothing";
    q.reset();
    EXPECT_TRUE(weak.expired()) << "the stop dropped what was left";
    EXPECT_EQ(ran(), all);
  }

  // On its own worker it cannot wait for itself: it answers at once, and the answer runs after.
  {
    std::lock_guard<std::mutex> lock(mu);
    seen.clear();
  }
  TaskQueue own("Task", -1);
  Gate hold;
  std::atomic<size_t> from_worker{99};
  own.Post([&] { hold.Block(); });
  ASSERT_TRUE(WaitFor([&] { return hold.entered.load(); }));
  own.Post([&] {
    from_worker =
        own.FinishAnswers(TaskQueue::Order::kAnswersFirst, platform::Clock::real(), later).answers;
  });
  own.Post(job("reply 4"), /*answer=*/true);
  hold.open.set_value();
  ASSERT_TRUE(WaitFor([&] { return ran().size() == 1; }));
  EXPECT_EQ(from_worker.load(), 0u);
  EXPECT_EQ(ran(), (std::vector<std::string>{"reply 4 (answer)"}));
}

// A job that does not end (a stalled disk) holds the finish only until its deadline: it then
// says the answers did not all run in time, and they wait for the stop like the rest.
TEST(TaskQueue, FinishAnswersEndsAtItsDeadline) {
  StartCore();
  platform::ManualClock clock;
  TaskQueue q("IO", -1);
  Gate stalled;
  q.Post([&] { stalled.Block(); });
  ASSERT_TRUE(WaitFor([&] { return stalled.entered.load(); }));
  std::atomic<bool> answered{false};
  q.Post([&] { answered = true; }, /*answer=*/true);
  std::atomic<bool> returned{false};
  TaskQueue::Finished finished;
  std::thread finisher([&] {
    finished = q.FinishAnswers(TaskQueue::Order::kInOrder, clock,
                               clock.now() + std::chrono::milliseconds(1000));
    returned = true;
  });
  clock.advance(std::chrono::milliseconds(999));
  EXPECT_FALSE(returned.load());
  while (!returned.load()) {
    clock.advance(std::chrono::milliseconds(1));
    std::this_thread::yield();
  }
  finisher.join();
  EXPECT_EQ(finished.answers, 1u);
  EXPECT_FALSE(finished.in_time);
  EXPECT_FALSE(answered.load());
  stalled.open.set_value();
  q.Stop();
}

// A user's logout finishes its queues: the job running on "Task" when it begins is waited for,
// an answer or not, and what a running answer posts to "IO" is an answer that runs too (a plain
// job's posts run while "IO" is not finishing yet, as any job's). A chain of answers that never
// ends holds the finish, round after round, until its deadline, and is then reported as not
// finished, with what it left.
TEST(TaskQueue, AUsersFinishWaitsForTheRunningJobAndReportsWhatItLeft) {
  StartCore();
  const auto later = platform::Clock::real().now() + std::chrono::hours(1);
  for (const bool answer : {true, false}) {
    SCOPED_TRACE(answer ? "a resumption runs" : "a plain job runs");
    TaskQueue task("Task", -1), io("IO", -1);
    Gate running;
    std::atomic<bool> ended{false}, stored{false};
    task.Post(
        [&] {
          running.Block();
          // Held until the finish waits for it: a reply's store write, posted as it ends.
          io.Post([&] { stored = true; }, TaskQueue::RunningAnAnswer());
          ended = true;
        },
        answer);
    ASSERT_TRUE(WaitFor([&] { return running.entered.load(); }));
    g_finish_gate = &running.open;
    TaskQueue::SetStopHookForTesting(&OpenFinishGate);
    const TaskQueue::Finished f = FinishQueuedAnswers(&task, &io, platform::Clock::real(), later);
    TaskQueue::SetStopHookForTesting(nullptr);
    EXPECT_TRUE(ended.load()) << "the finish returned while the job still ran";
    if (answer) EXPECT_TRUE(stored.load());
    EXPECT_TRUE(f.in_time);
    EXPECT_EQ(f.dropped, 0u);
    task.Stop();
    io.Stop();
  }

  platform::ManualClock clock;
  TaskQueue task("Task", -1);
  std::atomic<int> steps{0};
  std::function<void()> step = [&] {
    ++steps;
    task.Post(step, /*answer=*/true);  // each step's answer posts the next one
  };
  task.Post(step, /*answer=*/true);
  std::atomic<bool> returned{false};
  TaskQueue::Finished f;
  const platform::Clock::TimePoint deadline = clock.now() + std::chrono::seconds(1);
  TaskQueue::SetStopHookForTesting(&CountFinishRound);
  std::thread finisher([&] {
    f = FinishQueuedAnswers(&task, nullptr, clock, deadline);
    returned = true;
  });
  EXPECT_TRUE(WaitFor([&] { return g_finish_rounds.load() > 20 || returned.load(); }));
  EXPECT_FALSE(returned.load()) << "the finish ended before its deadline, after "
                                << g_finish_rounds.load() << " rounds";
  clock.advance(std::chrono::seconds(1));
  finisher.join();
  TaskQueue::SetStopHookForTesting(nullptr);
  EXPECT_FALSE(f.in_time) << "answers were left at the deadline";
  EXPECT_LE(f.dropped, 1u);
  task.Stop();
}

}  // namespace
}  // namespace imcore
