#pragma once
// The application's main queue: every SDK result that reaches the client is posted here.
//
// In the app, `attachToQt()` (client/) lets Qt's event loop drive it; in tests, the test thread
// drives it with `runUntil`. The thread that first calls `runUntil`/`runPending` or that
// `setMainThread` names is the main thread.
//
// Thread safety: `post`, `postDelayed` and `isMainThread` from any thread; the run methods on
// the main thread only.

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

class Clock;

class MainLoop {
 public:
  using Task = std::function<void()>;

  // The process-wide main loop (created on first use, on the real clock, never destroyed).
  // Tests that need a manual clock create their own MainLoop and hand it to the code under test.
  static MainLoop& instance();

  // The clock must outlive the loop. Tasks still queued at destruction are dropped.
  explicit MainLoop(Clock& clock);
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  void post(Task task);
  // Runs `task` on the main thread no earlier than `delay` from now on the loop's clock.
  void postDelayed(std::chrono::nanoseconds delay, Task task);

  // Posts to `instance()`.
  static void postToMain(Task task) { instance().post(std::move(task)); }

  bool isMainThread() const;
  // Marks the calling thread as the main thread.
  void setMainThread();

  // Runs posted tasks until `pred()` holds (checked after each task, at each wake and every few
  // milliseconds while idle) or until `timeout` has passed on the real clock (a safety net for
  // tests, not part of any protocol). Returns pred(). On a manual clock, delayed tasks fall due
  // only when another thread advances it.
  // Delayed tasks that are due run ahead of the queued ones, in deadline order (FIFO for equal
  // deadlines).
  bool runUntil(const std::function<bool()>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Runs every task that is due now; returns how many ran.
  int runPending();

  // Called when a task is posted, from the posting thread; the Qt adapter uses it to schedule a
  // `runPending()` on Qt's loop. Also called when the loop's clock moves.
  void setWakeHandler(std::function<void()> wake);

  // Time until the next delayed task is due (zero when a task is ready now), or a negative
  // value if nothing is queued.
  std::chrono::nanoseconds nextDelay() const;

  Clock& clock() const;

 private:
  struct Impl;
  // Shared with the posts in flight: a task posted from another thread may run, and its owner
  // destroy the loop, while the poster is still signalling.
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform
