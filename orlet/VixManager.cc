#include "orlet/VixManager.h"

#include <cstdlib>
#include <set>
#include <utility>

#include "imcore/src/ctx.h"
#include "login/GantHelper.h"
#include "orlet/OMCustomLogger.h"
#include "orlet/OrletErrors.h"
#include "orlet/OrletNeighbours.h"
#include "orlet/VixGlobalConfig.h"
#include "orlet/VixIMCoreWapper.h"
#include "orlet/VixInnerListener.h"
#include "orlet/VixInnerPush.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/Paths.h"
#include "platform/SerialQueue.h"
#include "platform/StringFormat.h"

namespace orlet {

namespace {

std::atomic<bool> gInitialized{false};

struct Registry {
  std::mutex mu;
  std::set<std::shared_ptr<VixManager>> managers;  // guarded by mu
};

Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

const char* const kLevelNames[] = {"FATAL", "ERROR", "WARN", "INFO", "DEBUG"};

// strtol semantics: optional white space and sign, then the leading digits; 0 without digits.
int32_t leadingNumber(const std::string& text) {
  return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

void postMain(std::function<void()> f) { platform::MainLoop::postToMain(std::move(f)); }

}  // namespace

struct VixManager::LoginAttempt {
  uint64_t id = 0;
  VixLoginParam param;
  Succ succ;
  Fail fail;
  VixInnerReportItem item;
  std::optional<std::string> tinyIdText;
  bool answered = false;  // main loop only
};

// ---------------------------------------------------------------------------------------------
// Construction and registry

VixManager::VixManager(Token) : clock_(&platform::Clock::real()) {
  userConfig_.enableAutoReport = true;
  userConfig_.enableRecnetContact = true;
  userConfig_.enableStorage = true;
  userConfig_.enableRecnetContactNotify = true;
  imcoreWapper_ = std::make_unique<VixIMCoreWapper>([this] {
    std::lock_guard<std::mutex> lock(mu_);
    return std::make_pair(userConfig_, user_);
  });
}

VixManager::~VixManager() = default;

std::shared_ptr<VixManager> VixManager::sharedPtr() {
  static std::shared_ptr<VixManager>* shared =
      new std::shared_ptr<VixManager>(std::make_shared<VixManager>(Token{}));
  return *shared;
}

VixManager& VixManager::sharedInstance() {
  static VixManager* shared = sharedPtr().get();
  return *shared;
}

std::shared_ptr<VixManager> VixManager::newManager() {
  auto m = std::make_shared<VixManager>(Token{});
  std::lock_guard<std::mutex> lock(registry().mu);
  registry().managers.insert(m);
  return m;
}

std::shared_ptr<VixManager> VixManager::getManager(const std::string& identifier) {
  std::lock_guard<std::mutex> lock(registry().mu);
  for (const auto& m : registry().managers) {
    std::optional<std::string> cur = m->getCurrentIdentifier();
    if (cur && *cur == identifier) return m;
  }
  return nullptr;
}

void VixManager::deleteManager(const std::shared_ptr<VixManager>& manager) {
  std::lock_guard<std::mutex> lock(registry().mu);
  registry().managers.erase(manager);
}

std::vector<std::shared_ptr<VixManager>> VixManager::getManagers() {
  std::lock_guard<std::mutex> lock(registry().mu);
  return {registry().managers.begin(), registry().managers.end()};
}

std::shared_ptr<VixManager> VixManager::managerFor(const std::optional<std::string>& identifier) {
  if (!identifier) return nullptr;
  if (auto m = getManager(*identifier)) return m;
  std::optional<std::string> cur = sharedInstance().getCurrentIdentifier();
  if (cur && *cur == *identifier) return sharedPtr();
  return nullptr;
}

bool VixManager::isInitializedForTesting() { return gInitialized.load(); }

void VixManager::setClockForTesting(platform::Clock* clock) {
  clock_ = clock ? clock : &platform::Clock::real();
}

int64_t VixManager::nowSeconds() const { return clock_.load()->wallMs() / 1000; }

// ---------------------------------------------------------------------------------------------
// Initialisation

int32_t VixManager::initSdk() { return initSdk(0, "0"); }

int32_t VixManager::initSdk(int32_t sdkAppId) { return initSdk(sdkAppId, "0"); }

int32_t VixManager::initSdk(int32_t sdkAppId, const std::string& accountType) {
  LANTREL_DCHECK_ON(mainChecker_);
  if (gInitialized.load()) {
    VixLog(3, "Has InitSDK, skip");
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    user_.sdkAppId = sdkAppId;
  }
  const std::string base = getLogPath() + "orlet";
  OMCustomLogger& logger = OMCustomLogger::sharedInstance();
  logger.initLogger(base, getLogLevelString(), getLogListenerLevelString(), getIsLogPrintEnabled());
  VixLogf(3, "log file path: %s", base.c_str());

  std::shared_ptr<OrletOmbra> ombra = orletOmbra();
  if (!ombra) return 1;
  ombra->setLogListener(std::make_shared<VixInnerOmbraLogListenerProtocol>());
  auto conn = std::make_shared<VixInnerConnProtocol>();
  std::weak_ptr<VixManager> weak = weak_from_this();
  conn->onConn = [weak] {
    if (auto m = weak.lock()) m->relayConnected();
  };
  conn->onDisconn = [weak](int32_t code, const std::string& msg) {
    if (auto m = weak.lock()) m->relayDisconnected(code, msg);
  };
  conn->onConnectingCallback = [weak] {
    if (auto m = weak.lock()) m->relayConnecting();
  };
  // The core passes the network type on to every user's transfer engine.
  conn->onNetType = [](int type) { imcore::IMCoreCtx::GetInstance().SetNetType(type); };
  ombra->setConnectionListener(conn);

  if (!ombra->initWithAppid(0, sdkAppId, leadingNumber(accountType))) return 1;

  const std::string version = GetVersion();
  VixLogf(3, "InitSDK Versioin(iOS): %s build-%s imcore-%u bind-%s OMBRAVersion-%s",
          version.c_str(), kBuildDate, kBuildNumber, ombra->getHarlAppid().c_str(),
          ombra->getSDKVer().c_str());
  VixLogf(3, "InitSdk|1-Init|Succ|version=%s, sdkappid=%d, harlappid=%s", version.c_str(), sdkAppId,
          ombra->getHarlAppid().c_str());

  if (VixGlobalConfig::sharedInstance().enableCrashReport()) {
    VixFennickWapper::setComponentIdentifier("", version);
    if (sdkAppId != 0) {
      const std::string id = platform::stringFormat(0, "i%u", static_cast<uint32_t>(sdkAppId));
      VixLogf(3, "start fennick: id=%s", id.c_str());
      VixFennickWapper::startWithAppId(id);
    }
  }

  VixInnerRunloop::instance().start();
  VixInnerPush::sharedInstance().InitPushConfig();
  VixIMCoreWapper::initTarsk();
  gInitialized = true;
  return 0;
}

void VixManager::relayConnected() {
  if (auto l = connListener(); l && l->answersConnSucc()) {
    VixLog(3, "event: call user connect succ");
    l->onConnSucc();
  } else {
    VixLog(2, "connect callback not set");
  }
}

void VixManager::relayDisconnected(int32_t code, const std::string& msg) {
  if (auto l = connListener(); l && l->answersDisconnect()) {
    VixLog(3, "event: call user disconnect succ");
    l->onDisconnect(code, msg);
  } else {
    VixLog(2, "disconnect callback not set");
  }
}

void VixManager::relayConnecting() {
  if (auto l = connListener(); l && l->answersConnecting()) {
    VixLog(3, "event: call onConnecting succ");
    l->onConnecting();
  } else {
    VixLog(2, "onConnecting callback not set");
  }
}

void VixManager::disableCrashReport() {
  VixGlobalConfig::sharedInstance().setEnableCrashReport(false);
}
void VixManager::disableIM() { VixGlobalConfig::sharedInstance().setEnableIM(false); }

int32_t VixManager::setDBPath(const std::string& path) {
  if (path.empty()) return 1;
  VixGlobalConfig::sharedInstance().setDbPath(path);
  return 0;
}

#define VIX_SET_CONFIG(stmt)               \
  do {                                     \
    std::lock_guard<std::mutex> lock(mu_); \
    stmt;                                  \
  } while (0)

void VixManager::enableFriendshipProxy() { VIX_SET_CONFIG(userConfig_.enableFriendProxy = true); }
void VixManager::initFriendshipSetting(const VixFriendshipSetting& s) {
  VIX_SET_CONFIG(userConfig_.frdSetting = s);
}
void VixManager::initGroupSetting(const VixGroupSetting& s) {
  VIX_SET_CONFIG(userConfig_.grpSetting = s);
}
void VixManager::enableGroupAssistant() { VIX_SET_CONFIG(userConfig_.enableGroupAss = true); }
void VixManager::disableAutoReport() { VIX_SET_CONFIG(userConfig_.enableAutoReport = false); }
void VixManager::disableRecentContact() { VIX_SET_CONFIG(userConfig_.enableRecnetContact = false); }
void VixManager::disableStorage() { VIX_SET_CONFIG(userConfig_.enableStorage = false); }
void VixManager::enableReadReceipt() { VIX_SET_CONFIG(userConfig_.enableReadReceipt = true); }
void VixManager::disableRecentContactNotify() {
  VIX_SET_CONFIG(userConfig_.enableRecnetContactNotify = false);
}

#undef VIX_SET_CONFIG

void VixManager::setEnv(int32_t env) {
  evnironment_ = env;
  if (auto ombra = orletOmbra()) ombra->setEnv(env);
}

std::string VixManager::GetVersion() const { return VixIMCoreWapper::getVersion(); }

std::string VixManager::GetOMBRAVersion() const {
  auto ombra = orletOmbra();
  return ombra ? ombra->getSDKVer() : std::string();
}

void VixManager::setCurrentUserForTesting(const std::optional<std::string>& identifier) {
  std::lock_guard<std::mutex> lock(mu_);
  userConfig_.currentUser = identifier;
}

VixInnerUser VixManager::getCurrentUser() const {
  std::lock_guard<std::mutex> lock(mu_);
  return user_;
}

std::optional<std::string> VixManager::getCurrentIdentifier() const {
  std::lock_guard<std::mutex> lock(mu_);
  return userConfig_.currentUser;
}

VixUserConfig VixManager::getUserConfig() const {
  std::lock_guard<std::mutex> lock(mu_);
  return userConfig_;
}

int64_t VixManager::networkStatus() const {
  auto ombra = orletOmbra();
  return ombra && ombra->isConnected() ? 1 : 2;
}

// ---------------------------------------------------------------------------------------------
// Logs

void VixManager::initLogSettings(bool isEnableLogPrint, const std::string& logPath) {
  VixLogf(2, "user call initLogSettings:isEnableLogPrint=%d, path=%s", isEnableLogPrint ? 1 : 0,
          logPath.c_str());
  VixGlobalConfig::sharedInstance().setEnableLogPrint(isEnableLogPrint);
  std::lock_guard<std::mutex> lock(mu_);
  logPath_ = logPath;
}

std::string VixManager::getLogPath() const {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (logPath_) return *logPath_;
  }
  return platform::Paths::cacheDir() + "/";
}

std::string VixManager::getVideoCachePath() const {
  return platform::Paths::cacheDir() + "/video/";
}

bool VixManager::getIsLogPrintEnabled() const {
  return VixGlobalConfig::sharedInstance().enableLogPrint();
}

std::string VixManager::getLogLevelString() const {
  return VixGlobalConfig::sharedInstance().logLevel();
}

std::string VixManager::getLogListenerLevelString() const {
  if (OMCustomLogger::sharedInstance().hasExtLogger())
    return VixGlobalConfig::sharedInstance().logListenerLevel();
  return "FATAL";
}

void VixManager::setLogLevel(int64_t level) {
  vixLogLevel_ = level;
  if (level >= 0 && level <= 4) VixGlobalConfig::sharedInstance().setLogLevel(kLevelNames[level]);
}

void VixManager::setLogListenerLevel(int64_t level) {
  listenerLogLevel_ = level;
  if (level >= 0 && level <= 4)
    VixGlobalConfig::sharedInstance().setLogListenerLevel(kLevelNames[level]);
}

void VixManager::setLogFunc(std::function<void(int64_t, const std::string&)> block) {
  OMCustomLogger::sharedInstance().setExtLogger(std::move(block));
}

void VixManager::setLogListener(std::weak_ptr<VixLogListener> listener) {
  setLogFunc([listener](int64_t level, const std::string& content) {
    if (auto l = listener.lock()) l->log(level, content);
  });
}

void VixManager::log(int64_t level, const std::string& tag, const std::string& msg) {
  const int64_t mine = vixLogLevel_.load();
  if (mine == 0 || mine < level) return;
  OMCustomLogger::sharedInstance().log(static_cast<int32_t>(level), tag, nullptr, nullptr, 0, msg);
}

// ---------------------------------------------------------------------------------------------
// Login

int32_t VixManager::login(const std::string& identifier, const std::string& userSig, Succ succ,
                          Fail fail) {
  int32_t sdkAppId;
  {
    std::lock_guard<std::mutex> lock(mu_);
    sdkAppId = user_.sdkAppId;
  }
  if (sdkAppId == 0) {
    if (fail) fail(err::kInvalidParam, err::kInvalidSdkAppIdText);
    return 0;
  }
  VixLoginParam p;
  p.identifier = identifier;
  p.sdkAppId = sdkAppId;
  p.accountType = "0";
  p.userSig = userSig;
  p.appidAt3rd = "0";
  return login(p, std::move(succ), std::move(fail));
}

int32_t VixManager::login(const VixLoginParam& param, std::shared_ptr<VixLoginCallback> cb) {
  Succ succ;
  Fail fail;
  if (cb) {
    succ = [cb] { cb->onSucc(); };
    fail = [cb](int32_t code, const std::string& msg) { cb->onErr(code, msg); };
  }
  return login(param, std::move(succ), std::move(fail));
}

int32_t VixManager::login(const VixLoginParam& p, Succ succ, Fail fail) {
  LANTREL_DCHECK_ON(mainChecker_);
  auto a = std::make_shared<LoginAttempt>();
  a->param = p;
  a->succ = std::move(succ);
  a->fail = std::move(fail);
  a->item.event = 1;
  a->item.startMs = static_cast<uint64_t>(clock_.load()->wallMs());

  const int64_t now = nowSeconds();
  if (loginStatus_.load() == 2 && now - lastCallLoginTime_.load() <= 49) {
    VixLog(3, "Login|1-Begin|Fail|orlet is logining");
    a->item.code = err::kLoginBusy;
    VixIMCoreWapper::ReportEvent(&a->item);
    if (a->fail) postMain([f = a->fail] { f(err::kLoginBusy, err::kLoginBusyText); });
    return 0;
  }
  lastCallLoginTime_ = now;

  struct Check {
    const std::string* value;
    const char* log;
    const char* msg;
  };
  const Check checks[] = {
      {&p.accountType, "Login|1-Begin|Fail|accountType=nil",
       "accountType should not be nil or empty"},
      {&p.appidAt3rd, "Login|1-Begin|Fail|appidAt3rd=nil", "appidAt3rd should not be nil or empty"},
      {&p.userSig, "Login|1-Begin|Fail|userSig=nil", "userSig should not be nil or empty"},
      {&p.identifier, "Login|1-Begin|Fail|identifier=nil", "identifier should not be nil or empty"},
  };
  for (const Check& c : checks) {
    if (!c.value->empty()) continue;
    VixLog(3, c.log);
    a->item.code = err::kInvalidParam;
    VixIMCoreWapper::ReportEvent(&a->item);
    if (a->fail) postMain([f = a->fail, m = std::string(c.msg)] { f(err::kInvalidParam, m); });
    return 0;
  }

  std::shared_ptr<OrletOmbra> ombra = orletOmbra();
  if (std::optional<std::string> logged = getLoginUser(); logged && *logged != p.identifier) {
    VixLogf(3, "login but other user logined, start unbind: param.identifier=%s, logined=%s",
            p.identifier.c_str(), logged->c_str());
    if (ombra) ombra->unbindID(*logged, nullptr);
    logoutOrlet();
  }

  const std::string version = GetVersion();
  if (VixGlobalConfig::sharedInstance().enableCrashReport()) {
    VixLog(4, "IMFennick is enabled");
    VixFennickWapper::setUserIdentifier(
        platform::stringFormat(0, "%u_%s_%s", static_cast<uint32_t>(p.sdkAppId),
                               p.accountType.c_str(), p.identifier.c_str()));
  }
  VixLogf(3,
          "Login|1-Begin|Succ|identifier=%s, sdkappid=%d, account_type=%s, appid_at_3rd=%s "
          "orlet_version=%s",
          p.identifier.c_str(), p.sdkAppId, p.accountType.c_str(), p.appidAt3rd.c_str(),
          version.c_str());
  if (ombra)
    ombra->setOpenAppid(platform::stringFormat(0, "%u", static_cast<uint32_t>(p.sdkAppId)));

  a->id = ++attemptSeq_;
  std::shared_ptr<LoginAttempt> superseded;
  {
    std::lock_guard<std::mutex> lock(mu_);
    loginParam_ = p;
    userConfig_.currentUser = p.identifier;
    superseded = std::exchange(attempt_, a);
  }
  loginStatus_ = 2;
  // The attempt this one replaces is answered now, not whenever (if ever) its results come.
  if (superseded) {
    std::weak_ptr<VixManager> self = weak_from_this();
    postMain([self, superseded] {
      if (auto m = self.lock()) m->current(superseded);
    });
  }

  std::weak_ptr<VixManager> weak = weak_from_this();
  auto ticket = std::make_shared<VixInnerTicketProtocol>(
      [weak, a] {
        if (auto m = weak.lock()) m->onTicketSucc(a);
      },
      [weak, a](int32_t code, const std::string& msg) {
        if (auto m = weak.lock()) m->onTicketFail(a, code, msg);
      });
  std::shared_ptr<OrletGant> gant = orletGant();
  int32_t rc = gant::GantHelper::kInvalidLogin;
  if (gant) {
    const int32_t accType = leadingNumber(p.accountType);
    rc = accType != 0 ? gant->GantExchangeTicket(static_cast<uint32_t>(p.sdkAppId),
                                                 static_cast<uint32_t>(accType), p.identifier,
                                                 p.appidAt3rd, p.userSig, ticket)
                      : gant->GantExchangeTicket(p.identifier, p.userSig, ticket);
  }
  if (rc != 0) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (attempt_ == a) attempt_.reset();
    }
    a->answered = true;  // refused at the start: no callback, no report
    loginStatus_ = 3;
  }
  return rc;
}

