// GantHelper's guest and SSO logins: registration (0x76), the stored identity per application,
// and the login with the registration's password digest.
#include "login/GantHelper.h"
#include "login/Tessel64_OstrelSdk.h"
#include "login/Tessel64_RegisterCmd.h"
#include "login/Tessel64_TesselPlatformInfo.h"
#include "login/TesselLog.h"

namespace gant {
namespace {

constexpr const char* kGuestStore = "appid_visitor";
constexpr const char* kSsoStore = "sso_appid_visitor";
constexpr std::uint32_t kGuestBitmap = 0x40040;
constexpr std::int32_t kGuestFail = -2002;

// The helper's own registration listener: the results continue the guest flow.
class GuestRegForwarder : public GantGuestRegListener {
 public:
  explicit GuestRegForwarder(GantHelper* helper) : helper_(helper) {}
  bool OnGuestRegSuccess(const GantUserInfo& user) override {
    helper_->OnGuestRegSuccess(user);
    return true;
  }
  bool OnGuestRegFail(const GantErrInfo* err) override {
    helper_->OnGuestRegFail(err, false);
    return true;
  }
  bool OnGuestRegTimeout(const GantErrInfo& err) override {
    helper_->OnGuestRegFail(&err, true);
    return true;
  }

 private:
  GantHelper* helper_;
};

platform::ValueMap storeOf(bool forSSO) {
  platform::Value v = platform_info_shared().configObjectForKey(forSSO ? kSsoStore : kGuestStore);
  const platform::ValueMap* m = v.asMap();
  return m ? *m : platform::ValueMap{};
}

}  // namespace

std::int32_t GantHelper::GantGuestLogin(std::shared_ptr<GantGuestLoginListener> listener) {
  return GantGuestLoginImpl(std::move(listener), true, false);
}

std::int32_t GantHelper::SSOLogin(std::shared_ptr<GantGuestLoginListener> listener) {
  return GantGuestLoginImpl(std::move(listener), true, true);
}

std::int32_t GantHelper::GantGuestLoginImpl(std::shared_ptr<GantGuestLoginListener> listener,
                                            bool canReg, bool forSSO) {
  std::int32_t rc = kNoListener;
  onRunQueue([&] {
    if (canReg && inProgress_) {
      TESSEL_LOG(2, "In progress");
      rc = kBusyLogin;
      return;
    }
    if (!listener) {
      TESSEL_LOG(2, "listener is nil");
      rc = kNoListener;
      return;
    }
    guestListener_ = listener;
    forSSO_ = forSSO;
    if (canReg) {
      if (!guestRegSelf_) guestRegSelf_ = std::make_shared<GuestRegForwarder>(this);
      rc = guestRegOnQueue(guestRegSelf_);
      if (rc == 0) inProgress_ = true;
      return;
    }
    platform::ValueMap store = storeOf(forSSO);
    auto it = store.find(std::to_string(appid_));
    const platform::ValueMap* entry = it == store.end() ? nullptr : it->second.asMap();
    const platform::Value* userid = nullptr;
    if (entry) {
      auto u = entry->find("userid");
      if (u != entry->end() && u->second.asString() && entry->count("acctype")) userid = &u->second;
    }
    if (userid && passMd5_.size() == 16) {
      std::string account = *userid->asString();
      std::int32_t tag = loginSDK_->defaultTag();
      loginSDK_->resetLoginProcess(tag);
      Tessel64_OstrelSdk::Passwd pw;
      pw.bytes = passMd5_;
      rc = loginSDK_->loginBySmsVerifyLogin(account, 0, appid_, pw, kGuestBitmap, 64, tag);
      if (rc == 0) {
        loginSDK_->customDataByTag(tag)->begin(account, appid_, kGuestBitmap, listener, 5);
      } else {
        // A refused login ends the flow the registration began: the caller hears it once.
        inProgress_ = false;
        GantErrInfo err;
        err.dwErrorCode = rc;
        if (!listener->OnGuestLoginFail(err)) TESSEL_LOG(3, "OnGuestLoginFail not implemented");
        guestListener_.reset();
      }
      return;
    }
    inProgress_ = false;
    GantErrInfo err;
    err.dwErrorCode = kGuestFail;
    if (!listener->OnGuestLoginFail(err)) TESSEL_LOG(3, "OnGuestLoginFail not implemented");
    guestListener_.reset();
    rc = 0;
  });
  return rc;
}

std::int32_t GantHelper::GantGuestReg(std::shared_ptr<GantGuestRegListener> listener) {
  std::int32_t rc = kBusyOpen;
  onRunQueue([&] { rc = guestRegOnQueue(std::move(listener)); });
  return rc;
}

std::int32_t GantHelper::guestRegOnQueue(std::shared_ptr<GantGuestRegListener> listener) {
  LANTREL_DCHECK_ON(runChecker_);
  TESSEL_LOG(4, "%s enter", __func__);
  if (inProgress_) {
    TESSEL_LOG(2, "Has in Process, return error");
    return kBusyOpen;
  }
  if (listener) listener_ = listener;
  Tessel64_RegisterCmd_0x76 cmd;
  cmd.reqBody.dwSdkAppid = appid_;
  cmd.reqBody.dwAccType = 0;
  cmd.reqBody.dwCountry = country_.load();
  cmd.reqBody.dwLanguage = language_.load();
  auto guid = platform_info_shared().guid();
  cmd.reqBody.aGUID.assign(guid.begin(), guid.end());
  passMd5_.assign(cmd.reqBody.aPwdMd5.begin(), cmd.reqBody.aPwdMd5.end());
  cmd.wVer = 1;
  RegBytes frame;
  frame.reserve(512);
  if (cmd.encode(&frame) != 0) return kGuestFail;
  return sendTransOnQueue(Bytes(frame.begin(), frame.end()), kRoleRegister, 20, 0);
}

void GantHelper::OnGuestRegSuccess(const GantUserInfo& user) {
  LANTREL_DCHECK_ON(runChecker_);
  platform::ValueMap store = storeOf(forSSO_);
  platform::ValueMap entry;
  // A reply without a user id stores an entry without one; the login then fails with -2002.
  if (!user.identifier.empty()) entry["userid"] = platform::Value(user.identifier);
  entry["acctype"] = platform::Value(static_cast<std::int64_t>(user.accountType));
  store[std::to_string(appid_)] = platform::Value(std::move(entry));
  platform_info_shared().setConfigObject(platform::Value(std::move(store)),
                                         forSSO_ ? kSsoStore : kGuestStore);
  // Registration set inProgress_; the login continues it.
  GantGuestLoginImpl(guestListener_, false, forSSO_);
}

void GantHelper::OnGuestRegFail(const GantErrInfo* err, bool timeout) {
  LANTREL_DCHECK_ON(runChecker_);
  inProgress_ = false;
  std::shared_ptr<GantGuestLoginListener> l = std::move(guestListener_);
  guestListener_.reset();
  if (!l) return;
  GantErrInfo info = err ? *err : GantErrInfo{};
  bool answered = timeout ? l->OnGuestLoginTimeout(info) : l->OnGuestLoginFail(info);
  if (!answered) {
    TESSEL_LOG(3, "%s not implemented by the guest listener",
               timeout ? "OnGuestLoginTimeout" : "OnGuestLoginFail");
  }
}

std::optional<GantUserInfo> GantHelper::getGuestIdentifier() { return getGuestImpl(false); }
std::optional<GantUserInfo> GantHelper::getSSOId() { return getGuestImpl(true); }

std::optional<GantUserInfo> GantHelper::getGuestImpl(bool forSSO) {
  platform::ValueMap store = storeOf(forSSO);
  auto it = store.find(std::to_string(appid_));
  const platform::ValueMap* entry = it == store.end() ? nullptr : it->second.asMap();
  if (!entry) return std::nullopt;
  auto u = entry->find("userid");
  auto t = entry->find("acctype");
  if (u == entry->end() || !u->second.asString() || t == entry->end()) return std::nullopt;
  if (needLogin(*u->second.asString())) return std::nullopt;
  GantUserInfo info;
  info.identifier = *u->second.asString();
  if (auto n = t->second.asInt()) info.accountType = static_cast<std::uint32_t>(*n);
  return info;
}

}  // namespace gant
