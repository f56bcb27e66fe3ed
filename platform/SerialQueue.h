#pragma once
// A named worker thread running closures in FIFO order (a serial dispatch queue), and a small
// thread pool for "global queue" work.
//
// Shutdown: `shutdown()` refuses new work, runs what is queued, and joins the worker; it never
// waits forever — a task still running after the grace period is reported (stderr) and the
// thread is detached. Destruction shuts down. Delayed tasks not yet due at shutdown are dropped.
// Called from one of the queue's own tasks, shutdown refuses new work and returns at once; the
// worker finishes what is queued after that task. `shutdown` answers whether the worker has
// ended (joined, or ended by itself after an earlier shutdown); false while it still runs.
//
// Thread safety: every method from any thread.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class Clock;

class SerialQueue {
 public:
  using Task = std::function<void()>;

  // `name` is kept whole; the OS thread name is cut to 15 bytes.
  explicit SerialQueue(std::string name, Clock* clock = nullptr);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& name() const;

  // Returns false (and drops the task) once the queue is shutting down.
  bool post(Task task);
  // Runs `task` after `delay` on the queue's clock. Before each task the worker moves the delayed
  // tasks that are due ahead of the queue (in deadline order, FIFO for equal deadlines), so after
  // advancing a manual clock a `postAndWait` returns only once every task that fell due has run.
  bool postDelayed(std::chrono::nanoseconds delay, Task task);
  // Runs `task` on the queue and waits for it; runs inline when called on the queue itself.
  // Returns false if the queue refused the task (or let go of it unrun).
  bool postAndWait(Task task);

  bool isCurrent() const;
  // Number of tasks queued and not yet started (delayed tasks not counted).
  size_t pendingCount() const;

  bool shutdown(std::chrono::milliseconds grace = std::chrono::seconds(5));

  // The queue whose worker is the calling thread, or nullptr.
  static SerialQueue* current();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Fixed-size pool for work that needs no order ("global queue").
class ThreadPool {
 public:
  using Task = std::function<void()>;

  explicit ThreadPool(std::string name, int threads = 4);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  bool post(Task task);
  bool shutdown(std::chrono::milliseconds grace = std::chrono::seconds(5));

  // The process-wide pool (created on first use, never destroyed); the process's end shuts it
  // down.
  static ThreadPool& global();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Gives a thread its OS name, cut to Linux's 15 bytes (the full name stays with its owner).
void setCurrentThreadName(const std::string& name);

}  // namespace platform
