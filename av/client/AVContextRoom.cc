// The context's room entry (the engine core and the devices it makes are in
// AVContextDevices.cc, the switch and the exit in AVContextSwitchExit.cc).
//
// Entry, in order: checks → server-list request (app command 0x01) → `EnterRoom_OnSuccess` →
// `OnApplyEnterRoomCallbackInternal` (after the last room's engine teardown, when one still runs)
// → `InitZURUVCore` (session and room) → audio devices →
// video devices → `RequestToEnterRoom` (encoder parameters, the room's enter request) →
// `OnEnterRoomComplete`. A failure of any step after the checks is posted to the main loop (never
// answered inside the failing call) and ends in state 0 with the engine, the devices and the
// delegate released.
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

// Queues the work even when the caller is already on the main thread, so fn does not run inside
// this call's own stack. If the schedule cannot be had, fn is dropped without a result.
void AVContextImpl::PostAsync(const char* name, std::function<void()> fn) {
  AVMainThreadTaskSchedule* schedule = nullptr;
  if (!AVMainThreadTaskSchedule::GetInstance(&schedule)) return;
  schedule->PostTaskAsync(this, MakeAsynCall(name, std::move(fn)));
  schedule->Release();
}

// True means "go on, you are on the main thread". False means the caller must return at once: fn
// was posted, or was dropped because there is no schedule. Callers pass a lambda that calls the
// same method with copied arguments, so the second run passes this test and does the work.
bool AVContextImpl::OnMainOrPost(const char* name, std::function<void()> fn) {
  if (IsOnMainThread()) return true;
  AVMainThreadTaskSchedule* schedule = nullptr;
  if (!AVMainThreadTaskSchedule::GetInstance(&schedule)) return false;
  schedule->PostTask(this, MakeAsynCall(name, std::move(fn)));
  schedule->Release();
  return false;
}

// The new reference is taken before the old one is released. Setting the same delegate again
// therefore cannot bring its count to zero in between.
void AVContextImpl::SetRoomDelegate(IAVCoreRoomMultiDelegate* delegate) {
  IAVCoreRoomMultiDelegate* kept = TryAddRef(delegate);
  if (m_pRoomDelegate != nullptr) m_pRoomDelegate->Release();
  m_pRoomDelegate = kept;
}

// The cloud configuration wins over the custom one. The result can be null and carries no added
// reference, so callers test it and do not release it.
AVCoreTorvelEngineCtrl* AVContextImpl::EngineCtrl() const {
  return m_pCloudCtrl != nullptr ? m_pCloudCtrl : m_pCustomCtrl;
}

void AVContextImpl::AddSessionSink(IAVGSessionSink* sink) { m_pSinkMgr->AddSink(sink); }

// Most of the work belongs to the exiting state; other values are just stored. The entry path
// writes m_roomState directly, which is equivalent for the states it uses. On exit the room facts
// are gathered at this point, and the skip flag set here stays until the next EnterRoom clears it.
void AVContextImpl::SetRoomState(std::int32_t state) {
  m_roomState.store(state);
  if (state != kAVRoomStateExiting) return;
  if (auto recorder = ctxroom::RoomPart<AVNodeRecorder>(kAVNodeRecordName)) {
    recorder->ResetNodeInfo(40000);
    recorder->RecordNodeInfo(40000, 40000, 0, 0);
    UpdateNodeRoomInfo();
    if (auto report = ctxroom::RoomPart<AVNodeReport>(kAVNodeReportName)) {
      report->SetCommonInfo(recorder->GetCommonInfo());
      report->SetSkipRoomSave(true);  // no more periodic saves of this stay
    }
  }
}

