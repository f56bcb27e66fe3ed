#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "avbase/arch/xpthread.h"
#include "avbase/common/AVBaseEnd.h"
#include "avbase/common/xpcheck.h"
#include "avbase/common/xplog.h"
#include "platform/Clock.h"
#include "platform/RunningThreads.h"
#include "platform/SerialQueue.h"

namespace morvane::av {

namespace {

int threadFail(const char* tag, int err) {
  if (err == EINVAL) XPLOG(1, tag, "illegal argument!");
  errno = err;
  return err;
}

int passErrno(int rc) {
  if (rc != 0) errno = rc;
  return rc;
}

}  // namespace

// ---- mutexes ----

xpmutex_t* xpmutex_init(xpmutex_t* storage) {
  if (storage == nullptr) {
    XPLOG(1, "lock", "illegal argument!");
    return nullptr;
  }
  int rc = pthread_mutex_init(storage, nullptr);
  if (rc != 0) {
    XPLOG(1, "lock", "faile to init mutex object!");
    errno = rc;
    return nullptr;
  }
  return storage;
}

int xpmutex_destroy(xpmutex_t* m) {
  return m == nullptr ? threadFail("lock", EINVAL) : passErrno(pthread_mutex_destroy(m));
}
int xpmutex_trylock(xpmutex_t* m) {
  return m == nullptr ? threadFail("lock", EINVAL) : passErrno(pthread_mutex_trylock(m));
}
int xpmutex_lock(xpmutex_t* m) {
  return m == nullptr ? threadFail("lock", EINVAL) : passErrno(pthread_mutex_lock(m));
}
int xpmutex_unlock(xpmutex_t* m) {
  return m == nullptr ? threadFail("lock", EINVAL) : passErrno(pthread_mutex_unlock(m));
}

struct xprwlock {
  pthread_rwlock_t lock;
};

xprwlock* xprwlock_create() {
  auto* l = static_cast<xprwlock*>(std::malloc(sizeof(xprwlock)));
  if (l == nullptr) return nullptr;
  int rc = pthread_rwlock_init(&l->lock, nullptr);
  if (rc != 0) {
    XPLOG(1, "lock", "faile to init rwlock object!");
    std::free(l);
    errno = rc;
    return nullptr;
  }
  return l;
}

int xprwlock_destroy(xprwlock* l) {
  if (l == nullptr) return threadFail("lock", EINVAL);
  int rc = pthread_rwlock_destroy(&l->lock);
  if (rc != 0) {
    XPLOG(1, "lock", "faile to destroy rwlock object!");
    return passErrno(rc);
  }
  std::free(l);
  return 0;
}

#define XP_RWLOCK_OP(name, call)                                                  \
  int name(xprwlock* l) {                                                         \
    return l == nullptr ? threadFail("lock", EINVAL) : passErrno(call(&l->lock)); \
  }
XP_RWLOCK_OP(xprwlock_tryrdlock, pthread_rwlock_tryrdlock)
XP_RWLOCK_OP(xprwlock_rdlock, pthread_rwlock_rdlock)
XP_RWLOCK_OP(xprwlock_trywrlock, pthread_rwlock_trywrlock)
XP_RWLOCK_OP(xprwlock_wrlock, pthread_rwlock_wrlock)
XP_RWLOCK_OP(xprwlock_unlock, pthread_rwlock_unlock)
#undef XP_RWLOCK_OP

CXPLock::CXPLock() { m_pmutex = xpmutex_init(&m_mutex); }

CXPLock::~CXPLock() {
  if (m_pmutex != nullptr) xpmutex_destroy(m_pmutex);
}

int CXPLock::Lock() { return xpmutex_lock(m_pmutex); }
int CXPLock::Unlock() { return xpmutex_unlock(m_pmutex); }

// ---- events ----

struct xpevent {
  std::mutex mu;
  std::condition_variable cv;
  bool manualReset = false;
  bool signalled = false;  // guarded by mu
};

xpevent* xpevent_create(bool manualReset, bool initialState) {
  auto* e = new (std::nothrow) xpevent;
  if (e == nullptr) {
    XPLOG(1, "event", "out of memory!");
    errno = ENOMEM;
    return nullptr;
  }
  e->manualReset = manualReset;
  e->signalled = initialState;
  return e;
}

int xpevent_destroy(xpevent* e) {
  if (e == nullptr) return threadFail("event", EINVAL);
  delete e;
  return 0;
}

int xpevent_set(xpevent* e) {
  if (e == nullptr) return threadFail("event", EINVAL);
  std::lock_guard<std::mutex> g(e->mu);
  e->signalled = true;
  // Waiters on the manual clock share the condition with the clock's observer: wake all, the
  // ones that lose the race for an auto-reset state wait again.
  e->cv.notify_all();
  return 0;
}

int xpevent_set_all(xpevent* e) { return xpevent_set(e); }

int xpevent_is_set(xpevent* e) {
  if (e == nullptr) return threadFail("event", EINVAL);
  std::lock_guard<std::mutex> g(e->mu);
  return e->signalled ? 1 : 0;
}

int xpevent_reset(xpevent* e) {
  if (e == nullptr) return threadFail("event", EINVAL);
  std::lock_guard<std::mutex> g(e->mu);
  e->signalled = false;
  return 0;
}

int xpevent_wait(xpevent* e) { return xpevent_timed_wait(e, -1); }

int xpevent_timed_wait(xpevent* e, std::int64_t ms) {
  if (e == nullptr) return threadFail("event", EINVAL);
  std::unique_lock<std::mutex> lock(e->mu);
  if (ms == -1) {
    e->cv.wait(lock, [e] { return e->signalled; });
  } else {
    platform::Clock& clock = platform::Clock::process();
    auto deadline = clock.now() + std::chrono::milliseconds(std::max<std::int64_t>(ms, 0));
    if (!clock.waitUntil(e->cv, lock, deadline, [e] { return e->signalled; })) {
      errno = ETIMEDOUT;
      return ETIMEDOUT;
    }
  }
  if (!e->manualReset) e->signalled = false;
  return 0;
}

// ---- per-thread slots ----

namespace {

struct SlotEntry {
  std::int32_t slot;
  int index;  // position in each thread's value array
};

struct SlotStore {
  std::mutex mu;
  SlotEntry entries[kXPSlotCapacity];  // sorted by slot, guarded by mu
  int count = 0;                       // guarded by mu
};

SlotStore& slotStore() {
  static SlotStore* store = new SlotStore;  // lives for the whole process
  return *store;
}

thread_local void* tSlotValues[kXPSlotCapacity];

// Index of `slot` in the sorted table, or the insertion point encoded as -(pos + 1).
int findSlot(const SlotStore& s, std::int32_t slot) {
  int lo = 0, hi = s.count;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (s.entries[mid].slot < slot) {
      lo = mid + 1;
    } else if (s.entries[mid].slot > slot) {
      hi = mid;
    } else {
      return mid;
    }
  }
  return -(lo + 1);
}

}  // namespace

