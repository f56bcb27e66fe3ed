// The context's room entry, switch and exit, and the engine core and devices around a room.
//
// Entry, in order: checks → server-list request (app command 0x01) → `EnterRoom_OnSuccess` →
// `OnApplyEnterRoomCallbackInternal` → `InitZURUVCore` (session and room) → audio devices →
// video devices → `RequestToEnterRoom` (encoder parameters, the room's enter request) →
// `OnEnterRoomComplete`. A failure of any step after the checks is posted to the main loop (never
// answered inside the failing call) and ends in state 0 with the engine, the devices and the
// delegate released.
// Switch: state 2 → 4 once its server-list request is out → 2 (0, 2001) or 0 (2002).
// Exit: 1, 2 or 4 → 3 → (posted) 0, the delegate hearing room event 100 and then
// `OnExitRoomComplete` or `OnRoomDisconnect`.
//
// Thread: the main thread.

#include <arpa/inet.h>

#include "MediaEngine/LogWriter/LogWriter.h"
#include "av/client/AVAudioDeviceMgrImpl.h"
#include "av/client/AVCallbackOnMainThread.h"
#include "av/client/AVCaptureCtrl.h"
#include "av/client/AVContextImpl.h"
#include "av/client/AVObjectPtr.h"
#include "av/client/AVSdkVersionInfo.h"
#include "av/client/AVUtil.h"
#include "av/client/AppLogic/Multi/AVMultiAppLogicImpl.h"
#include "av/client/MainThreadTask.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/Proxy/AVServices.h"
#include "av/client/SorelLog.h"
#include "av/client/data_report/node_report/AVNodeReportImpl.h"
#include "av/client/data_report/node_report/AVQualityReport.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "av/client/room_multi/AVRoomMultiInfoImpl.h"
#include "platform/Clock.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {

constexpr char kRoomCtxFile[] = "av_context_impl";

template <typename T>
std::shared_ptr<T> RoomPart(const char* name) {
  return platform::ComponentRegistry::instance().get<T>(name);
}

void CtxNode(std::uint32_t path, std::uint32_t node, std::int32_t code) {
  if (auto recorder = RoomPart<AVNodeRecorder>(kAVNodeRecordName)) {
    recorder->RecordNodeInfo(path, node, code, 0);
  }
}

// Hands the recorder's path to the node report when the path is complete.
void CtxReportPath(std::uint32_t path) {
  auto recorder = RoomPart<AVNodeRecorder>(kAVNodeRecordName);
  auto report = RoomPart<AVNodeReport>(kAVNodeReportName);
  if (recorder && report) ReportCompleteNodePath(*recorder, *report, path);
}

// Starts `mgr`'s enumeration; its answer reaches `delegate` on the main loop.
void StartDeviceEnum(AVCoreDeviceMgr* mgr, AVCallback* delegate) {
  AVCallbackSafeOnMainThread* wrapper = nullptr;
  AVCallbackSafeOnMainThread::Create(&wrapper);
  wrapper->SetCallback(delegate);
  mgr->StartEnum(wrapper);
  wrapper->Release();
}

// The quality statistics, or null after logging `missing`.
std::shared_ptr<AVQualityStatistics> CtxStatistics(const char* missing) {
  auto stats = RoomPart<AVQualityStatistics>(kAVQualityStatisticsName);
  if (!stats) SOREL_ENGINE_LOG(kRoomCtxFile, "%s", missing);
  return stats;
}

std::uint32_t CtxWallSeconds() {
  return static_cast<std::uint32_t>(platform::Clock::process().wallMs() / 1000);
}

// The statistics start afresh for an entry or a switch: the application record, the connected
// mark 2 and, when camera video comes automatically, the start of the first frame's wait.
void CtxBeginStayStatistics(const AVContext::StartParam& start, std::uint32_t videoRecvMode) {
  if (auto stats = CtxStatistics("AVGQualityStatistics::GetInstance failed")) {
    stats->InitAppInfo(start.app_id_at3rd, start.identifier, GetSelfTinyId(), start.sdk_app_id);
  }
  if (auto twoSecond = RoomPart<AVTwoSecondReport>(kAVTwoSecondReportName)) {
    twoSecond->SetAppInfo(GetSelfTinyId());
  } else {
    SOREL_ENGINE_LOG(kRoomCtxFile, "twoSecondReport is null,failed to report");
  }
  if (auto stats = CtxStatistics("AVGQualityStatistics::GetInstance failed!")) {
    stats->SetConnectedMark(2);
    if (videoRecvMode == 1) {
      const std::uint64_t now = static_cast<std::uint64_t>(platform::Clock::process().wallMs());
      stats->SetFirstRecvStartTime(now);
      SOREL_ENGINE_LOG(kRoomCtxFile,
                       "AVGQualityStatistics::last time shixu FirstRecvTime->lasttime = %llu",
                       static_cast<unsigned long long>(now));
    }
  }
}

// A stay that ended in a failure: its end, the mark 2 and the report.
void CtxFailedStayStatistics() {
  if (auto stats = CtxStatistics("AVGQualityStatistics::GetInstance failed")) {
    stats->SetExitTime(CtxWallSeconds());
    stats->SetConnectedMark(2);
    stats->Report();
  }
}

template <typename T>
void DropRef(T*& member) {
  T* old = member;
  member = nullptr;
  if (old != nullptr) old->Release();
}

}  // namespace

void AVContextImpl::PostAsync(const char* name, std::function<void()> fn) {
  AVMainThreadTaskSchedule* schedule = nullptr;
  if (!AVMainThreadTaskSchedule::GetInstance(&schedule)) return;
  schedule->PostTaskAsync(this, MakeAsynCall(name, std::move(fn)));
  schedule->Release();
}

