#include "harl/HarlSDK/source/HarlSDK.h"

#include <condition_variable>
#include <cstdio>
#include <ctime>

#include "harl/HarlSDK/source/HarlAdapter.h"
#include "harl/HarlSDK/source/HarlDataAdapter.h"
#include "harl/base/HarlDataFiles.h"
#include "harl/base/HarlFrameworkSettings.h"
#include "harl/base/HarlIdentity.h"
#include "harl/base/HarlLog.h"
#include "harl/base/HarlTimer.h"
#include "harl/net/HarlWifiWebAuthDetector.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/ProcessEnd.h"
#include "platform/RunLoopThread.h"
#include "platform/SerialQueue.h"

namespace harl {

namespace {

constexpr char kSDKTag[] = "@PK";
constexpr int kDebugSwitch = 12;

std::mutex gMu;
HarlEnvironment gEnv;  // guarded by gMu
bool gEnded = false;   // guarded by gMu: endForProcess ran
std::once_flag gEndRegistered;

// The framework's objects, each guarded by gMu. Never destroyed: its threads reach them
// (`HarlRunloop::instance()`) while a library's `exit` runs the static destructors.
struct HarlSdkObjects {
  std::shared_ptr<HarlSDK> shared;
  std::unique_ptr<HarlRunloop> runloop;
  std::unique_ptr<HarlSafeRunloop> safe;
  std::unique_ptr<platform::SerialQueue> callbackQueue;
};

HarlSdkObjects& Objects() {
  static HarlSdkObjects* const objects = new HarlSdkObjects;
  return *objects;
}

// Once per process, when the first framework thread is made.
void RegisterEnd() {
  std::call_once(gEndRegistered, [] {
    if (!platform::ProcessEnd::process().add(platform::EndStage::kAccess,
                                             "access framework (harlthread, harlsafethread)",
                                             [] { return HarlSDK::endForProcess(); })) {
      std::lock_guard<std::mutex> lock(gMu);
      gEnded = true;
    }
  });
}

bool Ended() {
  std::lock_guard<std::mutex> lock(gMu);
  return gEnded;
}

platform::MainLoop& MainLoopOf(const HarlEnvironment& env) {
  return env.mainLoop ? *env.mainLoop : platform::MainLoop::instance();
}
platform::Clock& ClockOf(const HarlEnvironment& env) {
  return env.clock ? *env.clock : platform::Clock::real();
}

platform::SerialQueue& CallbackQueue() {
  RegisterEnd();
  std::lock_guard<std::mutex> lock(gMu);
  std::unique_ptr<platform::SerialQueue>& queue = Objects().callbackQueue;
  if (!queue) {
    queue = std::make_unique<platform::SerialQueue>("HarlCallbackAdapter queue", &ClockOf(gEnv));
    if (gEnded) queue->shutdown();
  }
  return *queue;
}

}  // namespace

void SetHarlEnvironment(HarlEnvironment env) {
  std::lock_guard<std::mutex> lock(gMu);
  gEnv = env;
}

HarlEnvironment GetHarlEnvironment() {
  std::lock_guard<std::mutex> lock(gMu);
  return gEnv;
}

HarlRunloop::HarlRunloop() {
  RegisterEnd();
  thread_ = std::make_unique<platform::RunLoopThread>(name_, &ClockOf(GetHarlEnvironment()));
  if (Ended()) thread_->shutdown();
}

HarlRunloop::~HarlRunloop() {
  if (HarlThread() == thread_.get()) SetHarlThread(nullptr);
}

HarlRunloop& HarlRunloop::instance() {
  std::unique_ptr<HarlRunloop>& runloop = Objects().runloop;
  {
    std::lock_guard<std::mutex> lock(gMu);
    if (runloop) return *runloop;
  }
  auto created = std::unique_ptr<HarlRunloop>(new HarlRunloop());
  std::lock_guard<std::mutex> lock(gMu);
  if (!runloop) runloop = std::move(created);
  SetHarlThread(&runloop->thread());
  return *runloop;
}

HarlSafeRunloop::HarlSafeRunloop() {
  RegisterEnd();
  thread_ = std::make_unique<platform::RunLoopThread>(name_, &ClockOf(GetHarlEnvironment()));
  if (Ended()) thread_->shutdown();
}

HarlSafeRunloop& HarlSafeRunloop::instance() {
  std::unique_ptr<HarlSafeRunloop>& safe = Objects().safe;
  {
    std::lock_guard<std::mutex> lock(gMu);
    if (safe) return *safe;
  }
  auto created = std::unique_ptr<HarlSafeRunloop>(new HarlSafeRunloop());
  std::lock_guard<std::mutex> lock(gMu);
  if (!safe) safe = std::move(created);
  return *safe;
}

// The debug tick timers of both threads; each trace lives on its own thread.
struct HarlSDK::Ticks {
  struct Trace {
    std::string text;
    int count = 0;
    std::int64_t lastSec = 0;
  };
  Trace harl;
  Trace safe;
  platform::RunLoopThread::TimerId harlTimer = 0;
  platform::RunLoopThread::TimerId safeTimer = 0;

