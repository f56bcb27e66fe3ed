#pragma once
// One login conversation of the ticket-login SDK and the pool that hands conversations out.
//
// A process owns its protocol engine, keeps the conversation's temporary results (account,
// password digest, TGTGT, TGT, D2, no-picture signature), knows the step under way
// (nowCltFunction: 1 login, 2 image answer, 3 new image, 4 lookup, 6 exchange, 12-14 the SMS-login
// steps) and passes every protocol outcome to its SDK delegate with itself as the first argument.
// Result 256 (the server disabled key agreement) resends the step once while retryTimes is 0;
// the reply carrying it may have switched the process to ECDH-back mode, in which the resend
// goes out in key mode 2. The lookup is never resent ("Error function name."). retryTimes stays 1
// after a resend until the process is reset, so a conversation gets at most one.
//
// States: Idle (isInUse false) after creation and reset → InUse (emptyUserLoginProcess) → Idle
// (resetLoginProcess by the SDK). The default process (index 0) is never listed and never reset
// by the pool. Indices: a process-wide counter that starts at 0 and grows by 10 per process,
// restarting at 10 before it would pass INT32_MAX.
//
// Threads: every process and its protocol live on the login SDK's run queue (the pool hands it
// out); only emptyUserLoginProcess takes the pool's lock, so that two callers never get the same
// idle process.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "login/Tessel64_MemSig.h"
#include "login/Tessel64_OstrelProtocol.h"
#include "login/Tessel64_OstrelUserInfo.h"

namespace platform {
class Clock;
class SerialQueue;
}  // namespace platform

namespace gant {

class Tessel64_UserLoginProcess;
class Tessel64_OstrelSdkDelegate;

// What a process reports to the SDK object.
class Tessel64_ProcessCallback {
 public:
  virtual ~Tessel64_ProcessCallback() = default;
  virtual void protocolLoginSuccess(Tessel64_UserLoginProcess& process) = 0;
  virtual void protocolLoginFailed(Tessel64_UserLoginProcess& process, std::int32_t result,
                                   const Tessel64_OstrelErrInfo& err) = 0;
  virtual void protocolLoginError(Tessel64_UserLoginProcess& process, std::int32_t result,
                                  const Tessel64_OstrelErrInfo& err) = 0;
  virtual void protocolShowPicture(Tessel64_UserLoginProcess& process) = 0;
  virtual void protocolRefreshPictureSucc(Tessel64_UserLoginProcess& process) = 0;
  virtual void protocolInputSmsCodeBySmsVerifyLogin(Tessel64_UserLoginProcess& process,
                                                    std::int32_t refreshFlag) = 0;
};

class Tessel64_UserLoginProcess : public Tessel64_OstrelSelfCallBackProcotol {
 public:
  using Bytes = std::vector<std::uint8_t>;
  enum CltFunction : std::int32_t {
    kCltNone = 0,
    kCltLogin = 1,
    kCltCheckPic = 2,
    kCltRefreshPic = 3,
    kCltGetRandSalt = 4,
    kCltExchangeSig = 6,
    kCltSmsCheckAccount = 12,
    kCltSmsCheckCode = 13,
    kCltSmsRefreshCode = 14,
  };

  Tessel64_UserLoginProcess(std::uint16_t clientVer, std::uint32_t pubNo, std::uint32_t clientType,
                            std::weak_ptr<Tessel64_ProcessCallback> owner,
                            platform::Clock* clock = nullptr);
  ~Tessel64_UserLoginProcess() override;
  Tessel64_UserLoginProcess(const Tessel64_UserLoginProcess&) = delete;
  Tessel64_UserLoginProcess& operator=(const Tessel64_UserLoginProcess&) = delete;

  Tessel64_OstrelProtocol& ostrelProtocol() { return *protocol_; }
  std::int32_t dwProcessIndex() const { return index_; }