int xptls_set(std::int32_t slot, void* value) {
  SlotStore& s = slotStore();
  int index;
  {
    std::lock_guard<std::mutex> g(s.mu);
    int pos = findSlot(s, slot);
    if (pos >= 0) {
      index = s.entries[pos].index;
    } else {
      if (s.count >= kXPSlotCapacity) {
        errno = ENOMEM;
        return ENOMEM;
      }
      pos = -pos - 1;
      std::copy_backward(s.entries + pos, s.entries + s.count, s.entries + s.count + 1);
      index = s.count;  // indexes are handed out in order and never reused
      s.entries[pos] = SlotEntry{slot, index};
      ++s.count;
    }
  }
  tSlotValues[index] = value;
  return 0;
}

int xptls_set_user(std::int32_t slot, void* value) {
  if (slot < 0) {
    errno = ERANGE;
    return ERANGE;
  }
  return xptls_set(slot, value);
}

void* xptls_get(std::int32_t slot) {
  SlotStore& s = slotStore();
  int index;
  {
    std::lock_guard<std::mutex> g(s.mu);
    int pos = findSlot(s, slot);
    if (pos < 0) return nullptr;
    index = s.entries[pos].index;
  }
  return tSlotValues[index];
}

// ---- threads ----

struct xpthread {
  pthread_t handle{};
  std::atomic<std::uint32_t> tid{0};
  std::atomic<int> terminating{0};
  xpevent* done = nullptr;  // manual reset; set when the routine has returned
  std::atomic<bool> selfDetached{false};
  std::atomic<bool> joinClaimed{false};  // one caller joins (or the thread detaches itself)
  std::atomic<bool> joined{false};
  xpthread_routine routine = nullptr;
  void* arg = nullptr;
  // Guarded by the record registry's mutex: the owner's handle, the running thread and every
  // call in flight each hold one use; the last use frees the record.
  int uses = 0;
  bool ownerReleased = false;
};

