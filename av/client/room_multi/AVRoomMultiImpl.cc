/*
 * Drives one multi-user room through entering, switching, leaving and reporting statistics.
 * EnterRoom and SwitchRoom send a request through the weakly held session, and the answer comes
 * back through RoomRequest_OnCallback, which uses the callback object to choose the enter or the
 * switch handler. Those handlers turn engine results into SDK codes, update the room info, start
 * the semi-automatic receive path if a receive mode asks for it, and tell the delegate last.
 * ExitRoom collects its figures while the session is still open, closes it and reports to the
 * delegate in the same call. Destroy answers what is still pending and detaches the room from its
 * sink and delegate, and the destructor then gives back the remaining references.
 */
#include "av/client/room_multi/AVRoomMultiImpl.h"

#include "MediaEngine/include/CNetTrafficStatistics.h"
#include "MediaEngine/utils/ga_cpu_monitor.h"
#include "av/client/AVContextImpl.h"
#include "av/client/AVSdkVersionInfo.h"
#include "av/client/AVTimer.h"
#include "av/client/AVUtil.h"
#include "av/client/AppLogic/Multi/AVMultiAppLogicImpl.h"
#include "av/client/Proxy/AVContextParts.h"
#include "av/client/Proxy/AVRoomProxy.h"
#include "av/client/Proxy/AVServices.h"
#include "av/client/SorelLog.h"
#include "av/client/data_report/node_report/AVQualityReport.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {

constexpr char kRoomMultiFile[] = "av_room_multi_impl";
constexpr char kServerErrorCmd[] = "(0x109_0x10A)";

// Without a registered recorder the step is silently not recorded, so callers need no check of
// their own.
void RoomNode(std::uint32_t path, std::uint32_t node, std::int32_t code) {
  if (auto recorder =
          platform::ComponentRegistry::instance().get<AVNodeRecorder>(kAVNodeRecordName)) {
    recorder->RecordNodeInfo(path, node, code, 0);
  }
}

// The access class of a network type index (0..13).
std::uint8_t MapNetTypeToAccessType(std::int32_t type) {
  // The range test keeps an unexpected index from reading outside the table: -1 or 14 gives 0, the
  // same as index 0.
  static const std::uint8_t kTable[14] = {0, 1, 3, 3, 3, 3, 3, 3, 2, 2, 2, 4, 4, 4};
  return type >= 0 && type < 14 ? kTable[type] : 0;
}

}  // namespace

AVRoomMultiImpl::AVRoomMultiImpl(AVRoomMultiInfoImpl* info, AVMultiAppLogic* appLogic,
                                 AVStatsReport* statsReport, AVGSession* session,
                                 IAVCoreRoomMultiDelegate* delegate)
    : m_pSessionSink(new CAVGSessionSinkAdapter<AVRoomMultiImpl>(this)),
      m_pEnterRoomCallback(new CAVGRoomRequestCallback<AVRoomMultiImpl>(this)),
      m_pSwitchRoomCallback(new CAVGRoomRequestCallback<AVRoomMultiImpl>(this)),
      m_pCpuMonitor(new GaCpuMonitor) {
  // These references are held until the destructor, except the delegate's, which Destroy may give
  // back earlier. The session is only reached weakly and must be locked before each use.
  m_pDelegate = TryAddRef(delegate);
  m_pStatsReport = TryAddRef(statsReport);
  m_pRoomInfo = TryAddRef(info);
  m_session.Reset(session);
  m_appLogic.Reset(appLogic);
  SOREL_ENGINE_LOG(kRoomMultiFile, "AVRoomMultiImpl::AVRoomMultiImpl");
  if (AVContextImpl* context = AVContextImpl::Peek()) {
    context->AddSessionSink(m_pSessionSink);
    // Remembers that the sink really was added, so that Destroy and the destructor between them
    // remove it only once.
    m_sinkRegistered = true;
  }
  // The audio, scene, role and music settings from the room info are all handed over before InitAV
  // is called.
  if (AVObjectPtr<AVGSession> s = m_session.Lock(); s && m_pRoomInfo != nullptr) {
    s->SetAudioCategory(m_pRoomInfo->GetAudioCategory(), m_pRoomInfo->GetEnableHdAudio() ? 1 : 0);
    s->SetIsDegreeFixed(m_pRoomInfo->GetAutoRotateVideo());
    s->SetTorvelScene(m_pRoomInfo->GetEngineScene());
    s->SetTorvelRoleType(m_pRoomInfo->GetEngineRole());
    s->SetBackGroundMusicMode(m_pRoomInfo->GetEngineMusicMode());
    s->InitAV();
  }
}

