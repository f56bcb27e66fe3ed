// The server events that end or move the room: refusal, kick-out, connection loss, own-audio
// selection, and the IP redirect that completes an authority change.
//
// Thread: the main thread; engine events from other threads are posted there first.

#include <sys/time.h>

#include <algorithm>
#include <optional>

#include "MediaEngine/utils/ga_cpu_monitor.h"
#include "av/client/AVCallbackOnMainThread.h"
#include "av/client/AVContextImpl.h"
#include "av/client/AVSdkVersionInfo.h"
#include "av/client/AVTimer.h"
#include "av/client/AVUtil.h"
#include "av/client/AppLogic/Multi/AVMultiAppLogicImpl.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/Proxy/AVContextParts.h"
#include "av/client/SorelLog.h"
#include "av/client/room_multi/AVRoomMultiAuthorityReplies.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

// This and the next two handlers share one pattern. When OnMainOrPost returns false this call
// ends, and the lambda calls the same method again with its arguments captured by value, so the
// rest runs on the main thread. The context's state is already 3 when ExitRoom starts. Neither
// code nor value reaches the exit, which carries only the permission error.
void AVRoomMultiImpl::RoomLogic_OnServerRefused(std::uint16_t code, std::uint32_t value) {
  if (!OnMainOrPost("RoomLogic_OnServerRefused",
                    [this, code, value] { RoomLogic_OnServerRefused(code, value); }))
    return;
  SOREL_ENGINE_LOG(authority::kAuthFile, "ERROR. AV_ERR_SERVER_NO_PERMISSION.");
  if (AVContextImpl* context = AVContextImpl::Peek()) context->SetRoomState(3);
  ExitRoom(AV_ERR_SERVER_NO_PERMISSION);
}

// Ends the room exactly as a refusal does, with the same error; the reason goes no further than
// the repost.
void AVRoomMultiImpl::RoomLogic_OnServerKickOut(std::uint8_t reason) {
  if (!OnMainOrPost("RoomLogic_OnServerKickOut",
                    [this, reason] { RoomLogic_OnServerKickOut(reason); }))
    return;
  SOREL_ENGINE_LOG(authority::kAuthFile, "ERROR. AV_ERR_SERVER_NO_PERMISSION.");
  if (AVContextImpl* context = AVContextImpl::Peek()) context->SetRoomState(3);
  ExitRoom(AV_ERR_SERVER_NO_PERMISSION);
}

void AVRoomMultiImpl::RoomLogic_OnConnectBreakup() {
  if (!OnMainOrPost("RoomLogic_OnConnectBreakup", [this] { RoomLogic_OnConnectBreakup(); })) return;
  SOREL_ENGINE_LOG(authority::kAuthFile, "ERROR. AV_ERR_TIMEOUT.");
  if (AVContextImpl* context = AVContextImpl::Peek()) context->SetRoomState(3);
  ExitRoom(AV_ERR_TIMEOUT);
}

void AVRoomMultiImpl::RoomLogic_OnSelfAudioBeSelected(bool selected) {
  if (!OnMainOrPost("RoomLogic_OnSelfAudioBeSelected",
                    [this, selected] { RoomLogic_OnSelfAudioBeSelected(selected); }))
    return;
  SOREL_ENGINE_LOG(authority::kAuthFile, "OnSelfAudioBeSelected bSelected[%d]", selected ? 1 : 0);
  // A repeated report of the same value stops here, so the speaking list is touched only on a real
  // switch.
  if (selected == m_selfAudioSelected) return;
  m_selfAudioSelected = selected;
  // The own id goes in the first list when selected and in the second when not.
  const std::vector<std::uint64_t> self{GetSelfTinyId()};
  if (selected) {
    UpdateSpeakingEndpointList(self, {});
  } else {
    UpdateSpeakingEndpointList({}, self);
  }
}

