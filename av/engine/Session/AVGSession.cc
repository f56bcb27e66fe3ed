/*
 * Builds, hands out and tears down the room proxy, the two media logics and the media engine of a
 * session, and drives entering, switching and leaving a room. Request and Accept adopt a new
 * proxy, set the room state and move to the task thread, where the option is filled from the
 * engine and the logics before the room logic is called. Leaving is asynchronous: Close hands the
 * media side to the teardown worker and asks the proxy to quit, and the proxy is dropped when a
 * quit adapter brings the answer. An engine must exist, normally from InitAV, before a room
 * request can go through, because FillRequestInfo fails without one.
 */
#include "av/engine/Session/AVGSession.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

#include "MediaEngine/include/CNetTrafficStatistics.h"
#include "MediaEngine/include/LogWriter.h"
#include "MediaEngine/include/StatRecords.h"
#include "av/engine/AvengineSettings.h"
#include "av/engine/Include/AVGEnvParam.h"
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
#include "av/engine/Session/AVGSessionDetail.h"
#include "av/engine/Session/AVGTeardown.h"
#include "avbase/common/BIBundle.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/Clock.h"
#include "proto/mediaengine/quality_report_VER195.pb.h"

namespace morvane::av {

namespace {

// The access type of a request option by the traffic statistics' network type (0 to 13).
constexpr std::uint8_t kAccessTypeByNetType[14] = {0, 1, 3, 3, 3, 3, 3, 3, 2, 2, 2, 4, 4, 4};

}  // namespace

// The quit answer of one proxy: the current room's or the original room's.
class CAVGSession::QuitAdapter final : public IAVGRoomQuitCallback {
 public:
  explicit QuitAdapter(CAVGSession* host) : m_host(host) {}
  void OnQuitCallback(std::int32_t eResult, tagCsCmdDataReply*, std::uint32_t roomId) override {
    // Passes itself along so that OnQuit can tell which of the two rooms answered. An answer that
    // comes after the session is gone finds no host and is dropped.
    if (AVObjectPtr<CAVGSession> host = m_host.Lock()) host->OnQuit(this, eResult, roomId);
  }

 private:
  // Weak because the session holds a reference to the adapter until its destructor; a strong
  // pointer back would keep both alive forever.
  AVWeakPtr<CAVGSession> m_host;
};

// Forwards the audio logic's notifications to the session while it still exists. The audio logic
// gets this object instead of the session, so a late device or speaker callback cannot reach a
// destroyed one.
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

// Same weak forwarding for the video logic: a packet handed over after the session has gone is
// dropped.
class CAVGSession::VideoSinkAdapter final : public IVideoSink {
 public:
  explicit VideoSinkAdapter(CAVGSession* host) : m_host(host) {}
  void VideoLogic_SendStream(const std::uint8_t* packet, std::uint32_t length) override {
    if (auto host = m_host.Lock()) host->VideoLogic_SendStream(packet, length);
  }

 private:
  AVWeakPtr<CAVGSession> m_host;
};

// The adapters and the session proxy are created here with a reference the session owns; the
// destructor gives those references back with Release.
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
  // Nobody else can hold the session now: what a close left is torn down here.
  ClosedAV av = TakeAV();
  // Does nothing when CloseAV has already taken the media side; otherwise the teardown runs here,
  // on the destroying thread.
  DestroyAV(&av);
  m_pSessionProxy->Clear();
  AVObjectPtr<CAVGRoomLogicProxy> room, original;
  {
    // The proxies are moved out under the lock and destroyed after it, since Destroy calls into
    // other objects. The adapters are released last because the logics and proxies torn down above
    // were given pointers to them.
    std::lock_guard<std::mutex> g(m_sessionLock);
    room = std::move(m_roomProxy);
    original = std::move(m_originalProxy);
  }
  if (room) room->Destroy();
  if (original) original->Destroy();
  AVLOG(1, session_detail::kSessionModule, "CAVGSession::~CAVGSession");
  m_pSessionProxy->Release();
  m_pRoomQuit->Release();
  m_pOriginalQuit->Release();
  m_pRoomSink->Release();
  m_pAudioSink->Release();
  m_pVideoSink->Release();
}

