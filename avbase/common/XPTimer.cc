/*
 * Arms delayed tasks on a task thread and routes their fires back to an owner that may be gone by
 * then. The owner classes hand their calls to a counted real timer, which maps timer ids to queued
 * tasks; a queued call comes back through `OnFire`, which looks the id up again before it calls
 * the owner. Real timers with a mutex also list their running fires in one process-wide table.
 * Stopping kills the entries, detaches the owner, then waits on that table.
 */
#include "avbase/common/XPTimer.h"

#include <algorithm>
#include <condition_variable>
#include <vector>

#include "avbase/arch/xpthread.h"
#include "avbase/common/xplog.h"
#include "avbase/common/xptask.h"

namespace morvane::av {

namespace {

constexpr const char* kTimerTag = "Timer";
constexpr std::uint32_t kAllTimers = 0xFFFFFFFFu;

// Fires in progress per real timer, so a thread-safe owner destroyed on another thread waits
// until no OnTimer call still uses it.
struct FiringState {
  std::mutex mu;
  std::condition_variable cv;
};

// Never destroyed, so a fire that runs during static destruction still finds a live mutex.
FiringState& firing() {
  static FiringState* s = new FiringState;
  return *s;
}

}  // namespace

// One process-wide table of running fires: (real timer, thread id).
namespace {
// One pair per running `OnTimer` call, and only for real timers with a mutex; the others never
// need the wait.
std::vector<std::pair<const void*, std::uint32_t>>& runningFires() {
  static auto* v = new std::vector<std::pair<const void*, std::uint32_t>>;
  return *v;  // guarded by firing().mu
}
}  // namespace

CXPRealTimer::CXPRealTimer(bool threadSafe, CXPTimerBase* sink)
    : m_pMutex(threadSafe ? new std::mutex : nullptr), m_pSink(sink) {}

CXPRealTimer::~CXPRealTimer() { delete m_pMutex; }

void CXPRealTimer::Lock() {
  if (m_pMutex != nullptr) m_pMutex->lock();
}

void CXPRealTimer::Unlock() {
  if (m_pMutex != nullptr) m_pMutex->unlock();
}

// The entry is copied before the erase, which ends the node's life. An unknown id yields a null
// task and false, so callers need no separate check.
void CXPRealTimer::RemoveEntryLocked(std::uint32_t timerId, bool cancel, CXPTaskBase** task,
                                     bool* self) {
  *task = nullptr;
  *self = false;
  auto* node = m_timers.findnode(timerId);
  if (node == nullptr) return;
  Entry e = node->value;
  m_timers.erase(timerId);
  if (cancel && e.task != nullptr) e.task->CancelTask(e.taskId);
  *task = e.task;
  *self = e.holdsSelf;
}

void CXPRealTimer::SetTimer(CXPTaskBase* task, std::uint32_t intervalMs, std::uint32_t timerId,
                            bool once) {
  if (task == nullptr) {
    XPLOG(1, kTimerTag, "SetTimer Fail, Task = NULL");
    return;
  }
  // Without a mutex, the map is protected only by being used on the task's own thread.
  if (m_pMutex == nullptr && xpthread_selfid() != task->GetThreadId()) {
    XPLOG(1, kTimerTag, "SetTimer fail, in other thread curthread[%u] != [%u]", xpthread_selfid(),
          task->GetThreadId());
    return;
  }
  auto* arg = new CXPRealTimerArg(timerId);
  CScopeCall call(this, this, &CXPRealTimer::OnFire, arg);
  arg->Release();  // the call holds it now
  CXPTaskBase* oldTask = nullptr;
  bool oldSelf = false;
  // The lock spans the push and the map update. With a short interval the task thread may fire at
  // once; `OnFire` then blocks here until the entry exists instead of finding the id missing.
  Lock();
  RemoveEntryLocked(timerId, /*cancel=*/true, &oldTask, &oldSelf);
  std::uint32_t taskId = task->PushDelayTask(call, intervalMs, once ? 0 : 1);
  // A zero id means the push was refused: nothing is armed and no reference is taken, but the old
  // timer under this id is already gone.
  if (taskId != 0) {
    task->AddRef();
    AddRef();
    m_timers.set(timerId, Entry{task, taskId, once, true});
  }
  Unlock();
  if (oldTask != nullptr) oldTask->Release();
  if (oldSelf) Release();  // never the last: the caller's owner holds one
}

void CXPRealTimer::KillTimer(std::uint32_t timerId) {
  // References are collected under the lock and dropped after it, since dropping one may run other
  // code or destroy the object that owns the mutex. Three armed timers give three task releases
  // and three self releases.
  std::vector<CXPTaskBase*> tasks;
  int selfRefs = 0;
  Lock();
  if (timerId == kAllTimers) {
    while (!m_timers.empty()) {
      CXPTaskBase* task;
      bool self;
      RemoveEntryLocked(m_timers.getRoot()->key, true, &task, &self);
      if (task != nullptr) tasks.push_back(task);
      selfRefs += self ? 1 : 0;
    }
  } else {
    CXPTaskBase* task;
    bool self;
    RemoveEntryLocked(timerId, true, &task, &self);
    if (task != nullptr) tasks.push_back(task);
    selfRefs += self ? 1 : 0;
  }
  Unlock();
  for (CXPTaskBase* t : tasks) t->Release();
  for (int i = 0; i < selfRefs; ++i) Release();
}

// Returns 1 when the id is no longer armed, which happens when a kill came after the call had left
// the queue, and 0 otherwise.
std::int32_t CXPRealTimer::OnFire(CXPRealTimerArg* arg) {
  const std::uint32_t timerId = arg->m_uTimerId;
  CXPTaskBase* task = nullptr;
  bool self = false;
  Lock();
  auto* node = m_timers.findnode(timerId);
  if (node == nullptr) {
    Unlock();
    XPLOG(3, kTimerTag, "Timer not Exist [%u]", timerId);
    return 1;
  }
  // A one-shot entry goes before `OnTimer` runs, so the handler can arm the same id again without
  // its new entry being erased. No cancel is needed, as the task is the one running now.
  if (node->value.once) RemoveEntryLocked(timerId, /*cancel=*/false, &task, &self);
  CXPTimerBase* sink = m_pSink;
  // The fire is listed while the real timer's lock is still held. `ClearSink` takes that lock
  // first, so a fire either sees a null sink or is in the table before the wait starts.
  if (sink != nullptr && m_pMutex != nullptr) {
    std::lock_guard<std::mutex> g(firing().mu);
    runningFires().emplace_back(this, xpthread_selfid());
  }
  Unlock();
  if (task != nullptr) task->Release();
  // The queued call holds this real timer, so this release is never the last.
  if (self) Release();
  if (sink != nullptr) {
    // The handler may destroy the owner, so `sink` must not be touched after this call.
    sink->OnTimer(timerId);
    if (m_pMutex != nullptr) {
      {
        std::lock_guard<std::mutex> g(firing().mu);
        auto& v = runningFires();
        // Erases a single pair, so a nested fire of the same timer on this thread would leave the
        // outer one listed.
        auto it = std::find(v.begin(), v.end(),
                            std::make_pair<const void*, std::uint32_t>(this, xpthread_selfid()));
        if (it != v.end()) v.erase(it);
      }
      // The condition variable is shared by all real timers, so every waiter is woken and checks
      // for its own.
      firing().cv.notify_all();
    }
  }
  return 0;
}

void CXPRealTimer::ClearSink() {
  Lock();
  m_pSink = nullptr;
  Unlock();
  if (m_pMutex == nullptr) return;  // single-threaded: no fire can be running elsewhere
  // Fires on the calling thread are skipped; otherwise stopping a timer from inside its own
  // `OnTimer` would wait for itself. The caller must not hold a lock that a handler on another
  // thread needs.
  const std::uint32_t self = xpthread_selfid();
  std::unique_lock<std::mutex> g(firing().mu);
  firing().cv.wait(g, [&] {
    for (const auto& [timer, thread] : runningFires()) {
      if (timer == this && thread != self) return false;
    }
    return true;
  });
}

// ---- CXPTimer ----

CXPTimer::CXPTimer(bool threadSafe, CXPTaskBase* task)
    : m_pRealTimer(new CXPRealTimer(threadSafe, this)), m_pTask(task) {
  if (m_pTask != nullptr) m_pTask->AddRef();
}

CXPTimer::~CXPTimer() {
  StopTimers();
  m_pRealTimer->Release();
  if (m_pTask != nullptr) m_pTask->Release();
}

// Rebinding kills the timers armed on the old task. With a null task, the next `SetTimer` binds to
// the calling thread's task.
void CXPTimer::SetTask(CXPTaskBase* task) {
  if (task == m_pTask) return;
  if (m_pTask != nullptr) m_pRealTimer->KillTimer(kAllTimers);
  if (task != nullptr) task->AddRef();
  CXPTaskBase* old = m_pTask;
  m_pTask = task;
  if (old != nullptr) old->Release();
}

void CXPTimer::SetTimer(std::uint32_t intervalMs, std::uint32_t timerId, bool once) {
  if (m_pTask == nullptr) {
    CXPTaskBase* current = xptask_current();
    if (current == nullptr) {
      XPLOG(1, kTimerTag, "SetTimer Fail, Task = NULL");
      return;
    }
    current->AddRef();
    m_pTask = current;
  }
  m_pRealTimer->SetTimer(m_pTask, intervalMs, timerId, once);
}

void CXPTimer::KillTimer(std::uint32_t timerId) {
  // No bound task means nothing was ever armed, or `SetTask` has already killed it.
  if (m_pTask == nullptr) return;
  m_pRealTimer->KillTimer(timerId);
}

void CXPTimer::StopTimers() {
  m_pRealTimer->KillTimer(kAllTimers);
  m_pRealTimer->ClearSink();
}

// ---- CXPTimer_MultiThread ----

CXPTimer_MultiThread::CXPTimer_MultiThread() : m_pRealTimer(new CXPRealTimer(true, this)) {}

CXPTimer_MultiThread::~CXPTimer_MultiThread() {
  StopTimers();
  m_pRealTimer->Release();
}

void CXPTimer_MultiThread::SetTimer(CXPTaskBase* task, std::uint32_t intervalMs,
                                    std::uint32_t timerId, bool once) {
  m_pRealTimer->SetTimer(task, intervalMs, timerId, once);
}

void CXPTimer_MultiThread::KillTimer(std::uint32_t timerId) { m_pRealTimer->KillTimer(timerId); }

void CXPTimer_MultiThread::StopTimers() {
  m_pRealTimer->KillTimer(kAllTimers);
  m_pRealTimer->ClearSink();
}

}  // namespace morvane::av
