/*
 * Runs the life cycle of the process-wide context and hands out the objects it holds. A start
 * passes from the parameter check through the creation of the controls to the start object, whose
 * answer returns through a main-thread wrapper and a weak delegate to `Start_OnComplete`, which
 * settles the state and answers the caller. `SetState` is the hinge: entering 1 builds the
 * controls, entering 0 takes them down, and most getters answer only in state 2. Stopping needs
 * the room state to be 0, so a room must be exited first. Pointers shared between threads are
 * exchanged under a mutex, and the old references are dropped after it is unlocked.
 */
#include "av/client/AVContextImpl.h"

#include <utility>

#include "MediaEngine/include/CNetTrafficStatistics.h"
#include "MediaEngine/include/LogWriter.h"
#include "av/client/AVCallbackOnMainThread.h"
#include "av/client/AVSdkVersionInfo.h"
#include "av/client/AVUtil.h"
#include "av/client/AppLogic/Multi/AVMultiAppLogicImpl.h"
#include "av/client/AvclientSettings.h"
#include "av/client/IMChannel/IMChannel.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/Proxy/AVServices.h"
#include "av/client/Proxy/IAVCoreRoomMultiDelegate.h"
#include "av/client/SorelAppChannelMgr.h"
#include "av/client/SorelLog.h"
#include "av/client/context/AVConfigExtensionImpl.h"
#include "av/client/context/AVContextStartImpl.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "av/client/room_multi/AVRoomMultiInfoImpl.h"
#include "av/engine/Include/AVGEnvParam.h"
#include "avbase/common/AVObjectPtr.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {

constexpr char kContextFile[] = "av_context_impl";
// Lets `Peek` look for the instance without making it; written by `GetInstance` and cleared by the
// destructor.
std::atomic<AVContextImpl*> g_context{nullptr};

// Looks a component up by name. Callers here test the result before use and carry on without a
// part that is absent.
template <typename T>
std::shared_ptr<T> Part(const char* name) {
  return platform::ComponentRegistry::instance().get<T>(name);
}

// Clears the member before releasing the object, so code that runs during the release cannot find
// the old pointer there. A null member is accepted, which makes a repeated call harmless.
template <typename T>
void ReleaseMember(T*& member) {
  T* old = member;
  member = nullptr;
  if (old != nullptr) old->Release();
}

// The match is exact and in lower case; an unknown or empty word gives 0, which lies outside the
// range 1 to 4 that `SetLogLevel` accepts.
std::int32_t LevelFromWord(const std::string& word) {
  if (word == "error") return 1;
  if (word == "info") return 2;
  if (word == "debug") return 3;
  if (word == "verbose") return 4;
  return 0;
}

// Reads leading digits and stops at the first other character: "12ab" gives 12, "ab12" and an
// empty text give 0. A number too large for 64 bits wraps around.
std::uint64_t DecimalOrZero(const std::string& text) {
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// A completion of the context's own (start, audio and video devices): reaches the context
// while it lives.
class ContextDelegate : public AVCallback {
 public:
  using Method = void (AVContextImpl::*)(std::int32_t, const std::string&);
  ContextDelegate(AVContextImpl* context, Method method) : m_context(context), m_method(method) {}
  void OnComplete(std::int32_t code, const std::string& message) override {
    // The delegate holds the context only weakly, so the two do not keep each other alive. The
    // lock gives a reference for the length of the call, and a completion that comes after the
    // context is gone is dropped.
    if (AVObjectPtr<AVContextImpl> context = m_context.Lock()) {
      (context.Get()->*m_method)(code, message);
    }
  }

 private:
  AVWeakPtr<AVContextImpl> m_context;
  Method m_method;
};

}  // namespace

AVContextImpl* AVContextImpl::GetInstance() {
  // Made once, on first use, and kept for the process (its last reference is never dropped).
  static AVContextImpl* instance = [] {
    auto* context = new AVContextImpl;
    // Stored inside the initializer of the static, which the language runs once even when several
    // threads make the first call together.
    g_context.store(context);
    return context;
  }();
  return instance;
}

