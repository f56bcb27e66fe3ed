#include "avbase/common/xptask.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>

#include "avbase/arch/xpthread.h"
#include "avbase/common/fevent.h"
#include "avbase/common/xpcheck.h"
#include "avbase/common/xplog.h"
#include "avbase/common/xputil.h"
#include "platform/Clock.h"

namespace morvane::av {

namespace {
constexpr const char* kTaskTag = "task";
constexpr std::uint32_t kMaxQueuedTasks = 0x7FFFFFFF;
}  // namespace

// ---- CScopeCall ----

CScopeCall::CScopeCall(const CScopeCall& other)
    : m_phost(other.m_phost),
      m_preal(other.m_preal),
      m_thunk(other.m_thunk),
      m_arg(other.m_arg),
      m_prslt(other.m_prslt) {
  std::memcpy(m_call, other.m_call, sizeof(m_call));
  if (m_phost != nullptr) m_phost->AddRef();
  if (m_arg != nullptr) m_arg->AddRef();
}

CScopeCall& CScopeCall::operator=(const CScopeCall& other) {
  if (this == &other) return *this;
  // The new pair is referenced before the old one is released.
  if (other.m_phost != nullptr) other.m_phost->AddRef();
  if (other.m_arg != nullptr) other.m_arg->AddRef();
  CRefCount* oldHost = m_phost;
  CRefCount* oldArg = m_arg;
  m_phost = other.m_phost;
  m_preal = other.m_preal;
  m_thunk = other.m_thunk;
  std::memcpy(m_call, other.m_call, sizeof(m_call));
  m_arg = other.m_arg;
  m_prslt = other.m_prslt;
  if (oldHost != nullptr) oldHost->Release();
  if (oldArg != nullptr) oldArg->Release();
  return *this;
}

CScopeCall::~CScopeCall() {
  CRefCount* host = m_phost;
  CRefCount* arg = m_arg;
  m_phost = nullptr;
  m_arg = nullptr;
  if (host != nullptr) host->Release();
  if (arg != nullptr) arg->Release();
}

std::int32_t CScopeCall::Call() const {
  if (IsEmpty() || !m_phost->IsValid()) return 9;
  std::int32_t result = m_thunk(m_preal, m_call, m_arg);
  if (m_prslt != nullptr) *m_prslt = result;
  return result;
}

// ---- CXPTaskBase ----

CXPTaskBase::CXPTaskBase(const char* name, std::int32_t intervalMs, std::int32_t priorityClass)
    : m_nInterval(intervalMs), m_nPriority(priorityClass), m_name(name) {
  m_ids.insert(0, kInNoList);  // 0 is never handed out
  if (name != nullptr && *name != '\0') {
    XPLOG(3, kTaskTag, "CXPTaskBase[%p], local_context[%p], create[%s], ThreadId[%d]",
          static_cast<void*>(this), static_cast<void*>(&m_ids), name, 0);
  } else {
    XPLOG(3, kTaskTag, "CXPTaskBase[%p], local_context[%p], create[unname], ThreadId[%d]",
          static_cast<void*>(this), static_cast<void*>(&m_ids), 0);
  }
}

CXPTaskBase::~CXPTaskBase() {
  if (m_nRef.load() > 0) {
    xp_contract_failed(kTaskTag, "Do not delete directly, use AddRef and Release instead.");
  }
  EndThreadOnDestruction();
  XPLOG(3, kTaskTag, "CXPTaskBase[%p], local_context[%p], delete[%s], ThreadId[%d]",
        static_cast<void*>(this), static_cast<void*>(&m_ids), m_name.c_str(),
        static_cast<int>(m_threadId.load()));
  // Pending calls release their targets here, with no lock held.
  m_immediate.clear();
  m_delayed.clear();
}

void CXPTaskBase::EndThreadOnDestruction() {
  xpthread* thread;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    thread = m_thread;
    m_thread = nullptr;
  }
  if (thread != nullptr) {
    const bool ownThread = xpthread_selfid() == m_threadId.load();
    if (ownThread && m_bIsStop.load()) {
      // The loop's final release after a stop asked on its own thread (a last user that let go
      // there, or a shared slot's stop record): the designed end of a task from inside. The
      // thread ends itself and frees its own record.
      xpthread_end_self(thread);
      return;
    }
    XPLOG(1, kTaskTag,
          "^^^^^^^^^^^^^ XPTask destructing a running thread, please call CXPTaskBase::Stop "
          "first!!! ^^^^^^^^^^^^^^^^^^^^^");
    if (ownThread) {
      // Its loop ended without a stop (its thread was terminated): it ends itself all the same.
      xpthread_terminate(thread, 0);
    } else {
      if (!m_bIsStop.load()) {
        xp_contract_failed(kTaskTag, "MUST call CXPTaskBase::Stop before Release!!!!");
        RequestStop();
      }
      xpthread_terminate(thread, -1);
    }
  }
}

