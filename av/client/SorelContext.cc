/*
 * Owns the engine's context proxy and builds the application's view of it: the media controls, the
 * current room and the room events. A context is made through CreateContext, started, and then
 * enters a room. The room adapter given to the engine points back to this object and also marks a
 * room as taken; dropping it detaches the engine's side. Room results and events come in through
 * the handlers at the end, which update the state and tell the wrapped delegate. stop() tears the
 * controls down but keeps the proxy, while destroy() and the destructor release it.
 */
#include "av/client/SorelContext.h"

#include <mutex>

#include "av/client/Proxy/AVContextProxy.h"
#include "av/client/Proxy/AVServices.h"
#include "av/client/Proxy/AVVideoCtrlProxy.h"
#include "av/client/SorelAppChannelMgr.h"
#include "av/client/SorelAudioCtrl.h"
#include "av/client/SorelCallback.h"
#include "av/client/SorelEndpoint.h"
#include "av/client/SorelLog.h"
#include "av/client/SorelRoomMulti.h"
#include "av/client/SorelTorvelEngineCtrl.h"
#include "av/client/SorelVideoCtrl.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/Clock.h"
#include "platform/ComponentRegistry.h"
#include "platform/MainLoop.h"

namespace morvane::av {

namespace {
constexpr char kContextFile[] = "hal/iOS/OCClient/implememt/SorelContextImpl";
constexpr std::chrono::milliseconds kTipsInterval{30000};

template <typename T>
std::shared_ptr<T> Service(const char* name) {
  return platform::ComponentRegistry::instance().get<T>(name);
}
}  // namespace

// ---- SorelContext ----

namespace {
// The mutex and the factory slot are allocated once and never freed, so they can still be used
// while other statics are being destroyed at exit.
std::mutex& ContextFactoryMutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}
SorelContext::Factory& ContextFactorySlot() {
  static SorelContext::Factory* slot = new SorelContext::Factory;
  return *slot;
}
}  // namespace

void SorelContext::setFactory(Factory factory) {
  std::lock_guard<std::mutex> lock(ContextFactoryMutex());
  ContextFactorySlot() = std::move(factory);
}

// A factory set by setFactory replaces the whole construction below, channel choice included. It
// is copied under the lock and called outside it, so it may itself call setFactory without
// deadlock.
std::shared_ptr<SorelContext> SorelContext::CreateContext() {
  Factory factory;
  {
    std::lock_guard<std::mutex> lock(ContextFactoryMutex());
    factory = ContextFactorySlot();
  }
  if (factory) return factory();
  std::shared_ptr<SorelContextImpl> context = SorelContextImpl::Make();
  // Types 1 and 0 select a channel; any other value leaves the channel setting alone.
  std::int64_t type = SorelAppChannelMgr::getIMChannelType();
  if (type == 1) {
    context->setHttpsInternalChannel();
  } else if (type == 0) {
    context->setOrletChannel();
  }
  SorelAppChannelMgr::sharedInst();
  if (!context->create()) return nullptr;
  return context;
}

std::string SorelContext::getVersion() {
  auto version = Service<AVSdkVersion>(kAVSdkVersionName);
  return version ? version->GetSDKVersionString() : std::string();
}

void SorelContext::setAppVersion(const std::optional<std::string>& version) {
  if (!version || version->empty()) {
    SOREL_ENGINE_LOG(kContextFile, "appVersion is null");
    return;
  }
  auto report = Service<AVNodeReport>(kAVNodeReportName);
  if (!report) {
    SOREL_ENGINE_LOG(kContextFile, "nodereport is null, failed to SetAppVersion");
    return;
  }
  report->SetAppVersion(*version);
}

// ---- SorelContextImpl ----

std::shared_ptr<SorelContextImpl> SorelContextImpl::Make() {
  return std::shared_ptr<SorelContextImpl>(new SorelContextImpl);
}

