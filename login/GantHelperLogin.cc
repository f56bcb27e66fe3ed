// GantHelper's interactive logins: the password and SMS operations and the dispatch of the
// login SDK's reports to the listener of each login, on the main loop.
#include <memory>

#include "login/GantHelper.h"
#include "login/Tessel64_OstrelSdk.h"
#include "login/Tessel64_TesselPlatformInfo.h"
#include "login/TesselLog.h"
#include "platform/MainLoop.h"
#include "platform/StringFormat.h"

namespace gant {
namespace {

constexpr std::uint32_t kLoginBitmap = 0x40040;
enum LoginType : std::int32_t { kTypePwd = 1, kTypeSms = 2, kTypeRefresh = 3, kTypeGuest = 5 };

GantErrInfo gantErr(const Tessel64_OstrelErrInfo* err) {
  GantErrInfo e;
  if (err) {
    e.dwErrorCode = static_cast<std::int32_t>(err->dwErrorCode);
    e.sErrorMsg = err->sErrorMsg;
  }
  return e;
}

// Runs `call` on the main loop; when the listener does not take the message, logs `missed`.
void postToListener(std::function<bool()> call, std::string missed) {
  platform::MainLoop::postToMain([call = std::move(call), missed = std::move(missed)] {
    if (!call()) TESSEL_LOG(3, "%s", missed.c_str());
  });
}

template <class L>
std::shared_ptr<L> listenerAs(const Tessel64_TesselCustomDataForV2* data) {
  return data ? std::static_pointer_cast<L>(data->loginDelegate) : nullptr;
}

// The three closing messages of one kind of login, with the names logged when unanswered.
template <class L>
struct LoginReplies {
  bool (L::*success)(const GantUserInfo&);
  const char* successName;
  bool (L::*fail)(const GantErrInfo&);
  const char* failName;
  bool (L::*timeout)(const GantErrInfo&);
  const char* timeoutName;
};

#define GANT_LOGIN_REPLIES(L, kind)                                                     \
  LoginReplies<L> {                                                                     \
    &L::On##kind##Success, "On" #kind "Success", &L::On##kind##Fail, "On" #kind "Fail", \
        &L::On##kind##Timeout, "On" #kind "Timeout"                                     \
  }

// Calls `fn(l, replies)` when the records hold a listener of type `L`.
template <class L, class Fn>
bool callListener(const Tessel64_TesselCustomDataForV2* data, const LoginReplies<L>& replies,
                  Fn& fn) {
  if (auto l = listenerAs<L>(data)) fn(l, replies);
  return true;
}

// Calls `fn(listener, replies)` for the listener of the login `data` records; false when the
// login type is none of the interactive ones.
template <class Fn>
bool withLoginListener(const Tessel64_TesselCustomDataForV2* data, Fn&& fn) {
  switch (data->loginType) {
    case kTypePwd:
      return callListener(data, GANT_LOGIN_REPLIES(GantPwdLoginListener, PwdLogin), fn);
    case kTypeSms:
      return callListener(data, GANT_LOGIN_REPLIES(GantSmsLoginListener, SmsLogin), fn);
    case kTypeRefresh:
      return callListener(data, GANT_LOGIN_REPLIES(GantRefreshTicketListener, RefreshTicket), fn);
    case kTypeGuest:
      return callListener(data, GANT_LOGIN_REPLIES(GantGuestLoginListener, GuestLogin), fn);
    default:
      return false;
  }
}

#undef GANT_LOGIN_REPLIES

// The login SDK's reports, forwarded to the helper (which outlives the SDK's run queue).
class GantSdkDelegate : public Tessel64_OstrelSdkDelegate {
 public:
  explicit GantSdkDelegate(GantHelper* helper) : helper_(helper) {}
  void loginSuccessSig(const std::vector<Tessel64_MemSig>&, const Tessel64_OstrelUserInfo& user,
                       const std::optional<Bytes>&, std::int32_t tag) override {
    helper_->loginSuccessSig(user, tag);
  }
  void loginFailed(std::int32_t result, const Tessel64_OstrelErrInfo* err,
                   std::int32_t tag) override {
    helper_->loginFailed(result, err, tag);
  }
  void SmsVerifyLoginFailed(std::int32_t, const Tessel64_OstrelErrInfo* err,
                            std::int32_t tag) override {
    helper_->smsLoginFailed(err, "OnSmsLoginFail", tag);
  }
  void showPicture(const Bytes& pic, const std::map<std::string, std::string>& wording,
                   std::int32_t tag) override {
    helper_->showPicture(pic, wording, false, tag);
  }
  void refreshPictureSucc(const Bytes& pic, const std::map<std::string, std::string>& wording,
                          std::int32_t tag) override {
    helper_->showPicture(pic, wording, true, tag);
  }
  void inputSmsCodeBySmsVerifyLogin(std::uint16_t refresh, std::uint16_t expiration,
                                    const std::string&, std::int32_t flag,
                                    std::int32_t tag) override {
    helper_->inputSmsCodeBySmsVerifyLogin(refresh, expiration, flag, tag);
  }
  void SmsCodeSuccessBySmsVerifyLogin(std::int32_t tag) override {
    helper_->SmsCodeSuccessBySmsVerifyLogin(tag);
  }
  void inputSmsCodeErrorBySmsVerifyLogin(const Tessel64_OstrelErrInfo& err,
                                         std::int32_t tag) override {
    helper_->smsLoginFailed(&err, "OnSmsLoginFail", tag);
  }
  void inputSmsCodeError(const Tessel64_OstrelErrInfo& err, std::int32_t tag) override {
    helper_->smsLoginFailed(&err, "inputSmsCodeError_v2", tag);
  }