AVContextImpl* AVContextImpl::Peek() { return g_context.load(); }

// Makes the helpers that route completions and events back to this object, then passes the locally
// configured levels to the log writer and the report parts. Each part is optional: a missing one
// is logged or skipped, and construction goes on.
AVContextImpl::AVContextImpl()
    : m_pStartDelegate(new ContextDelegate(this, &AVContextImpl::Start_OnComplete)),
      m_pSinkMgr(new CAVGSessionSinkAdapterMgr),
      m_pSinkAdapter(new CAVGSessionSinkAdapter<AVContextImpl>(this)),
      m_pRoomDelegateAdapter(new AVCoreRoomMultiDelegateAdapter<AVContextImpl>(this)),
      m_pEnterRoomCallback(new CEnterRoomCallback<AVContextImpl>(this)),
      m_pInitAudioDelegate(new ContextDelegate(this, &AVContextImpl::InitAudio_OnComplete)),
      m_pInitVideoDelegate(new ContextDelegate(this, &AVContextImpl::InitVideo_OnComplete)),
      m_pStatsReport(new AVStatsReport) {
  RegisterAvclientSettings();
  // The context's own adapter is always the first sink.
  m_pSinkMgr->AddSink(m_pSinkAdapter);
  // The log writer's level and the report mode from the local configurations.
  if (auto config = Part<AVLocalConfigLevels>(kAVLocalConfigLevelsName)) {
    // An unknown word reaches the writer as level 0, since the range check of `SetLogLevel` is not
    // applied here.
    std::int32_t level = LevelFromWord(config->GetLevelWord());
    if (LogWriter* writer = LogWriter::Current()) writer->SetLogLevel(level);
    // Detailed UDT logging exactly at the verbose level.
    AVGAPI_SetUdtLogDetail(level == 4 ? 1 : 0);
    const std::string mode = config->GetReportModeWord();
    // The same number goes to the quality statistics, the statistics report, the node report and
    // the two-second report, so they share one mode. Any word other than the two known ones gives
    // 0.
    std::int32_t reportMode = mode == "release" ? 1 : mode == "debug" ? 2 : 0;
    if (auto stats = Part<AVQualityStatistics>(kAVQualityStatisticsName)) {
      stats->SetReportMode(reportMode);
    } else {
      SOREL_ENGINE_LOG(kContextFile, "AVGQualityStatistics::GetInstance fialed");
    }
    SetStatsReportLevel(reportMode);
    if (LogWriter* writer = LogWriter::Current()) SetStatsReportDir(writer->GetLogDir());
    if (auto report = Part<AVNodeReport>(kAVNodeReportName)) {
      LogWriter* writer = LogWriter::Current();
      // Without a log writer the node report is still initialised, with an empty folder name,
      // whereas the statistics report's folder is then left unset.
      report->Init(writer != nullptr ? writer->GetLogDir() : std::string());
      report->SetReportMode(reportMode);
    } else {
      SOREL_ENGINE_LOG(kContextFile, "AVNodeReport::GetInstance fialed");
    }
    if (auto twoSecond = Part<AVTwoSecondReport>(kAVTwoSecondReportName)) {
      twoSecond->SetReportMode(reportMode);
    } else {
      SOREL_ENGINE_LOG(kContextFile, "twoSecondReport is null,failed to report");
    }
  }
  MainThreadHelp::GetInstance()->Init();
}