// The engine is stopped before the controls are torn down, and the proxy is released last, because
// the video teardown is handed the video control obtained from it. The controls need an explicit
// teardown, since the application may hold them longer than the context.
SorelContextImpl::~SorelContextImpl() {
  stopTipsTimer();
  AVVideoCtrlProxy* nativeVideo = m_proxy != nullptr ? m_proxy->GetVideoCtrlProxy() : nullptr;
  if (m_proxy != nullptr) m_proxy->Stop();
  if (m_videoCtrl) m_videoCtrl->Teardown(nativeVideo);
  if (m_audioCtrl) m_audioCtrl->Teardown();
  // Clears the adapter's back pointer, which would dangle if the engine kept the adapter longer
  // than this object lives.
  DropRoomAdapter();
  // The engine's proxy goes with its last owner, so a later context can be created.
  if (m_proxy != nullptr) {
    AVContextProxy* proxy = m_proxy;
    m_proxy = nullptr;
    proxy->Release();
  }
  SorelConsoleLog("SorelContextImpl:dealloc");
}

bool SorelContextImpl::create() {
  AV_DCHECK_MAIN_THREAD();
  m_proxy = AVContextProxy::CreateInstance();
  return m_proxy != nullptr;
}

void SorelContextImpl::destroy() {
  AV_DCHECK_MAIN_THREAD();
  if (m_roomState != 0) DropRoomAdapter();
  if (m_videoCtrl) {
    m_videoCtrl->Teardown(m_proxy != nullptr ? m_proxy->GetVideoCtrlProxy() : nullptr);
  }
  if (m_proxy != nullptr) {
    AVContextProxy* proxy = m_proxy;
    m_proxy = nullptr;
    proxy->Release();
  }
}

std::int64_t SorelContextImpl::state() {
  if (m_proxy == nullptr) return 0;
  std::int32_t s = m_proxy->GetState();
  // Only 0 to 2 pass through; a 3 or a -1 from the engine is reported as 0.
  return (s < 0 || s > 2) ? 0 : s;
}

std::shared_ptr<SorelRoomMulti> SorelContextImpl::room() const { return m_room; }

// Makes the control at first use and keeps it until stop(), after which the next call makes a new
// one. shared_from_this needs the context to be owned by a shared pointer, as Make() arranges.
std::shared_ptr<SorelAudioCtrl> SorelContextImpl::audioCtrl() {
  AV_DCHECK_MAIN_THREAD();
  if (m_audioCtrl) return m_audioCtrl;
  if (m_proxy == nullptr || m_proxy->GetAudioCtrlProxy() == nullptr) return nullptr;
  m_audioCtrl = SorelAudioCtrlImpl::initWithContext(shared_from_this());
  return m_audioCtrl;
}

std::shared_ptr<SorelVideoCtrl> SorelContextImpl::videoCtrl() {
  AV_DCHECK_MAIN_THREAD();
  if (m_videoCtrl) return m_videoCtrl;
  if (m_proxy == nullptr || m_proxy->GetVideoCtrlProxy() == nullptr) return nullptr;
  m_videoCtrl = SorelVideoCtrlImpl::initWithContext(shared_from_this());
  return m_videoCtrl;
}

std::shared_ptr<SorelCloudTorvelEngineCtrl> SorelContextImpl::cloudTorvelCtrl() {
  AV_DCHECK_MAIN_THREAD();
  if (m_proxy == nullptr || m_proxy->GetCloudTorvelEngineCtrl() == nullptr) return nullptr;
  if (!m_cloudCtrl)
    m_cloudCtrl = SorelCloudTorvelEngineCtrlImpl::initWithContext(shared_from_this());
  return m_cloudCtrl;
}