bool VixManager::current(const std::shared_ptr<LoginAttempt>& a) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (attempt_ == a) return true;
  }
  if (!a->answered) {
    a->answered = true;
    VixLogf(3, "Login|stale attempt %llu ends: a newer login runs",
            static_cast<unsigned long long>(a->id));
    a->item.code = err::kLoginBusy;
    a->item.desc = err::kLoginBusyText;
    VixIMCoreWapper::ReportEvent(&a->item);
    if (a->fail) a->fail(err::kLoginBusy, err::kLoginBusyText);
  }
  return false;
}

void VixManager::onTicketSucc(const std::shared_ptr<LoginAttempt>& a) {
  LANTREL_DCHECK_ON(mainChecker_);
  if (!current(a)) return;
  const VixLoginParam& p = a->param;
  std::shared_ptr<OrletGant> gant = orletGant();
  platform::ValueMap ticket = gant ? gant->getSSOTicket(p.identifier) : platform::ValueMap{};
  auto text = [&ticket](const char* key) -> std::optional<std::string> {
    auto it = ticket.find(key);
    if (it == ticket.end()) return std::nullopt;
    if (const std::string* s = it->second.asString()) return *s;
    if (const int64_t* i = it->second.asInt()) return std::to_string(*i);
    return std::nullopt;
  };
  a->tinyIdText = text("tinyID");
  VixLogf(3, "Login|2-Ticket|Succ|tinyid=%s", a->tinyIdText.value_or("(null)").c_str());
  std::optional<std::string> ticketId = text("identifier");
  VixLogf(3, "ssoInfo identifier:%s", ticketId.value_or("(null)").c_str());
  {
    std::lock_guard<std::mutex> lock(mu_);
    user_.identifier = ticketId.value_or(p.identifier);
    user_.appidAt3rd = p.appidAt3rd;
    user_.sdkAppId = p.sdkAppId;
    user_.accoutType = p.accountType;
    auto it = ticket.find("A2");
    user_.a2.clear();
    if (it != ticket.end()) {
      if (const platform::Bytes* b = it->second.asBytes())
        user_.a2.assign(b->begin(), b->end());
      else if (const std::string* s = it->second.asString())
        user_.a2 = *s;
    }
    if (a->tinyIdText) user_.tinyId = std::strtoull(a->tinyIdText->c_str(), nullptr, 10);
  }
  std::weak_ptr<VixManager> weak = weak_from_this();
  auto bind = std::make_shared<VixInnerOmbraBindProtocol>(
      [weak, a] {
        if (auto m = weak.lock()) m->onBindSucc(a);
      },
      [weak, a](int32_t code, const std::string& msg) {
        if (auto m = weak.lock()) m->onBindFail(a, code, msg);
      });
  if (auto ombra = orletOmbra())
    ombra->bindID(p.identifier, bind);
  else
    bind->onFail(0);
}

