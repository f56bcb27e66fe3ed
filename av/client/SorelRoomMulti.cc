/*
 * Carries the application's room calls to the engine's room proxy and brings each completion back
 * to whoever asked. A call first looks the proxy up through the weakly held context; without one
 * it returns an empty result or answers with an error code. Authority and whole-role changes park
 * a wrapper in a slot of the room, control-role changes use a reference-counted delegate, and view
 * requests keep their blocks in a map under a token. Engine completions for these changes and view
 * requests reach the room only through weak handles, so a pending call does not keep it alive. The
 * wrappers post to the main loop only while the starting call runs.
 */
#include "av/client/SorelRoomMulti.h"

#include "av/client/Proxy/AVContextProxy.h"
#include "av/client/Proxy/AVEndpoint.h"
#include "av/client/Proxy/AVRoomProxy.h"
#include "av/client/SorelCallback.h"
#include "av/client/SorelContext.h"
#include "av/client/SorelEndpoint.h"
#include "av/client/SorelLog.h"
#include "avbase/common/MainThreadTask.h"

namespace morvane::av {

namespace {
constexpr char kRoomFile[] = "hal/iOS/OCClient/implememt/SorelRoomMultiImpl";
// The answer when no room proxy is found. View requests and cancellations use 1 for that case
// instead, and 1201 only when the room object is destroyed with their blocks still pending.
constexpr std::int32_t kRoomNotExist = 1201;
}  // namespace

// ---- SorelChangeDelegateOnMainThread ----

std::shared_ptr<SorelChangeDelegateOnMainThread> SorelChangeDelegateOnMainThread::initWithDelegate(
    std::weak_ptr<SorelChangeDelegate> delegate) {
  // The constructor is private, so std::make_shared cannot reach it. The object must still be
  // owned by a shared_ptr, because posting calls shared_from_this.
  std::shared_ptr<SorelChangeDelegateOnMainThread> w(new SorelChangeDelegateOnMainThread);
  w->m_authority = std::move(delegate);
  return w;
}

std::shared_ptr<SorelChangeDelegateOnMainThread>
SorelChangeDelegateOnMainThread::initWithRoleDelegate(
    std::weak_ptr<SorelChangeRoleDelegate> delegate) {
  std::shared_ptr<SorelChangeDelegateOnMainThread> w(new SorelChangeDelegateOnMainThread);
  // Only the role side is filled; m_authority stays empty, so an authority completion on this
  // wrapper would reach nobody.
  w->m_role = std::move(delegate);
  return w;
}

void SorelChangeDelegateOnMainThread::OnChangeAuthority(std::int32_t code,
                                                        const std::string& errinfo) {
  if (m_alwaysPost) {
    // The task holds the wrapper strongly, since the room may already have let go of it when the
    // task runs. The code and text are captured by copy because errinfo is only a reference into
    // the caller's data.
    auto self = shared_from_this();
    if (PostMainThreadTask([self, code, errinfo] { self->OnChangeAuthoritySafe(code, errinfo); })) {
      return;
    }
  }
  // Reached when posting is off or the post reported failure. In the second case the completion is
  // delivered in place rather than lost.
  OnChangeAuthoritySafe(code, errinfo);
}

void SorelChangeDelegateOnMainThread::OnChangeAuthoritySafe(std::int32_t code,
                                                            const std::string& errinfo) {
  // The lock keeps the delegate alive for the length of the call. If the application has already
  // released it, the completion is dropped silently.
  auto d = m_authority.lock();
  if (d && d->AnswersChangeAuthority()) d->OnChangeAuthority(code, errinfo);
}

void SorelChangeDelegateOnMainThread::OnChangeRoleDelegate(std::int32_t code,
                                                           const std::string& errinfo) {
  // Same path as OnChangeAuthority: posted while the flag is set, in place otherwise or when the
  // post fails.
  if (m_alwaysPost) {
    auto self = shared_from_this();
    if (PostMainThreadTask(
            [self, code, errinfo] { self->OnChangeRoleDelegateSafe(code, errinfo); })) {
      return;
    }
  }
  OnChangeRoleDelegateSafe(code, errinfo);
}

void SorelChangeDelegateOnMainThread::OnChangeRoleDelegateSafe(std::int32_t code,
                                                               const std::string& errinfo) {
  auto d = m_role.lock();
  if (d && d->AnswersChangeRole()) d->OnChangeRoleDelegate(code, errinfo);
}

// ---- SorelRoomMultiImpl ----

std::shared_ptr<SorelRoomMultiImpl> SorelRoomMultiImpl::initWithContext(
    const std::shared_ptr<SorelContextImpl>& context) {
  std::shared_ptr<SorelRoomMultiImpl> room(new SorelRoomMultiImpl);
  room->m_context = context;
  return room;
}

SorelRoomMultiImpl::~SorelRoomMultiImpl() {
  // Every view request or cancellation still waiting is answered once, after the caller's turn.
  for (auto& [token, block] : m_viewBlocks) {
    // Calling an empty std::function throws, so requests made without a block are skipped here.
    if (!block) continue;
    // The task owns the block and captures nothing of the room, which no longer exists when the
    // task runs.
    SorelRoomBlock b = std::move(block);
    PostMainThreadTask([b] { b(kRoomNotExist, "room not exist"); });
  }
}

// The strong context reference ends with this call, so the returned pointer is not kept alive by
// it. Callers use it within their own call and must not store it.
AVRoomProxy* SorelRoomMultiImpl::nativeRoom() const {
  auto ctx = m_context.lock();
  if (!ctx) return nullptr;
  AVContextProxy* proxy = ctx->nativeContext();
  if (proxy == nullptr) return nullptr;
  return proxy->GetRoomProxy();
}

std::uint32_t SorelRoomMultiImpl::roomId() {
  AV_DCHECK_MAIN_THREAD();
  AVRoomProxy* room = nativeRoom();
  return room != nullptr ? room->GetRoomId() : 0;
}

std::int32_t SorelRoomMultiImpl::getEndpointCount() {
  AV_DCHECK_MAIN_THREAD();
  AVRoomProxy* room = nativeRoom();
  // Zero means either no room or an empty one; GetEndpointList tells them apart, with nullopt for
  // the first and an empty list for the second.
  return room != nullptr ? room->GetEndpointCount() : 0;
}

std::optional<std::vector<std::shared_ptr<SorelEndpoint>>> SorelRoomMultiImpl::GetEndpointList() {
  AV_DCHECK_MAIN_THREAD();
  AVRoomProxy* room = nativeRoom();
  if (room == nullptr) return std::nullopt;
  std::vector<std::shared_ptr<SorelEndpoint>> list;
  auto ctx = m_context.lock();
  for (AVEndpoint* e : room->GetEndpointList()) {
    if (e == nullptr) continue;
    // The handle is given the context and the id, not the engine's endpoint pointer, so it does
    // not hold on to an object the engine owns.
    auto handle = SorelEndpointImpl::initWithContext(ctx);
    handle->setId(e->GetId());
    list.push_back(std::move(handle));
  }
  return list;
}

std::shared_ptr<SorelEndpoint> SorelRoomMultiImpl::GetEndpointById(
    const std::optional<std::string>& identifier) {
  AV_DCHECK_MAIN_THREAD();
  AVRoomProxy* room = nativeRoom();
  if (room == nullptr) {
    SorelConsoleLog("no endpoint!");
    return nullptr;
  }
  if (!identifier) {
    SOREL_ENGINE_LOG(kRoomFile, "identifier is nil");
    return nullptr;
  }
  // The engine's endpoint serves only as proof that the id is known. Each successful call builds a
  // new handle, so two handles for one id are different objects.
  if (room->GetEndpointById(*identifier) == nullptr) return nullptr;
  auto handle = SorelEndpointImpl::initWithContext(m_context.lock());
  handle->setId(*identifier);
  return handle;
}

std::optional<std::string> SorelRoomMultiImpl::getQualityTips() {
  AV_DCHECK_MAIN_THREAD();
  AVRoomProxy* room = nativeRoom();
  if (room == nullptr) {
    SorelConsoleLog("room is invalid");
    return std::nullopt;
  }
  return room->GetQualityTips();
}

std::int32_t SorelRoomMultiImpl::ChangeAuthoritycallback(std::int32_t code,
                                                         const std::string& message) {
  AV_DCHECK_MAIN_THREAD();
  if (!m_authorityWrapper) return 1;
  // The slot is emptied before delivery. Delivery may run the delegate in place, and a delegate
  // that starts another change from there stores a new wrapper, which clearing the slot afterwards
  // would throw away.
  auto wrapper = std::move(m_authorityWrapper);
  m_authorityWrapper.reset();
  wrapper->OnChangeAuthority(code, message);
  return 0;
}

std::int32_t SorelRoomMultiImpl::ChangeRoleTotallyCallback(std::int32_t code,
                                                           const std::string& message) {
  AV_DCHECK_MAIN_THREAD();
  if (!m_roleWrapper) return 1;
  auto wrapper = std::move(m_roleWrapper);
  m_roleWrapper.reset();
  wrapper->OnChangeRoleDelegate(code, message);
  return 0;
}

void SorelRoomMultiImpl::ChangeAuthoritybyBit(std::uint64_t bits,
                                              const std::optional<SorelBytes>& buffer,
                                              std::weak_ptr<SorelChangeDelegate> delegate) {
  AV_DCHECK_MAIN_THREAD();
  // The local reference is needed to the end of the function: a completion raised during the call
  // empties the slot, yet the flag is still changed on the wrapper below.
  auto wrapper = SorelChangeDelegateOnMainThread::initWithDelegate(std::move(delegate));
  m_authorityWrapper = wrapper;
  wrapper->setAlwaysPostToMainThread(true);
  AVRoomProxy* room = nativeRoom();
  if (room != nullptr) {
    // An absent buffer reaches the engine as an empty string, the same as a buffer with no bytes.
    std::string bytes;
    if (buffer) bytes.assign(buffer->begin(), buffer->end());
    // Each change answers its own delegate, also when a later change took the slot meanwhile.
    room->ChangeAuthority(bits, bytes,
                          ChangeCompletion(&SorelRoomMultiImpl::m_authorityWrapper, wrapper,
                                           &SorelRoomMultiImpl::ChangeAuthoritycallback,
                                           &SorelChangeDelegateOnMainThread::OnChangeAuthority));
  } else {
    // The flag is still set here, so the 1201 answer is posted and arrives after this function has
    // returned, unless the post fails.
    ChangeAuthoritycallback(kRoomNotExist, "room not exist");
  }
  // From here on a completion comes in a turn of its own and is delivered directly. A task already
  // posted is unaffected, because it calls the Safe method, which does not read the flag.
  wrapper->setAlwaysPostToMainThread(false);
}

SorelRoomBlock SorelRoomMultiImpl::ChangeCompletion(
    std::shared_ptr<SorelChangeDelegateOnMainThread> SorelRoomMultiImpl::*slot,
    std::shared_ptr<SorelChangeDelegateOnMainThread> wrapper,
    std::int32_t (SorelRoomMultiImpl::*answer)(std::int32_t, const std::string&),
    void (SorelChangeDelegateOnMainThread::*direct)(std::int32_t, const std::string&)) {
  // The room is held weakly and the wrapper strongly, so the answer still gets through after the
  // room is gone. shared_from_this relies on the room having been created by initWithContext.
  std::weak_ptr<SorelRoomMultiImpl> weak = shared_from_this();
  return [weak, wrapper = std::move(wrapper), slot, answer, direct](std::int32_t code,
                                                                    const std::string& message) {
    auto self = weak.lock();
    // Example: change A is started, then change B, so the slot holds B. A's completion finds a
    // different wrapper and goes directly to A, leaving B in place; B's completion then matches
    // and empties the slot.
    if (self && (*self).*slot == wrapper) {
      ((*self).*answer)(code, message);
    } else {
      ((*wrapper).*direct)(code, message);
    }
  };
}

void SorelRoomMultiImpl::ChangeRoleTotally(const std::optional<std::string>& role,
                                           std::weak_ptr<SorelChangeRoleDelegate> delegate) {
  AV_DCHECK_MAIN_THREAD();
  auto wrapper = SorelChangeDelegateOnMainThread::initWithRoleDelegate(std::move(delegate));
  m_roleWrapper = wrapper;
  wrapper->setAlwaysPostToMainThread(true);
  AVRoomProxy* room = nativeRoom();
  // The role is checked before the room, so a missing or empty role gives 1004 even when there is
  // no room. Both failures go through the slot and are posted like an early engine completion.
  if (!role || role->empty()) {
    ChangeRoleTotallyCallback(1004, "role is nil");
  } else if (room != nullptr) {
    room->ChangeAVControlRoleOnly(
        *role, ChangeCompletion(&SorelRoomMultiImpl::m_roleWrapper, wrapper,
                                &SorelRoomMultiImpl::ChangeRoleTotallyCallback,
                                &SorelChangeDelegateOnMainThread::OnChangeRoleDelegate));
  } else {
    ChangeRoleTotallyCallback(kRoomNotExist, "room not exist");
  }
  wrapper->setAlwaysPostToMainThread(false);
}

void SorelRoomMultiImpl::ChangeAVControlRole(const std::optional<std::string>& role,
                                             std::weak_ptr<SorelChangeRoleDelegate> delegate) {
  AV_DCHECK_MAIN_THREAD();
  // The first lambda asks whether the target wants the completion and the second delivers it.
  // Posting starts switched on, so a failure answered below does not reach the application inside
  // this call.
  SorelDelegate* d = SorelDelegate::Create<SorelChangeRoleDelegate>(
      delegate, [](SorelChangeRoleDelegate& t) { return t.AnswersChangeRole(); },
      [](SorelChangeRoleDelegate& t, std::int32_t code, const std::string& message) {
        t.OnChangeRoleDelegate(code, message);
      },
      /*postToMain=*/true);
  // The delegate consumes its creation reference on its one completion; keep it alive for the
  // rest of this call whatever the engine does meanwhile.
  d->AddRef();
  AVRoomProxy* room = nativeRoom();
  if (!role || role->empty() || *role == " ") {
    d->OnComplete(1004, "role is nil");
  } else if (room == nullptr) {
    d->OnComplete(kRoomNotExist, "room not exist");
  } else {
    SOREL_ENGINE_LOG(kRoomFile, "ChangeAVControlRole %s", role->c_str());
    room->ChangeAVControlRole(*role, 0, std::string(), d);
  }
  // Touches the delegate after it may already have completed, which is why the extra reference is
  // dropped only on the next line. That release leaves the creation reference to a completion
  // still to come.
  d->SetPostToMain(false);
  d->Release();
}

void SorelRoomMultiImpl::linkRoom(std::uint32_t roomId,
                                  const std::optional<std::string>& identifier,
                                  const std::optional<std::string>& authBuff,
                                  SorelRoomBlock block) {
  AV_DCHECK_MAIN_THREAD();
  AVRoomProxy* room = nativeRoom();
  if (room == nullptr) {
    if (block) block(kRoomNotExist, "room not exist");
    return;
  }
  // The callback captures a copy of the block and nothing of the room, so its answer does not
  // depend on this object still existing. A missing message becomes an empty string.
  auto* cb = new SorelCallback([block](std::int32_t code, const std::optional<std::string>& m) {
    if (block) block(code, m.value_or(std::string()));
  });
  room->LinkRoom(roomId, identifier.value_or(std::string()), authBuff.value_or(std::string()), cb);
  // Gives up this function's own reference, and only after the engine call, so the callback is
  // valid while LinkRoom runs.
  cb->Release();
}

void SorelRoomMultiImpl::unlinkRoom(SorelRoomBlock block) {
  AV_DCHECK_MAIN_THREAD();
  AVRoomProxy* room = nativeRoom();
  if (room == nullptr) {
    if (block) block(kRoomNotExist, "room not exist");
    return;
  }
  auto* cb = new SorelCallback([block](std::int32_t code, const std::optional<std::string>& m) {
    if (block) block(code, m.value_or(std::string()));
  });
  room->UnlinkRoom(cb);
  cb->Release();
}

bool SorelRoomMultiImpl::fillCustomData(const SorelCustomData& data) {
  AV_DCHECK_MAIN_THREAD();
  AVRoomProxy* room = nativeRoom();
  if (room == nullptr) {
    SOREL_ENGINE_LOG(kRoomFile, "fillCustomData failed! AVRoomProxy is not exist");
    return false;
  }
  return room->FillCustomData(data.data);
}

std::uint64_t SorelRoomMultiImpl::KeepViewBlock(SorelRoomBlock block) {
  // Tokens count up from 1 and are not reused, so a late completion cannot hit a newer request.
  // With requests 1 and 2 pending, an answer for 2 removes only that entry. An empty block is kept
  // as well and simply produces no call.
  std::uint64_t token = m_nextToken++;
  m_viewBlocks.emplace(token, std::move(block));
  return token;
}

void SorelRoomMultiImpl::CompleteViewBlock(std::uint64_t token, std::int32_t code,
                                           const std::string& message) {
  auto it = m_viewBlocks.find(token);
  if (it == m_viewBlocks.end()) return;
  // The block is taken out and its entry erased before the call. A repeated completion then finds
  // nothing, the destructor cannot answer it a second time, and the block may itself start new
  // requests that change the map.
  SorelRoomBlock block = std::move(it->second);
  m_viewBlocks.erase(it);
  if (block) block(code, message);
}

void SorelRoomMultiImpl::requestViewList(const std::optional<std::vector<std::string>>& identifiers,
                                         const std::optional<std::vector<std::int64_t>>& srcTypes,
                                         SorelRoomBlock block) {
  AV_DCHECK_MAIN_THREAD();
  AVRoomProxy* room = nativeRoom();
  if (room == nullptr) {
    SorelConsoleLog("no roomproxy!");
    // Failures found here are posted too, so the block does not run inside the caller's own call.
    // The task needs its own copy of the block because this function returns first.
    PostMainThreadTask([block] {
      if (block) block(1, "room proxy is null");
    });
    return;
  }
  if (!identifiers || !srcTypes) {
    SorelConsoleLog("identifierList/srcTypeList is null!");
    PostMainThreadTask([block] {
      if (block) block(1004, "identifierList/srcTypeList is null");
    });
    return;
  }
  std::vector<std::string> ids;
  std::vector<AVViewInfo> views;
  for (std::size_t i = 0; i < identifiers->size(); ++i) {
    const std::string& id = (*identifiers)[i];
    // Identifiers and types are paired by index. With three identifiers and two types the third
    // identifier is skipped; surplus types are ignored.
    if (i >= srcTypes->size()) {
      SorelConsoleLog("requestViewList: no source type for %s, skipped", id.c_str());
      continue;
    }
    // Ids the room does not know are left out, and both lists grow together so their indexes keep
    // matching. For a, b, c with types 1, 2, 3 and b unknown, the engine gets a, c with types 1,
    // 3. If nothing remains, the engine is still called with empty lists and its result answers
    // the block.
    if (!GetEndpointById(id)) continue;
    ids.push_back(id);
    views.push_back(AVViewInfo{static_cast<std::int32_t>((*srcTypes)[i]), 1});
  }
  // Stored before the engine call, because the completion finds the block only by its token.
  // Stored afterwards, a completion raised early would find no entry and its answer would be lost.
  std::uint64_t token = KeepViewBlock(std::move(block));
  std::weak_ptr<SorelRoomMultiImpl> weak = shared_from_this();
  room->RequestViewList(ids, views, [weak, token](std::int32_t code, const std::string& message) {
    if (auto self = weak.lock()) self->CompleteViewBlock(token, code, message);
  });
}

void SorelRoomMultiImpl::cancelAllview(SorelRoomBlock block) {
  AV_DCHECK_MAIN_THREAD();
  AVRoomProxy* room = nativeRoom();
  if (room == nullptr) {
    PostMainThreadTask([block] {
      if (block) block(1, "room proxy is null");
    });
    return;
  }
  // Cancellations share the map and the token sequence with view requests. Cancelling does not
  // touch the blocks of earlier requests, which wait for their own completions or for the room's
  // destruction.
  std::uint64_t token = KeepViewBlock(std::move(block));
  std::weak_ptr<SorelRoomMultiImpl> weak = shared_from_this();
  room->CancelAllView([weak, token](std::int32_t code, const std::string& message) {
    if (auto self = weak.lock()) self->CompleteViewBlock(token, code, message);
  });
}

std::int32_t SorelRoomMultiImpl::requestAudioList(
    const std::optional<std::vector<std::string>>& identifiers) {
  AV_DCHECK_MAIN_THREAD();
  AVRoomProxy* room = nativeRoom();
  // The result is returned directly, with no block involved. The room is checked before the list,
  // so a missing list without a room gives 1201, and 1004 only when a room exists.
  if (room == nullptr) {
    SorelConsoleLog("no roomproxy!");
    return kRoomNotExist;
  }
  if (!identifiers) {
    SOREL_ENGINE_LOG(kRoomFile, "identifierList is nil!");
    return 1004;
  }
  return room->RequestAudioList(*identifiers);
}

std::int32_t SorelRoomMultiImpl::cancelAudioList() {
  AV_DCHECK_MAIN_THREAD();
  AVRoomProxy* room = nativeRoom();
  if (room == nullptr) {
    SorelConsoleLog("no roomproxy!");
    return kRoomNotExist;
  }
  return room->CancelAudioList();
}

}  // namespace morvane::av
