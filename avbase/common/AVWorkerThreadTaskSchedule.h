#pragma once
// The worker-thread task schedule (slot 3 of the global object table): the twin of the
// main-thread schedule on the shared task thread "sdk_task_default", which it holds for its life
// (a `CXPTaskShared` of kind 0). Timers and background work of the context and the room run
// there.
//
// A call posted for an object runs on the worker thread only while the object is registered
// (checked when posted and again when it runs). `PostTask` runs at once on the worker thread;
// `PostTaskAsync` always queues. Without a worker thread (it could not be started) every post is
// dropped and `GetThreadId` answers 0.
//
// Thread safety: every operation from any thread; the lock covers only the registered set.

#include <cstdint>
#include <mutex>
#include <set>

#include "avbase/common/AVMainThreadTaskSchedule.h"
#include "avbase/common/AVObject.h"
#include "avbase/common/AsynCall.h"
#include "avbase/common/XPTaskManager.h"

namespace morvane::av {

class AVWorkerThreadTaskSchedule : public AVObject, public CAsynCall {
 public:
  AVWorkerThreadTaskSchedule();
  ~AVWorkerThreadTaskSchedule() override;

  // The table's schedule with a reference for the caller; false once the table is torn down.
  static bool GetInstance(AVWorkerThreadTaskSchedule** out);

  bool RegisterObject(AVMultiThreadObjectBase* object);
  void UnregisterObject(AVMultiThreadObjectBase* object);
  bool IsRegistered(AVMultiThreadObjectBase* object);

  void PostTask(AVMultiThreadObjectBase* object, const CScopeCall& call);
  void PostTaskAsync(AVMultiThreadObjectBase* object, const CScopeCall& call);

  // The worker thread's id, 0 when the schedule holds no thread.
  std::uint32_t GetThreadId() const;
  bool IsOnThread() const;

 private:
  void RunTask(AVMultiThreadObjectBase* object, const CScopeCall& call,
               AVWorkerThreadTaskSchedule* keepAlive);
  void RunTaskInternal(AVMultiThreadObjectBase* object, const CScopeCall& call);
  void QueueOnWorker(const char* name, AVMultiThreadObjectBase* object, const CScopeCall& call,
                     AVWorkerThreadTaskSchedule* keepAlive, bool internal);

  CXPTaskShared m_task{0};
  std::mutex m_lock;
  std::set<AVMultiThreadObjectBase*> m_objects;  // guarded by m_lock
};

}  // namespace morvane::av