AVRoomMultiImpl::~AVRoomMultiImpl() {
  // Comes first because tasks posted by RoomLogic_OnStateChanged carry a raw pointer to this room,
  // whose members are released below.
  DetachAsynCalls();
  m_bInited = false;
  SOREL_ENGINE_LOG(kRoomMultiFile, "AVRoomMultiImpl::~AVRoomMultiImpl");
  // False if Destroy has already removed the sink, or if there was no context when the room was
  // built.
  if (m_sinkRegistered) {
    if (AVContextImpl* context = AVContextImpl::Peek()) context->RemoveSessionSink(m_pSessionSink);
  }
  ClearEndpoints();
  m_pLinkRoomCallback->Release();
  m_pUnlinkRoomCallback->Release();
  m_pRequestView->Release();
  // These two may be null, as may the role and authority callbacks below, while the link, unlink
  // and view objects above are released without a check.
  if (m_pConnectRoomCallback != nullptr) m_pConnectRoomCallback->Release();
  if (m_pDisconnectRoomCallback != nullptr) m_pDisconnectRoomCallback->Release();
  for (auto& [id, job] : m_toIdentifierJobs) job->Release();
  for (auto& [id, job] : m_toTinyidJobs) job->Release();
  ReleaseTimer(&m_pAVStateTimer);
  ReleaseTimer(&m_pRedirectTimer);
  for (AVCallback* cb : {m_pChangeAuthorityUserCallback, m_pChangeRoleCallback,
                         m_pChangeRoleOnlyCallback}) {
    if (cb != nullptr) cb->Release();
  }
  if (m_pRoomReplies != nullptr) m_pRoomReplies->Release();
  delete m_pCpuMonitor;
  m_pSwitchRoomCallback->Release();
  m_pEnterRoomCallback->Release();
  m_pSessionSink->Release();
  if (m_pRoomInfo != nullptr) m_pRoomInfo->Release();
  if (m_pStatsReport != nullptr) m_pStatsReport->Release();
  if (m_pDelegate != nullptr) m_pDelegate->Release();
}

void AVRoomMultiImpl::Destroy() {
  AV_DCHECK_MAIN_THREAD();
  SOREL_ENGINE_LOG(kRoomMultiFile, "Uninit Start.");
  // Destroy clears the flag at its end, so a second call stops here and nothing is answered or
  // released twice.
  if (!m_bInited) {
    SOREL_ENGINE_LOG(kRoomMultiFile, "AV_ERR_ROOM_NOT_INITED.");
    return;
  }
  ClearEndpoints();
  // A link or unlink still waiting is answered now: its reply, if any, reaches no room.
  if (m_pConnectRoomCallback != nullptr) OnLinkRoomComplete(AV_ERR_ROOM_NOT_EXIST, kAVTextRoomNotExist);
  // The pending answers have to go out before the delegate is dropped and m_bInited is cleared
  // further down.
  if (m_pDisconnectRoomCallback != nullptr) OnUnlinkRoom(AV_ERR_ROOM_NOT_EXIST, kAVTextRoomNotExist);
  AnswerPendingChanges();
  if (m_sinkRegistered) {
    if (AVContextImpl* context = AVContextImpl::Peek()) context->RemoveSessionSink(m_pSessionSink);
    m_sinkRegistered = false;
  }
  if (m_pDelegate != nullptr) {
    IAVCoreRoomMultiDelegate* old = m_pDelegate;
    // The member is cleared before the release, so any code that runs because of that release
    // finds no delegate in the room.
    m_pDelegate = nullptr;
    old->Release();
  }
  m_bInited = false;
  SOREL_ENGINE_LOG(kRoomMultiFile, "Uninit End.");
}

AVGAbilityOption AVRoomMultiImpl::MakeAbility() const {
  AVGAbilityOption ability;
  ability.flags |= kAVGAbilityFlagMultiRoom;
  // Read afresh for each request, so a switch made after a network change carries the current
  // access class and not the one used on entering.
  ability.cPeer = MapNetTypeToAccessType(CNetTrafficStatistics::Instance()->GetApnType());
  SOREL_ENGINE_LOG(kRoomMultiFile, "ability->limitGeneral.cPeer = %d.", ability.cPeer);
  ability.strClientVersion = GetSDKVersionString();
  return ability;
}

std::vector<AVGServerAddr> AVRoomMultiImpl::ServersOf(const AVRoomMultiInfoImpl& info) {
  std::vector<AVGServerAddr> servers;
  for (const AVServerEntry& e : info.GetIntServerList()) servers.push_back({e.ip, e.port, e.isTcp});
  return servers;
}

