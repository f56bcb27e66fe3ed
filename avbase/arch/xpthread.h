#pragma once
// The lowest layer of the audio/video base library: mutexes, read-write locks, signalled-state
// events, threads with a termination protocol, and per-thread slots.
//
// C-style contract: functions answer 0 or an errno value (also left in `errno`), or a pointer
// that is null on failure; a null object argument logs "illegal argument!" and answers EINVAL.
// Nothing here throws.
//
// Thread ids are kernel thread ids (`gettid`), so every 32-bit id the stack stores is unique
// among live threads.
//
// Per-thread slots: one process-wide table of at most 1024 slot numbers. Numbers at or above
// 0x80000000 are the library's own:
//   0x80000000  the thread's name (C string, not owned)
//   0x80000001  the thread's own `xpthread` record
//   0x80000002  the task thread object (`CXPTaskBase`) running on this thread
// User slots are the non-negative numbers.
//
// Thread record lifetime: a record lives until the first terminator has joined the thread (it
// then frees it), until the thread exits after terminating itself, or, for a thread that was
// joined with `xpthread_join`, until a later `xpthread_terminate` on it. A second terminator
// waiting on the record keeps it alive until its wait ends, so it never reads a freed record.

#include <pthread.h>

#include <chrono>
#include <cstdint>

namespace morvane::av {

// ---- mutexes and read-write locks (tag "lock") ----
using xpmutex_t = pthread_mutex_t;
struct xprwlock;

xpmutex_t* xpmutex_init(xpmutex_t* storage);
int xpmutex_destroy(xpmutex_t* mutex);
int xpmutex_trylock(xpmutex_t* mutex);
int xpmutex_lock(xpmutex_t* mutex);
int xpmutex_unlock(xpmutex_t* mutex);

xprwlock* xprwlock_create();
int xprwlock_destroy(xprwlock* lock);
int xprwlock_tryrdlock(xprwlock* lock);
int xprwlock_rdlock(xprwlock* lock);
int xprwlock_trywrlock(xprwlock* lock);
int xprwlock_wrlock(xprwlock* lock);
int xprwlock_unlock(xprwlock* lock);

// A mutex made with its owner and destroyed with it.
class CXPLock {
 public:
  CXPLock();
  virtual ~CXPLock();
  CXPLock(const CXPLock&) = delete;
  CXPLock& operator=(const CXPLock&) = delete;

  int Lock();
  int Unlock();

 private:
  xpmutex_t m_mutex;
  xpmutex_t* m_pmutex = nullptr;  // null when initialisation failed
};

// ---- events (tag "event") ----
// Timed waits run on the process clock (`platform::Clock::process()`), so a clock jump neither
// stalls nor fires them, and tests move them with a manual clock.
struct xpevent;

xpevent* xpevent_create(bool manualReset, bool initialState);
int xpevent_destroy(xpevent* event);
int xpevent_set(xpevent* event);
int xpevent_set_all(xpevent* event);
int xpevent_is_set(xpevent* event);
int xpevent_reset(xpevent* event);
int xpevent_wait(xpevent* event);
// -1 waits without limit; otherwise ETIMEDOUT once `ms` have passed.
int xpevent_timed_wait(xpevent* event, std::int64_t ms);

// ---- threads and per-thread slots (tag "thread") ----
struct xpthread;
using xpthread_routine = int (*)(void* arg);

inline constexpr std::int32_t kXPSlotThreadName = static_cast<std::int32_t>(0x80000000u);
inline constexpr std::int32_t kXPSlotThreadRecord = static_cast<std::int32_t>(0x80000001u);
inline constexpr std::int32_t kXPSlotTask = static_cast<std::int32_t>(0x80000002u);
inline constexpr int kXPSlotCapacity = 1024;

// Threads are joined by their owner's terminate or join; a thread that terminated itself is
// joined by the next thread start or by `xpthread_wait_all_ended`, never detached.
//
// Priority class 0 asks for the minimum of scheduling policy 0, 1 for the midpoint, any other
// value for the maximum (no effect under Linux's default policy).
xpthread* xpthread_create(xpthread_routine routine, void* arg, int priorityClass);
int xpthread_terminate(xpthread* thread, std::int64_t ms);
// The calling thread, the one `thread` runs, ends by itself (as `xpthread_terminate` on its own
// thread, which logs that call as a misuse): it leaves its routine when it will and is joined
// later. EINVAL when `thread` is not the caller's.
int xpthread_end_self(xpthread* thread);
int xpthread_join(xpthread* thread);
// The process's end: waits at most `bound` (real time) until every thread started here has left
// its routine, then joins those that ended themselves. True when none still runs.
bool xpthread_wait_all_ended(std::chrono::milliseconds bound);
// From now on `xpthread_create` refuses (ECANCELED): the process's end is over.
void xpthread_refuse_new();
// Threads started here whose routine has not returned.
int xpthread_running_count();
int xpthread_should_exit();
int xpthread_is_terminating(xpthread* thread);
// The calling thread's kernel thread id.
std::uint32_t xpthread_selfid();
// The id the thread stored when it started (0 before).
std::uint32_t xpthread_id(xpthread* thread);
int xpthread_set_name(const char* name);
const char* xpthread_get_name();
// Whether the record has not been freed yet (compares the address only).
bool xpthread_liveForTesting(xpthread* thread);
// The priority value `xpthread_create` asks for a class.
int xpthread_priority_for_class(int priorityClass);

int xptls_set(std::int32_t slot, void* value);
int xptls_set_user(std::int32_t slot, void* value);
void* xptls_get(std::int32_t slot);

}  // namespace morvane::av