// Builds the room record from the room info and, when there is one, the live room. It runs at the
// end of an entry and at the start of an exit, and has to come before the room is torn down, or
// the address, connection and endpoint figures keep their defaults.
void AVContextImpl::UpdateNodeRoomInfo() {
  auto recorder = ctxroom::RoomPart<AVNodeRecorder>(kAVNodeRecordName);
  if (!recorder) return;
  NodeReportRoomInfo info = DefaultNodeRoomInfo();  // no access point name on this platform
  if (m_pRoomInfo != nullptr) {
    info.relation_type = m_pRoomInfo->GetRelationType();
    info.app_room_id = static_cast<std::int32_t>(m_pRoomInfo->GetRelationId());
    info.video_recv_mode = m_pRoomInfo->GetVideoRecvMode();
    for (const AVServerEntry& server : m_pRoomInfo->GetIntServerList()) {
      in_addr addr{};
      addr.s_addr = server.ip;  // network order, as the server list gave it
      char text[INET_ADDRSTRLEN] = {};
      if (inet_ntop(AF_INET, &addr, text, sizeof(text)) == nullptr) text[0] = '\0';
      // Each server adds "address,port,tcp;" to one text, so port 8000 over TCP ends in
      // ",8000,1;". A server whose address cannot be formatted still adds its port and flag and is
      // still counted.
      info.int_svr_conn_info += std::string(text) + "," + std::to_string(server.port) + "," +
                                std::to_string(server.isTcp) + ";";
      ++info.int_svr_ip_cnt;
    }
  }
  // Network kind from the net type 1..5.
  static constexpr std::int32_t kApTypes[] = {5, 1, 3, 2, 4};
  // The range test guards the table index, which is one less than the net type: 1 gives 5, 2 gives
  // 1 and 5 gives 4, while 0 or 6 gives 0 without reading the table.
  info.ap_type = m_netType >= 1 && m_netType <= 5 ? kApTypes[m_netType - 1] : 0;
  AVObjectPtr<AVRoomMultiImpl> room(m_pRoomMulti);
  if (room) {
    info.ex_sdk_room_id = room->GetRoomId();
    // Every id is followed by a comma, the last one too: ids 7 and 9 give "7,9," with a count of
    // 2.
    for (std::uint64_t tinyId : room->GetSemiAutoRecvTinyIdList()) {
      info.semi_arcv_id_list += std::to_string(tinyId) + ",";
      ++info.semi_arcv_id_cnt;
    }
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    room->GetLocalAddress(&ip, &port);
    // Stored in network order, as the server addresses above are, while the port is kept as the
    // room gave it. On a little-endian machine 0x01020304 is stored as 0x04030201.
    info.client_ip = htonl(ip);
    info.client_port = port;
    std::uint8_t flags[4] = {};
    room->GetConnectionFlags(flags);
    info.connect_res = flags[0];
    info.connect_type = flags[1];
    info.failed_tcp_connect_cnt = flags[2];
    info.failed_udp_connect_cnt = flags[3];
    std::uint32_t accessType = 0, udtEnabled = 0;
    room->GetAccessInfo(&accessType, &udtEnabled);
    info.acc_type = static_cast<std::int32_t>(accessType);
    info.is_enable_udt = static_cast<std::int32_t>(udtEnabled);
    info.endpoint_cnt = room->GetEndpointCount();
  }
  // The recorder has to be filled first, because the report then copies the room info from that
  // record.
  recorder->SetRoomInfo(info);
  if (auto report = ctxroom::RoomPart<AVNodeReport>(kAVNodeReportName))
    report->CopyRoomInfoFromRecord();
}

void AVContextImpl::RemoveSessionSink(IAVGSessionSink* sink) { m_pSinkMgr->RemoveSink(sink); }

// ---- entry ----