// ---- plain settings ----

std::u16string CAVGSession::GetDataDir() {
  // The null check matters: building a string from a null pointer is undefined, so a missing
  // directory becomes an empty string.
  xp::strutf16 dir = AVGAPI_GetSDKDataDir();
  return dir.data() != nullptr ? std::u16string(dir.data(), dir.length()) : std::u16string();
}

void CAVGSession::SetAudioCategory(std::int32_t category, std::int32_t flag) {
  AVLOG(1, session_detail::kSessionModule, "SetAudioCategory %d SetAudioCategoryFlag %d", category,
        flag);
  // Stored for the next engine; a running engine hears of a new category through
  // ChangeAudioCategory.
  m_audioCategory = category;
  m_categoryFlag = flag;
}

// Stores the raw category but gives the engine the mapped one: category 1 with flag 1 goes out as
// 3, while m_audioCategory stays 1 so that GetAudioCategory can map it again. Scene and role type
// play no part here. Without an engine the value just waits for MakeEngine.
void CAVGSession::ChangeAudioCategory(std::int32_t category) {
  m_audioCategory = category;
  std::int32_t used = category;
  if (category == 1 && m_categoryFlag.load() == 1) {
    AVLOG(1, session_detail::kSessionModule, "GetAudioCategory return 3");
    used = 3;
  } else {
    AVLOG(1, session_detail::kSessionModule, "GetAudioCategory return m_nAudioCategory");
  }
  if (auto engine = Engine()) engine->ChangeAudioCategory(static_cast<std::uint32_t>(used));
}

// Works out the category in two steps, and the scene has the last word. First, category 1 with
// flag 1 becomes 3. Then scene 3 replaces the value by role type: 1 to 3 give 6, 5 gives 5, 4 and
// 6 give 7, and other roles keep the first result. Scene 4 forces 0. So category 1, flag 1, scene
// 3, role 5 goes 1, 3, 5.
std::uint32_t CAVGSession::GetAudioCategory() {
  std::int32_t value = m_audioCategory.load();
  if (value == 1 && m_categoryFlag.load() == 1) {
    AVLOG(1, session_detail::kSessionModule, "GetAudioCategory return 3");
    value = 3;
  } else {
    AVLOG(4, session_detail::kSessionModule, "GetAudioCategory return m_nAudioCategory");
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
    // Overrides the flag mapping as well: category 1 with flag 1 still ends as 0 in this scene.
    value = 0;
  }
  AVLOG(1, session_detail::kSessionModule, "Adjusted audioCategory: %d", value);
  return static_cast<std::uint32_t>(value);
}

