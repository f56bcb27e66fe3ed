/*
 * Moves completion, room-entry and timer callbacks from whatever thread raises them to the main
 * thread. An event enters through its override, which either posts a record or goes straight to a
 * static "Safe" function; a posted record ends in that same function, which calls the target once
 * it finds itself on the main thread. Every record owns a counted reference to its proxy, and
 * every successful schedule fetch is paired with a release. Room events other than the enter and
 * switch completions skip this path and are forwarded directly.
 */
#include "av/client/AVThreadSafeProxy.h"

#include <memory>

#include "avbase/common/MainThreadTask.h"

namespace morvane::av {

namespace {

// A counted reference held by a posted record until the record is run or dropped.
template <typename T>
struct ThreadSafeProxyRef {
  // The reference is taken while the posting caller still has a live proxy, so the raw pointer
  // stays usable for as long as this holder exists.
  explicit ThreadSafeProxyRef(T* p) : proxy(p) { proxy->AddRef(); }
  ~ThreadSafeProxyRef() { proxy->Release(); }
  // A copy would release a second time for a single AddRef; records share one holder through a
  // shared_ptr instead, however often the closure is copied.
  ThreadSafeProxyRef(const ThreadSafeProxyRef&) = delete;
  ThreadSafeProxyRef& operator=(const ThreadSafeProxyRef&) = delete;
  T* proxy;
};

// Fetches the schedule; null once the table is torn down.
AVMainThreadTaskSchedule* FetchMainScheduleForProxy() {
  // On success the caller owns a reference to the schedule and must release it on each path after
  // the null check.
  AVMainThreadTaskSchedule* schedule = nullptr;
  return AVMainThreadTaskSchedule::GetInstance(&schedule) ? schedule : nullptr;
}

}  // namespace

AVCallbackOnMainThreadProxy::AVCallbackOnMainThreadProxy(AVCallback* target)
    : AVThreadSafeProxy<AVCallback>(target) {}

// Detaching happens in this body because it runs before the base destructor releases the target,
// so pending calls are cut off while the proxy's members are still intact.
AVCallbackOnMainThreadProxy::~AVCallbackOnMainThreadProxy() { DetachAsynCalls(); }

void AVCallbackOnMainThreadProxy::Post(AVMainThreadTaskSchedule* schedule, std::int32_t result,
                                       const std::string& message, bool async) {
  // The closure captures the holder, not a bare this, and its own copy of the message, since the
  // caller's string may be gone when the record runs.
  auto ref = std::make_shared<ThreadSafeProxyRef<AVCallbackOnMainThreadProxy>>(this);
  CScopeCall call = MakeAsynCall(
      "OnCompleteSafe", [ref, result, message] { OnCompleteSafe(ref->proxy, result, message); });
  if (async) {
    schedule->PostTaskAsync(this, call);
  } else {
    schedule->PostTask(this, call);
  }
}

void AVCallbackOnMainThreadProxy::OnComplete(std::int32_t result, const std::string& message) {
  // With the flag cleared, a call already on the main thread reaches the target before OnComplete
  // returns; with it set, even that call goes through the queue.
  if (!m_bPostAlways.load()) {
    OnCompleteSafe(this, result, message);
    return;
  }
  AVMainThreadTaskSchedule* schedule = FetchMainScheduleForProxy();
  if (schedule == nullptr) return;
  Post(schedule, result, message, true);
  schedule->Release();
}

void AVCallbackOnMainThreadProxy::OnCompleteSafe(AVCallbackOnMainThreadProxy* proxy,
                                                 std::int32_t result, const std::string& message) {
  if (proxy == nullptr) return;
  // Fetched even when no post turns out to be needed, so once the schedule is gone a call on the
  // main thread is dropped too.
  AVMainThreadTaskSchedule* schedule = FetchMainScheduleForProxy();
  if (schedule == nullptr) return;
  // A worker calling with the flag cleared takes the else branch once: Post queues a record, the
  // record re-enters here on the main thread, and the target is called. A record queued by
  // OnComplete takes the first branch straight away.
  if (IsOnMainThread()) {
    if (proxy->m_pTarget != nullptr) proxy->m_pTarget->OnComplete(result, message);
  } else {
    proxy->Post(schedule, result, message, false);
  }
  // Both branches must reach this line; an early return above it would leak the schedule
  // reference.
  schedule->Release();
}

AVRoomCallbackOnMainThreadProxy::AVRoomCallbackOnMainThreadProxy(IAVCoreRoomMultiDelegate* target)
    : AVThreadSafeProxy<IAVCoreRoomMultiDelegate>(target) {}

AVRoomCallbackOnMainThreadProxy::~AVRoomCallbackOnMainThreadProxy() { DetachAsynCalls(); }

void AVRoomCallbackOnMainThreadProxy::Post(AVMainThreadTaskSchedule* schedule, bool enter,
                                           std::int32_t result, const std::string& message,
                                           bool async) {
  // Same ownership as the completion proxy's Post. The enter flag travels inside the record, so
  // one path serves both events and the choice between them is made only at delivery.
  auto ref = std::make_shared<ThreadSafeProxyRef<AVRoomCallbackOnMainThreadProxy>>(this);
  CScopeCall call = MakeAsynCall(
      enter ? "OnEnterRoomCompleteSafe" : "OnSwitchRoomCompleteSafe",
      [ref, enter, result, message] { CompleteSafe(ref->proxy, enter, result, message); });
  if (async) {
    schedule->PostTaskAsync(this, call);
  } else {
    schedule->PostTask(this, call);
  }
}

// Common entry of the enter and switch completions. It reads the flag once per event, so changing
// the flag later does not affect a record already posted.
void AVRoomCallbackOnMainThreadProxy::Complete(bool enter, std::int32_t result,
                                               const std::string& message) {
  if (!m_bPostAlways.load()) {
    CompleteSafe(this, enter, result, message);
    return;
  }
  AVMainThreadTaskSchedule* schedule = FetchMainScheduleForProxy();
  if (schedule == nullptr) return;
  Post(schedule, enter, result, message, true);
  schedule->Release();
}

void AVRoomCallbackOnMainThreadProxy::CompleteSafe(AVRoomCallbackOnMainThreadProxy* proxy,
                                                   bool enter, std::int32_t result,
                                                   const std::string& message) {
  if (proxy == nullptr) return;
  AVMainThreadTaskSchedule* schedule = FetchMainScheduleForProxy();
  if (schedule == nullptr) return;
  // Only here does enter become a target method: true calls OnEnterRoomComplete, false
  // OnSwitchRoomComplete. Off the main thread, the flag is passed on unchanged to the new record.
  if (IsOnMainThread()) {
    if (proxy->m_pTarget != nullptr) {
      if (enter) {
        proxy->m_pTarget->OnEnterRoomComplete(result, message);
      } else {
        proxy->m_pTarget->OnSwitchRoomComplete(result, message);
      }
    }
  } else {
    proxy->Post(schedule, enter, result, message, false);
  }
  schedule->Release();
}

void AVRoomCallbackOnMainThreadProxy::OnEnterRoomComplete(std::int32_t result,
                                                          const std::string& message) {
  Complete(true, result, message);
}
void AVRoomCallbackOnMainThreadProxy::OnSwitchRoomComplete(std::int32_t result,
                                                           const std::string& message) {
  Complete(false, result, message);
}
// This and the events below ignore the asynchronous flag and the queue, so an exit raised right
// after an enter completion can reach the target while that completion is still waiting.
void AVRoomCallbackOnMainThreadProxy::OnExitRoomComplete() {
  if (m_pTarget != nullptr) m_pTarget->OnExitRoomComplete();
}
void AVRoomCallbackOnMainThreadProxy::OnRoomDisconnect(std::int32_t reason,
                                                       const std::string& message) {
  // The target sees a local copy that lives until its call returns, so changes to the caller's
  // string during the call do not show. A target that needs the text later must keep its own.
  std::string copy = message;
  if (m_pTarget != nullptr) m_pTarget->OnRoomDisconnect(reason, copy);
}
void AVRoomCallbackOnMainThreadProxy::OnEndpointsUpdateInfo(
    std::int32_t eventId, const std::vector<std::string>& identifiers) {
  std::vector<std::string> copy = identifiers;
  if (m_pTarget != nullptr) m_pTarget->OnEndpointsUpdateInfo(eventId, copy);
}
void AVRoomCallbackOnMainThreadProxy::OnPrivilegeDiffNotify(std::int32_t privilege) {
  if (m_pTarget != nullptr) m_pTarget->OnPrivilegeDiffNotify(privilege);
}
void AVRoomCallbackOnMainThreadProxy::OnSemiAutoRecvCameraVideo(
    const std::vector<std::string>& identifiers) {
  std::vector<std::string> copy = identifiers;
  if (m_pTarget != nullptr) m_pTarget->OnSemiAutoRecvCameraVideo(copy);
}
void AVRoomCallbackOnMainThreadProxy::OnSemiAutoRecvScreenVideo(
    const std::vector<std::string>& identifiers) {
  std::vector<std::string> copy = identifiers;
  if (m_pTarget != nullptr) m_pTarget->OnSemiAutoRecvScreenVideo(copy);
}
void AVRoomCallbackOnMainThreadProxy::OnSemiAutoRecvMediaFileVideo(
    const std::vector<std::string>& identifiers) {
  std::vector<std::string> copy = identifiers;
  if (m_pTarget != nullptr) m_pTarget->OnSemiAutoRecvMediaFileVideo(copy);
}
void AVRoomCallbackOnMainThreadProxy::OnCameraSettingNotify(std::int32_t width, std::int32_t height,
                                                            std::int32_t fps) {
  if (m_pTarget != nullptr) m_pTarget->OnCameraSettingNotify(width, height, fps);
}
void AVRoomCallbackOnMainThreadProxy::OnRoomEvent(std::int32_t type, std::int32_t subtype,
                                                  const void* record) {
  // The untyped record is passed on as is; nothing here copies it or extends its life, so its
  // validity past this call rests with the caller.
  if (m_pTarget != nullptr) m_pTarget->OnRoomEvent(type, subtype, record);
}
void AVRoomCallbackOnMainThreadProxy::OnHwStateChangeNotify(std::int32_t isEncoder,
                                                            std::int32_t isMain,
                                                            std::int32_t isSwitchToSoft,
                                                            const std::string& identifier) {
  std::string copy = identifier;
  if (m_pTarget != nullptr)
    m_pTarget->OnHwStateChangeNotify(isEncoder, isMain, isSwitchToSoft, copy);
}
void AVRoomCallbackOnMainThreadProxy::OnRecvCustomData(const AVRoomCustomData& data) {
  // Unlike the lists and texts above, the data is not copied first: the target gets a reference to
  // the caller's own object.
  if (m_pTarget != nullptr) m_pTarget->OnRecvCustomData(data);
}
void AVRoomCallbackOnMainThreadProxy::OnDisableAudioIssue() {
  if (m_pTarget != nullptr) m_pTarget->OnDisableAudioIssue();
}

}  // namespace morvane::av

