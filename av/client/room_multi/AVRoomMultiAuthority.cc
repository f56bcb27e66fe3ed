// The room's AV state, share right, role and authority changes, and the server events that end
// or move the room (refusal, kick-out, connection loss, own-audio selection, IP redirects: in
// AVRoomMultiServerEvents.cc).
//
// Change of authority, the usual course:
//   ChangeAuthority → state 1, app command 0xE0
//   answer value 0                  → 5 → completion (0, "") → 0
//   answer value -100 (redirect)    → 2, redirect timer 2 s
//     type-1 redirect push          → 3 (timer gone), server list 0x01 again with the push bytes
//     server-list answer            → 4, session RoomRedirect
//     redirect status, error 0      → 5 → completion (0, "") → 0
//   anything else, or no push in 2 s → 6 → completion (1, "unknown error") → 0
// A push may come before the answer: the answer's request for 2 then leaves the state at 3.
// Each path on which no redirect status can follow returns the redirect state to 0 at once, so
// a failed redirect never blocks the next one.
//
// Thread: the main thread; engine events from other threads are posted there first. The CPU
// query runs on the engine's thread and touches only the CPU monitor.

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

namespace {

// Delay given to the timer that exists while the AV state is 3; each firing sends the current
// state again through ChangeAVStateInternal.
constexpr std::uint32_t kAVStateResendMs = 15000;
constexpr std::uint32_t kRedirectWaitMs = 2000;
// The answer field is unsigned, so this value arrives as 4294967196 and matches only after the
// cast to a signed integer in ChangeAuthority_OnCompelete.
constexpr std::int32_t kRedirectValue = -100;
constexpr char kAbilityCmd[] = "(0x1B9_0x1BA)";
constexpr char kWrongRoleText[] = "请输入正确的流控角色";

const char* AuthStateName(std::int32_t state) {
  // Indexed directly by the state number, so the order must match the numeric values 0 to 6. A new
  // state needs an entry here and a wider bound in the return below.
  static const char* const kNames[] = {
      "CHANGE_AUTHORITY_STATE_NONE",
      "CHANGE_AUTHORITY_STATE_REQUEST",
      "CHANGE_AUTHORITY_STATE_WAIT_REDIRECT_PUSH",
      "CHANGE_AUTHORITY_STATE_REQUEST_REDIRECT_ROOM",
      "CHANGE_AUTHORITY_STATE_REDIRECT",
      "CHANGE_AUTHORITY_STATE_COMPLETE",
      "CHANGE_AUTHORITY_STATE_FAIL",
  };
  return state >= 0 && state <= 6 ? kNames[state] : "?";
}

// Completes and releases `callback` (or logs its absence).
void RaComplete(AVCallback* callback, std::int32_t code, const std::string& message) {
  if (callback == nullptr) {
    SOREL_ENGINE_LOG(authority::kAuthFile, "callback is NULL");
    return;
  }
  // The reference count is left as it is: code that took its own reference with TryAddRef must
  // drop it separately.
  callback->OnComplete(code, message);
}

// Takes the callback out of `slot` (the caller then owns its reference).
AVCallback* RaTake(AVCallback** slot) {
  // The slot is emptied before the caller runs the callback. An application that starts the next
  // operation from inside OnComplete therefore finds no stale pending pointer and is not refused
  // as a repetition.
  AVCallback* cb = *slot;
  *slot = nullptr;
  return cb;
}
}  // namespace

// ---- helpers ----

AVTimer* AVRoomMultiImpl::MakeTimer(AVTimerCallBack* target) {
  // The wrapper carries the firing to the main thread. The reference from its creation is dropped
  // once the timer has been created, and the result stays null if no timer came out, which callers
  // check before starting it.
  auto* wrapper = new CAVTimerCallBackOnMainThread;
  wrapper->SetCallback(target);
  wrapper->SetAsync(true);  // a firing always reaches the room on a later main-loop turn
  AVTimer* timer = nullptr;
  AVTimer::Create(&timer, wrapper);
  wrapper->Release();
  return timer;
}

// Resetting the pointer to null matters as much as stopping the timer, because the state code
// reads a null slot as "no timer running" and creates a new one only then. An empty slot is
// accepted and does nothing.
void AVRoomMultiImpl::ReleaseTimer(AVTimer** timer) {
  if (*timer == nullptr) return;
  (*timer)->Stop();
  (*timer)->Release();
  *timer = nullptr;
}

std::vector<std::uint8_t> AVRoomMultiImpl::CopyRedirectBytes(const std::u16string& address,
                                                             std::size_t byteCount) {
  // The string serves as a container of raw bytes, two per unit. The requested count is capped at
  // what is stored: with 4 units, a count of 7 copies 7 bytes and a count of 20 copies 8.
  const std::size_t storage = address.size() * sizeof(char16_t);
  const std::size_t n = std::min(byteCount, storage);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(address.data());
  return std::vector<std::uint8_t>(bytes, bytes + n);
}

