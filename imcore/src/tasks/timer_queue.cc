/*
 * Runs named timers on one worker thread that sleeps until the earliest fire time, or for the idle
 * limit when no timer is nearer. The queue object and the worker's closure share one State, whose
 * mutex guards the timer map and the wake data. Adding a timer or destroying the queue sets `wake`
 * under that mutex and notifies the loop, which collects due timers into a local vector and runs
 * their callbacks with the mutex released. Destruction waits until the closure is released, except
 * on the worker itself, and then discards the remaining timers.
 */
#include "imcore/src/tasks/timer_queue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "imcore/src/ctx.h"
#include "platform/Clock.h"

namespace imcore {

TimerItem::TimerItem(std::string name, uint64_t interval_ms, bool repeat,
                     std::function<void()> callback)
    : name_(std::move(name)),
      interval_(interval_ms),
      repeat_(repeat),
      callback_(std::move(callback)),
      fire_time_(IMCoreCtx::GetInstance().GetTimeMs() + interval_ms) {}

void TimerItem::Run() const {
  if (!callback_) return;
  IMLOG(kLogDebug, "run timer func: %s", name_.c_str());
  callback_();
}

struct TimerQueue::State {
  std::atomic<bool> stop{false};
  std::atomic<bool> stopped{false};
  std::condition_variable work;
  mutable std::condition_variable stopped_cv;  // also wakes idle waiters in tests
  mutable std::mutex mu;                       // guards timers, next_wake, wake, waiting*, passes
  std::string name;
  uint64_t next_wake = 0;
  std::map<std::string, TimerItem> timers;
  bool wake = false;  // an AddTimer or stop asked the sleeping loop to look again
  bool waiting = false;
  platform::Clock::TimePoint waiting_until{};
  uint64_t passes = 0;
  std::thread::id worker_id;

  void Acknowledge() {
    std::lock_guard<std::mutex> lock(mu);
    stopped.store(true);
    stopped_cv.notify_all();
  }

  // Counts from the given time, not from the missed fire time: with interval 1000 and fire time
  // 5000, a pass at 7300 gives 8300, not 6000.
  void UpdateFireTime(TimerItem& t, uint64_t now_ms) {
    IMLOG(kLogDebug, "before add time %llu", static_cast<unsigned long long>(t.fire_time()));
    t.set_fire_time(now_ms + t.interval());
    IMLOG(kLogDebug, "add firetime : %llu to %llu", static_cast<unsigned long long>(t.interval()),
          static_cast<unsigned long long>(t.fire_time()));
  }

