#include "imcore/src/tasks/task_queue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "imcore/src/ctx.h"

namespace imcore {

namespace {

// Every queue's state, for the process's end, which stops them all whoever owns them. Never
// destroyed: the last owner of a state may be its worker's thread closure, and an environment
// need not join its threads, so a state can go after the static destructors have run.
struct StateRegistry {
  std::mutex mu;
  std::set<TaskQueue::State*> states;  // guarded by mu
};

StateRegistry& Registry() {
  static StateRegistry* const registry = new StateRegistry;
  return *registry;
}

// Set on a worker while the job it runs is an answer job.
thread_local bool t_running_answer = false;

struct QueuedJob {
  std::function<void()> fn;
  bool answer = false;
  bool mark = false;  // a finish's own mark, run as an answer; no work of the queue's
};

bool IsWork(const QueuedJob& j) { return j.answer && !j.mark; }

// Runs `job` with the worker's answer mark set as the job says.
void RunJob(QueuedJob& job) {
  t_running_answer = job.answer;
  job.fn();
  t_running_answer = false;
}

}  // namespace

struct TaskQueue::State {
  State() {
    StateRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.mu);
    r.states.insert(this);
  }
  ~State() {
    StateRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.mu);
    r.states.erase(this);
  }

  std::atomic<bool> stop{false};
  std::atomic<bool> stopped{false};
  std::condition_variable work;
  std::condition_variable stopped_cv;
  mutable std::mutex mu;  // guards jobs, worker_id and both conditions
  std::string name;
  int32_t bound = -1;
  std::chrono::milliseconds settle{0};
  bool settling = false;      // the worker waits out `settle`: posts need not wake it
  bool finishing = false;     // since `FinishAnswers`: only answers (and, kept in order, what
                              // comes before one) run; the other jobs wait for the stop
  bool in_order = false;      // of `FinishAnswers`
  bool running = false;       // the worker runs a job now
  bool running_work = false;  // that job is an answer job (not a finish's mark); plain workers
  std::deque<QueuedJob> jobs;
  std::thread::id worker_id;

  void Acknowledge() {
    std::lock_guard<std::mutex> lock(mu);
    stopped.store(true);
    stopped_cv.notify_all();
  }

  // The first job the worker may take now; `jobs.end()` when none. Under mu.
  std::deque<QueuedJob>::iterator NextRunnable() {
    if (!finishing) return jobs.begin();
    auto answer =
        std::find_if(jobs.begin(), jobs.end(), [](const QueuedJob& j) { return j.answer; });
    if (answer == jobs.end() || !in_order) return answer;
    return jobs.begin();
  }

  void RunLoop() {
    {
      std::lock_guard<std::mutex> lock(mu);
      worker_id = std::this_thread::get_id();
    }
    if (settle.count() > 0) return RunSettling();
    for (;;) {
      QueuedJob job;
      {
        std::unique_lock<std::mutex> lock(mu);
        work.wait(lock, [this] { return stop.load() || NextRunnable() != jobs.end(); });
        if (stop.load()) return;
        auto next = NextRunnable();
        job = std::move(*next);
        jobs.erase(next);
        running = true;
        running_work = IsWork(job);
      }
      RunJob(job);
      std::lock_guard<std::mutex> lock(mu);
      running = false;
      running_work = false;
    }
  }

  // Woken by the first job after an idle spell, the worker lets the burst it starts gather for
  // `settle`, then runs everything queued in one go. A stop ends the wait early; what was queued
  // before it still runs.
  void RunSettling() {
    std::deque<QueuedJob> batch;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mu);
        work.wait(lock, [this] { return stop.load() || NextRunnable() != jobs.end(); });
        if (stop.load() && NextRunnable() == jobs.end()) return;
        settling = true;
        work.wait_for(lock, settle, [this] { return stop.load(); });
        settling = false;
        if (finishing) {
          for (auto next = NextRunnable(); next != jobs.end(); next = NextRunnable()) {
            batch.push_back(std::move(*next));
            jobs.erase(next);
          }
        } else {
          batch.swap(jobs);
        }
        running = true;
      }
      while (!batch.empty()) {
        QueuedJob job = std::move(batch.front());
        batch.pop_front();
        RunJob(job);
      }
      {
        std::lock_guard<std::mutex> lock(mu);
        running = false;
      }
      if (stop.load()) return;
    }
  }
};

