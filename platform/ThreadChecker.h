#pragma once
// Says whether a call arrives on the thread or queue an object lives on.
//
// A class confined to one thread or queue holds a checker and asserts it at the top of each
// public method:
//
//   LANTREL_DCHECK_ON(checker_);
//
// The checker is bound to a named run-loop thread, a serial queue, the main loop, or, when made
// with no argument, to the first thread that asks (`detach()` lets the next caller bind it
// again, for objects built on one thread and handed to another). Release builds (NDEBUG) check
// nothing; tests build with assertions on, so a call from the wrong thread aborts there.
//
// Thread safety: `isCurrent` and `detach` from any thread.

#include <atomic>
#include <cassert>
#include <functional>
#include <string>
#include <thread>

namespace platform {

class MainLoop;
class RunLoopThread;
class SerialQueue;

class ThreadChecker {
 public:
  // Bound to the first thread that calls `isCurrent`.
  ThreadChecker() = default;
  // Bound to a thread or queue that outlives the checker.
  explicit ThreadChecker(const RunLoopThread& thread);
  explicit ThreadChecker(const SerialQueue& queue);
  explicit ThreadChecker(const MainLoop& loop);
  // Bound to the run-loop thread of this name, looked up at each check (for objects that live on
  // a thread their owner starts later).
  static ThreadChecker forRunLoopNamed(std::string name);

  ThreadChecker(const ThreadChecker& other);
  ThreadChecker& operator=(const ThreadChecker& other);

  bool isCurrent() const;
  // Unbinds a first-caller checker; the next `isCurrent` binds it again.
  void detach();

 private:
  std::function<bool()> bound_;
  mutable std::atomic<std::thread::id> owner_{};
};

}  // namespace platform

#ifdef NDEBUG
#define LANTREL_DCHECK_ON(checker) ((void)0)
#else
#define LANTREL_DCHECK_ON(checker) assert((checker).isCurrent() && "called on the wrong thread")
#endif
