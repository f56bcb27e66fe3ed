#pragma once
// The records and listener interfaces of the login SDK's public calls.
//
// Listeners: every message is optional; the default implementation "does not answer" (returns
// false), and the SDK then logs a line instead. Listeners are kept by std::shared_ptr while their
// operation runs. Messages arrive on the thread that delivers the transfer result (the access
// layer's callback thread, or the direct socket's thread with a test host).

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace gant {

struct GantUserInfo {
  std::uint32_t accountType = 0;
  std::string identifier;
  // "acctype:%u userid:%s"
  std::string description() const;
};

struct GantErrInfo {
  std::int32_t dwErrorCode = 0;
  std::string sErrorTitle, sErrorMsg, sExtraMsg;
  // "errcode:%d title:%s msg:%s extra:%s"
  std::string description() const;
};

struct GantTokenInfo {
  std::string openid, accessToken, refreshToken, scope, unionid;
  std::time_t expireTime = 0;  // seconds since 1970
};

class GantListener {
 public:
  virtual ~GantListener() = default;
};

class GantExchangeTicketListener : public virtual GantListener {
 public:
  virtual bool OnExchangeTicketSuccess() { return false; }
  virtual bool OnExchangeTicketFail(const GantErrInfo&) { return false; }
  virtual bool OnExchangeTicketTimeout(const GantErrInfo&) { return false; }
};

class GantOpenLoginListener : public virtual GantListener {
 public:
  virtual bool OnOpenLoginSuccess(const GantUserInfo&) { return false; }
  virtual bool OnOpenLoginFail(const GantErrInfo&) { return false; }
  virtual bool OnOpenLoginTimeout(const GantErrInfo&) { return false; }
};

class GantOpenQueryListener : public virtual GantListener {
 public:
  virtual bool OnOpenQuerySuccess(std::uint32_t) { return false; }
  virtual bool OnOpenQueryFail(const GantErrInfo&) { return false; }
  virtual bool OnOpenQueryTimeout(const GantErrInfo&) { return false; }
};

class GantOpenBindListener : public virtual GantListener {
 public:
  virtual bool OnOpenBindSuccess() { return false; }
  virtual bool OnOpenBindFail(const GantErrInfo&) { return false; }
  virtual bool OnOpenBindTimeout(const GantErrInfo&) { return false; }
};

class GantOpenAccessTokenListener : public virtual GantListener {
 public:
  virtual bool OnOpenAccessTokenSuccess(const GantTokenInfo&) { return false; }
  virtual bool OnOpenAccessTokenFail(const GantErrInfo&) { return false; }
  virtual bool OnOpenAccessTokenTimeout(const GantErrInfo&) { return false; }
};

class GantGuestRegListener : public virtual GantListener {
 public:
  virtual bool OnGuestRegSuccess(const GantUserInfo&) { return false; }
  // `info` null: the reply could not be read.
  virtual bool OnGuestRegFail(const GantErrInfo* info) { return false; }
  virtual bool OnGuestRegTimeout(const GantErrInfo&) { return false; }
};

// Interactive logins: messages come on the main loop; a method left as the default (false) is
// not implemented, and the miss is only logged.
class GantPwdLoginListener : public virtual GantListener {
 public:
  virtual bool OnPwdLoginSuccess(const GantUserInfo&) { return false; }
  virtual bool OnPwdLoginFail(const GantErrInfo&) { return false; }
  virtual bool OnPwdLoginTimeout(const GantErrInfo&) { return false; }
  // Code 2 and the server's reason text.
  virtual bool OnPwdLoginNeedImgcode(const std::vector<std::uint8_t>& picture, const GantErrInfo&) {
    return false;
  }
  virtual bool OnPwdLoginReaskImgcodeSuccess(const std::vector<std::uint8_t>& picture) {
    return false;
  }
};

class GantSmsLoginListener : public virtual GantListener {
 public:
  // The resend interval and the validity of the code, as the server gave them.
  virtual bool OnSmsLoginAskCodeSuccess(std::uint16_t reaskDuration, std::uint16_t expireDuration) {
    return false;
  }
  virtual bool OnSmsLoginReaskCodeSuccess(std::uint16_t reaskDuration,
                                          std::uint16_t expireDuration) {
    return false;
  }
  virtual bool OnSmsLoginVerifyCodeSuccess() { return false; }
  virtual bool OnSmsLoginSuccess(const GantUserInfo&) { return false; }
  virtual bool OnSmsLoginFail(const GantErrInfo&) { return false; }
  virtual bool OnSmsLoginTimeout(const GantErrInfo&) { return false; }
};

class GantGuestLoginListener : public virtual GantListener {
 public:
  virtual bool OnGuestLoginSuccess(const GantUserInfo&) { return false; }
  virtual bool OnGuestLoginFail(const GantErrInfo&) { return false; }
  virtual bool OnGuestLoginTimeout(const GantErrInfo&) { return false; }
};

class GantRefreshTicketListener : public virtual GantListener {
 public:
  virtual bool OnRefreshTicketSuccess(const GantUserInfo&) { return false; }
  virtual bool OnRefreshTicketFail(const GantErrInfo&) { return false; }
  virtual bool OnRefreshTicketTimeout(const GantErrInfo&) { return false; }
};

// Account flows (registration, reset): messages come on the trans dispatch thread; a fail
// message's record is null when the reply could not be decoded.
class GantPwdRegListener : public virtual GantListener {
 public:
  virtual bool OnPwdRegAskCodeSuccess(std::uint32_t nextResendTime, std::uint32_t totalTimeOver) {
    return false;
  }
  virtual bool OnPwdRegReaskCodeSuccess(std::uint32_t nextResendTime, std::uint32_t totalTimeOver) {
    return false;
  }
  virtual bool OnPwdRegVerifyCodeSuccess() { return false; }
  virtual bool OnPwdRegCommitSuccess(const GantUserInfo&) { return false; }
  virtual bool OnPwdRegFail(const GantErrInfo*) { return false; }
  virtual bool OnPwdRegTimeout(const GantErrInfo&) { return false; }
};

// Account flows (registration, reset): messages come on the trans dispatch thread; a fail
// message's record is null when the reply could not be decoded.
class GantPwdResetListener : public virtual GantListener {
 public:
  virtual bool OnPwdResetAskCodeSuccess(std::uint32_t nextResendTime, std::uint32_t totalTimeOver) {
    return false;
  }
  virtual bool OnPwdResetReaskCodeSuccess(std::uint32_t nextResendTime,
                                          std::uint32_t totalTimeOver) {
    return false;
  }
  virtual bool OnPwdResetVerifyCodeSuccess() { return false; }
  virtual bool OnPwdResetCommitSuccess(const GantUserInfo&) { return false; }
  virtual bool OnPwdResetFail(const GantErrInfo*) { return false; }
  virtual bool OnPwdResetTimeout(const GantErrInfo&) { return false; }
};

// Account flows (registration, reset): messages come on the trans dispatch thread; a fail
// message's record is null when the reply could not be decoded.
class GantSmsRegListener : public virtual GantListener {
 public:
  virtual bool OnSmsRegAskCodeSuccess(std::uint32_t nextResendTime, std::uint32_t totalTimeOver) {
    return false;
  }
  virtual bool OnSmsRegReaskCodeSuccess(std::uint32_t nextResendTime, std::uint32_t totalTimeOver) {
    return false;
  }
  virtual bool OnSmsRegVerifyCodeSuccess() { return false; }
  virtual bool OnSmsRegCommitSuccess(const GantUserInfo&) { return false; }
  virtual bool OnSmsRegFail(const GantErrInfo*) { return false; }
  virtual bool OnSmsRegTimeout(const GantErrInfo&) { return false; }
};

class GantStrAccountRegListener : public virtual GantListener {
 public:
  virtual bool OnStrAccountRegSuccess(const GantUserInfo&) { return false; }
  virtual bool OnStrAccountRegFail(const GantErrInfo*) { return false; }
  virtual bool OnStrAccountRegTimeout(const GantErrInfo&) { return false; }
};

}  // namespace gant