bool AVContextImpl::OnMainOrPost(const char* name, std::function<void()> fn) {
  if (IsOnMainThread()) return true;
  AVMainThreadTaskSchedule* schedule = nullptr;
  if (!AVMainThreadTaskSchedule::GetInstance(&schedule)) return false;
  schedule->PostTask(this, MakeAsynCall(name, std::move(fn)));
  schedule->Release();
  return false;
}

void AVContextImpl::SetRoomDelegate(IAVCoreRoomMultiDelegate* delegate) {
  IAVCoreRoomMultiDelegate* kept = TryAddRef(delegate);
  if (m_pRoomDelegate != nullptr) m_pRoomDelegate->Release();
  m_pRoomDelegate = kept;
}

AVCoreTorvelEngineCtrl* AVContextImpl::EngineCtrl() const {
  return m_pCloudCtrl != nullptr ? m_pCloudCtrl : m_pCustomCtrl;
}

void AVContextImpl::AddSessionSink(IAVGSessionSink* sink) { m_pSinkMgr->AddSink(sink); }

void AVContextImpl::SetRoomState(std::int32_t state) {
  m_roomState.store(state);
  if (state != kAVRoomStateExiting) return;
  if (auto recorder = RoomPart<AVNodeRecorder>(kAVNodeRecordName)) {
    recorder->ResetNodeInfo(40000);
    recorder->RecordNodeInfo(40000, 40000, 0, 0);
    UpdateNodeRoomInfo();
    if (auto report = RoomPart<AVNodeReport>(kAVNodeReportName)) {
      report->SetCommonInfo(recorder->GetCommonInfo());
      report->SetSkipRoomSave(true);  // no more periodic saves of this stay
    }
  }
}

void AVContextImpl::UpdateNodeRoomInfo() {
  auto recorder = RoomPart<AVNodeRecorder>(kAVNodeRecordName);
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
      info.int_svr_conn_info += std::string(text) + "," + std::to_string(server.port) + "," +
                                std::to_string(server.isTcp) + ";";
      ++info.int_svr_ip_cnt;
    }
  }
  // Network kind from the net type 1..5.
  static constexpr std::int32_t kApTypes[] = {5, 1, 3, 2, 4};
  info.ap_type = m_netType >= 1 && m_netType <= 5 ? kApTypes[m_netType - 1] : 0;
  AVObjectPtr<AVRoomMultiImpl> room(m_pRoomMulti);
  if (room) {
    info.ex_sdk_room_id = room->GetRoomId();
    for (std::uint64_t tinyId : room->GetSemiAutoRecvTinyIdList()) {
      info.semi_arcv_id_list += std::to_string(tinyId) + ",";
      ++info.semi_arcv_id_cnt;
    }
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    room->GetLocalAddress(&ip, &port);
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
  recorder->SetRoomInfo(info);
  if (auto report = RoomPart<AVNodeReport>(kAVNodeReportName)) report->CopyRoomInfoFromRecord();
}

void AVContextImpl::RemoveSessionSink(IAVGSessionSink* sink) { m_pSinkMgr->RemoveSink(sink); }

// ---- entry ----