void AVRoomMultiImpl::CompleteEnter(std::int32_t code, const std::string& message) {
  if (m_pDelegate == nullptr) {
    SOREL_ENGINE_LOG(kRoomMultiFile, "room_multi_delegate_ is NULL");
    return;
  }
  // A second reference for the length of the call: the delegate may call Destroy from inside it,
  // which drops the room's own reference.
  AVObjectPtr<IAVCoreRoomMultiDelegate> delegate(m_pDelegate);
  delegate->OnEnterRoomComplete(code, message);
}

// Returns nothing; each refusal and the final result reach the caller through the delegate's
// OnEnterRoomComplete. A refusal is reported before this method returns, a server answer later
// through m_pEnterRoomCallback.
void AVRoomMultiImpl::EnterRoom() {
  AV_DCHECK_MAIN_THREAD();
  SOREL_ENGINE_LOG(kRoomMultiFile, "AVRoomMultiImpl EnterRoom. ");
  std::string message = kAVTextUnknownError;
  std::int32_t code = 0;
  AVContextImpl* context = AVContextImpl::Peek();
  AVCoreRoomMulti* held = nullptr;
  // The && chain stops at the first failure, so held stays null unless AcquireRoom was reached and
  // set it.
  const bool active = context != nullptr && context->GetState() == 2 &&
                      context->AcquireRoom(&held) && held->IsInited();
  // The room was acquired only to ask whether it is initialised, so the reference goes back at
  // once, also when the test failed.
  if (held != nullptr) held->Release();
  if (!active) {
    SOREL_ENGINE_LOG(kRoomMultiFile,
                     "ERROR. EnterRoom failed. AV_ERR_FAIL. IS_ROOM_MULTI_INITED == false.");
    message = kAVTextRoomNotExist;
    // Only noted here. The room state below may replace it with a more specific code, and the
    // delegate is told once, after both checks.
    code = AV_ERR_ROOM_NOT_EXIST;
  }
  AVObjectPtr<AVGSession> session = m_session.Lock();
  if (!session) {
    CompleteEnter(AV_ERR_ROOM_NOT_EXIST, kAVTextRoomNotExist);
    return;
  }
  AVGRoomLogic* logic = nullptr;
  if (session->GetRoomLogic(&logic) && logic != nullptr) {
    // States 1, 3 and 4 each refuse the request with their own code; other states leave code as it
    // was. For example, state 3 reports AV_ERR_HAS_IN_THE_STATE even if the check above had
    // already chosen AV_ERR_ROOM_NOT_EXIST.
    switch (logic->GetRoomState()) {
      case 1:
        SOREL_ENGINE_LOG(kRoomMultiFile, "ERROR. EnterRoom failed. AV_ERR_REPETITIVE_OPERATION.");
        message = kAVTextRepetitiveOperation;
        code = AV_ERR_REPETITIVE_OPERATION;
        break;
      case 3:
        SOREL_ENGINE_LOG(kRoomMultiFile, "ERROR. EnterRoom failed. AV_ERR_HAS_IN_THE_STATE.");
        message = kAVTextJustInTheState;
        code = AV_ERR_HAS_IN_THE_STATE;
        break;
      case 4:
        SOREL_ENGINE_LOG(kRoomMultiFile, "ERROR. EnterRoom failed. AV_ERR_EXCLUSIVE_OPERATION.");
        message = kAVTextExclusiveOperation;
        code = AV_ERR_EXCLUSIVE_OPERATION;
        break;
      default:
        break;
    }
  }
  // Released whenever the pointer was set, whatever GetRoomLogic returned, and before either way
  // out below.
  if (logic != nullptr) logic->Release();
  if (code != 0) {
    CompleteEnter(code, message);
    return;
  }
  // Whole seconds: 1500 ms is stored as 1.
  m_pRoomInfo->SetEnterTime(static_cast<std::uint32_t>(GetCurrentTimeMs() / 1000));
  RoomNode(10000, 10900, 0);
  const AVGAbilityOption ability = MakeAbility();
  // A false return means that the request was not sent, so the failure is reported here. Otherwise
  // the outcome arrives in OnRoomRequestCallback.
  if (!session->Request(0, ServersOf(*m_pRoomInfo), ability,
                        std::string(m_pRoomInfo->GetAuthInfo().begin(),
                                    m_pRoomInfo->GetAuthInfo().end()),
                        m_pEnterRoomCallback, m_pRoomInfo->GetVideoRecvMode(),
                        m_pRoomInfo->GetScreenRecvMode(), m_pRoomInfo->GetRelationId())) {
    CompleteEnter(AV_ERR_ENTER_ROOM, kAVTextSendRequestFailed);
  }
}

