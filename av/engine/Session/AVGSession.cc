#include "av/engine/Session/AVGSession.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

#include "MediaEngine/LogWriter/LogWriter.h"
#include "MediaEngine/NetTrafficStatistics/CNetTrafficStatistics.h"
#include "MediaEngine/StatRecords.h"
#include "av/client/MainThreadTask.h"
#include "av/client/data_report/node_report/AVQualityReport.h"
#include "av/engine/AvengineSettings.h"
#include "av/engine/Common/AVGEnvParam.h"
#include "av/engine/Include/HandOutRef.h"
#include "av/engine/Include/IAVNodeRecord.h"
#include "av/engine/Include/IAVNodeReportStats.h"
#include "av/engine/Include/IAVQualityReport.h"
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"
#include "av/engine/RoomLogic/AVGAbilityOption.h"
#include "av/engine/RoomLogic/Cs0x701_0x702/VideoFastCtrlBody.h"
#include "av/engine/RoomLogic/HelloData.h"
#include "av/engine/RoomLogic/Network/PacketRecords.h"
#include "av/engine/RoomLogic/RoomStatistics.h"
#include "av/engine/RoomLogic/ServerPushes.h"
#include "avbase/common/BIBundle.h"
#include "platform/Clock.h"
#include "proto/avclient/quality_report_VER195.pb.h"

namespace morvane::av {

namespace {

constexpr char kSessionModule[] = "CmdCode";

// The record of room event 1 the room logic fills: the room connection's address.
struct RoomEventNetworkRecord {
  std::uint32_t ip = 0;
  std::uint32_t port = 0;
};

// The quality report's per-source encode figures, as the hello's end-report step hands them.
class SessionEncodeReportSink final : public IEncodeReportSink {
 public:
  explicit SessionEncodeReportSink(std::shared_ptr<IAVReportCallback> report)
      : m_report(std::move(report)) {}
  void SetEncodeItem(std::uint32_t source, std::uint32_t item, std::uint32_t value) override {
    m_report->SetEncodeReportValue(source, item, value);
  }
  void SetEncodeSizeClass(std::uint32_t source, std::uint32_t sizeClass) override {
    AVQualityReport::GetInstance()->SetEncodeResolution(source, sizeClass);
  }

 private:
  std::shared_ptr<IAVReportCallback> m_report;
};

// The access type of a request option by the traffic statistics' network type (0 to 13).
constexpr std::uint8_t kAccessTypeByNetType[14] = {0, 1, 3, 3, 3, 3, 3, 3, 2, 2, 2, 4, 4, 4};

// The member records of a room notification as the SDK reads them.
std::vector<SessionSinkUser> UserListOf(bi_array* users) {
  std::vector<SessionSinkUser> list;
  if (users == nullptr) return list;
  const std::int32_t count = users->GetCount();
  for (std::int32_t i = 0; i < count; ++i) {
    bi_object* object = nullptr;
    if (!users->GetObject(i, &object) || object == nullptr) continue;
    if (object->IsKindOf("tagAVGUserInfo")) {
      auto* u = static_cast<tagAVGUserInfo*>(object);
      SessionSinkUser info;
      info.tinyId = u->u64Uin;
      info.cFlag = u->cFlag;
      info.clientType = u->cClientType;
      info.index = u->dwOrder;
      info.link = u->uConnUser;
      list.push_back(info);
    }
    object->Release();
  }
  return list;
}

std::uint32_t ReadU32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);  // the frame time stamp "as stored"
  return v;
}

}  // namespace

// The quit answer of one proxy: the current room's or the original room's.
class CAVGSession::QuitAdapter final : public IAVGRoomQuitCallback {
 public:
  explicit QuitAdapter(CAVGSession* host) : m_host(host) {}
  void OnQuitCallback(std::int32_t eResult, tagCsCmdDataReply*, std::uint32_t roomId) override {
    if (AVObjectPtr<CAVGSession> host = m_host.Lock()) host->OnQuit(this, eResult, roomId);
  }

 private:
  AVWeakPtr<CAVGSession> m_host;
};

class CAVGSession::AudioSinkAdapter final : public IAudioSink {
 public:
  explicit AudioSinkAdapter(CAVGSession* host) : m_host(host) {}
  void OnDeviceStart(const std::string& id, std::uint32_t code) override {
    if (auto host = m_host.Lock()) host->AudioLogic_OnDeviceStart(id, code);
  }
  void OnDeviceStop(const std::string& id, std::uint32_t code) override {
    if (auto host = m_host.Lock()) host->AudioLogic_OnDeviceStop(id, code);
  }
  void OnUserSwitch(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b,
                    const std::vector<std::uint64_t>& c,
                    const std::vector<std::uint64_t>& d) override {
    if (auto host = m_host.Lock()) host->AudioLogic_OnUserSwitch(a, b, c, d);
  }
  void OnDetectAudioDataIssue(std::uint32_t kind) override {
    if (auto host = m_host.Lock()) host->AudioLogic_OnDetectAudioDataIssue(kind);
  }

 private:
  AVWeakPtr<CAVGSession> m_host;
};

class CAVGSession::VideoSinkAdapter final : public IVideoSink {
 public:
  explicit VideoSinkAdapter(CAVGSession* host) : m_host(host) {}
  void VideoLogic_SendStream(const std::uint8_t* packet, std::uint32_t length) override {
    if (auto host = m_host.Lock()) host->VideoLogic_SendStream(packet, length);
  }

 private:
  AVWeakPtr<CAVGSession> m_host;
};

CAVGSession::CAVGSession()
    : m_pRoomQuit(new QuitAdapter(this)),
      m_pOriginalQuit(new QuitAdapter(this)),
      m_pRoomSink(new AVGRoomSinkDelegate<CAVGSession>(this)),
      m_pAudioSink(new AudioSinkAdapter(this)),
      m_pVideoSink(new VideoSinkAdapter(this)),
      m_pSessionProxy(new SessionProxy(this)),
      m_protobufMode(AvengineProtobufMode()) {}

CAVGSession::~CAVGSession() {
  // Calls still queued for the session are dropped from here on.
  DetachAsynCalls();
  CloseAV();
  m_pSessionProxy->Clear();
  AVObjectPtr<CAVGRoomLogicProxy> room, original;
  {
    std::lock_guard<std::mutex> g(m_sessionLock);
    room = std::move(m_roomProxy);
    original = std::move(m_originalProxy);
  }
  if (room) room->Destroy();
  if (original) original->Destroy();
  AVLOG(1, kSessionModule, "CAVGSession::~CAVGSession");
  m_pSessionProxy->Release();
  m_pRoomQuit->Release();
  m_pOriginalQuit->Release();
  m_pRoomSink->Release();
  m_pAudioSink->Release();
  m_pVideoSink->Release();
}

// ---- plain settings ----

std::u16string CAVGSession::GetDataDir() {
  xp::strutf16 dir = AVGAPI_GetSDKDataDir();
  return dir.data() != nullptr ? std::u16string(dir.data(), dir.length()) : std::u16string();
}

void CAVGSession::SetAudioCategory(std::int32_t category, std::int32_t flag) {
  AVLOG(1, kSessionModule, "SetAudioCategory %d SetAudioCategoryFlag %d", category, flag);
  m_audioCategory = category;
  m_categoryFlag = flag;
}

void CAVGSession::ChangeAudioCategory(std::int32_t category) {
  m_audioCategory = category;
  std::int32_t used = category;
  if (category == 1 && m_categoryFlag.load() == 1) {
    AVLOG(1, kSessionModule, "GetAudioCategory return 3");
    used = 3;
  } else {
    AVLOG(1, kSessionModule, "GetAudioCategory return m_nAudioCategory");
  }
  if (auto engine = Engine()) engine->ChangeAudioCategory(static_cast<std::uint32_t>(used));
}