std::shared_ptr<SorelCustomTorvelEngineCtrl> SorelContextImpl::customTorvelCtrl() {
  AV_DCHECK_MAIN_THREAD();
  if (m_proxy == nullptr || m_proxy->GetCustomTorvelEngineCtrl() == nullptr) return nullptr;
  if (!m_customCtrl) {
    m_customCtrl = SorelCustomTorvelEngineCtrlImpl::initWithContext(shared_from_this());
  }
  return m_customCtrl;
}

void SorelContextImpl::startWithParam(std::shared_ptr<SorelContextStartParam> param,
                                      SorelStartCompletion completion) {
  AV_DCHECK_MAIN_THREAD();
  std::shared_ptr<SorelLogger> logger = SorelAppChannelMgr::sharedLoggerInst();
  // The log directory is set before the engine starts; without a logger, a path or the report
  // service the start goes on regardless.
  if (logger && logger->getLogPath) {
    std::optional<std::string> path = logger->getLogPath();
    if (path && !path->empty()) {
      auto report = Service<AVTwoSecondReport>(kAVTwoSecondReportName);
      if (report) {
        report->SetDir(*path);
      } else {
        SOREL_ENGINE_LOG(kContextFile, "twosecondreport is null, failed to setdir");
      }
    }
  }
  // Reads `param` before the next line moves it away. A null param leaves the earlier m_param in
  // place.
  AVContext::StartParam record = MakeStartParam(param.get());
  if (param) m_param = std::move(param);
  auto* callback = new SorelCallback(std::move(completion));
  if (m_proxy != nullptr) m_proxy->Start(record, callback);
  callback->Release();
}

// If the engine refuses to stop, its code comes back and the controls stay as they were. Otherwise
// they are torn down, pending audio requests being answered 1201, and dropped; the proxy stays, so
// later calls can make new controls.
std::int64_t SorelContextImpl::stop() {
  AV_DCHECK_MAIN_THREAD();
  // The video control proxy is embedded in the context proxy: still there after the stop.
  AVVideoCtrlProxy* nativeVideo = m_proxy != nullptr ? m_proxy->GetVideoCtrlProxy() : nullptr;
  if (m_proxy != nullptr) {
    std::int32_t ret = m_proxy->Stop();
    if (ret != 0) return ret;
  }
  if (m_videoCtrl) {
    m_videoCtrl->Teardown(nativeVideo);
    m_videoCtrl.reset();
  }
  if (m_audioCtrl) {
    m_audioCtrl->Teardown();
    m_audioCtrl.reset();
  }
  m_cloudCtrl.reset();
  m_customCtrl.reset();
  return 0;
}

void SorelContextImpl::enterRoom(std::shared_ptr<SorelMultiParam> param,
                                 std::shared_ptr<SorelRoomDelegate> delegate) {
  AV_DCHECK_MAIN_THREAD();
  if (!delegate) {
    SOREL_ENGINE_LOG(kContextFile, "delegate is nil");
    return;
  }
  // The three checks run in turn and a later one overwrites an earlier one: a null param while a
  // room is held gives 1004, not 1003.
  std::int32_t code = 0;
  std::string message;
  if (m_proxy == nullptr) {
    code = 1101;
    message = "AVContext did not start";
  }
  // A non-null adapter means a room is being entered or is open; a failed entry, an exit or a
  // disconnect drops it.
  if (m_roomAdapter != nullptr) {
    code = 1003;
    message = "just in the state";
  }
  if (!param) {
    code = 1004;
    message = "invalid argument";
  }
  if (code != 0) {
    // Refused here: the application hears it on a later turn; nothing of the attempt is kept.
    auto refusal = SorelRoomDelegateOnMainThread::initWithDelegate(std::move(delegate));
    refusal->setAlwaysPostToMainThread(true);
    refusal->OnEnterRoomComplete(code, message);
    return;
  }
  auto wrapper = SorelRoomDelegateOnMainThread::initWithDelegate(std::move(delegate));
  // Stored before the engine is called, so a completion within the call finds it. While the flag
  // is set the wrapper posts its calls, so the application hears nothing before enterRoom returns;
  // the last line of this method clears the flag again.
  m_roomDelegate = wrapper;
  wrapper->setAlwaysPostToMainThread(true);

  m_proxy->InitNetType(2);
  AVContext::EnterParam record = MakeEnterParam(*param);
  if (auto hw = Service<AVHwCodecChoice>(kAVHwCodecChoiceName)) {
    hw->set_mulhwcodec_ablity_flag_byuser(param->enableHwEnc, param->enableHwDec);
  }
  DropRoomAdapter();
  m_roomAdapter = new AVBasicRoomDeletateImp;
  m_room = SorelRoomMultiImpl::initWithContext(shared_from_this());
  m_roomAdapter->SetOwner(this);
  // The adapter may end within the call (a refusal): keep it alive for the call.
  AVBasicRoomDeletateImp* adapter = m_roomAdapter;
  adapter->AddRef();
  m_proxy->EnterRoom(adapter, record);
  adapter->Release();
  wrapper->setAlwaysPostToMainThread(false);
}

