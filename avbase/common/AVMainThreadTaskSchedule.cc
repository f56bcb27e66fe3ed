#include "avbase/common/AVMainThreadTaskSchedule.h"

#include "avbase/common/GlobalObjectTable.h"
#include "avbase/common/MainThreadTask.h"

namespace morvane::av {

namespace {

// A queued hop: the object, a copy of the call and the keep-alive reference on the schedule,
// released when the record goes (after it ran, or unrun with its queue). One allocation with
// its `CAsynCallArg`, none for the captures.
struct tag_ac_AVMainThreadTaskScheduleRunTask : tag_ac_base {
  ~tag_ac_AVMainThreadTaskScheduleRunTask() override {
    if (keepAlive != nullptr) keepAlive->Release();
  }
  AVMultiThreadObjectBase* object = nullptr;
  CScopeCall call;
  AVMainThreadTaskSchedule* keepAlive = nullptr;
  bool internal = false;  // PostTaskAsync: straight to RunTaskInternal
};

}  // namespace

AVMainThreadTaskSchedule::AVMainThreadTaskSchedule() { MainThreadHelp::GetInstance()->Init(); }

AVMainThreadTaskSchedule::~AVMainThreadTaskSchedule() {
  DetachAsynCalls();  // closures still queued for the schedule are discarded
  std::lock_guard<std::mutex> lock(m_lock);
  m_objects.clear();
}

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
  if (IsOnMainThread()) {
    // Inline: one lookup (an unregistered object's call is dropped there), no copy, no
    // keep-alive (the caller holds the schedule, and nothing here touches it after the call).
    RunTaskInternal(object, call);
    return;
  }
  if (!IsRegistered(object)) return;
  AVMainThreadTaskSchedule* keepAlive = TryAddRef(this);
  RunTask(object, call, keepAlive);
  if (keepAlive != nullptr) keepAlive->Release();
}

void AVMainThreadTaskSchedule::PostTaskAsync(AVMultiThreadObjectBase* object,
                                             const CScopeCall& call) {
  if (!IsRegistered(object)) return;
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
  auto* closure = new tag_ac_AVMainThreadTaskScheduleRunTask;
  closure->m_szMethod = name;
  closure->m_pInvoker = &AVMainThreadTaskSchedule::RunQueued;
  closure->object = object;
  closure->call = call;
  closure->keepAlive = keepAlive;
  closure->internal = internal;
  CScopeCall hop = BindAsynCall(closure);
  // A false answer (no main loop yet) drops the call with its references.
  MainThreadHelp::GetInstance()->PostTask(hop);
}

void AVMainThreadTaskSchedule::RunQueued(tag_ac_base* closure) {
  auto* hop = static_cast<tag_ac_AVMainThreadTaskScheduleRunTask*>(closure);
  auto* self = static_cast<AVMainThreadTaskSchedule*>(static_cast<CAsynCall*>(hop->m_pTarget));
  if (hop->internal) {
    self->RunTaskInternal(hop->object, hop->call);
  } else {
    self->RunTask(hop->object, hop->call, nullptr);
  }
}

void AVMainThreadTaskSchedule::RunTaskInternal(AVMultiThreadObjectBase* object,
                                               const CScopeCall& call) {
  if (!IsRegistered(object)) return;
  if (object->CanRunTask(call)) call.Call();
}

}  // namespace morvane::av