  void RunLoop() {
    IMCoreCtx& ctx = IMCoreCtx::GetInstance();
    platform::Clock& clock = ctx.clock();
    {
      std::lock_guard<std::mutex> lock(mu);
      worker_id = std::this_thread::get_id();
    }
    for (;;) {
      uint64_t logged_wake;
      {
        // `next_wake` is lowered by AddTimer on other threads.
        std::lock_guard<std::mutex> lock(mu);
        logged_wake = next_wake;
      }
      IMLOG(kLogDebug, "timer runloop: name|%s fire_time_ms|%llu", name.c_str(),
            static_cast<unsigned long long>(logged_wake));
      std::vector<TimerItem> due;
      {
        std::unique_lock<std::mutex> lock(mu);
        // A stop that arrives during the wait below does not cut the pass short: timers already
        // due still run, and the loop leaves here on its next round.
        if (stop.load()) return;
        // Signed, so a wake time already past gives a negative span instead of a huge unsigned
        // one: 5000 against 5200 is -200, and the wait is skipped.
        int64_t span = static_cast<int64_t>(next_wake) - static_cast<int64_t>(ctx.GetTimeMs());
        // `wake` may have been set while callbacks ran; that notification found nobody waiting, so
        // only the flag carries the request here.
        if (span > 0 && !wake) {
          waiting_until = clock.now() + std::chrono::milliseconds(span);
          waiting = true;
          stopped_cv.notify_all();
          clock.waitUntil(work, lock, waiting_until, [this] { return wake; });
          waiting = false;
        }
        wake = false;
        ++passes;
        uint64_t now = ctx.GetTimeMs();
        // Rebuilt from the idle limit on each pass and lowered to the earliest timer kept, which
        // discards the wake time of a removed one.
        next_wake = ctx.GetTimeMs() + kIdleWaitMs;
        for (auto it = timers.begin(); it != timers.end();) {
          TimerItem& t = it->second;
          if (t.fire_time() > now) {
            next_wake = std::min(next_wake, t.fire_time());
            ++it;
            continue;
          }
          IMLOG(kLogDebug, "Run Timer: %s %llu %llu", t.name().c_str(),
                static_cast<unsigned long long>(t.fire_time()),
                static_cast<unsigned long long>(now));
          UpdateFireTime(t, ctx.GetTimeMs());
          // The copy outlives the map entry, so a callback may remove its own timer, and a
          // one-shot may add its name again. Removing a timer after this point no longer prevents
          // this run.
          due.push_back(t);
          if (t.repeat()) {
            next_wake = std::min(next_wake, t.fire_time());
            ++it;
          } else {
            it = timers.erase(it);
          }
        }
      }
      for (const TimerItem& t : due) t.Run();
    }
  }
};

namespace {

// Reports the end from its destructor, so a closure released without ever running also lets the
// queue's destructor return.
struct TimerExitAck {
  explicit TimerExitAck(std::shared_ptr<TimerQueue::State> s) : s(std::move(s)) {}
  ~TimerExitAck() { s->Acknowledge(); }
  std::shared_ptr<TimerQueue::State> s;
};

}  // namespace

TimerQueue::TimerQueue(std::string name) : s_(std::make_shared<State>()) {
  s_->name = std::move(name);
  s_->next_wake = IMCoreCtx::GetInstance().GetTimeMs() + kIdleWaitMs;
  auto ack = std::make_shared<TimerExitAck>(s_);
  std::shared_ptr<State> s = s_;
  // Acknowledged when the environment releases the closure (see the task queue).
  bool started = IMCoreCtx::GetInstance().StartThread([s, ack] { s->RunLoop(); });
  if (!started) s_->Acknowledge();
}

TimerQueue::~TimerQueue() {
  // Declared outside the lock's scope so that the callbacks, and whatever they captured, are
  // destroyed after the mutex is released.
  std::map<std::string, TimerItem> left;
  {
    std::unique_lock<std::mutex> lock(s_->mu);
    s_->stop.store(true);
    s_->wake = true;
    s_->work.notify_one();
    // On the worker this wait could never end, since the closure is released only after the
    // current callback returns. The closure keeps State alive for the loop's last look at `stop`.
    if (s_->worker_id != std::this_thread::get_id()) {
      s_->stopped_cv.wait(lock, [this] { return s_->stopped.load(); });
    }
    left.swap(s_->timers);
  }
}

bool TimerQueue::AddTimer(TimerItem item) {
  IMLOG(kLogDebug, "add timer: id=%s", item.name().c_str());
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    std::string name = item.name();
    if (s_->timers.count(name)) return false;
    if (item.fire_time() < s_->next_wake) s_->next_wake = item.fire_time();
    s_->timers.emplace(std::move(name), std::move(item));
    // Lowering `next_wake` does not shorten a wait already begun, whose deadline is fixed; this
    // flag ends it.
    s_->wake = true;
  }
  s_->work.notify_one();
  return true;
}

// `next_wake` stays as it was, so the loop may wake at the removed timer's time, find nothing due
// and recompute.
void TimerQueue::RemoveTimer(const std::string& name) {
  IMLOG(kLogDebug, "remove timer: id=%s", name.c_str());
  std::lock_guard<std::mutex> lock(s_->mu);
  s_->timers.erase(name);
}

bool TimerQueue::HasTimer(const std::string& name) const {
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->timers.count(name) != 0;
}

bool TimerQueue::WaitIdleForTesting(int timeout_ms) const {
  platform::Clock& clock = IMCoreCtx::GetInstance().clock();
  // Real time, because a manual context clock may stand still and the time-out would never come.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> lock(s_->mu);
  for (;;) {
    // A passed deadline means the loop is about to run, even though `waiting` is still set.
    if (s_->waiting && !s_->wake && s_->waiting_until > clock.now()) return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    s_->stopped_cv.wait_for(lock, std::chrono::milliseconds(5));
  }
}

uint64_t TimerQueue::NextWakeForTesting() const {
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->next_wake;
}

uint64_t TimerQueue::PassesForTesting() const {
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->passes;
}

}  // namespace imcore
