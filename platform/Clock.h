#pragma once
// Monotonic time for every timer and time-out in the tree.
//
// Production code takes a `Clock&` (usually `Clock::real()`); tests pass a `ManualClock` and
// advance it, so a 120-second or 30-minute time-out is tested without sleeping.
//
// Thread safety: every method may be called from any thread.
// Advancing a ManualClock by a negative amount is ignored: monotonic time never goes back.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace platform {

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  // Monotonic time since an unspecified epoch (the real clock's is steady_clock's).
  using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;
  using ObserverId = std::uint64_t;

  virtual ~Clock() = default;

  virtual TimePoint now() const = 0;
  // Wall-clock time, milliseconds since the Unix epoch. The manual clock moves it together
  // with `now()`.
  virtual std::int64_t wallMs() const = 0;
  // True for clocks whose time only moves when a test says so: waits then block until the
  // deadline is reached through `advance`, never on the machine's time.
  virtual bool isManual() const { return false; }

  std::int64_t nowMs() const;

  // Called (on the advancing thread) after the time moved. Loops bound to a manual clock use it
  // to wake and re-check their deadlines. The real clock never calls observers.
  // Once `removeObserver` returns, the callback is not running on another thread and will not
  // be called again (it may be called from inside the callback itself). So a callback must not
  // wait for a lock that the thread removing it holds.
  virtual ObserverId addObserver(std::function<void()> onAdvance) { return 0; }
  virtual void removeObserver(ObserverId id) {}

  // Clock-aware condition wait: waits on `cv` until `pred()` holds or `deadline` (on this clock)
  // passes. Returns pred(). `lock` must own the mutex that guards what `pred` reads and that
  // notifiers of `cv` take. With a manual clock the wait ends when the clock is advanced to the
  // deadline (never on the machine's time); the lock is briefly released before returning, and
  // `advance` must not be called while holding that mutex.
  bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 TimePoint deadline, const std::function<bool()>& pred);
  bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Duration d,
               const std::function<bool()>& pred) {
    return waitUntil(cv, lock, now() + d, pred);
  }

  // The process's steady clock.
  static Clock& real();

  // The one time source of code that reads the time without being handed a clock (the
  // audio/video stack): `real()` unless a test installed another. Tests install one manual clock
  // before starting anything that reads it and remove it (nullptr) after everything stopped.
  static Clock& process();
  static void setProcessClockForTesting(Clock* clock);
};

// A clock that only moves when told to. Starts at a fixed, non-zero point.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t startWallMs = 1'700'000'000'000);

  TimePoint now() const override;
  std::int64_t wallMs() const override;
  bool isManual() const override { return true; }

  void advance(Duration d);
  void advanceMs(std::int64_t ms) { advance(std::chrono::milliseconds(ms)); }
  // Sets the wall clock alone (a user changing the system time); monotonic time stays.
  void setWallMs(std::int64_t ms);

  ObserverId addObserver(std::function<void()> onAdvance) override;
  void removeObserver(ObserverId id) override;

 private:
  struct Observer {
    std::function<void()> callback;
    std::multiset<std::thread::id> runningOn;  // threads inside `callback` right now
  };

  mutable std::mutex mu_;
  std::condition_variable observerDone_;          // signalled when a callback returns
  Duration elapsed_{std::chrono::seconds(1000)};  // guarded by mu_
  std::int64_t wallAtZeroMs_;                     // wall time minus elapsed_, guarded by mu_
  ObserverId nextId_ = 1;
  std::map<ObserverId, Observer> observers_;  // guarded by mu_
};

}  // namespace platform
