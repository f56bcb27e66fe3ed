#pragma once
// A named worker thread that runs posted jobs one at a time, in posting order.
//
// The worker is started through the core context (`IMCoreCtx::StartThread`), so it only runs
// once an environment is installed. Queue and worker share their state, so neither outlives
// the other's data: `Stop` (and the destructor) return once the worker has left its loop, has
// died, or was never started.
//
// Thread safety: every method from any thread, including the worker itself (a job may post to
// its own queue; a job that stops its own queue does not wait for itself).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Clock.h"

namespace imcore {

class TaskQueue {
 public:
  // `bound` -1 means unbounded; otherwise at most bound + 1 jobs wait. With a `settle` time the
  // worker, woken by a job on an idle queue, waits that long before it runs what has gathered,
  // all in one go (posts meanwhile do not wake it): for a queue fed in bursts, such as log lines,
  // one wake-up per burst instead of one per job. Such a worker still runs, when stopped, what
  // was queued before the stop.
  TaskQueue(std::string name, int32_t bound,
            std::chrono::milliseconds settle = std::chrono::milliseconds{0});
  ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // Accepts the job or, past the bound, drops it silently. An `answer` job carries what a
  // request was already answered; `FinishAnswers` runs it before the queue goes.
  void Post(std::function<void()> job, bool answer = false);
  // Past the bound too; for the queue owner's own control jobs.
  void PostUnbounded(std::function<void()> job);
  // Finishes the running job and returns when the worker is gone; queued jobs never run (a
  // settling queue's worker first runs what it had gathered).
  void Stop();
  // The owner's logout, before it stops the queue: from now on the worker runs only answer jobs,
  // with `kInOrder` also every job queued before an answer (the others stay queued, in their
  // order, for the stop to drop), and this returns once every answer job queued now and the job
  // running now (answer or not) have run, or at `deadline` on `clock`, whichever comes first,
  // with how many answers there were. It never waits for a job posted later. On the queue's own
  // worker (it cannot wait for itself) it answers at once, not in time; on a stopping queue it
  // changes nothing, and is in time only when nothing runs and no answer is queued.
  enum class Order {
    kAnswersFirst,  // answers run ahead of the jobs queued before them (independent chains)
    kInOrder,       // in posting order up to the last answer (store jobs)
  };
  struct Finished {
    size_t answers = 0;
    bool in_time = true;  // false: answers were left (the deadline came first, or the queue
                          // could not be finished from here)
    size_t dropped = 0;   // answer jobs left queued, for the stop to drop
  };
  Finished FinishAnswers(Order order, platform::Clock& clock, platform::Clock::TimePoint deadline);
  // How many answer jobs are queued now; whether one is, or the worker runs a job.
  size_t AnswersQueued() const;
  bool RunningOrAnswersQueued() const;
  // True on a queue's worker while it runs an answer job: what such a job posts carries that
  // answer on (a reply's store write is part of the reply).
  static bool RunningAnAnswer();
  // The process's end: every queue still alive, whoever owns it, is asked to stop as `Stop` does
  // (without waiting; the environment joins the workers).
  static void StopAllForProcessEnd();

  const std::string& name() const;
  // Tests: `hook` runs inside `Stop`, on the stopping thread, once the stop is requested and
  // before it waits for the running job, and inside `FinishAnswers` before it waits for the
  // answers it found; null = none.
  static void SetStopHookForTesting(void (*hook)(const std::string& name));
  size_t PendingForTesting() const;
  bool StopRequestedForTesting() const;

  struct State;

 private:
  std::shared_ptr<State> s_;
};

// A user's logout: the answers queued on "Task" run, then the store jobs they left on "IO", then
// what those gave back to "Task", in rounds until neither queue runs a job or holds an answer, and
// until `deadline` on `clock` at most (a stalled disk, a stuck job or a chain that never ends must
// not hold the logout); either queue may be null. Answers how many answer jobs ran; not in time,
// with how many are dropped, when answers are left queued at the deadline or on a queue that
// cannot be finished from the calling thread (its own worker, or a stopping queue).
TaskQueue::Finished FinishQueuedAnswers(TaskQueue* task, TaskQueue* io, platform::Clock& clock,
                                        platform::Clock::TimePoint deadline);

}  // namespace imcore