  // ---- steps (the protocol's result) ----
  std::int32_t loginWithPasswd(const Tessel64_MemSig& tgtgt, const std::optional<Bytes>& noPicSig,
                               std::int8_t loginFlag);
  std::int32_t checkPic();
  std::int32_t refreshPic();
  std::int32_t getRandSalt();
  std::int32_t exchangeSig(const Tessel64_MemSig& tgtgt, const std::optional<Bytes>& noPicSig);
  std::int32_t checkSmsVerifyLoginAccount();
  std::int32_t checkSmsVerifyLoginCode();
  std::int32_t refreshSmsVerifyLoginCode();

  // ---- forwarded to the protocol ----
  bool addBasicTlv(TlvPtr tlv) { return protocol_->addBasicTlv(std::move(tlv)); }
  TlvPtr basicTlvByTag(std::uint16_t tag) { return protocol_->basicTlvByTag(tag); }
  std::map<std::string, TlvPtr> sigTlvDictByTag(std::uint16_t tag) const {
    return protocol_->sigTlvDictByTag(tag);
  }
  std::uint64_t pkgHeadUin() const { return protocol_->pkgHeadUin(); }
  void setPkgHeadUin(std::uint64_t uin);
  void setSrcAppid(std::uint32_t srcAppid, std::uint32_t srcSubAppid, std::uint32_t dstAppid,
                   std::uint32_t dstSubAppid);
  void setOtherAppidList(const std::vector<std::uint32_t>& appids, std::uint32_t num,
                         std::uint32_t bitmap);

  void resetLoginProcess();
  void resetEcdhBackSig();

  // ---- operation records ----
  bool setProcessBegin(const std::string& type, std::int32_t loginType = -1,
                       const std::optional<std::string>& name = std::nullopt);
  bool setProcessStep(const std::optional<std::string>& type, std::int32_t result);
  bool setProcessEnd(const std::optional<std::string>& type, std::int32_t result);
  // The open record ("type", "used", "rst1", "log" entries …), for tests.
  std::map<std::string, std::string> openRecordForTesting() const;
  std::size_t openRecordLogSizeForTesting() const;

  // ---- the SDK's state of the conversation ----
  bool isInUse = false;
  std::int32_t iLoginState = 0;
  std::int32_t iInProcess = 0;
  std::string tmpUserAccount;
  // The password digest, or for flag 1 the text password; dropped at reset.
  Bytes tmpUserPasswd;
  Tessel64_MemSig tmpTGTGT;
  std::optional<Tessel64_MemSig> tmpTGT, tmpD2;
  std::optional<Bytes> tmpNoPicSig;
  bool hasNewTGTGT = false;
  std::uint32_t dwTmpBitmap = 0, tmpflag = 0, dwTmpAppid = 0, dwTmpByAppid = 0;
  std::uint32_t dwTmpSubAppid = 1;
  std::uint32_t dwAccType = 0;
  Tessel64_TesselCustomDataForV2 customUserData;
  std::weak_ptr<Tessel64_OstrelSdkDelegate> sdkDelegate;

  std::uint32_t isEcdhBackFlag() const { return isEcdhBack_; }
  const Bytes& ecdhBackSig() const { return ecdhBackSig_; }
  std::uint16_t retryTimes() const { return retryTimes_; }
  std::int32_t nowCltFunction() const { return nowCltFunction_; }
  void setProtocolDispatchQueue(platform::SerialQueue* queue) {
    protocol_->setProtocolDispatchQueue(queue);
  }

  // ---- Tessel64_OstrelSelfCallBackProcotol ----
  void protocolLoginSuccess() override;
  void protocolLoginFailed(std::int32_t result, const Tessel64_OstrelErrInfo& err) override;
  void protocolLoginError(std::int32_t result, const Tessel64_OstrelErrInfo& err) override;
  void protocolShowPicture() override;
  void protocolRefreshPictureSucc() override;
  void protocolInputSmsCodeBySmsVerifyLogin(std::int32_t refreshFlag) override;
  void protocolSetPwdFlag(std::int8_t pwdFlag) override;
  void networkInfo(const TesselStepInfo& info) override;
  bool isUserLoginProcess() const override { return true; }
  bool isEcdhBack() const override { return isEcdhBack_ != 0; }
  void setEcdhBackSig(const Bytes& sig) override;

