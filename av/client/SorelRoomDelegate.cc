#include "av/client/SorelRoomDelegate.h"

#include "avbase/common/MainThreadTask.h"

namespace morvane::av {

using Method = SorelRoomDelegate::Method;

std::shared_ptr<SorelRoomDelegateOnMainThread> SorelRoomDelegateOnMainThread::initWithDelegate(
    std::shared_ptr<SorelRoomDelegate> delegate) {
  return std::shared_ptr<SorelRoomDelegateOnMainThread>(
      new SorelRoomDelegateOnMainThread(std::move(delegate)));
}

SorelRoomDelegate* SorelRoomDelegateOnMainThread::Target(Method method) const {
  if (m_delegate && m_delegate->Answers(method)) return m_delegate.get();
  return nullptr;
}

void SorelRoomDelegateOnMainThread::OnEnterRoomComplete(std::int32_t result,
                                                        const std::string& errinfo) {
  if (m_alwaysPost) {
    auto self = shared_from_this();
    if (PostMainThreadTask(
            [self, result, errinfo] { self->OnEnterRoomCompleteSafe(result, errinfo); })) {
      return;
    }
  }
  OnEnterRoomCompleteSafe(result, errinfo);
}

void SorelRoomDelegateOnMainThread::OnEnterRoomCompleteSafe(std::int32_t result,
                                                            const std::string& errinfo) {
  if (auto* d = Target(Method::kEnterRoomComplete)) d->OnEnterRoomComplete(result, errinfo);
}

void SorelRoomDelegateOnMainThread::OnSwitchRoomComplete(std::int32_t result,
                                                         const std::string& errinfo) {
  if (m_alwaysPost) {
    auto self = shared_from_this();
    if (PostMainThreadTask(
            [self, result, errinfo] { self->OnSwitchRoomCompleteSafe(result, errinfo); })) {
      return;
    }
  }
  OnSwitchRoomCompleteSafe(result, errinfo);
}

void SorelRoomDelegateOnMainThread::OnSwitchRoomCompleteSafe(std::int32_t result,
                                                             const std::string& errinfo) {
  if (auto* d = Target(Method::kSwitchRoomComplete)) d->OnSwitchRoomComplete(result, errinfo);
}

void SorelRoomDelegateOnMainThread::OnExitRoomComplete() {
  if (auto* d = Target(Method::kExitRoomComplete)) d->OnExitRoomComplete();
}

void SorelRoomDelegateOnMainThread::OnRoomDisconnect(std::int32_t reason,
                                                     const std::string& errinfo) {
  if (auto* d = Target(Method::kRoomDisconnect)) d->OnRoomDisconnect(reason, errinfo);
}

void SorelRoomDelegateOnMainThread::OnEndpointsUpdateInfo(
    std::int64_t eventId, const std::vector<std::shared_ptr<SorelEndpoint>>& list) {
  if (auto* d = Target(Method::kEndpointsUpdateInfo)) d->OnEndpointsUpdateInfo(eventId, list);
}

void SorelRoomDelegateOnMainThread::OnPrivilegeDiffNotify(std::int32_t privilege) {
  if (auto* d = Target(Method::kPrivilegeDiffNotify)) d->OnPrivilegeDiffNotify(privilege);
}

void SorelRoomDelegateOnMainThread::OnSemiAutoRecvCameraVideo(
    const std::vector<std::string>& identifiers) {
  if (auto* d = Target(Method::kSemiAutoRecvCameraVideo)) d->OnSemiAutoRecvCameraVideo(identifiers);
}

void SorelRoomDelegateOnMainThread::OnSemiAutoRecvScreenVideo(
    const std::vector<std::string>& identifiers) {
  if (auto* d = Target(Method::kSemiAutoRecvScreenVideo)) d->OnSemiAutoRecvScreenVideo(identifiers);
}

void SorelRoomDelegateOnMainThread::OnSemiAutoRecvMediaVideo(
    const std::vector<std::string>& identifiers) {
  if (auto* d = Target(Method::kSemiAutoRecvMediaVideo)) d->OnSemiAutoRecvMediaVideo(identifiers);
}

void SorelRoomDelegateOnMainThread::OnCameraSettingNotify(std::int32_t width, std::int32_t height,
                                                          std::int32_t fps) {
  if (auto* d = Target(Method::kCameraSettingNotify)) d->OnCameraSettingNotify(width, height, fps);
}

void SorelRoomDelegateOnMainThread::OnRoomEvent(std::int32_t type, std::int32_t subtype,
                                                const SorelRoomEventData* data) {
  if (auto* d = Target(Method::kRoomEvent)) d->OnRoomEvent(type, subtype, data);
}

void SorelRoomDelegateOnMainThread::OnHwStateChangeNotify(std::int32_t isEncoder,
                                                          std::int32_t isMain,
                                                          std::int32_t isSwitchToSoft,
                                                          const std::string& identifier) {
  if (auto* d = Target(Method::kHwStateChangeNotify)) {
    d->OnHwStateChangeNotify(isEncoder > 0, isMain > 0, isSwitchToSoft > 0, identifier);
  }
}

void SorelRoomDelegateOnMainThread::OnRecvCustomData(const SorelCustomData& data) {
  if (auto* d = Target(Method::kRecvCustomData)) d->OnRecvCustomData(data);
}

// ---- AVBasicRoomDeletateImp ----

void AVBasicRoomDeletateImp::OnEnterRoomComplete(std::int32_t result, const std::string& message) {
  if (m_owner != nullptr) m_owner->OnEnterRoomComplete(result, message);
}

void AVBasicRoomDeletateImp::OnSwitchRoomComplete(std::int32_t result, const std::string& message) {
  if (m_owner != nullptr) m_owner->OnSwitchRoomComplete(result, message);
}

void AVBasicRoomDeletateImp::OnExitRoomComplete() {
  if (m_owner != nullptr) m_owner->OnExitRoomComplete();
}

void AVBasicRoomDeletateImp::OnRoomDisconnect(std::int32_t reason, const std::string& message) {
  if (m_owner != nullptr) m_owner->OnRoomDisconnect(reason, message);
}

void AVBasicRoomDeletateImp::OnEndpointsUpdateInfo(std::int32_t eventId,
                                                   const std::vector<std::string>& identifiers) {
  if (m_owner != nullptr) m_owner->OnEndpointsUpdateInfo(eventId, identifiers);
}

void AVBasicRoomDeletateImp::OnPrivilegeDiffNotify(std::int32_t privilege) {
  if (m_owner != nullptr) m_owner->OnPrivilegeDiffNotify(privilege);
}

void AVBasicRoomDeletateImp::OnSemiAutoRecvCameraVideo(
    const std::vector<std::string>& identifiers) {
  if (m_owner != nullptr) m_owner->OnSemiAutoRecvCameraVideo(identifiers);
}

void AVBasicRoomDeletateImp::OnSemiAutoRecvScreenVideo(
    const std::vector<std::string>& identifiers) {
  if (m_owner != nullptr) m_owner->OnSemiAutoRecvScreenVideo(identifiers);
}

void AVBasicRoomDeletateImp::OnSemiAutoRecvMediaFileVideo(
    const std::vector<std::string>& identifiers) {
  if (m_owner != nullptr) m_owner->OnSemiAutoRecvMediaVideo(identifiers);
}

void AVBasicRoomDeletateImp::OnCameraSettingNotify(std::int32_t width, std::int32_t height,
                                                   std::int32_t fps) {
  if (m_owner != nullptr) m_owner->OnCameraSettingNotify(width, height, fps);
}

void AVBasicRoomDeletateImp::OnRoomEvent(std::int32_t type, std::int32_t subtype,
                                         const void* record) {
  if (record == nullptr || m_owner == nullptr) return;
  if (type == kAVRoomEventTimeConsume) {
    SorelRoomEventData data = SorelTimeConsumeInfo::FromStamps(
        static_cast<const AVRoomEventTimeConsume*>(record)->stamps);
    m_owner->OnRoomEvent(type, subtype, &data);
  } else if (type == kAVRoomEventNetworkInfo) {
    const auto* info = static_cast<const AVRoomEventNetworkInfo*>(record);
    SorelRoomEventData data = SorelNetworkInfo{info->ip, info->port};
    m_owner->OnRoomEvent(type, subtype, &data);
  }
  // Other types carry nothing the application reads.
}

void AVBasicRoomDeletateImp::OnHwStateChangeNotify(std::int32_t isEncoder, std::int32_t isMain,
                                                   std::int32_t isSwitchToSoft,
                                                   const std::string& identifier) {
  if (m_owner != nullptr)
    m_owner->OnHwStateChangeNotify(isEncoder, isMain, isSwitchToSoft, identifier);
}

void AVBasicRoomDeletateImp::OnRecvCustomData(const AVRoomCustomData& data) {
  SorelCustomData custom{data.data};
  if (m_owner != nullptr) m_owner->OnRecvCustomData(custom);
}

}  // namespace morvane::av