// Works as a claim on a single redirect slot: 1 succeeds only from 0, while 0 succeeds from
// anywhere, so failure paths can reset without looking. Starting at 0, the requests 1, 1, 0, 1
// return true, false, true, true. Other values are refused and change nothing.
bool AVRoomMultiImpl::SetRedirectState(std::int32_t state) {
  SOREL_ENGINE_LOG(authority::kAuthFile, "SetRedirectState state[%d] currrent state[%d]", state,
                   m_redirectState);
  if (state == 0) {
    SOREL_ENGINE_LOG(authority::kAuthFile, "SetRedirectState REDERECT_STATE_NONE ok");
    m_redirectState = 0;
    return true;
  }
  if (state == 1 && m_redirectState == 0) {
    SOREL_ENGINE_LOG(authority::kAuthFile, "SetRedirectState REDERECT_STATE_REDRECTTING ok");
    m_redirectState = 1;
    return true;
  }
  return false;
}

// Type 0 is a redirect on its own and is dropped while another runs; type 1 is tied to the
// authority change. Once RedirectRoom has been accepted, the work goes on in
// RedirectRoom_OnSuccess, then AVRoomIPRedirectInternal, and ends in RoomLogic_OnIpRedirectStatus.
void AVRoomMultiImpl::RoomLogic_OnRecvIpRedirectScPush(std::u16string address, std::uint32_t type,
                                                       std::uint32_t value) {
  if (!OnMainOrPost("RoomLogic_OnIpRedirect", [this, address, type, value] {
        RoomLogic_OnRecvIpRedirectScPush(address, type, value);
      }))
    return;
  SOREL_ENGINE_LOG(authority::kAuthFile, "IpRedirect push");
  // True only if this push claimed the redirect state. A failure at the end resets the state only
  // then, so a redirect started by an earlier push keeps its claim.
  bool accepted = false;
  if (type == 0) {
    if (!SetRedirectState(1)) return;
    accepted = true;
  } else if (type == 1) {
    if (SetRedirectState(1)) {
      accepted = true;
      SetChangeAuthorityState(authority::kCaRequestRedirectRoom);
    } else if (m_changeAuthorityState == authority::kCaRequest ||
               m_changeAuthorityState == authority::kCaWaitRedirectPush) {
      // The redirect state is already taken, so an authority change still waiting for its push
      // cannot claim it and is marked failed.
      SetChangeAuthorityState(authority::kCaFail);
    } else {
      SOREL_ENGINE_LOG(authority::kAuthFile, "igrone invalid IpRedirect");
      return;
    }
  } else {
    SOREL_ENGINE_LOG(authority::kAuthFile, "igrone IpRedirect unknown");
    return;
  }
  const std::vector<std::uint8_t> bytes = CopyRedirectBytes(address, address.size());
  AVObjectPtr<AVMultiAppLogic> app = m_appLogic.Lock();
  if (app && app->RedirectRoom(bytes, authority::Replies(m_pRoomReplies, this).redirectRoom))
    return;
  // No server-list answer, hence no redirect status, can follow.
  if (accepted) SetRedirectState(0);
  SetChangeAuthorityState(authority::kCaFail);
}

