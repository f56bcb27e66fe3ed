#pragma once
// The execution model of the audio/video stack: bound calls (`CScopeCall`) run in order on a
// named task thread (`CXPTaskBase`); `CXPTaskIO` adds the descriptor event table to the loop.
//
// A task thread's loop, one pass:
//   1. apply the cancellations recorded since the last pass;
//   2. run at most one immediate task;
//   3. run at most one delayed task whose due time (read at the start of the pass) has come;
//      a repeating one is re-armed at its delay after the end of its call, under the same id,
//      unless its call answered 9 (its target is gone);
// and loops at once while passes run tasks. When idle it sleeps until the first delayed task is
// due on the process clock (`platform::Clock::process()`) or a task is posted, cancelled or a
// stop asked, so a thread with nothing to do does not wake. The interval is the thread's
// configured period; it does not set how often an idle thread looks. Calls run with no lock held,
// so a task may push, delay or cancel tasks of its own thread.
//
// Task ids are increasing, skip ids still queued and are never 0 (0 means "no task").
//
// Lifetime: the creator holds the first reference; the loop holds one while it runs. The owner
// calls `Stop` before releasing its last reference: from another thread `Stop` ends the loop
// and joins the thread; on the task's own thread it only asks the loop to end after the current
// pass. Releasing a running task without `Stop` is a contract failure (debug builds stop; release
// builds stop the task, whose loop then ends and frees it).
//
// Thread safety: PushTask, PushDelayTask, CancelTask, IsRunning, GetName from any thread.
// Start and Stop from the owner. Everything the loop runs runs on the task thread, one at a time.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <type_traits>
#include <vector>

#include "avbase/common/RefCount.h"
#include "avbase/common/xpstl.h"
#include "avbase/common/xpstream.h"

namespace morvane::av {

struct xpthread;
struct fevent_table;

// A call of a member function `int32_t (T::*)(A*)` on an object, kept alive by a counted target
// that also answers whether the call may still be made. Copying references target and argument.
class CScopeCall {
 public:
  CScopeCall() = default;
  template <typename T, typename A>
  CScopeCall(CRefCount* host, T* real, std::int32_t (T::*call)(A*), A* arg,
             std::int32_t* result = nullptr)
      : m_phost(host), m_preal(real), m_thunk(&Thunk<T, A>), m_arg(arg), m_prslt(result) {
    static_assert(sizeof(call) <= sizeof(m_call), "member function pointer too large");
    static_assert(std::is_base_of_v<CRefCount, A>, "argument must be reference counted");
    std::memcpy(m_call, &call, sizeof(call));
    if (m_phost != nullptr) m_phost->AddRef();
    if (m_arg != nullptr) m_arg->AddRef();
  }
  CScopeCall(const CScopeCall& other);
  CScopeCall& operator=(const CScopeCall& other);
  ~CScopeCall();

  bool IsEmpty() const { return m_phost == nullptr || m_thunk == nullptr; }
  // 9 without calling when the target answers invalid (or the record is empty); otherwise the
  // member function's result, also stored through the result destination.
  std::int32_t Call() const;

  CRefCount* m_phost = nullptr;
  void* m_preal = nullptr;
  std::int32_t (*m_thunk)(void* real, const unsigned char* call, CRefCount* arg) = nullptr;
  alignas(void*) unsigned char m_call[2 * sizeof(void*)] = {};
  CRefCount* m_arg = nullptr;
  std::int32_t* m_prslt = nullptr;

 private:
  template <typename T, typename A>
  static std::int32_t Thunk(void* real, const unsigned char* call, CRefCount* arg) {
    std::int32_t (T::*fn)(A*);
    std::memcpy(&fn, call, sizeof(fn));
    return (static_cast<T*>(real)->*fn)(static_cast<A*>(arg));
  }
};

class CXPTaskBase : public CRefCountSafe {
 public:
  // `name` may be null. Priority class as for xpthread_create.
  CXPTaskBase(const char* name, std::int32_t intervalMs, std::int32_t priorityClass);
  ~CXPTaskBase() override;

  bool Release() override;
  virtual bool ProcessTasks();
  virtual void OnThreadStart() {}
  virtual void OnThreadStop() {}
  virtual void Runloop();

  bool Start();
  bool Stop();
  bool IsRunning();

  // 0 on failure.
  std::uint32_t PushTask(const CScopeCall& call);
  // `repeat` 1 repeats every delay (measured from the end of the previous call); any other
  // value runs once.
  std::uint32_t PushDelayTask(const CScopeCall& call, std::uint64_t delayMs, std::int32_t repeat);
  // Takes effect at the start of the next pass; a task already taken out still runs.
  bool CancelTask(std::uint32_t taskId);
  // Once the loop has ended (after `Stop` joined it), for good: the calls still queued, delayed
  // ones too, are dropped as the destructor would drop them, their targets released with no lock
  // held, so a target that holds this task back is not kept alive by it; every later push is
  // refused (0), so a release that would queue its own deletion here does it on its caller's
  // thread. False (and nothing dropped) while the loop still runs.
  bool DropQueued();
  const char* GetName() const { return m_name.c_str(); }
  // The task thread's id once its loop runs, 0 before.
  std::uint32_t GetThreadId() const { return m_threadId.load(); }
  bool IsInLoopForTesting() const { return m_inLoop.load(); }
  void SetNextTaskIdForTesting(std::uint32_t id);