// Keeps a private copy of the parameters and passes them to the current room logic if there is
// one. Null clears them, which is how Close uses it. Without a room the copy waits until
// StartRequest hands it to the next one.
bool CAVGSession::SetUDTParam(const tagSpeciUDTParam* param) {
  std::unique_ptr<tagSpeciUDTParam> copy;
  if (param != nullptr) copy = std::make_unique<tagSpeciUDTParam>(*param);
  {
    std::lock_guard<std::mutex> g(m_sessionLock);
    m_udtParam = std::move(copy);
    // The stored copy may be replaced by another thread once the lock is released, so the call
    // below works on a second copy of its own.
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
  AVLOG(4, session_detail::kSessionModule, "SetIsDegreeFixed m_bIsDegreeFixed=%d isDegreeFixed= %d",
        m_degreeFixed.load() ? 1 : 0, fixed ? 1 : 0);
  m_degreeFixed = fixed;
}

void CAVGSession::SetTorvelScene(std::int32_t scene) {
  AVLOG(1, session_detail::kSessionModule, "SetTorvelScene m_nTorvelScene=%d torvelScheme= %d",
        m_scene.load(), scene);
  // Just stored: MakeEngine passes the scene to the engine, and AsynRequest sends it with the room
  // request.
  m_scene = scene;
}

void CAVGSession::SetBackGroundMusicMode(std::int32_t mode) {
  AVLOG(1, session_detail::kSessionModule,
        "SetBackGroundMusicMode m_nBackGroundMusicMode=%d torvelScheme= %d", m_bgmMode.load(),
        mode);
  m_bgmMode = mode;
}

void CAVGSession::SetTorvelRoleType(std::int32_t roleType) {
  AVLOG(1, session_detail::kSessionModule,
        "SetTorvelRoleType m_nTorvelRoleType=%d torvelRoleType= %d", m_roleType.load(), roleType);
  m_roleType = roleType;
  // Unlike the scene, the role type also goes to a running engine at once; MakeEngine repeats it
  // for a new one.
  if (auto engine = Engine()) engine->SetTorvelRoleType(roleType);
}

bool CAVGSession::CreateSession(IAVGSessionSink* sink) {
  AVLOG(1, session_detail::kSessionModule, "CreateSession");
  // The reference keeps the sink object alive for as long as the raw m_sink is used. With no
  // object to hold, m_sink stays null, and the call still returns true.
  m_sinkRef.Assign(session_sink::AsObject(sink));
  m_sink = m_sinkRef ? sink : nullptr;
  return true;
}

// ---- members under their locks ----

AVObjectPtr<CAVGRoomLogicProxy> CAVGSession::RoomProxy() {
  // Returns a counted copy, so the caller can use the proxy after the lock is released even if a
  // quit or a switch replaces the member meanwhile. The three getters below work the same way.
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

// On success the caller owns a reference and must release it. The output is cleared first, so
// after a failure for want of a proxy it reads null.
bool CAVGSession::QueryCoreRoomLogic(ICoreRoomLogic** out) {
  if (out == nullptr) return false;
  *out = nullptr;
  AVObjectPtr<CAVGRoomLogicProxy> proxy = RoomProxy();
  if (!proxy) {
    AVLOG(1, session_detail::kSessionModule, "m_pRoomLogicProxy is NULL");
    return false;
  }
  return proxy->QueryCoreRoomLogic(out);
}

namespace {
// The logic under its lock, made on first use (kept only when `start` takes it); the caller's
// reference.
template <typename Logic, typename Start>
bool GetOrMakeLogic(std::mutex& lock, AVObjectPtr<Logic>& member, bool mayMake, Start start,
                    Logic** out) {
  if (out == nullptr) return false;
  *out = nullptr;
  // Held through creation and start, so two threads asking at once get the same logic instead of
  // making two.
  std::lock_guard<std::mutex> g(lock);
  if (!member) {
    // An existing logic is still handed out when making one is not allowed; the flag just blocks
    // creation.
    if (!mayMake) return false;
    AVObjectPtr<Logic> logic;
    logic.Adopt(new Logic());
    // A logic that fails to start is destroyed and the member stays empty, so the next call tries
    // again from the beginning.
    if (!start(logic.Get())) {
      logic->Destroy();
      return false;
    }
    member = std::move(logic);
  }
  // An existing logic comes straight here without being started again, which is why ResetAV has to
  // restart the logics itself.
  return HandOutRef(member, out);
}
}  // namespace

bool CAVGSession::GetCoreAudioLogic(CAVGAudioLogic** out) {
  // The start step calls Engine(), which takes the engine lock while the audio lock is held. Code
  // holding the engine lock must therefore not ask for the audio logic, or the two could deadlock;
  // the video logic below has the same order.
  return GetOrMakeLogic(
      m_audioLock, m_audio, !m_avClosed.load(),
      [&](CAVGAudioLogic* l) { return l->Init(Engine().Get(), m_pSessionProxy, m_pAudioSink); },
      out);
}

// Hands out what exists and does not create a logic, so a caller can look without bringing the
// audio side to life.
bool CAVGSession::QueryCoreAudioLogic(CAVGAudioLogic** out) {
  return HandOutRef(AudioLogic(), out);
}

bool CAVGSession::GetCoreVideoLogic(CAVGVideoLogic** out) {
  return GetOrMakeLogic(
      m_videoLock, m_video, !m_avClosed.load(),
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
  // Category, degree flag and music mode are read once, at creation. SetIsDegreeFixed and
  // SetBackGroundMusicMode just store their values, so a later change does not touch the engine
  // made here.
  if (!CreateMultiMediaEngine(GetDataDir(), &created, GetAudioCategory(), m_degreeFixed.load(),
                              false, m_bgmMode.load()) ||
      created == nullptr) {
    AVLOG(1, session_detail::kSessionModule, "CreateMultiMediaEngine failed");
    return engine;
  }
  // Takes over the reference that came with creation; the member below adds its own, and the
  // returned pointer carries one for the caller.
  engine.Adopt(created);
  {
    std::lock_guard<std::mutex> g(m_engineLock);
    m_engine = engine;
  }
  // From here on the engine reports to this session, so the sink has to be cleared before the
  // session goes; DestroyAV and ResetAV both do that.
  engine->SetSink(this);
  engine->SetSelfUin(AVGAPI_GetSDKUin());
  engine->SetTorvelScene(m_scene.load());
  engine->SetTorvelRoleType(m_roleType.load());
  auto report = GetAVQualityReport();
  engine->SetReportCallback(report.get());
  return engine;
}

void CAVGSession::ResetAV() {
  AVLOG(1, session_detail::kSessionModule, "ResetAV.");
  AVObjectPtr<CAVGAudioLogic> audio;
  AVObjectPtr<CAVGVideoLogic> video;
  {
    CAVGAudioLogic* a = nullptr;
    // May create a missing logic on the old engine; it is then reset and started on the new one
    // like an existing logic. After a close nothing is made and the pointer stays empty.
    if (GetCoreAudioLogic(&a)) audio.Adopt(a);
    CAVGVideoLogic* v = nullptr;
    if (GetCoreVideoLogic(&v)) video.Adopt(v);
  }
  if (audio) audio->ResetState();
  if (video) video->ResetState();
  AVObjectPtr<IMultiMediaEngine> old;
  {
    std::lock_guard<std::mutex> g(m_engineLock);
    // Moved out under the lock but held in the local until the method returns, so this reference
    // to the old engine outlives the logics' move to the new one.
    old = std::move(m_engine);
  }
  if (old) {
    // Cuts the old engine off first, so that it no longer reports to the session next to its
    // successor.
    old->SetSink(nullptr);
    old->SetReportCallback(nullptr);
  }
  AVObjectPtr<IMultiMediaEngine> engine = MakeEngine();
  if (!engine) return;
  // Called directly because GetCoreAudioLogic would return the existing logic without giving it
  // the new engine.
  if (audio) audio->Init(engine.Get(), m_pSessionProxy, m_pAudioSink);
  if (video) video->Create(engine.Get(), m_pSessionProxy, m_pVideoSink);
}

void CAVGSession::InitAV() {
  // Must come before the logics are asked for: while the flag is set, GetCoreAudioLogic and
  // GetCoreVideoLogic refuse to make one.
  m_avClosed.store(false);
  // With an engine already present the call ends here, so repeated calls do not build a second
  // one.
  if (Engine()) return;
  if (!MakeEngine()) return;
  CAVGAudioLogic* audio = nullptr;
  // The logics are made for their side effect: the members keep them, so the references handed out
  // are released at once. The video logic is attempted only after the audio logic is available.
  if (GetCoreAudioLogic(&audio)) {
    audio->Release();
    CAVGVideoLogic* video = nullptr;
    if (GetCoreVideoLogic(&video)) video->Release();
  }
}

CAVGSession::ClosedAV CAVGSession::TakeAV() {
  // Set before the members are emptied. In the other order, a callback arriving between the two
  // steps could create a fresh logic that this close no longer collects.
  m_avClosed.store(true);
  ClosedAV av;
  {
    // The three locks are taken one after another, not nested, so this cannot clash with the
    // audio-then-engine order used when a logic is created.
    std::lock_guard<std::mutex> g(m_audioLock);
    av.audio = std::move(m_audio);
  }
  {
    std::lock_guard<std::mutex> g(m_videoLock);
    av.video = std::move(m_video);
  }
  {
    std::lock_guard<std::mutex> g(m_engineLock);
    av.engine = std::move(m_engine);
  }
  return av;
}

void CAVGSession::DestroyAV(ClosedAV* av) {
  // An empty set is normal: the destructor comes here after a CloseAV that already took
  // everything.
  if (!av->audio && !av->video && !av->engine) return;
  if (av->audio) {
    AVLOG(1, session_detail::kSessionModule, "Close Audio.");
    av->audio->Destroy();
  }
  if (av->video) av->video->Destroy();
  if (av->engine) {
    // Detached after the logics are destroyed and before the reference is dropped. If someone else
    // still holds the engine, it lives on but no longer calls into the session.
    av->engine->SetSink(nullptr);
    av->engine->SetReportCallback(nullptr);
  }
  av->audio.Reset();
  av->video.Reset();
  // Mostly the last reference: the engine's own teardown runs here.
  av->engine.Reset();
  AVLOG(1, session_detail::kSessionModule, "CloseAV done.");
}

void CAVGSession::CloseAV() {
  AVLOG(1, session_detail::kSessionModule, "CloseAV.");
  // Shared so that copies of the task refer to one set of objects, which DestroyAV then empties.
  auto av = std::make_shared<ClosedAV>(TakeAV());
  // A second close finds nothing to take and starts no further teardown.
  if (!av->audio && !av->video && !av->engine) return;
  AVLOG(1, session_detail::kSessionModule, "CloseAV: teardown handed over.");
  // The engine and its decoders report to this session until the logics are destroyed: the
  // session stays until then, and its reference goes back to the main thread, where its other
  // owners let it go.
  AVObjectPtr<CAVGSession> self(this);
  CAVGTeardown::Instance().Run(
      "a closed session's audio, video and media engine", [av, self]() mutable {
        DestroyAV(av.get());
        CAVGTeardown::Instance().ToMain([self]() mutable { self.Reset(); });
        self.Reset();
      });
}

std::uint32_t CAVGSession::GetAudioInitResult() {
  MEAudioStatus status;
  AVObjectPtr<IMultiMediaEngine> engine = Engine();
  // Also 0 when there is no engine or it gives no status, so a caller cannot tell these cases from
  // a result of 0.
  return engine && engine->GetAudioStatus(&status) ? status.initResult : 0;
}

std::uint32_t CAVGSession::GetAudioFecResult() {
  MEAudioStatus status;
  AVObjectPtr<IMultiMediaEngine> engine = Engine();
  return engine && engine->GetAudioStatus(&status) ? status.fecResult : 0;
}

// Without an engine or a status both outputs keep what the caller put in them, so they should be
// set beforehand. Either pointer may be null.
void CAVGSession::GetAudioBreakNum(std::uint32_t* big, std::uint32_t* small) {
  MEAudioStatus status;
  AVObjectPtr<IMultiMediaEngine> engine = Engine();
  if (!engine || !engine->GetAudioStatus(&status)) return;
  if (big != nullptr) *big = status.bigBreaks;
  if (small != nullptr) *small = status.smallBreaks;
}

// Fills a request option from the engine, the network type, both logics and the room logic. It
// fails just for a null option or a missing engine; a logic that cannot be had leaves its part out
// and the result is still true.
bool CAVGSession::FillRequestInfo(tagAVGAbilityOption* option) {
  AVObjectPtr<IMultiMediaEngine> engine = Engine();
  if (option == nullptr || !engine) return false;
  MEEngineAbility ability;
  engine->InitEngineAbility(&ability);
  const std::int32_t netType = CNetTrafficStatistics::Instance()->GetApnType();
  // The range check keeps the table index valid: network type 9 gives access type 2, while -1 or
  // 14 gives 0.
  option->stGeneral.cPeer = netType >= 0 && netType < 14 ? kAccessTypeByNetType[netType] : 0;
  // Added with OR, so flags the caller has already set survive.
  option->dwFlags |= 0x1000 | 0x0001;
  option->stGeneral.cClientType = AVGAPI_GetSDKType();
  option->stGeneral.strOS = "windows";
  option->stGeneral.dwDevice = 0;
  option->stGeneral.dwGeneralRoleType = static_cast<std::uint32_t>(m_roleType.load());
  CAVGAudioLogic* audio = nullptr;
  // This can create the logic when none exists yet, unless the session is closed.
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
  // Returns an empty pointer when Create fails, so callers check the pointer and need no separate
  // result.
  AVObjectPtr<CAVGRoomLogicProxy> proxy;
  proxy.Adopt(new CAVGRoomLogicProxy());
  if (!proxy->Create(roomId, servers, serverCount, auth, authLength, m_pSessionProxy,
                     m_pRoomSink)) {
    proxy.Reset();
  }
  return proxy;
}

// Common last step of Request and SwitchRoom: prepares the room logic on the calling thread, then
// passes the rest to the task thread. The proxy must already be the current one, because
// AsynRequest looks the logic up again through the session.
void CAVGSession::StartRequest(CAVGRoomLogicProxy* proxy, ICoreRoomLogic* logic,
                               tagAVGAbilityOption* option, IAVGRoomRequestCallback* callback,
                               std::uint32_t value1, std::uint32_t value2, std::uint32_t groupId) {
  proxy->SaveAVGAbilityOption(option);
  logic->SetGroupID(groupId);
  std::unique_ptr<tagSpeciUDTParam> udt;
  {
    std::lock_guard<std::mutex> g(m_sessionLock);
    // Copied under the lock, so that SetUDTParam on another thread cannot free the parameters
    // during the call below.
    if (m_udtParam) udt = std::make_unique<tagSpeciUDTParam>(*m_udtParam);
  }
  logic->SetUDTParam(udt.get());
  // Set before the request is posted: AsynRequest gives up unless it finds state 1.
  logic->SetRoomState(1);
  AsynRequest(TagObjPtr<tagAVGAbilityOption>(option),
              AVObjectPtr<IAVGRoomRequestCallback>(callback), value1, value2);
}

bool CAVGSession::AdoptNewRoom(std::uint32_t roomId, const tagCsServerEntry* servers,
                               std::uint32_t serverCount, tagAVGAbilityOption* option,
                               const std::uint8_t* auth, std::uint32_t authLength,
                               AVObjectPtr<CAVGRoomLogicProxy>* proxy,
                               AVObjectPtr<ICoreRoomLogic>* logic) {
  // A cheap early exit that avoids building a proxy for nothing; the check that counts is the one
  // under the lock further down.
  if (RoomProxy()) return false;
  *proxy = MakeProxy(roomId, servers, serverCount, auth, authLength);
  if (!*proxy) return false;
  {
    ICoreRoomLogic* raw = nullptr;
    (*proxy)->QueryCoreRoomLogic(&raw);
    // When the proxy has no logic the pointer stays null, and the test below turns that into a
    // failure.
    logic->Adopt(raw);
  }
  if (option == nullptr || !*logic) {
    // A room that never started is not kept: the next Request or Accept may start afresh.
    (*proxy)->Destroy();
    return false;
  }
  std::lock_guard<std::mutex> g(m_sessionLock);
  // Another thread may have adopted a room while this proxy was being built, so the test is
  // repeated in the same locked step as the assignment. The first one in wins and the later proxy
  // is destroyed.
  if (m_roomProxy) {
    (*proxy)->Destroy();
    return false;
  }
  m_roomProxy = *proxy;
  return true;
}

// True means the request is on its way, not that the room was entered; the outcome comes through
// the callback. False means a room is already current or the new one could not be set up, and the
// callback is not called.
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
  // State 2 marks an accepted room, as 1 marks a requested one; AsynAccept checks for it before
  // going on.
  logic->SetRoomState(2);
  AsynAccept(TagObjPtr<tagAVGAbilityOption>(option), AVObjectPtr<IAVGRoomAcceptCallback>(callback));
  return true;
}

void CAVGSession::AsynAccept(TagObjPtr<tagAVGAbilityOption> option,
                             AVObjectPtr<IAVGRoomAcceptCallback> callback) {
  // Called on another thread, the method posts itself to the task thread and returns; there the
  // test fails and the body runs. Without a task it runs at once on the caller's thread.
  if (m_task && m_task->GetThreadId() != xpthread_selfid()) {
    // The task captures a plain pointer to the session and relies on DetachAsynCalls in the
    // destructor to drop calls still queued. Option and callback travel in counted pointers.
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
  // The room may have been closed or have changed state while the call was queued, so a stale
  // accept stops here.
  if (!logic || logic->GetRoomState() != 2) return;
  bool ok = FillRequestInfo(option.Get());
  if (!ok) AVLOG(1, session_detail::kSessionModule, "AsynAccept: FillRequestInfo failed");
  // The room logic is not asked when the option could not be filled; both failures share the -2
  // answer below.
  ok = ok && logic->Accept(m_videoRecvMode.load(), option.Get(), callback.Get());
  if (!ok && callback) {
    logic->Accept_AsynCallback(callback.Get(), -2, 1, nullptr, logic->GetRoomID(), nullptr, 0,
                               nullptr);
  }
}

void CAVGSession::AsynRequest(TagObjPtr<tagAVGAbilityOption> option,
                              AVObjectPtr<IAVGRoomRequestCallback> callback, std::uint32_t value1,
                              std::uint32_t value2) {
  // Same hop to the task thread as in AsynAccept.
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
  // State 1 was set by StartRequest; any other state means the room has moved on and the request
  // is out of date.
  if (!logic || logic->GetRoomState() != 1) return;
  bool ok = FillRequestInfo(option.Get());
  if (!ok) AVLOG(1, session_detail::kSessionModule, "AsynRequest: FillRequestInfo failed");
  ok = ok && logic->Request(m_protobufMode.load(), option.Get(), callback.Get(), value1, value2,
                            static_cast<std::uint32_t>(m_scene.load()));
  // A request that could not be sent is answered through the room logic with -2, so the caller
  // hears of the failure by the same path as of a real answer.
  if (!ok && callback) {
    logic->Request_AsynCallback(callback.Get(), -2, 1, nullptr, 0, 0, 0, nullptr, {});
  }
}

bool CAVGSession::SwitchRoom(std::uint32_t roomId, const tagCsServerEntry* servers,
                             std::uint32_t serverCount, tagAVGAbilityOption* option,
                             const std::uint8_t* auth, std::uint32_t authLength,
                             IAVGRoomRequestCallback* callback, std::uint32_t value1,
                             std::uint32_t value2, std::uint32_t groupId) {
  // The new room is built and checked before the old one is touched, so a failure up to the swap
  // leaves the current room running.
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
    // Both assignments happen under one lock, so other threads see either the old room or the new
    // one and no gap between them. The old proxy is kept as the original until its quit answer
    // arrives. Without a previous room the switch amounts to a plain request.
    original = std::move(m_roomProxy);
    m_roomProxy = proxy;
    if (original) m_originalProxy = original;
  }
  if (original) {
    // The old room's events no longer reach the session; it quits through its own adapter.
    original->ClearRoomSink();
    // With this adapter the answer ends in OnOrinalRoomQuitCallback, which leaves the new current
    // room and the stored quit callback alone.
    original->Close(0, m_pOriginalQuit);
    // The engine and the logics carry on into the new room, so just their state about the old
    // room's members is cleared.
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
  AVLOG(1, session_detail::kSessionModule, "CloseSession");
  AVObjectPtr<CAVGRoomLogicProxy> proxy;
  {
    std::lock_guard<std::mutex> g(m_sessionLock);
    // Stored before the proxy is asked to quit, so that the answer finds the callback whenever it
    // comes.
    m_quitCallback.Assign(callback);
    proxy = m_roomProxy;
  }
  SetUDTParam(nullptr);
  // The media side is taken away before the room quits and does not wait for the answer.
  CloseAV();
  if (proxy) {
    // The proxy stays current until OnRoomQuitCallback removes it; until then Request and Accept
    // return false.
    proxy->Close(reason, m_pRoomQuit);
  } else if (callback != nullptr) {
    // No room: the caller still hears its close once.
    AVObjectPtr<IAVGRoomQuitCallback> keep(callback);
    {
      std::lock_guard<std::mutex> g(m_sessionLock);
      // The answer is delivered directly below, so the stored reference is dropped; otherwise a
      // later room quit could raise it a second time.
      m_quitCallback.Reset();
    }
    // Reports the caller's reason as the result and 0 as the room id. On the main thread OnMain
    // runs the function at once, so the callback may fire before Close returns.
    OnMain("RoomQuitCallBack_AsyncFire",
           [keep, reason] { keep->OnQuitCallback(static_cast<std::int32_t>(reason), nullptr, 0); });
  }
  return true;
}

bool CAVGSession::RoomRedirect(std::uint32_t roomId, const tagCsServerEntry* servers,
                               std::uint32_t serverCount, tagAVGAbilityOption* option,
                               const std::uint8_t* auth, std::uint32_t authLength) {
  AVObjectPtr<CAVGRoomLogicProxy> proxy = RoomProxy();
  // Needs a current room; without one the redirect is refused.
  return proxy && proxy->RoomRedirect(roomId, servers, serverCount, option, auth, authLength);
}

void CAVGSession::SetUserListParam(std::uint32_t intervalMs, std::uint32_t failLimit) {
  // Applies to the current room and is not stored, so without a room the values are dropped and a
  // later room does not receive them.
  if (auto proxy = RoomProxy()) proxy->SetUserListParam(intervalMs, failLimit);
}

void CAVGSession::OnQuit(QuitAdapter* adapter, std::int32_t result, std::uint32_t roomId) {
  AVLOG(1, session_detail::kSessionModule, "room quit");
  // Told apart by the adapter's address: the current room quits through m_pRoomQuit, a room left
  // by a switch through the other one.
  if (adapter == m_pRoomQuit) {
    OnRoomQuitCallback(result, roomId);
  } else {
    OnOrinalRoomQuitCallback();
  }
}

void CAVGSession::OnRoomQuitCallback(std::int32_t result, std::uint32_t roomId) {
  AVLOG(1, session_detail::kSessionModule, "room quit");
  AVObjectPtr<CAVGRoomLogicProxy> proxy;
  AVObjectPtr<IAVGRoomQuitCallback> callback;
  {
    std::lock_guard<std::mutex> g(m_sessionLock);
    // Moving both out in one locked step means a repeated answer finds nothing and the callback
    // fires at most once.
    proxy = std::move(m_roomProxy);
    callback = std::move(m_quitCallback);
  }
  if (proxy) proxy->Destroy();
  // Called last and without the lock: the room slot is already empty, so the callback may start a
  // new Request or Accept from inside.
  if (callback) callback->OnQuitCallback(result, nullptr, roomId);
}

void CAVGSession::OnOrinalRoomQuitCallback() {
  AVLOG(1, session_detail::kSessionModule, "orinal room quit");
  AVObjectPtr<CAVGRoomLogicProxy> proxy;
  {
    std::lock_guard<std::mutex> g(m_sessionLock);
    // The end of a switch away from this room: its proxy is destroyed and no callback is raised,
    // since the caller's interest is in the new room's request.
    proxy = std::move(m_originalProxy);
  }
  if (proxy) proxy->Destroy();
}

}  // namespace morvane::av