std::uint32_t CAVGSession::GetAudioCategory() {
  std::int32_t value = m_audioCategory.load();
  if (value == 1 && m_categoryFlag.load() == 1) {
    AVLOG(1, kSessionModule, "GetAudioCategory return 3");
    value = 3;
  } else {
    AVLOG(4, kSessionModule, "GetAudioCategory return m_nAudioCategory");
  }
  const std::int32_t scene = m_scene.load();
  if (scene == 3) {
    switch (m_roleType.load()) {
      case 1:
      case 2:
      case 3:
        value = 6;
        break;
      case 5:
        value = 5;
        break;
      case 4:
      case 6:
        value = 7;
        break;
      default:
        break;
    }
  } else if (scene == 4) {
    value = 0;
  }
  AVLOG(1, kSessionModule, "Adjusted audioCategory: %d", value);
  return static_cast<std::uint32_t>(value);
}

bool CAVGSession::SetUDTParam(const tagSpeciUDTParam* param) {
  std::unique_ptr<tagSpeciUDTParam> copy;
  if (param != nullptr) copy = std::make_unique<tagSpeciUDTParam>(*param);
  {
    std::lock_guard<std::mutex> g(m_sessionLock);
    m_udtParam = std::move(copy);
    if (m_udtParam) copy = std::make_unique<tagSpeciUDTParam>(*m_udtParam);
  }
  ICoreRoomLogic* logic = nullptr;
  if (QueryCoreRoomLogic(&logic)) {
    logic->SetUDTParam(copy.get());
    logic->Release();
  }
  return true;
}

void CAVGSession::SetIsDegreeFixed(bool fixed) {
  AVLOG(4, kSessionModule, "SetIsDegreeFixed m_bIsDegreeFixed=%d isDegreeFixed= %d",
        m_degreeFixed.load() ? 1 : 0, fixed ? 1 : 0);
  m_degreeFixed = fixed;
}

void CAVGSession::SetTorvelScene(std::int32_t scene) {
  AVLOG(1, kSessionModule, "SetTorvelScene m_nTorvelScene=%d torvelScheme= %d", m_scene.load(),
        scene);
  m_scene = scene;
}

void CAVGSession::SetBackGroundMusicMode(std::int32_t mode) {
  AVLOG(1, kSessionModule, "SetBackGroundMusicMode m_nBackGroundMusicMode=%d torvelScheme= %d",
        m_bgmMode.load(), mode);
  m_bgmMode = mode;
}

void CAVGSession::SetTorvelRoleType(std::int32_t roleType) {
  AVLOG(1, kSessionModule, "SetTorvelRoleType m_nTorvelRoleType=%d torvelRoleType= %d",
        m_roleType.load(), roleType);
  m_roleType = roleType;
  if (auto engine = Engine()) engine->SetTorvelRoleType(roleType);
}

bool CAVGSession::CreateSession(IAVGSessionSink* sink) {
  AVLOG(1, kSessionModule, "CreateSession");
  m_sinkRef.Assign(session_sink::AsObject(sink));
  m_sink = m_sinkRef ? sink : nullptr;
  return true;
}

// ---- members under their locks ----

AVObjectPtr<CAVGRoomLogicProxy> CAVGSession::RoomProxy() {
  std::lock_guard<std::mutex> g(m_sessionLock);
  return m_roomProxy;
}
AVObjectPtr<CAVGAudioLogic> CAVGSession::AudioLogic() {
  std::lock_guard<std::mutex> g(m_audioLock);
  return m_audio;
}
AVObjectPtr<CAVGVideoLogic> CAVGSession::VideoLogic() {
  std::lock_guard<std::mutex> g(m_videoLock);
  return m_video;
}
AVObjectPtr<IMultiMediaEngine> CAVGSession::Engine() {
  std::lock_guard<std::mutex> g(m_engineLock);
  return m_engine;
}

bool CAVGSession::QueryCoreRoomLogic(ICoreRoomLogic** out) {
  if (out == nullptr) return false;
  *out = nullptr;
  AVObjectPtr<CAVGRoomLogicProxy> proxy = RoomProxy();
  if (!proxy) {
    AVLOG(1, kSessionModule, "m_pRoomLogicProxy is NULL");
    return false;
  }
  return proxy->QueryCoreRoomLogic(out);
}

namespace {
// The logic under its lock, made on first use (kept only when `start` takes it); the caller's
// reference.
template <typename Logic, typename Start>
bool GetOrMakeLogic(std::mutex& lock, AVObjectPtr<Logic>& member, Start start, Logic** out) {
  if (out == nullptr) return false;
  *out = nullptr;
  std::lock_guard<std::mutex> g(lock);
  if (!member) {
    AVObjectPtr<Logic> logic;
    logic.Adopt(new Logic());
    if (!start(logic.Get())) {
      logic->Destroy();
      return false;
    }
    member = std::move(logic);
  }
  return HandOutRef(member, out);
}
}  // namespace

bool CAVGSession::GetCoreAudioLogic(CAVGAudioLogic** out) {
  return GetOrMakeLogic(
      m_audioLock, m_audio,
      [&](CAVGAudioLogic* l) { return l->Init(Engine().Get(), m_pSessionProxy, m_pAudioSink); },
      out);
}

bool CAVGSession::QueryCoreAudioLogic(CAVGAudioLogic** out) {
  return HandOutRef(AudioLogic(), out);
}

bool CAVGSession::GetCoreVideoLogic(CAVGVideoLogic** out) {
  return GetOrMakeLogic(
      m_videoLock, m_video,
      [&](CAVGVideoLogic* l) { return l->Create(Engine().Get(), m_pSessionProxy, m_pVideoSink); },
      out);
}

bool CAVGSession::QueryCoreVideoLogic(CAVGVideoLogic** out) {
  return HandOutRef(VideoLogic(), out);
}

bool CAVGSession::GetMediaEngine(IMultiMediaEngine** out) { return HandOutRef(Engine(), out); }

// ---- media engine ----

AVObjectPtr<IMultiMediaEngine> CAVGSession::MakeEngine() {
  AVObjectPtr<IMultiMediaEngine> engine;
  IMultiMediaEngine* created = nullptr;
  if (!CreateMultiMediaEngine(GetDataDir(), &created, GetAudioCategory(), m_degreeFixed.load(),
                              false, m_bgmMode.load()) ||
      created == nullptr) {
    AVLOG(1, kSessionModule, "CreateMultiMediaEngine failed");
    return engine;
  }
  engine.Adopt(created);
  {
    std::lock_guard<std::mutex> g(m_engineLock);
    m_engine = engine;
  }
  engine->SetSink(this);
  engine->SetSelfUin(AVGAPI_GetSDKUin());
  engine->SetTorvelScene(m_scene.load());
  engine->SetTorvelRoleType(m_roleType.load());
  auto report = GetAVQualityReport();
  engine->SetReportCallback(report.get());
  return engine;
}

void CAVGSession::ResetAV() {
  AVLOG(1, kSessionModule, "ResetAV.");
  AVObjectPtr<CAVGAudioLogic> audio;
  AVObjectPtr<CAVGVideoLogic> video;
  {
    CAVGAudioLogic* a = nullptr;
    if (GetCoreAudioLogic(&a)) audio.Adopt(a);
    CAVGVideoLogic* v = nullptr;
    if (GetCoreVideoLogic(&v)) video.Adopt(v);
  }
  if (audio) audio->ResetState();
  if (video) video->ResetState();
  AVObjectPtr<IMultiMediaEngine> old;
  {
    std::lock_guard<std::mutex> g(m_engineLock);
    old = std::move(m_engine);
  }
  if (old) {
    old->SetSink(nullptr);
    old->SetReportCallback(nullptr);
  }
  AVObjectPtr<IMultiMediaEngine> engine = MakeEngine();
  if (!engine) return;
  if (audio) audio->Init(engine.Get(), m_pSessionProxy, m_pAudioSink);
  if (video) video->Create(engine.Get(), m_pSessionProxy, m_pVideoSink);
}

void CAVGSession::InitAV() {
  if (Engine()) return;
  if (!MakeEngine()) return;
  CAVGAudioLogic* audio = nullptr;
  if (GetCoreAudioLogic(&audio)) {
    audio->Release();
    CAVGVideoLogic* video = nullptr;
    if (GetCoreVideoLogic(&video)) video->Release();
  }
}