void VixManager::onTicketFail(const std::shared_ptr<LoginAttempt>& a, int32_t code,
                              const std::string& msg) {
  LANTREL_DCHECK_ON(mainChecker_);
  if (!current(a)) return;
  VixLogf(3, "Login|2-Ticket|Fail|code=%d, err=%s", code, msg.c_str());
  failAttempt(a, code, msg);
}

void VixManager::onBindSucc(const std::shared_ptr<LoginAttempt>& a) {
  LANTREL_DCHECK_ON(mainChecker_);
  if (!current(a)) return;
  VixLog(3, "Login|3-Online|Succ|");
  {
    std::lock_guard<std::mutex> lock(mu_);
    userSigExpired_ = false;
  }
  if (!VixGlobalConfig::sharedInstance().enableIM()) {
    endAttempt(a, true);
    VixIMCoreWapper::ReportEvent(&a->item);
    if (a->succ) {
      VixLog(1, "call user_login_succ");
      a->succ();
    } else {
      VixLog(1, "user_login_succ is nil");
    }
    return;
  }
  std::weak_ptr<VixManager> weak = weak_from_this();
  platform::ThreadPool::global().post([weak, a] {
    auto m = weak.lock();
    if (!m) return;
    // The core reports on a thread of its own; its outcome moves to the main loop before it
    // touches the manager or reaches the client.
    m->imcoreWapper().initUser(
        a->tinyIdText.value_or(""),
        [weak, a] {
          postMain([weak, a] {
            if (auto m2 = weak.lock()) m2->onCoreSucc(a);
          });
        },
        [weak, a](int32_t code, const std::string& msg) {
          postMain([weak, a, code, msg] {
            if (auto m2 = weak.lock()) m2->onCoreFail(a, code, msg);
          });
        });
  });
}