void AVRoomMultiImpl::RoomRequest_OnCallback(IAVGRoomRequestCallback* caller, std::int32_t result,
                                             const AVGReplyRecord* reply, std::uint32_t roomId,
                                             const AVGUserInfoList& members) {
  SOREL_ENGINE_LOG(kRoomMultiFile, "RoomRequest_OnCallback");
  // The handlers work on their own copy, so the member list does not depend on the caller's while
  // the delegate runs.
  const AVGUserInfoList copy = members;
  // Both requests use the same callback class, so the object's address is what tells a switch from
  // an enter. An answer from another object is ignored.
  if (caller == m_pSwitchRoomCallback) {
    OnRoomSwitchCallback(result, reply, roomId, copy);
  } else if (caller == m_pEnterRoomCallback) {
    OnRoomRequestCallback(result, reply, roomId, copy);
  }
}

void AVRoomMultiImpl::RefreshConnectionInfo(AVGSession& session) {
  AVGRoomLogic* logic = nullptr;
  if (session.GetRoomLogic(&logic) && logic != nullptr) {
    // Copied into the room, so the address and flags can be read later without the session;
    // without a room logic the earlier values stay.
    logic->GetLocalAddress(&m_localIp, &m_localPort);
    logic->GetConnectionFlags(m_connectionFlags);
  }
  if (logic != nullptr) logic->Release();
}

void AVRoomMultiImpl::GetAccessInfo(std::uint32_t* accessType, std::uint32_t* udtEnabled) {
  AV_DCHECK_MAIN_THREAD();
  // Refreshes the cached values when it can. Once the session is gone, the caller gets the last
  // ones read.
  if (AVObjectPtr<AVGSession> session = m_session.Lock()) {
    AVGRoomLogic* logic = nullptr;
    if (session->GetRoomLogic(&logic) && logic != nullptr) {
      m_accessType = logic->GetAccessType();
      AVRoomQualityParam net;
      // Reduced to 0 or 1, so a udt_enable of 5 is reported as 1.
      if (logic->GetNetQualityParam(&net)) m_udtEnabled = net.udt_enable != 0 ? 1 : 0;
    }
    if (logic != nullptr) logic->Release();
  }
  *accessType = m_accessType;
  *udtEnabled = m_udtEnabled;
}

