#pragma once
// Completion and timer proxies that take a call on any thread and deliver it to their target on
// the main thread, never to a target whose owner has gone.
//
// Layers, from the owner's side: the owner's delegate (`AVThreadSafeDelegate`) disarms the
// entity when the owner dies; the proxy holds the entity; each posted record ("OnCompleteSafe",
// "OnTimerSafe") holds the proxy; the main-thread schedule drops calls for an unregistered proxy
// and the proxy's asynchronous-call target drops calls once the proxy is gone.
//
// Delivery: `OnComplete`/`OnTimer` always post (also from the main thread), so the target runs on
// a later turn of the main loop, in posting order. Without a main-thread schedule (the table torn
// down) nothing is delivered. A proxy made for a target that was already dying keeps no target:
// its deliveries run but reach nobody. Nothing is reported to the caller in any case.
//
// Thread safety: `OnComplete`/`OnTimer`, `AddRef`/`Release` from any thread; the target is
// called on the main thread with no lock held.

#include <cstdint>
#include <string>

#include "av/client/AVMainThreadTaskSchedule.h"
#include "av/client/AVObject.h"
#include "avbase/common/AsynCall.h"

namespace morvane::av {

// A timer tick of the engine.
class AVCallbackOnTimer : public AVRefCount {
 public:
  virtual void OnTimer(std::int32_t timerId) = 0;
};

// Holds the target with a reference (none when it was dying). Events a subclass does not
// override go to the target at once, on the calling thread.
template <typename I>
class AVThreadSafeProxy : public I {
 public:
  explicit AVThreadSafeProxy(I* target) : m_pTarget(TryAddRef(target)) {}
  ~AVThreadSafeProxy() override {
    if (m_pTarget != nullptr) m_pTarget->Release();
  }

  bool HasTargetForTesting() const { return m_pTarget != nullptr; }

 protected:
  I* m_pTarget;
  bool m_bPostAlways = true;
};

class AVCallbackOnMainThreadProxy : public AVThreadSafeProxy<AVCallback>,
                                    public AVMultiThreadObject<AVMainThreadTaskSchedule>,
                                    public CAsynCall {
 public:
  explicit AVCallbackOnMainThreadProxy(AVCallback* target);
  ~AVCallbackOnMainThreadProxy() override;

  void OnComplete(std::int32_t result, const std::string& message) override;
  // The main-thread half: calls the target on the main thread, posting there first if needed.
  static void OnCompleteSafe(AVCallbackOnMainThreadProxy* proxy, std::int32_t result,
                             const std::string& message);

 private:
  void Post(AVMainThreadTaskSchedule* schedule, std::int32_t result, const std::string& message,
            bool async);
};

}  // namespace morvane::av

namespace multi::app {

class AVCallbackOnMainThreadOnTimerProxy
    : public morvane::av::AVThreadSafeProxy<morvane::av::AVCallbackOnTimer>,
      public morvane::av::AVMultiThreadObject<morvane::av::AVMainThreadTaskSchedule>,
      public morvane::av::CAsynCall {
 public:
  explicit AVCallbackOnMainThreadOnTimerProxy(morvane::av::AVCallbackOnTimer* target);
  ~AVCallbackOnMainThreadOnTimerProxy() override;

  void OnTimer(std::int32_t timerId) override;
  static void OnTimerSafe(AVCallbackOnMainThreadOnTimerProxy* proxy, std::int32_t timerId);

 private:
  void Post(morvane::av::AVMainThreadTaskSchedule* schedule, std::int32_t timerId, bool async);
};

}  // namespace multi::app