void VixManager::onBindFail(const std::shared_ptr<LoginAttempt>& a, int32_t code,
                            const std::string& msg) {
  LANTREL_DCHECK_ON(mainChecker_);
  if (!current(a)) return;
  VixLogf(1, "bind failed|code:%d desc:%s", code, msg.c_str());
  if (code == 1002) {
    VixLog(3, "Login|3-Online|Fail|code=6208, msg=kick off by other device");
    endAttempt(a, false);
    a->item.code = err::kKickedOff;
    VixIMCoreWapper::ReportEvent(&a->item);
    if (a->fail) a->fail(err::kKickedOff, err::kKickedOffText);
    return;
  }
  VixLogf(3, "Login|3-Online|Fail|code=%d, err=%s", code, msg.c_str());
  failAttempt(a, code, msg);
}

void VixManager::onCoreSucc(const std::shared_ptr<LoginAttempt>& a) {
  LANTREL_DCHECK_ON(mainChecker_);
  if (!current(a)) return;
  VixLog(3, "Login|4-InitIMCore|Succ|");
  endAttempt(a, true);
  VixIMCoreWapper::ReportEvent(&a->item);
  if (a->succ) {
    VixLog(3, "Login|5-Callback|Succ|call user login succ");
    a->succ();
  } else {
    VixLog(3, "Login|5-Callback|Fail|msg=user not set succ callback");
  }
  imcoreWapper_->loginSyncMsg();
}