void CAVGSession::CloseAV() {
  AVLOG(1, kSessionModule, "CloseAV.");
  AVObjectPtr<CAVGAudioLogic> audio;
  {
    std::lock_guard<std::mutex> g(m_audioLock);
    audio = std::move(m_audio);
  }
  if (audio) {
    AVLOG(1, kSessionModule, "Close Audio.");
    audio->Destroy();
  }
  AVObjectPtr<CAVGVideoLogic> video;
  {
    std::lock_guard<std::mutex> g(m_videoLock);
    video = std::move(m_video);
  }
  if (video) video->Destroy();
  AVObjectPtr<IMultiMediaEngine> engine;
  {
    std::lock_guard<std::mutex> g(m_engineLock);
    engine = std::move(m_engine);
  }
  if (engine) {
    engine->SetSink(nullptr);
    engine->SetReportCallback(nullptr);
  }
}

std::uint32_t CAVGSession::GetAudioInitResult() {
  MEAudioStatus status;
  AVObjectPtr<IMultiMediaEngine> engine = Engine();
  return engine && engine->GetAudioStatus(&status) ? status.initResult : 0;
}

std::uint32_t CAVGSession::GetAudioFecResult() {
  MEAudioStatus status;
  AVObjectPtr<IMultiMediaEngine> engine = Engine();
  return engine && engine->GetAudioStatus(&status) ? status.fecResult : 0;
}

void CAVGSession::GetAudioBreakNum(std::uint32_t* big, std::uint32_t* small) {
  MEAudioStatus status;
  AVObjectPtr<IMultiMediaEngine> engine = Engine();
  if (!engine || !engine->GetAudioStatus(&status)) return;
  if (big != nullptr) *big = status.bigBreaks;
  if (small != nullptr) *small = status.smallBreaks;
}

bool CAVGSession::FillRequestInfo(tagAVGAbilityOption* option) {
  AVObjectPtr<IMultiMediaEngine> engine = Engine();
  if (option == nullptr || !engine) return false;
  MEEngineAbility ability;
  engine->InitEngineAbility(&ability);
  const std::int32_t netType = CNetTrafficStatistics::Instance()->GetApnType();
  option->stGeneral.cPeer = netType >= 0 && netType < 14 ? kAccessTypeByNetType[netType] : 0;
  option->dwFlags |= 0x1000 | 0x0001;
  option->stGeneral.cClientType = AVGAPI_GetSDKType();
  option->stGeneral.strOS = "windows";
  option->stGeneral.dwDevice = 0;
  option->stGeneral.dwGeneralRoleType = static_cast<std::uint32_t>(m_roleType.load());
  CAVGAudioLogic* audio = nullptr;
  if (GetCoreAudioLogic(&audio)) {
    audio->FillAudioLimit(&ability, option);
    audio->Release();
  }
  CAVGVideoLogic* video = nullptr;
  if (GetCoreVideoLogic(&video)) {
    video->FillVideoLimit(0, option);
    video->Release();
  }
  ICoreRoomLogic* logic = nullptr;
  if (QueryCoreRoomLogic(&logic)) {
    logic->FillUDTLimit(option);
    logic->Release();
  }
  return true;
}

// ---- rooms ----

AVObjectPtr<CAVGRoomLogicProxy> CAVGSession::MakeProxy(std::uint32_t roomId,
                                                       const tagCsServerEntry* servers,
                                                       std::uint32_t serverCount,
                                                       const std::uint8_t* auth,
                                                       std::uint32_t authLength) {
  AVObjectPtr<CAVGRoomLogicProxy> proxy;
  proxy.Adopt(new CAVGRoomLogicProxy());
  if (!proxy->Create(roomId, servers, serverCount, auth, authLength, m_pSessionProxy,
                     m_pRoomSink)) {
    proxy.Reset();
  }
  return proxy;
}

void CAVGSession::StartRequest(CAVGRoomLogicProxy* proxy, ICoreRoomLogic* logic,
                               tagAVGAbilityOption* option, IAVGRoomRequestCallback* callback,
                               std::uint32_t value1, std::uint32_t value2, std::uint32_t groupId) {
  proxy->SaveAVGAbilityOption(option);
  logic->SetGroupID(groupId);
  std::unique_ptr<tagSpeciUDTParam> udt;
  {
    std::lock_guard<std::mutex> g(m_sessionLock);
    if (m_udtParam) udt = std::make_unique<tagSpeciUDTParam>(*m_udtParam);
  }
  logic->SetUDTParam(udt.get());
  logic->SetRoomState(1);
  AsynRequest(TagObjPtr<tagAVGAbilityOption>(option),
              AVObjectPtr<IAVGRoomRequestCallback>(callback), value1, value2);
}

bool CAVGSession::AdoptNewRoom(std::uint32_t roomId, const tagCsServerEntry* servers,
                               std::uint32_t serverCount, tagAVGAbilityOption* option,
                               const std::uint8_t* auth, std::uint32_t authLength,
                               AVObjectPtr<CAVGRoomLogicProxy>* proxy,
                               AVObjectPtr<ICoreRoomLogic>* logic) {
  if (RoomProxy()) return false;
  *proxy = MakeProxy(roomId, servers, serverCount, auth, authLength);
  if (!*proxy) return false;
  {
    ICoreRoomLogic* raw = nullptr;
    (*proxy)->QueryCoreRoomLogic(&raw);
    logic->Adopt(raw);
  }
  if (option == nullptr || !*logic) {
    // A room that never started is not kept: the next Request or Accept may start afresh.
    (*proxy)->Destroy();
    return false;
  }
  std::lock_guard<std::mutex> g(m_sessionLock);
  if (m_roomProxy) {
    (*proxy)->Destroy();
    return false;
  }
  m_roomProxy = *proxy;
  return true;
}

bool CAVGSession::Request(std::uint32_t roomId, const tagCsServerEntry* servers,
                          std::uint32_t serverCount, tagAVGAbilityOption* option,
                          const std::uint8_t* auth, std::uint32_t authLength,
                          IAVGRoomRequestCallback* callback, std::uint32_t value1,
                          std::uint32_t value2, std::uint32_t groupId) {
  AVObjectPtr<CAVGRoomLogicProxy> proxy;
  AVObjectPtr<ICoreRoomLogic> logic;
  if (!AdoptNewRoom(roomId, servers, serverCount, option, auth, authLength, &proxy, &logic)) {
    return false;
  }
  StartRequest(proxy.Get(), logic.Get(), option, callback, value1, value2, groupId);
  return true;
}

bool CAVGSession::Accept(std::uint32_t roomId, const tagCsServerEntry* servers,
                         std::uint32_t serverCount, tagAVGAbilityOption* option,
                         const std::uint8_t* auth, std::uint32_t authLength,
                         IAVGRoomAcceptCallback* callback, std::uint32_t groupId) {
  AVObjectPtr<CAVGRoomLogicProxy> proxy;
  AVObjectPtr<ICoreRoomLogic> logic;
  if (!AdoptNewRoom(roomId, servers, serverCount, option, auth, authLength, &proxy, &logic)) {
    return false;
  }
  // Neither the option nor the UDT parameters are kept for an accepted room.
  logic->SetGroupID(groupId);
  logic->SetRoomState(2);
  AsynAccept(TagObjPtr<tagAVGAbilityOption>(option), AVObjectPtr<IAVGRoomAcceptCallback>(callback));
  return true;
}

void CAVGSession::AsynAccept(TagObjPtr<tagAVGAbilityOption> option,
                             AVObjectPtr<IAVGRoomAcceptCallback> callback) {
  if (m_task && m_task->GetThreadId() != xpthread_selfid()) {
    PostAsynCall(m_task.get(), "AsynAccept",
                 [this, option, callback] { AsynAccept(option, callback); });
    return;
  }
  AVObjectPtr<ICoreRoomLogic> logic;
  {
    ICoreRoomLogic* raw = nullptr;
    if (RoomProxy()) QueryCoreRoomLogic(&raw);
    logic.Adopt(raw);
  }
  if (!logic || logic->GetRoomState() != 2) return;
  bool ok = FillRequestInfo(option.Get());
  if (!ok) AVLOG(1, kSessionModule, "AsynAccept: FillRequestInfo failed");
  ok = ok && logic->Accept(m_videoRecvMode.load(), option.Get(), callback.Get());
  if (!ok && callback) {
    logic->Accept_AsynCallback(callback.Get(), -2, 1, nullptr, logic->GetRoomID(), nullptr, 0,
                               nullptr);
  }
}