AVContextImpl::~AVContextImpl() {
  DetachAsynCalls();
  // The node report forgets the folder of its part files.
  if (auto report = Part<AVNodeReport>(kAVNodeReportName)) report->UnInit();
  // Stored directly instead of through `SetState`, which would also clear the id list and the
  // extensions.
  m_state.store(0);
  ReleaseMember(m_pStatsReport);
  SOREL_ENGINE_LOG(kContextFile, "AVContextImpl::~AVContextImpl");
  ReleaseStartObject();
  ReleaseEngineCtrls();
  ReleaseMember(m_pVideoCtrl);
  ReleaseMember(m_pAudioCtrl);
  ReleaseMember(m_pAudioWrapper);
  ReleaseMember(m_pStartCallback);
  ReleaseMember(m_pStartDelegate);
  ReleaseMember(m_pRoomDelegate);
  // Must come before the release, because `ReleaseMember` clears the pointer. The room slot can
  // hold a second reference to the same room, and `SetRoom(nullptr)` below drops that one.
  if (m_pRoomMulti != nullptr) m_pRoomMulti->Destroy();
  ReleaseMember(m_pRoomMulti);
  SetRoom(nullptr);
  SetSession(nullptr);
  ReleaseMember(m_pMultiAppLogic);
  ReleaseMember(m_pRoomInfo);
  ReleaseMember(m_pAudioDeviceMgr);
  ReleaseMember(m_pVideoDeviceMgr);
  ReleaseMember(m_pInitVideoDelegate);
  ReleaseMember(m_pInitAudioDelegate);
  ReleaseMember(m_pEnterRoomCallback);
  ReleaseMember(m_pRoomDelegateAdapter);
  ReleaseMember(m_pSinkAdapter);
  ReleaseMember(m_pSinkMgr);
  g_context.store(nullptr);
}

namespace {

// Swaps `slot` for `next` (referenced) under `mu`; the old one is released after the lock.
template <typename T>
void ExchangeHeld(std::mutex& mu, T*& slot, T* next) {
  // The new reference is taken before the old one is dropped, so setting the pointer already held
  // is harmless: its count goes from 1 to 2 and back to 1 instead of touching 0.
  if (next != nullptr) next->AddRef();
  T* old = nullptr;
  {
    std::lock_guard<std::mutex> g(mu);
    old = slot;
    slot = next;
  }
  // A last release can run a destructor, and one that came back to this mutex would deadlock if it
  // were still held, as `std::mutex` is not recursive.
  if (old != nullptr) old->Release();
}

// On true the caller owns one reference and must release it. An empty slot answers false and
// leaves null in `out`; a null `out` is refused.
template <typename T>
bool AcquireHeld(std::mutex& mu, T* slot, T** out) {
  if (out == nullptr) return false;
  std::lock_guard<std::mutex> g(mu);
  *out = slot;
  if (slot == nullptr) return false;
  slot->AddRef();
  return true;
}

// Asks the session for one of its logics; every reference taken here is dropped.
template <typename T>
bool AskSession(AVContextImpl& context, bool (AVGSession::*get)(T**), T** out) {
  if (out == nullptr) return false;
  *out = nullptr;
  AVGSession* session = nullptr;
  if (!context.GetSession(&session)) return false;
  // A getter that reports success but leaves null counts as a failure, so on true the logic is
  // never null. The session is needed only for this question and is released whatever the answer.
  bool ok = (session->*get)(out) && *out != nullptr;
  session->Release();
  return ok;
}

}  // namespace

void AVContextImpl::SetRoom(AVCoreRoomMulti* room) { ExchangeHeld(m_roomMutex, m_pRoom, room); }

void AVContextImpl::SetSession(AVGSession* session) {
  ExchangeHeld(m_roomMutex, m_pSession, session);
}

bool AVContextImpl::AcquireRoom(AVCoreRoomMulti** out) {
  return AcquireHeld(m_roomMutex, m_pRoom, out);
}

bool AVContextImpl::GetSession(AVGSession** out) {
  return AcquireHeld(m_roomMutex, m_pSession, out);
}

bool AVContextImpl::GetRoomLogic(AVGRoomLogic** out) {
  return AskSession(*this, &AVGSession::GetRoomLogic, out);
}