  static void Tick(Trace& t, platform::Clock& clock, const char* errorMark, const char* label) {
    const std::int64_t ms = clock.wallMs();
    const std::time_t sec = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    localtime_r(&sec, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "-%02d:%02d:%03d", tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms % 1000));
    t.text += buf;
    if (t.lastSec != 0 && sec - t.lastSec > 1) t.text += errorMark;
    t.lastSec = sec;
    if (++t.count % 30 == 0) {
      HARL_LOG(5, kSDKTag, "%s%s", label, t.text.c_str());
      t.text.clear();
    }
  }
};

HarlSDK::HarlSDK(int appId, std::weak_ptr<HarlSDKCallbackProtocol> callback)
    : appId_(appId), callback_(std::move(callback)), ticks_(std::make_unique<Ticks>()) {}

HarlSDK::~HarlSDK() = default;

std::shared_ptr<HarlSDK> HarlSDK::sharedInstance() {
  std::lock_guard<std::mutex> lock(gMu);
  return Objects().shared;
}

std::shared_ptr<HarlSDK> HarlSDK::initWithAppId(int appId,
                                                std::weak_ptr<HarlSDKCallbackProtocol> callback) {
  if (auto existing = sharedInstance()) {
    HARL_LOG(1, kSDKTag, "harl sdk already started, app:%d", existing->appId());
    return existing;
  }
  std::shared_ptr<HarlSDK> sdk(new HarlSDK(appId, std::move(callback)));
  sdk->initHarlSDK();
  std::lock_guard<std::mutex> lock(gMu);
  std::shared_ptr<HarlSDK>& shared = Objects().shared;
  if (!shared) shared = sdk;
  return shared;
}

void HarlSDK::initHarlSDK() {
  const HarlEnvironment env = GetHarlEnvironment();
  platform::MainLoop& main = MainLoopOf(env);
  if (!main.isMainThread()) {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    main.post([&] {
      initHarlSDK();
      std::lock_guard<std::mutex> lock(mu);
      done = true;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return done; });
    return;
  }
  HarlRunloop& runloop = HarlRunloop::instance();
  HarlSafeRunloop& safe = HarlSafeRunloop::instance();
  HarlCallbackAdapter::Threads threads;
  threads.mainLoop = &main;
  threads.harlThread = &runloop.thread();
  threads.safeThread = &safe.thread();
  threads.callbackQueue = &CallbackQueue();
  std::int32_t first = 0;
  adapter_ = std::make_shared<HarlAdapter>(static_cast<std::uint32_t>(appId_), &first, threads,
                                           callback_, ClockOf(env));
  {
    std::lock_guard<std::mutex> lock(seqMu_);
    appSeqId_ = first;
  }
  std::shared_ptr<HarlAdapter> adapter = adapter_;
  runloop.thread().postAndWait([adapter] { adapter->doInitImpl(); });

  // Debug tick timers, only with the framework's debug switch on.
  Ticks* ticks = ticks_.get();
  platform::Clock* clock = &ClockOf(env);
  platform::RunLoopThread* harlThread = &runloop.thread();
  platform::RunLoopThread* safeThread = &safe.thread();
  harlThread->post([ticks, clock, harlThread] {
    if (FrameworkSwitch(kDebugSwitch) == 0) return;
    ticks->harlTimer = harlThread->addRepeatingTimer(std::chrono::seconds(1), [ticks, clock] {
      Ticks::Tick(ticks->harl, *clock, "-HARLERRORTIME", "HARL THREAD");
    });
  });
  safeThread->post([ticks, clock, safeThread] {
    if (FrameworkSwitch(kDebugSwitch) == 0) return;
    ticks->safeTimer = safeThread->addRepeatingTimer(std::chrono::seconds(1), [ticks, clock] {
      Ticks::Tick(ticks->safe, *clock, "-HARLSAFEERRORTIME", "HARL SAFE THREAD");
    });
  });
}