void CAVGSession::AsynRequest(TagObjPtr<tagAVGAbilityOption> option,
                              AVObjectPtr<IAVGRoomRequestCallback> callback, std::uint32_t value1,
                              std::uint32_t value2) {
  if (m_task && m_task->GetThreadId() != xpthread_selfid()) {
    PostAsynCall(m_task.get(), "AsynRequest", [this, option, callback, value1, value2] {
      AsynRequest(option, callback, value1, value2);
    });
    return;
  }
  AVObjectPtr<ICoreRoomLogic> logic;
  {
    ICoreRoomLogic* raw = nullptr;
    if (RoomProxy()) QueryCoreRoomLogic(&raw);
    logic.Adopt(raw);
  }
  if (!logic || logic->GetRoomState() != 1) return;
  bool ok = FillRequestInfo(option.Get());
  if (!ok) AVLOG(1, kSessionModule, "AsynRequest: FillRequestInfo failed");
  ok = ok && logic->Request(m_protobufMode.load(), option.Get(), callback.Get(), value1, value2,
                            static_cast<std::uint32_t>(m_scene.load()));
  if (!ok && callback) {
    logic->Request_AsynCallback(callback.Get(), -2, 1, nullptr, 0, 0, 0, nullptr, {});
  }
}

bool CAVGSession::SwitchRoom(std::uint32_t roomId, const tagCsServerEntry* servers,
                             std::uint32_t serverCount, tagAVGAbilityOption* option,
                             const std::uint8_t* auth, std::uint32_t authLength,
                             IAVGRoomRequestCallback* callback, std::uint32_t value1,
                             std::uint32_t value2, std::uint32_t groupId) {
  AVObjectPtr<CAVGRoomLogicProxy> proxy = MakeProxy(roomId, servers, serverCount, auth, authLength);
  if (!proxy) return false;
  AVObjectPtr<ICoreRoomLogic> logic;
  {
    ICoreRoomLogic* raw = nullptr;
    proxy->QueryCoreRoomLogic(&raw);
    logic.Adopt(raw);
  }
  if (option == nullptr || !logic) {
    proxy->Destroy();
    return false;
  }
  AVObjectPtr<CAVGRoomLogicProxy> original;
  {
    std::lock_guard<std::mutex> g(m_sessionLock);
    original = std::move(m_roomProxy);
    m_roomProxy = proxy;
    if (original) m_originalProxy = original;
  }
  if (original) {
    // The old room's events no longer reach the session; it quits through its own adapter.
    original->ClearRoomSink();
    original->Close(0, m_pOriginalQuit);
    if (auto audio = AudioLogic()) {
      audio->ClearSpeakingUsers();
      audio->QueryEngineAudioState();
    }
    if (auto video = VideoLogic()) video->ClearMgrIndex();
  }
  StartRequest(proxy.Get(), logic.Get(), option, callback, value1, value2, groupId);
  return true;
}

bool CAVGSession::Close(std::uint32_t reason, IAVGRoomQuitCallback* callback) {
  AVLOG(1, kSessionModule, "CloseSession");
  AVObjectPtr<CAVGRoomLogicProxy> proxy;
  {
    std::lock_guard<std::mutex> g(m_sessionLock);
    m_quitCallback.Assign(callback);
    proxy = m_roomProxy;
  }
  SetUDTParam(nullptr);
  CloseAV();
  if (proxy) {
    proxy->Close(reason, m_pRoomQuit);
  } else if (callback != nullptr) {
    // No room: the caller still hears its close once.
    AVObjectPtr<IAVGRoomQuitCallback> keep(callback);
    {
      std::lock_guard<std::mutex> g(m_sessionLock);
      m_quitCallback.Reset();
    }
    OnMain("RoomQuitCallBack_AsyncFire",
           [keep, reason] { keep->OnQuitCallback(static_cast<std::int32_t>(reason), nullptr, 0); });
  }
  return true;
}

bool CAVGSession::RoomRedirect(std::uint32_t roomId, const tagCsServerEntry* servers,
                               std::uint32_t serverCount, tagAVGAbilityOption* option,
                               const std::uint8_t* auth, std::uint32_t authLength) {
  AVObjectPtr<CAVGRoomLogicProxy> proxy = RoomProxy();
  return proxy && proxy->RoomRedirect(roomId, servers, serverCount, option, auth, authLength);
}

void CAVGSession::SetUserListParam(std::uint32_t intervalMs, std::uint32_t failLimit) {
  if (auto proxy = RoomProxy()) proxy->SetUserListParam(intervalMs, failLimit);
}

void CAVGSession::OnQuit(QuitAdapter* adapter, std::int32_t result, std::uint32_t roomId) {
  AVLOG(1, kSessionModule, "room quit");
  if (adapter == m_pRoomQuit) {
    OnRoomQuitCallback(result, roomId);
  } else {
    OnOrinalRoomQuitCallback();
  }
}

void CAVGSession::OnRoomQuitCallback(std::int32_t result, std::uint32_t roomId) {
  AVLOG(1, kSessionModule, "room quit");
  AVObjectPtr<CAVGRoomLogicProxy> proxy;
  AVObjectPtr<IAVGRoomQuitCallback> callback;
  {
    std::lock_guard<std::mutex> g(m_sessionLock);
    proxy = std::move(m_roomProxy);
    callback = std::move(m_quitCallback);
  }
  if (proxy) proxy->Destroy();
  if (callback) callback->OnQuitCallback(result, nullptr, roomId);
}

void CAVGSession::OnOrinalRoomQuitCallback() {
  AVLOG(1, kSessionModule, "orinal room quit");
  AVObjectPtr<CAVGRoomLogicProxy> proxy;
  {
    std::lock_guard<std::mutex> g(m_sessionLock);
    proxy = std::move(m_originalProxy);
  }
  if (proxy) proxy->Destroy();
}

// ---- the main-thread rule ----

void CAVGSession::OnMain(const char* name, std::function<void()> fn) {
  PostAsynCallToMain(name, std::move(fn));
}

void CAVGSession::RoomLogic_OnStateChanged(ICoreRoomLogic*, std::uint32_t oldState,
                                           std::uint32_t newState) {
  if (newState == 3) {
    if (auto proxy = RoomProxy()) proxy->StartHello();
  }
  OnMain("RoomLogic_OnStateChanged_SafeNotify",
         [this, oldState, newState] { session_sink::StateChanged(m_sink, oldState, newState); });
}

#define AVG_SESSION_USERS(name, which)                                                      \
  void CAVGSession::name(ICoreRoomLogic*, bi_array* users) {                                \
    OnMain(#name "_SafeNotify",                                                             \
           [this, list = UserListOf(users)] { session_sink::Users(m_sink, which, list); }); \
  }
AVG_SESSION_USERS(RoomLogic_OnUserDelete, 2)
AVG_SESSION_USERS(RoomLogic_OnUserInfoUpdate, 3)
AVG_SESSION_USERS(RoomLogic_OnUserJoin, 4)
AVG_SESSION_USERS(RoomLogic_OnUserPosChanged, 5)
#undef AVG_SESSION_USERS

void CAVGSession::RoomLogic_OnUserVideoStateChanged(ICoreRoomLogic*, bi_array* users) {
  OnMain("RoomLogic_OnUserVideoStateChanged_SafeNotify",
         [this, list = UserListOf(users)] { session_sink::Users(m_sink, 6, list); });
}

void CAVGSession::RoomLogic_OnRecvCustomData(ICoreRoomLogic*, const std::uint64_t* data) {
  if (data == nullptr) return;
  AVLOG(1, kSessionModule, "CAVGSession::RoomLogic_OnRecvCustomData data = %lld",
        static_cast<long long>(*data));
  session_sink::CustomData(m_sink, *data);
}

void CAVGSession::RoomLogic_OnHelloEnd(ICoreRoomLogic*, std::uint32_t rtt, std::uint16_t upLoss) {
  if (auto video = VideoLogic()) video->OnHelloEnd(rtt, upLoss);
  if (auto audio = AudioLogic()) audio->SetNetworkQuality(rtt, upLoss);
}

