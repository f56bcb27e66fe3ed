#include "login/Tessel64_UserLoginProcess.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <functional>

#include "login/Tessel64_TesselPlatformInfo.h"
#include "login/TesselLog.h"
#include "platform/Clock.h"

namespace gant {
namespace {

std::atomic<std::int32_t> gProcessIndex{0};

std::int32_t nextProcessIndex() {
  std::int32_t cur = gProcessIndex.load();
  for (;;) {
    std::int32_t next = cur > INT32_MAX - 20 ? 10 : cur + 10;
    if (gProcessIndex.compare_exchange_weak(cur, next)) return cur;
  }
}

std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

}  // namespace

void Tessel64_UserLoginProcess::resetIndexCounterForTesting(std::int32_t next) {
  gProcessIndex.store(next);
}

Tessel64_UserLoginProcess::Tessel64_UserLoginProcess(std::uint16_t clientVer, std::uint32_t pubNo,
                                                     std::uint32_t clientType,
                                                     std::weak_ptr<Tessel64_ProcessCallback> owner,
                                                     platform::Clock* clock)
    : owner_(std::move(owner)),
      clock_(clock ? clock : &platform::Clock::process()),
      protocol_(
          Tessel64_OstrelProtocol::initWithClientVer(clientVer, pubNo, clientType, this, clock_)),
      index_(nextProcessIndex()) {
  tmpTGTGT = Tessel64_MemSig{};
}

Tessel64_UserLoginProcess::~Tessel64_UserLoginProcess() { protocol_->resetProtocol(); }

// ---- steps ----------------------------------------------------------------------------------

std::int32_t Tessel64_UserLoginProcess::loginWithPasswd(const Tessel64_MemSig& tgtgt,
                                                        const std::optional<Bytes>& noPicSig,
                                                        std::int8_t loginFlag) {
  nowCltFunction_ = kCltLogin;
  retryPara_ = tgtgt;
  retryPara2_ = noPicSig;
  cRetryFlag_ = loginFlag;
  return protocol_->loginWithPasswd(tgtgt, noPicSig, loginFlag);
}

std::int32_t Tessel64_UserLoginProcess::checkPic() {
  nowCltFunction_ = kCltCheckPic;
  return protocol_->checkPic();
}

std::int32_t Tessel64_UserLoginProcess::refreshPic() {
  nowCltFunction_ = kCltRefreshPic;
  return protocol_->refreshPic();
}

std::int32_t Tessel64_UserLoginProcess::getRandSalt() {
  nowCltFunction_ = kCltGetRandSalt;
  return protocol_->getRandSalt();
}

std::int32_t Tessel64_UserLoginProcess::exchangeSig(const Tessel64_MemSig& tgtgt,
                                                    const std::optional<Bytes>& noPicSig) {
  nowCltFunction_ = kCltExchangeSig;
  retryPara_ = tgtgt;
  retryPara2_ = noPicSig;
  return protocol_->exchangeSig(tgtgt, noPicSig);
}

std::int32_t Tessel64_UserLoginProcess::checkSmsVerifyLoginAccount() {
  nowCltFunction_ = kCltSmsCheckAccount;
  return protocol_->checkSmsVerifyLoginAccount();
}

std::int32_t Tessel64_UserLoginProcess::checkSmsVerifyLoginCode() {
  nowCltFunction_ = kCltSmsCheckCode;
  return protocol_->checkSmsVerifyLoginCode();
}

std::int32_t Tessel64_UserLoginProcess::refreshSmsVerifyLoginCode() {
  nowCltFunction_ = kCltSmsRefreshCode;
  return protocol_->refreshSmsVerifyLoginCode();
}

void Tessel64_UserLoginProcess::setPkgHeadUin(std::uint64_t uin) {
  protocol_->setPkgHeadUin(uin);
  if (open_) open_->fields["uin"] = std::to_string(uin);
}

void Tessel64_UserLoginProcess::setSrcAppid(std::uint32_t srcAppid, std::uint32_t srcSubAppid,
                                            std::uint32_t dstAppid, std::uint32_t dstSubAppid) {
  protocol_->setSrcAppid(srcAppid, srcSubAppid, dstAppid, dstSubAppid);
  if (open_) {
    open_->fields["app"] = hex32(dstAppid);
    open_->fields["subapp"] = hex32(dstSubAppid);
  }
}

void Tessel64_UserLoginProcess::setOtherAppidList(const std::vector<std::uint32_t>& appids,
                                                  std::uint32_t num, std::uint32_t bitmap) {
  TESSEL_LOG(3, "setOtherAppidList num=%u", num);
  protocol_->setOtherAppidList(appids, num, bitmap);
}

// ---- reset and key mode ---------------------------------------------------------------------

void Tessel64_UserLoginProcess::resetLoginProcess() {
  TESSEL_LOG(3, "resetLoginProcess: %d", index_);
  protocol_->resetProtocol();
  tmpUserAccount.clear();
  tmpUserPasswd.clear();
  tmpTGTGT = Tessel64_MemSig{};
  tmpNoPicSig.reset();
  tmpTGT.reset();
  tmpD2.reset();
  customUserData = Tessel64_TesselCustomDataForV2{};
  hasNewTGTGT = false;
  iLoginState = 0;
  iInProcess = 0;
  isInUse = false;
  retryPara_.reset();
  retryPara2_.reset();
  retryTimes_ = 0;
  nowCltFunction_ = kCltNone;
  isEcdhBack_ = 0;
  ecdhBackSig_.clear();
}

void Tessel64_UserLoginProcess::setEcdhBackSig(const Bytes& sig) {
  isEcdhBack_ = 1;
  ecdhBackSig_ = sig;
  TESSEL_LOG(3, "ECDHBackSig flag:%u, 0x172 len:%zu", isEcdhBack_, sig.size());
}

void Tessel64_UserLoginProcess::resetEcdhBackSig() {
  TESSEL_LOG(3, "reset ECDH, cur flag:%u.", isEcdhBack_);
  isEcdhBack_ = 0;
  ecdhBackSig_.clear();
  retryPara_.reset();
  retryPara2_.reset();
  retryTimes_ = 0;
  nowCltFunction_ = kCltNone;
}

// ---- protocol outcomes ----------------------------------------------------------------------

void Tessel64_UserLoginProcess::protocolLoginSuccess() {
  if (auto o = owner()) o->protocolLoginSuccess(*this);
}

void Tessel64_UserLoginProcess::protocolLoginFailed(std::int32_t result,
                                                    const Tessel64_OstrelErrInfo& err) {
  TESSEL_LOG(2, "failed rst=%d, code=%u, msg=%s, tag=%d", result, err.dwErrorCode,
             err.sErrorMsg.c_str(), index_);
  if (result == Tessel64_OstrelProtocol::kResultEcdhDisabled) {
    const char* log = nullptr;
    std::function<std::int32_t()> resend;
    switch (nowCltFunction_) {
      case kCltLogin:
        if (retryPara_) {
          log = "LOGIN_WITH_PASSWD  trying %u times";
          resend = [this] {
            Tessel64_MemSig tgtgt = *retryPara_;
            std::optional<Bytes> noPic = retryPara2_;
            return loginWithPasswd(tgtgt, noPic, cRetryFlag_);
          };
        }
        break;
      case kCltCheckPic:
        log = "CHECH_PIC  trying %u times";
        resend = [this] { return checkPic(); };
        break;
      case kCltRefreshPic:
        log = "REFRESH_PIC  trying %u times";
        resend = [this] { return refreshPic(); };
        break;
      case kCltExchangeSig:
        if (retryPara_) {
          log = "EXCHANGE_SIG_A1  trying %u times";
          resend = [this] {
            Tessel64_MemSig tgtgt = *retryPara_;
            std::optional<Bytes> noPic = retryPara2_;
            return exchangeSig(tgtgt, noPic);
          };
        }
        break;
      case kCltSmsCheckAccount:
        log = "SMS_VERIRY_LOGIN_CHECK_ACCOUNT  trying %u times";
        resend = [this] { return checkSmsVerifyLoginAccount(); };
        break;
      case kCltSmsCheckCode:
        log = "SMS_VERIRY_LOGIN_CHECK_CODE  trying %u times";
        resend = [this] { return checkSmsVerifyLoginCode(); };
        break;
      case kCltSmsRefreshCode:
        log = "SMS_VERIRY_LOGIN_REFRESH_CODE  trying %u times";
        resend = [this] { return refreshSmsVerifyLoginCode(); };
        break;
      default:
        TESSEL_LOG(1, "Error function name.");
        break;
    }
    if (resend && retryTimes_ == 0) {
      retryTimes_ = 1;
      TESSEL_LOG(3, log, retryTimes_);
      if (resend() == Tessel64_OstrelProtocol::kSent) return;
    }
    TESSEL_LOG(1, "PROTOCOL_CLT_RETRY retry ERROR!!!");
    retryTimes_ = 0;
    nowCltFunction_ = kCltNone;
    retryPara_.reset();
  }
  if (auto o = owner()) o->protocolLoginFailed(*this, result, err);
}

void Tessel64_UserLoginProcess::protocolLoginError(std::int32_t result,
                                                   const Tessel64_OstrelErrInfo& err) {
  if (auto o = owner()) o->protocolLoginError(*this, result, err);
}

void Tessel64_UserLoginProcess::protocolShowPicture() {
  if (auto o = owner()) o->protocolShowPicture(*this);
}

void Tessel64_UserLoginProcess::protocolRefreshPictureSucc() {
  if (auto o = owner()) o->protocolRefreshPictureSucc(*this);
}

void Tessel64_UserLoginProcess::protocolInputSmsCodeBySmsVerifyLogin(std::int32_t refreshFlag) {
  if (auto o = owner()) o->protocolInputSmsCodeBySmsVerifyLogin(*this, refreshFlag);
}

void Tessel64_UserLoginProcess::protocolSetPwdFlag(std::int8_t pwdFlag) {
  platform_info_shared().setNoPwdFlagToConfig(static_cast<std::uint8_t>(pwdFlag), tmpUserAccount);
}

// ---- operation records ----------------------------------------------------------------------

bool Tessel64_UserLoginProcess::setProcessBegin(const std::string& type, std::int32_t loginType,
                                                const std::optional<std::string>& name) {
  Record r;
  r.fields["type"] = type;
  r.fields["oper"] = Tessel64_TesselPlatformInfo::crtCarrierName();
  if (loginType != -1) r.fields["ltype"] = std::to_string(static_cast<std::uint32_t>(loginType));
  if (name) r.fields["email"] = *name;
  r.fields["start"] = std::to_string(clock_->wallMs() / 1000);
  r.startMs = clock_->nowMs();
  if (open_) {
    waiting_ = std::move(r);
  } else {
    open_ = std::move(r);
    lastResult_ = 0;
  }
  return true;
}

bool Tessel64_UserLoginProcess::noteRecord(Record& record, std::int32_t result) {
  std::int64_t used = clock_->nowMs() - (open_ ? open_->startMs : record.startMs);
  record.fields["used"] = std::to_string(used);
  record.fields["rst1"] = std::to_string(result);
  record.fields["rst2"] = std::to_string(lastResult_);
  return true;
}

bool Tessel64_UserLoginProcess::setProcessStep(const std::optional<std::string>& type,
                                               std::int32_t result) {
  if (!open_) return false;
  if (!type || open_->fields["type"] == *type) return noteRecord(*open_, result);
  if (waiting_ && waiting_->fields["type"] == *type) return noteRecord(*waiting_, result);
  return false;
}

bool Tessel64_UserLoginProcess::setProcessEnd(const std::optional<std::string>& type,
                                              std::int32_t result) {
  if (!open_) return false;
  if (type && open_->fields["type"] != *type) {
    if (!waiting_ || waiting_->fields["type"] != *type) return false;
    std::swap(*open_, *waiting_);
  }
  noteRecord(*open_, result);
  open_.reset();
  lastResult_ = 0;
  if (waiting_) {
    open_ = std::move(waiting_);
    waiting_.reset();
  }
  return true;
}

std::map<std::string, std::string> Tessel64_UserLoginProcess::openRecordForTesting() const {
  return open_ ? open_->fields : std::map<std::string, std::string>{};
}

std::size_t Tessel64_UserLoginProcess::openRecordLogSizeForTesting() const {
  return open_ ? open_->log.size() : 0;
}

void Tessel64_UserLoginProcess::networkInfo(const TesselStepInfo& info) {
  lastResult_ = info.wRst;
  if (!open_) return;
  std::map<std::string, std::string> e;
  e["cmd"] = hex32(info.wCmd);
  e["sub"] = hex32(info.wSubCmd);
  e["rst2"] = std::to_string(info.wRst);
  e["used"] = std::to_string(info.dwUsed);
  e["slen"] = std::to_string(info.wSendDataLen);
  e["rlen"] = std::to_string(info.wResvDataLen);
  if (info.wTry != 0) e["try"] = std::to_string(info.wTry);
  if (info.acHostIp[0]) {
    e["conn"] = std::to_string(info.cConn);
    e["port"] = std::to_string(info.wPort);
    e["ip"] = info.acHostIp;
    e["net"] = std::to_string(info.cNetType);
    e["wap"] = std::to_string(info.cNetwork);
    if (info.acHostName[0] && std::string(info.acHostName) != info.acHostIp) {
      e["host"] = info.acHostName;
    }
  }
  if (info.acErrorStr[0]) e["str"] = info.acErrorStr;
  if (info.dwCalUsed != 0) e["cal"] = std::to_string(info.dwCalUsed);
  open_->log.push_back(std::move(e));
  open_->tslen += info.wSendDataLen;
  open_->trlen += info.wResvDataLen;
  open_->fields["tslen"] = std::to_string(open_->tslen);
  open_->fields["trlen"] = std::to_string(open_->trlen);
}

// ---- the pool -------------------------------------------------------------------------------

Tessel64_UserLoginProcessManager::Tessel64_UserLoginProcessManager(
    std::uint16_t clientVer, const std::string& appVer, std::uint32_t pubNo,
    std::uint32_t clientType, std::weak_ptr<Tessel64_ProcessCallback> delegate,
    std::weak_ptr<Tessel64_OstrelSdkDelegate> sdkDelegate, platform::Clock* clock)
    : wUserVer_(clientVer),
      userAppVer_(appVer),
      dwUserPubNo_(pubNo),
      dwUserClientType_(clientType),
      managerDelegate_(std::move(delegate)),
      managerSdkDelegate_(std::move(sdkDelegate)),
      clock_(clock) {
  defaultProcess_ = std::make_shared<Tessel64_UserLoginProcess>(
      wUserVer_, dwUserPubNo_, dwUserClientType_, managerDelegate_, clock_);
  defaultProcess_->sdkDelegate = managerSdkDelegate_;
}

void Tessel64_UserLoginProcessManager::load(Tessel64_UserLoginProcess& process) {
  for (auto& [tag, tlv] : publicTlvs_) process.addBasicTlv(tlv);
  publicTlvs_.clear();
  if (dwTmpSubAppid_ != 0) {
    process.dwTmpSubAppid = dwTmpSubAppid_;
    dwTmpSubAppid_ = 0;
  }
  if (!tmpDelegate_.expired()) {
    process.sdkDelegate = tmpDelegate_;
    tmpDelegate_.reset();
  }
}

std::shared_ptr<Tessel64_UserLoginProcess>
Tessel64_UserLoginProcessManager::emptyUserLoginProcess() {
  std::shared_ptr<Tessel64_UserLoginProcess> process;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = processArray_.rbegin(); it != processArray_.rend(); ++it) {
      if (!(*it)->isInUse) {
        process = *it;
        break;
      }
    }
    if (!process) {
      process = std::make_shared<Tessel64_UserLoginProcess>(
          wUserVer_, dwUserPubNo_, dwUserClientType_, managerDelegate_, clock_);
      process->sdkDelegate = managerSdkDelegate_;
      process->setProtocolDispatchQueue(processQueue_);
      processArray_.push_back(process);
    }
    process->resetLoginProcess();
    process->isInUse = true;
  }
  load(*process);
  return process;
}

std::shared_ptr<Tessel64_UserLoginProcess>
Tessel64_UserLoginProcessManager::defaultUserLoginProcess() {
  load(*defaultProcess_);
  return defaultProcess_;
}

std::shared_ptr<Tessel64_UserLoginProcess> Tessel64_UserLoginProcessManager::userLoginProcessByTag(
    std::int32_t tag) {
  if (defaultProcess_->dwProcessIndex() == tag) return defaultProcess_;
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& p : processArray_) {
    if (p->dwProcessIndex() == tag) return p;
  }
  return nullptr;
}

void Tessel64_UserLoginProcessManager::setProcessDispatchQueue(platform::SerialQueue* queue) {
  processQueue_ = queue;
  if (!queue) return;
  defaultProcess_->setProtocolDispatchQueue(queue);
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& p : processArray_) p->setProtocolDispatchQueue(queue);
}

void Tessel64_UserLoginProcessManager::setPublicBasicInfoTlv(TlvPtr tlv) {
  if (!tlv) return;
  publicTlvs_[tlv->getTlvTagString()] = std::move(tlv);
}

std::size_t Tessel64_UserLoginProcessManager::processCountForTesting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return processArray_.size();
}

}  // namespace gant