void HarlSDK::resetForTesting() {
  std::unique_ptr<HarlRunloop> runloop;
  std::unique_ptr<HarlSafeRunloop> safe;
  std::unique_ptr<platform::SerialQueue> queue;
  std::shared_ptr<HarlSDK> shared;
  {
    std::lock_guard<std::mutex> lock(gMu);
    HarlSdkObjects& objects = Objects();
    runloop = std::move(objects.runloop);
    safe = std::move(objects.safe);
    queue = std::move(objects.callbackQueue);
    shared = std::move(objects.shared);
  }
  if (safe) safe->thread().shutdown();
  if (runloop) {
    // Modules are destroyed on their own thread.
    if (shared) {
      std::shared_ptr<HarlAdapter> adapter = std::move(shared->adapter_);
      runloop->thread().postAndWait([&adapter] { adapter.reset(); });
    }
    runloop->thread().shutdown();
  }
  if (queue) queue->shutdown();
  SetHarlThread(nullptr);
}

bool HarlSDK::endForProcess() {
  HarlRunloop* runloop;
  HarlSafeRunloop* safe;
  platform::SerialQueue* queue;
  std::shared_ptr<HarlSDK> shared;
  {
    std::lock_guard<std::mutex> lock(gMu);
    gEnded = true;
    const HarlSdkObjects& objects = Objects();
    runloop = objects.runloop.get();
    safe = objects.safe.get();
    queue = objects.callbackQueue.get();
    shared = objects.shared;
  }
  // The objects stay: callers still holding them find their threads shut (posts refused).
  bool joined = true;
  if (runloop) {
    if (shared && shared->adapter_) {
      std::shared_ptr<HarlAdapter> adapter = shared->adapter_;
      runloop->thread().postAndWait([adapter] { adapter->endImpl(); });
    }
    joined = runloop->thread().shutdown() && joined;
  }
  if (queue) joined = queue->shutdown() && joined;
  if (safe) joined = safe->thread().shutdown() && joined;
  return joined;
}

void HarlSDK::post(std::function<void(HarlAdapter&)> work) {
  std::shared_ptr<HarlAdapter> adapter = adapter_;
  HarlRunloop::instance().thread().post([checker = harlChecker_, adapter, work = std::move(work)] {
    LANTREL_DCHECK_ON(checker);
    work(*adapter);
  });
}

void HarlSDK::wait(std::function<void(HarlAdapter&)> work) {
  std::shared_ptr<HarlAdapter> adapter = adapter_;
  HarlRunloop::instance().thread().postAndWait([&] {
    LANTREL_DCHECK_ON(harlChecker_);
    work(*adapter);
  });
}

bool HarlSDK::onMainOrResend(std::function<void()> resend) {
  platform::MainLoop& main = MainLoopOf(GetHarlEnvironment());
  if (main.isMainThread()) return true;
  main.post(std::move(resend));
  return false;
}

std::int32_t HarlSDK::getNextAppSeqId() {
  std::lock_guard<std::mutex> lock(seqMu_);
  return ++appSeqId_;
}

// The configuration module lives on "harlthread": the assignment goes there, ahead of any
// connect the caller asks for next.
void HarlSDK::assignSSOSvr(const std::string& ip, int port, int protocol) {
  post([ip, port, protocol](HarlAdapter& a) { a.assignSSOSvrImpl(ip, port, protocol); });
}

std::string HarlSDK::getIMSI() { return GetIMSI(); }

std::string HarlSDK::GetClientIP() { return adapter_->GetClientIPImpl(); }

std::optional<std::string> HarlSDK::getClientSecurity(const Dict& d) {
  Dict copy = d;
  adapter_->getClientSecurityImpl(copy);
  if (!DictHas(copy, "ret")) return std::nullopt;
  return DictString(copy, "ret");
}

void HarlSDK::reportConnCost() {
  // The upload reads the file before it is emptied; both run on the framework thread, and the
  // file is empty when this returns.
  auto run = [] {
    if (HarlWifiWebAuthDetector* detector = HarlWifiWebAuthDetector::instance()) {
      detector->onReportConn();
    }
    Serialize(GetConnReportPath(), std::string(), false);
  };
  platform::RunLoopThread* loop = HarlThread();
  if (loop == nullptr || !loop->postAndWait(run)) run();
}

