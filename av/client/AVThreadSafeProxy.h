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
// called on the main thread with no lock held. The asynchronous flag is atomic: the creator
// clears it after handing the proxy to a core call that may already answer on its own thread,
// and either value delivers the answer once, on the main thread.

#include <atomic>
#include <cstdint>
#include <string>

#include "av/client/Proxy/IAVCoreRoomMultiDelegate.h"
#include "avbase/common/AVMainThreadTaskSchedule.h"
#include "avbase/common/AVObject.h"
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
  // The asynchronous flag: true queues every event behind the main thread's current work; false
  // delivers at once on the main thread and posts from other threads. Set by the creator.
  void SetAsync(bool async) { m_bPostAlways.store(async); }

 protected:
  I* m_pTarget;
  std::atomic<bool> m_bPostAlways{true};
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

// The context proxy's room entry and switch: the two completions hop to the main thread; the
// twelve later events go to the target at once, on the calling thread (the target, the proxy's
// hook sink, hops by itself), with their lists and texts copied first.
class AVRoomCallbackOnMainThreadProxy : public AVThreadSafeProxy<IAVCoreRoomMultiDelegate>,
                                        public AVMultiThreadObject<AVMainThreadTaskSchedule>,
                                        public CAsynCall {
 public:
  explicit AVRoomCallbackOnMainThreadProxy(IAVCoreRoomMultiDelegate* target);
  ~AVRoomCallbackOnMainThreadProxy() override;

  void OnEnterRoomComplete(std::int32_t result, const std::string& message) override;
  void OnSwitchRoomComplete(std::int32_t result, const std::string& message) override;
  void OnExitRoomComplete() override;
  void OnRoomDisconnect(std::int32_t reason, const std::string& message) override;
  void OnEndpointsUpdateInfo(std::int32_t eventId,
                             const std::vector<std::string>& identifiers) override;
  void OnPrivilegeDiffNotify(std::int32_t privilege) override;
  void OnSemiAutoRecvCameraVideo(const std::vector<std::string>& identifiers) override;
  void OnSemiAutoRecvScreenVideo(const std::vector<std::string>& identifiers) override;
  void OnSemiAutoRecvMediaFileVideo(const std::vector<std::string>& identifiers) override;
  void OnCameraSettingNotify(std::int32_t width, std::int32_t height, std::int32_t fps) override;
  void OnRoomEvent(std::int32_t type, std::int32_t subtype, const void* record) override;
  void OnHwStateChangeNotify(std::int32_t isEncoder, std::int32_t isMain,
                             std::int32_t isSwitchToSoft, const std::string& identifier) override;
  void OnRecvCustomData(const AVRoomCustomData& data) override;
  void OnDisableAudioIssue() override;

 private:
  // `enter` picks the event; the main-thread half of both.
  static void CompleteSafe(AVRoomCallbackOnMainThreadProxy* proxy, bool enter, std::int32_t result,
                           const std::string& message);
  void Post(AVMainThreadTaskSchedule* schedule, bool enter, std::int32_t result,
            const std::string& message, bool async);
  void Complete(bool enter, std::int32_t result, const std::string& message);
};

}  // namespace morvane::av

namespace morvane::av::multi::app {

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

}  // namespace morvane::av::multi::app