bool AVContextImpl::GetAudioLogic(AVGAudioLogic** out) {
  return AskSession(*this, &AVGSession::GetAudioLogic, out);
}

bool AVContextImpl::GetVideoLogic(AVGVideoLogic** out) {
  return AskSession(*this, &AVGSession::GetVideoLogic, out);
}

// The same exchange as `ExchangeHeld`, under the mutex that also guards the room and the session:
// reference first, swap, then release outside the lock.
void AVContextImpl::SetRoomInfo(AVRoomMultiInfoImpl* info) {
  if (info != nullptr) info->AddRef();
  AVRoomMultiInfoImpl* old = nullptr;
  {
    std::lock_guard<std::mutex> g(m_roomMutex);
    old = m_pRoomInfo;
    m_pRoomInfo = info;
  }
  if (old != nullptr) old->Release();
}

bool AVContextImpl::GetRoomInfo(AVRoomMultiInfoImpl** out) {
  if (out == nullptr) return false;
  *out = nullptr;
  // `out` is already null at this point, so a refusal never leaves an old pointer with the caller.
  if (GetState() != 2) return false;
  return AcquireHeld(m_roomMutex, m_pRoomInfo, out);
}

// Knows a single id. Each accepted call makes a new object, and on a refusal `out` is not written.
bool AVContextImpl::GetExtension(std::int32_t id, AVObject** out) {
  if (id != kAVConfigExtensionId || out == nullptr) return false;
  *out = new AVConfigExtensionImpl;
  return true;
}

// The first invalid field in this order decides the text: an app id of 0 together with an empty
// identifier reports only the app id. On success `message` is left untouched.
std::int32_t AVContextImpl::CheckStartParam(const AVContext::StartParam& param,
                                            std::string* message) {
  if (param.sdk_app_id == 0) {
    *message = "invalid sdk_app_id";
  } else if (param.account_type.empty()) {
    *message = "invalid account_type";
  } else if (param.app_id_at3rd.empty()) {
    *message = "invalid app_id_at3rd";
  } else if (param.identifier.empty()) {
    *message = "invalid identifier";
  } else if (param.engine_ctrl_type != 1 && param.engine_ctrl_type != 2) {
    *message = "invalid engine_ctrl_type";
  } else {
    return AV_OK;
  }
  return AV_ERR_INVALID_ARGUMENT;
}

