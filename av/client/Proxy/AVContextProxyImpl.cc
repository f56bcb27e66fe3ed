/*
 * Links the object API to the engine context: calls go down to the context, or get a fixed answer
 * when there is none, and room events come back up. An entry or a switch gives the context a
 * wrapper around the hook sink, and the sink calls the event methods here. Each of them packs its
 * arguments into a closure, Deliver brings that closure to the main thread, and CallDelegate hands
 * the event to the kept delegate and, for a final event, gives up the reference. Keeping that work
 * on the main thread is what lets the delegate pointer go without a lock.
 */
#include "av/client/Proxy/AVContextProxyImpl.h"

#include <atomic>
#include <variant>

#include "av/client/AVCallbackOnMainThread.h"
#include "av/client/AVExtendForEduImpl.h"
#include "av/client/AVSdkVersionInfo.h"
#include "av/client/AVThreadSafeProxy.h"
#include "av/client/AVUtil.h"
#include "av/client/SorelLog.h"
#include "avbase/common/MainThreadTask.h"

namespace morvane::av {

namespace {

constexpr char kProxyFile[] = "av_context_proxy_ios";
// Borrowed, not counted. One slot is enough because a second proxy is refused while one lives; the
// constructor fills it and the destructor empties it.
std::atomic<AVContextImpl*> g_currentContext{nullptr};

// A counted hold on the proxy's delegate for one call.
struct DelegateHold {
  explicit DelegateHold(IAVCoreRoomMultiDelegate* d) : delegate(TryAddRef(d)) {}
  ~DelegateHold() {
    if (delegate != nullptr) delegate->Release();
  }
  IAVCoreRoomMultiDelegate* delegate;
};

}  // namespace

AVContextProxyImpl::AVContextProxyImpl()
    : m_pHookSink(new AVCoreRoomMultiDelegate<AVContextProxyImpl>(this)),
      m_context(AVContextImpl::GetInstance()) {
  g_currentContext.store(m_context);
  // The application's QoS delegate (education extension) hears the engine's QoS pushes from now on.
  AVContextExtendForEduImpl* edu = nullptr;
  if (AVContextExtendForEduImpl::GetInstance(&edu)) edu->RegisterSessionSink();
}

AVContextProxyImpl::~AVContextProxyImpl() {
  // This comes first because the queued closures hold a bare pointer to this proxy and would
  // otherwise run on a destroyed object.
  DetachAsynCalls();  // events queued for this proxy are dropped
  g_currentContext.store(nullptr);
  SOREL_ENGINE_LOG(kProxyFile, "context destroy");
  // The context may still hold a reference to the sink, so the Release below need not destroy it.
  // Clearing the hooks first cuts its way back to this proxy.
  m_pHookSink->ClearHooks();
  m_pHookSink->Release();
  if (m_pDelegate != nullptr) m_pDelegate->Release();
}

AVContextImpl* AVContextProxyImpl::GetCurrentContext() { return g_currentContext.load(); }

std::string AVContextProxyImpl::GetVersion() { return GetSDKVersionString(); }

void AVContextProxyImpl::Start(const AVContext::StartParam& param, AVCallback* callback) {
  AV_DCHECK_MAIN_THREAD();
  if (m_context == nullptr) return;
  AVCallbackSafeOnMainThread* wrapper = nullptr;
  AVCallbackSafeOnMainThread::Create(&wrapper);
  wrapper->SetCallback(callback);
  m_context->Start(param, wrapper);
  // Gives up only the reference that Create handed out; an answer that comes later relies on the
  // references taken by those who still hold the wrapper.
  wrapper->Release();
}

std::int32_t AVContextProxyImpl::Stop() {
  AV_DCHECK_MAIN_THREAD();
  return m_context != nullptr ? m_context->Stop() : AV_ERR_CONTEXT_NOT_START;
}

std::int32_t AVContextProxyImpl::GetState() {
  return m_context != nullptr ? m_context->GetState() : 0;
}

void AVContextProxyImpl::EnterRoom(IAVCoreRoomMultiDelegate* delegate,
                                   const AVContext::EnterParam& param) {
  AV_DCHECK_MAIN_THREAD();
  auto* wrapper = new AVRoomCallbackOnMainThreadProxy(m_pHookSink);
  // The new reference is taken before the old one is released, so entering again with the same
  // delegate cannot destroy it in between. The delegate is stored before the context is called,
  // because the result may arrive during that call and would otherwise find the previous delegate
  // or none.
  IAVCoreRoomMultiDelegate* kept = TryAddRef(delegate);
  if (m_pDelegate != nullptr) m_pDelegate->Release();
  m_pDelegate = kept;
  if (m_context == nullptr) {
    // Without a context the failure takes the same road as a real result, so the caller still
    // hears it through its delegate, and OnEnterRoomComplete then drops that delegate because 1101
    // is not a code that keeps it.
    wrapper->OnEnterRoomComplete(AV_ERR_CONTEXT_NOT_START, kAVTextContextDidNotStart);
  } else {
    m_context->EnterRoom(wrapper, param);
  }
  wrapper->Release();
}

void AVContextProxyImpl::SetDelegateForTesting(IAVCoreRoomMultiDelegate* delegate) {
  IAVCoreRoomMultiDelegate* kept = TryAddRef(delegate);
  if (m_pDelegate != nullptr) m_pDelegate->Release();
  m_pDelegate = kept;
}

// Takes no delegate of its own: the result goes to the one kept since EnterRoom, and is skipped if
// that one has already been dropped.
void AVContextProxyImpl::SwitchRoom(std::uint32_t roomId) {
  AV_DCHECK_MAIN_THREAD();
  auto* wrapper = new AVRoomCallbackOnMainThreadProxy(m_pHookSink);
  if (m_context == nullptr) {
    wrapper->OnSwitchRoomComplete(AV_ERR_CONTEXT_NOT_START, kAVTextContextDidNotStart);
  } else {
    m_context->SwitchRoom(wrapper, roomId);
  }
  wrapper->Release();
}

std::int32_t AVContextProxyImpl::ExitRoom() {
  AV_DCHECK_MAIN_THREAD();
  return m_context != nullptr ? m_context->ExitRoom() : AV_ERR_CONTEXT_NOT_START;
}

void AVContextProxyImpl::InitNetType(std::int32_t type) {
  AV_DCHECK_MAIN_THREAD();
  if (m_context != nullptr) m_context->InitNetType(type);
}

AVAudioCtrlProxy* AVContextProxyImpl::GetAudioCtrlProxy() {
  // The context's control only decides whether there is an answer; what is returned is this
  // proxy's own member, so the caller must not delete it or use it after the proxy is gone.
  return m_context != nullptr && m_context->GetAudioCtrl() != nullptr ? &m_audioCtrl : nullptr;
}

AVVideoCtrlProxy* AVContextProxyImpl::GetVideoCtrlProxy() {
  return m_context != nullptr && m_context->GetVideoCtrl() != nullptr ? &m_videoCtrl : nullptr;
}

AVCloudTorvelEngineCtrl* AVContextProxyImpl::GetCloudTorvelEngineCtrl() {
  return m_context != nullptr ? m_context->GetCloudTorvelEngineCtrl() : nullptr;
}

AVCustomTorvelEngineCtrl* AVContextProxyImpl::GetCustomTorvelEngineCtrl() {
  return m_context != nullptr ? m_context->GetCustomTorvelEngineCtrl() : nullptr;
}

std::int32_t AVContextProxyImpl::SetLogLevel(std::int32_t level) {
  return m_context != nullptr ? m_context->SetLogLevel(level) : AV_ERR_CONTEXT_NOT_START;
}

std::int32_t AVContextProxyImpl::GetLogLevel() {
  return m_context != nullptr ? m_context->GetLogLevel() : -1;
}

void AVContextProxyImpl::Deliver(const char* name,
                                 std::function<void(AVContextProxyImpl*)> deliver) {
  AVMainThreadTaskSchedule* schedule = nullptr;
  // Without a schedule the event is lost, even when the caller is already on the main thread.
  if (!AVMainThreadTaskSchedule::GetInstance(&schedule)) return;
  if (IsOnMainThread()) {
    deliver(this);
  } else {
    // The closure is copied into the task because the raiser's call returns before it runs.
    // MakeAsynCall ties it to this object, so DetachAsynCalls can cancel it.
    schedule->PostTask(this, MakeAsynCall(name, [this, deliver] { deliver(this); }));
  }
  schedule->Release();
}

void AVContextProxyImpl::CallDelegate(bool drop,
                                      const std::function<void(IAVCoreRoomMultiDelegate*)>& call) {
  // The hold keeps the delegate alive through its last event, although the kept reference is given
  // up first. Clearing the member before the call matters too: a delegate that calls EnterRoom
  // from inside the callback stores a new delegate, and nothing afterwards wipes it. With no
  // delegate kept, the event is skipped.
  DelegateHold hold(m_pDelegate);
  if (drop && m_pDelegate != nullptr) {
    m_pDelegate->Release();
    m_pDelegate = nullptr;
  }
  if (hold.delegate != nullptr) call(hold.delegate);
}

void AVContextProxyImpl::OnEnterRoomComplete(std::int32_t result, const std::string& message) {
  Deliver("OnEnterRoomComplete", [result, message](AVContextProxyImpl* self) {
    // For example, 1002 leaves the delegate in place for later events, while 1101 is reported and
    // the reference then dropped, so later events reach nobody until the next EnterRoom.
    bool keep = result == 0 || result == 1001 || result == 1002 || result == 1003;
    self->CallDelegate(
        !keep, [&](IAVCoreRoomMultiDelegate* d) { d->OnEnterRoomComplete(result, message); });
  });
}

void AVContextProxyImpl::OnSwitchRoomComplete(std::int32_t result, const std::string& message) {
  // The outer closure captures by value since it may run after this method has returned; the inner
  // one may capture by reference because CallDelegate runs it before returning. The other event
  // methods follow the same pattern.
  Deliver("OnSwitchRoomComplete", [result, message](AVContextProxyImpl* self) {
    // Any other failed switch keeps the delegate, so it goes on receiving room events.
    self->CallDelegate(result == AV_ERR_SWITCH_ROOM_LOST, [&](IAVCoreRoomMultiDelegate* d) {
      d->OnSwitchRoomComplete(result, message);
    });
  });
}

void AVContextProxyImpl::OnExitRoomComplete() {
  Deliver("OnExitRoomComplete", [](AVContextProxyImpl* self) {
    // Passing true makes this the delegate's last event. If a disconnection was delivered earlier
    // and no entry followed, the delegate is already gone and this call does nothing.
    self->CallDelegate(true, [](IAVCoreRoomMultiDelegate* d) { d->OnExitRoomComplete(); });
  });
}

void AVContextProxyImpl::OnRoomDisconnect(std::int32_t reason, const std::string& message) {
  Deliver("OnRoomDisconnect", [reason, message](AVContextProxyImpl* self) {
    self->CallDelegate(true,
                       [&](IAVCoreRoomMultiDelegate* d) { d->OnRoomDisconnect(reason, message); });
  });
}

void AVContextProxyImpl::OnEndpointsUpdateInfo(std::int32_t eventId,
                                               const std::vector<std::string>& identifiers) {
  Deliver("OnEndpointsUpdateInfo", [eventId, identifiers](AVContextProxyImpl* self) {
    self->CallDelegate(false, [&](IAVCoreRoomMultiDelegate* d) {
      d->OnEndpointsUpdateInfo(eventId, identifiers);
    });
  });
}

void AVContextProxyImpl::OnPrivilegeDiffNotify(std::int32_t privilege) {
  Deliver("OnPrivilegeDiffNotify", [privilege](AVContextProxyImpl* self) {
    self->CallDelegate(false,
                       [&](IAVCoreRoomMultiDelegate* d) { d->OnPrivilegeDiffNotify(privilege); });
  });
}

void AVContextProxyImpl::OnCameraSettingNotify(std::int32_t width, std::int32_t height,
                                               std::int32_t fps) {
  Deliver("OnCameraSettingNotify", [width, height, fps](AVContextProxyImpl* self) {
    self->CallDelegate(
        false, [&](IAVCoreRoomMultiDelegate* d) { d->OnCameraSettingNotify(width, height, fps); });
  });
}

void AVContextProxyImpl::OnSemiAutoRecvCameraVideo(const std::vector<std::string>& identifiers) {
  Deliver("OnSemiAutoRecvCameraVideo", [identifiers](AVContextProxyImpl* self) {
    self->CallDelegate(
        false, [&](IAVCoreRoomMultiDelegate* d) { d->OnSemiAutoRecvCameraVideo(identifiers); });
  });
}

void AVContextProxyImpl::OnSemiAutoRecvScreenVideo(const std::vector<std::string>& identifiers) {
  Deliver("OnSemiAutoRecvScreenVideo", [identifiers](AVContextProxyImpl* self) {
    self->CallDelegate(
        false, [&](IAVCoreRoomMultiDelegate* d) { d->OnSemiAutoRecvScreenVideo(identifiers); });
  });
}

void AVContextProxyImpl::OnSemiAutoRecvMediaFileVideo(const std::vector<std::string>& identifiers) {
  Deliver("OnSemiAutoRecvMediaFileVideo", [identifiers](AVContextProxyImpl* self) {
    self->CallDelegate(
        false, [&](IAVCoreRoomMultiDelegate* d) { d->OnSemiAutoRecvMediaFileVideo(identifiers); });
  });
}

void AVContextProxyImpl::OnRoomEvent(std::int32_t type, std::int32_t subtype, const void* record) {
  // The record is the raiser's: its contents travel with the event.
  std::variant<std::monostate, AVRoomEventNetworkInfo, AVRoomEventTimeConsume> copy;
  // The type decides how the untyped pointer is read, so it must match the record really passed. A
  // record of any other type is not copied, and the delegate then gets null for it.
  if (record != nullptr && type == kAVRoomEventNetworkInfo) {
    copy = *static_cast<const AVRoomEventNetworkInfo*>(record);
  } else if (record != nullptr && type == kAVRoomEventTimeConsume) {
    copy = *static_cast<const AVRoomEventTimeConsume*>(record);
  }
  Deliver("OnRoomEvent", [type, subtype, copy](AVContextProxyImpl* self) {
    // Points into the closure's own copy, so the delegate may read the record only during the
    // callback and must copy what it wants to keep.
    const void* data = nullptr;
    if (auto* n = std::get_if<AVRoomEventNetworkInfo>(&copy)) data = n;
    if (auto* t = std::get_if<AVRoomEventTimeConsume>(&copy)) data = t;
    self->CallDelegate(false,
                       [&](IAVCoreRoomMultiDelegate* d) { d->OnRoomEvent(type, subtype, data); });
  });
}

void AVContextProxyImpl::OnHwStateChangeNotify(std::int32_t isEncoder, std::int32_t isMain,
                                               std::int32_t isSwitchToSoft,
                                               const std::string& identifier) {
  Deliver("OnHwStateChangeNotify",
          [isEncoder, isMain, isSwitchToSoft, identifier](AVContextProxyImpl* self) {
            self->CallDelegate(false, [&](IAVCoreRoomMultiDelegate* d) {
              d->OnHwStateChangeNotify(isEncoder, isMain, isSwitchToSoft, identifier);
            });
          });
}

void AVContextProxyImpl::OnRecvCustomData(const AVRoomCustomData& data) {
  Deliver("OnRecvCustomData", [data](AVContextProxyImpl* self) {
    // Logged at delivery, on the main thread, and so written even when no delegate is left to
    // receive the data.
    SOREL_ENGINE_LOG(kProxyFile, "AVContextProxy::OnRecvCustomData data = %lld ",
                     static_cast<long long>(data.data));
    self->CallDelegate(false, [&](IAVCoreRoomMultiDelegate* d) { d->OnRecvCustomData(data); });
  });
}

}  // namespace morvane::av
