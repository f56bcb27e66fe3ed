#include "kivra/KivraLoginManager.h"

#include "av/client/SorelContext.h"
#include "av/client/SorelParams.h"
#include "kivra/KivraHelper.h"
#include "kivra/KivraSDK.h"
#include "login/GantHelper.h"
#include "login/LoginSettings.h"
#include "orlet/VixManager.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/Settings.h"

namespace kivra {

namespace {

constexpr int32_t kMsgKickedOff = 6208;  // logged in on another device
constexpr int32_t kMsgLoginBusy = 6015;  // a login is already running
constexpr const char* kTextGantBusy = "a password login or registration is already running";
constexpr const char* kTextImgcodeNeeded = "login needs a picture code";
// A waiting password login or registration that the login service never answered: the login
// SDK's own code for a network time-out.
constexpr int32_t kGantNetTimeout = 1;
constexpr const char* kTextGantNoAnswer = "login service did not answer";
constexpr const char* kTextCancelledByLogout = "login cancelled by a logout";

std::chrono::milliseconds answerTimeout() {
  gant::registerLoginSettings();
  const int64_t ms = platform::Settings::getInt(gant::kSettingAnswerTimeoutMs);
  return std::chrono::milliseconds(ms > 0 ? ms : 30000);
}

void loginLog(int64_t level, const char* tag, const std::string& pos, const std::string& msg,
              const std::string& ext) {
  KivraSDK::kivraLog(tag, level, "KivraLoginManager->" + pos, msg, ext);
}

std::string failExtra(int64_t code, const std::string& module) {
  return "errCode:" + std::to_string(code) + "|module:" + module;
}

}  // namespace

// The login SDK's listener of one attempt: its answers reach the manager with the attempt's
// number, so an answer that comes after the attempt was answered otherwise is dropped.
class KivraLoginManager::AttemptListener final : public gant::GantPwdLoginListener,
                                                 public gant::GantStrAccountRegListener {
 public:
  AttemptListener(std::weak_ptr<KivraLoginManager> manager, uint64_t attempt)
      : manager_(std::move(manager)), attempt_(attempt) {}
  bool OnPwdLoginSuccess(const gant::GantUserInfo& info) override {
    if (auto m = manager_.lock()) m->gantSucceeded(attempt_, info, true);
    return true;
  }
  bool OnPwdLoginFail(const gant::GantErrInfo& err) override {
    return failed("OnPwdLoginFail:", err);
  }
  bool OnPwdLoginTimeout(const gant::GantErrInfo& err) override {
    return failed("OnPwdLoginTimeout:", err);
  }
  bool OnPwdLoginNeedImgcode(const std::vector<std::uint8_t>&, const gant::GantErrInfo&) override {
    if (auto m = manager_.lock())
      m->gantFailed(attempt_, "OnPwdLoginNeedImgcode:", kModuleKivra, kErrNotSupported,
                    kTextImgcodeNeeded);
    return true;
  }
  bool OnPwdLoginReaskImgcodeSuccess(const std::vector<std::uint8_t>&) override { return true; }
  bool OnStrAccountRegSuccess(const gant::GantUserInfo& info) override {
    if (auto m = manager_.lock()) m->gantSucceeded(attempt_, info, false);
    return true;
  }
  bool OnStrAccountRegFail(const gant::GantErrInfo* err) override {
    return failed("OnStrAccountRegFail:", err ? *err : gant::GantErrInfo{});
  }
  bool OnStrAccountRegTimeout(const gant::GantErrInfo& err) override {
    return failed("OnStrAccountRegTimeout:", err);
  }

 private:
  bool failed(const char* pos, const gant::GantErrInfo& err) {
    if (auto m = manager_.lock())
      m->gantFailed(attempt_, pos, kModuleGant, err.dwErrorCode, err.sErrorMsg);
    return true;
  }
  std::weak_ptr<KivraLoginManager> manager_;
  const uint64_t attempt_;
};

KivraLoginManager& KivraLoginManager::getInstance() {
  static std::shared_ptr<KivraLoginManager>* instance =
      new std::shared_ptr<KivraLoginManager>(new KivraLoginManager());
  return **instance;
}

void KivraLoginManager::succInMainThread(const KivraSucc& succ) {
  if (!succ) return;
  platform::MainLoop& main = platform::MainLoop::instance();
  if (main.isMainThread()) {
    succ();
    return;
  }
  main.post([succ] { succ(); });
}

void KivraLoginManager::errorInMainThread(const KivraFail& failed, const std::string& module,
                                          int32_t code, const std::string& desc) {
  if (!failed) return;
  platform::MainLoop& main = platform::MainLoop::instance();
  if (main.isMainThread()) {
    failed(module, code, desc);
    return;
  }
  main.post([failed, module, code, desc] { failed(module, code, desc); });
}

std::pair<KivraSucc, KivraFail> KivraLoginManager::gantAnswers(uint64_t attempt) {
  // The answer clears the stored blocks when it runs, before the client's block, and only while
  // its attempt still waits: an attempt answered meanwhile (its time-out, a logout) hears
  // nothing more, and a new password call the client starts from its block is not taken for the
  // old one.
  KivraSucc succ;
  KivraFail failed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (attempt == 0 || attempt != attempt_) return {};
    succ = succBlock_;
    failed = failBlock_;
  }
  std::weak_ptr<KivraLoginManager> weak = weak_from_this();
  auto claim = [weak, attempt] {
    auto self = weak.lock();
    if (!self) return true;
    KivraSucc s;
    KivraFail f;
    {
      std::lock_guard<std::mutex> lock(self->mu_);
      if (self->attempt_ != attempt) return false;
      self->attempt_ = 0;
      s.swap(self->succBlock_);
      f.swap(self->failBlock_);
    }
    return true;  // `s` and `f` are destroyed here, outside the lock
  };
  KivraSucc s = [claim, succ = std::move(succ)] {
    if (claim() && succ) succ();
  };
  KivraFail f = [claim, failed = std::move(failed)](const std::string& module, int32_t code,
                                                    const std::string& desc) {
    if (claim() && failed) failed(module, code, desc);
  };
  return {std::move(s), std::move(f)};
}