// Both rates are in hundredths of a percent, so 10000 is 100 %. An application figure above that
// counts as unusable and is replaced from the system figure; at the end neither value exceeds
// 10000 and the application never exceeds the system.
void AVRoomMultiImpl::ClampCpuRate(std::uint16_t* appCpu, std::uint16_t* sysCpu) {
  if (*appCpu > 10000) {
    // With app 65436 and sys 5000 the application becomes 3000. With sys 1500 the subtraction
    // wraps to 65036, and the last line of the method brings it back to 1500.
    if (*sysCpu <= 10000) {
      *appCpu = static_cast<std::uint16_t>(*sysCpu - 2000);
    } else {
      *appCpu = 8000;
      *sysCpu = 10000;
    }
  }
  if (*sysCpu > 10000) *sysCpu = 10000;
  // This must stay last: it also catches the wrapped result of the subtraction above and compares
  // against the already limited system value.
  if (*appCpu > *sysCpu) *appCpu = *sysCpu;
}

// Default authority bits for a role whose caller gave none. Schemes below 2 and scheme 4 give 0xAB
// for type 2 only, scheme 3 for types 4 and 6, and the remaining schemes for every type; the other
// cases give 0xFF, which adds the bits 0x54.
std::uint64_t AVRoomMultiImpl::AuthBitsOfRole(std::int32_t scheme, std::int32_t type) {
  if (scheme < 2 || scheme == 4) return type == 2 ? 0xAB : 0xFF;
  if (scheme == 3) return type == 4 || type == 6 ? 0xAB : 0xFF;
  return 0xAB;
}

// Picks the audio scheme to set for role scheme s and type t. A result of 0 or more is to be set,
// -1 means leave the current one, and -2 means leave it and log that scheme 3 is kept.
std::int32_t AVRoomMultiImpl::AudioSchemeOfRole(std::int32_t s, std::int32_t t,
                                                std::int32_t current, std::int32_t roleScheme) {
  // Tested before the role tables, so a match wins over them: with s = 3, t = 1 and both schemes 2
  // the result is -1, not 6.
  if (current == roleScheme) return -1;
  if (s <= 1) {
    if (t == 2) return 2;
    // A running scheme 3 is not replaced by 1. For example s = 0, t = 1, current 3 and role scheme
    // 1 give -2, while role scheme 0 would be returned as it is.
    if (current == 3 && roleScheme == 1) return -2;
    return roleScheme;
  }
  if (s == 3) {
    if (t >= 1 && t <= 3) return 6;
    if (t == 4 || t == 6) return 7;
    if (t == 5) return 5;
    return -1;
  }
  if (s == 4) return 0;
  return -1;  // 2, 5 and above
}

// ---- CPU and audio-data events ----

void AVRoomMultiImpl::RoomLogic_QueryCpuRate(std::uint32_t* timeMs, std::uint16_t* appCpu,
                                             std::uint16_t* sysCpu) {
  // All three outputs are required; if one is missing, none is written.
  if (timeMs == nullptr || appCpu == nullptr || sysCpu == nullptr) return;
  timeval tv{};
  // The milliseconds are computed in 64 bits and then cut to 32, so the reported time wraps about
  // every 49.7 days and is not a full calendar time.
  gettimeofday(&tv, nullptr);
  *timeMs = static_cast<std::uint32_t>(static_cast<std::uint64_t>(tv.tv_sec) * 1000 +
                                       static_cast<std::uint64_t>(tv.tv_usec) / 1000);
  // Through a signed value: a failed reading (-1 %) stays the wrapped figure the clamp expects.
  *appCpu =
      static_cast<std::uint16_t>(static_cast<std::int32_t>(get_cpu_usage(m_pCpuMonitor) * 100));
  *sysCpu =
      static_cast<std::uint16_t>(static_cast<std::int32_t>(GetSystemCpuUsage(m_pCpuMonitor) * 100));
  // A reading of -1 becomes -100 and then 65436 as an unsigned 16-bit value, which is above 10000
  // and so is replaced or limited here.
  ClampCpuRate(appCpu, sysCpu);
}

void AVRoomMultiImpl::AudioLogic_OnDetectAudioDataIssue(std::uint32_t issue) {
  // A false result means the call was handed to the main thread, where this same method runs again
  // from the top, so the caller must return at once. The argument is captured by value for that
  // later run.
  if (!OnMainOrPost("AudioLogic_OnDetectAudioDataIssue",
                    [this, issue] { AudioLogic_OnDetectAudioDataIssue(issue); }))
    return;
  SOREL_ENGINE_LOG(authority::kAuthFile, "AudioLogic_OnDetectAudioDataIssue issueType = %u", issue);
  // Issue type 0 is the only one passed to the delegate; other types end with the log line. The
  // local pointer holds the delegate for the length of the call.
  if (issue == 0 && m_pDelegate != nullptr) {
    AVObjectPtr<IAVCoreRoomMultiDelegate> delegate(m_pDelegate);
    delegate->OnDisableAudioIssue();
  }
}

// ---- AV state and share right ----