bool CXPTaskBase::Release() {
  if (m_inLoop.load() && m_nRef.load() == 2 && !m_bIsStop.load()) {
    if (xpthread_selfid() == m_threadId.load()) {
      xp_contract_failed(kTaskTag, "MUST call CXPTaskBase::Stop before release self thread");
    } else {
      xp_contract_failed(kTaskTag, "MUST call CXPTaskBase::Stop before release other thread");
    }
    RequestStop();  // the loop ends and its release frees the task
  }
  return CRefCountSafe::Release();
}

void CXPTaskBase::Wake() {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_wake = true;
  }
  m_cv.notify_all();
  OnWakeSignal();
}

bool CXPTaskBase::TakeWake() {
  std::lock_guard<std::mutex> g(m_mutex);
  const bool woken = m_wake || m_bIsStop.load();
  m_wake = false;
  return woken;
}

void CXPTaskBase::RequestStop() {
  m_bIsStop.store(true);
  Wake();
}

void CXPTaskBase::SetNextTaskIdForTesting(std::uint32_t id) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_nextId = id;
}

std::uint32_t CXPTaskBase::TakeIdLocked(std::uint8_t list) {
  if (m_ids.size() >= kMaxQueuedTasks) {
    XPLOG(1, kTaskTag, "CXPTaskBase[%p], not enough space to place more task!",
          static_cast<void*>(this));
    return 0;
  }
  std::uint32_t id = m_nextId;
  while (m_ids.findnode(id) != nullptr) ++id;  // 0 is in the map, so it is skipped too
  if (!m_ids.insert(id, list)) return 0;
  m_nextId = id + 1;
  return id;
}

void CXPTaskBase::InsertDelayedLocked(TaskNode node) {
  auto* at = m_delayed.head();
  while (at != nullptr && at->value.due <= node.due) at = at->next;
  m_delayed.insert(at, std::move(node));
}

namespace {

// One reference on a task for the length of a scope.
class TaskHold {
 public:
  explicit TaskHold(CXPTaskBase* task) : m_task(task) { m_task->AddRef(); }
  ~TaskHold() { m_task->Release(); }
  TaskHold(const TaskHold&) = delete;
  TaskHold& operator=(const TaskHold&) = delete;

 private:
  CXPTaskBase* m_task;
};

}  // namespace

std::uint32_t CXPTaskBase::PushTask(const CScopeCall& call) {
  if (call.IsEmpty()) {
    XPLOG(1, kTaskTag, "push task illegal argument!");
    return 0;
  }
  // Once the node is queued the task thread may run it at once, and a teardown inside it may
  // release the task before this thread has delivered the wake-up: a reference of the pusher's
  // own keeps the task alive until then.
  TaskHold hold(this);
  std::uint32_t id;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_refusing) return 0;
    id = TakeIdLocked(kInImmediate);
    if (id == 0) return 0;
    TaskNode node;
    node.call = call;
    node.id = id;
    if (m_immediate.push_back(std::move(node)) == nullptr) {
      m_ids.erase(id);
      return 0;
    }
    m_wake = true;
  }
  m_cv.notify_all();
  OnWakeSignal();
  return id;
}

std::uint32_t CXPTaskBase::PushDelayTask(const CScopeCall& call, std::uint64_t delayMs,
                                         std::int32_t repeat) {
  if (call.IsEmpty()) {
    XPLOG(1, kTaskTag, "push delay illegal argument!");
    return 0;
  }
  const std::uint64_t now = xp_gettickcount();
  TaskHold hold(this);  // as in PushTask
  std::uint32_t id;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_refusing) return 0;
    id = TakeIdLocked(kInDelayed);
    if (id == 0) return 0;
    TaskNode node;
    node.call = call;
    node.repeat = repeat;
    node.delay = delayMs;
    node.due = now + delayMs;
    node.id = id;
    InsertDelayedLocked(std::move(node));
    m_wake = true;
  }
  m_cv.notify_all();
  OnWakeSignal();
  return id;
}