void AVContextImpl::EnterRoom(IAVCoreRoomMultiDelegate* delegate,
                              const AVContext::EnterParam& param) {
  std::int32_t code = AV_OK;
  std::string message;
  if (!IsOnMainThread()) {
    code = AV_ERR_NOT_ON_MAIN_THREAD;
    message = kAVTextNotOnMainThread;
  } else if (m_state.load() != 2) {
    code = AV_ERR_CONTEXT_NOT_START;
    message = kAVTextContextDidNotStart;
  }
  if (code == AV_OK || IsOnMainThread()) {
    m_lastResultCode = 0;
    m_lastResultText.clear();
  }
  switch (m_roomState.load()) {
    case kAVRoomStateEntering:
      SOREL_ENGINE_LOG(kRoomCtxFile, "******ERROR. EnterRoom failed. AV_ERR_REPETITIVE_OPERATION.");
      code = AV_ERR_REPETITIVE_OPERATION;
      message = kAVTextRepetitiveOperation;
      break;
    case kAVRoomStateEnterOk:
      SOREL_ENGINE_LOG(kRoomCtxFile, "******ERROR. EnterRoom failed. AV_ERR_HAS_IN_THE_STATE.");
      code = AV_ERR_HAS_IN_THE_STATE;
      message = kAVTextJustInTheState;
      break;
    case kAVRoomStateExiting:
      SOREL_ENGINE_LOG(kRoomCtxFile, "******ERROR. EnterRoom failed. AV_ERR_EXCLUSIVE_OPERATION.");
      code = AV_ERR_EXCLUSIVE_OPERATION;
      message = kAVTextExclusiveOperation;
      break;
    case kAVRoomStateSwitching:
      SOREL_ENGINE_LOG(kRoomCtxFile,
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
      SOREL_ENGINE_LOG(kRoomCtxFile, "room_multi_delegate is NULL");
    }
    return;
  }

  // A fresh statistics report for the stay.
  DropRef(m_pStatsReport);
  m_pStatsReport = new AVStatsReport;
  // Node records of the entry path and the paths an entry starts afresh.
  if (auto recorder = RoomPart<AVNodeRecorder>(kAVNodeRecordName)) {
    recorder->ClearRoomInfo();
    recorder->ResetNodeInfo(10000);
    recorder->RecordNodeInfo(10000, 10000, 0, 0);
    recorder->ResetNodeInfo(20000);
    recorder->ResetNodeInfo(23000);
  }
  if (auto report = RoomPart<AVNodeReport>(kAVNodeReportName)) {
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
  if (m_relationTypeOverride != 0) p.relation_type = m_relationTypeOverride;
  if (m_bussTypeOverride != 0) p.buss_type = static_cast<std::uint32_t>(m_bussTypeOverride);
  if (!m_extraDataOverride.empty()) p.extra_data = m_extraDataOverride;

  DropRef(m_pMultiAppLogic);
  DropRef(m_pRoomInfo);
  m_pRoomInfo = new AVRoomMultiInfoImpl(p);
  m_pMultiAppLogic = AVMultiAppLogic::Create(m_pRoomInfo);

  // The role's audio category, engine role and scene.
  std::int32_t scene = 0;
  std::int32_t role = 0;
  if (AVCoreTorvelEngineCtrl* ctrl = EngineCtrl()) {
    if (!p.control_role.empty()) {
      AVConfigValue audio = ctrl->GetRoleAudioParam(p.control_role);
      AVConfigValue roleConfig = ctrl->GetRoleParam(p.control_role);
      if (audio.IsNull()) audio = ctrl->GetDefaultAudioParam();
      if (roleConfig.IsNull()) roleConfig = ctrl->GetDefaultParam();
      if (audio.IsObject()) m_pRoomInfo->SetAudioCategory(AVConfigInt(audio, "au_scheme", 0));
      if (roleConfig.IsObject()) {
        const std::int32_t type = AVConfigInt(roleConfig, "type", -1);
        if (type != -1) {
          m_pRoomInfo->SetEngineRole(type);
          role = type;
          SOREL_ENGINE_LOG(kRoomCtxFile, "TORVEL Role: %d", type);
        }
      }
    }
    const AVConfigValue data = ctrl->GetAllParam().GetMember("data");
    if (data.IsObject()) {
      const std::int32_t s = AVConfigInt(data, "scheme", -1);
      if (s != -1) {
        m_pRoomInfo->SetEngineScene(s);
        scene = s;
        SOREL_ENGINE_LOG(kRoomCtxFile, "TORVEL Scene: %d", s);
      }
    }
  }
  SOREL_ENGINE_LOG(kRoomCtxFile, "TORVEL scene :%d", scene);
  SOREL_ENGINE_LOG(kRoomCtxFile, "TORVEL role :%d", role);
  m_pRoomInfo->SetEngineMusicMode(static_cast<std::int32_t>(p.background_music_mode));
  bool autoRotate = false;
  if (auto media = RoomPart<AVMediaConfigFlags>(kAVMediaConfigFlagsName)) {
    if (!media->AutoRotate(&autoRotate)) autoRotate = false;
  }
  m_pRoomInfo->SetAutoRotateVideo(autoRotate);
  SOREL_ENGINE_LOG(kRoomCtxFile, "isAutoRotateVideo:%d", autoRotate ? 1 : 0);
  SOREL_ENGINE_LOG(kRoomCtxFile, "PrepareEncParam tagAudCategory:%d",
                   m_pRoomInfo->GetAudioCategory());
  SOREL_ENGINE_LOG(kRoomCtxFile,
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

  m_roomState.store(kAVRoomStateEntering);
  SetRoomDelegate(delegate);

  CtxBeginStayStatistics(m_param, p.video_recv_mode);
  // The members' receive status starts at "view requested" for what comes automatically.
  AVQualityReport* quality = AVQualityReport::GetInstance();
  if (p.video_recv_mode == 1) {
    quality->SetRecvPkgStatus(0, 1);
    quality->SetRecvPkgStatus(1, 1);
  } else if (p.screen_recv_mode == 1) {
    quality->SetRecvPkgStatus(2, 1);
  }

  if (m_pMultiAppLogic == nullptr || !m_pMultiAppLogic->EnterRoom(m_pEnterRoomCallback)) {
    SOREL_ENGINE_LOG(kRoomCtxFile, "******ERROR. EnterRoom failed. AV_ERR_FAIL.");
    // Completed like every entry failure: state 0, delegate dropped, after this call.
    CompleteEntryFailure(AV_ERR_ENTER_SERVER_LIST, kAVTextSendRequestFailed);
  }
  if (!p.control_role.empty()) {
    const std::map<std::string, std::int32_t> roleInfo = GetRoleInfoByAVControlRole(p.control_role);
    const auto type = roleInfo.find("type");
    if (auto stats = CtxStatistics("AVGQualityStatistics::GetInstance failed")) {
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
  if (servers == nullptr || count == 0 || m_pRoomInfo == nullptr) {
    CtxNode(10000, 10200, static_cast<std::int32_t>(code));
    if (m_roomState.load() == kAVRoomStateSwitching) {
      OnSwitchRoomComplete(AV_ERR_SWITCH_STAY_IN_OLD_ROOM, kAVTextStayInOldRoom);
    } else if (code == AV_ERR_TIMEOUT) {
      SOREL_ENGINE_LOG(kRoomCtxFile, "ERROR. AV_ERR_TIMEOUT. ret_code = %d.", code);
      OnEnterRoomComplete(AV_ERR_ENTER_SERVER_LIST, kAVTextRequestTimeout);
    } else {
      SOREL_ENGINE_LOG(kRoomCtxFile, "ERROR. ORLET_ERROR. ret_code = %d.", code);
      OnEnterRoomComplete(AV_ERR_ENTER_SERVER_LIST, kAVTextRoomServerFailed);
    }
    return;
  }
  CtxNode(10000, 10200, 0);
  m_pRoomInfo->SetServerInfoList(servers, count);
  CBIBuffer buffer;
  if (!authInfo.empty()) buffer.SetBuffer(authInfo.data(), static_cast<std::uint32_t>(authInfo.size()));
  m_pRoomInfo->SetAuthInfo(&buffer);
  if (m_roomState.load() == kAVRoomStateSwitching) RequestSwitchedRoom();
  if (m_roomState.load() == kAVRoomStateEntering) OnApplyEnterRoomCallbackInternal();
}

void AVContextImpl::EnterRoom_OnError(std::int32_t code, const std::string& text) {
  m_lastResultCode = code;
  m_lastResultText = text;
  CtxNode(10000, 10200, code);
  if (m_roomState.load() == kAVRoomStateSwitching) {
    OnSwitchRoomComplete(AV_ERR_SWITCH_STAY_IN_OLD_ROOM, kAVTextStayInOldRoom);
  } else if (code == 75) {
    SOREL_ENGINE_LOG(kRoomCtxFile, "Free Flow Auth Fail, errorCode == 75");
    OnEnterRoomComplete(AV_ERR_FREE_FLOW_SIGNATURE, kAVTextFreeFlowFailed);
  } else {
    OnEnterRoomComplete(AV_ERR_ENTER_SERVER_LIST,
                        text.empty() ? std::string(kAVTextServerResponseError) : text);
  }
}

void AVContextImpl::OnApplyEnterRoomCallbackInternal() {
  if (!OnMainOrPost("OnApplyEnterRoomCallbackInternal",
                    [this] { OnApplyEnterRoomCallbackInternal(); }))
    return;
  SOREL_ENGINE_LOG(kRoomCtxFile, "OnApplyEnterRoomCallbackInternal, roomState_ = %d.",
                   m_roomState.load());
  if (AVCoreVideoCtrl* ctrl = GetVideoCtrl()) ctrl->Reset();
  if (!InitZURUVCore()) {
    OnEnterRoomComplete(AV_ERR_FAILED, kAVTextInitCoreFailed);
    return;
  }
  InitAudioDevice();
}

void AVContextImpl::RequestToEnterRoom() {
  PrepareEncParam(std::string());
  SOREL_ENGINE_LOG(kRoomCtxFile, "RequestToEnterRoom.");
  AVObjectPtr<AVRoomMultiImpl> room(m_pRoomMulti);
  if (room) room->EnterRoom();
}

void AVContextImpl::CompleteEntryFailure(std::int32_t code, const std::string& message) {
  PostAsync("OnEnterRoomCompleteInternal",
            [this, code, message] { OnEnterRoomCompleteInternal(code, message); });
}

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
  if (auto stats = CtxStatistics("AVGQualityStatistics::GetInstance failed")) {
    stats->SetEnterTime(CtxWallSeconds());
  }
  UpdateNodeRoomInfo();
  if (code == 0) {
    AVQualityReport::GetInstance()->SetEnterTime(CtxWallSeconds());
    m_roomState.store(kAVRoomStateEnterOk);
    InitCameraSetting();
    SetRemoteVideoRender(true);
    OperateMicAndSpeaker();
  } else {
    SOREL_ENGINE_LOG(kRoomCtxFile, "******ERROR. Enter Room Failed.");
    UninitZURUVCore();
    UninitAudioDeviceMgr();
    UninitVideoDeviceMgr();
    m_roomState.store(kAVRoomStateNone);
    CtxFailedStayStatistics();
    AVQualityReport* quality = AVQualityReport::GetInstance();
    quality->SetEnterTime(CtxWallSeconds());
    quality->SetExitTime(CtxWallSeconds());
  }
  CtxNode(10000, 19999, code);
  CtxReportPath(10000);
  auto report = RoomPart<AVNodeReport>(kAVNodeReportName);
  if (code != 0 && report) report->Report(1);
  if (code == 0) {
    SOREL_ENGINE_LOG(kRoomCtxFile,
                     "******EnterRoom OK. ret_code = %d, roomState_ = %d. Self tiny id = %llu",
                     code, m_roomState.load(), static_cast<unsigned long long>(GetSelfTinyId()));
  } else {
    SOREL_ENGINE_LOG(kRoomCtxFile,
                     "******ERROR. EnterRoom failed. ret_code = %d, roomState_ = %d. Self tiny id "
                     "= %llu",
                     code, m_roomState.load(), static_cast<unsigned long long>(GetSelfTinyId()));
  }
  AVObjectPtr<IAVCoreRoomMultiDelegate> delegate(m_pRoomDelegate);
  if (code != 0) {
    DropRef(m_pRoomDelegate);
    DropRef(m_pMultiAppLogic);
  }
  if (delegate) delegate->OnEnterRoomComplete(code, message);
  // The part a previous stay left (a failed entry's own part is still in flight: not resent).
  if (report) report->Report(3);
}

// ---- engine core and devices ----

void AVContextImpl::SetRemoteVideoRender(bool hwStateCallback) {
  AVGVideoLogic* video = nullptr;
  if (!GetVideoLogic(&video)) return;
  AVObject* render = nullptr;
  {
    std::lock_guard<std::mutex> g(m_videoDeviceMutex);
    if (m_pVideoDeviceMgr != nullptr) render = m_pVideoDeviceMgr->GetDeviceById(kAVRemoteVideoDevice);
  }
  video->SetVideoRender(render);
  if (hwStateCallback) video->SetHwStateChangeCallback(&AVContextImpl::OnHwStateChangeCallback, this);
  if (render != nullptr) render->Release();
  video->Release();
}

bool AVContextImpl::InitZURUVCore() {
  SOREL_ENGINE_LOG(kRoomCtxFile, "InitZURUVCore");
  CtxNode(10000, 10300, 0);
  SetSession(nullptr);
  AVGSession* session = nullptr;
  if (auto factory = RoomPart<AVGSessionFactory>(kAVGSessionFactoryName)) {
    if (!factory->CreateSession(m_pSinkMgr, &session)) session = nullptr;
  }
  if (session == nullptr) {
    SOREL_ENGINE_LOG(kRoomCtxFile, "ERROR. Init failed.");
    CtxNode(10000, 10400, 1);
    return false;
  }
  SetSession(session);
  // The room is made, and registers its sink, before it is published.
  auto* room = new AVRoomMultiImpl(m_pRoomInfo, m_pMultiAppLogic, m_pStatsReport, session,
                                   m_pRoomDelegateAdapter);
  session->Release();
  if (m_pRoomMulti != nullptr) {
    m_pRoomMulti->Destroy();
    DropRef(m_pRoomMulti);
  }
  m_pRoomMulti = room;
  SetRoom(room);
  AVGVideoLogic* video = nullptr;
  if (GetVideoLogic(&video)) {
    video->AsynStartStream(1);
    video->AsynStartStream(2);
    video->EnableSubHDMode(true);
    video->SetSubVideoSetting(2);
    video->StartSubEncode();
    video->AsynStartSubDecode();
    video->Release();
  }
  CtxNode(10000, 10400, 0);
  return true;
}

void AVContextImpl::UninitZURUVCore() {
  SOREL_ENGINE_LOG(kRoomCtxFile, "UninitZURUVCore");
  CtxNode(40000, 40700, 0);
  AVGVideoLogic* video = nullptr;
  if (GetVideoLogic(&video)) {
    video->AsynStopStream(1);
    video->AsynStopStream(2);
    video->EnableSubHDMode(false);
    video->SetSubVideoSetting(0);
    video->StopSubEncode();
    video->AsynStopSubDecode();
    video->Release();
  }
  SetSession(nullptr);
  if (m_pRoomMulti != nullptr) {
    m_pRoomMulti->Destroy();
    SetRoom(nullptr);
    DropRef(m_pRoomMulti);
  }
  CtxNode(40000, 40800, 0);
}

void AVContextImpl::InitAudioDevice() {
  CtxNode(10000, 10500, 0);
  if (m_pAudioDeviceMgr == nullptr) {
    if (auto factory = RoomPart<AVDeviceFactory>(kAVDeviceFactoryName)) {
      m_pAudioDeviceMgr = factory->CreateAudioDeviceMgr();
    }
  }
  // Without a factory's manager the device layer's own serves.
  if (m_pAudioDeviceMgr == nullptr) m_pAudioDeviceMgr = AVAudioDeviceMgrForContext::Create();
  if (m_pAudioDeviceMgr == nullptr) {
    InitAudio_OnComplete(AV_ERR_DEVICE_NOT_EXIST, "no audio device manager");
    return;
  }
  StartDeviceEnum(m_pAudioDeviceMgr, m_pInitAudioDelegate);
}

void AVContextImpl::InitAudio_OnComplete(std::int32_t code, const std::string& message) {
  if (!OnMainOrPost("InitAudio_OnComplete",
                    [this, code, message] { InitAudio_OnComplete(code, message); }))
    return;
  if (m_roomState.load() != kAVRoomStateEntering) return;
  CtxNode(10000, 10600, code);
  if (code == 0 || code == AV_ERR_HAS_IN_THE_STATE) {
    InitVideoDevice();
    return;
  }
  SOREL_ENGINE_LOG(kRoomCtxFile, "ERROR. Enum audio device failed. ret_code = %d.", code);
  OnEnterRoomComplete(AV_ERR_FAILED, kAVTextEnumAudioFailed);
}

void AVContextImpl::InitVideoDevice() {
  CtxNode(10000, 10700, 0);
  AVCoreDeviceMgr* mgr = nullptr;
  {
    std::lock_guard<std::mutex> g(m_videoDeviceMutex);
    if (m_pVideoDeviceMgr == nullptr) {
      if (auto factory = RoomPart<AVDeviceFactory>(kAVDeviceFactoryName)) {
        m_pVideoDeviceMgr = factory->CreateVideoDeviceMgr();
      }
    }
    mgr = TryAddRef(m_pVideoDeviceMgr);
  }
  if (mgr == nullptr) {
    InitVideo_OnComplete(AV_ERR_DEVICE_NOT_EXIST, "no video device manager");
    return;
  }
  StartDeviceEnum(mgr, m_pInitVideoDelegate);
  mgr->Release();
}

void AVContextImpl::InitVideo_OnComplete(std::int32_t code, const std::string& message) {
  if (!OnMainOrPost("InitVideo_OnComplete",
                    [this, code, message] { InitVideo_OnComplete(code, message); }))
    return;
  if (m_roomState.load() != kAVRoomStateEntering) return;
  CtxNode(10000, 10800, code);
  if (code == 0 || code == AV_ERR_HAS_IN_THE_STATE) {
    SOREL_ENGINE_LOG(kRoomCtxFile, "Enum video device successfully.");
    RequestToEnterRoom();
    return;
  }
  SOREL_ENGINE_LOG(kRoomCtxFile, "ERROR. Enum video device failed. enum_video_ret_code_ = %d.",
                   code);
  OnEnterRoomComplete(AV_ERR_FAILED, kAVTextEnumVideoFailed);
}

void AVContextImpl::UninitAudioDeviceMgr() {
  CtxNode(40000, 40300, 0);
  if (m_pAudioDeviceMgr != nullptr) {
    m_pAudioDeviceMgr->Uninit();
    DropRef(m_pAudioDeviceMgr);
  }
  CtxNode(40000, 40400, 0);
}

void AVContextImpl::UninitVideoDeviceMgr() {
  CtxNode(40000, 40500, 0);
  AVCoreDeviceMgr* old = nullptr;
  {
    std::lock_guard<std::mutex> g(m_videoDeviceMutex);
    old = m_pVideoDeviceMgr;
    m_pVideoDeviceMgr = nullptr;
  }
  if (old != nullptr) {
    old->Uninit();
    old->Release();
  }
  CtxNode(40000, 40600, 0);
}

AVCoreDeviceMgr* AVContextImpl::AcquireVideoDeviceMgr() {
  std::lock_guard<std::mutex> g(m_videoDeviceMutex);
  return TryAddRef(m_pVideoDeviceMgr);
}

AVCoreRemoteVideoDevice* AVContextImpl::AcquireRemoteVideoDevice(const char* name) {
  AVCoreDeviceMgr* mgr = AcquireVideoDeviceMgr();
  if (mgr == nullptr) return nullptr;
  AVObject* device = mgr->GetDeviceById(name);
  mgr->Release();
  auto* remote = dynamic_cast<AVCoreRemoteVideoDevice*>(device);
  if (remote == nullptr && device != nullptr) device->Release();
  return remote;
}

void AVContextImpl::ReleaseOperatingFlags() {
  if (m_pAudioDeviceMgr != nullptr) m_pAudioDeviceMgr->ReleaseOperatingFlags();
  std::lock_guard<std::mutex> g(m_videoDeviceMutex);
  if (m_pVideoDeviceMgr != nullptr) m_pVideoDeviceMgr->ReleaseOperatingFlags();
}

void AVContextImpl::InitCameraSetting() {
  auto factory = RoomPart<AVDeviceFactory>(kAVDeviceFactoryName);
  AVCoreCamera* camera = factory ? factory->GetCamera() : nullptr;
  if (camera == nullptr) return;
  AVConfigValue video;
  if (AVCoreTorvelEngineCtrl* ctrl = EngineCtrl()) {
    if (m_pRoomInfo != nullptr && !m_pRoomInfo->GetControlRole().empty()) {
      video = ctrl->GetRoleVideoParam(m_pRoomInfo->GetControlRole());
    }
    if (video.IsNull()) video = ctrl->GetDefaultVideoParam();
  }
  std::int32_t fps = 0, width = 0, height = 0;
  if (video.IsObject()) {
    fps = AVConfigInt(video, "fps", -1);
    width = AVConfigInt(video, "format_fix_width", -1);
    height = AVConfigInt(video, "format_fix_height", -1);
  }
  if (width > 0 && height > 0) {
    const int index = GetCaptureWidthIndex(width);
    if (index >= 0) camera->SetWebConfig(index, fps == -1 ? 15 : fps);
    return;
  }
  SOREL_ENGINE_LOG(kRoomCtxFile,
                   "ERROR. Camera setting is not valid. width = %d, height = %d, fps = %d.", width,
                   height, fps);
}

void AVContextImpl::OperateMicAndSpeaker() {
  AVCoreAudioCtrl* ctrl = TryAddRef(GetAudioCtrl());
  if (ctrl == nullptr) return;
  if (m_pRoomInfo != nullptr) {
    SOREL_ENGINE_LOG(kRoomCtxFile, "AVContextImpl::OperateMicAndSpeaker. audio_output_mode = %d.",
                     m_pRoomInfo->GetAudioOutputMode());
    ctrl->SetAudioOutputMode(static_cast<std::uint32_t>(m_pRoomInfo->GetAudioOutputMode()));
    ctrl->EnableMic(m_pRoomInfo->GetEnableMic(), nullptr);
    ctrl->EnableSpeaker(m_pRoomInfo->GetEnableSpeaker(), nullptr);
    if (m_pRoomInfo->GetEngineScene() == 3) ctrl->SetAudioOutputMode(1);
  }
  ctrl->Release();
}

void AVContextImpl::OnHwStateChangeCallback(const AVGHwStateResult* result, void* context) {
  if (result == nullptr) return;
  SOREL_ENGINE_LOG(kRoomCtxFile,
                   "DetectHwStateChange LocalHwStateCallback result=%p, IsEnc=%d IsMain=%d "
                   "uin=%llu SwithSoft=%d",
                   static_cast<const void*>(result), result->isEncoder, result->isMain,
                   static_cast<unsigned long long>(result->uin), result->switchToSoft);
  auto* self = static_cast<AVContextImpl*>(context);
  if (self == nullptr) return;
  std::string identifier;
  OpenIdManager* ids = nullptr;
  if (OpenIdManager::GetInstance(&ids)) {
    identifier = ids->TinyIdToIdentifier(result->uin);
    ids->Release();
  }
  self->OnHwStateChangeNotify(static_cast<std::int32_t>(result->isEncoder),
                              static_cast<std::int32_t>(result->isMain),
                              static_cast<std::int32_t>(result->switchToSoft), identifier);
}

void AVContextImpl::RelayCameraSettingNotify(std::int32_t width, std::int32_t height,
                                             std::int32_t fps) {
  AVObjectPtr<IAVCoreRoomMultiDelegate> delegate(m_pRoomDelegate);
  if (delegate) delegate->OnCameraSettingNotify(width, height, fps);
}

// ---- switch ----

void AVContextImpl::SwitchVideo(bool on) {
  if (AVCoreVideoCtrl* ctrl = GetVideoCtrl()) {
    ctrl->SwitchDecode(on);
    ctrl->SwitchEncode(on);
  }
}

void AVContextImpl::SwitchRoom(IAVCoreRoomMultiDelegate* delegate, std::uint32_t relationId) {
  SwitchRoomInternal(delegate, relationId, nullptr, nullptr);
}

void AVContextImpl::SwitchRoom(IAVCoreRoomMultiDelegate* delegate, std::uint32_t relationId,
                               std::uint64_t authBits, const std::string& authBuffer) {
  SwitchRoomInternal(delegate, relationId, &authBits, &authBuffer);
}

void AVContextImpl::SwitchRoomInternal(IAVCoreRoomMultiDelegate* delegate,
                                       std::uint32_t relationId, const std::uint64_t* authBits,
                                       const std::string* authBuffer) {
  std::int32_t code = AV_OK;
  std::string message;
  if (!IsOnMainThread()) {
    code = AV_ERR_NOT_ON_MAIN_THREAD;
    message = kAVTextNotOnMainThread;
  }
  if (m_state.load() != 2) {
    code = AV_ERR_CONTEXT_NOT_START;
    message = kAVTextContextDidNotStart;
  }
  if (m_roomState.load() != kAVRoomStateEnterOk) {
    SOREL_ENGINE_LOG(kRoomCtxFile, "roomState_:%d", m_roomState.load());
    code = AV_ERR_ROOM_NOT_EXIST;
    message = kAVTextRoomNotExist;
  }
  if (m_pMultiAppLogic == nullptr) {
    SOREL_ENGINE_LOG(kRoomCtxFile, "ERROR!!!!multiAppLogic_== NULL");
    code = AV_ERR_ROOM_NOT_EXIST;
    message = kAVTextRoomNotExist;
  }
  if (code != AV_OK) {
    // Not in a room: the caller's delegate hears it (the context keeps none then).
    AVObjectPtr<IAVCoreRoomMultiDelegate> target(m_pRoomDelegate != nullptr ? m_pRoomDelegate
                                                                            : delegate);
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
  if (auto report = RoomPart<AVNodeReport>(kAVNodeReportName)) {
    report->Report(3);
    report->ResetRoomInfo();
    report->ResetRoomPaths();
    report->ResetStatistics();
  }
  if (auto recorder = RoomPart<AVNodeRecorder>(kAVNodeRecordName)) {
    recorder->ClearRoomInfo();
    recorder->ResetNodeInfo(10000);
    recorder->RecordNodeInfo(10000, 10000, 0, 0);
  }
  if (authBits == nullptr) {
    m_prevRelationId = m_pRoomInfo->GetRelationId();
  } else {
    // A switch with new authority keeps its relation id even when abandoned.
    m_prevRelationId = relationId;
    m_pRoomInfo->SetAuthBits(*authBits);
    m_pRoomInfo->SetAuthBuffer(*authBuffer);
  }
  m_pRoomInfo->SetRelationId(relationId);
  SOREL_ENGINE_LOG(kRoomCtxFile, "******SwitchRoom, relation id = %u", relationId);
  CtxBeginStayStatistics(m_param, m_pRoomInfo->GetVideoRecvMode());
  if (!m_pMultiAppLogic->EnterRoom(m_pEnterRoomCallback)) {
    SOREL_ENGINE_LOG(kRoomCtxFile, "******ERROR. SwitchRoom failed. AV_ERR_FAIL.");
    // Decided: an abandoned switch by relation id keeps the old relation id, as 2001 does.
    m_pRoomInfo->SetRelationId(m_prevRelationId);
    PostAsync("OnSwitchRoomComplete",
              [this] { OnSwitchRoomCompleteInternal(AV_ERR_FAILED, kAVTextUnknownError); });
    return;
  }
  m_roomState.store(kAVRoomStateSwitching);
  SwitchVideo(false);
  SOREL_ENGINE_LOG(kRoomCtxFile, "******SwitchRooming...");
}

void AVContextImpl::RequestSwitchedRoom() {
  if (!OnMainOrPost("RequestSwitchedRoom", [this] { RequestSwitchedRoom(); })) return;
  AVObjectPtr<AVRoomMultiImpl> room(m_pRoomMulti);
  const std::int32_t result = room ? room->SwitchRoom(m_pRoomInfo) : AV_ERR_FAILED;
  if (result == 0) {
    SwitchVideo(true);
    return;
  }
  SOREL_ENGINE_LOG(kRoomCtxFile, "ERROR. RequestSwitchedRoom failed. ret_code = %d.", result);
  OnSwitchRoomComplete(AV_ERR_SWITCH_STAY_IN_OLD_ROOM, kAVTextStayInOldRoom);
}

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

void AVContextImpl::OnSwitchRoomCompleteInternal(std::int32_t code, const std::string& message) {
  UpdateNodeRoomInfo();
  std::int32_t result = code;
  std::string text = message;
  if (code == 0) {
    m_roomState.store(kAVRoomStateEnterOk);
    SetRemoteVideoRender(false);
  } else if (code == AV_ERR_SWITCH_STAY_IN_OLD_ROOM) {
    if (m_roomState.load() == kAVRoomStateSwitching) m_roomState.store(kAVRoomStateEnterOk);
    SwitchVideo(true);
    if (m_pRoomInfo != nullptr) m_pRoomInfo->SetRelationId(m_prevRelationId);
  } else if (code == AV_ERR_SWITCH_ROOM_LOST) {
    SOREL_ENGINE_LOG(kRoomCtxFile, "******ERROR. Switch Room Failed.");
    UninitZURUVCore();
    UninitAudioDeviceMgr();
    UninitVideoDeviceMgr();
    m_roomState.store(kAVRoomStateNone);
    CtxFailedStayStatistics();
  } else {
    result = AV_ERR_SWITCH_STAY_IN_OLD_ROOM;
  }
  CtxNode(10000, 19999, result);
  CtxReportPath(10000);
  if (result != 0) {
    if (auto report = RoomPart<AVNodeReport>(kAVNodeReportName)) report->Report(1);
  }
  if (result == 0) {
    SOREL_ENGINE_LOG(kRoomCtxFile, "******SwitchRoom OK. ret_code = %d, roomState_ = %d.", result,
                     m_roomState.load());
  } else {
    SOREL_ENGINE_LOG(kRoomCtxFile, "******ERROR. SwitchRoom failed. ret_code = %d, roomState_ = %d.",
                     result, m_roomState.load());
  }
  AVObjectPtr<IAVCoreRoomMultiDelegate> delegate(m_pRoomDelegate);
  if (result == AV_ERR_SWITCH_ROOM_LOST) DropRef(m_pRoomDelegate);
  if (delegate) delegate->OnSwitchRoomComplete(result, text);
}

// ---- exit ----

std::int32_t AVContextImpl::ExitRoom() {
  SOREL_ENGINE_LOG(kRoomCtxFile, "******ExitRoom.");
  if (!IsOnMainThread()) {
    SOREL_ENGINE_LOG(kRoomCtxFile, "AV_ASSERT %s", "ERROR. AV_ERR_NOT_ON_MAIN_THREAD.");
    return AV_ERR_NOT_ON_MAIN_THREAD;
  }
  m_lastResultCode = 0;
  m_lastResultText.clear();
  if (m_state.load() != 2) {
    SOREL_ENGINE_LOG(kRoomCtxFile,
                     "******ERROR. ExitRoom failed. AV_ERR_CONTEXT_NOT_START state_ = %d.",
                     m_state.load());
    return AV_ERR_CONTEXT_NOT_START;
  }
  const std::int32_t roomState = m_roomState.load();
  if (roomState == kAVRoomStateExiting) {
    SOREL_ENGINE_LOG(kRoomCtxFile, "******ERROR. ExitRoom failed. AV_ERR_REPETITIVE_OPERATION.");
    return AV_ERR_REPETITIVE_OPERATION;
  }
  if (roomState == kAVRoomStateNone) {
    SOREL_ENGINE_LOG(kRoomCtxFile, "******ERROR. ExitRoom failed. AV_ERR_HAS_IN_THE_STATE.");
    return AV_ERR_HAS_IN_THE_STATE;
  }
  SOREL_ENGINE_LOG(kRoomCtxFile, "******ExitRooming...");
  SetRoomState(kAVRoomStateExiting);
  DropRef(m_pMultiAppLogic);
  AVGVideoLogic* video = nullptr;
  if (GetVideoLogic(&video)) {
    video->SetVideoRender(nullptr);
    video->Release();
  }
  return RequestToExitRoom(0);
}

std::int32_t AVContextImpl::RequestToExitRoom(std::int32_t reason) {
  SOREL_ENGINE_LOG(kRoomCtxFile, "RequestToExitRoom. reason = %d.", reason);
  m_exitStartMs = platform::Clock::process().nowMs();
  if (auto stats = CtxStatistics("AVGQualityStatistics::GetInstance failed")) {
    std::uint64_t averages[4] = {};
    if (stats->GetAverageBitrates(averages)) {
      SOREL_ENGINE_LOG(kRoomCtxFile, "m_videoAvgSendBitrate = %llu, m_videoAvgRecvBitrate = %llu",
                       static_cast<unsigned long long>(averages[0]),
                       static_cast<unsigned long long>(averages[1]));
      SOREL_ENGINE_LOG(kRoomCtxFile,
                       "m_subVideoAvgSendBitrate = %llu, m_subVideoAvgRecvBitrate= %llu",
                       static_cast<unsigned long long>(averages[2]),
                       static_cast<unsigned long long>(averages[3]));
      // No video bit rate measured in the whole stay: the session works the figures out now.
      AVGSession* session = nullptr;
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
    SOREL_ENGINE_LOG(kRoomCtxFile, "RequestToExitRoom. reason = %d", reason);
  } else {
    SOREL_ENGINE_LOG(kRoomCtxFile, "ERROR. RequestToExitRoom failed. ret_code = %d.", code);
  }
  SOREL_ENGINE_LOG(kRoomCtxFile, "RequestToExitRoom. reason = %d ret_code = %d.", reason, code);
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
    if (auto stats = CtxStatistics("AVGQualityStatistics::GetInstance failed")) {
      stats->SetExitTime(CtxWallSeconds());
      stats->SetConnectedMark(code == 0 ? 1 : 2);
      const std::int64_t duration =
          m_exitStartMs >= 0 ? platform::Clock::process().nowMs() - m_exitStartMs : 0;
      stats->SetExitDuration(static_cast<std::uint32_t>(duration > 0 ? duration : 0));
      stats->SetSdkVersion(GetSDKVersionNumber());
      stats->Report();
    }
    AVQualityReport::GetInstance()->SetExitTime(CtxWallSeconds());
  }
  m_exitStartMs = -1;
  PostAsync("OnExitRoomCompleteInternal",
            [this, code, message] { OnExitRoomCompleteInternal(code, message); });
}

void AVContextImpl::OnExitRoomCompleteInternal(std::int32_t code, const std::string& message) {
  if (m_roomState.load() == kAVRoomStateNone) return;
  if (m_pStatsReport != nullptr) {
    m_pStatsReport->DumpStats();
    m_pStatsReport->ReportStats();
  }
  ReleaseOperatingFlags();
  std::int32_t result = code;
  if (code != AV_ERR_ROOM_NOT_EXIST) {
    if (m_pAudioWrapper != nullptr) m_pAudioWrapper->uninit_simple();
    UninitAudioDeviceMgr();
    UninitVideoDeviceMgr();
    UninitZURUVCore();
  } else {
    result = 0;
  }
  AVObjectPtr<IAVCoreRoomMultiDelegate> delegate(m_pRoomDelegate);
  DropRef(m_pRoomDelegate);
  DropRef(m_pMultiAppLogic);
  m_roomState.store(kAVRoomStateNone);
  if (result == 0) {
    SOREL_ENGINE_LOG(kRoomCtxFile, "******ExitRoom OK. ret_code = %d, roomState_ = %d.", result,
                     m_roomState.load());
  } else {
    SOREL_ENGINE_LOG(kRoomCtxFile, "******ERROR. ExitRoom failed. ret_code = %d, roomState_ = %d.",
                     result, m_roomState.load());
  }
  m_timeConsume = AVRoomEventTimeConsume();
  auto report = RoomPart<AVNodeReport>(kAVNodeReportName);
  if (report) report->GetEnterRoomTimeConsumeInfo(&m_timeConsume);
  if (delegate) delegate->OnRoomEvent(kAVRoomEventTimeConsume, 1, &m_timeConsume);
  CtxNode(40000, 49999, result);
  CtxReportPath(40000);
  if (report) report->Report(1);
  if (!delegate) return;
  if (result == 0) {
    delegate->OnExitRoomComplete();
  } else {
    delegate->OnRoomDisconnect(result, message);
  }
}

}  // namespace morvane::av
