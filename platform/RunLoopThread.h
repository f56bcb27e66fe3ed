#pragma once
// A named thread with a run loop: posted closures, timers bound to the thread, and file
// descriptor watches (epoll). The stand-in for a thread with its own run loop.
//
// Each loop iteration: wait (epoll) until a task, a watched descriptor, a timer deadline or a
// clock advance; take the tasks posted so far; then fire every timer that is due (in deadline
// order), then the ready descriptor callbacks, then the tasks taken. So a test that advances a
// manual clock and then calls `postAndWait` sees every timer that fell due before its task ran.
// Timers and tasks added by callbacks wait for the next iteration.
//
// Thread safety: `post`, `postAndWait`, timers and watches may be set up from any thread;
// callbacks always run on the loop's thread. Shutdown cancels timers and watches, runs queued
// tasks, and joins (never waiting forever: see SerialQueue). The clock must outlive the loop.
// `cancelTimer` and `removeWatch` called from another thread do not wait for a callback that
// is running at that moment; on the loop's own thread nothing runs after they return.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class Clock;

class RunLoopThread {
 public:
  using Task = std::function<void()>;
  using TimerId = std::uint64_t;
  using WatchId = std::uint64_t;

  enum Interest : unsigned { kRead = 1, kWrite = 2 };
  // Bit set passed to a watch callback: readable, writable, error/hang-up.
  enum Event : unsigned { kReadable = 1, kWritable = 2, kError = 4 };

  // Starts the thread. `name` is kept whole; the OS name is cut to 15 bytes.
  explicit RunLoopThread(std::string name, Clock* clock = nullptr);
  ~RunLoopThread();
  RunLoopThread(const RunLoopThread&) = delete;
  RunLoopThread& operator=(const RunLoopThread&) = delete;

  const std::string& name() const;
  Clock& clock() const;

  bool post(Task task);
  // A post that stays safe after this object is gone: it then refuses (returns false) instead
  // of touching the destroyed loop. For completions that may outlive the loop they return to.
  std::function<bool(Task)> weakPoster() const;
  // Runs inline when called on this thread; otherwise waits for the task to finish.
  bool postAndWait(Task task);
  bool isCurrent() const;

  // One-shot and repeating timers, on the loop's clock. Returns 0 after shutdown (and for a
  // repeating interval that is not positive). A repeating timer fires at start + n * interval;
  // a late loop (or a clock advanced by several periods) fires it once, not once per missed
  // period.
  TimerId addTimer(std::chrono::nanoseconds delay, Task task);
  TimerId addRepeatingTimer(std::chrono::nanoseconds interval, Task task);
  // The same, telling each firing how many of its periods a late loop passed over (0 on time).
  TimerId addRepeatingTimer(std::chrono::nanoseconds interval,
                            std::function<void(std::int64_t skipped)> task);
  // Safe from any thread and from inside the timer's own callback. Returns false if the timer
  // had already fired (one-shot) or was unknown.
  bool cancelTimer(TimerId id);

  // Watches `fd` for the given interest bits (kRead | kWrite). The callback runs on this thread
  // with an Event bit set. `updateWatch` changes the interest (0 pauses the watch);
  // `removeWatch` must be called before the descriptor is closed. One watch per descriptor;
  // returns 0 for a second watch on the same descriptor, a bad one, or after shutdown. Watches
  // are level-triggered: a callback must consume what it is told about or change the interest.
  WatchId addWatch(int fd, unsigned interest, std::function<void(unsigned events)> callback);
  bool updateWatch(WatchId id, unsigned interest);
  bool removeWatch(WatchId id);

  // True when the loop's thread has ended (as SerialQueue::shutdown).
  bool shutdown(std::chrono::milliseconds grace = std::chrono::seconds(5));

  // The loop whose thread is the calling thread, or nullptr.
  static RunLoopThread* current();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
