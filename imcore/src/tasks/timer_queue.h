#pragma once
// Named timers on one thread ("ctx_timer_queue"). Times are milliseconds of the core's
// corrected clock (`IMCoreCtx::GetTimeMs`); the loop waits on the context's `platform::Clock`,
// so tests drive it with a manual clock.
//
// Each pass collects the due timers in byte order of their names, reschedules the repeating
// ones from the moment of the pass (missed intervals are not caught up), releases the lock and
// only then runs the callbacks, so a callback may add or remove timers.
//
// Thread safety: every method from any thread, timer callbacks included.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace imcore {

class TimerItem {
 public:
  TimerItem() = default;
  // The fire time is counted from now, when the record is built, not when it is added.
  TimerItem(std::string name, uint64_t interval_ms, bool repeat, std::function<void()> callback);

  std::string name() const { return name_; }
  bool repeat() const { return repeat_; }
  uint64_t fire_time() const { return fire_time_; }
  uint64_t interval() const { return interval_; }
  void set_fire_time(uint64_t t) { fire_time_ = t; }
  void Run() const;

 private:
  std::string name_;
  uint64_t interval_ = 0;
  bool repeat_ = false;
  std::function<void()> callback_;
  uint64_t fire_time_ = 0;
};

class TimerQueue {
 public:
  static constexpr uint64_t kIdleWaitMs = 86400000;  // 24 h with no timers

  explicit TimerQueue(std::string name);
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // False, changing nothing, when a timer of that name is present.
  bool AddTimer(TimerItem item);
  // Does not wake the loop.
  void RemoveTimer(const std::string& name);
  bool HasTimer(const std::string& name) const;

  // Waits (real time, up to `timeout_ms`) until the loop sleeps with nothing due and no wake
  // pending; false on time-out.
  bool WaitIdleForTesting(int timeout_ms = 10000) const;
  uint64_t NextWakeForTesting() const;
  uint64_t PassesForTesting() const;

  struct State;

 private:
  std::shared_ptr<State> s_;
};

}  // namespace imcore
