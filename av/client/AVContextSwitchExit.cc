// The context's room switch and exit.
//
// Switch: state 2 → 4 once its server-list request is out → 2 (0, 2001) or 0 (2002).
// Exit: 1, 2 or 4 → 3 → (posted) 0, the delegate hearing room event 100 and then
// `OnExitRoomComplete` or `OnRoomDisconnect`.
//
// Thread: the main thread.

#include <arpa/inet.h>

#include "MediaEngine/include/LogWriter.h"
#include "av/client/AVAudioDeviceMgrImpl.h"
#include "av/client/AVCallbackOnMainThread.h"
#include "av/client/AVCaptureCtrl.h"
#include "av/client/AVContextImpl.h"
#include "av/client/AVContextRoomSteps.h"
#include "av/client/AVSdkVersionInfo.h"
#include "av/client/AVUtil.h"
#include "av/client/AppLogic/Multi/AVMultiAppLogicImpl.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/Proxy/AVServices.h"
#include "av/client/SorelLog.h"
#include "av/client/data_report/node_report/AVNodeReportImpl.h"
#include "av/client/data_report/node_report/AVQualityReport.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "av/client/room_multi/AVRoomMultiInfoImpl.h"
#include "avbase/common/AVObjectPtr.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/Clock.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

// Turns decoding and encoding together. A switch stops both once its request is out; they start
// again when the room takes the switch or the context stays in the old room. Without a video
// control nothing happens.
void AVContextImpl::SwitchVideo(bool on) {
  if (AVCoreVideoCtrl* ctrl = GetVideoCtrl()) {
    ctrl->SwitchDecode(on);
    ctrl->SwitchEncode(on);
  }
}

// The two nulls mean "no new authority": the room info keeps the bits and buffer it has, and an
// abandoned switch goes back to the old relation id.
void AVContextImpl::SwitchRoom(IAVCoreRoomMultiDelegate* delegate, std::uint32_t relationId) {
  SwitchRoomInternal(delegate, relationId, nullptr, nullptr);
}

void AVContextImpl::SwitchRoom(IAVCoreRoomMultiDelegate* delegate, std::uint32_t relationId,
                               std::uint64_t authBits, const std::string& authBuffer) {
  SwitchRoomInternal(delegate, relationId, &authBits, &authBuffer);
}