void AVRoomMultiImpl::OnRoomRequestCallback(std::int32_t result, const AVGReplyRecord* reply,
                                            std::uint32_t roomId,
                                            const AVGUserInfoList& members) {
  AVContextImpl* context = AVContextImpl::Peek();
  const std::int32_t roomState = context != nullptr ? context->GetRoomState() : 0;
  AVObjectPtr<AVGSession> session = m_session.Lock();
  // The context's room state decides whether the answer still matters. In state 3 the session is
  // closed and in state 0 nothing is done; neither case tells the delegate.
  if (roomState == 3) {
    if (session) session->Close(0, 0);
    return;
  }
  if (roomState == 0) return;
  if (session) RefreshConnectionInfo(*session.Get());

  const std::uint32_t relationId = m_pRoomInfo->GetRelationId();
  std::string message;
  // Two codes are kept apart: nodeCode goes to the node record with the detailed cause, code goes
  // to the delegate. A server refusal gives the delegate AV_ERR_ENTER_ROOM, while the record gets
  // the converted server code.
  std::int32_t nodeCode = 0;
  std::int32_t code = 0;
  // Success needs an OK result and a zero return code, and an OK without any reply counts as
  // success too. So in the next branch a null reply can only come with kAVGCallbackFail.
  if (result == kAVGCallbackOk && (reply == nullptr || reply->retCode == 0)) {
    m_pRoomInfo->SetEntered(true);
    m_pRoomInfo->SetEnterResult(0);
    SOREL_ENGINE_LOG(kRoomMultiFile, "OnRequestCallback: OK! relation_id = %u, eResult = %d, room_id = %u",
                     relationId, result, roomId);
  } else if (result == kAVGCallbackOk || result == kAVGCallbackFail) {
    m_pRoomInfo->SetEntered(false);
    m_pRoomInfo->SetEnterResult(3);
    code = AV_ERR_ENTER_ROOM;
    if (result == kAVGCallbackFail) SOREL_ENGINE_LOG(kRoomMultiFile, "OnRequestCallback: ERROR! EAVGCALLBACK_FAIL.");
    if (reply == nullptr) {
      message = kAVTextConnectRoomServerFailed;
      nodeCode = AV_ERR_ENTER_ROOM;
    } else {
      if (reply->retCode != 0) {
        SOREL_ENGINE_LOG(kRoomMultiFile,
                         "OnRequestCallback: ERROR! relation_id = %u, eResult = %d, nRetCode = "
                         "%d, strRetMsg = %s",
                         relationId, result, reply->retCode, reply->msg.c_str());
      }
      // The server's text is replaced when it is empty, or when the request failed although the
      // return code is 0, because a message that goes with a zero code does not explain a failure.
      const bool unknown = reply->msg.empty() || (result == kAVGCallbackFail && reply->retCode == 0);
      ErrorBase::ServerErrorToSdkError(reply->retCode, kServerErrorCmd,
                                       unknown ? kAVTextUnknownError : reply->msg, &message);
      // The conversion may leave the text empty, so the delegate still gets a readable message.
      if (message.empty()) message = kAVTextUnknownError;
      nodeCode = ErrorBase::ConvertRoomLogicError(reply->retCode);
    }
  } else {
    m_pRoomInfo->SetEntered(false);
    m_pRoomInfo->SetEnterResult(4);
    SOREL_ENGINE_LOG(kRoomMultiFile, "OnRequestCallback: ERROR! AV_ERR_TIMEOUT.");
    message = kAVTextRequestTimeout;
    nodeCode = AV_ERR_TIMEOUT;
    code = AV_ERR_TIMEOUT;
  }
  // The room id and session parameters are set before the delegate hears of success, so it can
  // already use them from its callback.
  if (code == 0) {
    if (!session) return;  // the session went meanwhile: nothing to report into
    m_pRoomInfo->SetRoomId(roomId);
    session->SetCheckParam(400, 3);
    session->SetUserListParam(20000, 3);
  }
  RoomNode(10000, 11000, nodeCode);
  if (code == 0) {
    if ((m_pRoomInfo->GetVideoRecvMode() == 1 || m_pRoomInfo->GetScreenRecvMode() == 1)) {
      // The path begins before the conversion records its sending on it.
      BeginSemiAutoPath();
      if (!members.empty()) FillSemiAutoRecvList(members);
    }
  } else if (session) {
    // A timeout closes the session with 2 and other failures with 3.
    session->Close(code == AV_ERR_TIMEOUT ? 2 : 3, 0);
  }
  // Comes last because the delegate may leave or destroy the room from inside this call.
  CompleteEnter(code, message);
}

// Both lists are filled in the same loop, so records[i] describes the member of tinyIds[i]. The
// ids are also appended to m_semiAutoRecvTinyIds, which is not cleared here: the switch handler
// and ExitRoomInternal do that.
void AVRoomMultiImpl::FillSemiAutoRecvList(const AVGUserInfoList& members) {
  std::vector<std::uint64_t> tinyIds;
  AVGUserInfoList records;
  for (const AVGUserInfo& m : members) {
    tinyIds.push_back(m.tinyId);
    m_semiAutoRecvTinyIds.push_back(m.tinyId);
    AVGUserInfo r = m;
    // The counter is zeroed in the copy only; the caller's list stays as it was.
    r.counter = 0;
    records.push_back(r);
  }
  m_semiAutoRequestId = 0;
  TinyId2OpenId(tinyIds, records, 4);
}

// AV_OK means only that the request was sent; the outcome comes through OnSwitchRoomComplete. On
// each error return the current room info stays in place and the delegate is not called.
std::int32_t AVRoomMultiImpl::SwitchRoom(AVRoomMultiInfoImpl* info) {
  AV_DCHECK_MAIN_THREAD();
  SOREL_ENGINE_LOG(kRoomMultiFile, "SwitchRoom. ");
  AVObjectPtr<AVGSession> session = m_session.Lock();
  if (!session || info == nullptr) return AV_ERR_FAILED;
  if (m_bExiting) {
    SOREL_ENGINE_LOG(kRoomMultiFile, "is_exiting_room_. AV_ERR_EXCLUSIVE_OPERATION.");
    return AV_ERR_EXCLUSIVE_OPERATION;
  }
  AVGRoomLogic* logic = nullptr;
  bool connected = true;
  if (session->GetRoomLogic(&logic) && logic != nullptr &&
      logic->GetRoomState() != kAVEngineRoomStateInRoom) {
    connected = false;
  }
  if (logic != nullptr) logic->Release();
  if (!connected) {
    SOREL_ENGINE_LOG(kRoomMultiFile, "ERROR. SwitchRoom failed. room not connected.");
    return AV_ERR_FAILED;
  }
  RoomNode(10000, 10900, 0);
  const AVGAbilityOption ability = MakeAbility();
  if (!session->SwitchRoom(0, ServersOf(*info), ability,
                           std::string(info->GetAuthInfo().begin(), info->GetAuthInfo().end()),
                           m_pSwitchRoomCallback, info->GetVideoRecvMode(),
                           m_pRoomInfo->GetScreenRecvMode(), info->GetRelationId())) {
    SOREL_ENGINE_LOG(kRoomMultiFile, "ERROR. request to switch room failed.");
    return AV_ERR_FAILED;
  }
  m_bSwitching = true;
  // The new info gets its reference before the old one is released, so passing the info that the
  // room already holds cannot free it in between.
  AVRoomMultiInfoImpl* kept = TryAddRef(info);
  if (m_pRoomInfo != nullptr) m_pRoomInfo->Release();
  m_pRoomInfo = kept;
  return AV_OK;
}