namespace {

// Answers false for a session that is gone and for absent room logic as well as for a room not yet
// entered, so callers need one test for all three.
bool RaEngineRoomEntered(AVWeakPtr<AVGSession>& weak) {
  AVObjectPtr<AVGSession> session = weak.Lock();
  if (!session) return false;
  AVGRoomLogic* logic = nullptr;
  bool entered = false;
  if (session->GetRoomLogic(&logic) && logic != nullptr)
    entered = logic->GetRoomState() == kAVEngineRoomStateInRoom;
  // Released by looking at the pointer, not at the result of GetRoomLogic, so a reference handed
  // out together with a false result is dropped too.
  if (logic != nullptr) logic->Release();
  return entered;
}

// The role operations' preconditions, later findings overwriting earlier ones: off the main
// thread 1007, engine room not entered 1201, own change pending 1001, session gone 1201.
std::int32_t RaRoleChecks(bool entered, bool pending, bool sessionAlive, std::string* message) {
  std::int32_t code = CheckMainThread(message);
  if (!entered) {
    *message = kAVTextRoomNotExist;
    code = AV_ERR_ROOM_NOT_EXIST;
  }
  if (pending) {
    *message = kAVTextRepetitiveOperation;
    code = AV_ERR_REPETITIVE_OPERATION;
  }
  if (!sessionAlive) {
    *message = kAVTextRoomNotExist;
    code = AV_ERR_ROOM_NOT_EXIST;
  }
  // Code and text are overwritten together, so they describe the same finding. A call off the main
  // thread during a pending change, for instance, reports 1001 with the repetition text and not
  // 1007.
  return code;
}

}  // namespace

void AVRoomMultiImpl::ChangeAVState(std::int32_t state) {
  SOREL_ENGINE_LOG(authority::kAuthFile, "ChangeAVState. av_state = %d.", state);
  if (!RaEngineRoomEntered(m_session)) {
    SOREL_ENGINE_LOG(authority::kAuthFile, "AV_ASSERT %s", "ERROR. AV_ERR_ROOM_NOT_EXIST.");
    return;
  }
  // This filter sits here and not in ChangeAVStateInternal, because the timer and the timeout path
  // send the unchanged state again on purpose and would be stopped by it.
  if (state == m_avState) {
    SOREL_ENGINE_LOG(authority::kAuthFile, "same as current av_state = %d.", state);
    return;
  }
  ChangeAVStateInternal(state, true);
}

// Stores the state, optionally sends it, and then matches the resend timer to it. With `send`
// false only the stored state and the timer change; neither the server nor the video logic hears
// of it.
void AVRoomMultiImpl::ChangeAVStateInternal(std::int32_t state, bool send) {
  SOREL_ENGINE_LOG(authority::kAuthFile, "ChangeAVStateInternal. av_state = %d. is_send = %d",
                   state, send ? 1 : 0);
  m_avState = state;
  if (send) {
    AVObjectPtr<AVGSession> session = m_session.Lock();
    if (!session) return;
    AVGRoomLogic* logic = nullptr;
    bool sent = false;
    if (session->GetRoomLogic(&logic) && logic != nullptr)
      sent = logic->ChangeAVState(m_avState, authority::Replies(m_pRoomReplies, this).avState);
    if (logic != nullptr) logic->Release();
    // A failed send is only logged. The new state is already stored, and in state 3 the timer
    // below sends it again.
    if (!sent)
      SOREL_ENGINE_LOG(authority::kAuthFile,
                       "send ChangeAVState request directly failed. request later");
    // The video logic follows the local state at once, without waiting for the server's answer and
    // even if the send failed.
    AVGVideoLogic* video = nullptr;
    if (session->GetVideoLogic(&video) && video != nullptr) video->EnableAVState(m_avState == 3);
    if (video != nullptr) video->Release();
  }
  // The timer is created once on entering state 3. A resend from its own firing comes through here
  // again, finds the timer in place and leaves it alone; any other state releases it.
  if (m_avState == 3 && m_pAVStateTimer == nullptr) {
    m_pAVStateTimer = MakeTimer(authority::Replies(m_pRoomReplies, this).avStateTimer);
    if (m_pAVStateTimer != nullptr) m_pAVStateTimer->Start(kAVStateResendMs, false);
  } else if (m_avState != 3) {
    ReleaseTimer(&m_pAVStateTimer);
  }
}

void AVRoomMultiImpl::ChangeAVState_OnCallback(std::int32_t result, const AVGReplyRecord* reply,
                                               std::int32_t requested, std::int32_t response) {
  // The answer may come after the room was left. Stopping here also ends the chain of resends that
  // timeouts would otherwise keep going.
  if (!RaEngineRoomEntered(m_session)) {
    SOREL_ENGINE_LOG(authority::kAuthFile, "AV_ASSERT %s", "ERROR. AV_ERR_ROOM_NOT_EXIST.");
    return;
  }
  if (result == kAVGCallbackOk) {
    if (reply == nullptr) return;
    if (reply->retCode != 0) {
      SOREL_ENGINE_LOG(authority::kAuthFile,
                       "OnChangeAVStateCallback.ERROR. result = %d, retCode = %d, request av "
                       "state = %d, respone av state = %d.",
                       result, reply->retCode, requested, response);
      return;
    }
    SOREL_ENGINE_LOG(authority::kAuthFile,
                     "OnChangeAVStateCallback.OK. result = %d, retCode = %d, request av state = "
                     "%d, respone av state = %d.",
                     result, reply->retCode, requested, response);
    // Chosen from the state at the time of the answer, not from the requested one: if 3 was
    // requested and the room has since moved to 1, the mark is 10600. States other than 1 and 3
    // leave no mark.
    const std::uint32_t mark = m_avState == 3 ? 10700 : m_avState == 1 ? 10600 : 0;
    if (mark == 0) return;
    auto stats =
        platform::ComponentRegistry::instance().get<AVQualityStatistics>(kAVQualityStatisticsName);
    if (!stats) {
      SOREL_ENGINE_LOG(authority::kAuthFile, "AVGQualityStatistics::GetInstance() failed");
      return;
    }
    stats->MarkAVState(mark);
    return;
  }
  if (result == kAVGCallbackFail) {
    SOREL_ENGINE_LOG(authority::kAuthFile, "OnChangeAVStateCallback: ERROR! EAVGCALLBACK_FAIL.");
    if (reply != nullptr && reply->retCode != 0) {
      SOREL_ENGINE_LOG(authority::kAuthFile,
                       "OnChangeAVStateCallback: ERROR! relation_id = %u, eResult = %d, nRetCode "
                       "= %d, strRetMsg = %s",
                       m_pRoomInfo != nullptr ? m_pRoomInfo->GetRelationId() : 0, result,
                       reply->retCode, reply->msg.c_str());
    }
    return;
  }
  // Every result other than OK and FAIL ends here and is treated as a timeout. Unlike a failure,
  // it triggers a new send, and that send carries the current state, which may be newer than the
  // one that timed out.
  SOREL_ENGINE_LOG(authority::kAuthFile, "OnChangeAVStateCallback: ERROR! AV_ERR_TIMEOUT.");
  ChangeAVStateInternal(m_avState, true);
}

