#include "av/client/SorelEndpoint.h"

#include "av/client/Proxy/AVContextProxy.h"
#include "av/client/Proxy/AVEndpoint.h"
#include "av/client/Proxy/AVRoomProxy.h"
#include "av/client/SorelContext.h"
#include "avbase/common/MainThreadTask.h"

namespace morvane::av {

std::shared_ptr<SorelEndpointImpl> SorelEndpointImpl::initWithContext(
    std::shared_ptr<SorelContextImpl> context) {
  std::shared_ptr<SorelEndpointImpl> e(new SorelEndpointImpl);
  e->m_context = std::move(context);
  return e;
}

SorelEndpointImpl::~SorelEndpointImpl() = default;

AVEndpoint* SorelEndpointImpl::nativeEndpoint() const {
  AV_DCHECK_MAIN_THREAD();
  if (!m_context || !m_identifier) return nullptr;
  AVContextProxy* proxy = m_context->nativeContext();
  if (proxy == nullptr) return nullptr;
  AVRoomProxy* room = proxy->GetRoomProxy();
  if (room == nullptr) return nullptr;
  return room->GetEndpointById(*m_identifier);
}

bool SorelEndpointImpl::isAudio() const {
  AV_DCHECK_MAIN_THREAD();
  AVEndpoint* e = nativeEndpoint();
  return e != nullptr && e->HasAudio();
}

bool SorelEndpointImpl::isCameraVideo() const {
  AV_DCHECK_MAIN_THREAD();
  AVEndpoint* e = nativeEndpoint();
  return e != nullptr && e->HasCameraVideo();
}

bool SorelEndpointImpl::isScreenVideo() const {
  AV_DCHECK_MAIN_THREAD();
  AVEndpoint* e = nativeEndpoint();
  return e != nullptr && e->HasScreenVideo();
}

bool SorelEndpointImpl::isMediaVideo() const {
  AV_DCHECK_MAIN_THREAD();
  AVEndpoint* e = nativeEndpoint();
  return e != nullptr && e->HasMediaVideo();
}

bool SorelEndpointImpl::isLinkedRoomUser() const {
  AV_DCHECK_MAIN_THREAD();
  AVEndpoint* e = nativeEndpoint();
  return e != nullptr && e->IsLinkedRoomUser();
}

std::int32_t SorelEndpointImpl::muteAudio(bool mute) {
  AV_DCHECK_MAIN_THREAD();
  AVEndpoint* e = nativeEndpoint();
  if (e == nullptr) return 1401;
  return e->MuteAudio(mute) ? 0 : 1002;
}

}  // namespace morvane::av