void AVRoomMultiImpl::OnRoomSwitchCallback(std::int32_t result, const AVGReplyRecord* reply,
                                           std::uint32_t roomId,
                                           const AVGUserInfoList& members) {
  AVObjectPtr<AVGSession> session = m_session.Lock();
  if (session) RefreshConnectionInfo(*session.Get());
  std::string message;
  std::int32_t internal = 0;
  std::int32_t nodeCode = 0;
  if (result == kAVGCallbackOk && (reply == nullptr || reply->retCode == 0)) {
    internal = 0;
  } else if (result == kAVGCallbackFail && reply == nullptr) {
    SOREL_ENGINE_LOG(kRoomMultiFile, "OnRequestCallback: ERROR! pDataReply == NULL.");
    // With no reply there is no server code to convert, so -4 stands in for it and the conversion
    // supplies both the SDK code and the message.
    internal = ErrorBase::ServerErrorToSdkError(-4, kServerErrorCmd, kAVTextUnknownError, &message);
    nodeCode = AV_ERR_SERVER_FAILED;
  } else if (result == kAVGCallbackOk || result == kAVGCallbackFail) {
    // The reply is not null here: an OK without a reply was taken as success, and a failure
    // without one was handled just above.
    internal = ErrorBase::ServerErrorToSdkError(
        reply->retCode, kServerErrorCmd, reply->msg.empty() ? kAVTextUnknownError : reply->msg,
        &message);
    nodeCode = ErrorBase::ConvertRoomLogicError(reply->retCode);
  } else {
    message = kAVTextTimeout;
    internal = AV_ERR_TIMEOUT;
    nodeCode = AV_ERR_TIMEOUT;
  }
  if (internal == 0) {
    if (session) {
      m_pRoomInfo->SetRoomId(roomId);
      session->SetCheckParam(400, 3);
      session->SetUserListParam(20000, 3);
    }
    RoomNode(10000, 11000, 0);
    // Whatever belonged to the previous room goes before the new members are added.
    // FillSemiAutoRecvList appends, so clearing after it would lose the new ids, and not clearing
    // would mix both rooms.
    ClearEndpoints();
    m_semiAutoRecvTinyIds.clear();
    m_pendingMemberLists.clear();
    if ((m_pRoomInfo->GetVideoRecvMode() == 1 || m_pRoomInfo->GetScreenRecvMode() == 1) &&
        !members.empty()) {
      // Must come before the fill, since it resets the path's earlier nodes and the fill records
      // on that path.
      BeginSemiAutoPath();
      FillSemiAutoRecvList(members);
    }
  } else {
    RoomNode(10000, 11000, nodeCode);
    // A failed switch also closes the session, so the user is not left in the previous room.
    if (session) session->Close(internal, 0);
  }
  // Cleared before the delegate runs, so an ExitRoom called from its callback is not logged as
  // happening during a switch.
  m_bSwitching = false;
  if (m_pDelegate != nullptr) {
    AVObjectPtr<IAVCoreRoomMultiDelegate> delegate(m_pDelegate);
    // The delegate sees one code for every failed switch, and only the message tells the causes
    // apart. A timeout, for example, arrives as AV_ERR_SWITCH_ROOM_LOST with the timeout text.
    delegate->OnSwitchRoomComplete(internal == 0 ? 0 : AV_ERR_SWITCH_ROOM_LOST, message);
  }
}