 private:
  GantHelper* helper_;
};

}  // namespace

std::shared_ptr<Tessel64_OstrelSdkDelegate> makeGantSdkDelegate(GantHelper* helper) {
  return std::make_shared<GantSdkDelegate>(helper);
}

std::int32_t GantHelper::loginRefusalOnQueue(bool listenerMissing) const {
  LANTREL_DCHECK_ON(runChecker_);
  if (inProgress_) {
    TESSEL_LOG(2, "In progress");
    return kBusyLogin;
  }
  if (listenerMissing) {
    TESSEL_LOG(2, "listener is nil");
    return kNoListener;
  }
  return 0;
}

// ---- operations -----------------------------------------------------------------------------

std::int32_t GantHelper::GantPwdLogin(const std::string& rawAccount, const std::string& password,
                                      std::shared_ptr<GantPwdLoginListener> listener) {
  std::int32_t rc = kNoListener;
  onRunQueue([&] {
    if ((rc = loginRefusalOnQueue(!listener)) != 0) return;
    std::string account = platform::asciiLower(trimSpacesAndTabs(rawAccount));
    Tessel64_OstrelSdk::Passwd pw;
    pw.text = password;
    rc = loginSDK_->loginWithPasswd(account, 0, appid_, pw, kLoginBitmap, 1);
    if (rc != 0) return;
    loginSDK_->customDataByTag(loginSDK_->defaultTag())
        ->begin(account, appid_, kLoginBitmap, listener, kTypePwd);
    inProgress_ = true;
  });
  return rc;
}

std::int32_t GantHelper::continueLogin(
    const std::shared_ptr<void>& listener, std::int32_t typeWithListener,
    const std::function<std::int32_t(const std::string& account, std::int32_t tag)>& step) {
  std::int32_t rc = kNoListener;
  onRunQueue([&] {
    if ((rc = loginRefusalOnQueue(false)) != 0) return;
    std::int32_t tag = loginSDK_->defaultTag();
    Tessel64_TesselCustomDataForV2* data = loginSDK_->customDataByTag(tag);
    if (listener) {
      data->loginDelegate = listener;
      if (typeWithListener != 0) data->loginType = typeWithListener;
    }
    rc = step(data->loginUserAccount.value_or(""), tag);
    if (rc == 0) inProgress_ = true;
  });
  return rc;
}

std::int32_t GantHelper::GantPwdLoginReaskImgCode(std::shared_ptr<GantPwdLoginListener> listener) {
  return continueLogin(listener, 0, [this](const std::string& account, std::int32_t tag) {
    return loginSDK_->refreshPictureData(account, tag);
  });
}

std::int32_t GantHelper::GantPwdLoginVerifyImgCode(const std::string& code,
                                                   std::shared_ptr<GantPwdLoginListener> listener) {
  return continueLogin(listener, kTypePwd, [&](const std::string& account, std::int32_t tag) {
    return loginSDK_->checkPictureAndLogin(account, code, tag);
  });
}

std::int32_t GantHelper::GantSmsAskCode(const std::string& phone,
                                        std::shared_ptr<GantSmsLoginListener> listener) {
  std::int32_t rc = kNoListener;
  onRunQueue([&] {
    if ((rc = loginRefusalOnQueue(!listener)) != 0) return;
    rc = loginSDK_->checkSmsVerifyLoginAccount(phone, appid_, 0);
    if (rc == 0) inProgress_ = true;
    loginSDK_->customDataByTag(loginSDK_->defaultTag())->begin(phone, listener, kTypeSms);
  });
  return rc;
}

std::int32_t GantHelper::GantSmsReaskCode(const std::string&,
                                          std::shared_ptr<GantSmsLoginListener> listener) {
  return continueLogin(listener, 0, [this](const std::string& account, std::int32_t tag) {
    return loginSDK_->refreshSmsVerifyLoginCode(account, tag);
  });
}

std::int32_t GantHelper::GantSmsVerifyCode(const std::string&, const std::string& code,
                                           std::shared_ptr<GantSmsLoginListener> listener) {
  return continueLogin(listener, 0, [&](const std::string& account, std::int32_t tag) {
    return loginSDK_->checkSmsVerifyLoginCode(account, code, tag);
  });
}

std::int32_t GantHelper::GantSmsLogin(const std::string& rawAccount,
                                      std::shared_ptr<GantSmsLoginListener> listener) {
  std::int32_t rc = kNoListener;
  onRunQueue([&] {
    if ((rc = loginRefusalOnQueue(false)) != 0) return;
    auto& info = platform_info_shared();
    Bytes digest = info.mVerifyLoginPassWordMd5();
    if (info.cSmsVerifyLoginFlag() != 1 || digest.empty()) {
      // The phone number is the account's identity: its length only.
      TESSEL_LOG(1, "Phone err %zu vs %zu digits, flag %u lenth %zu", rawAccount.size(),
                 info.SmsVerifyLoginPhone().size(), info.cSmsVerifyLoginFlag(), digest.size());
      rc = kBusyLogin;
      return;
    }
    TESSEL_LOG(3, "login usercount ddwSalt %llu",
               static_cast<unsigned long long>(info.ddwSmsVerifyLoginMUin()));
    if (!listener) {
      TESSEL_LOG(2, "listener is nil");
      rc = kNoListener;
      return;
    }
    std::string account = trimSpacesAndTabs(rawAccount);
    Tessel64_OstrelSdk::Passwd pw;
    pw.bytes = digest;
    std::int32_t tag = loginSDK_->defaultTag();
    rc = loginSDK_->loginBySmsVerifyLogin(account, 0, appid_, pw, kLoginBitmap, 32, tag);
    if (rc != 0) return;
    loginSDK_->customDataByTag(tag)->begin(account, appid_, kLoginBitmap, listener, kTypeSms);
    inProgress_ = true;
  });
  return rc;
}

// ---- result dispatch (run queue) ------------------------------------------------------------

void GantHelper::loginSuccessSig(const Tessel64_OstrelUserInfo& userInfo, std::int32_t tag) {
  LANTREL_DCHECK_ON(runChecker_);
  inProgress_ = false;
  Tessel64_TesselCustomDataForV2* data = loginSDK_->customDataByTag(tag);
  if (!data) return;
  GantUserInfo user;
  user.identifier = userInfo.sUserMainAccount.value_or("");
  user.accountType = 0;
  const std::int32_t type = data->loginType;
  data->isInProcoess_v2 = false;
  TESSEL_LOG(4, "login success, type %d, tag %d", type, tag);
  withLoginListener(data, [&user](auto l, const auto& replies) {
    postToListener([l, user, call = replies.success] { return ((*l).*call)(user); },
                   std::string(replies.successName) + " return not call");
  });
  data->loginDelegate.reset();
}

void GantHelper::loginFailed(std::int32_t result, const Tessel64_OstrelErrInfo* err,
                             std::int32_t tag) {
  LANTREL_DCHECK_ON(runChecker_);
  inProgress_ = false;
  Tessel64_TesselCustomDataForV2* data = loginSDK_->customDataByTag(tag);
  if (!data) return;
  GantErrInfo info = gantErr(err);
  const bool timeout = result == Tessel64_OstrelSdk::kStepNetwork;
  const std::int32_t type = data->loginType;
  data->isInProcoess_v2 = false;
  auto line = [&](const char* name) {
    return std::string(name) + ", rst=" + std::to_string(result) +
           ", code=" + std::to_string(info.dwErrorCode) + ", msg=" + info.sErrorMsg;
  };
  const bool known = withLoginListener(data, [&](auto l, const auto& replies) {
    postToListener(
        [l, info, call = timeout ? replies.timeout : replies.fail] { return ((*l).*call)(info); },
        line(timeout ? replies.timeoutName : replies.failName));
  });
  if (!known) TESSEL_LOG(2, "login failure of type %d, tag %d: nobody to tell", type, tag);
  data->loginDelegate.reset();
}

void GantHelper::showPicture(const Bytes& picture,
                             const std::map<std::string, std::string>& wording, bool refreshed,
                             std::int32_t tag) {
  LANTREL_DCHECK_ON(runChecker_);
  inProgress_ = false;
  Tessel64_TesselCustomDataForV2* data = loginSDK_->customDataByTag(tag);
  auto l = data && data->loginType == kTypePwd ? listenerAs<GantPwdLoginListener>(data) : nullptr;
  if (!l) return;
  if (refreshed) {
    postToListener([l, picture] { return l->OnPwdLoginReaskImgcodeSuccess(picture); },
                   "OnPwdLoginReaskImgcodeSuccess return not call");
    return;
  }
  GantErrInfo info;
  info.dwErrorCode = 2;
  auto it = wording.find("pic_reason");
  if (it != wording.end()) info.sErrorMsg = it->second;
  postToListener([l, picture, info] { return l->OnPwdLoginNeedImgcode(picture, info); },
                 "OnPwdLoginNeedImgcode return not call");
}

void GantHelper::inputSmsCodeBySmsVerifyLogin(std::uint16_t refreshTime, std::uint16_t expiration,
                                              std::int32_t refreshFlag, std::int32_t tag) {
  LANTREL_DCHECK_ON(runChecker_);
  inProgress_ = false;
  Tessel64_TesselCustomDataForV2* data = loginSDK_->customDataByTag(tag);
  auto l = data && data->loginType == kTypeSms ? listenerAs<GantSmsLoginListener>(data) : nullptr;
  if (!l) return;
  if (refreshFlag == 1) {
    TESSEL_LOG(3, "OnSmsLoginReaskCodeSuccess, tag:%d.", tag);
    postToListener([l, refreshTime,
                    expiration] { return l->OnSmsLoginReaskCodeSuccess(refreshTime, expiration); },
                   "need OnSmsLoginReaskCodeSuccess.");
  } else {
    TESSEL_LOG(3, "OnSmsLoginAskCodeSuccess, tag:%d.", tag);
    postToListener([l, refreshTime,
                    expiration] { return l->OnSmsLoginAskCodeSuccess(refreshTime, expiration); },
                   "need OnSmsLoginAskCodeSuccess.");
  }
}

void GantHelper::SmsCodeSuccessBySmsVerifyLogin(std::int32_t tag) {
  LANTREL_DCHECK_ON(runChecker_);
  inProgress_ = false;
  Tessel64_TesselCustomDataForV2* data = loginSDK_->customDataByTag(tag);
  auto l = data && data->loginType == kTypeSms ? listenerAs<GantSmsLoginListener>(data) : nullptr;
  if (!l) return;
  TESSEL_LOG(3, "OnSmsLoginVerifyCodeSuccess, tag:%d.", tag);
  postToListener([l] { return l->OnSmsLoginVerifyCodeSuccess(); },
                 "need OnSmsLoginVerifyCodeSuccess.");
}

void GantHelper::smsLoginFailed(const Tessel64_OstrelErrInfo* err, const char* what,
                                std::int32_t tag) {
  LANTREL_DCHECK_ON(runChecker_);
  inProgress_ = false;
  Tessel64_TesselCustomDataForV2* data = loginSDK_->customDataByTag(tag);
  auto l = data && data->loginType == kTypeSms ? listenerAs<GantSmsLoginListener>(data) : nullptr;
  if (!l) return;
  TESSEL_LOG(3, "%s, tag:%d.", what, tag);
  GantErrInfo info = gantErr(err);
  postToListener([l, info] { return l->OnSmsLoginFail(info); }, std::string("need ") + what + ".");
}

}  // namespace gant
