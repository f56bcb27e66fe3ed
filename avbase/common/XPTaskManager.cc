#include "avbase/common/XPTaskManager.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <set>
#include <vector>

#include "avbase/arch/xpthread.h"
#include "avbase/common/GlobalObjectTable.h"
#include "avbase/common/xptask.h"

namespace morvane::av {

namespace {

struct TaskSlotInfo {
  const char* name;
  std::int32_t idlePauseMs;
  std::int32_t priorityClass;
};

constexpr TaskSlotInfo kTaskSlots[XPTaskManager::kSlotCount] = {
    {"sdk_task_default", 10, 1},
    {"sdk_task_muxer", 5, 1},
};

std::atomic<bool> g_failNextTaskStart{false};

// Every manager alive, for the process's end, which reaches them after the global table is gone;
// once it has stopped their slots, none hands out a thread any more. Never destroyed: a task
// thread may end a manager while a library's `exit` runs the static destructors.
struct ManagerRegistry {
  std::mutex mu;
  std::set<XPTaskManager*> managers;  // guarded by mu
  bool ended = false;                 // guarded by mu
};

ManagerRegistry& Managers() {
  static ManagerRegistry* const registry = new ManagerRegistry;
  return *registry;
}

// Signalled by the stop record once the thread has asked itself to stop.
struct StopSignal {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

// The references a queued "StopTask" record holds until it is run or dropped.
struct StopTaskRefs {
  StopTaskRefs(XPTaskManager* m, CXPTaskBase* t) : manager(m), task(t) {
    manager->AddRef();
    task->AddRef();
  }
  ~StopTaskRefs() {
    task->Release();
    manager->Release();
  }
  XPTaskManager* manager;
  CXPTaskBase* task;
};

}  // namespace

XPTaskManager::XPTaskManager() {
  ManagerRegistry& r = Managers();
  std::lock_guard<std::mutex> lock(r.mu);
  r.managers.insert(this);
}

XPTaskManager::~XPTaskManager() {
  {
    ManagerRegistry& r = Managers();
    std::lock_guard<std::mutex> lock(r.mu);
    r.managers.erase(this);
  }
  DetachAsynCalls();
  for (std::uint32_t slot = 0; slot < kSlotCount; ++slot) {
    CXPTaskBase* task = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      task = m_tasks[slot];
      m_tasks[slot] = nullptr;
    }
    if (task == nullptr) continue;
    // Left running at teardown: stop it (joined from here, or ended by itself on its own thread).
    task->Stop();
    task->Release();
  }
}

bool XPTaskManager::GetInstance(XPTaskManager** out) {
  return GetGlobalObject<XPTaskManager>(kGlobalSlotXPTaskManager, out);
}

bool XPTaskManager::GetTask(std::uint32_t slot, CXPTaskBase** out) {
  if (slot >= kSlotCount || out == nullptr) return false;
  ManagerRegistry& r = Managers();
  std::lock_guard<std::mutex> ending(r.mu);
  if (r.ended) return false;
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_users[slot].fetch_add(1) + 1 != 1) {
    if (m_tasks[slot] == nullptr) {  // earlier users hold no thread
      m_users[slot].fetch_sub(1);
      return false;
    }
    m_tasks[slot]->AddRef();
    *out = m_tasks[slot];
    return true;
  }
  const TaskSlotInfo& info = kTaskSlots[slot];
  auto* task = new CXPTaskBase(info.name, info.idlePauseMs, info.priorityClass);
  const bool started = !g_failNextTaskStart.exchange(false) && task->Start();
  if (!started) {
    m_users[slot].fetch_sub(1);
    task->Release();
    return false;
  }
  m_tasks[slot] = task;  // the creation reference becomes the table's
  task->AddRef();
  *out = task;
  return true;
}

void XPTaskManager::ReleaseTask(std::uint32_t slot) {
  if (slot >= kSlotCount) return;
  CXPTaskBase* task = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_users[slot].fetch_sub(1) - 1 != 0) return;
    task = m_tasks[slot];
    m_tasks[slot] = nullptr;  // the table's reference moves to this call
  }
  if (task == nullptr) return;
  StopTask(this, task);
  task->Release();
}