// Posts delegate calls for the length of the call, as enterRoom does. Without a proxy the delegate
// itself is told, with code 1.
void SorelContextImpl::switchRoom(std::int32_t roomId) {
  AV_DCHECK_MAIN_THREAD();
  std::shared_ptr<SorelRoomDelegateOnMainThread> wrapper = m_roomDelegate;
  if (wrapper) wrapper->setAlwaysPostToMainThread(true);
  if (m_proxy != nullptr) {
    m_proxy->SwitchRoom(static_cast<std::uint32_t>(roomId));
  } else if (wrapper) {
    wrapper->OnSwitchRoomComplete(1, "context not exist");
  }
  if (wrapper) wrapper->setAlwaysPostToMainThread(false);
}

// Only asks the engine to leave: the room and its delegate are let go in OnExitRoomComplete. The
// tips timer and external capture are ended first, even when the proxy is missing and 1101 comes
// back.
std::int64_t SorelContextImpl::exitRoom() {
  AV_DCHECK_MAIN_THREAD();
  stopTipsTimer();
  if (m_videoCtrl && m_videoCtrl->isEnableExternalCapture()) {
    m_videoCtrl->enableExternalCapture(false, false);
  }
  if (m_proxy == nullptr) return 1101;
  return m_proxy->ExitRoom();
}

void SorelContextImpl::setHttpsInternalChannel() { SorelAppChannelMgr::setHttpsInternalChannel(); }

void SorelContextImpl::setOrletChannel() { SorelAppChannelMgr::setOrletChannel(); }

std::int32_t SorelContextImpl::setLogLevel(std::int32_t level) {
  AV_DCHECK_MAIN_THREAD();
  return m_proxy != nullptr ? m_proxy->SetLogLevel(level) : 1101;
}

std::int32_t SorelContextImpl::getLogLevel() {
  AV_DCHECK_MAIN_THREAD();
  return m_proxy != nullptr ? m_proxy->GetLogLevel() : -1;
}

// Waits by running the main loop from inside this call, so other main-thread tasks can run
// meanwhile and may change this object. The test !(seconds > 0) turns away NaN as well as zero and
// negative times.
bool SorelContextImpl::delayExecuteWithTime(double seconds) {
  AV_DCHECK_MAIN_THREAD();
  if (!(seconds > 0)) return false;
  platform::MainLoop* loop = MainThreadLoop();
  if (loop == nullptr) return false;
  platform::Clock& clock = loop->clock();
  auto until = clock.now() + std::chrono::duration_cast<platform::Clock::Duration>(
                                 std::chrono::duration<double>(seconds));
  // The time limit is one second longer than the wait: 1.5 seconds gives a limit of 2500 ms.
  loop->runUntil([&clock, until] { return clock.now() > until; },
                 std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000) + 1000));
  return false;
}