// The log writer is opened and the version logged before the state is looked at, so this happens
// even for a start that is then refused.
void AVContextImpl::Start(const AVContext::StartParam& param, AVCallback* callback) {
  AV_DCHECK_MAIN_THREAD();
  // The log writer takes the signalling layer's logger settings.
  std::int32_t maxSize = kSorelDefaultMaxLogFileSize;
  bool write = true, print = true, appSink = true;
  std::string path;
  GetLogSettings(&maxSize, &write, &print, &path, &appSink);
  if (LogWriter* writer = LogWriter::Current()) {
    writer->Open(
        write, print, path, [](const char* line, int level) { SorelLogToReportSink(line, level); },
        maxSize, [](const char* line, int level) { SorelLogToAppSink(line, level); });
  }
  SOREL_ENGINE_LOG(kContextFile, "SDK Version = %s(%u).", GetSDKVersionString().c_str(),
                   GetSDKVersionNumber());
  std::int32_t env = GetServerEnvType();
  SOREL_ENGINE_LOG(kContextFile, "Server Environment Type = %s.",
                   env == 1   ? "Test Env"
                   : env == 0 ? "Publish Env"
                              : "Unknown");

  std::int32_t code = AV_OK;
  std::string message;
  // The parameters are checked only when stopped; a second start with bad parameters is therefore
  // told about the state, not about the parameters.
  switch (m_state.load()) {
    case 0:
      code = CheckStartParam(param, &message);
      break;
    case 1:
      code = AV_ERR_REPETITIVE_OPERATION;
      message = kAVTextContextStarting;
      break;
    case 2:
      code = AV_ERR_HAS_IN_THE_STATE;
      message = kAVTextContextStartAlready;
      break;
    default:
      code = AV_ERR_FAILED;
      message = kAVTextUnknownError;
      break;
  }
  if (code != AV_OK) {
    SOREL_ENGINE_LOG(kContextFile, "AVContext::Start() complete:result=%d, error_info=%s", code,
                     message.c_str());
    // Answered before the stored parameters, the state or the kept callback change, so a refused
    // call does not disturb a start that is running.
    if (callback != nullptr) callback->OnComplete(code, message);
    return;
  }

  // Kept beyond this call because `Start_OnComplete` takes the app id, account type and identifier
  // from here.
  m_param = param;
  SetStartParams(param);
  SOREL_ENGINE_LOG(kContextFile,
                   "AVContext::Start():sdk_app_id=%d, account_type=%s, app_id_at3rd=%s, "
                   "identifier=%s, engine_ctrl_type=%u",
                   static_cast<int>(param.sdk_app_id), param.account_type.c_str(),
                   param.app_id_at3rd.c_str(), param.identifier.c_str(), param.engine_ctrl_type);
  SOREL_ENGINE_LOG(kContextFile, "Platform: iOS.");
  if (auto recorder = Part<AVNodeRecorder>(kAVNodeRecordName)) {
    // Clears what an earlier start left behind. `Start_OnComplete` later adds the closing node to
    // the same path and reports it.
    recorder->ClearCommonInfo();
    recorder->ClearRoomInfo();
    recorder->ClearContextPaths();
    recorder->ResetNodeInfo(kNodePathStartContext);
    recorder->RecordNodeInfo(kNodePathStartContext, kNodePathStartContext, 0, 0);
  }
  if (auto report = Part<AVNodeReport>(kAVNodeReportName)) report->ClearStartData();

  // Must come before the engine control is made below: entering state 1 releases both engine
  // controls, so one created earlier would be lost at once.
  SetState(1);
  ReleaseMember(m_pStartCallback);
  // Holds a reference until `Start_OnComplete` or `Stop` answers and gives it back; a null
  // callback stays null.
  m_pStartCallback = TryAddRef(callback);

  auto parts = Part<AVContextParts>(kAVContextPartsName);
  if (parts) {
    // The parameter check let only 1 and 2 through, so the other branch means 2. Just one of the
    // two engine controls is made for a start.
    if (param.engine_ctrl_type == 1) {
      m_pCloudCtrl = parts->CreateCloudEngineCtrl(param);
    } else {
      m_pCustomCtrl = parts->CreateCustomEngineCtrl();
    }
  }

  SOREL_ENGINE_LOG(kContextFile, "AVContext::Start()...");
  ReleaseStartObject();
  m_pStartObject = new AVContextStartImpl;
  // Brings the start object's answer to the main thread, where the delegate passes it on to
  // `Start_OnComplete`.
  AVCallbackSafeOnMainThread* wrapper = nullptr;
  AVCallbackSafeOnMainThread::Create(&wrapper);
  wrapper->SetCallback(m_pStartDelegate);
  // The start object is kept across the call: a refusal inside it may not release it early.
  AVContextStartImpl* start = m_pStartObject;
  start->AddRef();
  // The cloud control is null here for control type 2, or when the context parts are absent.
  start->Start(this, m_pCloudCtrl, param, wrapper);
  start->Release();
  wrapper->Release();
}