void KivraLoginManager::releaseBlock() {
  KivraSucc s;
  KivraFail f;
  {
    std::lock_guard<std::mutex> lock(mu_);
    s.swap(succBlock_);
    f.swap(failBlock_);
    attempt_ = 0;
  }
  // `s` and `f` are destroyed here, outside the lock.
}

bool KivraLoginManager::hasStoredBlocksForTesting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return succBlock_ || failBlock_;
}

void KivraLoginManager::setBlocksForTesting(KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  startAttempt(std::move(succ), std::move(failed));
}

uint64_t KivraLoginManager::waitingAttempt() const {
  std::lock_guard<std::mutex> lock(mu_);
  return attempt_;
}

KivraFail KivraLoginManager::takeWaitingFailure() {
  KivraSucc s;
  KivraFail f;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (attempt_ == 0) return nullptr;
    attempt_ = 0;
    s.swap(succBlock_);
    f.swap(failBlock_);
  }
  return f;
}

uint64_t KivraLoginManager::startAttempt(KivraSucc succ, KivraFail failed) {
  const std::chrono::milliseconds wait = answerTimeout();
  uint64_t attempt = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    succBlock_ = std::move(succ);
    failBlock_ = std::move(failed);
    attempt = attempt_ = ++lastAttempt_;
    attemptHeard_ = false;
    deadlineNs_ = (platform::Clock::process().now() + wait).time_since_epoch().count();
  }
  armDeadline(wait);
  return attempt;
}

void KivraLoginManager::armDeadline(std::chrono::nanoseconds wait) {
  std::weak_ptr<KivraLoginManager> weak = weak_from_this();
  auto check = [weak] {
    if (auto self = weak.lock()) self->checkDeadline();
  };
  platform::MainLoop::instance().postDelayed(wait, check);
  // The main loop's delays run on the real clock: a test's manual clock wakes the check itself.
  platform::Clock& clock = platform::Clock::process();
  if (clock.isManual() && clockObserver_ == 0)
    clockObserver_ = clock.addObserver([check] { platform::MainLoop::instance().post(check); });
}

void KivraLoginManager::checkDeadline() {
  LANTREL_DCHECK_ON(thread_);
  const int64_t now = platform::Clock::process().now().time_since_epoch().count();
  KivraSucc s;
  KivraFail f;
  bool timedOut = false;
  bool waiting = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    waiting = attempt_ != 0 && !attemptHeard_;
    if (waiting && now >= deadlineNs_) {
      attempt_ = 0;
      s.swap(succBlock_);
      f.swap(failBlock_);
      timedOut = true;
      waiting = false;
    }
  }
  if (!waiting && clockObserver_ != 0) {
    platform::Clock::process().removeObserver(clockObserver_);
    clockObserver_ = 0;
  }
  if (!timedOut) return;
  loginLog(kLogError, kTagKey, "gantLogin:", kTextGantNoAnswer,
           failExtra(kGantNetTimeout, kModuleGant));
  errorInMainThread(f, kModuleGant, kGantNetTimeout, kTextGantNoAnswer);
}

