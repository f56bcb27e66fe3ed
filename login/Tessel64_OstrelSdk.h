#pragma once
// The ticket-login SDK object: its settings, the pool of login processes and their control, the
// login steps, the handling of every process report (advancing lookups and SMS checks,
// harvesting the signatures of a successful login), and the queries on the accounts and
// signatures that the shared platform information keeps.
//
// Step results: 0 sent; -2200 the process's request reported 1 or 5; 2 passed through; -2201 a
// busy process (or, for the picture steps, none under way); -2202 a request that could not be
// built, a password of the wrong kind or length, an unknown account or tag, an undecodable
// remembered signature for the exchange; -2205 an undecodable remembered signature for a login.
// The login request proper of the password operations returns the process's own code.
// Login states of a process (iLoginState): 0 none, 1 login, 3 exchange, 4 account-name lookup,
// 10 SMS-login account check, 11 SMS code resend, 12 SMS code check.
//
// Signature types (bit → name → TLV tag):
//   0x1 A4 0x101 · 0x2 A5 0x10b · 0x4 MINIA2 0x115 · 0x10 A8 0x102 · 0x20 ST_WEB 0x103 ·
//   0x40 TGT 0x10a · 0x80 ST 0x114 · 0x200 LSKEY 0x11c · 0x400 ST 0x114 · 0x1000 SKEY 0x120 ·
//   0x2000 SIG64 0x121 · 0x4000 OPENKEY 0x121 · 0x8000 ACCESSTOKEN 0x132 · 0x10000 ST_NEW 0x133 ·
//   0x20000 VKEY 0x136 · 0x40000 D2 0x143 · 0x80000 SID 0x164 · 0x200000 AQSIG 0x171 ·
//   0x4000000 GANT_TICKET 0x503
//
// Thread safety: called on the login run queue only (GantHelper), the transfer-reply dispatch
// included; the calls that change the store or the per-login records assert it in debug builds
// once the queue is handed over (`setSdkDispatchQueue`).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "login/Tessel64_MemUserAppidSig.h"
#include "login/Tessel64_OstrelUserInfo.h"
#include "login/Tessel64_UserLoginProcess.h"
#include "platform/ThreadChecker.h"

namespace platform {
class SerialQueue;
}