void AVContextImpl::EnterRoom(IAVCoreRoomMultiDelegate* delegate,
                              const AVContext::EnterParam& param) {
  // The checks run in order and a later one overwrites an earlier result: a call from another
  // thread during an entry is answered as a repeated operation, not as a thread error. A refused
  // call is answered directly to the delegate passed in, and leaves the stored delegate and the
  // running stay untouched.
  std::int32_t code = AV_OK;
  std::string message;
  if (!IsOnMainThread()) {
    code = AV_ERR_NOT_ON_MAIN_THREAD;
    message = kAVTextNotOnMainThread;
  } else if (m_state.load() != 2) {
    code = AV_ERR_CONTEXT_NOT_START;
    message = kAVTextContextDidNotStart;
  }
  // The last result is cleared when the checks so far passed or the caller is on the main thread.
  // A call from another thread leaves these unguarded fields alone.
  if (code == AV_OK || IsOnMainThread()) {
    m_lastResultCode = 0;
    m_lastResultText.clear();
  }
  switch (m_roomState.load()) {
    case kAVRoomStateEntering:
      SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile,
                       "******ERROR. EnterRoom failed. AV_ERR_REPETITIVE_OPERATION.");
      code = AV_ERR_REPETITIVE_OPERATION;
      message = kAVTextRepetitiveOperation;
      break;
    case kAVRoomStateEnterOk:
      SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile,
                       "******ERROR. EnterRoom failed. AV_ERR_HAS_IN_THE_STATE.");
      code = AV_ERR_HAS_IN_THE_STATE;
      message = kAVTextJustInTheState;
      break;
    case kAVRoomStateExiting:
      SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile,
                       "******ERROR. EnterRoom failed. AV_ERR_EXCLUSIVE_OPERATION.");
      code = AV_ERR_EXCLUSIVE_OPERATION;
      message = kAVTextExclusiveOperation;
      break;
    case kAVRoomStateSwitching:
      SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile,
                       "******ERROR. EnterRoom failed. AVRoomMulti::STATE_SWITCH_ING.");
      code = AV_ERR_EXCLUSIVE_OPERATION;
      message = kAVTextExclusiveOperation;
      break;
    default:
      break;
  }
  if (code != AV_OK) {
    if (delegate != nullptr) {
      delegate->OnEnterRoomComplete(code, message);
    } else {
      SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "room_multi_delegate is NULL");
    }
    return;
  }

  // A fresh statistics report for the stay.
  ctxroom::DropRef(m_pStatsReport);
  m_pStatsReport = new AVStatsReport;
  // Node records of the entry path and the paths an entry starts afresh.
  if (auto recorder = ctxroom::RoomPart<AVNodeRecorder>(kAVNodeRecordName)) {
    // The recorder and the report hold separate copies, so both are cleared. Records left from the
    // previous stay would otherwise be mixed into this one. The first node of path 10000 is
    // written right after its reset; the server-list reply and the end of the entry add to the
    // same path.
    recorder->ClearRoomInfo();
    recorder->ResetNodeInfo(10000);
    recorder->RecordNodeInfo(10000, 10000, 0, 0);
    recorder->ResetNodeInfo(20000);
    recorder->ResetNodeInfo(23000);
  }
  if (auto report = ctxroom::RoomPart<AVNodeReport>(kAVNodeReportName)) {
    report->ResetRoomInfo();
    report->ResetRoomPaths();
    report->ResetNodeInfo(20000);
    report->ResetNodeInfo(23000);
    report->ClearUserStates();
    report->SetSkipRoomSave(false);
    report->ResetStatistics();  // also the AV-sync figures
  }
  AVQualityReport::GetInstance()->ClearSamples();
  AVQualityReport::GetInstance()->ClearStatus();

  AVContext::EnterParam p = param;
  // Overrides are applied to a copy, so the caller's parameters stay as they were. Zero or an
  // empty text means "no override", which is why an override cannot be used to force those values.
  if (m_relationTypeOverride != 0) p.relation_type = m_relationTypeOverride;
  if (m_bussTypeOverride != 0) p.buss_type = static_cast<std::uint32_t>(m_bussTypeOverride);
  if (!m_extraDataOverride.empty()) p.extra_data = m_extraDataOverride;

  // The app logic was made from the room info, so it is dropped before it. Both are then made anew
  // from the parameters with the overrides applied.
  ctxroom::DropRef(m_pMultiAppLogic);
  ctxroom::DropRef(m_pRoomInfo);
  m_pRoomInfo = new AVRoomMultiInfoImpl(p);
  m_pMultiAppLogic = AVMultiAppLogic::Create(m_pRoomInfo);

  // The role's audio category, engine role and scene.
  std::int32_t scene = 0;
  std::int32_t role = 0;
  if (AVCoreTorvelEngineCtrl* ctrl = EngineCtrl()) {
    if (!p.control_role.empty()) {
      AVConfigValue audio = ctrl->GetRoleAudioParam(p.control_role);
      AVConfigValue roleConfig = ctrl->GetRoleParam(p.control_role);
      // A role without its own settings falls back to the defaults, separately for audio and for
      // the role. The fallback covers a null value alone: a value that is neither null nor an
      // object is ignored, and the room info keeps what it had.
      if (audio.IsNull()) audio = ctrl->GetDefaultAudioParam();
      if (roleConfig.IsNull()) roleConfig = ctrl->GetDefaultParam();
      if (audio.IsObject()) m_pRoomInfo->SetAudioCategory(AVConfigInt(audio, "au_scheme", 0));
      if (roleConfig.IsObject()) {
        // -1 marks a missing "type". In that case the room info is not touched and the role logged
        // below stays 0.
        const std::int32_t type = AVConfigInt(roleConfig, "type", -1);
        if (type != -1) {
          m_pRoomInfo->SetEngineRole(type);
          role = type;
          SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "TORVEL Role: %d", type);
        }
      }
    }
    // The scene does not depend on the control role, so it is read even when the role is empty.
    const AVConfigValue data = ctrl->GetAllParam().GetMember("data");
    if (data.IsObject()) {
      const std::int32_t s = AVConfigInt(data, "scheme", -1);
      if (s != -1) {
        m_pRoomInfo->SetEngineScene(s);
        scene = s;
        SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "TORVEL Scene: %d", s);
      }
    }
  }
  SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "TORVEL scene :%d", scene);
  SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "TORVEL role :%d", role);
  m_pRoomInfo->SetEngineMusicMode(static_cast<std::int32_t>(p.background_music_mode));
  bool autoRotate = false;
  if (auto media = ctxroom::RoomPart<AVMediaConfigFlags>(kAVMediaConfigFlagsName)) {
    // A failed read may leave anything in the output, so the value is put back to false.
    if (!media->AutoRotate(&autoRotate)) autoRotate = false;
  }
  m_pRoomInfo->SetAutoRotateVideo(autoRotate);
  SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "isAutoRotateVideo:%d", autoRotate ? 1 : 0);
  SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "PrepareEncParam tagAudCategory:%d",
                   m_pRoomInfo->GetAudioCategory());
  SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile,
                   "******EnterRoom. room_multi_delegate = %p, relation id = %u, auth_bits = "
                   "%llx, \tauth_buffer_len = %d, audio_category = %d, enable_hd_audio = %d, "
                   "control_role = %s, \tcreate_room = %d, video_recv_mode = %d,screen_recv_mode "
                   "= %d, auto_rotate_video = %d",
                   static_cast<void*>(delegate), p.relation_id,
                   static_cast<unsigned long long>(p.auth_bits),
                   static_cast<int>(p.auth_buffer.size()), m_pRoomInfo->GetAudioCategory(),
                   p.enable_hd_audio ? 1 : 0, p.control_role.c_str(), p.create_room ? 1 : 0,
                   static_cast<int>(p.video_recv_mode), static_cast<int>(p.screen_recv_mode),
                   autoRotate ? 1 : 0);

  // The number tells one entry from the next when a waiting step resumes. If entry 4 waits for a
  // teardown, is ended by an exit and entry 5 begins, the resumed step compares 4 with 5 and
  // stops, although the state is again "entering".
  m_entryNumber.fetch_add(1);
  m_roomState.store(kAVRoomStateEntering);
  SetRoomDelegate(delegate);

  ctxroom::CtxBeginStayStatistics(m_param, p.video_recv_mode);
  // The members' receive status starts at "view requested" for what comes automatically.
  AVQualityReport* quality = AVQualityReport::GetInstance();
  if (p.video_recv_mode == 1) {
    quality->SetRecvPkgStatus(0, 1);
    quality->SetRecvPkgStatus(1, 1);
  } else if (p.screen_recv_mode == 1) {
    quality->SetRecvPkgStatus(2, 1);
  }

  // The reply arrives later through the callback. A failed start does not return here: its
  // completion is posted, so the room info is still there for the role statistics below.
  if (m_pMultiAppLogic == nullptr || !m_pMultiAppLogic->EnterRoom(m_pEnterRoomCallback)) {
    SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "******ERROR. EnterRoom failed. AV_ERR_FAIL.");
    // Completed like every entry failure: state 0, delegate dropped, after this call.
    CompleteEntryFailure(AV_ERR_ENTER_SERVER_LIST, kAVTextSendRequestFailed);
  }
  if (!p.control_role.empty()) {
    const std::map<std::string, std::int32_t> roleInfo = GetRoleInfoByAVControlRole(p.control_role);
    const auto type = roleInfo.find("type");
    if (auto stats = ctxroom::CtxStatistics("AVGQualityStatistics::GetInstance failed")) {
      // The last argument is false just when the role has a "type" of 2. A missing type or another
      // value, such as 1, gives true.
      stats->SetRoleInfo(m_pRoomInfo->GetEngineScene(), m_pRoomInfo->GetEngineRole(),
                         type == roleInfo.end() || type->second != 2);
    }
  }
}