void AVRoomMultiImpl::AVTimer_OnTimer(AVTimerCallBack* timerCallback) {
  SOREL_ENGINE_LOG(authority::kAuthFile, "AVTimer_OnTimer");
  authority::RaReplies& replies = authority::Replies(m_pRoomReplies, this);
  // Both timers report to this method, so the callback object that fired tells them apart. A
  // callback that matches neither is ignored.
  if (timerCallback == replies.avStateTimer) {
    SOREL_ENGINE_LOG(authority::kAuthFile, "avstate OnChangeAVStateTimerCallback av_state_ = %d",
                     m_avState);
    ChangeAVStateInternal(m_avState, true);
  } else if (timerCallback == replies.redirectTimer) {
    SOREL_ENGINE_LOG(authority::kAuthFile, "IpRedirect OnChangeAuthorityRedirectTimerCallback");
    // The state machine accepts a failure only from states 1 to 4, so a firing that finds no
    // change running is refused there and completes nothing.
    SetChangeAuthorityState(authority::kCaFail);
  }
}

// Sub-state 1 requests the share right and 2 releases it. Any other value sends nothing, is logged
// as failed and switches sharing off in the video logic.
void AVRoomMultiImpl::ChangeAVSubState(std::int32_t subState, std::uint32_t type) {
  if (!RaEngineRoomEntered(m_session)) {
    SOREL_ENGINE_LOG(authority::kAuthFile, "AV_ASSERT %s", "ERROR. AV_ERR_ROOM_NOT_EXIST.");
    return;
  }
  AVObjectPtr<AVGSession> session = m_session.Lock();
  if (!session) return;
  AVGRoomLogic* logic = nullptr;
  if (session->GetRoomLogic(&logic) && logic != nullptr) {
    authority::RaReplies& replies = authority::Replies(m_pRoomReplies, this);
    bool sent = false;
    if (subState == 1) {
      sent = logic->RequestShareRight(type, replies.requestShare);
    } else if (subState == 2) {
      sent = logic->ReleaseShareRight(type, replies.releaseShare);
    }
    if (!sent)
      SOREL_ENGINE_LOG(authority::kAuthFile, "ERROR. ChangeSubAVState failed. av_sub_state = %d.",
                       subState);
    AVGVideoLogic* video = nullptr;
    // Sharing is switched locally right away, whereas m_avSubState changes only in
    // ShareRight_OnCallback, once the server has agreed.
    if (session->GetVideoLogic(&video) && video != nullptr) video->EnableShare(subState == 1);
    if (video != nullptr) video->Release();
  }
  if (logic != nullptr) logic->Release();
}

void AVRoomMultiImpl::ShareRight_OnCallback(std::int32_t result, const AVGReplyRecord*,
                                            std::uint32_t type) {
  // Type 0 leads to sub-state 2 and any other type to 1. Without an OK result the previous
  // sub-state stays.
  if (result == kAVGCallbackOk) m_avSubState = type == 0 ? 2 : 1;
}

// ---- role and authority ----