// Settles the state first, then records and reports the outcome, and answers the caller last, so
// the callback already sees the final state.
void AVContextImpl::Start_OnComplete(std::int32_t code, const std::string& message) {
  AV_DCHECK_MAIN_THREAD();
  if (m_state.load() != 1) return;  // stopped meanwhile: the answer was given by `Stop`
  // A failure goes through the same teardown as `Stop`: the controls, the engine control, the
  // start object and the id list are released or cleared here.
  SetState(code == 0 ? 2 : 0);
  SOREL_ENGINE_LOG(kContextFile, "AVContext::Start() complete:result=%d, error_info=%s", code,
                   message.c_str());
  auto report = Part<AVNodeReport>(kAVNodeReportName);
  if (report) report->ReportPartSDKBackup();

  std::uint64_t selfTinyId = 0;
  if (code == 0) {
    IMChannelHelp channel;
    // Without a valid signalling channel the id is 0, and the start still counts as successful.
    selfTinyId = channel.IsValid() ? channel->GetTinyId() : 0;
    SOREL_ENGINE_LOG(kContextFile, "AVContext::Start() selfTinyId = %llu",
                     static_cast<unsigned long long>(selfTinyId));
    SetSelfTinyId(selfTinyId);
  }

  if (auto recorder = Part<AVNodeRecorder>(kAVNodeRecordName)) {
    AVNodeCommonInfo common;
    common.sdkVersion = GetSDKVersionString();
    common.sdkVersionNumber = GetSDKVersionNumber();
    AVDeviceInfo device = GetDeviceInfo();
    common.deviceDescription = device.deviceName;
    common.platform = 2;
    common.sdkAppId = m_param.sdk_app_id;
    // Only the leading digits of these texts are recorded; a text that begins with another
    // character is stored as 0.
    common.appIdAt3rd = DecimalOrZero(m_param.app_id_at3rd);
    common.accountType = DecimalOrZero(m_param.account_type);
    common.identifier = m_param.identifier;
    common.tinyId = GetSelfTinyId();
    recorder->SetCommonInfo(common);
    recorder->RecordNodeInfo(kNodePathStartContext, 1999, code, 0);
    if (report) {
      // The common information is handed over before the path is reported, so the report already
      // has it when the path arrives.
      report->SetCommonInfo(recorder->GetCommonInfo());
      ReportCompleteNodePath(*recorder, *report, kNodePathStartContext);
    }
  }

  if (code == 0) {
    OpenIdManager* ids = nullptr;
    if (OpenIdManager::GetInstance(&ids)) {
      // Uses the id read above, so it has to follow the channel query; `SetState(0)` empties this
      // list again.
      ids->AddIdList({{selfTinyId, m_param.identifier}});
      ids->Release();
    }
    std::string dataDir = GetDataDirectory();
    AVGAPI_SetSDKEnv(selfTinyId, AvclientClientType(), GetSDKVersionNumber(),
                     xp::strutf16(dataDir.c_str(), static_cast<std::uint32_t>(dataDir.size())), 1);
    if (report) report->SavePartSDKCur();
  } else if (report) {
    report->ReportPartSDKCur();
  }

  // After a failure the object is already gone through `SetState(0)` and this does nothing; after
  // a success this is where it is dropped.
  ReleaseStartObject();
  // The member is emptied before the call, so a callback that starts the context again can store
  // its own callback without this one being answered or released twice.
  AVCallback* callback = m_pStartCallback;
  m_pStartCallback = nullptr;
  if (callback != nullptr) {
    callback->OnComplete(code, message);
    callback->Release();
  }
}

// Refuses unless the room state is 0, then takes the context down in one pass. A call on a stopped
// context answers `AV_OK` and records nothing.
std::int32_t AVContextImpl::Stop() {
  AV_DCHECK_MAIN_THREAD();
  SOREL_ENGINE_LOG(kContextFile, "******StopContext");
  if (m_roomState.load() != 0) {
    SOREL_ENGINE_LOG(kContextFile,
                     "******ERROR. StopContext failed. AV_ERR_ROOM_NOT_EXITED. roomState_ = %d.",
                     m_roomState.load());
    return AV_ERR_ROOM_NOT_EXITED;
  }
  if (m_state.load() == 0) return AV_OK;
  // Comes before the pending start is answered, so its callback finds the context stopped and the
  // controls gone.
  SetState(0);
  // A start still running is answered now (its wrapper delivers after this call); the start
  // object's later answer finds the context stopped.
  AVCallback* pending = m_pStartCallback;
  m_pStartCallback = nullptr;
  if (pending != nullptr) {
    pending->OnComplete(AV_ERR_FAILED, kAVTextContextStopped);
    pending->Release();
  }
  if (auto recorder = Part<AVNodeRecorder>(kAVNodeRecordName)) {
    recorder->ResetNodeInfo(kNodePathStopContext);
    recorder->RecordNodeInfo(kNodePathStopContext, 50000, 0, 0);
    recorder->RecordNodeInfo(kNodePathStopContext, 59999, 0, 0);
    if (auto report = Part<AVNodeReport>(kAVNodeReportName)) {
      ReportCompleteNodePath(*recorder, *report, kNodePathStopContext);
      report->SavePartSDKCur();
    }
  }
  return AV_OK;
}

