#pragma once
// The main-thread task schedule (slot 2 of the global object table) and the objects bound to it.
//
// Objects that receive calls on the main thread contain an `AVMultiThreadObject` over the
// schedule: it registers itself at construction and unregisters at destruction. A call posted
// for an object runs on the main thread only while the object is registered: the schedule checks
// when the call is posted and again when it runs, so a call to an object destroyed in between is
// dropped silently. `PostTask` runs the call at once when the caller is on the main thread;
// `PostTaskAsync` always queues it behind the main thread's current work.
//
// Thread safety: every operation from any thread. The schedule's lock covers only the
// registered set; posted calls run without it, so a call may post, register or unregister.

#include <cstdint>
#include <mutex>
#include <set>

#include "avbase/common/AVObject.h"
#include "avbase/common/AsynCall.h"
#include "avbase/common/xptask.h"

namespace morvane::av {

class AVMultiThreadObjectBase {
 public:
  virtual ~AVMultiThreadObjectBase() = default;
  // Asked before a posted call runs; true in every class of the stack.
  virtual bool CanRunTask(const CScopeCall& call) { return true; }
};

class AVMainThreadTaskSchedule : public AVObject, public CAsynCall {
 public:
  AVMainThreadTaskSchedule();  // records the main thread (`MainThreadHelp::Init`)
  ~AVMainThreadTaskSchedule() override;

  // The table's schedule with a reference for the caller; false once the table is torn down.
  static bool GetInstance(AVMainThreadTaskSchedule** out);

  bool RegisterObject(AVMultiThreadObjectBase* object);
  void UnregisterObject(AVMultiThreadObjectBase* object);
  bool IsRegistered(AVMultiThreadObjectBase* object);

  void PostTask(AVMultiThreadObjectBase* object, const CScopeCall& call);
  void PostTaskAsync(AVMultiThreadObjectBase* object, const CScopeCall& call);

  // True on the main thread.
  bool IsOnThread() const;

 private:
  // `keepAlive` is this schedule with a reference of the caller's, or null.
  void RunTask(AVMultiThreadObjectBase* object, const CScopeCall& call,
               AVMainThreadTaskSchedule* keepAlive);
  void RunTaskInternal(AVMultiThreadObjectBase* object, const CScopeCall& call);
  void QueueOnMain(const char* name, AVMultiThreadObjectBase* object, const CScopeCall& call,
                   AVMainThreadTaskSchedule* keepAlive, bool internal);
  // The invoker of a queued hop's closure record, on the main thread.
  static void RunQueued(tag_ac_base* closure);

  std::mutex m_lock;
  std::set<AVMultiThreadObjectBase*> m_objects;  // guarded by m_lock
};

// Registration with schedule S for the life of the containing object.
template <typename S>
class AVMultiThreadObject : public AVMultiThreadObjectBase {
 public:
  AVMultiThreadObject() {
    S* schedule = nullptr;
    if (!S::GetInstance(&schedule)) return;
    schedule->RegisterObject(this);
    schedule->Release();
  }
  ~AVMultiThreadObject() override {
    S* schedule = nullptr;
    if (!S::GetInstance(&schedule)) return;
    schedule->UnregisterObject(this);
    schedule->Release();
  }
  AVMultiThreadObject(const AVMultiThreadObject&) = delete;
  AVMultiThreadObject& operator=(const AVMultiThreadObject&) = delete;
};

}  // namespace morvane::av