namespace {

struct RecordRegistry {
  std::mutex mu;
  std::condition_variable allEnded;    // signalled when `running` drops to 0
  std::unordered_set<xpthread*> live;  // guarded by mu
  int running = 0;                     // threads whose routine has not returned; guarded by mu
  bool refusing = false;               // the process's end is over; guarded by mu
  // Threads that ended themselves (terminated from their own routine): nobody else holds them,
  // so the next thread start or the process's end joins them. Guarded by mu.
  std::vector<pthread_t> endedByThemselves;
};

RecordRegistry& records() {
  static RecordRegistry* r = new RecordRegistry;  // threads may still run at exit
  return *r;
}

bool acquireRecord(xpthread* t) {
  RecordRegistry& r = records();
  std::lock_guard<std::mutex> g(r.mu);
  if (r.live.count(t) == 0) return false;
  ++t->uses;
  return true;
}

void releaseUse(xpthread* t, bool owner) {
  RecordRegistry& r = records();
  bool free = false;
  {
    std::lock_guard<std::mutex> g(r.mu);
    if (owner) {
      if (t->ownerReleased) return;
      t->ownerReleased = true;
    }
    if (--t->uses == 0) {
      r.live.erase(t);
      free = true;
    }
  }
  if (free) {
    xpevent_destroy(t->done);
    delete t;
  }
}

std::uint32_t kernelTid() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

// Joins the threads that ended themselves (not the caller: it has not ended).
void joinEndedByThemselves() {
  RecordRegistry& r = records();
  std::vector<pthread_t> ended;
  {
    std::lock_guard<std::mutex> g(r.mu);
    ended.swap(r.endedByThemselves);
  }
  for (pthread_t handle : ended) {
    if (pthread_equal(handle, pthread_self())) continue;
    pthread_join(handle, nullptr);  // it has left its routine: returns at once or nearly
  }
}

void* threadEntry(void* p) {
  auto* t = static_cast<xpthread*>(p);
  // Unnamed here: the routine names its thread.
  std::optional<platform::RunningThread> running(std::in_place, std::string());
  t->tid.store(kernelTid());
  int result = xptls_set(kXPSlotThreadRecord, t);
  if (result == 0) result = t->routine(t->arg);
  running.reset();  // what follows touches only the record
  t->terminating.store(1);
  xptls_set(kXPSlotThreadRecord, nullptr);
  xpevent_set_all(t->done);
  RecordRegistry& r = records();
  {
    std::lock_guard<std::mutex> g(r.mu);
    if (t->selfDetached.load()) r.endedByThemselves.push_back(pthread_self());
    if (--r.running == 0) r.allEnded.notify_all();
  }
  if (t->selfDetached.load()) releaseUse(t, /*owner=*/true);
  releaseUse(t, /*owner=*/false);
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(result));
}

}  // namespace

int xpthread_priority_for_class(int priorityClass) {
  int lo = sched_get_priority_min(0);
  int hi = sched_get_priority_max(0);
  if (priorityClass == 0) return lo;
  if (priorityClass == 1) return (lo + hi) / 2;
  return hi;
}

