#pragma once
// Objects bound to a task schedule and always destroyed on its thread.
//
// `AVMainThreadObject` / `AVWorkerThreadObject`: owners call `Destroy` instead of deleting.
// `AVMainThreadObjectRefCount` / `AVWorkerThreadObjectRefCount`: counted; the last `Release`
// deletes the object (through `DeleteObject`).
// On the schedule's thread the object is deleted at once; from another thread the deletion is
// posted there ("Destroy" / "DeleteObject"), behind the calls already posted for the object.
// Once the global object table is torn down (process exit) the schedule cannot be had and the
// object is left alone: nothing is freed.
//
// A subclass that overrides `DeleteObject` (the AV timer) hops the same way, does its own
// clean-up on the schedule's thread, then calls the base operation.
//
// Thread safety: `Destroy`, `AddRef`, `Release` from any thread.

#include <memory>

#include "avbase/common/AVMainThreadTaskSchedule.h"
#include "avbase/common/AVObject.h"
#include "avbase/common/AVWorkerThreadTaskSchedule.h"
#include "avbase/common/AsynCall.h"

namespace morvane::av {

namespace detail {

// Deletes `object` on schedule S's thread: at once there, else through a closure named `name`
// posted for `bound`. Nothing when S cannot be had.
template <typename S, typename T>
void DeleteOnScheduleThread(T* object, AVMultiThreadObjectBase* bound, CAsynCall* calls,
                            const char* name, void (*again)(T*)) {
  S* schedule = nullptr;
  if (!S::GetInstance(&schedule)) return;
  if (schedule->IsOnThread()) {
    schedule->Release();
    delete object;
    return;
  }
  schedule->PostTask(bound, calls->MakeAsynCall(name, [object, again] { again(object); }));
  schedule->Release();
}

}  // namespace detail

template <typename S>
class AVThreadObjectT : public AVMultiThreadObject<S>, public CAsynCall {
 public:
  // Ends the object on its schedule's thread.
  virtual void Destroy() {
    detail::DeleteOnScheduleThread<S, AVThreadObjectT>(
        this, this, this, "Destroy", [](AVThreadObjectT* self) { self->Destroy(); });
  }
  ~AVThreadObjectT() override = default;
};

template <typename S>
class AVThreadObjectRefCountT : public AVObject, public AVMultiThreadObject<S>, public CAsynCall {
 public:
  void DeleteObject() override {
    detail::DeleteOnScheduleThread<S, AVThreadObjectRefCountT>(
        this, this, this, "DeleteObject",
        [](AVThreadObjectRefCountT* self) { self->AVThreadObjectRefCountT::DeleteObject(); });
  }
};

using AVMainThreadObject = AVThreadObjectT<AVMainThreadTaskSchedule>;
using AVMainThreadObjectRefCount = AVThreadObjectRefCountT<AVMainThreadTaskSchedule>;
using AVWorkerThreadObject = AVThreadObjectT<AVWorkerThreadTaskSchedule>;
using AVWorkerThreadObjectRefCount = AVThreadObjectRefCountT<AVWorkerThreadTaskSchedule>;

}  // namespace morvane::av