// Setting the current state again does nothing, so the work below runs once per change. Entering
// state 2 only stores the number, as the controls were already made on entering 1.
void AVContextImpl::SetState(std::int32_t state) {
  if (m_state.load() == state) return;
  // Stored before the controls are swapped, so getters that require state 2 already answer null
  // while the exchange is going on.
  m_state.store(state);
  // The controls change under their lock and are released after it, so a caller holding one
  // (`Acquire...`) keeps it alive.
  auto swapCtrls = [this](AVCoreAudioWrapper* wrapper, AVCoreAudioCtrl* audio,
                          AVCoreVideoCtrl* video) {
    AVCoreAudioWrapper* oldWrapper;
    AVCoreAudioCtrl* oldAudio;
    AVCoreVideoCtrl* oldVideo;
    {
      std::lock_guard<std::mutex> g(m_ctrlMutex);
      oldWrapper = std::exchange(m_pAudioWrapper, wrapper);
      oldAudio = std::exchange(m_pAudioCtrl, audio);
      oldVideo = std::exchange(m_pVideoCtrl, video);
    }
    ReleaseMember(oldWrapper);
    ReleaseMember(oldAudio);
    ReleaseMember(oldVideo);
  };
  if (state == 1) {
    // Drops the old controls before new ones are made, so two sets do not exist side by side
    // through this context's references. Without the context parts the three pointers simply stay
    // null.
    swapCtrls(nullptr, nullptr, nullptr);
    if (auto parts = Part<AVContextParts>(kAVContextPartsName)) {
      swapCtrls(parts->CreateAudioWrapper(), parts->CreateAudioCtrl(), parts->CreateVideoCtrl());
    }
    ReleaseEngineCtrls();
  } else if (state == 0) {
    ReleaseStartObject();
    ReleaseEngineCtrls();
    // Has to run before the swap below, which clears the member and releases the wrapper.
    if (m_pAudioWrapper != nullptr) m_pAudioWrapper->uninit();
    swapCtrls(nullptr, nullptr, nullptr);
    OpenIdManager* ids = nullptr;
    if (OpenIdManager::GetInstance(&ids)) {
      ids->ClearIdList();
      ids->Release();
    } else {
      SOREL_ENGINE_LOG(kContextFile, "openIdService is null,failed to clear idlist");
    }
    ClearExtensions();
  }
}

// Keeps the caller's number for `GetNetType` and gives the traffic statistics a translated one: 4
// is kept as 4 but set as 5. Numbers outside 2 to 5 are set as 0.
void AVContextImpl::InitNetType(std::int32_t netType) {
  AV_DCHECK_MAIN_THREAD();
  m_netType = netType;
  SOREL_ENGINE_LOG(kContextFile, "InitNetType, netType = %d.", netType);
  std::int32_t kind = 0;
  switch (netType) {
    case 2:
      kind = 1;
      break;
    case 3:
      kind = 10;
      break;
    case 4:
      kind = 5;
      break;
    case 5:
      kind = 12;
      break;
    default:
      kind = 0;
      break;
  }
  SOREL_ENGINE_LOG(kContextFile, "SetNetType: avgNettype = %d", kind);
  CNetTrafficStatistics::Instance()->SetApnType(kind);
}