void AVContextImpl::EnterRoom_OnSuccess(std::uint32_t code,
                                        const std::vector<std::uint8_t>& authInfo,
                                        const AVServerEntry* servers, std::uint32_t count) {
  m_lastResultCode = static_cast<std::int32_t>(code);
  m_lastResultText.clear();
  // A successful reply without servers cannot lead to a room, so it counts as a failure. During a
  // switch it is answered as staying in the old room, which leaves the entry path out of it.
  if (servers == nullptr || count == 0 || m_pRoomInfo == nullptr) {
    ctxroom::CtxNode(10000, 10200, static_cast<std::int32_t>(code));
    if (m_roomState.load() == kAVRoomStateSwitching) {
      OnSwitchRoomComplete(AV_ERR_SWITCH_STAY_IN_OLD_ROOM, kAVTextStayInOldRoom);
    } else if (code == AV_ERR_TIMEOUT) {
      SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "ERROR. AV_ERR_TIMEOUT. ret_code = %d.", code);
      OnEnterRoomComplete(AV_ERR_ENTER_SERVER_LIST, kAVTextRequestTimeout);
    } else {
      SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "ERROR. ORLET_ERROR. ret_code = %d.", code);
      OnEnterRoomComplete(AV_ERR_ENTER_SERVER_LIST, kAVTextRoomServerFailed);
    }
    return;
  }
  ctxroom::CtxNode(10000, 10200, 0);
  m_pRoomInfo->SetServerInfoList(servers, count);
  CBIBuffer buffer;
  if (!authInfo.empty())
    buffer.SetBuffer(authInfo.data(), static_cast<std::uint32_t>(authInfo.size()));
  // The buffer is set even when the reply has no authorisation bytes, so the room info receives an
  // empty one in that case.
  m_pRoomInfo->SetAuthInfo(&buffer);
  if (m_roomState.load() == kAVRoomStateSwitching) RequestSwitchedRoom();
  // The state decides who goes on. If the entry has ended before the reply came, neither branch
  // applies and no engine is made.
  if (m_roomState.load() == kAVRoomStateEntering)
    OnApplyEnterRoomCallbackInternal(m_entryNumber.load());
}

