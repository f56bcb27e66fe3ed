#include "av/client/Proxy/AVRoomProxyImpl.h"

#include "av/client/AVCallbackOnMainThread.h"
#include "av/client/AVUtil.h"
#include "av/client/Proxy/AVContextProxyImpl.h"
#include "av/client/SorelLog.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "avbase/common/MainThreadTask.h"

namespace morvane::av {

namespace {

constexpr char kRoomProxyFile[] = "ZERIZA";

// Hands (code, message) to `fn` once, while the proxy lives.
void RpFire(const std::weak_ptr<int>& anchor, AVRoomCompletion& slot, std::int32_t code,
            const std::string& message) {
  AVRoomCompletion fn = std::move(slot);
  slot = nullptr;
  if (anchor.expired() || !fn) return;
  fn(code, message);
}

// One call's completion.
class RpCompletion : public AVCallback {
 public:
  RpCompletion(std::weak_ptr<int> anchor, AVRoomCompletion fn)
      : m_anchor(std::move(anchor)), m_fn(std::move(fn)) {}
  void OnComplete(std::int32_t code, const std::string& message) override {
    RpFire(m_anchor, m_fn, code, message);
  }

 private:
  std::weak_ptr<int> m_anchor;
  AVRoomCompletion m_fn;
};

class RpViewCompletion : public IAVRequestViewCallback {
 public:
  RpViewCompletion(std::weak_ptr<int> anchor, AVRoomCompletion fn)
      : m_anchor(std::move(anchor)), m_fn(std::move(fn)) {}
  void OnComplete(const std::vector<std::string>&, const std::vector<AVViewInfo>&,
                  std::int32_t code, const std::string& message) override {
    RpFire(m_anchor, m_fn, code, message);
  }

