#include "avbase/common/AVWorkerThreadTaskSchedule.h"

#include <chrono>
#include <memory>
#include <thread>

#include "avbase/arch/xpthread.h"
#include "avbase/common/GlobalObjectTable.h"
#include "avbase/common/xptask.h"

namespace morvane::av {

namespace {

// Releases the keep-alive reference when the closure holding it goes.
struct WorkerScheduleKeepAlive {
  explicit WorkerScheduleKeepAlive(AVWorkerThreadTaskSchedule* s) : schedule(s) {}
  ~WorkerScheduleKeepAlive() {
    if (schedule != nullptr) schedule->Release();
  }
  WorkerScheduleKeepAlive(const WorkerScheduleKeepAlive&) = delete;
  WorkerScheduleKeepAlive& operator=(const WorkerScheduleKeepAlive&) = delete;
  AVWorkerThreadTaskSchedule* schedule;
};

}  // namespace

AVWorkerThreadTaskSchedule::AVWorkerThreadTaskSchedule() {
  // The thread records its id when its loop starts: wait for it (bounded), so that the
  // same-thread test never mistakes a started worker for a missing one.
  for (int i = 0; i < 2000 && m_task && m_task->GetThreadId() == 0 && m_task->IsRunning(); ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

AVWorkerThreadTaskSchedule::~AVWorkerThreadTaskSchedule() {
  // Closures still queued on the worker are discarded; the thread handle goes back with the
  // member (the manager stops the thread when it was the last user).
  DetachAsynCalls();
  std::lock_guard<std::mutex> lock(m_lock);
  m_objects.clear();
}

bool AVWorkerThreadTaskSchedule::GetInstance(AVWorkerThreadTaskSchedule** out) {
  return GetGlobalObject<AVWorkerThreadTaskSchedule>(kGlobalSlotWorkerThreadTaskSchedule, out);
}

bool AVWorkerThreadTaskSchedule::RegisterObject(AVMultiThreadObjectBase* object) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_objects.insert(object);
  return true;
}

void AVWorkerThreadTaskSchedule::UnregisterObject(AVMultiThreadObjectBase* object) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_objects.erase(object);
}

bool AVWorkerThreadTaskSchedule::IsRegistered(AVMultiThreadObjectBase* object) {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_objects.count(object) != 0;
}

std::uint32_t AVWorkerThreadTaskSchedule::GetThreadId() const {
  return m_task ? m_task->GetThreadId() : 0;
}

bool AVWorkerThreadTaskSchedule::IsOnThread() const {
  std::uint32_t id = GetThreadId();
  return id != 0 && id == xpthread_selfid();
}

void AVWorkerThreadTaskSchedule::PostTask(AVMultiThreadObjectBase* object, const CScopeCall& call) {
  if (IsOnThread()) {
    RunTaskInternal(object, call);  // inline: its lookup drops an unregistered object's call
    return;
  }
  if (!IsRegistered(object)) return;
  AVWorkerThreadTaskSchedule* keepAlive = TryAddRef(this);
  RunTask(object, call, keepAlive);
  if (keepAlive != nullptr) keepAlive->Release();
}

void AVWorkerThreadTaskSchedule::PostTaskAsync(AVMultiThreadObjectBase* object,
                                               const CScopeCall& call) {
  if (!IsRegistered(object)) return;
  QueueOnWorker("RunTaskInternal", object, call, TryAddRef(this), true);
}

void AVWorkerThreadTaskSchedule::RunTask(AVMultiThreadObjectBase* object, const CScopeCall& call,
                                         AVWorkerThreadTaskSchedule* keepAlive) {
  if (IsOnThread()) {
    RunTaskInternal(object, call);
    return;
  }
  if (keepAlive != nullptr) keepAlive->AddRef();  // the closure's own
  QueueOnWorker("RunTask", object, call, keepAlive, false);
}

void AVWorkerThreadTaskSchedule::QueueOnWorker(const char* name, AVMultiThreadObjectBase* object,
                                               const CScopeCall& call,
                                               AVWorkerThreadTaskSchedule* keepAlive,
                                               bool internal) {
  auto hold = std::make_shared<WorkerScheduleKeepAlive>(keepAlive);
  // No worker thread: the call is dropped with its references.
  if (!m_task) return;
  CScopeCall hop = MakeAsynCall(name, [this, object, call, hold, internal] {
    if (internal) {
      RunTaskInternal(object, call);
    } else {
      RunTask(object, call, nullptr);
    }
  });
  m_task->PushTask(hop);
}

void AVWorkerThreadTaskSchedule::RunTaskInternal(AVMultiThreadObjectBase* object,
                                                 const CScopeCall& call) {
  if (!IsRegistered(object)) return;
  if (object->CanRunTask(call)) call.Call();
}

}  // namespace morvane::av