std::optional<std::string> KivraLoginManager::getLoginId() const {
  return orlet::VixManager::sharedInstance().getLoginUser();
}

std::optional<std::string> KivraLoginManager::getSig() const {
  std::lock_guard<std::mutex> lock(mu_);
  return userSig_;
}

void KivraLoginManager::kivraLogin(const std::string& identifier, const std::string& sig,
                                   KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  const char* pos = "kivraLogin:";
  loginLog(kLogInfo, kTagKey, pos, "kivraLogin start", "loginId:" + identifier);
  if (identifier.empty()) {
    loginLog(kLogError, kTagKey, pos, "login fail,uid is nil",
             failExtra(kErrInvalid, kModuleKivra) + "|loginId:" + identifier);
    errorInMainThread(failed, kModuleKivra, kErrInvalid, kTextUidNil);
    return;
  }
  std::weak_ptr<KivraLoginManager> weak = weak_from_this();
  const int32_t r = orlet::VixManager::sharedInstance().login(
      identifier, sig,
      [weak, identifier, sig, succ, failed] {
        if (auto self = weak.lock()) self->startContext(identifier, sig, succ, failed);
      },
      [weak, failed](int32_t c, const std::string& e) {
        auto self = weak.lock();
        if (!self) return;
        loginLog(kLogError, kTagKey, "kivraLogin:", e, failExtra(c, kModuleOrlet));
        if (c == kMsgKickedOff) {
          KivraHelper::reportEvent(kEventLogin, 0, std::nullopt);
          self->errorInMainThread(failed, kModuleKivra, kErrLoggedInElsewhere, e);
        } else if (c == kMsgLoginBusy) {
          KivraHelper::reportEvent(kEventLogin, 0, std::nullopt);
          self->errorInMainThread(failed, kModuleOrlet, kMsgLoginBusy, e);
        } else {
          KivraHelper::reportEvent(kEventLogin, c, e);
          self->errorInMainThread(failed, kModuleOrlet, c, e);
        }
      });
  if (r != 0) {
    loginLog(kLogError, kTagKey, pos, "login return fail", failExtra(r, kModuleOrlet));
    KivraHelper::reportEvent(kEventLogin, r, std::string("im login call failed"));
    errorInMainThread(failed, kModuleOrlet, r, "im login call failed");
  }
}

void KivraLoginManager::startContext(const std::string& identifier, const std::string& sig,
                                     KivraSucc succ, KivraFail failed) {
  KivraSDK& root = KivraSDK::getInstance();
  const char* pos = "kivraLogin:";
  std::shared_ptr<morvane::av::SorelContext> context = root.getAVContext();
  if (!context) {
    // The facade was not initialised: there is no context to restart.
    loginLog(kLogError, kTagKey, pos, kTextAvContextNil,
             failExtra(kErrObjectMissing, kModuleKivra));
    KivraHelper::reportEvent(kEventLogin, kErrObjectMissing, std::string(kTextAvContextNil));
    errorInMainThread(failed, kModuleKivra, kErrObjectMissing, kTextAvContextNil);
    return;
  }
  auto param = std::make_shared<morvane::av::SorelContextStartParam>();
  param->sdkAppId = root.getAppId();
  param->appidAt3rd = std::to_string(root.getAppId());
  param->accountType = std::to_string(root.getAccountType());
  param->identifier = identifier;

  const int64_t stopped = context->stop();
  loginLog(kLogError, kTagDev, pos, "stop context",
           "errCode:" + std::to_string(stopped) + "|module:" + kModuleZuruv + "|");

  std::weak_ptr<KivraLoginManager> weak = weak_from_this();
  context->startWithParam(
      param, [weak, identifier, sig, succ, failed](int32_t c, const std::optional<std::string>& e) {
        auto self = weak.lock();
        if (!self) return;
        if (c != 0) {
          loginLog(kLogError, kTagKey, "kivraLogin:", e.value_or(""), failExtra(c, kModuleKivra));
          KivraHelper::reportEvent(kEventLogin, c, std::string("av start context failed"));
          self->errorInMainThread(failed, kModuleZuruv, c, "start context failed");
          return;
        }
        loginLog(kLogInfo, kTagKey, "kivraLogin:", "login succ", "loginId:" + identifier);
        KivraHelper::reportEvent(kEventLogin, 0, std::nullopt);
        {
          std::lock_guard<std::mutex> lock(self->mu_);
          self->userSig_ = sig;
        }
        self->succInMainThread(succ);
      });
}