void XPTaskManager::StopTask(XPTaskManager* manager, CXPTaskBase* task) {
  if (task == nullptr) return;
  if (xpthread_selfid() == task->GetThreadId()) {
    task->Stop();  // the loop ends after the current pass
    return;
  }
  auto signal = std::make_shared<StopSignal>();
  std::uint32_t queued = 0;
  if (manager != nullptr) {
    auto refs = std::make_shared<StopTaskRefs>(manager, task);
    CScopeCall call = manager->MakeAsynCall("StopTask", [refs, signal] {
      XPTaskManager::StopTask(refs->manager, refs->task);
      std::lock_guard<std::mutex> lock(signal->mu);
      signal->done = true;
      signal->cv.notify_all();
    });
    queued = task->PushTask(call);
  }
  if (queued != 0 && MainThreadHelp::GetInstance()->GetMainThreadId() == xpthread_selfid()) {
    // On the main loop: never wait. Work queued before the record may itself wait for the main
    // loop (a hop there and back), which a wait here would never let run. The record stops the
    // loop from its own thread, which then ends and frees itself.
    return;
  }
  if (queued != 0) {
    // Until the record ran, or the loop ended without it (stopped by someone else).
    std::unique_lock<std::mutex> lock(signal->mu);
    while (!signal->done && task->IsRunning()) {
      signal->cv.wait_for(lock, std::chrono::milliseconds(20));
    }
  }
  // Joins the thread (its loop has ended, or ends now when the record could not be queued).
  task->Stop();
}

bool XPTaskManager::DrainForProcessEnd(std::chrono::milliseconds bound) {
  // Reached without the global table, which may be gone already (its users keep the manager).
  XPTaskManager* manager = nullptr;
  {
    ManagerRegistry& r = Managers();
    std::lock_guard<std::mutex> lock(r.mu);
    for (XPTaskManager* m : r.managers) {
      manager = TryAddRef(m);
      if (manager != nullptr) break;
    }
  }
  if (manager == nullptr) return true;
  const auto until = std::chrono::steady_clock::now() + bound;
  CXPTaskBase* tasks[kSlotCount] = {};
  {
    std::lock_guard<std::mutex> lock(manager->m_lock);
    for (std::uint32_t slot = 0; slot < kSlotCount; ++slot) {
      tasks[slot] = manager->m_tasks[slot];
      if (tasks[slot] != nullptr) tasks[slot]->AddRef();
    }
  }
  bool drained = true;
  for (CXPTaskBase* task : tasks) {
    if (task == nullptr) continue;
    if (xpthread_selfid() != task->GetThreadId()) {
      auto signal = std::make_shared<StopSignal>();
      CScopeCall marker = manager->MakeAsynCall("DrainForProcessEnd", [signal] {
        std::lock_guard<std::mutex> lock(signal->mu);
        signal->done = true;
        signal->cv.notify_all();
      });
      if (task->PushTask(marker) != 0) {
        std::unique_lock<std::mutex> lock(signal->mu);
        // Real time: the process's end is bounded whatever clock a test installed.
        while (!signal->done && task->IsRunning() && std::chrono::steady_clock::now() < until) {
          signal->cv.wait_for(lock, std::chrono::milliseconds(20));
        }
        drained = drained && (signal->done || !task->IsRunning());
      }
    }
    task->Release();
  }
  manager->Release();
  return drained;
}

void XPTaskManager::StopSlotsForProcessEnd() {
  std::vector<CXPTaskBase*> tasks;
  {
    ManagerRegistry& r = Managers();
    std::lock_guard<std::mutex> lock(r.mu);
    r.ended = true;
    for (XPTaskManager* manager : r.managers) {
      std::lock_guard<std::mutex> slots(manager->m_lock);
      for (std::uint32_t slot = 0; slot < kSlotCount; ++slot) {
        if (manager->m_tasks[slot] == nullptr) continue;
        tasks.push_back(manager->m_tasks[slot]);  // the table's reference moves here
        manager->m_tasks[slot] = nullptr;
      }
    }
  }
  for (CXPTaskBase* task : tasks) {
    if (task == nullptr) continue;
    if (xpthread_selfid() != task->GetThreadId()) {
      task->Stop();  // joins
      // What was queued after the drain (a timer's next round, a late post) never runs now; its
      // targets go here, since a target holding this slot would otherwise keep both alive.
      task->DropQueued();
    }
    task->Release();
  }
}

std::int32_t XPTaskManager::GetUserCountForTesting(std::uint32_t slot) {
  return slot < kSlotCount ? m_users[slot].load() : 0;
}

void XPTaskManager::FailNextStartForTesting() { g_failNextTaskStart = true; }

CXPTaskShared::CXPTaskShared(std::uint32_t slot) : m_slot(slot) {
  XPTaskManager* manager = nullptr;
  if (!XPTaskManager::GetInstance(&manager)) return;
  m_manager = manager;
  CXPTaskBase* task = nullptr;
  if (m_manager->GetTask(slot, &task)) m_task = task;
}

CXPTaskShared::~CXPTaskShared() {
  if (m_manager != nullptr) {
    // Only a counted hold gives its slot back.
    if (m_task != nullptr) m_manager->ReleaseTask(m_slot);
    m_manager->Release();
  }
  if (m_task != nullptr) m_task->Release();
}

}  // namespace morvane::av
