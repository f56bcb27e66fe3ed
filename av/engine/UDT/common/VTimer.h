#pragma once
// Threads and timer hosts of the UDT layer.
//
// `VThread`: `StartThread` runs `Run` on a joinable thread; `StopThread` only joins, so a derived
// class makes `Run` return first.
//
// `IUDTTimer`: SetTimer(interval ms, id) arms a repeating timer, KillTimer(id) stops it, and
// OnTimer(id) is called when it is due.
//
// `VTimer`: a timer host with its own thread. SetTimer appends a pending record {id, interval,
// now, state 1} and wakes the thread; each loop pass first moves the pending records in order
// into the active map (state 2, replacing any task of that id), erases killed tasks (state 3),
// then fires, in ascending id order, every active task whose interval has passed since it last
// fired (at most once per pass), and waits on its event for the wait interval. The wait interval
// is 10 ms at construction; an interval below it makes half that interval the wait (at least 1).
// KillTimer removes pending records of the id and marks an active task killed; a pending id that
// is killed never fires. Timed waits run on the UDT clock, so a manual clock drives the thread.
// OnTimer runs on the timer thread, outside the lock. Destruction stops and joins the thread.
//
// `VXPTimer`: a timer host without a thread; SetTimer and KillTimer go to its provider (the
// sender's event callback), whose task thread calls OnTimer. Destroying a derived object kills
// its timers first.
//
// States: 1 pending, 2 active, 3 killed.

#include <cstdint>
#include <map>
#include <thread>
#include <vector>

#include "av/engine/UDT/common/VLock.h"

namespace morvane::av::udtns {

class VThread {
 public:
  VThread();
  virtual ~VThread();
  VThread(const VThread&) = delete;
  VThread& operator=(const VThread&) = delete;

  bool StartThread();
  void StopThread();
  bool IsThreadRunning() const { return m_thread.joinable(); }

 protected:
  virtual void Run() = 0;

 private:
  std::thread m_thread;
};

class IUDTTimer {
 public:
  virtual void SetTimer(std::uint32_t intervalMs, std::uint32_t id) = 0;
  virtual void KillTimer(std::uint32_t id) = 0;
  virtual ~IUDTTimer() = default;
  virtual void OnTimer(std::uint32_t id) = 0;
};

// What a `VXPTimer` forwards its timers to (the room network layer's task timer).
class IUDTTimerProvider {
 public:
  virtual ~IUDTTimerProvider() = default;
  virtual void SetTimer(std::uint32_t intervalMs, std::uint32_t id) = 0;
  // 0xFFFFFFFF: every timer of the provider.
  virtual void KillTimer(std::uint32_t id) = 0;
};

class VTimer : public VThread, public IUDTTimer {
 public:
  VTimer();
  ~VTimer() override;

  void SetTimer(std::uint32_t intervalMs, std::uint32_t id) override;
  void KillTimer(std::uint32_t id) override;
  // Stops and joins the thread (idempotent). A derived class calls it first in its destructor,
  // so OnTimer never runs on a half-destroyed object.
  void Shutdown();

  std::uint32_t GetWaitIntervalForTesting();
  std::size_t ActiveTaskCountForTesting();
  // The interval of an active task, 0 when there is none.
  std::uint32_t ActiveIntervalForTesting(std::uint32_t id);
  std::size_t PendingCountForTesting();
  // Waits (real time, at most `maxMs`) until a loop pass that read a tick of at least `tick`
  // has finished (its timers fired).
  bool WaitForPassAtForTesting(std::uint32_t tick, std::uint32_t maxMs = 5000);

 protected:
  void Run() override;

 private:
  struct Task {
    std::uint32_t id;
    std::uint32_t interval;
    std::uint32_t lastFire;
    std::uint32_t state;
  };
  void ProcessTask();

  bool m_bStopped = true;  // guarded by m_lock
  VLock m_lock;            // guards everything below and m_bStopped
  VEvent* m_pEvent;
  std::uint32_t m_uWaitInterval = 10;
  std::map<std::uint32_t, Task> m_active;
  std::vector<Task> m_pending;
  bool m_bPassDone = false;        // guarded by m_passMutex
  std::uint32_t m_uLastPassTick = 0;  // guarded by m_passMutex
  std::mutex m_passMutex;
  std::condition_variable m_passCond;
};

class VXPTimer : public IUDTTimer {
 public:
  explicit VXPTimer(IUDTTimerProvider* provider);
  ~VXPTimer() override;
  void SetTimer(std::uint32_t intervalMs, std::uint32_t id) override;
  void KillTimer(std::uint32_t id) override;

 protected:
  IUDTTimerProvider* m_pProvider;
};

}  // namespace morvane::av::udtns