void VixManager::onCoreFail(const std::shared_ptr<LoginAttempt>& a, int32_t code,
                            const std::string& msg) {
  LANTREL_DCHECK_ON(mainChecker_);
  if (!current(a)) return;
  VixLogf(3, "Login|4-InitIMCore|Failed|code=%d, err=%s", code, msg.c_str());
  failAttempt(a, code, msg);
}

void VixManager::endAttempt(const std::shared_ptr<LoginAttempt>& a, bool loggedIn) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    attempt_.reset();
  }
  if (loggedIn) isLogin_ = true;
  loginStatus_ = loggedIn ? 1 : 3;
  a->answered = true;
  if (loggedIn) resendToken();
}

void VixManager::failAttempt(const std::shared_ptr<LoginAttempt>& a, int32_t code,
                             const std::string& msg) {
  endAttempt(a, false);
  a->item.code = code;
  a->item.desc = msg;
  VixIMCoreWapper::ReportEvent(&a->item);
  if (a->fail) a->fail(code, msg);
}

int32_t VixManager::initStorage(const VixLoginParam& p, Succ succ, Fail fail) {
  LANTREL_DCHECK_ON(mainChecker_);
  VixLogf(3, "initStorage login: identifier=%s, sdkappid=%d, account_type=%s, appid_at_3rd=%s",
          p.identifier.c_str(), p.sdkAppId, p.accountType.c_str(), p.appidAt3rd.c_str());
  if (std::optional<std::string> logged = getLoginUser();
      !p.identifier.empty() && logged && *logged == p.identifier) {
    VixLog(3, "initStorage login: user already logined");
    if (succ) succ();
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    userConfig_.currentUser = p.identifier;
    user_.identifier = p.identifier;
    user_.appidAt3rd = p.appidAt3rd;
    user_.sdkAppId = p.sdkAppId;
    user_.accoutType = p.accountType;
  }
  imcoreWapper_->initUser(
      "0",
      [succ] {
        postMain([succ] {
          if (succ) succ();
        });
      },
      [fail](int32_t code, const std::string& msg) {
        postMain([fail, code, msg] {
          if (fail) fail(code, msg);
        });
      });
  return 0;
}

