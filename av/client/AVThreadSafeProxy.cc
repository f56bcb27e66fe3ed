#include "av/client/AVThreadSafeProxy.h"

#include <memory>

#include "av/client/MainThreadTask.h"

namespace morvane::av {

namespace {

// A counted reference held by a posted record until the record is run or dropped.
template <typename T>
struct ThreadSafeProxyRef {
  explicit ThreadSafeProxyRef(T* p) : proxy(p) { proxy->AddRef(); }
  ~ThreadSafeProxyRef() { proxy->Release(); }
  ThreadSafeProxyRef(const ThreadSafeProxyRef&) = delete;
  ThreadSafeProxyRef& operator=(const ThreadSafeProxyRef&) = delete;
  T* proxy;
};

// Fetches the schedule; null once the table is torn down.
AVMainThreadTaskSchedule* FetchMainScheduleForProxy() {
  AVMainThreadTaskSchedule* schedule = nullptr;
  return AVMainThreadTaskSchedule::GetInstance(&schedule) ? schedule : nullptr;
}

}  // namespace

AVCallbackOnMainThreadProxy::AVCallbackOnMainThreadProxy(AVCallback* target)
    : AVThreadSafeProxy<AVCallback>(target) {}

AVCallbackOnMainThreadProxy::~AVCallbackOnMainThreadProxy() { DetachAsynCalls(); }

void AVCallbackOnMainThreadProxy::Post(AVMainThreadTaskSchedule* schedule, std::int32_t result,
                                       const std::string& message, bool async) {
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
  if (!m_bPostAlways) {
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
  AVMainThreadTaskSchedule* schedule = FetchMainScheduleForProxy();
  if (schedule == nullptr) return;
  if (IsOnMainThread()) {
    if (proxy->m_pTarget != nullptr) proxy->m_pTarget->OnComplete(result, message);
  } else {
    proxy->Post(schedule, result, message, false);
  }
  schedule->Release();
}

}  // namespace morvane::av

namespace multi::app {

using morvane::av::AVMainThreadTaskSchedule;

AVCallbackOnMainThreadOnTimerProxy::AVCallbackOnMainThreadOnTimerProxy(
    morvane::av::AVCallbackOnTimer* target)
    : AVThreadSafeProxy<morvane::av::AVCallbackOnTimer>(target) {}

AVCallbackOnMainThreadOnTimerProxy::~AVCallbackOnMainThreadOnTimerProxy() { DetachAsynCalls(); }

void AVCallbackOnMainThreadOnTimerProxy::Post(AVMainThreadTaskSchedule* schedule,
                                              std::int32_t timerId, bool async) {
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
  if (!m_bPostAlways) {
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
  if (morvane::av::IsOnMainThread()) {
    if (proxy->m_pTarget != nullptr) proxy->m_pTarget->OnTimer(timerId);
  } else {
    proxy->Post(schedule, timerId, false);
  }
  schedule->Release();
}

}  // namespace multi::app