namespace morvane::av::multi::app {

using morvane::av::AVMainThreadTaskSchedule;

AVCallbackOnMainThreadOnTimerProxy::AVCallbackOnMainThreadOnTimerProxy(
    morvane::av::AVCallbackOnTimer* target)
    : AVThreadSafeProxy<morvane::av::AVCallbackOnTimer>(target) {}

AVCallbackOnMainThreadOnTimerProxy::~AVCallbackOnMainThreadOnTimerProxy() { DetachAsynCalls(); }

void AVCallbackOnMainThreadOnTimerProxy::Post(AVMainThreadTaskSchedule* schedule,
                                              std::int32_t timerId, bool async) {
  // Ticks are not merged: if timer 7 fires three times while the main thread is busy, three
  // records are made, each with its own id and its own reference to the proxy.
  auto ref =
      std::make_shared<morvane::av::ThreadSafeProxyRef<AVCallbackOnMainThreadOnTimerProxy>>(this);
  morvane::av::CScopeCall call =
      MakeAsynCall("OnTimerSafe", [ref, timerId] { OnTimerSafe(ref->proxy, timerId); });
  if (async) {
    schedule->PostTaskAsync(this, call);
  } else {
    schedule->PostTask(this, call);
  }
}

void AVCallbackOnMainThreadOnTimerProxy::OnTimer(std::int32_t timerId) {
  // The flag works as for completions: cleared, a tick raised on the main thread runs the target's
  // handler inside this call.
  if (!m_bPostAlways.load()) {
    OnTimerSafe(this, timerId);
    return;
  }
  AVMainThreadTaskSchedule* schedule = morvane::av::FetchMainScheduleForProxy();
  if (schedule == nullptr) return;
  Post(schedule, timerId, true);
  schedule->Release();
}

void AVCallbackOnMainThreadOnTimerProxy::OnTimerSafe(AVCallbackOnMainThreadOnTimerProxy* proxy,
                                                     std::int32_t timerId) {
  if (proxy == nullptr) return;
  AVMainThreadTaskSchedule* schedule = morvane::av::FetchMainScheduleForProxy();
  if (schedule == nullptr) return;
  // As with completions, a tick arriving on another thread is posted once and comes back through
  // this check on the main thread.
  if (morvane::av::IsOnMainThread()) {
    if (proxy->m_pTarget != nullptr) proxy->m_pTarget->OnTimer(timerId);
  } else {
    proxy->Post(schedule, timerId, false);
  }
  // Released only after the target's handler has returned, so the schedule stays referenced while
  // that handler runs.
  schedule->Release();
}

}  // namespace morvane::av::multi::app