void HarlSDK::connect() {
  auto self = shared_from_this();
  if (!onMainOrResend([self] { self->connect(); })) return;
  post([](HarlAdapter& a) { a.connectImpl(); });
}

void HarlSDK::switchIPConnect() {
  auto self = shared_from_this();
  if (!onMainOrResend([self] { self->switchIPConnect(); })) return;
  wait([](HarlAdapter& a) { a.switchIPConnectImpl(); });
}

void HarlSDK::disconnect() {
  auto self = shared_from_this();
  if (!onMainOrResend([self] { self->disconnect(); })) return;
  wait([](HarlAdapter& a) { a.disconnectImpl(); });
}

void HarlSDK::bgConnect() {
  auto self = shared_from_this();
  if (!onMainOrResend([self] { self->bgConnect(); })) return;
  wait([](HarlAdapter& a) { a.bgConnectImpl(); });
}

void HarlSDK::bgDisconnect() {
  auto self = shared_from_this();
  if (!onMainOrResend([self] { self->bgDisconnect(); })) return;
  wait([](HarlAdapter& a) { a.bgDisconnectImpl(); });
}

void HarlSDK::switchHttpConn(bool isHttp) {
  Dict d{{"isHttp", std::to_string(isHttp ? 1 : 0)}};
  post([d](HarlAdapter& a) { a.switchHttpConnImpl(d); });
}

void HarlSDK::notifyPreLogin(const Dict& d) {
  post([d](HarlAdapter& a) { a.notifyPreLoginImpl(d); });
}
void HarlSDK::notifyLoginSuccess(const Dict& d) {
  post([d](HarlAdapter& a) { a.notifyLoginSuccessImpl(d); });
}
void HarlSDK::notifyRefreshSigs(const Dict& d) {
  post([d](HarlAdapter& a) { a.notifyRefreshSigsImpl(d); });
}
void HarlSDK::notifyClearSigs(const Dict& d) {
  post([d](HarlAdapter& a) { a.notifyClearSigsImpl(d); });
}
void HarlSDK::notifyLogout(const Dict&) {
  post([](HarlAdapter& a) { a.notifyLogoutImpl(); });
}
void HarlSDK::cancelPacket(int seq) {
  Dict d{{"seqId", std::to_string(seq)}};
  post([d](HarlAdapter& a) { a.cancelPacketImpl(d); });
}
void HarlSDK::setHistorySigs(const Dict& d) {
  post([d](HarlAdapter& a) { a.setHistorySigsImpl(d); });
}
void HarlSDK::clearHistorySigs() {
  post([](HarlAdapter& a) { a.clearHistorySigsImpl(); });
}
void HarlSDK::clearSendQueue() {
  post([](HarlAdapter& a) { a.clearSendQueueImpl(); });
}
void HarlSDK::debugInvoke(const Dict& d) {
  post([d](HarlAdapter& a) { a.debugInvokeImpl(d); });
}
void HarlSDK::updateHarlParam(const Dict& d) {
  post([d](HarlAdapter& a) { a.updateHarlParamImpl(d); });
}
void HarlSDK::updateVoDataInHarl(const Dict& d) {
  post([d](HarlAdapter& a) { a.updateVoDataInHarlImpl(d); });
}
void HarlSDK::updateNetIP(const Dict& d) {
  post([d](HarlAdapter& a) { a.updateNetIPImpl(d); });
}
void HarlSDK::setFlowSaveMode(const Dict& d) {
  post([d](HarlAdapter& a) { a.setFlowSaveModeImpl(d); });
}
void HarlSDK::enableEventLogReport(const Dict& d) {
  post([d](HarlAdapter& a) { a.enableEventLogReportImpl(d); });
}
void HarlSDK::setNetTestWhiteList(const Dict& d) {
  post([d](HarlAdapter& a) { a.setNetTestWhiteListImpl(d); });
}
void HarlSDK::setMptcpConfig(const Dict&) {
  post([](HarlAdapter&) {});
}
void HarlSDK::refreshSSOServerList() {
  post([](HarlAdapter& a) { a.refreshSSOServerListImpl(); });
}
void HarlSDK::setLanguageLCID(const std::string& lcid) {
  post([lcid](HarlAdapter& a) { a.setLanguageLCIDImpl(lcid); });
}
void HarlSDK::setOpenAppid(const std::string& appid) {
  post([appid](HarlAdapter& a) { a.setOpenAppidImpl(appid); });
}