bool CXPTaskBase::CancelTask(std::uint32_t taskId) {
  if (taskId == 0) {
    XPLOG(1, kTaskTag, "cancel task illegal argument!");
    return false;
  }
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_cancelled.push_back(taskId);
    m_wake = true;
  }
  m_cv.notify_all();
  OnWakeSignal();
  return true;
}

bool CXPTaskBase::ProcessTasks() {
  const std::uint64_t now = xp_gettickcount();
  // Nodes taken out of the lists die outside the lock: their calls may release anything.
  xpstl::list<TaskNode> dropped;
  bool worked = false;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    for (std::uint32_t id : m_cancelled) {
      auto* entry = m_ids.findnode(id);
      if (entry == nullptr || id == 0) continue;
      xpstl::list<TaskNode>& list = entry->value == kInImmediate ? m_immediate : m_delayed;
      for (auto* n = list.head(); n != nullptr; n = n->next) {
        if (n->value.id == id) {
          list.unlink(n);
          delete n;
          break;
        }
      }
      m_ids.erase(id);
    }
    m_cancelled.clear();
  }
  TaskNode task;
  bool haveImmediate = false;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    if (auto* n = m_immediate.head()) {
      task = n->value;
      m_immediate.remove(n);
      m_ids.erase(task.id);
      haveImmediate = true;
    }
  }
  if (haveImmediate) {
    task.call.Call();
    task = TaskNode();
    worked = true;
  }
  bool haveDelayed = false;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    if (auto* n = m_delayed.head(); n != nullptr && n->value.due <= now) {
      task = n->value;
      m_delayed.remove(n);
      if (task.repeat != 1) m_ids.erase(task.id);
      haveDelayed = true;
    }
  }
  if (haveDelayed) {
    worked = true;
    std::int32_t result = task.call.Call();
    if (task.repeat == 1) {
      if (result == 9) {
        XPLOG(1, kTaskTag,
              "CXPTaskBase[%p], object is not valid anymore for task[%d], just remove it! "
              "please call CancelTask when object destroyed....",
              static_cast<void*>(this), static_cast<int>(task.id));
        std::lock_guard<std::mutex> g(m_mutex);
        m_ids.erase(task.id);
      } else {
        task.due = xp_gettickcount() + task.delay;
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_ids.findnode(task.id) != nullptr) {
          InsertDelayedLocked(task);
        }
      }
    }
  }
  return worked;
}

void CXPTaskBase::WaitIdle() { WaitForWake(/*onProcessClock=*/true); }

bool CXPTaskBase::NextDueLocked(std::uint64_t* dueMs) const {
  const auto* head = m_delayed.head();
  if (head == nullptr) return false;
  *dueMs = head->value.due;
  return true;
}

bool CXPTaskBase::PrepareIdleWait(std::int64_t* untilMs) {
  std::lock_guard<std::mutex> g(m_mutex);
  if (m_wake || m_bIsStop.load()) {
    m_wake = false;
    return false;
  }
  std::uint64_t due = 0;
  *untilMs = NextDueLocked(&due) ? static_cast<std::int64_t>(due) : -1;
  return true;
}

void CXPTaskBase::WaitForWake(bool onProcessClock) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_wake && !m_bIsStop.load()) {
    auto woken = [this] { return m_wake || m_bIsStop.load(); };
    // Asleep until the first delayed task is due or someone posts: a thread with nothing to do
    // does not wake. A post recomputes the due time, since it may have queued an earlier task.
    std::uint64_t due = 0;
    if (!NextDueLocked(&due)) {
      m_cv.wait(lock, woken);
    } else if (onProcessClock) {
      platform::Clock& clock = platform::Clock::process();
      clock.waitUntil(m_cv, lock, platform::Clock::TimePoint(std::chrono::milliseconds(due)),
                      woken);
    } else {
      m_cv.wait_for(lock, std::chrono::milliseconds(m_nInterval), woken);
    }
  }
  m_wake = false;
}