void KivraLoginManager::kivraLogout(KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  const char* pos = "kivraLogout:";
  loginLog(kLogInfo, kTagKey, pos, "kivraLogout start", "");
  // A password login or registration still waiting ends here, answered before the logout.
  if (KivraFail waiting = takeWaitingFailure()) {
    loginLog(kLogError, kTagKey, pos, kTextCancelledByLogout,
             failExtra(kMsgLoginBusy, kModuleKivra));
    errorInMainThread(waiting, kModuleKivra, kMsgLoginBusy, kTextCancelledByLogout);
  }
  if (std::shared_ptr<morvane::av::SorelContext> context = KivraSDK::getInstance().getAVContext()) {
    const int64_t stopped = context->stop();
    loginLog(kLogInfo, kTagKey, pos, "stop context", "errCode:" + std::to_string(stopped));
  }
  std::weak_ptr<KivraLoginManager> weak = weak_from_this();
  const int32_t r = orlet::VixManager::sharedInstance().logout(
      [weak, succ] {
        auto self = weak.lock();
        if (!self) return;
        loginLog(kLogInfo, kTagKey, "kivraLogout:", "kivraLogout succ", "");
        self->succInMainThread(succ);
        std::lock_guard<std::mutex> lock(self->mu_);
        self->userSig_.reset();
      },
      [weak, failed](int32_t c, const std::string& e) {
        auto self = weak.lock();
        if (!self) return;
        loginLog(kLogError, kTagKey, "kivraLogout:", "kivraLogout fail",
                 failExtra(c, kModuleOrlet));
        self->errorInMainThread(failed, kModuleOrlet, c, e);
      });
  if (r != 0) {
    loginLog(kLogError, kTagKey, pos, "kivraLogout return fail", failExtra(r, kModuleOrlet));
    errorInMainThread(failed, kModuleOrlet, r, "im logout call failed");
  }
}

void KivraLoginManager::gantLogin(const std::string& identifier, const std::string& pwd,
                                  KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  const char* pos = "gantLogin:";
  loginLog(kLogInfo, kTagKey, pos, "gantLogin start", "loginId:" + identifier + "|");
  const uint64_t attempt =
      storeGantBlocks(pos, "gantLogin fail,uid is nil", identifier, pwd, succ, failed);
  if (attempt == 0) return;
  const int32_t r = gant::GantHelper::getInstance().GantPwdLogin(
      identifier, pwd, std::make_shared<AttemptListener>(weak_from_this(), attempt));
  if (r != 0) {
    loginLog(kLogError, kTagKey, pos, "gantLogin fail", failExtra(r, kModuleGant));
    errorInMainThread(gantAnswers(attempt).second, kModuleGant, r, "gant login call failed");
  }
}

uint64_t KivraLoginManager::storeGantBlocks(const char* pos, const char* nilMessage,
                                            const std::string& identifier, const std::string& pwd,
                                            const KivraSucc& succ, const KivraFail& failed) {
  if (identifier.empty() || pwd.empty()) {
    loginLog(kLogError, kTagKey, pos, nilMessage, failExtra(kErrInvalid, kModuleKivra));
    errorInMainThread(failed, kModuleKivra, kErrInvalid, kTextUidOrPwdNil);
    return 0;
  }
  if (waitingAttempt() != 0) {
    // The stored blocks are the waiting caller's: a second call refused here leaves them, so
    // the first caller still hears its own answer.
    loginLog(kLogError, kTagKey, pos, kTextGantBusy, failExtra(kMsgLoginBusy, kModuleKivra));
    errorInMainThread(failed, kModuleKivra, kMsgLoginBusy, kTextGantBusy);
    return 0;
  }
  return startAttempt(succ, failed);
}

void KivraLoginManager::gantLogout(KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  loginLog(kLogInfo, kTagKey, "gantLogout:", "gantLogout start", "");
  kivraLogout(std::move(succ), std::move(failed));
}