std::int32_t HarlSDK::sendPacket(const Dict& d) {
  Dict copy = d;
  std::int32_t seq;
  if (DictHas(copy, "seqId")) {
    seq = static_cast<std::int32_t>(DictInt(copy, "seqId"));
  } else {
    seq = getNextAppSeqId();
    copy["seqId"] = std::to_string(seq);
    if (sendObserver_) sendObserver_(copy);
  }
  // The record is built once per request and moved, never copied, along its hop.
  if (!MainLoopOf(GetHarlEnvironment()).isMainThread()) {
    auto self = shared_from_this();
    onMainOrResend([self, copy = std::move(copy)] { self->sendPacket(copy); });
    return seq;
  }
  post([copy = std::move(copy)](HarlAdapter& a) { a.sendPacketImpl(copy); });
  return seq;
}

bool HarlSDK::checkHarlHistorySigs(const std::string& account, Dict* sigs) {
  if (!sigs) return false;
  (*sigs)["account"] = account;
  wait([sigs](HarlAdapter& a) { a.checkHarlHistorySigsImpl(*sigs); });
  return false;
}

std::optional<Dict> HarlSDK::SSOPack(const Dict& d) {
  Dict copy = d;
  copy["seqId"] = std::to_string(getNextAppSeqId());
  wait([&copy](HarlAdapter& a) { a.SSOPackImpl(copy); });
  if (DictBytes(copy, "retPacketStreamData").empty()) return std::nullopt;
  return Dict{{"retSeqId", copy["seqId"]}, {"retPacketStreamData", copy["retPacketStreamData"]}};
}

std::optional<Dict> HarlSDK::SSOUnpack(const Dict& d) {
  Dict copy = d;
  wait([&copy](HarlAdapter& a) { a.SSOUnpackImpl(copy); });
  if (!DictHas(copy, "retPacketParams")) return std::nullopt;
  return Dict{{"retPacketParams", copy["retPacketParams"]}};
}

void HarlSDK::assignAuthForQuickReply(const Dict& d) {
  wait([&d](HarlAdapter& a) { a.assignAuthForQuickReplyImpl(d); });
}

void HarlSDK::setExternalIMEI(const std::string& imei) {
  wait([&imei](HarlAdapter& a) { a.setExternalIMEIImpl(imei); });
}

std::string HarlSDK::getIMEI() {
  Dict d;
  wait([&d](HarlAdapter& a) { a.getIMEIImpl(d); });
  return DictString(d, "ret");
}

int HarlSDK::getBlockPakcetCount() {
  Dict d;
  wait([&d](HarlAdapter& a) { a.getBlockPakcetCountImpl(d); });
  return static_cast<int>(DictInt(d, "ret"));
}

bool HarlSDK::isConnecting() { return adapter_->modules().dataAdapter->isConnectingImpl(); }
bool HarlSDK::isConnected() { return adapter_->modules().dataAdapter->isConnectedImpl(); }
int HarlSDK::getConnType() { return adapter_->modules().dataAdapter->getConnTypeImpl(); }
bool HarlSDK::isBgConnecting() { return adapter_->modules().dataAdapter->isBgConnectingImpl(); }
bool HarlSDK::isBgConnected() { return adapter_->modules().dataAdapter->isBgConnectedImpl(); }
int HarlSDK::getBgConnType() { return adapter_->modules().dataAdapter->getBgConnTypeImpl(); }
bool HarlSDK::isPollIpOver() { return adapter_->modules().dataAdapter->isPollIpOverImpl(); }
int HarlSDK::getServerTimeDiff() {
  return adapter_->modules().dataAdapter->getServerTimeDiffImpl();
}
int HarlSDK::getCurrentConnMode() {
  return adapter_->modules().dataAdapter->getCurrentConnModeImpl();
}
int HarlSDK::getPhoneNetworkType() {
  return adapter_->modules().dataAdapter->getPhoneNetworkTypeImpl();
}
std::vector<HarlIPInfo> HarlSDK::getHttpIPList() {
  return adapter_->modules().dataAdapter->getHttpIPListImpl();
}

}  // namespace harl