// Checks the context, resets the reports and statistics, writes the target into `m_pRoomInfo` and
// sends the request through `m_pMultiAppLogic`. `RequestSwitchedRoom` later moves the room itself,
// and `OnSwitchRoomCompleteInternal` settles the state. After the checks pass, `delegate` is not
// used: `m_pRoomDelegate` hears the outcome.
void AVContextImpl::SwitchRoomInternal(IAVCoreRoomMultiDelegate* delegate, std::uint32_t relationId,
                                       const std::uint64_t* authBits,
                                       const std::string* authBuffer) {
  std::int32_t code = AV_OK;
  std::string message;
  // The checks do not return early, so the last one that fails decides the answer. A context that
  // is not started and has no room answers `AV_ERR_ROOM_NOT_EXIST`, not
  // `AV_ERR_CONTEXT_NOT_START`.
  if (!IsOnMainThread()) {
    code = AV_ERR_NOT_ON_MAIN_THREAD;
    message = kAVTextNotOnMainThread;
  }
  if (m_state.load() != 2) {
    code = AV_ERR_CONTEXT_NOT_START;
    message = kAVTextContextDidNotStart;
  }
  // Only state 2 passes, so a second switch asked for while the first is still in state 4 is
  // refused here as well.
  if (m_roomState.load() != kAVRoomStateEnterOk) {
    SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "roomState_:%d", m_roomState.load());
    code = AV_ERR_ROOM_NOT_EXIST;
    message = kAVTextRoomNotExist;
  }
  if (m_pMultiAppLogic == nullptr) {
    SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "ERROR!!!!multiAppLogic_== NULL");
    code = AV_ERR_ROOM_NOT_EXIST;
    message = kAVTextRoomNotExist;
  }
  if (code != AV_OK) {
    // Not in a room: the caller's delegate hears it (the context keeps none then).
    AVObjectPtr<IAVCoreRoomMultiDelegate> target(m_pRoomDelegate != nullptr ? m_pRoomDelegate
                                                                            : delegate);
    // Off the main thread the delegate is answered at once, on the caller's own thread. On the
    // main thread the answer is posted, so it never arrives inside the `SwitchRoom` call.
    if (!IsOnMainThread()) {
      if (target) target->OnSwitchRoomComplete(code, message);
      return;
    }
    PostAsync("OnSwitchRoomComplete", [target, code, message] {
      if (target) target->OnSwitchRoomComplete(code, message);
    });
    return;
  }
  m_lastResultCode = 0;
  m_lastResultText.clear();
  // The old stay is reported before the resets, while its room info, paths and statistics are
  // still in place.
  if (auto report = ctxroom::RoomPart<AVNodeReport>(kAVNodeReportName)) {
    report->Report(3);
    report->ResetRoomInfo();
    report->ResetRoomPaths();
    report->ResetStatistics();
  }
  if (auto recorder = ctxroom::RoomPart<AVNodeRecorder>(kAVNodeRecordName)) {
    recorder->ClearRoomInfo();
    // Path 10000 starts over with its first node. `OnSwitchRoomCompleteInternal` closes it with
    // node 19999 and hands it to the report.
    recorder->ResetNodeInfo(10000);
    recorder->RecordNodeInfo(10000, 10000, 0, 0);
  }
  if (authBits == nullptr) {
    // Must be read before `SetRelationId` below overwrites it. Going from relation 100 to 200
    // saves 100, and an abandoned switch puts 100 back; with new authority 200 is saved, so
    // putting it back changes nothing.
    m_prevRelationId = m_pRoomInfo->GetRelationId();
  } else {
    // A switch with new authority keeps its relation id even when abandoned.
    m_prevRelationId = relationId;
    m_pRoomInfo->SetAuthBits(*authBits);
    m_pRoomInfo->SetAuthBuffer(*authBuffer);
  }
  m_pRoomInfo->SetRelationId(relationId);
  SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "******SwitchRoom, relation id = %u", relationId);
  ctxroom::CtxBeginStayStatistics(m_param, m_pRoomInfo->GetVideoRecvMode());
  // On failure the state is still 2 and the video still runs, so only the relation id has to be
  // undone. It is undone here because the posted `AV_ERR_FAILED` takes the last branch of
  // `OnSwitchRoomCompleteInternal`, which does not touch it.
  if (!m_pMultiAppLogic->EnterRoom(m_pEnterRoomCallback)) {
    SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "******ERROR. SwitchRoom failed. AV_ERR_FAIL.");
    // Decided: an abandoned switch by relation id keeps the old relation id, as 2001 does.
    m_pRoomInfo->SetRelationId(m_prevRelationId);
    PostAsync("OnSwitchRoomComplete",
              [this] { OnSwitchRoomCompleteInternal(AV_ERR_FAILED, kAVTextUnknownError); });
    return;
  }
  // State 4 is entered only once the request is out. From here `SwitchRoom` is refused, while
  // `ExitRoom` is still accepted.
  m_roomState.store(kAVRoomStateSwitching);
  SwitchVideo(false);
  SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "******SwitchRooming...");
}

// The second half of a switch: hands the updated room info to the existing room. Called off the
// main thread, it posts itself and returns.
void AVContextImpl::RequestSwitchedRoom() {
  if (!OnMainOrPost("RequestSwitchedRoom", [this] { RequestSwitchedRoom(); })) return;
  AVObjectPtr<AVRoomMultiImpl> room(m_pRoomMulti);
  // A missing room counts as a failed request. Whatever the failing code, it is only logged, and
  // the delegate hears that the context stays in the old room.
  const std::int32_t result = room ? room->SwitchRoom(m_pRoomInfo) : AV_ERR_FAILED;
  if (result == 0) {
    SwitchVideo(true);
    return;
  }
  SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "ERROR. RequestSwitchedRoom failed. ret_code = %d.",
                   result);
  OnSwitchRoomComplete(AV_ERR_SWITCH_STAY_IN_OLD_ROOM, kAVTextStayInOldRoom);
}