 protected:
  // Waits until the first delayed task is due, or until a post or a stop.
  virtual void WaitIdle();
  // Waits until the first delayed task is due on the process clock (or up to the interval of
  // real time), or until woken; without delayed tasks only a wake ends it.
  void WaitForWake(bool onProcessClock);
  // Before an idle wait made elsewhere than on m_cv: false (and the wake taken) when a wake is
  // pending or a stop asked, so the loop looks again at once; otherwise true with the first
  // delayed task's due tick in `untilMs` (-1 without one).
  bool PrepareIdleWait(std::int64_t* untilMs);
  void Wake();
  // Called after every wake-up signal (a post, a cancel, a stop), on the signalling thread,
  // outside the task mutex: a loop that sleeps elsewhere than on m_cv is woken here too.
  virtual void OnWakeSignal() {}
  // Under the task mutex's protection: takes the pending wake (true) or reports none.
  bool TakeWake();
  // Called first by each destructor: ends a thread still recorded (see the lifetime rules).
  void EndThreadOnDestruction();
  // True on the thread running this task's loop (never before the loop starts).
  bool IsTaskThread() const;

  std::int32_t m_nInterval;
  std::mutex m_mutex;  // the task mutex: guards everything below up to m_thread
  std::condition_variable m_cv;

 private:
  struct TaskNode {
    CScopeCall call;
    std::int32_t repeat = 0;
    std::uint64_t delay = 0;
    std::uint64_t due = 0;
    std::uint32_t id = 0;
  };
  enum : std::uint8_t { kInNoList = 0, kInImmediate = 1, kInDelayed = 2 };

  static int ThreadProc(void* self);
  // Under m_mutex: a free id entered into the id map, or 0 when the map is full.
  std::uint32_t TakeIdLocked(std::uint8_t list);
  void InsertDelayedLocked(TaskNode node);
  // Under m_mutex: the due tick of the first delayed task, false without one.
  bool NextDueLocked(std::uint64_t* dueMs) const;
  void RequestStop();
  // Drops every queued call (their targets released outside the lock), as the loop's end does
  // with what it leaves: a queued call may hold this task, which would then never go.
  void TakeQueued();

  std::int32_t m_nPriority;
  xp::strutf8 m_name;
  xpstl::list<TaskNode> m_immediate;              // guarded by m_mutex
  xpstl::list<TaskNode> m_delayed;                // by due time; guarded by m_mutex
  std::vector<std::uint32_t> m_cancelled;         // guarded by m_mutex
  xpstl::map<std::uint32_t, std::uint8_t> m_ids;  // id -> list holding it; guarded by m_mutex
  std::uint32_t m_nextId = 1;                     // guarded by m_mutex
  bool m_wake = false;                            // guarded by m_mutex
  bool m_starting = false;                        // guarded by m_mutex
  bool m_refusing = false;  // set by DropQueued and the loop's end; guarded by m_mutex
  xpthread* m_thread = nullptr;                   // guarded by m_mutex
  std::atomic<std::uint32_t> m_threadId{0};
  std::atomic<bool> m_bIsStop{false};
  std::atomic<bool> m_inLoop{false};
};

// A task thread that also drives a descriptor event table. While the table holds descriptors,
// the idle wait is the table's real-time wait, so socket events are seen on any clock.
class CXPTaskIO : public CXPTaskBase {
 public:
  CXPTaskIO(const char* name, std::int32_t intervalMs, std::int32_t priorityClass);
  ~CXPTaskIO() override;

  bool ProcessTasks() override;
  fevent_table* GetEventTable() const { return m_table; }

 protected:
  // With descriptors registered the idle pass's poll (over them and the wake descriptor) was
  // the wait, so a socket's data or a post ends it at once.
  void WaitIdle() override;
  void OnWakeSignal() override;

 private:
  fevent_table* m_table;
  int m_wakeFd = -1;            // eventfd: written by OnWakeSignal, drained after each idle poll
  bool m_waitedInPass = false;  // task thread only (asserted where it is touched)
};

// The calling thread's task (null off task threads) and shortcuts to it.
CXPTaskBase* xptask_current();
std::uint32_t xptask_push(const CScopeCall& call);
std::uint32_t xptask_push_delay(const CScopeCall& call, std::uint64_t delayMs, std::int32_t repeat);
bool xptask_cancel(std::uint32_t taskId);
// A new task (priority class 1), not started; the caller owns the first reference.
CXPTaskBase* xptask_new(const char* name, std::int32_t intervalMs);
// The event table of the current CXPTaskIO thread, or null.
fevent_table* xptask_current_event_table();

}  // namespace morvane::av