namespace {

std::atomic<void (*)(const std::string&)> g_stop_hook{nullptr};

// Acknowledges the worker's end when the environment releases the thread closure: after its
// `Run` returned, or without running it. Held by the closure, not by the loop's frame, so that
// a stop returns only once the environment counts the thread finished and can join it.
struct ExitAck {
  explicit ExitAck(std::shared_ptr<TaskQueue::State> s) : s(std::move(s)) {}
  ~ExitAck() { s->Acknowledge(); }
  std::shared_ptr<TaskQueue::State> s;
};

}  // namespace

TaskQueue::TaskQueue(std::string name, int32_t bound, std::chrono::milliseconds settle)
    : s_(std::make_shared<State>()) {
  s_->name = std::move(name);
  s_->bound = bound;
  s_->settle = settle;
  auto ack = std::make_shared<ExitAck>(s_);
  std::shared_ptr<State> s = s_;
  bool started = IMCoreCtx::GetInstance().StartThread([s, ack] { s->RunLoop(); });
  if (!started) s_->Acknowledge();
}

TaskQueue::~TaskQueue() {
  Stop();
  std::deque<QueuedJob> left;
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    left.swap(s_->jobs);
  }
  // `left` destroys the unrun jobs here, outside the lock.
}

void TaskQueue::Post(std::function<void()> job, bool answer) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    if (s_->bound != -1 && s_->jobs.size() > static_cast<uint32_t>(s_->bound)) return;
    s_->jobs.push_back(QueuedJob{std::move(job), answer});
    wake = !s_->settling;
  }
  if (wake) s_->work.notify_one();
}

void TaskQueue::PostUnbounded(std::function<void()> job) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->jobs.push_back(QueuedJob{std::move(job), false});
    wake = !s_->settling;
  }
  if (wake) s_->work.notify_one();
}

TaskQueue::Finished TaskQueue::FinishAnswers(Order order, platform::Clock& clock,
                                             platform::Clock::TimePoint deadline) {
  std::unique_lock<std::mutex> lock(s_->mu);
  // What a stopping queue holds never runs, and a worker cannot wait for itself: what is left
  // is left.
  const auto left = [this] {
    return s_->running || std::any_of(s_->jobs.begin(), s_->jobs.end(), IsWork);
  };
  if (s_->stop.load()) return {0, !left(), 0};
  s_->finishing = true;
  s_->in_order = order == Order::kInOrder;
  if (s_->worker_id == std::this_thread::get_id()) return {0, false, 0};
  // The answer job running now counts here, where it is waited for: one queued now is not
  // running yet, so no job counts twice.
  size_t answers = s_->running_work ? 1 : 0;
  auto last = s_->jobs.end();
  for (auto it = s_->jobs.begin(); it != s_->jobs.end(); ++it) {
    if (!it->answer) continue;
    answers += IsWork(*it);
    last = it;
  }
  if (last == s_->jobs.end() && !s_->running) return {};
  // A mark right behind the last answer (or, with none, ahead of everything, so that it runs
  // right after the job running now): once the worker reaches it, they have all run.
  auto reached = std::make_shared<bool>(false);  // guarded by mu
  State* s = s_.get();                           // the worker that runs the mark holds the state
  // The mark is no work of the queue's: once it ran, a plain worker counts as idle (a settling
  // one may still have its batch to run).
  QueuedJob mark{[s, reached] {
                   std::lock_guard<std::mutex> lock(s->mu);
                   *reached = true;
                   if (s->settle.count() == 0) s->running = false;
                   s->stopped_cv.notify_all();
                 },
                 true, true};
  s_->jobs.insert(last == s_->jobs.end() ? s_->jobs.begin() : std::next(last), std::move(mark));
  s_->work.notify_one();
  if (auto* hook = g_stop_hook.load()) {
    lock.unlock();
    hook(s_->name);
    lock.lock();
  }
  // A stop meanwhile (the process's end) drops the mark with the rest: the wait ends with the
  // worker.
  const bool in_time = clock.waitUntil(s_->stopped_cv, lock, deadline,
                                       [&] { return *reached || s_->stopped.load(); });
  return {answers, in_time, 0};
}