// Each start gets its own generation number, and a pending tick counts only while its number is
// the current one. Say a start got 5: stopTipsTimer sets 0, so tick 5 ends without posting again;
// a restart gets 6, so tick 5 ends likewise and only one chain of ticks goes on. The weak handle
// lets the context be destroyed while a tick waits.
void SorelContextImpl::startTipsTimer() {
  AV_DCHECK_MAIN_THREAD();
  stopTipsTimer();
  std::uint64_t generation = m_nextTipsGeneration++;
  m_tipsGeneration = generation;
  std::weak_ptr<SorelContextImpl> weak = shared_from_this();
  PostMainThreadDelayed(kTipsInterval, [weak, generation] {
    if (auto self = weak.lock()) self->OnTipsTimer(generation);
  });
}

void SorelContextImpl::stopTipsTimer() { m_tipsGeneration = 0; }

void SorelContextImpl::OnTipsTimer(std::uint64_t generation) {
  if (generation != m_tipsGeneration) return;  // stopped or restarted since
  if (m_room) {
    std::optional<std::string> tips = m_room->getQualityTips();
    SorelConsoleLog("%s", tips.value_or(std::string()).c_str());
  }
  std::weak_ptr<SorelContextImpl> weak = shared_from_this();
  PostMainThreadDelayed(kTipsInterval, [weak, generation] {
    if (auto self = weak.lock()) self->OnTipsTimer(generation);
  });
}

// The engine may hold its own reference to the adapter, so the owner is cleared before the release
// and later events no longer reach this object. Clearing the member first makes a repeated call a
// no-op.
void SorelContextImpl::DropRoomAdapter() {
  if (m_roomAdapter == nullptr) return;
  AVBasicRoomDeletateImp* adapter = m_roomAdapter;
  m_roomAdapter = nullptr;
  adapter->SetOwner(nullptr);
  adapter->Release();
}

// Lets go of what belongs to the room but keeps the controls and m_roomDelegate; the callers still
// need the delegate for the closing notice.
void SorelContextImpl::EndRoom() {
  m_room.reset();
  if (m_audioCtrl) m_audioCtrl->setAudioDataEventDelegate({});
  if (m_videoCtrl) {
    m_videoCtrl->setScreenVideoDelegate(nullptr);
    m_videoCtrl->setRemoteVideoDelegate(nullptr);
    m_videoCtrl->setLocalVideoDelegate(nullptr);
  }
  DropRoomAdapter();
}

void SorelContextImpl::OnEnterRoomComplete(std::int32_t result, const std::string& message) {
  AV_DCHECK_MAIN_THREAD();
  if (result == 0) {
    m_roomState = 2;
    startTipsTimer();
  } else {
    // Dropping the adapter lets a later enterRoom through; otherwise it would be refused with
    // 1003.
    DropRoomAdapter();
    m_roomState = 0;
  }
  if (auto wrapper = m_roomDelegate) wrapper->OnEnterRoomComplete(result, message);
}

void SorelContextImpl::OnSwitchRoomComplete(std::int32_t result, const std::string& message) {
  AV_DCHECK_MAIN_THREAD();
  auto wrapper = m_roomDelegate;
  // 2002 is treated as the loss of the room: it is cleaned up first, then the delegate hears the
  // result, then it is dropped. Other results leave the room as it is.
  if (result == 2002) {
    SorelConsoleLog("******ERROR. Switch Room Failed.");
    EndRoom();
  }
  if (wrapper) wrapper->OnSwitchRoomComplete(result, message);
  if (result == 2002) m_roomDelegate.reset();
}

void SorelContextImpl::OnExitRoomComplete() {
  AV_DCHECK_MAIN_THREAD();
  stopTipsTimer();
  EndRoom();
  m_roomState = 0;
  // Moved into a local before the notice, so a delegate that enters a new room from within it sets
  // a new m_roomDelegate that nothing here clears afterwards.
  auto wrapper = std::move(m_roomDelegate);
  m_roomDelegate.reset();
  if (wrapper) wrapper->OnExitRoomComplete();
}