int32_t VixManager::logout(Succ succ, Fail fail) {
  LANTREL_DCHECK_ON(mainChecker_);
  // The user's own call, nothing to act on: the file keeps it.
  VixLogToFile(2, "user call logout");
  if (!isLogin_.load()) {
    VixLog(3, "Logout|1-Begin|Fail|user not logined");
    if (fail) {
      VixLog(3, "logout : user not login");
      fail(err::kNotLogin, err::kNotLoginText);
    } else {
      VixLog(3, "logout : user not login, cb is nil");
    }
    return 0;
  }
  std::string identifier;
  {
    std::lock_guard<std::mutex> lock(mu_);
    VixFennickWapper::logFennick(
        2, "orlet",
        platform::stringFormat(0,
                               "logout: identifier=%s, sdkappid=%d, account_type=%s, "
                               "appid_at_3rd=%s",
                               user_.identifier.c_str(), user_.sdkAppId, user_.accoutType.c_str(),
                               user_.appidAt3rd.c_str()));
    identifier = loginParam_.identifier;
  }
  logoutOrlet();
  VixLog(3, "Logout|1-Begin|Succ|");
  auto cb = std::make_shared<VixInnerOmbraBindProtocol>(
      [succ] {
        VixLog(3, "Logout|2-Callback|Succ|");
        if (succ) succ();
      },
      [fail](int32_t code, const std::string& msg) {
        VixLogf(3, "Logout|2-Callback|Fail|code=%d, err=%s", code, msg.c_str());
        if (fail) fail(code, msg);
      });
  if (auto ombra = orletOmbra())
    ombra->unbindID(identifier, cb);
  else
    cb->onSucc();
  return 0;
}