void AVRoomMultiImpl::ChangeAVControlRole(const std::string& role, std::uint64_t authBits,
                                          const std::string& authBuffer, AVCallback* callback) {
  // First stage of a full role change. It records the role and its table values, then sends the
  // authority change; ChangeAuthorityComplete carries on from there, normally through
  // ChangeAVControlRoleOnly and the ability answer, and ChangeAVControlRoleComplete finally
  // answers the callback.
  SOREL_ENGINE_LOG(authority::kAuthFile, "ChangeAVControlRole %s", role.c_str());
  std::string message;
  const std::int32_t code =
      RaRoleChecks(RaEngineRoomEntered(m_session), m_pChangeRoleCallback != nullptr,
                   static_cast<bool>(m_session.Lock()), &message);
  if (code != 0) {
    SOREL_ENGINE_LOG(authority::kAuthFile,
                     "ChangeAVControlRole error, the result code is %d, error info is %s", code,
                     message.c_str());
    // The callback has not been stored yet, so a refusal leaves the slot of a change already
    // running untouched.
    RaComplete(callback, code, message);
    return;
  }
  // From here on each way out has to empty this slot, or later role changes would be refused as
  // repetitions.
  m_pChangeRoleCallback = TryAddRef(callback);
  m_roleChangeRedirected = 0;
  // Step 0 means the authority change is running, 1 that the ability answer is awaited, and 2 that
  // the change is being finished. ChangeAVAbility_OnCallback relies on step 1 to recognise a full
  // role change.
  m_roleChangeStep = 0;
  m_controlRole = role;
  std::map<std::string, std::int32_t> info;
  if (AVContextImpl* context = AVContextImpl::Peek())
    info = context->GetRoleInfoByAVControlRole(role);
  // A missing entry reads as 0. With no context at all the scheme, type and audio scheme are
  // therefore all 0, and the default authority bits come out as 0xFF.
  auto value = [&info](const char* key) {
    auto it = info.find(key);
    return it != info.end() ? it->second : 0;
  };
  m_controlRoleScheme = value("scheme");
  m_controlRoleType = value("type");
  m_controlRoleAudioScheme = value("au_scheme");
  SOREL_ENGINE_LOG(authority::kAuthFile, "roleType_%d", m_controlRoleType);
  SOREL_ENGINE_LOG(authority::kAuthFile, "audioScheme_%d", m_controlRoleAudioScheme);
  if (m_pRoomInfo != nullptr) m_pRoomInfo->SetEngineRole(m_controlRoleType);
  // Because an absent type reads as 0, only an explicit -1 from the role table ends the change
  // here, before anything is sent.
  if (m_controlRoleType == -1) {
    if (AVCallback* cb = RaTake(&m_pChangeRoleCallback)) {
      cb->OnComplete(AV_ERR_FAILED, kWrongRoleText);
      cb->Release();
    }
    return;
  }
  // Zero bits from the caller mean "derive them from the role": scheme 3 with type 4, for example,
  // sends 0xAB.
  const std::uint64_t bits =
      authBits != 0 ? authBits : AuthBitsOfRole(m_controlRoleScheme, m_controlRoleType);
  // The null callback marks this authority change as part of a role change, so its refusals and
  // send failures go to the role callback.
  ChangeAuthority(bits, authBuffer, nullptr);
}

// Sends the ability for a role without an authority change. The application may call it directly,
// and ChangeAuthorityComplete uses it as the second stage of a full role change; the two cases
// differ only in whether the role callback is pending as well.
void AVRoomMultiImpl::ChangeAVControlRoleOnly(const std::string& role, AVCallback* callback) {
  SOREL_ENGINE_LOG(authority::kAuthFile, "av_control_role %s", role.c_str());
  std::string message;
  // Locked once for the whole method, so the session that passed the checks is the one used for
  // sending.
  AVObjectPtr<AVGSession> session = m_session.Lock();
  const std::int32_t code =
      RaRoleChecks(RaEngineRoomEntered(m_session), m_pChangeRoleOnlyCallback != nullptr,
                   static_cast<bool>(session), &message);
  if (code != 0) {
    SOREL_ENGINE_LOG(authority::kAuthFile,
                     "ChangeAVControlRoleOnly error, the result code is %d, error info is %s", code,
                     message.c_str());
    RaComplete(callback, code, message);
    return;
  }
  m_pChangeRoleOnlyCallback = TryAddRef(callback);
  // The frame settings applied at the answer are this role's.
  m_controlRole = role;
  if (AVContextImpl* context = AVContextImpl::Peek()) context->PrepareEncParam(role);
  AVGAbilityOption ability;
  ability.strClientVersion = GetSDKVersionString();
  AVGRoomLogic* logic = nullptr;
  bool sent = false;
  if (session->GetRoomLogic(&logic) && logic != nullptr)
    sent = logic->ChangeAVAbility(ability, authority::Replies(m_pRoomReplies, this).ability);
  if (logic != nullptr) logic->Release();
  if (!sent) {
    // The slot is cleared before the callback is answered. ChangeAuthorityComplete depends on
    // this: it compares the slot with the role callback to learn whether the request really went
    // out.
    if (AVCallback* held = RaTake(&m_pChangeRoleOnlyCallback)) held->Release();
    RaComplete(callback, AV_ERR_FAILED, kAVTextUnknownError);
  }
}

