#include "kivra/KivraLoginManager.h"

#include "av/client/SorelContext.h"
#include "av/client/SorelParams.h"
#include "kivra/KivraHelper.h"
#include "kivra/KivraSDK.h"
#include "login/GantHelper.h"
#include "orlet/VixManager.h"
#include "platform/MainLoop.h"

namespace kivra {

namespace {

constexpr int32_t kMsgKickedOff = 6208;  // logged in on another device
constexpr int32_t kMsgLoginBusy = 6015;  // a login is already running
constexpr const char* kTextGantBusy = "a password login or registration is already running";
constexpr const char* kTextImgcodeNeeded = "login needs a picture code";

void loginLog(int64_t level, const char* tag, const std::string& pos, const std::string& msg,
              const std::string& ext) {
  KivraSDK::kivraLog(tag, level, "KivraLoginManager->" + pos, msg, ext);
}

std::string failExtra(int64_t code, const std::string& module) {
  return "errCode:" + std::to_string(code) + "|module:" + module;
}

}  // namespace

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

std::pair<KivraSucc, KivraFail> KivraLoginManager::gantAnswers() {
  // The stored blocks are cleared when the answer runs, before the client's block: only the
  // password login's or registration's own answer clears them (an unrelated login or logout
  // answered meanwhile leaves them to their caller), and a new password call the client starts
  // from its block is not taken for the old one.
  // A client block left out still clears them.
  auto [succ, failed] = storedBlocks();
  std::weak_ptr<KivraLoginManager> weak = weak_from_this();
  KivraSucc s = [weak, succ = std::move(succ)] {
    if (auto self = weak.lock()) self->releaseBlock();
    if (succ) succ();
  };
  KivraFail f = [weak, failed = std::move(failed)](const std::string& module, int32_t code,
                                                   const std::string& desc) {
    if (auto self = weak.lock()) self->releaseBlock();
    if (failed) failed(module, code, desc);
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
  }
  // `s` and `f` are destroyed here, outside the lock.
}

bool KivraLoginManager::hasStoredBlocksForTesting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return succBlock_ || failBlock_;
}

void KivraLoginManager::setBlocksForTesting(KivraSucc succ, KivraFail failed) {
  std::lock_guard<std::mutex> lock(mu_);
  succBlock_ = std::move(succ);
  failBlock_ = std::move(failed);
}

std::pair<KivraSucc, KivraFail> KivraLoginManager::storedBlocks() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {succBlock_, failBlock_};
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
  if (!storeGantBlocks(pos, "gantLogin fail,uid is nil", identifier, pwd, succ, failed)) return;
  const int32_t r =
      gant::GantHelper::getInstance().GantPwdLogin(identifier, pwd, shared_from_this());
  if (r != 0) {
    loginLog(kLogError, kTagKey, pos, "gantLogin fail", failExtra(r, kModuleGant));
    errorInMainThread(gantAnswers().second, kModuleGant, r, "gant login call failed");
  }
}

bool KivraLoginManager::storeGantBlocks(const char* pos, const char* nilMessage,
                                        const std::string& identifier, const std::string& pwd,
                                        const KivraSucc& succ, const KivraFail& failed) {
  if (identifier.empty() || pwd.empty()) {
    loginLog(kLogError, kTagKey, pos, nilMessage, failExtra(kErrInvalid, kModuleKivra));
    errorInMainThread(failed, kModuleKivra, kErrInvalid, kTextUidOrPwdNil);
    return false;
  }
  bool busy = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    busy = succBlock_ || failBlock_;
    if (!busy) {
      succBlock_ = succ;
      failBlock_ = failed;
    }
  }
  if (busy) {
    // The stored blocks are the waiting caller's: a second call refused here leaves them, so
    // the first caller still hears its own answer.
    loginLog(kLogError, kTagKey, pos, kTextGantBusy, failExtra(kMsgLoginBusy, kModuleKivra));
    // Not through `errorInMainThread`: its release of the stored blocks would drop theirs.
    if (!failed) return false;
    if (platform::MainLoop::instance().isMainThread()) {
      failed(kModuleKivra, kMsgLoginBusy, kTextGantBusy);
    } else {
      platform::MainLoop::instance().post(
          [failed] { failed(kModuleKivra, kMsgLoginBusy, kTextGantBusy); });
    }
    return false;
  }
  return true;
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
  if (!storeGantBlocks(pos, "gantRegister fail,uid or pwd is nil", identifier, pwd, succ, failed)) {
    return;
  }
  const int32_t r =
      gant::GantHelper::getInstance().GantStrAccountReg(identifier, pwd, shared_from_this());
  if (r != 0) {
    loginLog(kLogError, kTagKey, pos, "gantRegister return fail", failExtra(r, kModuleGant));
    errorInMainThread(gantAnswers().second, kModuleGant, r, "gant register call failed");
  }
}