 private:
  std::weak_ptr<int> m_anchor;
  AVRoomCompletion m_fn;
};

// A main-thread wrapper around `target`, posting while the call that made it runs.
AVCallbackSafeOnMainThread* RpWrap(AVCallback* target) {
  AVCallbackSafeOnMainThread* wrapper = nullptr;
  AVCallbackSafeOnMainThread::Create(&wrapper);
  wrapper->SetCallback(target);
  wrapper->SetAsync(true);
  return wrapper;
}

// Runs `call` with the wrapper of `target` (made for the call), then lets completions through
// directly; without a room the wrapper answers 1201 (posted).
template <typename Call>
void RpWithWrapper(AVRoomMultiImpl* room, AVCallback* target, Call&& call) {
  AVCallbackSafeOnMainThread* wrapper = RpWrap(target);
  if (room != nullptr) {
    call(room, wrapper);
    wrapper->SetAsync(false);
    room->Release();
  } else {
    wrapper->OnComplete(AV_ERR_ROOM_NOT_EXIST, kAVTextRoomNotExist);
  }
  wrapper->Release();
}

}  // namespace

AVRoomProxyImpl::AVRoomProxyImpl() = default;
AVRoomProxyImpl::~AVRoomProxyImpl() = default;

AVRoomMultiImpl* AVRoomProxyImpl::AcquireRoom() {
  AVContextImpl* context = AVContextProxyImpl::GetCurrentContext();
  if (context == nullptr || context->GetState() != 2) return nullptr;
  AVCoreRoomMulti* room = nullptr;
  if (!context->AcquireRoom(&room) || room == nullptr) return nullptr;
  auto* multi = dynamic_cast<AVRoomMultiImpl*>(room);
  if (multi == nullptr) room->Release();
  return multi;
}

std::uint32_t AVRoomProxyImpl::GetRoomId() {
  AV_DCHECK_MAIN_THREAD();
  AVObjectPtr<AVRoomMultiImpl> room;
  room.Adopt(AcquireRoom());
  return room ? room->GetRoomId() : 0;
}

std::string AVRoomProxyImpl::GetQualityTips() {
  AV_DCHECK_MAIN_THREAD();
  AVObjectPtr<AVRoomMultiImpl> room;
  room.Adopt(AcquireRoom());
  return room ? room->GetQualityTips() : std::string();
}

bool AVRoomProxyImpl::GetQualityParam(AVRoomQualityParam* out) {
  AV_DCHECK_MAIN_THREAD();
  AVObjectPtr<AVRoomMultiImpl> room;
  room.Adopt(AcquireRoom());
  return room ? room->GetQualityParam(out) : false;
}

void AVRoomProxyImpl::SetNetType(std::uint32_t type) {
  AV_DCHECK_MAIN_THREAD();
  AVObjectPtr<AVRoomMultiImpl> room;
  room.Adopt(AcquireRoom());
  if (room) room->SetNetType(type);
}

bool AVRoomProxyImpl::GetStatisticsParam(AVRoomStatistics* out) {
  AV_DCHECK_MAIN_THREAD();
  AVObjectPtr<AVRoomMultiImpl> room;
  room.Adopt(AcquireRoom());
  AVRoomStatisticsParam param;
  if (!room || out == nullptr || !room->GetStatisticsParam(&param)) return false;
  for (std::size_t i = 0; i < out->size(); ++i) (*out)[i] = param.values[i];
  return true;
}

std::int32_t AVRoomProxyImpl::RequestViewList(const std::vector<std::string>& identifiers,
                                              const std::vector<AVViewInfo>& views,
                                              AVRoomCompletion completion) {
  AV_DCHECK_MAIN_THREAD();
  auto* target = new RpViewCompletion(m_anchor, std::move(completion));
  auto* wrapper = new AVRequestViewCallbackOnMainThread;
  wrapper->SetCallback(target);
  wrapper->SetAsync(true);
  target->Release();
  AVRoomMultiImpl* room = AcquireRoom();
  if (room != nullptr && room->GetRequestViewLogic() != nullptr) {
    room->GetRequestViewLogic()->RequestViewList(identifiers, views, wrapper);
    wrapper->SetAsync(false);
  } else {
    wrapper->OnComplete(identifiers, views, AV_ERR_ROOM_NOT_EXIST, kAVTextRoomNotExist);
  }
  if (room != nullptr) room->Release();
  wrapper->Release();
  return AV_OK;
}

std::int32_t AVRoomProxyImpl::CancelAllView(AVRoomCompletion completion) {
  AV_DCHECK_MAIN_THREAD();
  auto* target = new RpCompletion(m_anchor, std::move(completion));
  RpWithWrapper(AcquireRoom(), target, [](AVRoomMultiImpl* room, AVCallback* wrapper) {
    if (room->GetRequestViewLogic() != nullptr) {
      room->GetRequestViewLogic()->CancelAllView(wrapper);
    } else {
      wrapper->OnComplete(AV_ERR_ROOM_NOT_EXIST, kAVTextRoomNotExist);
    }
  });
  target->Release();
  return AV_OK;
}

std::int32_t AVRoomProxyImpl::RequestAudioList(const std::vector<std::string>& identifiers) {
  AV_DCHECK_MAIN_THREAD();
  AVObjectPtr<AVRoomMultiImpl> room;
  room.Adopt(AcquireRoom());
  return room ? room->RequestAudioList(std::vector<std::string>(identifiers))
              : AV_ERR_ROOM_NOT_EXIST;
}

std::int32_t AVRoomProxyImpl::CancelAudioList() {
  AV_DCHECK_MAIN_THREAD();
  AVObjectPtr<AVRoomMultiImpl> room;
  room.Adopt(AcquireRoom());
  return room ? room->CancelAudioList() : AV_ERR_ROOM_NOT_EXIST;
}

std::int32_t AVRoomProxyImpl::GetEndpointCount() {
  AV_DCHECK_MAIN_THREAD();
  AVObjectPtr<AVRoomMultiImpl> room;
  room.Adopt(AcquireRoom());
  return room ? room->GetEndpointCount() : 0;
}

std::vector<AVEndpoint*> AVRoomProxyImpl::GetEndpointList() {
  AV_DCHECK_MAIN_THREAD();
  AVObjectPtr<AVRoomMultiImpl> room;
  room.Adopt(AcquireRoom());
  return room ? room->GetEndpointList() : std::vector<AVEndpoint*>();
}

AVEndpoint* AVRoomProxyImpl::GetEndpointById(const std::string& identifier) {
  AV_DCHECK_MAIN_THREAD();
  AVObjectPtr<AVRoomMultiImpl> room;
  room.Adopt(AcquireRoom());
  return room ? room->GetEndpointById(identifier) : nullptr;
}

std::int32_t AVRoomProxyImpl::ChangeAuthority(std::uint64_t authBits, const std::string& authBuffer,
                                              AVRoomCompletion completion) {
  AV_DCHECK_MAIN_THREAD();
  auto* target = new RpCompletion(m_anchor, std::move(completion));
  RpWithWrapper(AcquireRoom(), target, [&](AVRoomMultiImpl* room, AVCallback* wrapper) {
    room->ChangeAuthority(authBits, authBuffer, wrapper);
  });
  target->Release();
  return AV_OK;
}

std::int32_t AVRoomProxyImpl::ChangeAVControlRole(const std::string& role, std::uint64_t value,
                                                  const std::string& text, AVCallback* callback) {
  AV_DCHECK_MAIN_THREAD();
  RpWithWrapper(AcquireRoom(), callback, [&](AVRoomMultiImpl* room, AVCallback* wrapper) {
    room->ChangeAVControlRole(role, value, text, wrapper);
  });
  return AV_OK;
}

std::int32_t AVRoomProxyImpl::ChangeAVControlRoleOnly(const std::string& role,
                                                      AVRoomCompletion completion) {
  AV_DCHECK_MAIN_THREAD();
  auto* target = new RpCompletion(m_anchor, std::move(completion));
  RpWithWrapper(AcquireRoom(), target, [&](AVRoomMultiImpl* room, AVCallback* wrapper) {
    room->ChangeAVControlRoleOnly(role, wrapper);
  });
  target->Release();
  return AV_OK;
}

std::int32_t AVRoomProxyImpl::LinkRoom(std::uint32_t roomId, const std::string& identifier,
                                       const std::string& authBuffer, AVCallback* callback) {
  AV_DCHECK_MAIN_THREAD();
  RpWithWrapper(AcquireRoom(), callback, [&](AVRoomMultiImpl* room, AVCallback* wrapper) {
    room->LinkRoom(roomId, identifier, authBuffer, wrapper);
  });
  return AV_OK;
}

std::int32_t AVRoomProxyImpl::UnlinkRoom(AVCallback* callback) {
  AV_DCHECK_MAIN_THREAD();
  RpWithWrapper(AcquireRoom(), callback,
                [](AVRoomMultiImpl* room, AVCallback* wrapper) { room->UnlinkRoom(wrapper); });
  return AV_OK;
}

bool AVRoomProxyImpl::FillCustomData(std::uint64_t data) {
  AV_DCHECK_MAIN_THREAD();
  AVObjectPtr<AVRoomMultiImpl> room;
  room.Adopt(AcquireRoom());
  if (!room) {
    SOREL_ENGINE_LOG(kRoomProxyFile, "AVRoomProxy::FillCustomData failed, room_logic == NULL");
    return false;
  }
  AVRoomCustomData record;
  record.data = data;
  return room->SetRoomLogicValue(record);
}

}  // namespace morvane::av