void AVRoomMultiImpl::ChangeAuthority(std::uint64_t authBits, const std::string& authBuffer,
                                      AVCallback* callback) {
  // The buffer is a credential: only its length reaches the log.
  SOREL_ENGINE_LOG(authority::kAuthFile, "ChangeAuthority bits = %llu, buffer length = %d",
                   static_cast<unsigned long long>(authBits), static_cast<int>(authBuffer.size()));
  std::string message = kAVTextUnknownError;
  std::int32_t code = 0;
  if (!RaEngineRoomEntered(m_session)) {
    message = kAVTextRoomNotExist;
    code = AV_ERR_ROOM_NOT_EXIST;
  }
  // This slot stays empty for a change begun with a null callback, such as one from a role change.
  // A second call is then stopped by the state machine and gets the exclusive-operation error
  // instead of the repetition error.
  if (m_pChangeAuthorityUserCallback != nullptr) {
    SOREL_ENGINE_LOG(authority::kAuthFile, "ChangeAuthority failed");
    message = kAVTextRepetitiveOperation;
    code = AV_ERR_REPETITIVE_OPERATION;
  }
  if (code == 0) {
    if (!SetChangeAuthorityState(authority::kCaRequest)) {
      SOREL_ENGINE_LOG(authority::kAuthFile, "ChangeAuthority failed");
      message = kAVTextExclusiveOperation;
      code = AV_ERR_EXCLUSIVE_OPERATION;
    } else {
      AVObjectPtr<AVMultiAppLogic> app = m_appLogic.Lock();
      if (app && app->ChangeAuthority(authBits, authBuffer,
                                      authority::Replies(m_pRoomReplies, this).changeAuthority)) {
        // Stored only after the command was accepted for sending, so a failed send leaves no
        // pending user callback behind.
        m_pChangeAuthorityUserCallback = TryAddRef(callback);
        return;
      }
      // Goes straight back to 0 instead of through the failure state, whose completion would
      // continue a pending role change with the ability request.
      SetChangeAuthorityState(authority::kCaNone);
      SOREL_ENGINE_LOG(authority::kAuthFile, "ChangeAuthority failed");
      // A role change waiting on this authority change would otherwise never be answered.
      if (callback == nullptr) {
        if (AVCallback* role = RaTake(&m_pChangeRoleCallback)) {
          role->OnComplete(AV_ERR_FAILED, kAVTextUnknownError);
          role->Release();
          return;
        }
      }
      RaComplete(callback, AV_ERR_FAILED, kAVTextUnknownError);
      return;
    }
  }
  SOREL_ENGINE_LOG(authority::kAuthFile,
                   "ChangeAuthority error, the result code is %d, error info is %s", code,
                   message.c_str());
  // With a null callback the outcome belongs to the role change that started this call. Taking its
  // callback from the slot also lets the next role change begin.
  if (callback != nullptr) {
    callback->OnComplete(code, message);
  } else if (AVCallback* role = RaTake(&m_pChangeRoleCallback)) {
    SOREL_ENGINE_LOG(authority::kAuthFile,
                     "ChangeAuthorityCallback is NULL,use changeRoleCallback instead.");
    role->OnComplete(code, message);
    role->Release();
  }
}

// The gate for the steps of an authority change: it checks the move against the current state,
// then stores it, handles the redirect timer and starts the completion. A refused move returns
// false and changes nothing. After a successful 5 or 6 the state is no longer that value, since
// the completion has already reset it.
bool AVRoomMultiImpl::SetChangeAuthorityState(std::int32_t state) {
  const std::int32_t current = m_changeAuthorityState;
  SOREL_ENGINE_LOG(authority::kAuthFile, "SetChangeAuthorityState state[%d] currrent state[%d]",
                   state, current);
  bool ok = false;
  switch (state) {
    // A reset is accepted from every state, including 0 itself.
    case authority::kCaNone:
      ok = true;
      break;
    case authority::kCaRequest:
      // Only an idle room can start a request, which keeps authority changes from overlapping.
      ok = current == authority::kCaNone;
      break;
    case authority::kCaWaitRedirectPush:
      ok = current == authority::kCaRequest || current == authority::kCaRequestRedirectRoom;
      break;
    case authority::kCaRequestRedirectRoom:
      ok = current == authority::kCaRequest || current == authority::kCaWaitRedirectPush;
      break;
    case authority::kCaRedirect:
      ok = current == authority::kCaRequestRedirectRoom;
      break;
    case authority::kCaComplete:
      // Success comes either directly from the request or after the redirect. States 2 and 3
      // cannot complete without passing through 4.
      ok = current == authority::kCaRedirect || current == authority::kCaRequest;
      break;
    case authority::kCaFail:
      ok = current >= authority::kCaRequest && current <= authority::kCaRedirect;
      break;
    default:
      break;
  }
  if (!ok) {
    SOREL_ENGINE_LOG(authority::kAuthFile, "SetChangeAuthorityState failed");
    return false;
  }
  // The failure state is never stored. The old non-zero state stays until ChangeAuthorityComplete,
  // which would do nothing in state 0, resets it.
  if (state == authority::kCaFail) {
    ReleaseTimer(&m_pRedirectTimer);
    SOREL_ENGINE_LOG(authority::kAuthFile,
                     "SetChangeAuthorityState CHANGE_AUTHORITY_STATE_FAIL ok");
    ChangeAuthorityComplete(AV_ERR_FAILED, kAVTextUnknownError);
    return true;
  }
  // A request for 2 while the push already moved the state to 3 changes nothing.
  if (state == authority::kCaWaitRedirectPush && current == authority::kCaRequestRedirectRoom) {
    SOREL_ENGINE_LOG(authority::kAuthFile, "SetChangeAuthorityState %s ok", AuthStateName(state));
    return true;
  }
  m_changeAuthorityState = state;
  SOREL_ENGINE_LOG(authority::kAuthFile, "SetChangeAuthorityState %s ok", AuthStateName(state));
  // An existing timer is kept, so asking to wait does not restart a wait already running.
  if (state == authority::kCaWaitRedirectPush && m_pRedirectTimer == nullptr) {
    m_pRedirectTimer = MakeTimer(authority::Replies(m_pRoomReplies, this).redirectTimer);
    if (m_pRedirectTimer != nullptr) m_pRedirectTimer->Start(kRedirectWaitMs, true);
  } else if (state == authority::kCaRequestRedirectRoom || state == authority::kCaNone) {
    // Back at none no wait is running: a timer left here would swallow the next wait.
    ReleaseTimer(&m_pRedirectTimer);
  } else if (state == authority::kCaComplete) {
    // Needs the state already stored as non-zero, which is why the assignment comes before this
    // chain. The call sets the state back to 0 through this same method.
    ChangeAuthorityComplete(0, std::string());
  }
  return true;
}