bool KivraLoginManager::OnPwdLoginSuccess(const gant::GantUserInfo& info) {
  loginLog(kLogInfo, kTagKey, "OnPwdLoginSuccess:", "OnPwdLoginSuccess", "");
  const std::string sig =
      gant::GantHelper::getInstance().getGantUserSig(info.identifier).value_or("");
  auto blocks = gantAnswers();
  // The messaging login runs on the main loop, as every client call does.
  std::weak_ptr<KivraLoginManager> weak = weak_from_this();
  const std::string identifier = info.identifier;
  platform::MainLoop::instance().post(
      [weak, identifier, sig, succ = std::move(blocks.first), failed = std::move(blocks.second)] {
        if (auto self = weak.lock()) self->kivraLogin(identifier, sig, succ, failed);
      });
  return true;
}

void KivraLoginManager::gantFailed(const char* pos, const gant::GantErrInfo& err) {
  loginLog(kLogError, kTagKey, pos, err.sErrorMsg, failExtra(err.dwErrorCode, kModuleGant));
  errorInMainThread(gantAnswers().second, kModuleGant, err.dwErrorCode, err.sErrorMsg);
}

bool KivraLoginManager::OnPwdLoginFail(const gant::GantErrInfo& err) {
  gantFailed("OnPwdLoginFail:", err);
  return true;
}

bool KivraLoginManager::OnPwdLoginTimeout(const gant::GantErrInfo& err) {
  gantFailed("OnPwdLoginTimeout:", err);
  return true;
}

// The facade offers no way to answer a picture code, so the login ends here: its caller is
// told why instead of waiting for ever.
bool KivraLoginManager::OnPwdLoginNeedImgcode(const std::vector<std::uint8_t>&,
                                              const gant::GantErrInfo&) {
  loginLog(kLogError, kTagKey, "OnPwdLoginNeedImgcode:", kTextImgcodeNeeded,
           failExtra(kErrNotSupported, kModuleKivra));
  errorInMainThread(gantAnswers().second, kModuleKivra, kErrNotSupported, kTextImgcodeNeeded);
  return true;
}

bool KivraLoginManager::OnPwdLoginReaskImgcodeSuccess(const std::vector<std::uint8_t>&) {
  return true;
}

bool KivraLoginManager::OnStrAccountRegSuccess(const gant::GantUserInfo& info) {
  loginLog(kLogInfo, kTagKey, "OnStrAccountRegSuccess:", "OnStrAccountRegSuccess", "");
  succInMainThread(gantAnswers().first);
  return true;
}

bool KivraLoginManager::OnStrAccountRegFail(const gant::GantErrInfo* err) {
  gantFailed("OnStrAccountRegFail:", err ? *err : gant::GantErrInfo{});
  return true;
}

bool KivraLoginManager::OnStrAccountRegTimeout(const gant::GantErrInfo& err) {
  gantFailed("OnStrAccountRegTimeout:", err);
  return true;
}

}  // namespace kivra