int CXPTaskBase::ThreadProc(void* self) {
  static_cast<CXPTaskBase*>(self)->Runloop();
  return 0;
}

void CXPTaskBase::Runloop() {
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_thread != nullptr; });
  }
  if (xptls_set(kXPSlotTask, this) != 0 ||
      (!m_name.empty() && xpthread_set_name(m_name.c_str()) != 0)) {
    XPLOG(1, kTaskTag, "CXPTaskBase[%p], thread[%d] stop exceptly!", static_cast<void*>(this),
          static_cast<int>(xpthread_selfid()));
    return;
  }
  m_threadId.store(xpthread_selfid());
  XPLOG(3, kTaskTag, "CXPTaskBase[%p], local_context[%p], Runloop[%s], ThreadId[%d]",
        static_cast<void*>(this), static_cast<void*>(&m_ids), m_name.c_str(),
        static_cast<int>(m_threadId.load()));
  OnThreadStart();
  AddRef();
  m_inLoop.store(true);
  for (;;) {
    if (xpthread_should_exit() == 1 || m_bIsStop.load()) break;
    if (ProcessTasks()) continue;
    WaitIdle();
    if (m_nRef.load() == 1 && !m_bIsStop.load()) {
      xp_contract_failed(kTaskTag, "MUST call CXPTaskBase::Stop before release!!!!");
      m_bIsStop.store(true);
    }
  }
  OnThreadStop();
  m_inLoop.store(false);
  xptls_set(kXPSlotTask, nullptr);
  // What is still queued never runs now. Its calls may hold this task (a posted call keeps its
  // task alive until it has run): dropped here, so that the release below can be the last one and
  // the thread is joined, instead of the task and its queue keeping each other, and its ended
  // thread unjoined, until the process exits. A later push is refused for the same reason: the
  // loop never runs again (a stopped task's next start would leave it at once), and a call that
  // waited in its queue for ever would keep the task and what the call holds alive.
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_refusing = true;
  }
  TakeQueued();
  Release();  // may delete this task; nothing touches it afterwards
}

bool CXPTaskBase::Start() {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_thread != nullptr || m_starting) {
      XPLOG(2, kTaskTag, "CXPTaskBase[%p], call_ThreadId[%d], aready started!",
            static_cast<void*>(this), static_cast<int>(xpthread_selfid()));
      return false;
    }
    m_starting = true;
  }
  xpthread* thread = xpthread_create(&CXPTaskBase::ThreadProc, this, m_nPriority);
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_starting = false;
    m_thread = thread;
  }
  m_cv.notify_all();
  return thread != nullptr;
}

bool CXPTaskBase::Stop() {
  xpthread* thread;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    thread = m_thread;
  }
  if (thread == nullptr) {
    XPLOG(2, kTaskTag, "CXPTaskBase[%p], call_ThreadId[%d] has not started yet!",
          static_cast<void*>(this), static_cast<int>(xpthread_selfid()));
    return false;
  }
  RequestStop();
  if (xpthread_selfid() == m_threadId.load()) {
    XPLOG(3, kTaskTag, "CXPTaskBase::Stop self!");
    return true;
  }
  if (xpthread_terminate(thread, -1) != 0) {
    XPLOG(1, kTaskTag, "CXPTaskBase::Stop terminate thread failed!");
  } else {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_thread == thread) m_thread = nullptr;
  }
  return true;
}

bool CXPTaskBase::DropQueued() {
  if (m_inLoop.load()) return false;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_refusing = true;
  }
  TakeQueued();
  return true;
}

void CXPTaskBase::TakeQueued() {
  xpstl::list<TaskNode> immediate;
  xpstl::list<TaskNode> delayed;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    immediate.swap(m_immediate);
    delayed.swap(m_delayed);
    m_ids.clear();
    m_ids.insert(0, kInNoList);
    m_cancelled.clear();
  }
  // The nodes go here, outside the lock.
}

bool CXPTaskBase::IsTaskThread() const { return xpthread_selfid() == m_threadId.load(); }

bool CXPTaskBase::IsRunning() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_thread != nullptr && !m_bIsStop.load();
}

// ---- CXPTaskIO ----

