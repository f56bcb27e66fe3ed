/*
 * Runs work on system threads that can outlast the objects that started them. A start stores the
 * runnable and its timing in shared state, adds a reference and launches `body`, which waits out
 * delays on the event, runs the work, marks the thread idle and drops its reference. Whoever drops
 * the last reference frees the state. The loop thread is built on top: its functor calls
 * `loopBody`, which repeats the subclass's cycle until a stop and then deletes the object unless
 * it is to be kept.
 */
#include "kivra/KivraThreadBase.h"

#include <limits>

#include "platform/Clock.h"
#include "platform/RunningThreads.h"
#include "platform/SerialQueue.h"

namespace kivra {

void KivraCMutex::Lock() {
  if (recursive_) {
    rec_.lock();
  } else {
    plain_.lock();
  }
}

bool KivraCMutex::TryLock() { return recursive_ ? rec_.try_lock() : plain_.try_lock(); }

void KivraCMutex::Unlock() {
  if (recursive_) {
    rec_.unlock();
  } else {
    plain_.unlock();
  }
}

// The answer is a snapshot: another thread may take the lock before the caller acts on it.
bool KivraCMutex::IsFree() {
  if (!TryLock()) return false;
  Unlock();
  return true;
}

KivraCEvent::KivraCEvent(platform::Clock* clock)
    : clock_(clock ? *clock : platform::Clock::real()) {}

void KivraCEvent::Wait() {
  std::unique_lock<std::mutex> lock(*mu_);
  // The waiter that finds the flag set uses it up, so the next wait blocks again.
  if (signalled_.exchange(false)) return;
  // A wake-up is a change of the counter, so a spurious return from the condition variable goes
  // back to waiting. A plain `Signal` sent before this point is already counted in `seen` and is
  // not remembered.
  const uint64_t seen = wakeups_;
  cv_.wait(lock, [&] { return wakeups_ != seen; });
}

bool KivraCEvent::TimedWait(int64_t ms) {
  std::unique_lock<std::mutex> lock(*mu_);
  if (signalled_.exchange(false)) return true;
  const uint64_t seen = wakeups_;
  // A negative time counts as 0.
  return clock_.waitFor(cv_, lock, std::chrono::milliseconds(std::max<int64_t>(0, ms)),
                        [&] { return wakeups_ != seen; });
}

void KivraCEvent::Signal() {
  {
    std::lock_guard<std::mutex> lock(*mu_);
    ++wakeups_;
  }
  cv_.notify_one();
}

void KivraCEvent::SignalAll(bool setFlag) {
  {
    std::lock_guard<std::mutex> lock(*mu_);
    // The flag lets a wait that starts later return at once. A waiter already asleep wakes through
    // the counter and leaves the flag set.
    if (setFlag) signalled_.store(true);
    ++wakeups_;
  }
  cv_.notify_all();
}

struct KivraCThread::KivraCRunnableReference {
  std::unique_ptr<KivraCRunnable> runnable;
  // 1 stands for the owning KivraCThread; each run adds 1 while it lasts.
  int32_t refCount = 1;
  std::thread thread;
  // Tells the end of the run to leave the system thread joinable instead of detaching it.
  bool joinRequested = false;
  bool idle = true;
  int64_t delayMs = std::numeric_limits<int64_t>::max();
  int64_t periodMs = std::numeric_limits<int64_t>::max();
  bool cancelled = false;
  std::unique_ptr<KivraCEvent> wait;
  std::mutex spin;  // guards every field above
  std::string name;
};

KivraCThread::KivraCThread(std::unique_ptr<KivraCRunnable> runnable, const std::string& name,
                           platform::Clock* clock)
    : ref_(new KivraCRunnableReference) {
  ref_->runnable = std::move(runnable);
  ref_->name = name.substr(0, 128);
  ref_->wait = std::make_unique<KivraCEvent>(clock);
}

// Does not cancel: a periodic run goes on after the object is gone, so call `Cancel` first if it
// has to end.
KivraCThread::~KivraCThread() { release(ref_); }

void KivraCThread::release(KivraCRunnableReference* ref) {
  std::thread ended;
  bool last;
  {
    std::lock_guard<std::mutex> lock(ref->spin);
    last = --ref->refCount == 0;
    if (last) ended = std::move(ref->thread);
  }
  if (!last) return;
  // Destroying a std::thread that is still joinable terminates the process, and a thread cannot
  // join itself, so one of the two ways is taken before the delete.
  if (ended.joinable()) {
    if (ended.get_id() == std::this_thread::get_id()) {
      ended.detach();
    } else {
      ended.join();  // idle: a run kept joinable has ended
    }
  }
  delete ref;
}

bool KivraCThread::Start(std::unique_ptr<KivraCRunnable> runnable) {
  return startMode(Mode::kOnce, std::move(runnable), 0, 0);
}

bool KivraCThread::StartDelayed(int64_t delayMs) {
  return startMode(Mode::kDelayed, nullptr, delayMs, 0);
}

bool KivraCThread::StartPeriodic(int64_t delayMs, int64_t periodMs) {
  return startMode(Mode::kPeriodic, nullptr, delayMs, periodMs);
}

bool KivraCThread::startMode(Mode mode, std::unique_ptr<KivraCRunnable> runnable, int64_t delayMs,
                             int64_t periodMs) {
  std::lock_guard<std::mutex> lock(ref_->spin);
  // Without a new runnable the one from before is used again; with neither there is nothing to
  // run.
  if (!ref_->idle || (!runnable && !ref_->runnable)) return false;
  if (runnable) ref_->runnable = std::move(runnable);
  // An earlier run kept joinable has ended (the thread is idle) and touches the state no more.
  if (ref_->thread.joinable()) ref_->thread.join();
  ref_->idle = false;
  if (mode != Mode::kOnce) {
    // An earlier `Cancel` may have left the event's flag set, which would end the new delay at
    // once.
    ref_->wait->Reset();
    ref_->cancelled = false;
    ref_->delayMs = delayMs;
    if (mode == Mode::kPeriodic) ref_->periodMs = periodMs;
  }
  // Counted before the thread exists. The lock is held until `thread` is assigned, and `body`
  // takes it first, so even a very short run finds the handle in place when it ends.
  ++ref_->refCount;
  // The thread gets the state rather than `this`, because the KivraCThread may be destroyed during
  // the run.
  KivraCRunnableReference* ref = ref_;
  ref_->thread = std::thread([ref, mode] { body(ref, mode); });
  return true;
}

void KivraCThread::body(KivraCRunnableReference* ref, Mode mode) {
  std::string name;
  int64_t delay, period;
  {
    std::lock_guard<std::mutex> lock(ref->spin);
    name = ref->name;
    delay = ref->delayMs;
    period = ref->periodMs;
  }
  {
    // Listed as running until its run is over: once the thread is idle a join may return at
    // once (it may have been detached), and the process's end may count it gone.
    platform::RunningThread running(name);
    if (!name.empty()) platform::setCurrentThreadName(name);
    const auto cancelled = [ref] {
      std::lock_guard<std::mutex> lock(ref->spin);
      return ref->cancelled;
    };
    if (mode == Mode::kOnce) {
      ref->runnable->Run();
    } else {
      // A cancel during this delay means that the runnable does not run at all.
      ref->wait->TimedWait(delay);
      while (!cancelled()) {
        ref->runnable->Run();
        if (mode == Mode::kDelayed) break;
        // The period counts from the end of a run: with delay 100, period 50 and runs of 20 ms,
        // the runs begin at 100, 170 and 240 ms.
        ref->wait->TimedWait(period);
      }
    }
  }
  bool last;
  {
    std::lock_guard<std::mutex> lock(ref->spin);
    ref->idle = true;
    if (!ref->joinRequested && ref->thread.joinable()) ref->thread.detach();
    ref->joinRequested = false;
    last = --ref->refCount == 0;
    // With the last reference gone nobody can join any more, so a thread left joinable by a join
    // request is detached before its handle is deleted.
    if (last && ref->thread.joinable()) ref->thread.detach();
  }
  if (last) delete ref;
}

void KivraCThread::Cancel() {
  std::lock_guard<std::mutex> lock(ref_->spin);
  if (ref_->idle) return;
  // Set before the wake-up, so that the woken run finds it. A `Run` in progress is not
  // interrupted, and a run in mode kOnce does not look at it.
  ref_->cancelled = true;
  ref_->wait->SignalAll(true);
}

bool KivraCThread::IsRunning() const {
  std::lock_guard<std::mutex> lock(ref_->spin);
  return !ref_->idle;
}

bool KivraCThread::Join() {
  {
    std::lock_guard<std::mutex> lock(ref_->spin);
    if (ref_->thread.get_id() == std::this_thread::get_id()) return false;
    if (ref_->idle) {
      if (ref_->thread.joinable()) ref_->thread.join();
      return true;
    }
    ref_->joinRequested = true;
  }
  // The run does not detach now; its end touches the state for the last time under `spin`.
  std::thread::id id;
  std::thread* t;
  {
    std::lock_guard<std::mutex> lock(ref_->spin);
    t = &ref_->thread;
    id = t->get_id();
  }
  // Joined without holding `spin`, because the run needs that lock to finish.
  if (id != std::thread::id()) t->join();
  return true;
}

// Acts only while idle, so call it before the start it is meant for; the end of that run clears
// the request.
void KivraCThread::KeepJoinable() {
  std::lock_guard<std::mutex> lock(ref_->spin);
  if (ref_->idle && !ref_->joinRequested) ref_->joinRequested = true;
}

std::thread::native_handle_type KivraCThread::NativeHandle() {
  std::lock_guard<std::mutex> lock(ref_->spin);
  return ref_->thread.joinable() ? ref_->thread.native_handle() : std::thread::native_handle_type{};
}

std::string KivraCThread::Name() const {
  std::lock_guard<std::mutex> lock(ref_->spin);
  return ref_->name;
}

KivraCAbstractThread::KivraCAbstractThread(platform::Clock* clock)
    : clock_(clock ? *clock : platform::Clock::real()) {}

KivraCAbstractThread::~KivraCAbstractThread() {
  mutex_.Lock();
  // Moved out so that the thread object is destroyed after the unlock. On the loop's own thread
  // this only drops one reference, as the run still holds its own.
  std::unique_ptr<KivraCThread> t = std::move(thread_);
  mutex_.Unlock();
}

int KivraCAbstractThread::Start(const std::string& name) {
  mutex_.Lock();
  if (running_ || kept_) {
    mutex_.Unlock();
    return -1;
  }
  stopRequested_ = false;
  running_ = true;
  thread_ = std::make_unique<KivraCThread>(
      std::make_unique<KivraCRunnableFunctor>(&KivraCAbstractThread::loopBody, this), name,
      &clock_);
  thread_->Start();
  mutex_.Unlock();
  return 0;
}

void KivraCAbstractThread::Stop() {
  mutex_.Lock();
  stopRequested_ = true;
  mutex_.Unlock();
}

bool KivraCAbstractThread::EndAndJoin() {
  mutex_.Lock();
  kept_ = true;  // before the stop: the loop, once it sees the stop, reads this at its end
  KivraCThread* thread = thread_.get();
  mutex_.Unlock();
  Stop();
  // The thread object is reset only by the destructor, which the kept loop no longer runs.
  return thread == nullptr || thread->Join();
}

bool KivraCAbstractThread::IsRunning() {
  mutex_.Lock();
  const bool r = running_;
  mutex_.Unlock();
  return r;
}

bool KivraCAbstractThread::IsStopRequested() {
  mutex_.Lock();
  const bool r = stopRequested_;
  mutex_.Unlock();
  return r;
}

void KivraCAbstractThread::loopBody(void* p) {
  auto* self = static_cast<KivraCAbstractThread*>(p);
  self->OnBegin();
  self->mutex_.Lock();
  bool stop = self->stopRequested_;
  // A stop that arrives before the first cycle skips `Run` altogether; `OnEnd` still follows.
  if (stop) self->running_ = false;
  self->mutex_.Unlock();
  while (!stop) {
    const bool more = self->Run();
    self->mutex_.Lock();
    if (!more || self->stopRequested_) {
      self->stopRequested_ = true;
      // Cleared before `OnEnd`, so `IsRunning` can be false while the loop's thread is still at
      // work.
      self->running_ = false;
      stop = true;
    } else if (!self->running_) {
      stop = true;
    }
    self->mutex_.Unlock();
  }
  self->OnEnd();
  self->mutex_.Lock();
  // Copied so that the lock is free again before the delete, which destroys the mutex too.
  const bool kept = self->kept_;
  self->mutex_.Unlock();
  if (!kept) delete self;
}

}  // namespace kivra