void CAVGSession::RoomLogic_OnRecv0x1BScPush(ICoreRoomLogic*, tagAVGAbilityOption* push) {
  if (auto audio = AudioLogic()) audio->OnRecv0x1BScPush(push);
  if (auto video = VideoLogic()) video->OnRecv0x1BScPush(push);
}

namespace {

// The push's audio record in the SDK's form, in the order the audio logic's parameter getter
// reports it (the channels, the codec's third value and the switches in the unnamed fields).
::AudioQosParam SdkQosAudioOf(const tagQosAudioParam& q) {
  ::AudioQosParam a;
  a.sample_rate = q.dwSampleRate;
  a.codec_type = q.dwCodecType;
  a.further1 = q.dwChannels;
  a.bitrate = q.dwBitrate;
  a.pack_duration = q.dwDuration;
  a.lost = q.dwFec1;
  a.recn = q.dwFec3;
  a.recm = q.dwFec2;
  a.further2 = q.dwCodecArg3;
  a.audio_mtu = q.dwCodecArg1;
  for (int i = 0; i < 4; ++i) a.further3[i] = static_cast<std::uint8_t>(q.dwSwitches >> (8 * i));
  a.further3[4] = static_cast<std::uint8_t>(q.wSwitches);
  a.further3[5] = static_cast<std::uint8_t>(q.wSwitches >> 8);
  a.jitter_min_max_delay_ms = q.dwJitterMinMaxDelay;
  a.jitter_max_max_delay_ms = q.dwJitterMaxMaxDelay;
  a.jitter_drop_scale_factor = q.dwJitterDropScale;
  a.jitter_min_delay_ms = q.dwJitterMinDelay;
  a.further4[0] = q.cRS;
  return a;
}

// What the SDK's QoS hook may have changed: the five switch bytes, the codec and the bit rate.
void TakeSdkQosAudio(const ::AudioQosParam& a, tagQosAudioParam* q) {
  q->dwCodecType = a.codec_type;
  q->dwBitrate = a.bitrate;
  q->dwSwitches = std::uint32_t{a.further3[0]} | std::uint32_t{a.further3[1]} << 8 |
                  std::uint32_t{a.further3[2]} << 16 | std::uint32_t{a.further3[3]} << 24;
  q->wSwitches = static_cast<std::uint16_t>((q->wSwitches & 0xFF00u) | a.further3[4]);
}

std::optional<tagVideoQosBlock>* SdkQosVideoPlace(tagVideoQosPush& v, int place) {
  switch (place) {
    case 0: return &v.small;
    case 1: return &v.big;
    case 2: return &v.sub;
    default: return nullptr;
  }
}

SessionQosVideo SdkQosVideoOf(tagVideoQosPush& v) {
  SessionQosVideo out;
  for (int i = 0; i < 3; ++i) {
    const std::optional<tagVideoQosBlock>* block = SdkQosVideoPlace(v, i);
    if (!block->has_value()) continue;
    const MEVideoBlock& b = (*block)->param.big;
    out.present[i] = true;
    const std::uint32_t values[6] = {0, static_cast<std::uint32_t>(b.codec), b.width, b.height,
                                     b.fps, b.bitrate};
    for (int k = 0; k < 6; ++k) out.values[i][k] = values[k];
  }
  return out;
}

void TakeSdkQosVideo(const SessionQosVideo& in, tagVideoQosPush* v) {
  for (int i = 0; i < 3; ++i) {
    std::optional<tagVideoQosBlock>* block = SdkQosVideoPlace(*v, i);
    if (!in.present[i] || !block->has_value()) continue;
    MEVideoBlock& b = (*block)->param.big;
    b.codec = static_cast<std::int32_t>(in.values[i][1]);
    b.width = in.values[i][2];
    b.height = in.values[i][3];
    b.fps = in.values[i][4];
    b.bitrate = in.values[i][5];
  }
}

}  // namespace

void CAVGSession::RoomLogic_OnRecvQosPush(ICoreRoomLogic*, tagAVGAbilityOption* push,
                                          tagQosAudioParam* audioParam,
                                          tagVideoQosPush* videoParam) {
  auto audio = AudioLogic();
  auto video = VideoLogic();
  if (!audio || !video || audioParam == nullptr || videoParam == nullptr) return;
  // The SDK reads the push in its own records (its QoS hook may change some values): convert,
  // hand over, take the changes back, then apply.
  ::AudioQosParam sdkAudio = SdkQosAudioOf(*audioParam);
  SessionQosVideo sdkVideo = SdkQosVideoOf(*videoParam);
  session_sink::QosPush(m_sink, push, &sdkAudio, &sdkVideo);
  TakeSdkQosAudio(sdkAudio, audioParam);
  TakeSdkQosVideo(sdkVideo, videoParam);
  audio->ApplyQosAudioParam(*audioParam);
  video->OnRecvVidQosPush(*videoParam);
}

void CAVGSession::RoomLogic_OnRecvVideoFastCtrl(ICoreRoomLogic*, const tagVideoFastCtrl& record) {
  if (auto video = VideoLogic()) video->OnRecvVideoFastCtrl(record);
}

void CAVGSession::RoomLogic_OnUserNetStateNotify(ICoreRoomLogic*, bi_array* record) {
  AVObjectPtr<bi_array> keep(record);
  OnMain("RoomLogic_OnUserNetStateNotify_SafeNotify",
         [this, keep] { session_sink::UserNetState(m_sink, keep.Get()); });
  if (auto engine = Engine()) engine->SetUserNetState(record);
}

void CAVGSession::RoomLogic_OnSelfAudioBeSelected(ICoreRoomLogic*, std::uint8_t value) {
  const bool selected = value != 0;
  OnMain("RoomLogic_OnSelfAudioBeSelected_SafeNotify",
         [this, selected] { session_sink::SelfAudioBeSelected(m_sink, selected); });
}

void CAVGSession::RoomLogic_OnRecvOtherScPush(ICoreRoomLogic*, tagScPushPacketRecv* push) {
  TagObjPtr<tagScPushPacketRecv> keep(push);
  OnMain("RoomLogic_OnRecvOtherScPush_SafeNotify", [this, keep] {
    auto proxy = RoomProxy();
    if (!keep || m_sink == nullptr || !proxy || proxy->GetRoomState() != 3) return;
    CBIBuffer* reply = session_sink::OtherScPush(m_sink, keep->wSubCmd, keep->bufBody.m_pData,
                                                 keep->bufBody.m_uLength);
    if (reply != nullptr) {
      proxy->SendScPushReply(keep.Get(), reply);
      delete reply;
    }
  });
}

void CAVGSession::RoomLogic_OnServerRefused(ICoreRoomLogic*, std::uint16_t code,
                                            std::int32_t refused) {
  const auto value = static_cast<std::uint32_t>(refused);
  OnMain("RoomLogic_OnServerRefused_SafeNotify",
         [this, code, value] { session_sink::ServerRefused(m_sink, code, value); });
}

void CAVGSession::RoomLogic_OnConnectBreakup(ICoreRoomLogic*) {
  AVLOG(1, kSessionModule, "Connect Breakup.");
  OnMain("RoomLogic_OnConnectBreakup_SafeNotify", [this] { session_sink::ConnectBreakup(m_sink); });
}

void CAVGSession::RoomLogic_OnServerKickOut(ICoreRoomLogic*, std::uint8_t clientType) {
  OnMain("RoomLogic_OnServerKickOut_SafeNotify",
         [this, clientType] { session_sink::ServerKickOut(m_sink, clientType); });
}

void CAVGSession::RoomLogic_OnRecvCodecHwFlag(ICoreRoomLogic*, std::uint32_t flag) {
  if (auto video = VideoLogic()) video->SetHwCodecFlag(flag);
}

void CAVGSession::RoomLogic_OnGroupVideoSecuritySet(ICoreRoomLogic*, std::uint8_t value) {
  OnMain("RoomLogic_OnGroupVideoSecuritySet_SafeNotify",
         [this, value] { session_sink::GroupVideoSecuritySet(m_sink, value); });
}