CXPTaskIO::CXPTaskIO(const char* name, std::int32_t intervalMs, std::int32_t priorityClass)
    : CXPTaskBase(name, intervalMs, priorityClass),
      m_table(fevent_table_create()),
      m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CXPTaskIO::~CXPTaskIO() {
  // The loop must be over before the table and the wake descriptor go.
  EndThreadOnDestruction();
  // Registrations still present are dropped without their release functions.
  fevent_table_destroy(m_table);
  m_table = nullptr;
  if (m_wakeFd >= 0) ::close(m_wakeFd);
  m_wakeFd = -1;
}

void CXPTaskIO::OnWakeSignal() {
  if (m_wakeFd < 0) return;
  const std::uint64_t one = 1;
  // A full counter (never in practice) already wakes the poll; nothing to do on failure.
  [[maybe_unused]] const ssize_t w = ::write(m_wakeFd, &one, sizeof one);
}

bool CXPTaskIO::ProcessTasks() {
  assert(IsTaskThread() && "CXPTaskIO pass off its task thread");
  const bool worked = CXPTaskBase::ProcessTasks();
  m_waitedInPass = false;
  if (m_table == nullptr || fevent_count(m_table) == 0) return worked;
  if (worked) {
    fevent_dispatch_until(m_table, -1, 0);
    return true;
  }
  m_waitedInPass = true;
  // Without a wake descriptor a post could not end a long poll: the short classic pass.
  if (m_wakeFd < 0) return fevent_dispatch(m_table) > 0;
  // Nothing ran: this pass's look at the sockets is the thread's idle sleep, until a socket is
  // ready, a registration's deadline or the first delayed task is due, or another thread posts
  // (a post between PrepareIdleWait and the poll has written the wake descriptor: nothing is
  // lost). One poll per wake-up, and none while there is nothing to do.
  std::int64_t until = 0;
  const bool sleep = PrepareIdleWait(&until);
  if (!sleep) until = 0;
  bool woken = false;
  const int fired = fevent_dispatch_until(m_table, m_wakeFd, until, &woken);
  // Read (one read empties the counter) only when the poll saw it written: a write after the
  // poll keeps the next poll from sleeping, so nothing is lost, and a pass woken by a socket
  // costs no extra read.
  std::uint64_t count = 0;
  if (woken) (void)!::read(m_wakeFd, &count, sizeof count);
  if (sleep) TakeWake();
  return fired > 0;
}

void CXPTaskIO::WaitIdle() {
  assert(IsTaskThread() && "CXPTaskIO idle wait off its task thread");
  if (m_waitedInPass) {
    m_waitedInPass = false;
    return;
  }
  // Descriptors registered by this pass's tasks: the next pass's poll is the wait.
  if (m_table != nullptr && fevent_count(m_table) != 0) return;
  WaitForWake(/*onProcessClock=*/true);
}

// ---- the calling thread's task ----

CXPTaskBase* xptask_current() { return static_cast<CXPTaskBase*>(xptls_get(kXPSlotTask)); }

std::uint32_t xptask_push(const CScopeCall& call) {
  CXPTaskBase* task = xptask_current();
  if (task == nullptr) {
    XPLOG(1, kTaskTag, "push task illegal argument!");
    errno = EINVAL;
    return 0;
  }
  return task->PushTask(call);
}

std::uint32_t xptask_push_delay(const CScopeCall& call, std::uint64_t delayMs,
                                std::int32_t repeat) {
  CXPTaskBase* task = xptask_current();
  if (task == nullptr) {
    XPLOG(1, kTaskTag, "push delay illegal argument!");
    errno = EINVAL;
    return 0;
  }
  return task->PushDelayTask(call, delayMs, repeat);
}

bool xptask_cancel(std::uint32_t taskId) {
  CXPTaskBase* task = xptask_current();
  if (task == nullptr) {
    XPLOG(1, kTaskTag, "cancel task illegal argument!");
    errno = EINVAL;
    return false;
  }
  return task->CancelTask(taskId);
}

CXPTaskBase* xptask_new(const char* name, std::int32_t intervalMs) {
  return new CXPTaskBase(name, intervalMs, 1);
}

fevent_table* xptask_current_event_table() {
  auto* io = dynamic_cast<CXPTaskIO*>(xptask_current());
  return io != nullptr ? io->GetEventTable() : nullptr;
}

}  // namespace morvane::av
