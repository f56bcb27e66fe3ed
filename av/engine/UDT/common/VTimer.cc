/*
 * Runs repeating timers, either on a thread of its own or by passing them to a provider. SetTimer
 * and KillTimer only change records under m_lock; the loop in Run applies those changes at the
 * start of a pass, collects the due ids under the lock and calls OnTimer after releasing it. An
 * event cuts the wait between passes short when a timer is added or the host stops. Stopping needs
 * the flag first, then the event, then the join.
 */
#include "av/engine/UDT/common/VTimer.h"

#include <chrono>

#include "av/engine/UDT/common/UDTBase.h"
#include "platform/Clock.h"
#include "platform/RunningThreads.h"

namespace morvane::av::udtns {

VThread::VThread() { UDT_LOG(kUDTLogDebug, "VThread", "VThread create"); }

VThread::~VThread() {
  // A derived class stops its thread before its own members go; this only catches a forgotten
  // join so the process does not terminate.
  if (m_thread.joinable()) {
    if (m_thread.get_id() == std::this_thread::get_id()) {
      m_thread.detach();  // destroyed from its own Run: it ends when Run returns
    } else {
      m_thread.join();
    }
  }
  UDT_LOG(kUDTLogDebug, "VThread", "VThread free");
}

bool VThread::StartThread() {
  UDT_LOG(kUDTLogDebug, "VThread", "VThread start");
  // A thread whose Run has returned stays joinable until it is joined, and still counts as started
  // here.
  if (m_thread.joinable()) return true;
  try {
    m_thread = std::thread([this] {
      platform::RunningThread running("udt timer");
      Run();
      UDT_LOG(kUDTLogDebug, "VThread", "VThread run end");
    });
  } catch (...) {
    return false;
  }
  return true;
}

void VThread::StopThread() {
  UDT_LOG(kUDTLogDebug, "VThread", "VThread stop1");
  // A thread cannot join itself, so a call from inside Run returns without waiting.
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
  UDT_LOG(kUDTLogDebug, "VThread", "VThread stop2");
}

VTimer::VTimer() : m_pEvent(VEventCreate(false, false)) {}

VTimer::~VTimer() {
  Shutdown();
  VEventDestroy(m_pEvent);
  UDT_LOG(kUDTLogDebug, "VTimer", "VTimer free");
}

void VTimer::Shutdown() {
  bool wasRunning;
  {
    VAutoLock lock(m_lock);
    UDT_LOG(kUDTLogDebug, "VTimer", "VTimer free stop:%d", m_bStopped ? 1 : 0);
    wasRunning = !m_bStopped;
    m_bStopped = true;
  }
  VEventSet(m_pEvent);
  // Joined after m_lock is released, because Run needs that lock to see the stop flag.
  if (wasRunning || IsThreadRunning()) StopThread();
}

void VTimer::SetTimer(std::uint32_t intervalMs, std::uint32_t id) {
  std::uint32_t wait;
  std::size_t pending, active;
  {
    VAutoLock lock(m_lock);
    UDT_LOG(kUDTLogDebug, "VTimer", "VTimer SetTimer1 stop:%d uid:%u", m_bStopped ? 1 : 0, id);
    // Stamped with the current tick, so the first firing comes one full interval from now.
    m_pending.push_back(Task{id, intervalMs, GetTickCount(), 1});
    // Interval 7 is below the initial 10 and makes the wait 3; interval 1 gives 0, raised to 1
    // below. The wait is never lengthened again.
    if (m_uWaitInterval > intervalMs) m_uWaitInterval = intervalMs / 2;
    if (m_uWaitInterval == 0) m_uWaitInterval = 1;
    // The new thread blocks on m_lock until this scope ends, so it finds the flag already cleared.
    // If no thread could be made, the record stays pending and the next SetTimer tries again.
    if (m_bStopped) m_bStopped = !StartThread();
    wait = m_uWaitInterval;
    pending = m_pending.size();
    active = m_active.size();
  }
  VEventSet(m_pEvent);
  UDT_LOG(kUDTLogDebug, "VTimer",
          "VTimer SetTimer2 stop:%d uid:%u timeouttick:%u raw_size:%zu task_size:%zu", 0, id, wait,
          pending, active);
}

void VTimer::KillTimer(std::uint32_t id) {
  VAutoLock lock(m_lock);
  UDT_LOG(kUDTLogDebug, "VTimer", "VTimer KillTimer stop:%d size:%zu", m_bStopped ? 1 : 0,
          m_pending.size());
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    if (it->id == id) {
      UDT_LOG(kUDTLogDebug, "VTimer", "VTimer kill %u", id);
      it = m_pending.erase(it);
    } else {
      ++it;
    }
  }
  auto found = m_active.find(id);
  if (found != m_active.end()) {
    // Only marked here; ProcessTask erases it in the next pass. An id the current pass has already
    // collected still gets that one call.
    found->second.state = 3;
    UDT_LOG(kUDTLogDebug, "VTimer", "VTimer kill %u", id);
  }
  UDT_LOG(kUDTLogDebug, "VTimer", "VTimer KillTimer stop:%d uId:%u size:%zu", m_bStopped ? 1 : 0,
          id, m_active.size());
}

