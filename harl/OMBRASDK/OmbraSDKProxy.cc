#include "harl/OMBRASDK/OmbraSDKProxy.h"

#include <cstdarg>
#include <cstdio>

#include "harl/HarlSDK/source/HarlSDK.h"
#include "harl/HarlSettings.h"
#include "harl/OMBRASDK/HarlDelegate.h"
#include "harl/OMBRASDK/IGantHelper.h"
#include "harl/OMBRASDK/IOmbraStatusOps.h"
#include "harl/OMBRASDK/OmbraLocalLog.h"
#include "harl/OMBRASDK/OmbraLogDelegate.h"
#include "harl/OMBRASDK/OmbraStatusAdapter.h"
#include "harl/OMBRASDK/OmbraUserData.h"
#include "harl/base/HarlFrameworkSettings.h"
#include "platform/MainLoop.h"
#include "platform/Paths.h"
#include "platform/ProcessEnd.h"
#include "platform/RunLoopThread.h"
#include "platform/Settings.h"
#include "platform/StringFormat.h"

namespace harl {

namespace {

// A log line's text is cut at this many bytes.
constexpr size_t kMaxLogText = 1023;

constexpr char kOmbraSDKProxyTag[] = "ombra";
constexpr std::int32_t kDefaultHarlAppid = 537049206;
constexpr char kCmdStatReg[] = "im_open_status.stat_reg";
constexpr char kCmdStatHello[] = "im_open_status.stat_hello";
constexpr char kCmdHttp[] = "ombra.http";
constexpr char kCmdUserData[] = "ombra.userdata";
constexpr char kTestServerSetting[] = "harl.ombra_test_server";
constexpr auto kBgDisconnectDelay = std::chrono::seconds(170);

std::mutex gInstanceMu;
OmbraSDKProxy* gInstance = nullptr;  // guarded by gInstanceMu; never freed in the product

// True while the park is being flushed on this thread: a parked request that still cannot be
// sent is refused instead of parked again.
thread_local bool tFlushing = false;

// Push listener of the two status pushes. It does nothing itself: being registered is what lets
// the delegate's push path handle "stat_forceoffline" and "stat_queryhb".
class OmbraStatusDelegate : public OmbraPushListenerProtocol {
 public:
  void onPushSucc(const platform::Bytes&, const std::string&,
                  const std::optional<std::string>&) override {}
  void onPushFail(int) override {}
};

}  // namespace

void RegisterOmbraSettings() { RegisterHarlSettings(); }

// One-shot background timer on a run-loop thread or on the main loop.
struct OmbraSDKProxy::BgTimer {
  platform::RunLoopThread* loop = nullptr;
  platform::RunLoopThread::TimerId id = 0;
  std::shared_ptr<bool> live = std::make_shared<bool>(true);  // main-loop form
  void invalidate() {
    *live = false;
    if (loop && id) loop->cancelTimer(id);
  }
};

OmbraSDKProxy::OmbraSDKProxy()
    : sendque_(std::make_shared<VoLockDictionary<OmbraPackInfo>>()),
      resendqueue_(std::make_shared<VoLockDictionary<OmbraPackInfo>>()),
      connDic_(std::make_shared<VoLockDictionary<std::string>>()),
      bindingUin_(std::make_shared<VoLockDictionary<OmbraBindCallbackProtocol>>()),
      bindedUin_(std::make_shared<VoLockDictionary<std::string>>()),
      seq2uin_(std::make_shared<VoLockDictionary<std::string>>()) {
  RegisterOmbraSettings();
  // The local log's two hourly channels live in the cache folder.
  OmbraLocalLog::instance().prepareChannels(platform::Paths::cacheDir());
}

OmbraSDKProxy& OmbraSDKProxy::sharedInstance() {
  std::lock_guard<std::mutex> lock(gInstanceMu);
  if (!gInstance) gInstance = new OmbraSDKProxy();
  return *gInstance;
}

void OmbraSDKProxy::resetForTesting() {
  OmbraSDKProxy* old;
  {
    std::lock_guard<std::mutex> lock(gInstanceMu);
    old = gInstance;
    gInstance = nullptr;
  }
  if (old) {
    // Another thread may be inside a send on the old proxy (the messaging SDK's bridge queue,
    // the framework's threads): it finishes before the framework stops and the tables go.
    old->closeSendsAndWait();
    std::lock_guard<std::mutex> lock(old->bgMu_);
    if (old->bgTimer_) old->bgTimer_->invalidate();
  }
  OmbraLocalLog::instance().setSink(nullptr);
  HarlSDK::resetForTesting();
  delete old;
}

bool OmbraSDKProxy::enterSend() {
  std::lock_guard<std::mutex> lock(sendGateMu_);
  ++sendsInFlight_;
  return !sendsClosed_;
}

void OmbraSDKProxy::leaveSend() {
  // Notified under the lock: the waiter may delete the proxy as soon as it wakes.
  std::lock_guard<std::mutex> lock(sendGateMu_);
  if (--sendsInFlight_ == 0 && sendsClosed_) sendGateIdle_.notify_all();
}

void OmbraSDKProxy::closeSendsAndWait() {
  std::unique_lock<std::mutex> lock(sendGateMu_);
  sendsClosed_ = true;
  if (sendsInFlight_ > 0) {
    const int inFlight = sendsInFlight_;
    lock.unlock();
    logOmbra(3, "shutting down,waiting for %i sends", inFlight);
    lock.lock();
  }
  sendGateIdle_.wait(lock, [this] { return sendsInFlight_ == 0; });
}

void OmbraSDKProxy::logOmbra(int level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const std::string text = platform::stringFormatV(kMaxLogText, format, ap);
  va_end(ap);
  log(level, kOmbraSDKProxyTag, text);
}

OmbraSDKProxy& OmbraSDKProxy::initWithAppid(std::int32_t harlAppid, std::int32_t sdkAppid,
                                            std::int32_t accType) {
  std::lock_guard<std::mutex> lock(initMu_);
  if (isInit_.load() == 1) return *this;
  // Framework lines and the access layer's own lines reach the log listener and the local file
  // through `log`.
  OmbraLocalLog::instance().setSink([](int level, const std::string& tag, const std::string& msg) {
    OmbraSDKProxy::sharedInstance().log(level, tag, msg);
  });
  OmbraLocalLog::instance().installFrameworkHook();
  logOmbra(3, "begin init");
  OmbraLocalLog::instance().clearLog();
  sdkAppid_ = sdkAppid;
  accType_ = accType;
  isReportUser_ = 0;
  needReBind_ = 0;

  auto reqDic = std::make_shared<VoLockDictionary<OmbraReqCallbackProtocol>>();
  auto pushDic = std::make_shared<VoLockDictionary<OmbraPushList>>();
  auto delegate = std::make_shared<HarlDelegate>(*this, false, reqDic, pushDic);
  sendque_->removeAllObjects();
  resendqueue_->removeAllObjects();
  connDic_->removeAllObjects();
  bindedUin_->removeAllObjects();
  bindingUin_->removeAllObjects();
  seq2uin_->removeAllObjects();
  didBgDisconnect_ = 0;
  {
    std::lock_guard<std::mutex> l(listenerMu_);
    if (conncb_) delegate->setConncb(conncb_);
    if (logcb_) delegate->setLogcb(logcb_);
    if (statuscb_) delegate->setUserStatuscb(statuscb_);
    delegate_ = delegate;
  }

  harlsdk_ = HarlSDK::initWithAppId(harlAppid == 0 ? kDefaultHarlAppid : harlAppid, delegate_);
  if (env_.load() == 1) {
    harlsdk_->assignSSOSvr(platform::Settings::getString(kTestServerSetting), 80, 0);
    logOmbra(4, "connect in init");
  }
  if (isShortConn_.load() != 1) harlsdk_->connect();
  char appid[16];
  std::snprintf(appid, sizeof appid, "%d", sdkAppid);
  harlsdk_->setOpenAppid(appid);
  guid_ = harlsdk_->getIMEI();
  delegate_->addPushListener("im_open_status.stat_forceoffline",
                             std::make_shared<OmbraStatusDelegate>());
  delegate_->addPushListener("im_open_status.stat_queryhb",
                             std::make_shared<OmbraStatusDelegate>());
  delegate_->addPushListener("ombrasdk.logUpload",
                             std::make_shared<OmbraLogDelegate>([this] { return getNetType(); }));
  // The status adapter, unless one was registered before (tests register recorders).
  if (!statusOps()) setStatusOps(std::make_shared<OmbraStatusOps>(*this));

  if (auto gant = GantHelperInstance()) {
    gant->init(sdkAppid, "1.0");
  } else {
    logOmbra(1, "gant nil");
  }
  if (guestmode_.load() == 1) {
    if (auto ops = statusOps()) ops->guestStartUp();
  }
  isInit_ = 1;
  // Registered after the framework and the login SDK started theirs, so that it runs first.
  static std::once_flag endRegistered;
  std::call_once(endRegistered, [] {
    platform::ProcessEnd::process().add(platform::EndStage::kAccess, "access layer",
                                        [] { return endForProcess(); });
  });
  return *this;
}

bool OmbraSDKProxy::endForProcess() {
  OmbraSDKProxy* proxy;
  {
    std::lock_guard<std::mutex> lock(gInstanceMu);
    proxy = gInstance;
  }
  if (proxy) {
    proxy->closeSendsAndWait();
    std::lock_guard<std::mutex> lock(proxy->bgMu_);
    if (proxy->bgTimer_) proxy->bgTimer_->invalidate();
  }
  return HarlSDK::endForProcess();
}

OmbraSDKProxy& OmbraSDKProxy::initOmbra(std::int32_t sdkAppid) {
  setSupportGuestMode();
  return initWithAppid(0, sdkAppid, 0);
}

void OmbraSDKProxy::setEnv(std::int32_t env) {
  env_ = env;
  logOmbra(3, "set env success,env=%i", env);
}

void OmbraSDKProxy::setConnectionListener(std::shared_ptr<OmbraConnListenerProtocol> l) {
  std::lock_guard<std::mutex> lock(listenerMu_);
  if (delegate_) {
    delegate_->setConncb(std::move(l));
  } else {
    conncb_ = std::move(l);
  }
}

void OmbraSDKProxy::setLogListener(std::shared_ptr<OmbraLogListenerProtocol> l) {
  std::lock_guard<std::mutex> lock(listenerMu_);
  if (delegate_) {
    delegate_->setLogcb(std::move(l));
  } else {
    logcb_ = std::move(l);
  }
}

void OmbraSDKProxy::setUserStatusListener(std::shared_ptr<OmbraUserStatusListenerProtocol> l) {
  std::lock_guard<std::mutex> lock(listenerMu_);
  if (delegate_) {
    delegate_->setUserStatuscb(std::move(l));
  } else {
    statuscb_ = std::move(l);
  }
}

void OmbraSDKProxy::addPushListener(const std::string& cmd,
                                    std::shared_ptr<OmbraPushListenerProtocol> l) {
  std::shared_ptr<HarlDelegate> d;
  {
    std::lock_guard<std::mutex> lock(listenerMu_);
    d = delegate_;
  }
  if (d) d->addPushListener(cmd, std::move(l));
}

void OmbraSDKProxy::setOpenAppid(const std::string& appid) {
  if (harlsdk_) harlsdk_->setOpenAppid(appid);
}

void OmbraSDKProxy::setHarlFilePath(const std::string& path) { SetHarlFilePath(path); }

std::string OmbraSDKProxy::getSDKVer() const {
  return std::string(kOmbraSdkVersion) + "." + std::to_string(kOmbraSdkBuild);
}

int OmbraSDKProxy::getNetType() { return harlsdk_ ? harlsdk_->getPhoneNetworkType() : -1; }

bool OmbraSDKProxy::isConnected() { return harlsdk_ && harlsdk_->isConnected(); }

void OmbraSDKProxy::disconnect() {
  if (harlsdk_) harlsdk_->disconnect();
}

std::optional<std::string> OmbraSDKProxy::getIdentifier() const {
  std::lock_guard<std::mutex> lock(listenerMu_);
  return ombraID_;
}

void OmbraSDKProxy::setOmbraID(std::optional<std::string> id) {
  std::lock_guard<std::mutex> lock(listenerMu_);
  ombraID_ = std::move(id);
}

void OmbraSDKProxy::applicationWillEnterBackground() {
  std::lock_guard<std::mutex> lock(bgMu_);
  if (bgTimer_) bgTimer_->invalidate();
  bgTimer_ = std::make_shared<BgTimer>();
  if (auto* loop = platform::RunLoopThread::current()) {
    bgTimer_->loop = loop;
    bgTimer_->id = loop->addTimer(kBgDisconnectDelay, [this] { bgDisConnect(); });
  } else {
    std::weak_ptr<bool> live = bgTimer_->live;
    platform::MainLoop& main = []() -> platform::MainLoop& {
      HarlEnvironment env = GetHarlEnvironment();
      return env.mainLoop ? *env.mainLoop : platform::MainLoop::instance();
    }();
    main.postDelayed(kBgDisconnectDelay, [this, live] {
      auto l = live.lock();
      if (l && *l) bgDisConnect();
    });
  }
}

void OmbraSDKProxy::bgDisConnect() {
  didBgDisconnect_ = 1;
  disconnect();
}

void OmbraSDKProxy::applicationWillEnterForeground() {
  {
    std::lock_guard<std::mutex> lock(bgMu_);
    if (bgTimer_) bgTimer_->invalidate();
    bgTimer_.reset();
  }
  if (didBgDisconnect_.exchange(0) == 1 && harlsdk_) harlsdk_->connect();
}

void OmbraSDKProxy::log(int level, const std::string& tag, const std::string& msg) {
  std::shared_ptr<OmbraLogListenerProtocol> l;
  {
    std::lock_guard<std::mutex> lock(listenerMu_);
    l = delegate_ ? delegate_->logcb() : logcb_;
  }
  if (l) l->log(level, tag, msg);
  if (closeLocal_.load() != 1) OmbraLocalLog::instance().writeLocal(level, tag, msg);
}

void OmbraSDKProxy::applog(int level, const std::string& tag, const std::string& msg) {
  std::shared_ptr<OmbraLogListenerProtocol> l;
  {
    std::lock_guard<std::mutex> lock(listenerMu_);
    l = delegate_ ? delegate_->logcb() : logcb_;
  }
  if (l) l->log(level, tag, msg);
}

void OmbraSDKProxy::reportUserData() {
  const platform::Bytes body = BuildOmbraUserDataBody(CurrentUserDataInputs(getNetType(), guid_));
  sendMsgWithID(std::string(), kCmdUserData, body, 5, nullptr);
}

std::string OmbraSDKProxy::getReqKey(const std::string& cmd, std::int32_t seq) {
  return cmd + "@" + std::to_string(seq);
}

bool OmbraSDKProxy::isZeroKeyCmd(const std::string& cmd) {
  return cmd.rfind("tessel", 0) == 0 || cmd == "imopen_passthrough.callback_emp" ||
         cmd == kCmdUserData || cmd == "Heartbeat.Alive";
}

void OmbraSDKProxy::clearCb(std::int32_t seq) {
  if (delegate_) delegate_->reqDic().removeObjectForKey(getReqKey(kCmdHttp, seq));
}

std::int32_t OmbraSDKProxy::sendMsgWithID(const std::optional<std::string>& identifier,
                                          const std::string& cmd, const platform::Bytes& body,
                                          std::int32_t timeout,
                                          std::shared_ptr<OmbraReqCallbackProtocol> cb) {
  // Leaves the gate on every return, after everything below that uses the proxy.
  struct InFlight {
    OmbraSDKProxy& proxy;
    ~InFlight() { proxy.leaveSend(); }
  };
  const bool open = enterSend();
  const InFlight inFlight{*this};
  if (!open) {
    logOmbra(3, "shutting down,return");
    if (cb) cb->onReqFail(kOmbraNotAccepted);
    return -2;
  }
  if (!harlsdk_ || !delegate_) {
    logOmbra(3, "not init,return");
    if (cb) cb->onReqFail(kOmbraNotAccepted);
    return -2;
  }
  if (cmd.empty() || body.empty()) {
    logOmbra(3, "cmd or body empty,return");
    if (cb) cb->onReqFail(kOmbraNotAccepted);
    return -2;
  }
  if (!harlsdk_->isConnected() && cmd != kCmdStatHello) harlsdk_->connect();

  const bool hasId = identifier.has_value() && *identifier != "0";
  if (!hasId && !isZeroKeyCmd(cmd) && cmd != kCmdHttp) {
    logOmbra(3, "identifier nil,return");
    if (cb) cb->onReqFail(kOmbraRefused);
    return -2;
  }
  std::string uin;
  auto tiny = identifier ? connDic_->objectForKey(*identifier) : nullptr;
  if (tiny) {
    uin = *tiny;
  } else if (cmd == kCmdHttp) {
    if (tFlushing) {
      logOmbra(3, "tinyid nil,return");
      if (cb) cb->onReqFail(kOmbraRefused);
      return -2;
    }
    logOmbra(3, "add to send queue,cmd:%s", cmd.c_str());
    auto info = std::make_shared<OmbraPackInfo>();
    info->identifier = identifier;
    info->cmd = cmd;
    info->body = body;
    info->timeout = timeout;
    info->cb = cb;
    info->ResendNum = 0;
    sendque_->setObject(info, std::to_string(harlsdk_->getNextSendPacketSeqId()));
    return -1;
  } else if (!isZeroKeyCmd(cmd)) {
    logOmbra(3, "tinyid nil,return");
    if (cb) cb->onReqFail(kOmbraRefused);
    return -2;
  } else {
    uin = "0";
  }

  if (cmd != kCmdStatReg && isReportUser_.exchange(1) == 0) reportUserData();

  Dict record{{"type", "1"},
              {"cmd", cmd},
              {"data", body},
              {"uin", uin},
              {"timeout", std::to_string(timeout)},
              {"sendPriority", "1"},
              {"answerFlag", cb ? "1" : "0"},
              {"resendNum", "0"},
              {"abortWhenNoNet", "0"},
              {"isNotResend", "0"}};
  std::unique_lock<std::mutex> sendLock(sendMu_);
  const std::int32_t seq = harlsdk_->sendPacket(record);
  const std::string key = getReqKey(cmd, seq);
  if (seq == 0 || delegate_->reqDic().objectForKey(key)) {
    sendLock.unlock();
    logOmbra(3, "send packet fail");
    if (cb) cb->onReqFail(kOmbraNotAccepted);
    return seq;
  }
  if (cb) {
    delegate_->reqDic().setObject(cb, key);
    seq2uin_->setObject(uin, std::to_string(seq));
  }
  sendLock.unlock();
  logOmbra(4, "send pack,seq:%i,uin:%s,cmd:%s,key:%s", seq, uin.c_str(), cmd.c_str(), key.c_str());
  return seq;
}

void OmbraSDKProxy::flushSendQueue() {
  const auto keys = sendque_->allKeys();
  const std::optional<std::string> id = getIdentifier();
  const bool outer = !tFlushing;
  tFlushing = true;
  for (const auto& k : keys) {
    auto info = sendque_->objectForKey(k);
    if (!info) continue;
    sendque_->removeObjectForKey(k);
    sendMsgWithID(id, info->cmd, info->body, info->timeout, info->cb);
  }
  if (outer) tFlushing = false;
}

bool OmbraSDKProxy::isBinding(const std::string& tinyId) const {
  return bindingUin_->objectForKey(tinyId) != nullptr;
}

bool OmbraSDKProxy::isUinLogin(const std::string& tinyId) const {
  return !connDic_->allKeysForObject(tinyId).empty();
}

std::optional<std::string> OmbraSDKProxy::identifierForUin(const std::string& tinyId) const {
  auto keys = connDic_->allKeysForObject(tinyId);
  if (keys.empty()) return std::nullopt;
  return keys.back();
}

void OmbraSDKProxy::regStatus(const std::string& tinyId,
                              std::shared_ptr<OmbraBindCallbackProtocol> cb) {
  if (auto ops = statusOps()) {
    ops->regStatus(tinyId, std::move(cb));
  } else {
    logOmbra(3, "no status registration, tinyid:%s", tinyId.c_str());
  }
}

void OmbraSDKProxy::unregStatus(const std::string& tinyId,
                                std::shared_ptr<OmbraBindCallbackProtocol> cb) {
  if (auto ops = statusOps()) {
    ops->unregStatus(tinyId, std::move(cb));
  } else {
    logOmbra(3, "no status registration, tinyid:%s", tinyId.c_str());
  }
}

void OmbraSDKProxy::setStatusOps(std::shared_ptr<IOmbraStatusOps> ops) {
  std::lock_guard<std::mutex> lock(listenerMu_);
  statusOps_ = std::move(ops);
}

std::shared_ptr<IOmbraStatusOps> OmbraSDKProxy::statusOps() const {
  std::lock_guard<std::mutex> lock(listenerMu_);
  return statusOps_;
}

}  // namespace harl
