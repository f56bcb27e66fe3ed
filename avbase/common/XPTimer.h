#pragma once
// Timers of the audio/video stack: delayed tasks on a task thread.
//
// A class derives from `CXPTimer` and implements `OnTimer`; `SetTimer(interval, id, once)` arms
// timer `id` on the task thread the timer is bound to (the calling thread's task when none is
// bound yet), and `OnTimer(id)` then runs there. A repeating timer's next fire is its interval
// after the end of the previous `OnTimer` call; a fire is never early, and late only while the
// task thread is busy with other work (an idle thread sleeps until the next fire is due). Setting
// an id again replaces the old timer; killing a timer inside its own `OnTimer` stops it.
//
// What must outlive the owner lives in the counted `CXPRealTimer`: each armed entry and each
// queued fire keep it alive, and it forwards fires to its owner only while the owner is there.
// A fire for an id that is no longer armed logs "Timer not Exist [%u]" and calls nothing.
//
// `OnTimer` belongs to the owner, whose own destructor runs before this base's: an owner whose
// timers can fire on another thread than the one destroying it calls `StopTimers` first in its
// destructor, so that no fire runs in an owner whose members are going or gone.
//
// Thread safety: a `CXPTimer` made without the thread-safe flag is used on its task's thread
// only (SetTimer from another thread logs and does nothing). With the flag, and always for
// `CXPTimer_MultiThread`, SetTimer and KillTimer may come from any thread. Lock order: the real
// timer's mutex, then the task's. OnTimer runs with no lock held.

#include <cstdint>
#include <mutex>

#include "avbase/common/RefCount.h"
#include "avbase/common/xpstl.h"

namespace morvane::av {

class CXPTaskBase;

class CXPTimerBase {
 public:
  virtual void OnTimer(std::uint32_t timerId) = 0;
  virtual ~CXPTimerBase() = default;
};

// The argument of every timer task: the timer id. Counted atomically, since it is referenced by
// the setting thread and released on the task thread.
class CXPRealTimerArg : public CRefCountSafe {
 public:
  explicit CXPRealTimerArg(std::uint32_t timerId) : m_uTimerId(timerId) {}
  std::uint32_t m_uTimerId;
};

class CXPRealTimer : public CRefCountSafe {
 public:
  CXPRealTimer(bool threadSafe, CXPTimerBase* sink);

  void SetTimer(CXPTaskBase* task, std::uint32_t intervalMs, std::uint32_t timerId, bool once);
  // 0xFFFFFFFF kills every timer.
  void KillTimer(std::uint32_t timerId);
  std::int32_t OnFire(CXPRealTimerArg* arg);
  void ClearSink();

 private:
  struct Entry {
    CXPTaskBase* task = nullptr;  // one reference
    std::uint32_t taskId = 0;
    bool once = false;
    bool holdsSelf = false;  // the entry holds one reference on this real timer
  };

  ~CXPRealTimer() override;
  void Lock();
  void Unlock();
  // Under the lock. Hands back the references to drop once the lock is released.
  void RemoveEntryLocked(std::uint32_t timerId, bool cancel, CXPTaskBase** task, bool* self);

  std::mutex* m_pMutex;
  xpstl::map<std::uint32_t, Entry> m_timers;  // guarded by m_pMutex when there is one
  CXPTimerBase* m_pSink;                      // guarded likewise
};

class CXPTimer : public CXPTimerBase {
 public:
  explicit CXPTimer(bool threadSafe = false, CXPTaskBase* task = nullptr);
  ~CXPTimer() override;
  CXPTimer(const CXPTimer&) = delete;
  CXPTimer& operator=(const CXPTimer&) = delete;

  void SetTask(CXPTaskBase* task);
  void SetTimer(std::uint32_t intervalMs, std::uint32_t timerId, bool once);
  void KillTimer(std::uint32_t timerId);
  // Kills every timer and returns once no fire on another thread is still in `OnTimer`; no fire
  // reaches this object afterwards.
  void StopTimers();

 private:
  CXPRealTimer* m_pRealTimer;
  CXPTaskBase* m_pTask;  // one reference, or null
};

class CXPTimer_MultiThread : public CXPTimerBase {
 public:
  CXPTimer_MultiThread();
  ~CXPTimer_MultiThread() override;
  CXPTimer_MultiThread(const CXPTimer_MultiThread&) = delete;
  CXPTimer_MultiThread& operator=(const CXPTimer_MultiThread&) = delete;

  void SetTimer(CXPTaskBase* task, std::uint32_t intervalMs, std::uint32_t timerId, bool once);
  void KillTimer(std::uint32_t timerId);
  // As `CXPTimer::StopTimers`.
  void StopTimers();

 private:
  CXPRealTimer* m_pRealTimer;
};

}  // namespace morvane::av