void CAVGSession::RoomLogic_OnRecvIpRedirectScPush(ICoreRoomLogic*, std::uint64_t,
                                                   const std::u16string& text, std::uint32_t a,
                                                   std::uint32_t b) {
  OnMain("RoomLogic_OnRecvIpRedirectScPush_SafeNotify",
         [this, text, a, b] { session_sink::IpRedirectPush(m_sink, text, a, b); });
}

void CAVGSession::RoomLogic_OnIpRedirectStatus(ICoreRoomLogic*, std::uint32_t error,
                                               std::uint32_t status) {
  OnMain("RoomLogic_OnIpRedirectStatus_SafeNotify",
         [this, error, status] { session_sink::IpRedirectStatus(m_sink, error, status); });
}

std::int32_t CAVGSession::RoomLogic_OnRoomEvent(ICoreRoomLogic* l, std::uint32_t event,
                                                std::uint32_t value, const void*) {
  if (event != 1 || l == nullptr) return 0;
  // The raiser's data record is gone by the time a posted call runs: the posted call asks the
  // room logic to fill a record of its own.
  AVObjectPtr<ICoreRoomLogic> logic(l);
  OnMain("RoomLogic_OnRoomEvent_SafeNotify", [this, logic, event, value] {
    if (m_sink == nullptr) return;
    RoomEventNetworkRecord info;
    if (logic->GetRoomEventData(event, value, &info) != 0) return;
    session_sink::RoomEventNetworkInfo(m_sink, value, info.ip, info.port);
  });
  return 0;
}

void CAVGSession::RoomLogic_OnStreamTimeout(ICoreRoomLogic*, std::uint64_t tinyId,
                                            std::uint8_t kind) {
  auto video = VideoLogic();
  if (kind == 2 || kind == 3 || kind == 4) {
    if (video) video->AsynStopRemoteVideo(tinyId);
  } else if (kind == 7) {
    if (video) video->AsynStopSubDecodeUin(tinyId);
  } else {
    return;
  }
  if (kind == 4) return;
  // The member's video event 4 (stream timed out) by video kind: 0 main, 1 small, 2 sub video.
  const std::int32_t videoKind = kind == 2 ? 0 : kind == 3 ? 1 : 2;
  if (auto report = GetAVQualityReport()) report->SetDecodeReportValue(tinyId, videoKind, 4, 0);
}

// ---- received media ----

void CAVGSession::RoomLogic_OnRecvStreamArrival(ICoreRoomLogic*, std::uint64_t sender,
                                                std::uint32_t seq, const std::uint8_t* media,
                                                std::uint32_t length) {
  if (media == nullptr || length < 7) return;
  if (AVObjectPtr<IMultiMediaEngine> engine = Engine()) {
    engine->UpdateRecvStatistics(sender, seq, media);
  }
}

void CAVGSession::RoomLogic_OnRecvStream(ICoreRoomLogic*, tagStreamPacket* packet, void* context) {
  const auto* adjust = static_cast<const std::uint32_t*>(context);
  if (packet == nullptr) return;
  const std::uint8_t* body = packet->bufPayload.m_pData;
  const std::uint32_t length = packet->bufPayload.m_uLength;
  if (body == nullptr || length < 7) return;
  const std::uint8_t kind = body[4];
  const std::uint64_t sender = packet->ddwUin;
  const std::uint32_t seq = packet->dwSeq;
  std::int32_t adjustValue = adjust != nullptr ? static_cast<std::int32_t>(*adjust) : 0;
  std::int32_t* adjustPtr = adjust != nullptr ? &adjustValue : nullptr;
  switch (kind) {
    case 1: {
      AVObjectPtr<CAVGAudioLogic> audio = AudioLogic();
      if (audio && audio->IsWhitelistEnabled()) {
        audio->CheckUserAudio(sender);
        if (audio->IsOutsideWhitelist(sender)) return;
      }
      const auto begin = platform::Clock::process().now();
      if (AVObjectPtr<IMultiMediaEngine> engine = Engine()) {
        AVQualityReport::GetInstance()->SetAudioRecvFlag(1);
        engine->ReceiveNetData(0, sender, seq, body, length, adjustPtr);
        std::uint32_t first = 0, second = 0;
        if (engine->GetUserFigures(sender, &first, &second) && first != 0 && second != 0) {
          if (auto proxy = RoomProxy()) proxy->SetUserQuality(sender, first, second);
        }
      }
      const auto costMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              platform::Clock::process().now() - begin)
                              .count();
      if (costMs > 500) {
        AVLOG(1, kSessionModule,
              "CAVGSession::RoomLogic_OnRecvStream ,ReceiveNetData cost Long time: %llu",
              static_cast<unsigned long long>(costMs));
      }
      if (audio) {
        const std::uint32_t stamp = ReadU32(body) - (adjust != nullptr ? *adjust : 0);
        audio->SetUserAudioStamp(sender, stamp);
      }
      return;
    }
    case 2:
    case 3:
    case 4: {
      AVObjectPtr<CAVGVideoLogic> video = VideoLogic();
      if (!video) return;
      std::uint32_t index = video->GetMgrIndex(sender);
      if (index == 0) {
        video->AddMgrIndex(sender);
        index = video->GetMgrIndex(sender);
      }
      if (index == 0 || !m_videoDeliver.load()) return;
      if (AVObjectPtr<IMultiMediaEngine> engine = Engine()) {
        // Data arrived: camera channel 0 (main) or 1 (small); kind 4 has no channel.
        if (kind != 4) AVQualityReport::GetInstance()->SetRecvPkgStatus(kind == 3 ? 1 : 0, 2);
        engine->ReceiveNetData(index, sender, seq, body, length, nullptr);
      }
      video->SetRecvTime(sender, ReadU32(body));
      return;
    }
    case 6:
      if (m_sink != nullptr) AVQualityReport::GetInstance()->SetRecvPkgStatus(2, 2);
      session_sink::StreamData(m_sink, 13, sender, seq, body, length);
      return;
    case 7: {
      if (AVObjectPtr<CAVGVideoLogic> video = VideoLogic()) {
        AVQualityReport::GetInstance()->SetRecvPkgStatus(2, 2);
        video->RecvSubVideoData(sender, seq, body, length);
        video->SetRecvTime(sender, ReadU32(body));
      }
      if (AVObjectPtr<IMultiMediaEngine> engine = Engine()) {
        engine->ReceiveSubVideoData(sender, seq, body, length, adjustPtr);
      }
      return;
    }
    case 9:
      session_sink::StreamData(m_sink, 14, sender, seq, body, length);
      return;
    default:  // 5, 8 and unknown kinds are dropped
      return;
  }
}

// ---- logics ----

void CAVGSession::AudioLogic_OnDeviceStart(const std::string& deviceId, std::uint32_t code) {
  OnMain("AudioLogic_OnDeviceStart_SafeNotify",
         [this, deviceId, code] { session_sink::AudioDeviceStart(m_sink, deviceId, code); });
}

void CAVGSession::AudioLogic_OnDeviceStop(const std::string& deviceId, std::uint32_t code) {
  OnMain("AudioLogic_OnDeviceStop_SafeNotify",
         [this, deviceId, code] { session_sink::AudioDeviceStop(m_sink, deviceId, code); });
}

void CAVGSession::AudioLogic_OnUserSwitch(const std::vector<std::uint64_t>& a,
                                          const std::vector<std::uint64_t>& b,
                                          const std::vector<std::uint64_t>& c,
                                          const std::vector<std::uint64_t>& d) {
  OnMain("AudioLogic_OnUserSwitch_SafeNotify",
         [this, a, b, c, d] { session_sink::AudioUserSwitch(m_sink, a, b, c, d); });
}

void CAVGSession::AudioLogic_OnDetectAudioDataIssue(std::uint32_t kind) {
  OnMain("AudioLogic_OnDetectAudioDataIssue_SafeNotify",
         [this, kind] { session_sink::AudioDataIssue(m_sink, kind); });
}

void CAVGSession::VideoLogic_SendStream(const std::uint8_t* packet, std::uint32_t length) {
  if (packet == nullptr || length < 6) return;
  AVQualityReport::GetInstance()->SetSendPkgStatus(2, 3);
  if (auto proxy = RoomProxy()) proxy->SendStream(packet, length, 0, packet[4], 0);
}