  // The process-wide index counter (tests of a fresh program start it again).
  static void resetIndexCounterForTesting(std::int32_t next = 0);

 private:
  struct Record {
    std::map<std::string, std::string> fields;
    std::vector<std::map<std::string, std::string>> log;
    std::int64_t startMs = 0;
    std::uint64_t tslen = 0, trlen = 0;
  };
  std::shared_ptr<Tessel64_ProcessCallback> owner() const { return owner_.lock(); }
  bool noteRecord(Record& record, std::int32_t result);

  std::weak_ptr<Tessel64_ProcessCallback> owner_;
  platform::Clock* clock_;
  std::shared_ptr<Tessel64_OstrelProtocol> protocol_;
  std::int32_t index_ = 0;
  std::optional<Tessel64_MemSig> retryPara_;
  std::optional<Bytes> retryPara2_;
  std::int8_t cRetryFlag_ = 0;
  std::uint16_t retryTimes_ = 0;
  std::int32_t nowCltFunction_ = 0;
  std::uint32_t isEcdhBack_ = 0;
  Bytes ecdhBackSig_;
  std::optional<Record> open_, waiting_;
  std::int16_t lastResult_ = 0;
};

class Tessel64_UserLoginProcessManager {
 public:
  Tessel64_UserLoginProcessManager(std::uint16_t clientVer, const std::string& appVer,
                                   std::uint32_t pubNo, std::uint32_t clientType,
                                   std::weak_ptr<Tessel64_ProcessCallback> delegate,
                                   std::weak_ptr<Tessel64_OstrelSdkDelegate> sdkDelegate,
                                   platform::Clock* clock = nullptr);

  // A process ready for a new conversation: the last idle listed one, else a new one; reset,
  // in use, loaded with the waiting public TLVs, sub app id and SDK delegate.
  std::shared_ptr<Tessel64_UserLoginProcess> emptyUserLoginProcess();
  // The default process, loaded the same way (not reset, in-use flag untouched).
  std::shared_ptr<Tessel64_UserLoginProcess> defaultUserLoginProcess();
  std::int32_t defaultProcessIndex() const { return defaultProcess_->dwProcessIndex(); }
  // Null when no process has the index.
  std::shared_ptr<Tessel64_UserLoginProcess> userLoginProcessByTag(std::int32_t tag);

  void setProcessDispatchQueue(platform::SerialQueue* queue);
  void setPublicBasicInfoTlv(TlvPtr tlv);
  std::uint32_t dwTmpSubAppid() const { return dwTmpSubAppid_; }
  void setDwTmpSubAppid(std::uint32_t v) { dwTmpSubAppid_ = v; }
  void setTmpDelegate(std::weak_ptr<Tessel64_OstrelSdkDelegate> d) { tmpDelegate_ = std::move(d); }
  std::size_t processCountForTesting() const;
  std::size_t publicTlvCountForTesting() const { return publicTlvs_.size(); }

 private:
  void load(Tessel64_UserLoginProcess& process);

  std::uint16_t wUserVer_;
  std::string userAppVer_;
  std::uint32_t dwUserPubNo_, dwUserClientType_;
  std::weak_ptr<Tessel64_ProcessCallback> managerDelegate_;
  std::weak_ptr<Tessel64_OstrelSdkDelegate> managerSdkDelegate_;
  platform::Clock* clock_;
  std::shared_ptr<Tessel64_UserLoginProcess> defaultProcess_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Tessel64_UserLoginProcess>> processArray_;  // guarded by mu_
  platform::SerialQueue* processQueue_ = nullptr;
  std::map<std::string, TlvPtr> publicTlvs_;
  std::uint32_t dwTmpSubAppid_ = 0;
  std::weak_ptr<Tessel64_OstrelSdkDelegate> tmpDelegate_;
};

}  // namespace gant