xpthread* xpthread_create(xpthread_routine routine, void* arg, int priorityClass) {
  if (routine == nullptr) {
    threadFail("thread", EINVAL);
    return nullptr;
  }
  if (!RegisterAVBaseEnd()) {
    threadFail("thread", ECANCELED);  // the process's end is over
    return nullptr;
  }
  auto* t = new (std::nothrow) xpthread;
  if (t == nullptr) return nullptr;
  t->routine = routine;
  t->arg = arg;
  t->done = xpevent_create(true, false);
  if (t->done == nullptr) {
    delete t;
    return nullptr;
  }
  t->uses = 2;  // the owner's handle and the running thread
  joinEndedByThemselves();
  {
    RecordRegistry& r = records();
    std::lock_guard<std::mutex> g(r.mu);
    if (r.refusing) {
      xpevent_destroy(t->done);
      delete t;
      threadFail("thread", ECANCELED);
      return nullptr;
    }
    r.live.insert(t);
    ++r.running;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  sched_param param{};
  param.sched_priority = xpthread_priority_for_class(priorityClass);
  pthread_attr_setschedparam(&attr, &param);
  int rc = pthread_create(&t->handle, &attr, threadEntry, t);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    {
      RecordRegistry& r = records();
      std::lock_guard<std::mutex> g(r.mu);
      r.live.erase(t);
      if (--r.running == 0) r.allEnded.notify_all();
    }
    xpevent_destroy(t->done);
    delete t;
    errno = rc;
    return nullptr;
  }
  return t;
}

namespace {

// The calling thread, whose record `t` is (with a use held), ends by itself.
void endSelf(xpthread* t) {
  t->terminating.store(1);
  bool expected = false;
  // Nobody joins a thread that ends itself: it frees its record on exit, and the next thread
  // start or the process's end joins it.
  if (t->joinClaimed.compare_exchange_strong(expected, true)) t->selfDetached.store(true);
  releaseUse(t, false);
}

}  // namespace

int xpthread_end_self(xpthread* t) {
  if (t == nullptr) return threadFail("thread", EINVAL);
  if (!acquireRecord(t)) return threadFail("thread", EINVAL);
  if (!pthread_equal(pthread_self(), t->handle)) {
    releaseUse(t, false);
    return threadFail("thread", EINVAL);
  }
  endSelf(t);
  return 0;
}

int xpthread_terminate(xpthread* t, std::int64_t ms) {
  if (t == nullptr) return threadFail("thread", EINVAL);
  if (!acquireRecord(t)) return 0;  // already freed: the thread is gone
  if (pthread_equal(pthread_self(), t->handle)) {
    // Its own thread: nothing can be waited for or joined here. (A thread that means to end
    // itself calls xpthread_end_self.)
    XPLOG(1, "thread",
          "^^^^^^^^^^^^^^^^^^ xpthread_terminate try to kill self!!!! "
          "^^^^^^^^^^^^^^^^^^^^^^^^^^^^^");
    endSelf(t);
    return 0;
  }
  t->terminating.store(1);
  bool expected = false;
  if (t->joinClaimed.compare_exchange_strong(expected, true)) {
    // This caller joins the thread (it may also have finished on its own) and frees the record.
    XPLOG(3, "thread",
          "^^^^^^^^^^^^^^^^^^ xpthread_terminate thread terminate by other "
          "^^^^^^^^^^^^^^^^^^^^^^^^^^^^^");
    int rc = pthread_join(t->handle, nullptr);
    if (rc != 0) {
      XPLOG(1, "thread",
            "^^^^^^^^^^^^^^^^^^ xpthread_terminate join failed^^^^^^^^^^^^^^^^^^^^^^^^^^^^^");
      t->joinClaimed.store(false);
      releaseUse(t, false);
      return passErrno(rc);
    }
    t->joined.store(true);
    XPLOG(3, "thread",
          "^^^^^^^^^^^^^^^^^^ xpthread_terminate thread terminate by other, join returned "
          "^^^^^^^^^^^^^^^^^^^^^^^^^^^^^");
    releaseUse(t, true);
    releaseUse(t, false);
    return 0;
  }
  if (t->joined.load()) {
    // Joined earlier through xpthread_join: nothing runs any more, the record goes.
    releaseUse(t, true);
    releaseUse(t, false);
    return 0;
  }
  XPLOG(1, "thread",
        "^^^^^^^^^^^^^^^^^^ xpthread_terminate thread already terminating !!!! "
        "^^^^^^^^^^^^^^^^^^^^^^^^^^^^^");
  // Another caller joins, or the thread detached itself: wait for the routine to return.
  xpevent_timed_wait(t->done, ms);
  releaseUse(t, false);
  return 0;
}