// Brings each answer to the main thread. Success there is handled within this call; failures are
// posted.
void AVContextImpl::OnSwitchRoomComplete(std::int32_t code, const std::string& message) {
  if (!IsOnMainThread()) {
    OnMainOrPost("OnSwitchRoomComplete",
                 [this, code, message] { OnSwitchRoomCompleteInternal(code, message); });
    return;
  }
  // Switch failures are answered on a later turn, never inside the failing call.
  if (code != 0) {
    PostAsync("OnSwitchRoomComplete",
              [this, code, message] { OnSwitchRoomCompleteInternal(code, message); });
    return;
  }
  OnSwitchRoomCompleteInternal(code, message);
}

// Settles the state for each outcome, closes the node path and tells the delegate last, so a
// delegate that calls back into the context finds the state already settled.
void AVContextImpl::OnSwitchRoomCompleteInternal(std::int32_t code, const std::string& message) {
  UpdateNodeRoomInfo();
  std::int32_t result = code;
  std::string text = message;
  if (code == 0) {
    m_roomState.store(kAVRoomStateEnterOk);
    SetRemoteVideoRender(false);
  } else if (code == AV_ERR_SWITCH_STAY_IN_OLD_ROOM) {
    // Only a switch still pending goes back to state 2. If an exit has meanwhile moved the state
    // to 3 or 0, this late answer must not bring the room back.
    if (m_roomState.load() == kAVRoomStateSwitching) m_roomState.store(kAVRoomStateEnterOk);
    SwitchVideo(true);
    if (m_pRoomInfo != nullptr) m_pRoomInfo->SetRelationId(m_prevRelationId);
  } else if (code == AV_ERR_SWITCH_ROOM_LOST) {
    // Neither room is left, so the engine and devices are shut down here and the stay's statistics
    // are reported. With the state at 0, a later exit completion adds no second report.
    SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "******ERROR. Switch Room Failed.");
    UninitZURUVCore();
    UninitAudioDeviceMgr();
    UninitVideoDeviceMgr();
    m_roomState.store(kAVRoomStateNone);
    ctxroom::CtxFailedStayStatistics();
  } else {
    // Other codes reach the delegate as "stay in old room", with their own text. The
    // `AV_ERR_FAILED` posted by `SwitchRoomInternal` arrives this way.
    result = AV_ERR_SWITCH_STAY_IN_OLD_ROOM;
  }
  ctxroom::CtxNode(10000, 19999, result);
  ctxroom::CtxReportPath(10000);
  if (result != 0) {
    if (auto report = ctxroom::RoomPart<AVNodeReport>(kAVNodeReportName)) report->Report(1);
  }
  if (result == 0) {
    SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "******SwitchRoom OK. ret_code = %d, roomState_ = %d.",
                     result, m_roomState.load());
  } else {
    SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile,
                     "******ERROR. SwitchRoom failed. ret_code = %d, roomState_ = %d.", result,
                     m_roomState.load());
  }
  // The local pointer keeps the delegate alive past `DropRef`, so it can still be told that the
  // room is lost. In the other outcomes the context keeps its delegate for the stay that goes on.
  AVObjectPtr<IAVCoreRoomMultiDelegate> delegate(m_pRoomDelegate);
  if (result == AV_ERR_SWITCH_ROOM_LOST) ctxroom::DropRef(m_pRoomDelegate);
  if (delegate) delegate->OnSwitchRoomComplete(result, text);
}

// ---- exit ----