void VixManager::logoutOrlet() {
  isLogin_ = false;
  loginStatus_ = 3;
  if (VixGlobalConfig::sharedInstance().enableIM()) imcoreWapper_->logoutSdk();
}

std::optional<std::string> VixManager::getLoginUser() const {
  if (!isLogin_.load()) return std::nullopt;
  std::lock_guard<std::mutex> lock(mu_);
  if (user_.identifier.empty()) return std::nullopt;
  return user_.identifier;
}

bool VixManager::markUserSigExpired() {
  std::lock_guard<std::mutex> lock(mu_);
  if (userSigExpired_) return false;
  userSigExpired_ = true;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Listeners and later features

int32_t VixManager::setUserStatusListener(std::weak_ptr<VixUserStatusListener> listener) {
  LANTREL_DCHECK_ON(mainChecker_);
  std::lock_guard<std::mutex> lock(mu_);
  statusListener_ = std::move(listener);
  return 0;
}

std::shared_ptr<VixUserStatusListener> VixManager::userStatusListener() const {
  std::lock_guard<std::mutex> lock(mu_);
  return statusListener_.lock();
}

int32_t VixManager::setConnListener(std::weak_ptr<VixConnListener> listener) {
  LANTREL_DCHECK_ON(mainChecker_);
  std::lock_guard<std::mutex> lock(mu_);
  connListener_ = std::move(listener);
  return 0;
}

std::shared_ptr<VixConnListener> VixManager::connListener() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connListener_.lock();
}