void SorelContextImpl::OnRoomDisconnect(std::int32_t reason, const std::string& message) {
  AV_DCHECK_MAIN_THREAD();
  stopTipsTimer();
  EndRoom();
  auto wrapper = std::move(m_roomDelegate);
  m_roomDelegate.reset();
  if (wrapper) wrapper->OnRoomDisconnect(reason, message);
  m_roomState = 0;
}

void SorelContextImpl::OnEndpointsUpdateInfo(std::int64_t eventId,
                                             const std::vector<std::string>& identifiers) {
  AV_DCHECK_MAIN_THREAD();
  auto wrapper = m_roomDelegate;
  if (!wrapper) return;
  // One fresh endpoint object is made per identifier; an empty list is not reported.
  std::vector<std::shared_ptr<SorelEndpoint>> list;
  for (const std::string& id : identifiers) {
    auto e = SorelEndpointImpl::initWithContext(shared_from_this());
    e->setId(id);
    list.push_back(std::move(e));
  }
  if (!list.empty()) wrapper->OnEndpointsUpdateInfo(eventId, list);
}

// After an exit or a disconnect m_roomDelegate is null, so this and the following events are
// dropped silently.
void SorelContextImpl::OnPrivilegeDiffNotify(std::int32_t privilege) {
  AV_DCHECK_MAIN_THREAD();
  if (auto wrapper = m_roomDelegate) wrapper->OnPrivilegeDiffNotify(privilege);
}

void SorelContextImpl::OnSemiAutoRecvCameraVideo(const std::vector<std::string>& identifiers) {
  AV_DCHECK_MAIN_THREAD();
  if (identifiers.empty()) return;
  if (auto wrapper = m_roomDelegate) wrapper->OnSemiAutoRecvCameraVideo(identifiers);
}

void SorelContextImpl::OnSemiAutoRecvScreenVideo(const std::vector<std::string>& identifiers) {
  AV_DCHECK_MAIN_THREAD();
  if (identifiers.empty()) return;
  if (auto wrapper = m_roomDelegate) wrapper->OnSemiAutoRecvScreenVideo(identifiers);
}

void SorelContextImpl::OnSemiAutoRecvMediaVideo(const std::vector<std::string>& identifiers) {
  AV_DCHECK_MAIN_THREAD();
  if (identifiers.empty()) return;
  if (auto wrapper = m_roomDelegate) wrapper->OnSemiAutoRecvMediaVideo(identifiers);
}

void SorelContextImpl::OnCameraSettingNotify(std::int32_t width, std::int32_t height,
                                             std::int32_t fps) {
  AV_DCHECK_MAIN_THREAD();
  if (auto wrapper = m_roomDelegate) wrapper->OnCameraSettingNotify(width, height, fps);
}

void SorelContextImpl::OnRoomEvent(std::int32_t type, std::int32_t subtype,
                                   const SorelRoomEventData* data) {
  AV_DCHECK_MAIN_THREAD();
  // The delegate therefore never gets a null `data`.
  if (data == nullptr) return;
  if (auto wrapper = m_roomDelegate) wrapper->OnRoomEvent(type, subtype, data);
}

void SorelContextImpl::OnHwStateChangeNotify(std::int32_t isEncoder, std::int32_t isMain,
                                             std::int32_t isSwitchToSoft,
                                             const std::string& identifier) {
  AV_DCHECK_MAIN_THREAD();
  if (auto wrapper = m_roomDelegate) {
    wrapper->OnHwStateChangeNotify(isEncoder, isMain, isSwitchToSoft, identifier);
  }
}

void SorelContextImpl::OnRecvCustomData(const SorelCustomData& data) {
  AV_DCHECK_MAIN_THREAD();
  if (auto wrapper = m_roomDelegate) wrapper->OnRecvCustomData(data);
}

}  // namespace morvane::av