// Caller holds m_lock.
void VTimer::ProcessTask() {
  // Pending records go in before killed ones are swept, so a timer killed and then set again
  // replaces its state 3 record and survives.
  if (!m_pending.empty()) {
    std::vector<Task> taken;
    taken.swap(m_pending);
    for (Task& t : taken) {
      t.state = 2;
      if (m_active.erase(t.id) != 0) UDT_LOG(kUDTLogDebug, "VTimer", "VTimer kill %u", t.id);
      m_active[t.id] = t;
    }
  }
  for (auto it = m_active.begin(); it != m_active.end();) {
    if (it->second.state == 3) {
      UDT_LOG(kUDTLogDebug, "VTimer", "VTimer kill %u", it->first);
      it = m_active.erase(it);
    } else {
      ++it;
    }
  }
}

void VTimer::Run() {
  std::vector<std::uint32_t> due;
  for (;;) {
    std::uint32_t wait;
    std::uint32_t now;
    const std::int64_t passStartMs = platform::Clock::process().nowMs();
    {
      VAutoLock lock(m_lock);
      if (m_bStopped) break;
      ProcessTask();
      now = GetTickCount();
      due.clear();
      for (auto& [id, task] : m_active) {
        // Unsigned subtraction stays right when the tick wraps: last 0xFFFFFFF0 and now 0x10 give
        // 32.
        if (task.state == 2 && now - task.lastFire >= task.interval) {
          due.push_back(id);
          // Counting restarts from now, so missed periods do not pile up: interval 20, last 100
          // and a pass at 165 fire once, then not before 185.
          task.lastFire = now;
        }
      }
      wait = m_uWaitInterval;
    }
    // Fired outside the lock so OnTimer may set or kill timers.
    for (std::uint32_t id : due) {
      {
        VAutoLock lock(m_lock);
        // Leaves only the firing loop; the next pass sees the flag and ends the thread.
        if (m_bStopped) break;
      }
      OnTimer(id);
    }
    {
      std::lock_guard<std::mutex> lock(m_passMutex);
      m_bPassDone = true;
      m_uLastPassTick = now;
    }
    m_passCond.notify_all();
    VEventTimedWaitFrom(m_pEvent, passStartMs, wait);
  }
}

std::uint32_t VTimer::GetWaitIntervalForTesting() {
  VAutoLock lock(m_lock);
  return m_uWaitInterval;
}

std::size_t VTimer::ActiveTaskCountForTesting() {
  VAutoLock lock(m_lock);
  return m_active.size();
}

std::uint32_t VTimer::ActiveIntervalForTesting(std::uint32_t id) {
  VAutoLock lock(m_lock);
  auto it = m_active.find(id);
  return it == m_active.end() ? 0 : it->second.interval;
}

std::size_t VTimer::PendingCountForTesting() {
  VAutoLock lock(m_lock);
  return m_pending.size();
}

bool VTimer::WaitForPassAtForTesting(std::uint32_t tick, std::uint32_t maxMs) {
  std::unique_lock<std::mutex> lock(m_passMutex);
  // The signed difference keeps the comparison right across a tick wrap.
  return m_passCond.wait_for(lock, std::chrono::milliseconds(maxMs), [&] {
    return m_bPassDone && static_cast<std::int32_t>(m_uLastPassTick - tick) >= 0;
  });
}

VXPTimer::VXPTimer(IUDTTimerProvider* provider) : m_pProvider(provider) {
  UDT_LOG(kUDTLogDebug, "VXPTimer", "VXPTimer create");
}

VXPTimer::~VXPTimer() { UDT_LOG(kUDTLogDebug, "VXPTimer", "VXPTimer free"); }

void VXPTimer::SetTimer(std::uint32_t intervalMs, std::uint32_t id) {
  if (m_pProvider != nullptr) m_pProvider->SetTimer(intervalMs, id);
  UDT_LOG(kUDTLogDebug, "VXPTimer", "VXPTimer ms:%u, id:%u", intervalMs, id);
}

void VXPTimer::KillTimer(std::uint32_t id) {
  if (m_pProvider != nullptr) m_pProvider->KillTimer(id);
  UDT_LOG(kUDTLogDebug, "VXPTimer", "VXPTimer id:%u", id);
}

}  // namespace morvane::av::udtns