namespace gant {

// Trims spaces and tabs (only) from both ends.
std::string trimSpacesAndTabs(const std::string& text);

// What the SDK reports to its user (GantHelper), on the run queue; "tag" is the process index.
// The defaults do nothing (a delegate that does not take a report).
class Tessel64_OstrelSdkDelegate {
 public:
  using Bytes = std::vector<std::uint8_t>;
  virtual ~Tessel64_OstrelSdkDelegate() = default;
  virtual void loginSuccessSig(const std::vector<Tessel64_MemSig>& sigs,
                               const Tessel64_OstrelUserInfo& userInfo,
                               const std::optional<Bytes>& pwdSig, std::int32_t tag) {}
  // `err` null: no error record.
  virtual void loginFailed(std::int32_t result, const Tessel64_OstrelErrInfo* err,
                           std::int32_t tag) {}
  virtual void SmsVerifyLoginFailed(std::int32_t result, const Tessel64_OstrelErrInfo* err,
                                    std::int32_t tag) {}
  virtual void showPicture(const Bytes& picture, const std::map<std::string, std::string>& wording,
                           std::int32_t tag) {}
  virtual void refreshPictureSucc(const Bytes& picture,
                                  const std::map<std::string, std::string>& wording,
                                  std::int32_t tag) {}
  virtual void inputSmsCode(const Tessel64_OstrelMbPhoneInfo& phone, std::int32_t tag) {}
  virtual void SmsCodeSuccessBySmsVerifyLogin(std::int32_t tag) {}
  virtual void inputSmsCodeBySmsVerifyLogin(std::uint16_t refreshTime, std::uint16_t expiration,
                                            const std::string& msg, std::int32_t refreshFlag,
                                            std::int32_t tag) {}
  virtual void inputSmsCodeErrorBySmsVerifyLogin(const Tessel64_OstrelErrInfo& err,
                                                 std::int32_t tag) {}
  virtual void inputSmsCodeError(const Tessel64_OstrelErrInfo& err, std::int32_t tag) {}
};

class Tessel64_OstrelSdk : public Tessel64_ProcessCallback,
                           public std::enable_shared_from_this<Tessel64_OstrelSdk> {
 public:
  using Bytes = std::vector<std::uint8_t>;
  static constexpr std::int32_t kStepNetwork = -2200;
  static constexpr std::int32_t kStepBusy = -2201;
  static constexpr std::int32_t kStepInvalid = -2202;
  static constexpr std::int32_t kStepFailed = -2203;
  static constexpr std::int32_t kStepReset = -2204;
  static constexpr std::int32_t kStepBadSig = -2205;

  // The exchange-by-A2 step (login processes answer it once they exist).
  struct ExchangeSigRequest {
    std::string account;
    std::uint32_t accType = 0, appid = 0, forAppid = 0, sigBitmap = 0;
  };
  using ExchangeStep = std::function<std::int32_t(const ExchangeSigRequest&, std::int32_t* tag)>;

  // `delegate` is the SDK delegate (GantHelper). Made with std::make_shared (the processes
  // report to the object through a weak reference). `clock` (null: the process clock) runs the
  // processes' statistics and the server-time offset.
  Tessel64_OstrelSdk(const std::string& appVersion, std::uint32_t clientType,
                     std::weak_ptr<Tessel64_OstrelSdkDelegate> delegate,
                     platform::Clock* clock = nullptr);
  ~Tessel64_OstrelSdk() override;

  // The login run queue every call arrives on (the queue must outlive this object).
  void setSdkDispatchQueue(platform::SerialQueue& queue);
  void setLanguage(std::int32_t lang);
  void setTesselTimeout(std::uint16_t seconds);
  void setLogLevel(std::int32_t level);
  void setDelegate(std::weak_ptr<Tessel64_OstrelSdkDelegate> delegate);
  void setLoginSubAppid(std::uint32_t subAppid);
  void setClientPicInfo(std::uint16_t picType, std::uint8_t capType, std::uint8_t picRetType);
  void setFaceImgType(std::uint16_t type);
  void setDeviceIMEI(const std::string&) {}
  // Shows the test-environment alert (through the alert hook); stores nothing.
  void setRemortServer(const std::string& host, std::uint16_t port);

  // ---- process control ----
  Tessel64_UserLoginProcessManager& userLoginProcessManager();
  // Drops every login process (their requests unanswered); called on the run queue before it
  // stops, so no process outlives the queue its reports go to.
  void releaseProcesses();
  // The default process's tag (0 in a program with one SDK object).
  std::int32_t defaultTag() { return userLoginProcessManager().defaultProcessIndex(); }
  bool resetLoginProcess(std::int32_t tag = 0);
  bool __resetLoginProcess__(Tessel64_UserLoginProcess& process);
  std::int32_t returnValue(std::int32_t code, Tessel64_UserLoginProcess& process);
  std::uint8_t serverReplyErrorCode() const;
  std::int32_t serverReplyErrorActionType() const;

  // ---- login steps (run queue) ----
  // `tag` null: the default process; else a free process whose index is written to *tag.
  std::int32_t loginByExchangeSig(const std::string& account, std::uint32_t accType,
                                  std::uint32_t byAppid, std::uint32_t forAppid,
                                  std::uint32_t sigBitmap, std::int32_t* tag = nullptr,
                                  const std::vector<std::uint32_t>* otherAppids = nullptr);
  // The password of flag 1 is text (`textPasswd`), of every other flag bytes (`passwd`).
  struct Passwd {
    std::optional<std::string> text;
    std::optional<Bytes> bytes;
  };
  std::int32_t loginWithPasswd(const std::string& account, std::uint32_t accType,
                               std::uint32_t appid, const Passwd& passwd, std::uint32_t bitmap,
                               std::int32_t loginFlag);
  std::int32_t loginBySmsVerifyLogin(const std::string& account, std::uint32_t accType,
                                     std::uint32_t appid, const Passwd& passwd,
                                     std::uint32_t bitmap, std::int32_t loginFlag,
                                     std::int32_t tag = 0,
                                     const std::vector<std::uint32_t>* otherAppids = nullptr);
  std::int32_t refreshPictureData(const std::string& account, std::int32_t tag = 0);
  std::int32_t checkPictureAndLogin(const std::string& account, const std::string& code,
                                    std::int32_t tag = 0);
  std::int32_t checkSmsVerifyLoginAccount(const std::string& phone, std::uint32_t appid,
                                          std::uint32_t accType);
  std::int32_t refreshSmsVerifyLoginCode(const std::string& phone, std::int32_t tag);
  std::int32_t checkSmsVerifyLoginCode(const std::string& phone, const std::string& code,
                                       std::int32_t tag);
  // The password-operation core (`from` 1: continuing after the lookup).
  std::int32_t __loginWithPasswd(Tessel64_UserLoginProcess& process, const std::string& account,
                                 std::uint32_t accType, std::uint32_t appid, const Passwd& passwd,
                                 std::uint32_t bitmap, std::int32_t loginFlag, int from);

  // ---- process reports (Tessel64_ProcessCallback) ----
  void protocolLoginSuccess(Tessel64_UserLoginProcess& process) override;
  void protocolLoginFailed(Tessel64_UserLoginProcess& process, std::int32_t result,
                           const Tessel64_OstrelErrInfo& err) override;
  void protocolLoginError(Tessel64_UserLoginProcess& process, std::int32_t result,
                          const Tessel64_OstrelErrInfo& err) override;
  void protocolShowPicture(Tessel64_UserLoginProcess& process) override;
  void protocolRefreshPictureSucc(Tessel64_UserLoginProcess& process) override;
  void protocolInputSmsCodeBySmsVerifyLogin(Tessel64_UserLoginProcess& process,
                                            std::int32_t refreshFlag) override;

  static std::uint32_t serverTime();
  std::uint32_t sdkVerForApp() const;
  std::uint32_t sdkPubNoForApp() const;
  std::uint32_t sdkClientTypeForApp() const;
  Tessel64_MemUserAppidSig newMemUserAppidSig() const;
  std::optional<std::string> getIdentifier(const std::string& account) const;
  std::optional<std::string> getTinyId(const std::string& account) const;
  // Appends the account's signatures of the bitmap (fixed bit order, D2 before TGT); false when
  // the account, its store or one signature is missing, or (expireTime != -1) the app's
  // signatures expired.
  bool userSigArray(std::vector<Tessel64_MemSig>* out, const std::string& account,
                    std::uint32_t appid, std::uint32_t bitmap, std::uint32_t otherAppidNum,
                    const std::vector<std::uint32_t>& otherAppids, std::int64_t expireTime) const;
  bool clearUserLoginData(const std::string& account, std::uint32_t appid);
  bool clearUserLoginData(const std::string& account);
  void clearRememberPwdSig(const std::string& account);
  static std::uint16_t sigTypeToTlvT(std::uint32_t bit);
  static const char* sigTypeName(std::uint32_t bit);

  // The signature store of an account number ("%llu"), read from / written to the platform
  // information's dictionary.
  std::optional<Tessel64_MemUserAppidSig> userSigStore(const std::string& uinText) const;
  void setUserSigStore(const std::string& uinText, const Tessel64_MemUserAppidSig& store);

  // The exchange step GantHelper's refresh runs (a free process; the test hook when set).
  std::int32_t loginByExchangeSig(const ExchangeSigRequest& request, std::int32_t* tag);
  // The per-login record of the process of the tag (a record of the test hook's tags, else null).
  Tessel64_TesselCustomDataForV2* customDataByTag(std::int32_t tag);
  void setExchangeStepForTesting(ExchangeStep step) { exchangeStep_ = std::move(step); }

 private:
  std::shared_ptr<Tessel64_UserLoginProcess> processByTag(std::int32_t tag);
  void applyLanguage(Tessel64_UserLoginProcess& process);
  std::int32_t exchangeOn(Tessel64_UserLoginProcess& process, const std::string& account,
                          std::uint32_t accType, std::uint32_t byAppid, std::uint32_t forAppid,
                          std::uint32_t bitmap, int from);
  void loginFailedReport(Tessel64_UserLoginProcess& process, std::int32_t result,
                         const Tessel64_OstrelErrInfo* err);
  void harvest(Tessel64_UserLoginProcess& process);
  std::shared_ptr<Tessel64_OstrelSdkDelegate> delegateOf(Tessel64_UserLoginProcess& process);

  platform::ThreadChecker runChecker_;
  std::string appVersion_;
  std::uint32_t pubNo_ = 0;
  std::weak_ptr<Tessel64_OstrelSdkDelegate> sdkDelegate_;
  platform::Clock* clock_;
  platform::SerialQueue* queue_ = nullptr;
  // On the run queue:
  std::unique_ptr<Tessel64_UserLoginProcessManager> manager_;
  std::shared_ptr<Tessel64_UserLoginProcess> tmpProcess_;
  ExchangeStep exchangeStep_;
  std::map<std::int32_t, Tessel64_TesselCustomDataForV2> customData_;
};

}  // namespace gant