void AVRoomMultiImpl::ChangeAuthority_OnCompelete(std::uint32_t result, std::uint32_t value) {
  // A non-zero result means the exchange itself failed, so `value` is not looked at.
  if (result != 0) {
    SOREL_ENGINE_LOG(authority::kAuthFile, "Send info cmd 0xe0 failed");
    SetChangeAuthorityState(authority::kCaFail);
    return;
  }
  const auto signedValue = static_cast<std::int32_t>(value);
  if (signedValue == kRedirectValue) {
    // Remembers that this role change went through a redirect; ChangeAuthorityComplete then
    // finishes the role directly instead of sending the ability.
    if (m_pChangeRoleCallback != nullptr && m_roleChangeRedirected == 0) m_roleChangeRedirected = 1;
    SOREL_ENGINE_LOG(authority::kAuthFile, "ChangeAuthority need IpRedirect");
    SetChangeAuthorityState(authority::kCaWaitRedirectPush);
    return;
  }
  if (signedValue != 0) {
    SOREL_ENGINE_LOG(authority::kAuthFile, "ChangeAuthority failed");
    SetChangeAuthorityState(authority::kCaFail);
    return;
  }
  SOREL_ENGINE_LOG(authority::kAuthFile, "ChangeAuthority success");
  SetChangeAuthorityState(authority::kCaComplete);
}

void AVRoomMultiImpl::ChangeAuthorityComplete(std::int32_t code, const std::string& message) {
  SOREL_ENGINE_LOG(authority::kAuthFile, "ChangeAuthorityComplete ret_code[%d]", code);
  // Guards against a second completion. The state returns to 0 before any callback runs, so a
  // callback can start a new authority change without meeting the old state.
  if (m_changeAuthorityState == authority::kCaNone) return;
  SetChangeAuthorityState(authority::kCaNone);
  if (m_pChangeRoleCallback != nullptr) {
    if (m_roleChangeRedirected == 1) {
      m_roleChangeStep = 2;
      ChangeAVControlRoleComplete(code, message);
    } else {
      // Set before the call below, because the ability answer tests for step 1 to know that the
      // role callback is the one to complete.
      m_roleChangeStep = 1;
      // The role change goes on after a failed authority change too.
      AVObjectPtr<AVCallback> role(m_pChangeRoleCallback);
      // Passing the role's own callback puts the same object in both slots, each with its own
      // reference. The local pointer keeps it alive for the comparison afterwards, even if it was
      // answered during the call.
      ChangeAVControlRoleOnly(m_controlRole, role.Get());
      // Refused or not sent: the role callback was answered there and must not stay pending.
      if (m_pChangeRoleOnlyCallback != role.Get()) {
        if (AVCallback* done = RaTake(&m_pChangeRoleCallback)) done->Release();
      }
    }
  }
  if (AVCallback* user = RaTake(&m_pChangeAuthorityUserCallback)) {
    user->OnComplete(code, message);
    user->Release();
  }
}

void AVRoomMultiImpl::ChangeAVAbility_OnCallback(std::int32_t result, const AVGReplyRecord* reply) {
  // The reply is copied into the posted task, since the engine's pointer need not outlive this
  // call. A null reply stays null on the main thread.
  if (!OnMainOrPost(
          "ChangeAVAbility_OnCallback",
          [this, result,
           copy = reply != nullptr ? std::optional<AVGReplyRecord>(*reply) : std::nullopt] {
            ChangeAVAbility_OnCallback(result, copy ? &*copy : nullptr);
          }))
    return;
  std::int32_t code = 0;
  std::string message;
  bool plainSuccess = false;
  ErrorBase* errors = nullptr;
  const bool haveErrors = ErrorBase::GetInstance(&errors);
  if (errors != nullptr) errors->Release();
  // An OK result without a reply record counts as success, just like a return code of 0.
  if (result == kAVGCallbackOk && (reply == nullptr || reply->retCode == 0)) {
    plainSuccess = true;
  } else if (result == kAVGCallbackOk) {
    SOREL_ENGINE_LOG(authority::kAuthFile,
                     "ChangeAVAbility_OnCallback: ERROR! eResult = %d, nRetCode = %d", result,
                     reply->retCode);
    if (haveErrors) {
      code = ErrorBase::ServerErrorToSdkError(reply->retCode, kAbilityCmd,
                                              reply->msg.empty() ? kAVTextUnknownError : reply->msg,
                                              &message);
    }
  } else if (result == kAVGCallbackFail) {
    if (haveErrors) {
      if (reply == nullptr) {
        code = ErrorBase::ServerErrorToSdkError(-4, kAbilityCmd, kAVTextUnknownError, &message);
      } else {
        // The server's text is used only next to a non-zero return code; otherwise the
        // unknown-error text stands in for it.
        const bool text = reply->retCode != 0 && !reply->msg.empty();
        code = ErrorBase::ServerErrorToSdkError(reply->retCode, kAbilityCmd,
                                                text ? reply->msg : kAVTextUnknownError, &message);
      }
      // A failed exchange is never reported as success (return codes 0 and -1 map to 0).
      if (code == 0) {
        code = AV_ERR_FAILED;
        message = kAVTextUnknownError;
      }
    }
  } else {
    // Any result other than OK and FAIL is reported as a timeout.
    code = AV_ERR_TIMEOUT;
    message = kAVTextTimeout;
  }
  if (m_pChangeRoleCallback != nullptr && m_roleChangeStep == 1) {
    m_roleChangeStep = 2;
    ChangeAVControlRoleComplete(code, message);
    if (plainSuccess) ApplyRoleFrameSettings();
    // The same application callback, completed above.
    if (AVCallback* only = RaTake(&m_pChangeRoleOnlyCallback)) only->Release();
    return;
  }
  if (AVCallback* only = RaTake(&m_pChangeRoleOnlyCallback)) {
    ApplyRoleFrameSettings();
    only->OnComplete(code, message);
    only->Release();
  }
}

