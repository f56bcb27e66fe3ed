// Linking the room to another room and undoing it, and the list of members whose audio the
// client receives.
//
// Link reply (result: 0 success, -1 failed exchange, other time-out):
//   0, no record        → 10001 "server response error"
//   0 / -1, code 0 / -1 without a code → 0 ("") for 0, 10001 "server response error" for -1
//   a return code       → 10001, the reply's message (unlink: always "server response error")
//   time-out            → 1005 "waiting timeout, please check your network"
//
// Thread: the main thread.

#include "av/client/AVUtil.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/SorelLog.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "avbase/common/MainThreadTask.h"

namespace morvane::av {

namespace {

// Starts and cancels a link between this room and another one, and sets which members the
// session's audio logic is asked for. A link whose identifier has no tiny id yet is kept in the
// m_link* fields, converted by an asynchronous job and resumed in LinkRoomInternal; otherwise it
// is sent at once. m_pConnectRoomCallback and m_pDisconnectRoomCallback carry the state from
// request to reply. OnLinkRoomComplete and OnUnlinkRoom end an accepted request by taking its
// callback out of the field and answering it.
constexpr char kLinksFile[] = "av_room_multi_impl";
constexpr char kTextInvalidArgument[] = "invalid argument";
constexpr char kTextIdToTinyIdError[] = "identifier to tinyid error";

// Answers `callback` (taking over its reference) with (code, message).
void CompleteLink(AVCallback* callback, std::int32_t code, const std::string& message) {
  // A request may come without a callback; there is then nobody to answer and no reference to give
  // back.
  if (callback == nullptr) {
    SOREL_ENGINE_LOG(kLinksFile, "callback is NULL");
    return;
  }
  callback->OnComplete(code, message);
  // Gives back the reference that LinkRoom or UnlinkRoom took with TryAddRef, so the callback must
  // not be touched after this.
  callback->Release();
}

// The code and message of a link (`link`) or unlink reply.
std::int32_t LinkReplyCode(bool link, std::int32_t result, const AVGReplyRecord* reply,
                           std::string* message) {
  // Any result other than the two exchange results counts as a time-out, and the reply is not
  // looked at.
  if (result != kAVGCallbackOk && result != kAVGCallbackFail) {
    *message = kAVTextTimeout;
    return AV_ERR_TIMEOUT;
  }
  // Success needs a good exchange, a record and return code 0 together. A failed exchange whose
  // record holds code 0 still falls through to the server error.
  if (result == kAVGCallbackOk && reply != nullptr && reply->retCode == 0) {
    message->clear();
    return AV_OK;
  }
  *message = kAVTextServerResponseError;
  // The server's own text reaches the caller for a link alone: retCode 5 with msg "busy" gives
  // 10001 "busy" here, while the same reply to an unlink keeps the general text.
  if (link && reply != nullptr && reply->retCode != 0 && !reply->msg.empty()) {
    *message = reply->msg;
  }
  return AV_ERR_SERVER_FAILED;
}

}  // namespace

// The checks run before any state changes, so a refused request is answered through its own
// callback and leaves a link that is already pending as it was.
void AVRoomMultiImpl::LinkRoom(std::uint32_t relationId, const std::string& identifier,
                               const std::string& authBuffer, AVCallback* callback) {
  AV_DCHECK_MAIN_THREAD();
  SOREL_ENGINE_LOG(kLinksFile, "LinkRoom %lu %s", static_cast<unsigned long>(relationId),
                   identifier.c_str());
  std::int32_t code = AV_OK;
  std::string message = kAVTextUnknownError;
  std::uint64_t tinyId = 0;
  AVObjectPtr<AVGSession> session = m_session.Lock();
  OpenIdManager* ids = nullptr;
  // The field has room for one callback. Overwriting it would lose the first caller's answer and
  // the reference held on it.
  if (m_pConnectRoomCallback != nullptr) {
    SOREL_ENGINE_LOG(kLinksFile, "LinkRoom failed");
    code = AV_ERR_REPETITIVE_OPERATION;
    message = kAVTextRepetitiveOperation;
  } else if (identifier.empty() || authBuffer.empty()) {
    code = AV_ERR_INVALID_ARGUMENT;
    message = kTextInvalidArgument;
  } else if (!session || !OpenIdManager::GetInstance(&ids)) {
    code = AV_ERR_ROOM_NOT_EXIST;
    message = kAVTextRoomNotExist;
  } else {
    tinyId = ids->IdentifierToTinyId(identifier);
    // GetInstance is the last condition tested above, so this branch is the one place where its
    // reference exists and has to be released.
    ids->Release();
  }
  if (code != AV_OK) {
    SOREL_ENGINE_LOG(kLinksFile, "LinkRoom error, the result code is %d, error info is %s", code,
                     message.c_str());
    // CompleteLink releases one reference, so one is taken for it first; otherwise the caller's
    // own would be used up.
    CompleteLink(TryAddRef(callback), code, message);
    return;
  }
  // Stored before anything is sent, because OnLinkRoomComplete finds the callback here whether the
  // link ends by a reply or by a failure below.
  m_pConnectRoomCallback = TryAddRef(callback);
  SOREL_ENGINE_LOG(kLinksFile, "LinkRoom relation_id = %d identifier = %s tinyid = %llu",
                   static_cast<int>(relationId), identifier.c_str(),
                   static_cast<unsigned long long>(tinyId));
  if (tinyId == 0) {
    SOREL_ENGINE_LOG(kLinksFile, "LinkRoom STEP tinyid == 0");
    // LinkRoomInternal reads these three after the conversion, when the arguments of this call are
    // gone, so they are saved before the job starts.
    m_linkRelationId = relationId;
    m_linkIdentifier = identifier;
    m_linkAuthBuffer = authBuffer;
    OpenId2TinyId({identifier});
    return;
  }
  SOREL_ENGINE_LOG(kLinksFile, "LinkRoom STEP1");
  AVGRoomLogic* logic = nullptr;
  const bool sent = session->GetRoomLogic(&logic) && logic != nullptr &&
                    logic->ConnRoom(relationId, tinyId, authBuffer, m_pLinkRoomCallback);
  if (logic != nullptr) logic->Release();
  // An unsent request gets no reply. Without ending the link here the callback would stay in its
  // field and later calls would be refused as repeated.
  if (!sent) OnLinkRoomComplete(AV_ERR_FAILED, kAVTextUnknownError);
}

void AVRoomMultiImpl::OpenId2TinyId(const std::vector<std::string>& identifiers) {
  if (!IsEngineRoomEntered()) {
    SOREL_ENGINE_LOG(kLinksFile, "AV_ASSERT %s", "ERROR. AV_ERR_ROOM_NOT_EXIST.");
    return;
  }
  SOREL_ENGINE_LOG(kLinksFile, "identifierList.size = %d", static_cast<int>(identifiers.size()));
  IdentifierToTinyIdJob* job = nullptr;
  if (!IdentifierToTinyIdJob::Create(&job)) return;
  std::uint32_t requestId = 0;
  // A start counts only with a non-zero request id, since the job is kept under that id until its
  // answer arrives.
  if (job->Start(GetSdkAppId(), GetAccountType(), GetAppIdAt3rd(), identifiers,
                 m_toTinyidDelegate.get(), &requestId) &&
      requestId != 0) {
    auto it = m_toTinyidJobs.find(requestId);
    // An older job stored under the same id gives up its reference before its entry is
    // overwritten.
    if (it != m_toTinyidJobs.end()) it->second->Release();
    m_toTinyidJobs[requestId] = job;
    return;
  }
  job->Release();
  // Nothing will answer: a pending link ends here.
  if (m_pConnectRoomCallback != nullptr) OnLinkRoomComplete(AV_ERR_FAILED, kTextIdToTinyIdError);
}

// Second half of LinkRoom, run by ToTinyidSuccess once the new ids are in the identifier table.
// The session is looked up again because it may have ended during the conversion.
void AVRoomMultiImpl::LinkRoomInternal() {
  if (m_pConnectRoomCallback == nullptr) {
    SOREL_ENGINE_LOG(kLinksFile, "LinkRoomInternal connect_room_callback_ = NULL");
    return;
  }
  std::int32_t code = AV_OK;
  std::string message = kAVTextUnknownError;
  AVObjectPtr<AVGSession> session = m_session.Lock();
  std::uint64_t tinyId = 0;
  if (!session) {
    code = AV_ERR_ROOM_NOT_EXIST;
    message = kAVTextRoomNotExist;
  } else {
    OpenIdManager* ids = nullptr;
    if (OpenIdManager::GetInstance(&ids)) {
      tinyId = ids->IdentifierToTinyId(m_linkIdentifier);
      ids->Release();
    }
    SOREL_ENGINE_LOG(kLinksFile, "LinkRoom relation_id = %d identifier = %s tinyid = %llu",
                     static_cast<int>(m_linkRelationId), m_linkIdentifier.c_str(),
                     static_cast<unsigned long long>(tinyId));
    // An identifier still without a tiny id ends the link instead of starting another conversion,
    // so the two steps cannot loop.
    if (tinyId == 0) {
      code = AV_ERR_INVALID_ARGUMENT;
      message = kTextInvalidArgument;
    }
  }
  if (code != AV_OK) {
    SOREL_ENGINE_LOG(kLinksFile, "LinkRoomInernal error, the result code is %d, error info is %s",
                     code, message.c_str());
    OnLinkRoomComplete(code, message);
    return;
  }
  AVGRoomLogic* logic = nullptr;
  const bool sent = session->GetRoomLogic(&logic) && logic != nullptr &&
                    logic->ConnRoom(m_linkRelationId, tinyId, m_linkAuthBuffer,
                                    m_pLinkRoomCallback);
  if (logic != nullptr) logic->Release();
  if (!sent) OnLinkRoomComplete(AV_ERR_FAILED, kAVTextUnknownError);
}

void AVRoomMultiImpl::LinkRoom_OnCallback(std::int32_t result, const AVGReplyRecord* reply) {
  if (!IsEngineRoomEntered()) {
    SOREL_ENGINE_LOG(kLinksFile, "AV_ASSERT %s", "ERROR. AV_ERR_ROOM_NOT_EXIST.");
    return;
  }
  std::string message;
  const std::int32_t code = LinkReplyCode(true, result, reply, &message);
  SOREL_ENGINE_LOG(kLinksFile, "OnConnRoomRequestCallback result = %d code = %d", result, code);
  OnLinkRoomComplete(code, message);
}

void AVRoomMultiImpl::OnLinkRoomComplete(std::int32_t code, const std::string& message) {
  AVCallback* callback = m_pConnectRoomCallback;
  // Cleared before the callback runs, so that a new LinkRoom made from inside OnComplete is not
  // refused as repeated.
  m_pConnectRoomCallback = nullptr;
  CompleteLink(callback, code, message);
}

// Uses its own callback field, so an unlink can be requested while a link is still pending.
// Whether the room is linked at all is not checked here.
void AVRoomMultiImpl::UnlinkRoom(AVCallback* callback) {
  AV_DCHECK_MAIN_THREAD();
  SOREL_ENGINE_LOG(kLinksFile, "UnlinkRoom");
  std::int32_t code = AV_OK;
  std::string message = kAVTextUnknownError;
  AVObjectPtr<AVGSession> session = m_session.Lock();
  if (m_pDisconnectRoomCallback != nullptr) {
    SOREL_ENGINE_LOG(kLinksFile, "UnlinkRoom failed");
    code = AV_ERR_REPETITIVE_OPERATION;
    message = kAVTextRepetitiveOperation;
  } else if (!session) {
    code = AV_ERR_ROOM_NOT_EXIST;
    message = kAVTextRoomNotExist;
  }
  if (code != AV_OK) {
    SOREL_ENGINE_LOG(kLinksFile, "UnlinkRoom error, the result code is %d, error info is %s",
                     code, message.c_str());
    CompleteLink(TryAddRef(callback), code, message);
    return;
  }
  m_pDisconnectRoomCallback = TryAddRef(callback);
  AVGRoomLogic* logic = nullptr;
  const bool sent = session->GetRoomLogic(&logic) && logic != nullptr &&
                    logic->CancelConnRoom(m_pUnlinkRoomCallback);
  if (logic != nullptr) logic->Release();
  // As in LinkRoom, a request that was not sent is completed here so that the pending field is
  // freed.
  if (!sent) OnUnlinkRoom(AV_ERR_FAILED, kAVTextUnknownError);
}

void AVRoomMultiImpl::UnlinkRoom_OnCallback(std::int32_t result, const AVGReplyRecord* reply) {
  if (!IsEngineRoomEntered()) {
    SOREL_ENGINE_LOG(kLinksFile, "AV_ASSERT %s", "ERROR. AV_ERR_ROOM_NOT_EXIST.");
    return;
  }
  std::string message;
  const std::int32_t code = LinkReplyCode(false, result, reply, &message);
  SOREL_ENGINE_LOG(kLinksFile, "OnCancelConnRoomRequestCallback result = %d code = %d", result,
                   code);
  OnUnlinkRoom(code, message);
}

void AVRoomMultiImpl::OnUnlinkRoom(std::int32_t code, const std::string& message) {
  AVCallback* callback = m_pDisconnectRoomCallback;
  // Emptied first for the same reason as in OnLinkRoomComplete: the callback may ask for another
  // unlink.
  m_pDisconnectRoomCallback = nullptr;
  CompleteLink(callback, code, message);
}

// Replaces the whole request list rather than adding to it. An empty argument sets an empty list,
// still enables it and returns AV_OK.
std::int32_t AVRoomMultiImpl::RequestAudioList(const std::vector<std::string>& identifiers) {
  AV_DCHECK_MAIN_THREAD();
  if (!IsInRoom()) {
    SOREL_ENGINE_LOG(kLinksFile, "AV_ASSERT %s", "ERROR. AV_ERR_ROOM_NOT_EXIST.");
    return AV_ERR_ROOM_NOT_EXIST;
  }
  AVObjectPtr<AVGSession> session = m_session.Lock();
  if (!session) return AV_ERR_ROOM_NOT_EXIST;
  AVGAudioLogic* audio = nullptr;
  if (!session->GetAudioLogic(&audio) || audio == nullptr) {
    SOREL_ENGINE_LOG(kLinksFile, "ERROR. AV_ERR_ROOM_NOT_EXIST. logic == NULL.");
    return AV_ERR_FAILED;
  }
  OpenIdManager* ids = nullptr;
  if (!OpenIdManager::GetInstance(&ids)) {
    audio->Release();
    return AV_ERR_FAILED;
  }
  std::vector<std::uint64_t> list;
  bool missing = false;
  for (const std::string& identifier : identifiers) {
    // An identifier without an endpoint is skipped and remembered; the others still go into the
    // list.
    if (GetEndpointById(identifier) == nullptr) {
      SOREL_ENGINE_LOG(kLinksFile, "ERROR. endpoint == NULL. identifier = %s.",
                       identifier.c_str());
      missing = true;
      continue;
    }
    const std::uint64_t tinyId = ids->IdentifierToTinyId(identifier);
    if (tinyId == 0) SOREL_ENGINE_LOG(kLinksFile, "identifier to tiny_id failed:%s", identifier.c_str());
    list.push_back(tinyId);
  }
  ids->Release();
  audio->SetRequestList(list);
  // Enabled after the list is set, so the new selection is in place when it is switched on.
  audio->EnableRequestList(true);
  audio->Release();
  // An error here does not mean nothing happened: for {"a", "x"} with "x" not in the room, the
  // list holding "a" is in force and AV_ERR_INVALID_ARGUMENT is returned.
  return missing ? AV_ERR_INVALID_ARGUMENT : AV_OK;
}

// Switches the selection off without emptying the list; RequestAudioList sets a fresh list before
// it enables it again.
std::int32_t AVRoomMultiImpl::CancelAudioList() {
  AV_DCHECK_MAIN_THREAD();
  if (!IsInRoom()) {
    SOREL_ENGINE_LOG(kLinksFile, "AV_ASSERT %s", "ERROR. AV_ERR_ROOM_NOT_EXIST.");
    return AV_ERR_ROOM_NOT_EXIST;
  }
  AVObjectPtr<AVGSession> session = m_session.Lock();
  if (!session) return AV_ERR_ROOM_NOT_EXIST;
  AVGAudioLogic* audio = nullptr;
  if (!session->GetAudioLogic(&audio) || audio == nullptr) {
    SOREL_ENGINE_LOG(kLinksFile, "ERROR. AV_ERR_ROOM_NOT_EXIST. logic == NULL.");
    return AV_ERR_FAILED;
  }
  audio->EnableRequestList(false);
  audio->Release();
  return AV_OK;
}

}  // namespace morvane::av