std::int32_t AVRoomMultiImpl::ExitRoom(std::int32_t reason) {
  AV_DCHECK_MAIN_THREAD();
  SOREL_ENGINE_LOG(kRoomMultiFile, "ExitRoom. reason = %d.", reason);
  AVObjectPtr<AVGSession> session = m_session.Lock();
  if (!session) return AV_ERR_ROOM_NOT_EXIST;
  // Stays at none when the session has no room logic.
  std::uint32_t state = kAVEngineRoomStateNone;
  AVGRoomLogic* logic = nullptr;
  if (session->GetRoomLogic(&logic) && logic != nullptr) state = logic->GetRoomState();
  if (logic != nullptr) logic->Release();
  if (m_bSwitching) SOREL_ENGINE_LOG(kRoomMultiFile, "is_switching_room. AV_ERR_EXCLUSIVE_OPERATION.");
  if (state == kAVEngineRoomStateBusy) {
    SOREL_ENGINE_LOG(kRoomMultiFile, "ERROR. ExitRoom failed. AV_ERR_REPEATED_OPERATION.");
    return AV_ERR_REPETITIVE_OPERATION;
  }
  if (state == 1) SOREL_ENGINE_LOG(kRoomMultiFile, "ERROR. ExitRoom failed. AV_ERR_EXCLUSIVE_OPERATION.");
  if (state == 0) SOREL_ENGINE_LOG(kRoomMultiFile, "ERROR. ExitRoom failed. state = EAVGROOM_NONE.");
  RoomNode(40000, 40100, 0);
  if (auto twoSecond =
          platform::ComponentRegistry::instance().get<AVTwoSecondReport>(kAVTwoSecondReportName)) {
    twoSecond->SaveData();
  } else {
    SOREL_ENGINE_LOG(kRoomMultiFile, "twoSecondReport is null,failed to savedata");
  }
  // Kept in a member because ExitRoomInternal uses it to choose the delegate call: 0 is a normal
  // exit, other values are a disconnect.
  m_exitReason = reason;
  // The exit type is 2 for reason 10003, 1 for 1005 and 0 for the rest, so a timeout is stored as
  // 0 as well.
  m_pRoomInfo->SetExitType(reason == 10003 ? 2 : reason == 1005 ? 1 : 0);
  m_pRoomInfo->SetExitTime(static_cast<std::uint32_t>(GetCurrentTimeMs() / 1000));
  // Runs after the exit type and time are stored and before the session is closed, so the report
  // is filled from a room that still has its session.
  CloseStatsReport();
  // The video logic's interval figures of the stay: the node report's encoder interval and the
  // quality report's send intervals.
  AVGVideoLogic* video = nullptr;
  // Also read before Close, while the video logic of the stay can still be asked.
  if (session->GetVideoLogic(&video) && video != nullptr) {
    auto report = platform::ComponentRegistry::instance().get<AVNodeReport>(kAVNodeReportName);
    if (report) {
      const std::uint64_t interval = video->GetVideoIntervalInfo();
      SOREL_ENGINE_LOG(kRoomMultiFile, "SetVideoIntevalInfo %llu",
                       static_cast<unsigned long long>(interval));
      report->AddVideoInterval(interval, 0);
      AVQualityReport::GetInstance()->AddSendIntervalTimes(video->GetVideoIntervalStats());
    }
  }
  if (video != nullptr) video->Release();
  // Reasons 10003 and 1005 close with 2, all others with 0.
  session->Close(reason == 10003 || reason == 1005 ? 2 : 0, 0);
  m_bExiting = true;
  std::string message = kAVTextUnknownError;
  // The mapped code is only logged by ExitRoomInternal; the delegate gets the raw m_exitReason
  // together with the message chosen here.
  std::int32_t code = reason;
  if (reason == AV_ERR_TIMEOUT) {
    message = kAVTextTimeout;
    code = AV_ERR_TIMEOUT;
  } else if (reason == AV_ERR_SERVER_NO_PERMISSION) {
    message = kAVTextServerResponseError;
    code = AV_ERR_SERVER_FAILED;
  }
  // Called directly, so the delegate has been told before ExitRoom returns AV_OK.
  ExitRoomInternal(code, message);
  return AV_OK;
}

void AVRoomMultiImpl::CloseStatsReport() {
  // Without a report object the exit simply goes on with no statistics.
  if (m_pStatsReport == nullptr) return;
  m_pStatsReport->NewReport();
  m_pStatsReport->FillFromContext(AVContextImpl::Peek());
  m_pStatsReport->FillFromRoom(this);
  m_pStatsReport->FillFromRoomAndControls(this);
}

void AVRoomMultiImpl::BeginSemiAutoPath() {
  if (auto recorder =
          platform::ComponentRegistry::instance().get<AVNodeRecorder>(kAVNodeRecordName)) {
    // The reset comes first: done after the record, it would wipe the starting node again.
    recorder->ResetNodeInfo(21000);
    recorder->RecordNodeInfo(21000, 21000, 0, 0);
  }
}

