#pragma once
// Resumable tasks. A task body (`run`) is a stackless routine: it returns as soon as it has to
// wait and is entered again from the top later; the stored resume point sends it back to where
// it stopped. Children are members of their parent and are driven through `step()`; an outside
// event (an SSO answer, a timer) resumes a waiting leaf by re-running the outermost task of its
// chain on the owning user's "Task" queue.
//
// States: not started (resume point 0, not done) → suspended (resume point N, not done) →
// signalled (done set by a resumption job, not yet seen by the parent) → finished (done).
// `Reset` returns a task to "not started".
//
// Ownership: a top-level task is created with `new`, started with `work()` and deletes itself
// inside the `run()` that finishes it. When its start or a resumption of its chain never runs
// (the identifier is not logged in, its "Task" queue is gone, or the job was still queued when
// the queue went with the user's tear-down) the chain's root gets `OnRefused()` and is then
// deleted, so its caller is always answered.
//
// Threads: bodies run only as jobs of the owning user's "Task" queue; `work()` and the
// resumption may be called from any thread.

#include <cstdint>
#include <string>

#include "imcore/src/tasks/user_job.h"

namespace imcore {

class Task {
 public:
  // What `run()` answers; nothing in the frame acts on it.
  static constexpr int kRunFinished = 3;
  static constexpr int kRunSuspended = 0;

  explicit Task(std::string identifier) : identifier_(std::move(identifier)) {}
  virtual ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  virtual int run() = 0;
  // Runs the body once unless already done; answers the done flag.
  virtual bool step();
  virtual void Reset();

  // Starts a top-level task on its user's "Task" queue. Always true; a start that never runs
  // ends in `OnRefused` and the task's deletion.
  bool work();

  // Queues the job that marks `leaf` done and re-runs the root of its chain.
  static void Resume(Task* leaf);
  // `Resume` in two halves, for a leaf that another thread may free once a lock of the caller
  // is released: `ResumeJob` reads the leaf and registers the resumption (under that lock; the
  // chain then cannot end before the job runs or is dropped), `PostResume` queues it (after).
  static UserJob ResumeJob(Task* leaf);
  static void PostResume(const std::string& identifier, UserJob job);
  // `OnRefused` on the root of a chain that can go no further, then its deletion.
  static void Refuse(Task* root);

  // Tests: `fn` sees every task's address as its base is torn down (after its members), on the
  // tearing-down thread; null switches it off.
  static void SetTeardownObserverForTesting(void (*fn)(const Task*));

  bool done() const { return done_; }
  uint16_t resume_point() const { return resume_point_; }
  Task* parent() const { return parent_; }
  void set_parent(Task* parent) { parent_ = parent; }
  const std::string& identifier() const { return identifier_; }

 protected:
  // Called on the root of a chain whose start or resumption will never run, just before the
  // chain is deleted; the thread is the one that refused or dropped the job (the caller's, or
  // the user's tear-down). The default does nothing.
  virtual void OnRefused() {}

  // Ends the body: done, resume point 0, and deletion when top-level. Answers kRunFinished;
  // the caller must return it without touching the task again.
  int Finish();

  uint16_t resume_point_ = 0;
  bool done_ = false;
  Task* parent_ = nullptr;
  std::string identifier_;
};

class IMCoreTask : public Task {
 public:
  explicit IMCoreTask(const std::string& identifier) : Task(identifier) {}
  void Reset() override;

  int32_t error_code() const { return error_code_; }
  const std::string& error_message() const { return error_message_; }

 protected:
  // Ends the body with an error (the resume point is kept). Answers kRunSuspended; the caller
  // must return it without touching the task again.
  int FinishWithError(int32_t code, const std::string& text);
  // Steps `child` and, once it is done, takes over its error. Answers: 0 = still waiting,
  // 1 = done without error, -1 = done with an error now copied into this task.
  int AwaitChild(IMCoreTask& child);

  int32_t error_code_ = 0;
  std::string error_message_;
};

// Resumes itself after `sleep_ms` on the context's timer queue. Fails only when the timer
// cannot be armed (no timer queue): 6013 "IMCoreCtx not init or env set NULL". A timer still
// pending when the context shuts down refuses the chain (`OnRefused` on its root, then its
// deletion).
class SleepTask : public IMCoreTask {
 public:
  SleepTask(const std::string& identifier, uint32_t sleep_ms);
  int run() override;
  const std::string& timer_name() const { return timer_name_; }

 private:
  uint32_t sleep_ms_;
  std::string timer_name_;
};

}  // namespace imcore