void KivraLoginManager::gantRegister(const std::string& identifier, const std::string& pwd,
                                     KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  const char* pos = "gantRegister:";
  loginLog(kLogInfo, kTagKey, pos, "gantRegister start", "uid:" + identifier);
  const uint64_t attempt =
      storeGantBlocks(pos, "gantRegister fail,uid or pwd is nil", identifier, pwd, succ, failed);
  if (attempt == 0) return;
  const int32_t r = gant::GantHelper::getInstance().GantStrAccountReg(
      identifier, pwd, std::make_shared<AttemptListener>(weak_from_this(), attempt));
  if (r != 0) {
    loginLog(kLogError, kTagKey, pos, "gantRegister return fail", failExtra(r, kModuleGant));
    errorInMainThread(gantAnswers(attempt).second, kModuleGant, r, "gant register call failed");
  }
}

void KivraLoginManager::gantSucceeded(uint64_t attempt, const gant::GantUserInfo& info,
                                      bool login) {
  const char* pos = login ? "OnPwdLoginSuccess:" : "OnStrAccountRegSuccess:";
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (attempt != 0 && attempt == attempt_) attemptHeard_ = true;
  }
  auto blocks = gantAnswers(attempt);
  if (!blocks.first) {
    loginLog(kLogWarn, kTagKey, pos, "attempt already answered, ignored",
             "attempt:" + std::to_string(attempt));
    return;
  }
  loginLog(kLogInfo, kTagKey, pos, login ? "OnPwdLoginSuccess" : "OnStrAccountRegSuccess", "");
  if (!login) {
    succInMainThread(blocks.first);
    return;
  }
  const std::string sig =
      gant::GantHelper::getInstance().getGantUserSig(info.identifier).value_or("");
  // The messaging login runs on the main loop, as every client call does.
  std::weak_ptr<KivraLoginManager> weak = weak_from_this();
  const std::string identifier = info.identifier;
  platform::MainLoop::instance().post(
      [weak, identifier, sig, succ = std::move(blocks.first), failed = std::move(blocks.second)] {
        if (auto self = weak.lock()) self->kivraLogin(identifier, sig, succ, failed);
      });
}

void KivraLoginManager::gantFailed(uint64_t attempt, const char* pos, const std::string& module,
                                   int32_t code, const std::string& text) {
  KivraFail failed = gantAnswers(attempt).second;
  if (!failed) {
    loginLog(kLogWarn, kTagKey, pos, "attempt already answered, ignored",
             failExtra(code, module) + "|attempt:" + std::to_string(attempt));
    return;
  }
  loginLog(kLogError, kTagKey, pos, text, failExtra(code, module));
  errorInMainThread(failed, module, code, text);
}

bool KivraLoginManager::OnPwdLoginSuccess(const gant::GantUserInfo& info) {
  gantSucceeded(waitingAttempt(), info, true);
  return true;
}

bool KivraLoginManager::OnPwdLoginFail(const gant::GantErrInfo& err) {
  gantFailed(waitingAttempt(), "OnPwdLoginFail:", kModuleGant, err.dwErrorCode, err.sErrorMsg);
  return true;
}

bool KivraLoginManager::OnPwdLoginTimeout(const gant::GantErrInfo& err) {
  gantFailed(waitingAttempt(), "OnPwdLoginTimeout:", kModuleGant, err.dwErrorCode, err.sErrorMsg);
  return true;
}

// The facade offers no way to answer a picture code, so the login ends here: its caller is
// told why instead of waiting for ever.
bool KivraLoginManager::OnPwdLoginNeedImgcode(const std::vector<std::uint8_t>&,
                                              const gant::GantErrInfo&) {
  gantFailed(waitingAttempt(), "OnPwdLoginNeedImgcode:", kModuleKivra, kErrNotSupported,
             kTextImgcodeNeeded);
  return true;
}

bool KivraLoginManager::OnPwdLoginReaskImgcodeSuccess(const std::vector<std::uint8_t>&) {
  return true;
}

bool KivraLoginManager::OnStrAccountRegSuccess(const gant::GantUserInfo& info) {
  gantSucceeded(waitingAttempt(), info, false);
  return true;
}

bool KivraLoginManager::OnStrAccountRegFail(const gant::GantErrInfo* err) {
  const gant::GantErrInfo e = err ? *err : gant::GantErrInfo{};
  gantFailed(waitingAttempt(), "OnStrAccountRegFail:", kModuleGant, e.dwErrorCode, e.sErrorMsg);
  return true;
}

bool KivraLoginManager::OnStrAccountRegTimeout(const gant::GantErrInfo& err) {
  gantFailed(waitingAttempt(), "OnStrAccountRegTimeout:", kModuleGant, err.dwErrorCode,
             err.sErrorMsg);
  return true;
}

}  // namespace kivra