void VixManager::setIMPushHandler(std::shared_ptr<VixIMPushHandler> handler) {
  LANTREL_DCHECK_ON(mainChecker_);
  std::lock_guard<std::mutex> lock(mu_);
  imPush_ = std::move(handler);
}

void VixManager::doIMPush(const std::string& content) {
  std::shared_ptr<VixIMPushHandler> h;
  {
    std::lock_guard<std::mutex> lock(mu_);
    h = imPush_;
  }
  if (h) {
    h->doIMPush(content);
  } else {
    VixLogf(2, "av push dropped: no relay, len=%zu", content.size());
  }
}

void VixManager::setLogUploadHandler(std::shared_ptr<VixLogUploadHandler> handler) {
  LANTREL_DCHECK_ON(mainChecker_);
  std::lock_guard<std::mutex> lock(mu_);
  logUpload_ = std::move(handler);
}

void VixManager::uploadLogFile(const std::string& path, const std::string& tag,
                               const std::string& logId, uint32_t logSizeM) {
  std::shared_ptr<VixLogUploadHandler> h;
  {
    std::lock_guard<std::mutex> lock(mu_);
    h = logUpload_;
  }
  if (h) {
    h->uploadLogFile(path, tag, logId, logSizeM);
  } else {
    VixLogf(2, "log upload not available: %s", path.c_str());
  }
}

}  // namespace orlet
