#pragma once
// The engine thread's libuv loop and the handles through which the rest of the engine reaches
// it: a notify wake-up (its callback does nothing: the wake-up is the point), a stop request, a
// keep-alive timer (first expiry after 10 ms, then every 1000 ms, so the engine's per-iteration
// pass runs at least once a second) and the prepare handle on which the transaction worker hangs
// that pass.
//
// Life: created without a loop → `loop` initialises it → the set-up calls (`initUVNotify`,
// `initUVStop`, `initUVTimer`, the worker's prepare callback) → `loop_run` on the engine thread →
// `stopUVLoop` (any thread): on the loop thread every handle of the loop is closed (connections'
// TCP handles included), the run returns, the loop is closed and `reset` → destroyed by the
// manager after it joined the thread. `loop` after `reset` initialises a fresh loop.
//
// Time: `now` is milliseconds of the injected clock (the engine's time stamps and time-outs);
// libuv's own timers keep real time.
//
// Threads: `notifyUVChange` and `stopUVLoop` from any thread; the set-up calls on the caller's
// thread before the engine thread exists; everything else on the engine thread.

#include <uv.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace platform {
class Clock;
}

namespace openfalmo {

class UVLoop {
 public:
  explicit UVLoop(platform::Clock* clock = nullptr);  // nullptr: Clock::process()
  ~UVLoop();
  UVLoop(const UVLoop&) = delete;
  UVLoop& operator=(const UVLoop&) = delete;

  uv_loop_t* loop();
  int initUVNotify();
  int notifyUVChange();
  int initUVStop();
  int stopUVLoop();
  int initUVTimer();
  // The engine thread's body; `arg` is the UVLoop.
  static void loop_run(void* arg);
  void reset();

  uint64_t now() const;
  void updateTime();
  uv_prepare_t* prepareHandle() { return &prepare_; }
  uv_timer_t* timerHandle() { return &timer_; }

  // True on the thread running the loop, and on any thread while none runs it (set-up before the
  // engine thread starts, tear-down after it was joined, tests driving the passes themselves).
  bool onLoopThreadOrIdle() const {
    const std::thread::id runner = runner_.load();
    return runner == std::thread::id() || runner == std::this_thread::get_id();
  }
  void closeNotify();
  void closeTimer();
  void closePrepare();

 private:
  static void onStop(uv_async_t* handle);
  static void closeHandle(uv_handle_t* handle);

  uv_loop_t storage_;
  uv_loop_t* loop_ = nullptr;
  uv_async_t stop_;
  uv_async_t notify_;
  uv_timer_t timer_;
  uv_prepare_t prepare_;
  platform::Clock* clock_;
  std::atomic<std::thread::id> runner_{};  // the thread inside loop_run, if any
};

// The checker of the classes that live on the engine's loop thread (`LANTREL_DCHECK_ON`): the
// loop's thread while one runs it; without a loop (tests), any thread.
class EngineThreadChecker {
 public:
  explicit EngineThreadChecker(const UVLoop* loop) : loop_(loop) {}
  bool isCurrent() const { return loop_ == nullptr || loop_->onLoopThreadOrIdle(); }

 private:
  const UVLoop* loop_;
};

}  // namespace openfalmo