size_t TaskQueue::AnswersQueued() const {
  std::lock_guard<std::mutex> lock(s_->mu);
  return static_cast<size_t>(std::count_if(s_->jobs.begin(), s_->jobs.end(), IsWork));
}

bool TaskQueue::RunningOrAnswersQueued() const {
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->running || std::any_of(s_->jobs.begin(), s_->jobs.end(), IsWork);
}

bool TaskQueue::RunningAnAnswer() { return t_running_answer; }

TaskQueue::Finished FinishQueuedAnswers(TaskQueue* task, TaskQueue* io, platform::Clock& clock,
                                        platform::Clock::TimePoint deadline) {
  // Local work only (chain steps, store jobs): a request a step would send now is refused. Each
  // round waits for what it found on each queue, so it ends when those jobs have run; a round
  // that finds nothing to wait for while a queue is busy is a job that came meanwhile, and the
  // next round waits for it.
  const auto busy = [](TaskQueue* q) { return q && q->RunningOrAnswersQueued(); };
  TaskQueue::Finished total;
  bool settled = false;  // nothing left to run on either queue
  for (;;) {
    TaskQueue::Finished ran;
    if (task) ran = task->FinishAnswers(TaskQueue::Order::kAnswersFirst, clock, deadline);
    // Store jobs keep their order: a reply's update follows the write of what it updates.
    if (io && ran.in_time) {
      const TaskQueue::Finished stored =
          io->FinishAnswers(TaskQueue::Order::kInOrder, clock, deadline);
      ran.answers += stored.answers;
      ran.in_time = stored.in_time;
    }
    total.answers += ran.answers;
    if (!ran.in_time) break;
    if (!busy(task) && !busy(io)) {
      settled = true;
      break;
    }
    // A chain that keeps posting answers holds the logout up to its bound, no longer.
    if (clock.now() >= deadline) break;
  }
  // Answers still queued (the deadline came first, or a queue could not be finished from here)
  // are dropped with the queues: not finished.
  total.dropped = (task ? task->AnswersQueued() : 0) + (io ? io->AnswersQueued() : 0);
  total.in_time = settled;
  return total;
}

void TaskQueue::SetStopHookForTesting(void (*hook)(const std::string& name)) { g_stop_hook = hook; }

void TaskQueue::Stop() {
  std::unique_lock<std::mutex> lock(s_->mu);
  s_->stop.store(true);
  s_->work.notify_one();
  if (s_->worker_id == std::this_thread::get_id()) return;  // stopped from its own job
  if (auto* hook = g_stop_hook.load()) {
    lock.unlock();
    hook(s_->name);
    lock.lock();
  }
  s_->stopped_cv.wait(lock, [this] { return s_->stopped.load(); });
}

void TaskQueue::StopAllForProcessEnd() {
  StateRegistry& r = Registry();
  std::lock_guard<std::mutex> states(r.mu);
  for (State* s : r.states) {
    std::lock_guard<std::mutex> lock(s->mu);
    s->stop.store(true);
    s->work.notify_one();
  }
}

const std::string& TaskQueue::name() const { return s_->name; }

bool TaskQueue::StopRequestedForTesting() const { return s_->stop.load(); }

size_t TaskQueue::PendingForTesting() const {
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->jobs.size();
}

}  // namespace imcore