int xpthread_join(xpthread* t) {
  if (t == nullptr) return threadFail("thread", EINVAL);
  if (!acquireRecord(t)) return threadFail("thread", ESRCH);
  if (pthread_equal(pthread_self(), t->handle)) {
    releaseUse(t, false);
    errno = EDEADLK;
    return EDEADLK;
  }
  bool expected = false;
  if (!t->joinClaimed.compare_exchange_strong(expected, true)) {
    int rc = t->joined.load() ? 0 : EINVAL;
    releaseUse(t, false);
    return passErrno(rc);
  }
  int rc = pthread_join(t->handle, nullptr);
  if (rc == 0) {
    t->joined.store(true);
  } else {
    t->joinClaimed.store(false);
  }
  releaseUse(t, false);
  return passErrno(rc);
}

bool xpthread_wait_all_ended(std::chrono::milliseconds bound) {
  RecordRegistry& r = records();
  bool ended;
  {
    std::unique_lock<std::mutex> g(r.mu);
    // Real time: this wait is the process's end, bounded whatever clock a test installed.
    ended = r.allEnded.wait_for(g, bound, [&r] { return r.running == 0; });
  }
  joinEndedByThemselves();
  return ended;
}

void xpthread_refuse_new() {
  RecordRegistry& r = records();
  std::lock_guard<std::mutex> g(r.mu);
  r.refusing = true;
}

int xpthread_running_count() {
  RecordRegistry& r = records();
  std::lock_guard<std::mutex> g(r.mu);
  return r.running;
}

int xpthread_should_exit() {
  auto* t = static_cast<xpthread*>(xptls_get(kXPSlotThreadRecord));
  if (t == nullptr) return threadFail("thread", EINVAL);
  return t->terminating.load();
}

int xpthread_is_terminating(xpthread* t) {
  if (t == nullptr) return threadFail("thread", EINVAL);
  return t->terminating.load();
}

bool xpthread_liveForTesting(xpthread* t) {
  RecordRegistry& r = records();
  std::lock_guard<std::mutex> g(r.mu);
  return r.live.count(t) != 0;
}

namespace {

// The calling thread's kernel id, asked once per thread (it is a system call) and kept; 0 until
// asked. A forked child's only thread has a new id: the fork handler forgets the parent's.
thread_local std::uint32_t tSelfId = 0;

void forgetSelfIdInChild() { tSelfId = 0; }

}  // namespace

std::uint32_t xpthread_selfid() {
  if (tSelfId == 0) {
    static const bool forkHandler = (pthread_atfork(nullptr, nullptr, &forgetSelfIdInChild), true);
    (void)forkHandler;
    tSelfId = kernelTid();
  }
  return tSelfId;
}

std::uint32_t xpthread_id(xpthread* t) { return t == nullptr ? 0 : t->tid.load(); }

int xpthread_set_name(const char* name) {
  int rc = xptls_set(kXPSlotThreadName, const_cast<char*>(name));
  if (rc == 0 && name != nullptr) platform::setCurrentThreadName(name);
  return rc;
}

const char* xpthread_get_name() { return static_cast<const char*>(xptls_get(kXPSlotThreadName)); }

}  // namespace morvane::av