void AVContextImpl::EnterRoom_OnError(std::int32_t code, const std::string& text) {
  m_lastResultCode = code;
  m_lastResultText = text;
  ctxroom::CtxNode(10000, 10200, code);
  // The switch is tested before the code, so error 75 during a switch is also reported as staying
  // in the old room. For an entry the server's own text is passed on, with a fixed text when it is
  // empty.
  if (m_roomState.load() == kAVRoomStateSwitching) {
    OnSwitchRoomComplete(AV_ERR_SWITCH_STAY_IN_OLD_ROOM, kAVTextStayInOldRoom);
  } else if (code == 75) {
    SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "Free Flow Auth Fail, errorCode == 75");
    OnEnterRoomComplete(AV_ERR_FREE_FLOW_SIGNATURE, kAVTextFreeFlowFailed);
  } else {
    OnEnterRoomComplete(AV_ERR_ENTER_SERVER_LIST,
                        text.empty() ? std::string(kAVTextServerResponseError) : text);
  }
}

void AVContextImpl::OnApplyEnterRoomCallbackInternal(std::uint64_t entry) {
  if (!OnMainOrPost("OnApplyEnterRoomCallbackInternal",
                    [this, entry] { OnApplyEnterRoomCallbackInternal(entry); }))
    return;
  SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile,
                   "OnApplyEnterRoomCallbackInternal, roomState_ = %d, entry = %llu.",
                   m_roomState.load(), static_cast<unsigned long long>(entry));
  // Resumed after a wait: an exit or a stop meanwhile ended the entry, and a later entry waits
  // on its own.
  if (m_roomState.load() != kAVRoomStateEntering || entry != m_entryNumber.load()) return;
  // The last room's engine may still be stopping its devices on the teardown thread: the new
  // engine is made once that teardown ended, and the main loop goes on meanwhile.
  if (auto factory = ctxroom::RoomPart<AVGSessionFactory>(kAVGSessionFactoryName)) {
    // A false answer means the teardown is still running, so this call ends and the callback
    // enters the same method again with the same entry number. The callback may come on another
    // thread; the posting at the top then brings it to the main thread, and the state and number
    // checks run afresh.
    CScopeCall resume = MakeAsynCall("OnApplyEnterRoomCallbackInternal",
                                     [this, entry] { OnApplyEnterRoomCallbackInternal(entry); });
    if (!factory->WhenClosedSessionsGone([resume] { resume.Call(); })) {
      SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "waiting for the last room's engine teardown.");
      return;
    }
  }
  if (AVCoreVideoCtrl* ctrl = GetVideoCtrl()) ctrl->Reset();
  // A failure here goes through OnEnterRoomComplete, which posts it, so the half-made core is torn
  // down after this method has returned. On success the audio devices start the next part of the
  // chain.
  if (!InitZURUVCore()) {
    OnEnterRoomComplete(AV_ERR_FAILED, kAVTextInitCoreFailed);
    return;
  }
  InitAudioDevice();
}