// Reads the settings of the role stored at the time of the answer. A missing or zero fps means the
// role sets no frame settings and nothing is changed, while a missing width is passed on as 0.
void AVRoomMultiImpl::ApplyRoleFrameSettings() {
  AVContextImpl* context = AVContextImpl::Peek();
  if (context == nullptr) return;
  const std::map<std::string, std::int32_t> info =
      context->GetRoleInfoByAVControlRole(m_controlRole);
  if (info.empty()) return;
  auto value = [&info](const char* key) {
    auto it = info.find(key);
    return it != info.end() ? it->second : 0;
  };
  if (value("fps") != 0) ChangeFpsAndPresetInternal(value("fps"), value("width"));
}

void AVRoomMultiImpl::ChangeFpsAndPresetInternal(std::int32_t fps, std::int32_t width) {
  if (!OnMainOrPost("ChangeFpsAndPresetInternal",
                    [this, fps, width] { ChangeFpsAndPresetInternal(fps, width); }))
    return;
  SOREL_ENGINE_LOG(authority::kAuthFile, "ChangeFpsAndPresetInternal fps=%d,width=%d", fps, width);
}

// Last step of a role change: moves the session to the new scene, role type and audio scheme, then
// answers the application. The code does not decide whether those settings are applied; it is only
// passed on.
void AVRoomMultiImpl::ChangeAVControlRoleComplete(std::int32_t code, const std::string& message) {
  if (m_pChangeRoleCallback == nullptr) return;
  // If the session is gone the settings are skipped, but the callback below is still answered.
  if (AVObjectPtr<AVGSession> session = m_session.Lock()) {
    session->SetTorvelScene(m_controlRoleScheme);
    session->SetTorvelRoleType(m_controlRoleType);
    AVGAudioLogic* audio = nullptr;
    if (!session->GetAudioLogic(&audio) || audio == nullptr) {
      SOREL_ENGINE_LOG(authority::kAuthFile, "******ERROR. AV_ERR_ROOM_NOT_EXIST. logic == NULL.");
    } else {
      const std::int32_t current = audio->GetAudioScheme();
      // For example, scheme 3 with type 5, current scheme 0 and role audio scheme 1 gives 5, which
      // is then set; a negative result leaves the audio logic as it is.
      const std::int32_t target = AudioSchemeOfRole(m_controlRoleScheme, m_controlRoleType, current,
                                                    m_controlRoleAudioScheme);
      if (target == -2) {
        SOREL_ENGINE_LOG(authority::kAuthFile,
                         "now the audio Scheme is 3, high quality, it would not set");
      } else if (target >= 0) {
        if (m_controlRoleScheme <= 1 && m_controlRoleType != 2)
          SOREL_ENGINE_LOG(authority::kAuthFile, "now the audio Scheme is %d, it will be set to %d",
                           current, target);
        audio->SetAudioScheme(target);
      }
    }
    if (audio != nullptr) audio->Release();
  }
  // The slot stays filled until the session is updated, so a second role change is refused up to
  // this point. The check at the top guarantees that a callback is there.
  AVCallback* cb = RaTake(&m_pChangeRoleCallback);
  SOREL_ENGINE_LOG(authority::kAuthFile, "ChangeAVControlRoleComplete ret_code[%d],description[%s]",
                   code, message.c_str());
  cb->OnComplete(code, message);
  cb->Release();
}

// Ends every pending change with the room-not-exist error. Timers, states and slots are cleared
// before the first callback runs, so code called from a completion sees an idle room.
void AVRoomMultiImpl::AnswerPendingChanges() {
  ReleaseTimer(&m_pAVStateTimer);
  ReleaseTimer(&m_pRedirectTimer);
  m_changeAuthorityState = authority::kCaNone;
  m_redirectState = 0;
  AVCallback* role = RaTake(&m_pChangeRoleCallback);
  AVCallback* only = RaTake(&m_pChangeRoleOnlyCallback);
  AVCallback* user = RaTake(&m_pChangeAuthorityUserCallback);
  // In a full role change the role-only slot holds the role's own callback: one answer.
  for (AVCallback* cb : {role, only == role ? nullptr : only, user}) {
    if (cb != nullptr) cb->OnComplete(AV_ERR_ROOM_NOT_EXIST, kAVTextRoomNotExist);
  }
  // Here the shared callback is released twice on purpose: the role slot and the role-only slot
  // each took a reference, although it got one answer. Releasing in a separate loop keeps all
  // callbacks alive until the last one has been answered.
  for (AVCallback* cb : {role, only, user}) {
    if (cb != nullptr) cb->Release();
  }
}

}  // namespace morvane::av