std::int32_t AVContextImpl::ExitRoom() {
  // A refusal is told by the return value alone. Once the checks pass the result is `AV_OK`, and
  // the delegate hears how the exit ended.
  SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "******ExitRoom.");
  if (!IsOnMainThread()) {
    SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "AV_ASSERT %s", "ERROR. AV_ERR_NOT_ON_MAIN_THREAD.");
    return AV_ERR_NOT_ON_MAIN_THREAD;
  }
  m_lastResultCode = 0;
  m_lastResultText.clear();
  if (m_state.load() != 2) {
    SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile,
                     "******ERROR. ExitRoom failed. AV_ERR_CONTEXT_NOT_START state_ = %d.",
                     m_state.load());
    return AV_ERR_CONTEXT_NOT_START;
  }
  // States 1, 2 and 4 go on, so an exit can also cut short an entry or a switch that is still
  // under way.
  const std::int32_t roomState = m_roomState.load();
  if (roomState == kAVRoomStateExiting) {
    SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile,
                     "******ERROR. ExitRoom failed. AV_ERR_REPETITIVE_OPERATION.");
    return AV_ERR_REPETITIVE_OPERATION;
  }
  if (roomState == kAVRoomStateNone) {
    SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile,
                     "******ERROR. ExitRoom failed. AV_ERR_HAS_IN_THE_STATE.");
    return AV_ERR_HAS_IN_THE_STATE;
  }
  SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "******ExitRooming...");
  // Set before anything is released, so a further `ExitRoom` during the exit gets
  // `AV_ERR_REPETITIVE_OPERATION`.
  SetRoomState(kAVRoomStateExiting);
  // `DropRef` nulls the member, so the same call in `OnExitRoomCompleteInternal` does nothing
  // after this one. That later call serves completions that did not come through `ExitRoom`.
  ctxroom::DropRef(m_pMultiAppLogic);
  AVGVideoLogic* video = nullptr;
  if (GetVideoLogic(&video)) {
    video->SetVideoRender(nullptr);
    video->Release();
  }
  return RequestToExitRoom(0);
}

std::int32_t AVContextImpl::RequestToExitRoom(std::int32_t reason) {
  SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "RequestToExitRoom. reason = %d.", reason);
  // The start of the exit duration, which `OnExitRoomComplete` works out; -1 there means that no
  // exit was requested.
  m_exitStartMs = platform::Clock::process().nowMs();
  if (auto stats = ctxroom::CtxStatistics("AVGQualityStatistics::GetInstance failed")) {
    std::uint64_t averages[4] = {};
    if (stats->GetAverageBitrates(averages)) {
      SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile,
                       "m_videoAvgSendBitrate = %llu, m_videoAvgRecvBitrate = %llu",
                       static_cast<unsigned long long>(averages[0]),
                       static_cast<unsigned long long>(averages[1]));
      SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile,
                       "m_subVideoAvgSendBitrate = %llu, m_subVideoAvgRecvBitrate= %llu",
                       static_cast<unsigned long long>(averages[2]),
                       static_cast<unsigned long long>(averages[3]));
      // No video bit rate measured in the whole stay: the session works the figures out now.
      AVGSession* session = nullptr;
      // The OR is zero only when all four averages are zero. `GetSession` is called only then, so
      // `session` otherwise stays null and the release below is skipped.
      if ((averages[0] | averages[1] | averages[2] | averages[3]) == 0 && GetSession(&session)) {
        session->AVGQuality_UpdateVideoStat();
      }
      if (session != nullptr) session->Release();
    }
  }
  std::int32_t code = AV_ERR_ROOM_NOT_EXIST;
  AVObjectPtr<AVRoomMultiImpl> room(m_pRoomMulti);
  if (room) {
    code = room->ExitRoom(reason);
    SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "RequestToExitRoom. reason = %d", reason);
  } else {
    SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "ERROR. RequestToExitRoom failed. ret_code = %d.",
                     code);
  }
  SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "RequestToExitRoom. reason = %d ret_code = %d.", reason,
                   code);
  // With no room there is no completion to wait for, so the exit finishes inside this call and the
  // delegate hears it before `ExitRoom` returns.
  if (code == AV_ERR_ROOM_NOT_EXIST) {
    OnExitRoomCompleteInternal(AV_ERR_ROOM_NOT_EXIST, kAVTextRoomNotExist);
    return AV_OK;
  }
  if (code != AV_OK) {
    // The room refused its exit (its engine busy) and no completion of its own follows: the
    // exit ends here as an ordinary one, releasing what the entry made.
    OnExitRoomComplete(0, std::string());
    return AV_OK;
  }
  return code;
}

