#pragma once
// The facade engine's small thread library: a mutex wrapper, a signalled wait with time-out,
// a shared-state thread wrapper that runs a runnable once, after a delay or periodically, and
// an abstract loop thread whose subclasses supply one cycle of work.
//
// KivraCThread states: idle → running (Start, StartDelayed or StartPeriodic) → idle at the end
// of the run; it can be started again. The state shared with the running system thread is
// reference counted: a KivraCThread destroyed while its run goes on leaves the state to the
// running thread, which frees it at its end. Unless a join was requested, the system thread is
// detached at the end of its run.
//
// KivraCAbstractThread: stopped → running (Start) → the loop ends when Run returns false or
// after Stop (at the end of the current cycle); then OnEnd runs and the object deletes itself,
// so a loop thread that can end must live on the heap and must not be touched afterwards.
// EndAndJoin instead ends the loop for good and keeps the object (ended: Start refuses).
//
// Time: delays, periods and timed waits run on the clock given at construction (the real
// clock by default), so tests advance a manual clock instead of sleeping.
//
// Threads: every object may be used from any thread. KivraCThread's fields are guarded by its
// own lock (held only for field updates); the abstract thread's mutex guards stopRequested and
// running; Run is called without any of them.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform {
class Clock;
}

namespace kivra {

class KivraCMutex {
 public:
  explicit KivraCMutex(bool recursive = false) : recursive_(recursive) {}
  void Lock();
  bool TryLock();
  void Unlock();
  // Tries to lock and at once unlocks; whether that succeeded.
  bool IsFree();

 private:
  const bool recursive_;
  std::mutex plain_;
  std::recursive_mutex rec_;
};

class KivraCEvent {
 public:
  explicit KivraCEvent(platform::Clock* clock = nullptr);
  // Returns at once (clearing the flag) when signalled; otherwise waits for a wake-up.
  void Wait();
  // The same, for at most `ms` on the clock; true when woken or signalled, false on time-out.
  bool TimedWait(int64_t ms);
  void Signal();
  void SignalAll(bool setFlag = false);
  void Reset() { signalled_.store(false); }
  KivraCMutex& mutex() { return callerMutex_; }

 private:
  platform::Clock& clock_;
  std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
  std::condition_variable cv_;
  uint64_t wakeups_ = 0;  // guarded by *mu_
  KivraCMutex callerMutex_;
  std::atomic<bool> signalled_{false};
};

class KivraCRunnable {
 public:
  virtual ~KivraCRunnable() = default;
  virtual void Run() = 0;
};

class KivraCRunnableFunctor final : public KivraCRunnable {
 public:
  using Function = void (*)(void*);
  KivraCRunnableFunctor(Function function, void* argument)
      : function_(function), argument_(argument) {}
  void Run() override { function_(argument_); }

 private:
  Function function_;
  void* argument_;
};

class KivraCThread {
 public:
  explicit KivraCThread(std::unique_ptr<KivraCRunnable> runnable = nullptr,
                        const std::string& name = "", platform::Clock* clock = nullptr);
  virtual ~KivraCThread();
  KivraCThread(const KivraCThread&) = delete;
  KivraCThread& operator=(const KivraCThread&) = delete;

  bool Start(std::unique_ptr<KivraCRunnable> runnable = nullptr);
  bool StartDelayed(int64_t delayMs);
  bool StartPeriodic(int64_t delayMs, int64_t periodMs);
  void Cancel();
  bool IsRunning() const;
  // False from the thread itself; true when idle or once the run has ended.
  bool Join();
  void KeepJoinable();
  std::thread::native_handle_type NativeHandle();
  std::string Name() const;

 private:
  struct KivraCRunnableReference;
  enum class Mode { kOnce, kDelayed, kPeriodic };
  bool startMode(Mode mode, std::unique_ptr<KivraCRunnable> runnable, int64_t delayMs,
                 int64_t periodMs);
  static void body(KivraCRunnableReference* ref, Mode mode);
  static void release(KivraCRunnableReference* ref);

  KivraCRunnableReference* ref_;
};

class KivraCAbstractThread {
 public:
  explicit KivraCAbstractThread(platform::Clock* clock = nullptr);
  virtual ~KivraCAbstractThread();
  KivraCAbstractThread(const KivraCAbstractThread&) = delete;
  KivraCAbstractThread& operator=(const KivraCAbstractThread&) = delete;

  // 0, or -1 when already running or ended by EndAndJoin.
  virtual int Start(const std::string& name = "");
  virtual void Stop();
  // For a loop object that lives as long as the process (the process's end): stops the loop
  // through `Stop` (so a subclass ends its pauses), waits for its thread to end and keeps the
  // object, which the loop then does not delete; `Start` refuses from now on. True when no
  // thread of the loop is left (false from the loop's own thread).
  bool EndAndJoin();
  virtual void OnBegin() {}
  virtual void OnEnd() {}
  // One cycle; false ends the loop.
  virtual bool Run() = 0;

  bool IsRunning();
  bool IsStopRequested();

 protected:
  platform::Clock& clock() const { return clock_; }

 private:
  static void loopBody(void* self);

  platform::Clock& clock_;
  KivraCMutex mutex_;
  bool stopRequested_ = false;            // guarded by mutex_
  bool running_ = false;                  // guarded by mutex_
  bool kept_ = false;                     // guarded by mutex_: EndAndJoin ran
  std::unique_ptr<KivraCThread> thread_;  // guarded by mutex_
};

}  // namespace kivra