// ---- IMediaEngineSink ----

int CAVGSession::OnMESendData(const std::uint8_t* packet, std::uint32_t length,
                              std::uint32_t value1, std::uint32_t value2) {
  if (packet == nullptr || length < 6) return 0;
  AVObjectPtr<CAVGRoomLogicProxy> proxy = RoomProxy();
  if (!proxy || !proxy->SendStream(packet, length, value1, packet[4], value2)) return 0;
  // What went out, for the quality report: camera channel 0 (kind 2) or 1 (kind 3), any video
  // as the send direction, audio as sent.
  const std::uint8_t kind = packet[4];
  AVQualityReport* report = AVQualityReport::GetInstance();
  if (kind == 2 || kind == 3) report->SetSendPkgStatus(kind == 3 ? 1 : 0, 3);
  if (kind >= 2 && kind <= 7) report->SetAVDirection(1);
  if (kind == 1) report->SetAudioSendFlag(1);
  return 1;
}

int CAVGSession::OnMEEvent(std::int32_t, std::int32_t code, std::int32_t, const void* payload,
                           void*) {
  switch (code) {
    case 13:
      if (payload != nullptr) {
        std::uint64_t id;
        std::memcpy(&id, payload, sizeof id);
        AVLOG(4, kSessionModule, "MediaEngine MEEvt_MemberSpeeking. uin = %llu.",
              static_cast<unsigned long long>(id));
        AsynCheckUserAudio(id);
      }
      break;
    case 14: {
      const std::uint64_t self = AVGAPI_GetSDKUin();
      AVLOG(4, kSessionModule, "MediaEngine MEEvt_SelfSpeeking. uin = %llu.",
            static_cast<unsigned long long>(self));
      AsynCheckUserAudio(self);
      break;
    }
    case 19:
      AVLOG(4, kSessionModule, "MEEvt_AudioDataNull");
      if (auto audio = AudioLogic()) audio->OnDetectAudioDataIssue(0);
      break;
    case 20:
      AVLOG(4, kSessionModule, "MEEvt_AudioDataLess");
      if (auto audio = AudioLogic()) audio->OnDetectAudioDataIssue(1);
      break;
    default:
      break;
  }
  return 0;
}

void CAVGSession::AsynCheckUserAudio(std::uint64_t tinyId) {
  PostAsynCall(m_task.get(), "AsynCheckUserAudio", [this, tinyId] {
    if (auto audio = AudioLogic()) audio->CheckUserAudio(tinyId);
  });
}

int CAVGSession::OnMERecvVideoFrame(std::uint32_t index, std::int32_t format,
                                    const std::uint8_t* data, std::uint32_t width,
                                    std::uint32_t height, std::uint32_t a, std::uint32_t b,
                                    std::uint32_t c) {
  AVObjectPtr<CAVGVideoLogic> video = VideoLogic();
  if (!video) return 0;
  // A decoded picture: the first one's time, channel 0 for 320 x 240 or more (either way up),
  // else channel 1, and the receive direction.
  AVQualityReport* report = AVQualityReport::GetInstance();
  report->SetFirstVideoTime(static_cast<std::uint32_t>(std::time(nullptr)));
  const bool big = (width > 319 && height > 239) || (width > 239 && height > 319);
  report->SetRecvPkgStatus(big ? 0 : 1, 3);
  report->SetAVDirection(2);
  // The renderer reads the engine's frame in place; it never writes it.
  return video->OnVideoFrameDecoded(index, static_cast<std::uint32_t>(format),
                                    const_cast<std::uint8_t*>(data), width, height,
                                    static_cast<std::int32_t>(a), b, c)
             ? 1
             : 0;
}

bool CAVGSession::OnMEQueryParam(std::int32_t* format, std::int32_t*, std::int32_t*) {
  if (format == nullptr) return false;
  *format = 0;  // I420; the size stays the decoder's
  return true;
}

int CAVGSession::OnMEPullMediaPCM(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t) {
  AVObjectPtr<CAVGVideoLogic> video = VideoLogic();
  return video ? video->PullMediaPCM() : 0;
}

void CAVGSession::OnSendFirstVideoPkgToDec(std::int32_t, std::int32_t, const std::uint8_t*,
                                           std::uint32_t, std::int32_t dataType) {
  if (auto node = GetAVNodeRecord()) {
    node->RecordNodeInfo(20000, 20200, static_cast<std::uint64_t>(dataType), 0);
  }
}

void CAVGSession::OnDecodeFirstVideoFrame(std::int32_t, std::int32_t result) {
  if (auto node = GetAVNodeRecord()) {
    node->RecordNodeInfo(20000, 20300, static_cast<std::uint64_t>(result), 0);
  }
}

bool CAVGSession::OnMEVideoFastCtrl(std::uint32_t index, std::uint32_t value, const void* report) {
  const auto* request = static_cast<const std::uint32_t*>(report);
  if (request == nullptr || m_scene.load() != 4) return false;
  std::uint64_t tinyId = 0;
  if (auto video = VideoLogic()) tinyId = video->GetTinyIdByIndex(index);
  ICoreRoomLogic* raw = nullptr;
  if (!QueryCoreRoomLogic(&raw)) return true;
  AVObjectPtr<ICoreRoomLogic> logic;
  logic.Adopt(raw);
  tagVideoFastCtrl record;
  record.optType = request[0];
  if (record.optType == 1) {
    record.vfuCnt = 1;
    record.vfu[0] = {tinyId, value, request[2], request[3], request[4]};
  } else if (record.optType == 2) {
    std::uint32_t count = request[5];
    if (count > tagVideoFastCtrl::kMaxDpb) {
      AVLOG(1, kSessionModule, "OnMEVideoFastCtrl: %u buffer entries, %u kept", count,
            tagVideoFastCtrl::kMaxDpb);
      count = tagVideoFastCtrl::kMaxDpb;
    }
    record.dpbCount = count;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t* e = request + 6 + 3 * i;
      record.dpbs[i] = {tinyId, value, e[0], e[1], e[2]};
    }
  }
  logic->SendVideoFastCtrl(record);
  return true;
}

