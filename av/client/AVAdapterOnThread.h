#pragma once
// The adapter shape of the main-thread wrappers: an object of callback interface I that carries
// each event it implements to its target on the schedule's thread (the main thread).
//
// Delivery of an event (any thread):
//   - asynchronous flag true (at construction): the event is queued with `PostTaskAsync` and
//     reaches the target after the main thread's current work, also when raised on the main
//     thread, never inside the raising call;
//   - flag false: on the main thread the target is called at once; from another thread the
//     event is posted (`PostTask`) and reaches the target there, once.
// A creator that hands the wrapper into a core call keeps the flag true for the call and clears
// it afterwards. Posted events hold the wrapper with a reference and copies of their arguments;
// a wrapper no longer registered, or a target that is null, receives nothing. Without a
// main-thread schedule (process teardown) the event is dropped.
//
// Thread safety: events, `AddRef`/`Release` from any thread; `SetCallback` and the flag from
// the creator's thread (the main thread); the target is called on the main thread, no lock held.

#include <atomic>
#include <functional>
#include <memory>

#include "avbase/common/AVMainThreadTaskSchedule.h"
#include "avbase/common/AVObject.h"
#include "avbase/common/AsynCall.h"

namespace morvane::av {

template <typename I, typename S = AVMainThreadTaskSchedule>
class AVAdapterOnThread : public I, public AVMultiThreadObject<S>, public CAsynCall {
 public:
  AVAdapterOnThread() = default;
  ~AVAdapterOnThread() override {
    DetachAsynCalls();
    if (m_pTarget != nullptr) m_pTarget->Release();
  }

  // Takes a reference on the new target (a dying one is kept as null) and drops the old one.
  void SetCallback(I* target) {
    if (target == m_pTarget) return;
    I* kept = TryAddRef(target);
    if (m_pTarget != nullptr) m_pTarget->Release();
    m_pTarget = kept;
  }
  void SetAsync(bool async) { m_bAsync.store(async); }
  bool IsAsync() const { return m_bAsync.load(); }

 protected:
  using Deliver = std::function<void(I* target)>;

  // Carries one event to the target (see the header comment); `name` names its closure.
  void Hop(const char* name, Deliver deliver) {
    if (!m_bAsync.load()) {
      Safe(this, name, std::move(deliver));
      return;
    }
    S* schedule = nullptr;
    if (!S::GetInstance(&schedule)) return;
    schedule->PostTaskAsync(this, Closure(name, std::move(deliver)));
    schedule->Release();
  }

 private:
  // A counted hold on the wrapper for the life of one posted closure.
  struct Hold {
    explicit Hold(AVAdapterOnThread* a) : adapter(a) { adapter->AddRef(); }
    ~Hold() { adapter->Release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    AVAdapterOnThread* adapter;
  };

  CScopeCall Closure(const char* name, Deliver deliver) {
    auto hold = std::make_shared<Hold>(this);
    return this->MakeAsynCall(
        name, [hold, name, deliver = std::move(deliver)] { Safe(hold->adapter, name, deliver); });
  }

  static void Safe(AVAdapterOnThread* self, const char* name, Deliver deliver) {
    S* schedule = nullptr;
    if (!S::GetInstance(&schedule)) return;
    if (schedule->IsOnThread()) {
      if (self->m_pTarget != nullptr) deliver(self->m_pTarget);
    } else {
      schedule->PostTask(self, self->Closure(name, std::move(deliver)));
    }
    schedule->Release();
  }

  I* m_pTarget = nullptr;  // one reference; read on the main thread
  // Read by events raised on any thread while the creator clears it after its core call; either
  // value carries the event to the main thread once.
  std::atomic<bool> m_bAsync{true};
};

}  // namespace morvane::av