void AVRoomMultiImpl::RedirectRoom_OnSuccess(std::uint32_t result,
                                             const std::vector<std::uint8_t>& replyBuffer,
                                             const AVServerEntry* servers, std::uint32_t count) {
  if (result != 0) {
    SOREL_ENGINE_LOG(authority::kAuthFile, "ERROR. 0x01 enter_room failed");
    SetRedirectState(0);
    SetChangeAuthorityState(authority::kCaFail);
    return;
  }
  SOREL_ENGINE_LOG(authority::kAuthFile, "room_server_info for redirect.");
  // The servers and auth data must be stored before AVRoomIPRedirectInternal runs, since it reads
  // them from the room info and takes no arguments.
  if (m_pRoomInfo != nullptr) {
    m_pRoomInfo->SetServerInfoList(servers, count);
    CBIBuffer buffer;
    buffer.SetBuffer(replyBuffer.data(), static_cast<std::uint32_t>(replyBuffer.size()));
    m_pRoomInfo->SetAuthInfo(&buffer);
  }
  // Needs both a pending role-change callback and the redirect flag at 1; any other redirect
  // leaves the encoder parameters and the role step as they are.
  if (m_pChangeRoleCallback != nullptr && m_roleChangeRedirected == 1) {
    if (AVContextImpl* context = AVContextImpl::Peek()) context->PrepareEncParam(m_controlRole);
    m_roleChangeStep = 1;
    SOREL_ENGINE_LOG(authority::kAuthFile, "Redirect state, set new control role");
  }
  if (count == 0) {
    SOREL_ENGINE_LOG(authority::kAuthFile,
                     "ERROR. info_for_enter_room_.int_server_list.size() == 0.");
    SetRedirectState(0);
    SetChangeAuthorityState(authority::kCaFail);
    return;
  }
  // With kCaNone no authority change is under way and the redirect goes on without one. Otherwise
  // the change must move to kCaRedirect, the one state that RoomLogic_OnIpRedirectStatus finishes;
  // if the move is refused, no redirect is started and the claim is given back.
  if (m_changeAuthorityState != authority::kCaNone &&
      !SetChangeAuthorityState(authority::kCaRedirect)) {
    SetRedirectState(0);
    return;
  }
  AVRoomIPRedirectInternal();
}

void AVRoomMultiImpl::RedirectRoom_OnError() {
  SOREL_ENGINE_LOG(authority::kAuthFile, "ERROR. 0x01 enter_room failed");
  SetRedirectState(0);
  SetChangeAuthorityState(authority::kCaFail);
}

void AVRoomMultiImpl::AVRoomIPRedirectInternal() {
  if (!OnMainOrPost("AVRoomIPRedirectInternal", [this] { AVRoomIPRedirectInternal(); })) return;
  AVObjectPtr<AVGSession> session = m_session.Lock();
  if (!session || m_pRoomInfo == nullptr) {
    SetRedirectState(0);
    SetChangeAuthorityState(authority::kCaFail);
    return;
  }
  std::vector<AVGRedirectServer> servers;
  for (const AVServerEntry& e : m_pRoomInfo->GetIntServerList())
    servers.push_back({e.ip, e.port, e.isTcp});
  // Exactly as the enter request's.
  const AVGAbilityOption ability = MakeAbility();
  // Copied into the string by range, so zero bytes inside the auth data do not cut it short.
  const std::vector<std::uint8_t>& auth = m_pRoomInfo->GetAuthInfo();
  if (!session->RoomRedirect(m_pRoomInfo->GetRoomId(), servers, ability,
                             std::string(auth.begin(), auth.end()))) {
    // Not started: no status will come.
    SOREL_ENGINE_LOG(authority::kAuthFile, "ERROR. RoomRedirect failed.");
    SetRedirectState(0);
    SetChangeAuthorityState(authority::kCaFail);
  }
}

void AVRoomMultiImpl::RoomLogic_OnIpRedirectStatus(std::uint32_t error, std::uint32_t status) {
  if (!OnMainOrPost("RoomLogic_OnIpRedirectStatus",
                    [this, error, status] { RoomLogic_OnIpRedirectStatus(error, status); }))
    return;
  SOREL_ENGINE_LOG(authority::kAuthFile, "IpRedirect Status err[%d] status[%d]", error, status);
  // Reset whatever the error, as a state left at 1 would make SetRedirectState refuse the next
  // push.
  SetRedirectState(0);
  // A redirect without an authority change ends here; only a change in kCaRedirect has an outcome
  // to record.
  if (m_changeAuthorityState != authority::kCaRedirect) return;
  if (error == 0) {
    SOREL_ENGINE_LOG(authority::kAuthFile, "ChangeAuthority IpRedirect success");
    SetChangeAuthorityState(authority::kCaComplete);
  } else {
    SOREL_ENGINE_LOG(authority::kAuthFile, "ChangeAuthority IpRedirect failed");
    SetChangeAuthorityState(authority::kCaFail);
  }
}

}  // namespace morvane::av