// This and the next two getters lend the pointer without a reference: the caller must not release
// it, nor keep it past a state change, which may free the object.
AVCoreAudioCtrl* AVContextImpl::GetAudioCtrl() {
  return m_state.load() == 2 ? m_pAudioCtrl : nullptr;
}
AVCoreVideoCtrl* AVContextImpl::GetVideoCtrl() {
  return m_state.load() == 2 ? m_pVideoCtrl : nullptr;
}
AVCoreAudioWrapper* AVContextImpl::GetAudioWrapper() {
  return m_state.load() == 2 ? m_pAudioWrapper : nullptr;
}
namespace {
// The slot comes by reference so that it is read under the lock, together with the state. The
// caller therefore gets either null or a control whose extra reference outlives a swap in
// `SetState`.
template <typename T>
T* AcquireCtrl(std::mutex& mu, const std::atomic<std::int32_t>& state, T* const& slot) {
  std::lock_guard<std::mutex> g(mu);
  return state.load() == 2 ? TryAddRef(slot) : nullptr;
}
}  // namespace

AVCoreAudioCtrl* AVContextImpl::AcquireAudioCtrl() {
  return AcquireCtrl(m_ctrlMutex, m_state, m_pAudioCtrl);
}
AVCoreVideoCtrl* AVContextImpl::AcquireVideoCtrl() {
  return AcquireCtrl(m_ctrlMutex, m_state, m_pVideoCtrl);
}
AVCoreAudioWrapper* AVContextImpl::AcquireAudioWrapper() {
  return AcquireCtrl(m_ctrlMutex, m_state, m_pAudioWrapper);
}
AVCoreDeviceMgr* AVContextImpl::AcquireAudioDeviceMgr() {
  return m_state.load() == 2 ? TryAddRef(m_pAudioDeviceMgr) : nullptr;
}

// Answers null for a context started with control type 2, where only the custom control exists;
// the next getter is the counterpart for type 1.
AVCloudTorvelEngineCtrl* AVContextImpl::GetCloudTorvelEngineCtrl() {
  if (m_state.load() != 2 || m_pCloudCtrl == nullptr) return nullptr;
  return m_pCloudCtrl->GetCloudInterface();
}
AVCustomTorvelEngineCtrl* AVContextImpl::GetCustomTorvelEngineCtrl() {
  if (m_state.load() != 2 || m_pCustomCtrl == nullptr) return nullptr;
  return m_pCustomCtrl->GetCustomInterface();
}

// Changes the running writer first and then the stored level. The result is that of storing it, or
// `AV_OK` when there is no local configuration; a level outside 1 to 4 changes neither.
std::int32_t AVContextImpl::SetLogLevel(std::int32_t level) {
  if (level < 1 || level > 4) return AV_ERR_INVALID_ARGUMENT;
  if (LogWriter* writer = LogWriter::Current()) writer->SetLogLevel(level);
  // The level also goes to the local log file, for the next start.
  if (auto config = Part<AVLocalConfigLevels>(kAVLocalConfigLevelsName)) {
    return config->SetLogLevel(level);
  }
  return AV_OK;
}

// Answers 0 without a log writer, a value `SetLogLevel` would refuse.
std::int32_t AVContextImpl::GetLogLevel() {
  LogWriter* writer = LogWriter::Current();
  return writer != nullptr ? writer->GetLogLevel() : 0;
}

void AVContextImpl::ReleaseStartObject() { ReleaseMember(m_pStartObject); }

// Releases both without asking which type was started, since an unused one is null. Called on
// entering state 1, on entering state 0 and at destruction.
void AVContextImpl::ReleaseEngineCtrls() {
  ReleaseMember(m_pCloudCtrl);
  ReleaseMember(m_pCustomCtrl);
}

}  // namespace morvane::av