void AVRoomMultiImpl::ExitRoomInternal(std::int32_t code, const std::string& message) {
  m_bExiting = false;
  SOREL_ENGINE_LOG(kRoomMultiFile, "ExitRoomInternal. reason = %d.", code);
  RoomNode(40000, 40200, 0);
  // Done before the delegate is checked, so the list is emptied even if nobody is left to be told.
  m_semiAutoRecvTinyIds.clear();
  if (m_pDelegate == nullptr) return;
  AVObjectPtr<IAVCoreRoomMultiDelegate> delegate(m_pDelegate);
  if (m_exitReason == 0) {
    delegate->OnExitRoomComplete();
  } else {
    delegate->OnRoomDisconnect(m_exitReason, message);
  }
}

void AVRoomMultiImpl::RoomLogic_OnStateChanged(std::uint32_t oldState, std::uint32_t newState) {
  AVMainThreadTaskSchedule* schedule = nullptr;
  if (!AVMainThreadTaskSchedule::GetInstance(&schedule)) return;
  // When called on another thread, the method posts itself to the main thread and returns; the
  // second run takes the path below. The schedule's reference is given back on both paths.
  if (!schedule->IsOnThread()) {
    schedule->PostTask(this, MakeAsynCall("RoomLogic_OnStateChanged", [this, oldState, newState] {
                         RoomLogic_OnStateChanged(oldState, newState);
                       }));
    schedule->Release();
    return;
  }
  schedule->Release();
  SOREL_ENGINE_LOG(kRoomMultiFile, "eStateOld = %d, eStateNew = %d", oldState, newState);
}

void AVRoomMultiImpl::RoomLogic_OnRoomEvent(std::uint32_t type, std::uint32_t subtype,
                                            const void* data) {
  // An event that arrives after Destroy has dropped the delegate is discarded. The data pointer is
  // passed on uninterpreted.
  if (m_pDelegate != nullptr) {
    m_pDelegate->OnRoomEvent(static_cast<std::int32_t>(type), static_cast<std::int32_t>(subtype),
                             data);
  }
}

void AVRoomMultiImpl::UpdateStatisticParam() {
  if (AVObjectPtr<AVGSession> session = m_session.Lock()) {
    // The session is asked to set its audio and video figures first, so that the read below can
    // pick them up.
    session->AVGQuality_SetAudioStat();
    session->AVGQuality_SetVideoStat();
  }
  auto stats = platform::ComponentRegistry::instance().get<AVQualityStatistics>(
      kAVQualityStatisticsName);
  std::uint32_t raw[16] = {};
  // On failure m_statistics is left untouched, so GetStatisticsParam goes on with the values of
  // the last successful read.
  if (!stats || !stats->ReadRoomStatistics(raw)) {
    SOREL_ENGINE_LOG(kRoomMultiFile, "AVGQualityStatistics::GetInstance() failed");
    return;
  }
  // The first seven values, 0 to 6, lose their low eight bits, so a raw 7680 becomes 30. The
  // others are stored as read.
  for (int i = 0; i < 16; ++i) m_statistics.values[i] = i <= 6 ? raw[i] >> 8 : raw[i];
}

// Values 6 and 13 act as the validity marks of the audio and video halves. False is returned, with
// out untouched, when neither mark is within 1 to 49.
bool AVRoomMultiImpl::GetStatisticsParam(AVRoomStatisticsParam* out) {
  if (out == nullptr) return false;
  UpdateStatisticParam();
  const std::uint32_t audioEva = m_statistics.values[6];
  const std::uint32_t videoEva = m_statistics.values[13];
  auto inRange = [](std::uint32_t v, std::uint32_t hi) { return v >= 1 && v <= hi; };
  if (!inRange(audioEva, 49) && !inRange(videoEva, 49)) {
    SOREL_ENGINE_LOG(kRoomMultiFile, "illegal qualityeva audio:%u,video:%u", audioEva, videoEva);
    return false;
  }
  *out = m_statistics;
  // Each half is then judged alone, with 50 still accepted. With marks 0 for audio and 20 for
  // video, values 0 to 5 become 0 and the video half stays; the mark itself is kept as read.
  if (!inRange(out->values[6], 50)) {
    for (int i = 0; i <= 5; ++i) out->values[i] = 0;
  }
  if (!inRange(out->values[13], 50)) {
    for (int i = 7; i <= 12; ++i) out->values[i] = 0;
  }
  // A figure above 100000 is taken as unusable and given as 0; exactly 100000 passes.
  if (out->values[14] > 100000) out->values[14] = 0;
  if (out->values[15] > 100000) out->values[15] = 0;
  return true;
}

}  // namespace morvane::av