void AVContextImpl::RequestToEnterRoom() {
  // The encoder parameters are prepared before the room sends its enter request.
  PrepareEncParam(std::string());
  SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "RequestToEnterRoom.");
  AVObjectPtr<AVRoomMultiImpl> room(m_pRoomMulti);
  if (room) room->EnterRoom();
}

// Posting matters because the completion uninitialises the engine and the devices, and the failing
// call may still be running inside one of them.
void AVContextImpl::CompleteEntryFailure(std::int32_t code, const std::string& message) {
  PostAsync("OnEnterRoomCompleteInternal",
            [this, code, message] { OnEnterRoomCompleteInternal(code, message); });
}

// Failure and success differ on the main thread: a failure is posted even there, while success is
// completed within this call.
void AVContextImpl::OnEnterRoomComplete(std::int32_t code, const std::string& message) {
  if (code != 0) {
    CompleteEntryFailure(code, message);
    return;
  }
  if (!OnMainOrPost("OnEnterRoomCompleteInternal",
                    [this, code, message] { OnEnterRoomCompleteInternal(code, message); }))
    return;
  OnEnterRoomCompleteInternal(code, message);
}

void AVContextImpl::OnEnterRoomCompleteInternal(std::int32_t code, const std::string& message) {
  // An entry already ended (an exit, a stop) answers nothing more.
  if (m_roomState.load() != kAVRoomStateEntering) return;
  if (auto stats = ctxroom::CtxStatistics("AVGQualityStatistics::GetInstance failed")) {
    stats->SetEnterTime(ctxroom::CtxWallSeconds());
  }
  // Taken before the failure branch uninitialises the core, while the room can still be asked for
  // its figures.
  UpdateNodeRoomInfo();
  if (code == 0) {
    AVQualityReport::GetInstance()->SetEnterTime(ctxroom::CtxWallSeconds());
    // The state changes first, so code that tests for a completed entry, such as the endpoint
    // relay, already accepts events raised while the camera, the renders and the audio are being
    // set up.
    m_roomState.store(kAVRoomStateEnterOk);
    InitCameraSetting();
    SetRemoteVideoRender(true);
    OperateMicAndSpeaker();
  } else {
    SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile, "******ERROR. Enter Room Failed.");
    UninitZURUVCore();
    UninitAudioDeviceMgr();
    UninitVideoDeviceMgr();
    // The state stays "entering" until the engine and devices are gone, so an EnterRoom made
    // during the teardown is refused. A second completion that was posted for the same entry finds
    // state 0 and returns at the top.
    m_roomState.store(kAVRoomStateNone);
    ctxroom::CtxFailedStayStatistics();
    AVQualityReport* quality = AVQualityReport::GetInstance();
    quality->SetEnterTime(ctxroom::CtxWallSeconds());
    quality->SetExitTime(ctxroom::CtxWallSeconds());
  }
  ctxroom::CtxNode(10000, 19999, code);
  ctxroom::CtxReportPath(10000);
  auto report = ctxroom::RoomPart<AVNodeReport>(kAVNodeReportName);
  if (code != 0 && report) report->Report(1);
  if (code == 0) {
    SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile,
                     "******EnterRoom OK. ret_code = %d, roomState_ = %d. Self tiny id = %llu",
                     code, m_roomState.load(), static_cast<unsigned long long>(GetSelfTinyId()));
  } else {
    SOREL_ENGINE_LOG(ctxroom::kRoomCtxFile,
                     "******ERROR. EnterRoom failed. ret_code = %d, roomState_ = %d. Self tiny id "
                     "= %llu",
                     code, m_roomState.load(), static_cast<unsigned long long>(GetSelfTinyId()));
  }
  // The local pointer keeps the delegate usable after the member is dropped. The members are
  // cleared before the call because the delegate may start a new EnterRoom from inside it;
  // clearing them afterwards would drop the new entry's delegate and app logic.
  AVObjectPtr<IAVCoreRoomMultiDelegate> delegate(m_pRoomDelegate);
  if (code != 0) {
    ctxroom::DropRef(m_pRoomDelegate);
    ctxroom::DropRef(m_pMultiAppLogic);
  }
  if (delegate) delegate->OnEnterRoomComplete(code, message);
  // The part a previous stay left (a failed entry's own part is still in flight: not resent).
  if (report) report->Report(3);
}

}  // namespace morvane::av