void AVContextImpl::OnExitRoomComplete() { OnExitRoomComplete(0, std::string()); }

void AVContextImpl::OnExitRoomComplete(std::int32_t code, const std::string& message) {
  // One report per stay: a completion after the stay ended adds none.
  if (m_roomState.load() != kAVRoomStateNone) {
    if (auto stats = ctxroom::CtxStatistics("AVGQualityStatistics::GetInstance failed")) {
      stats->SetExitTime(ctxroom::CtxWallSeconds());
      stats->SetConnectedMark(code == 0 ? 1 : 2);
      // A stay that ends without a requested exit has -1 here and reports 0. A start at 5000 and
      // an end at 5320 give 320. Negative differences are cut to 0 below, since the unsigned cast
      // would turn them into huge values.
      const std::int64_t duration =
          m_exitStartMs >= 0 ? platform::Clock::process().nowMs() - m_exitStartMs : 0;
      stats->SetExitDuration(static_cast<std::uint32_t>(duration > 0 ? duration : 0));
      stats->SetSdkVersion(GetSDKVersionNumber());
      stats->Report();
    }
    AVQualityReport::GetInstance()->SetExitTime(ctxroom::CtxWallSeconds());
  }
  // Cleared so that a later disconnect does not measure from this exit's start.
  m_exitStartMs = -1;
  // The teardown waits for a later turn, so it does not run beneath whoever reported the
  // completion.
  PostAsync("OnExitRoomCompleteInternal",
            [this, code, message] { OnExitRoomCompleteInternal(code, message); });
}

void AVContextImpl::OnExitRoomCompleteInternal(std::int32_t code, const std::string& message) {
  // Two completions may be posted before the first one runs. The second finds state 0 and stops,
  // so the delegate hears a single end.
  if (m_roomState.load() == kAVRoomStateNone) return;
  if (m_pStatsReport != nullptr) {
    m_pStatsReport->DumpStats();
    m_pStatsReport->ReportStats();
  }
  ReleaseOperatingFlags();
  std::int32_t result = code;
  // A missing room skips the audio, device and engine shutdown and counts as success, so the
  // delegate gets `OnExitRoomComplete` rather than a disconnect.
  if (code != AV_ERR_ROOM_NOT_EXIST) {
    if (m_pAudioWrapper != nullptr) m_pAudioWrapper->uninit_simple();
    UninitAudioDeviceMgr();
    UninitVideoDeviceMgr();
    UninitZURUVCore();
  } else {
    result = 0;
  }
  // The delegate is held locally while the members are dropped and the state goes to 0, so its
  // callbacks already see a context without a room.
  AVObjectPtr<IAVCoreRoomMultiDelegate> delegate(m_pRoomDelegate);
  ctxroom::DropRef(m_pRoomDelegate);
  ctxroom::DropRef(m_pMultiAppLogic);
  m_roomState.store(kAVRoomStateNone);
  if (result == 0) {
    SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "******ExitRoom OK. ret_code = %d, roomState_ = %d.",
                     result, m_roomState.load());
  } else {
    SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile,
                     "******ERROR. ExitRoom failed. ret_code = %d, roomState_ = %d.", result,
                     m_roomState.load());
  }
  // Reset first, so without a node report the delegate gets default figures and not those of an
  // earlier stay. It receives a pointer to this member, which the next exit overwrites.
  m_timeConsume = AVRoomEventTimeConsume();
  auto report = ctxroom::RoomPart<AVNodeReport>(kAVNodeReportName);
  if (report) report->GetEnterRoomTimeConsumeInfo(&m_timeConsume);
  if (delegate) delegate->OnRoomEvent(kAVRoomEventTimeConsume, 1, &m_timeConsume);
  ctxroom::CtxNode(40000, 49999, result);
  ctxroom::CtxReportPath(40000);
  if (report) report->Report(1);
  // Checked only now because the node path and the report must be finished even when nobody is
  // listening.
  if (!delegate) return;
  if (result == 0) {
    delegate->OnExitRoomComplete();
  } else {
    delegate->OnRoomDisconnect(result, message);
  }
}

}  // namespace morvane::av
