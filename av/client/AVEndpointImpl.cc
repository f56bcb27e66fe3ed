#include "av/client/AVEndpointImpl.h"

#include "av/client/AVUtil.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/SorelLog.h"
#include "avbase/common/AVObjectPtr.h"
#include "avbase/common/MainThreadTask.h"

namespace morvane::av {

namespace {
constexpr char kEndpointFile[] = "av_endpoint_impl";
}

AVEndpointImpl::AVEndpointImpl(std::uint64_t tinyId, const AVEndpoint::Info& info)
    : tiny_id_(tinyId), info_(info) {
  SOREL_ENGINE_LOG(kEndpointFile, "AVEndpointImpl::AVEndpointImpl. this = %p",
                   static_cast<void*>(this));
  OpenIdManager* ids = nullptr;
  if (OpenIdManager::GetInstance(&ids)) {
    if (!info_.identifier.empty()) {
      tiny_id_ = ids->IdentifierToTinyId(info_.identifier);
    } else if (tiny_id_ != 0) {
      info_.identifier = ids->TinyIdToIdentifier(tiny_id_);
    }
    ids->Release();
  }
  SOREL_ENGINE_LOG(kEndpointFile, "identifier = %s, tiny id = %llu.", info_.identifier.c_str(),
                   static_cast<unsigned long long>(tiny_id_));
  if (info_.identifier.empty() || tiny_id_ == 0) {
    SOREL_ENGINE_LOG(kEndpointFile, "ERROR. AV_ERR_ENDPOINT_IDENTIFER_IS_NULL.");
  }
}

AVEndpointImpl::~AVEndpointImpl() {
  SOREL_ENGINE_LOG(kEndpointFile, "AVEndpointImpl::~AVEndpointImpl. this = %p",
                   static_cast<void*>(this));
}

bool AVEndpointImpl::MuteAudio(bool mute) {
  SOREL_ENGINE_LOG(kEndpointFile, "MuteAudio. is_mute = %d", mute ? 1 : 0);
  if (!IsOnMainThread()) {
    SOREL_ENGINE_LOG(kEndpointFile, "AV_ASSERT %s", "ERROR. AV_ERR_NOT_ON_MAIN_THREAD.");
    return false;
  }
  if (!IsEngineRoomEntered()) {
    SOREL_ENGINE_LOG(kEndpointFile, "AV_ASSERT %s", "ERROR. AV_ERR_ROOM_NOT_EXIST.");
    return false;
  }
  // Muting one member's audio is not carried out by the engine.
  SOREL_ENGINE_LOG(kEndpointFile, "ERROR. AV_ERR_NOT_IMPLEMENTED.");
  return false;
}

void AVEndpointImpl::SetInfo(const AVEndpoint::Info& info) {
  info_ = info;
  SOREL_ENGINE_LOG(kEndpointFile, "identifier = %s, tiny id = %llu.", info_.identifier.c_str(),
                   static_cast<unsigned long long>(tiny_id_));
}

}  // namespace morvane::av
