/*
 * Runs calls on the main thread on behalf of registered objects, and drops a call whose object is
 * no longer registered when its turn comes. Posting checks the registry, then either runs the call
 * directly or queues a closure on the main loop, where the registry is checked again. A queued
 * closure carries a reference to the schedule, and `m_lock` guards the set of objects but is not
 * held while a call runs.
 */
#include "av/client/AVMainThreadTaskSchedule.h"

#include "av/client/GlobalObjectTable.h"
#include "av/client/MainThreadTask.h"

namespace morvane::av {

namespace {

// Releases the keep-alive reference when the closure holding it goes.
struct ScheduleKeepAlive {
  explicit ScheduleKeepAlive(AVMainThreadTaskSchedule* s) : schedule(s) {}
  ~ScheduleKeepAlive() {
    if (schedule != nullptr) schedule->Release();
  }
  // A copy would release the same reference twice.
  ScheduleKeepAlive(const ScheduleKeepAlive&) = delete;
  ScheduleKeepAlive& operator=(const ScheduleKeepAlive&) = delete;
  AVMainThreadTaskSchedule* schedule;
};

}  // namespace

AVMainThreadTaskSchedule::AVMainThreadTaskSchedule() { MainThreadHelp::GetInstance()->Init(); }

AVMainThreadTaskSchedule::~AVMainThreadTaskSchedule() {
  DetachAsynCalls();  // closures still queued for the schedule are discarded
  std::lock_guard<std::mutex> lock(m_lock);
  m_objects.clear();
}

// The caller owns a reference on success and has to release it.
bool AVMainThreadTaskSchedule::GetInstance(AVMainThreadTaskSchedule** out) {
  return GetGlobalObject<AVMainThreadTaskSchedule>(kGlobalSlotMainThreadTaskSchedule, out);
}

bool AVMainThreadTaskSchedule::IsOnThread() const { return IsOnMainThread(); }

bool AVMainThreadTaskSchedule::RegisterObject(AVMultiThreadObjectBase* object) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_objects.insert(object);
  return true;
}

void AVMainThreadTaskSchedule::UnregisterObject(AVMultiThreadObjectBase* object) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_objects.erase(object);
}

bool AVMainThreadTaskSchedule::IsRegistered(AVMultiThreadObjectBase* object) {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_objects.count(object) != 0;
}

void AVMainThreadTaskSchedule::PostTask(AVMultiThreadObjectBase* object, const CScopeCall& call) {
  if (!IsRegistered(object)) return;
  // Keeps the schedule alive while the call runs, since the call itself may drop other references
  // to it. On the main thread the call has finished when this returns; elsewhere it is queued.
  AVMainThreadTaskSchedule* keepAlive = TryAddRef(this);
  RunTask(object, call, keepAlive);
  if (keepAlive != nullptr) keepAlive->Release();
}

void AVMainThreadTaskSchedule::PostTaskAsync(AVMultiThreadObjectBase* object,
                                             const CScopeCall& call) {
  if (!IsRegistered(object)) return;
  // Queues even on the main thread, so the call never runs inside the caller. The new reference
  // passes to the closure, so nothing is released here.
  QueueOnMain("RunTaskInternal", object, call, TryAddRef(this), true);
}

void AVMainThreadTaskSchedule::RunTask(AVMultiThreadObjectBase* object, const CScopeCall& call,
                                       AVMainThreadTaskSchedule* keepAlive) {
  if (IsOnMainThread()) {
    RunTaskInternal(object, call);
    return;
  }
  if (keepAlive != nullptr) keepAlive->AddRef();  // the closure's own
  QueueOnMain("RunTask", object, call, keepAlive, false);
}

void AVMainThreadTaskSchedule::QueueOnMain(const char* name, AVMultiThreadObjectBase* object,
                                           const CScopeCall& call,
                                           AVMainThreadTaskSchedule* keepAlive, bool internal) {
  // Shared, so that copies of the closure hold one reference between them, released when the last
  // copy goes, whether or not it ran.
  auto hold = std::make_shared<ScheduleKeepAlive>(keepAlive);
  CScopeCall hop = MakeAsynCall(name, [this, object, call, hold, internal] {
    if (internal) {
      RunTaskInternal(object, call);
    } else {
      // Passes no keep-alive because `hold` already covers the run; on the main thread `RunTask`
      // goes straight to the call.
      RunTask(object, call, nullptr);
    }
  });
  // A false answer (no main loop yet) drops the call with its references.
  MainThreadHelp::GetInstance()->PostTask(hop);
}

void AVMainThreadTaskSchedule::RunTaskInternal(AVMultiThreadObjectBase* object,
                                               const CScopeCall& call) {
  // The object may have unregistered while the call was queued, so the pointer is only a lookup
  // key until this check passes. The lock is free again before the call, which may therefore
  // register objects or post more work.
  if (!IsRegistered(object)) return;
  if (object->CanRunTask(call)) call.Call();
}

}  // namespace morvane::av