void CAVGSession::RoomLogic_OnHelloBegin(ICoreRoomLogic* logic, tagHelloSend* send) {
  if (send == nullptr) return;
  AVObjectPtr<CAVGSession> keep;
  keep.Assign(this);
  // 1. Time and CPU from the SDK (all 0 without a sink).
  std::uint32_t timeMs = 0;
  std::uint16_t app = 0, sys = 0;
  session_sink::QueryCpuRate(m_sink, &timeMs, &app, &sys);
  send->dwTimeEnd = timeMs;
  send->dwReservedA0 = 0;
  send->wExeCpuRate = app;
  send->wSysCpuRate = sys;
  m_qualityStats.AddHelloCpu(app, sys);
  AVGQualityStatistics* stats = nullptr;
  if (!AVGQualityStatistics::GetInstance(&stats)) stats = nullptr;
  if (stats != nullptr && app != 0 && sys != 0 && stats->GetRoomState() >= 2) {
    stats->Modify([&](tagQualityStatRecord& r) {
      r.session.ddwCpuAppSum += app;
      r.session.ddwCpuSysSum += sys;
      ++r.session.dwCpuSamples;
    });
  }
  // 2, 3. The flag part from the logics.
  tagHelloFlagInputs in;
  tagDurationInputs durations;
  AVObjectPtr<CAVGVideoLogic> video = VideoLogic();
  if (video) {
    in.bVideoLogic = true;
    in.bEncStarted = video->IsVideoEncStarted();
    in.nSrcType = video->GetVideoSrcType();
    in.nSubEncEnabled = video->GetSubEncodeEnabled();
    video->GetSubFlowCtrlState(&in.nSubFlowCtrlState);
  }
  if (logic != nullptr) {
    in.bRoomLogic = true;
    in.bShareRight = logic->IsShareRight();
  }
  AVObjectPtr<CAVGAudioLogic> audio = AudioLogic();
  if (audio) {
    in.bAudioLogic = true;
    in.bRecording = audio->IsRecording();
    durations.bPlaying = audio->IsPlaying();
  }
  const std::uint32_t micState = CSessionQualityStats::FillHelloFlags(send, in);
  send->stAudioReportState.dwMicStatus = micState;
  // 2d, 2e. The video report state and the decoders' average frame rates.
  if (video) {
    tagVideoStatEx statEx;
    video->GetStatEx(&statEx);
    CSessionQualityStats::FillVideoReportState(statEx, &send->stVideoReportState);
    if (auto report = GetAVQualityReport()) {
      SessionEncodeReportSink sink(std::move(report));
      CSessionQualityStats::EndReportVideoStat(send->stVideoReportState, &sink);
    }
    MEVideoRecvSummary detail;
    std::uint32_t bigFps = 0, smallFps = 0;
    video->GetRecvVideoStatDetail(&detail, &bigFps, &smallFps);
    send->dwAvgBigFrameRate = bigFps;
    send->dwAvgSmallFrameRate = smallFps;
  }
  // 3. The audio record: the hello's audio report state, the cycle's bits and histograms.
  tagAVGRoomStat room;
  const bool haveRoom = logic != nullptr && logic->GetRoomStat(&room);
  if (audio) {
    MEAudioStat stat;
    audio->GetAudioStat(&stat, true);
    CSessionQualityStats::FillAudioReportState(stat, micState, &send->stAudioReportState);
    const tagAudioReportState& a = send->stAudioReportState;
    const std::uint64_t encodeBits = std::uint64_t{a.dwEncBr} * 2000;
    const std::uint64_t recvBits = std::uint64_t{a.dwBytes} * 2000;
    auto node = GetAVNodeReportStats();
    if (node) node->AddAudioBits(encodeBits, recvBits);
    if (stats != nullptr) {
      stats->AddAudioSample(static_cast<std::int64_t>(encodeBits),
                            static_cast<std::int64_t>(recvBits));
      AVLOG(2, kSessionModule, "endreport:m_audioAvgencBitrate+%llu",
            static_cast<unsigned long long>(a.dwEncBr));
    }
    const bool selfMicOn = node && node->GetMediaFlag(0);
    const bool otherMicOn = node && node->GetMediaFlag(2);
    m_qualityStats.UpdateAudioStat(stats, a.dwEncPktBr, a.dwBytes, a.dwJitter, a.dwQuality0,
                                   a.dwDelay, selfMicOn, otherMicOn);
    if (haveRoom && in.bVideoLogic) CSessionQualityStats::UpdateAVStat(stats, room);
  }
  // 4. Durations, video and room.
  durations.bRecording = in.bRecording;
  durations.bEncStarted = in.bEncStarted;
  durations.nSrcType = in.nSrcType;
  durations.nSubEncEnabled = in.nSubEncEnabled;
  CSessionQualityStats::UpdateDurations(stats, durations);
  AVGQuality_UpdateVideoStat(stats);
  m_qualityStats.UpdateRoomStat(stats, logic != nullptr ? logic->GetUserCount() : 0,
                                haveRoom ? &room : nullptr);
  if (stats != nullptr) stats->Release();
}

void CAVGSession::AVGQuality_UpdateVideoStat() {
  AVGQualityStatistics* stats = nullptr;
  if (!AVGQualityStatistics::GetInstance(&stats)) stats = nullptr;
  AVGQuality_UpdateVideoStat(stats);
  if (stats != nullptr) stats->Release();
}

void CAVGSession::AVGQuality_UpdateVideoStat(AVGQualityStatistics* stats) {
  AVObjectPtr<CAVGVideoLogic> video = VideoLogic();
  if (!video) {
    AVLOG(1, kSessionModule, "failed to get videoLogic");
    return;
  }
  tagSessionVideoFigures v;
  v.bEncStarted = video->IsVideoEncStarted();
  video->GetVideoStat(&v.send, nullptr, nullptr);
  tagVideoStatEx statEx;
  video->GetStatEx(&statEx);
  v.big = statEx.send[0].stat;
  v.small = statEx.send[1].stat;
  std::uint32_t fps = 0, size2 = 0, size1 = 0, count = 0;
  video->GetRecvVideoStatSummary(&v.recvSummary, &fps, &size2, &size1, &count);
  video->GetSubVideoStat(&v.subSend, &v.subRecv);
  CSessionQualityStats::UpdateVideoStat(stats, v);
}

void CAVGSession::AVGQuality_SetAudioStat() {
  AVGQualityStatistics* stats = nullptr;
  if (!AVGQualityStatistics::GetInstance(&stats)) stats = nullptr;
  std::uint32_t big = 0, small = 0;
  GetAudioBreakNum(&big, &small);
  std::uint64_t words[3] = {0, 0, 0};
  AVObjectPtr<IMultiMediaEngine> engine = Engine();
  const bool levels =
      engine && engine->GetQualityLevelWords(false, &words[0], &words[1], &words[2]);
  CSessionQualityStats::SetAudioStat(stats, big, small, levels ? words : nullptr);
  if (stats != nullptr) stats->Release();
}

void CAVGSession::AVGQuality_SetVideoStat() {
  AVObjectPtr<IMultiMediaEngine> engine = Engine();
  if (!engine) return;
  std::uint64_t words[3] = {0, 0, 0};
  std::uint64_t block[4] = {0, 0, 0, 0};
  engine->GetQualityLevelWords(true, &words[0], &words[1], &words[2]);
  engine->GetVideoQualityBlock(&block[0], &block[1], &block[2], &block[3]);
  AVGQualityStatistics* stats = nullptr;
  if (!AVGQualityStatistics::GetInstance(&stats)) stats = nullptr;
  CSessionQualityStats::SetVideoStat(stats, words[0], words[1], block[0], block[1]);
  if (stats != nullptr) stats->Release();
}

bool CAVGSession::GetQualityReport(brisa::quality::report_VER195::main_quality_report* report,
                                   const std::uint32_t values[4]) {
  AVObjectPtr<IMultiMediaEngine> engine = Engine();
  if (report == nullptr || !VideoLogic() || !engine) return false;
  const std::uint32_t zero[4] = {0, 0, 0, 0};
  if (values == nullptr) values = zero;
  engine->FillQualityReport(0, report, values);
  if (GetAVQualityReport()) {
    AVQualityReport* quality = AVQualityReport::GetInstance();
    quality->GetQualityReportVideoSendDetail(report->mutable_avg_video_send_detail());
    quality->GetQualityReportAvgVideoEncInfo(report->mutable_avg_video_enc_info());
    quality->GetQualityReportRecvNodeReport(report);
  }
  engine->FillQualityReport(1, report, values);
  GetAudioQuality(report);
  return true;
}

bool CAVGSession::GetAudioQuality(brisa::quality::report_VER195::main_quality_report* report) {
  if (report == nullptr || !Engine()) return false;
  auto* quality = report->mutable_audio_quality();
  auto* stutter = report->mutable_audio_stutter();
  AVGQualityStatistics* stats = nullptr;
  if (!AVGQualityStatistics::GetInstance(&stats)) stats = nullptr;
  std::uint32_t big = 0, small = 0;
  GetAudioBreakNum(&big, &small);
  if (stats != nullptr) {
    stats->Modify([&](tagQualityStatRecord& r) {
      r.session.dwBigBreaks = big;
      r.session.dwSmallBreaks = small;
    });
  }
  const bool done = m_qualityStats.GetAudioQuality(stats, quality, stutter, big, small);
  if (stats != nullptr) stats->Release();
  if (!done) return false;
  if (auto node = GetAVNodeReportStats()) {
    std::int64_t encodeMs = 0, decodeMs = 0;
    node->GetAudioTime(&encodeMs, &decodeMs);
    stutter->set_value3(static_cast<std::uint32_t>(encodeMs));
    stutter->set_value4(static_cast<std::uint32_t>(decodeMs));
    AVLOG(2, kSessionModule,
          "GetAudioTime, ddwAudioTrueEncodeTime = %lld, ddwAudioTrueDecodeTime = %lld. ",
          static_cast<long long>(encodeMs), static_cast<long long>(decodeMs));
  }
  return true;
}

}  // namespace morvane::av
