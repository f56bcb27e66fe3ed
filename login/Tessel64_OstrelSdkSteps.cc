// The login steps of the ticket-login SDK: each picks a process, fills its state and request
// fields and starts one protocol request on it.
#include <cstdlib>

#include "login/Tessel64_OstrelSdk.h"
#include "login/Tessel64_TesselPlatformInfo.h"
#include "login/TesselHelpers.h"
#include "login/TesselLog.h"
#include "login/tlv/TlvDeviceFields.h"
#include "login/tlv/TlvPromptFields.h"
#include "login/tlv/TlvRequestFields.h"

namespace gant {
namespace {

constexpr const char* kExchg = "exchg";
constexpr const char* kLogin = "login";
constexpr const char* kSmsVerifyLogin = "smsverifylogin";

void addText(Tessel64_UserLoginProcess& p, std::uint16_t tag, const std::string& text) {
  auto t = std::make_shared<Tessel64_OstrelTlv_String>(tag);
  t->setSString(text);
  p.addBasicTlv(t);
}

void addAccountType(Tessel64_UserLoginProcess& p, std::uint32_t accType) {
  auto t = std::make_shared<Tessel64_OstrelTlv_0x502>();
  t->setDwAccountType(accType);
  p.addBasicTlv(t);
}

void setGetSig(Tessel64_UserLoginProcess& p, std::uint32_t bitmap) {
  if (auto t = std::dynamic_pointer_cast<Tessel64_OstrelTlv_0x100>(p.basicTlvByTag(0x100))) {
    t->setDwGetSig(bitmap);
  }
}

bool busy(const Tessel64_UserLoginProcess& p) { return p.iLoginState != 0 || p.iInProcess == 1; }

Bytes md5Bytes(const std::uint8_t* data, std::size_t n) {
  Bytes out(16);
  md5_digest(out.data(), data, n);
  return out;
}

}  // namespace

std::shared_ptr<Tessel64_UserLoginProcess> Tessel64_OstrelSdk::processByTag(std::int32_t tag) {
  return userLoginProcessManager().userLoginProcessByTag(tag);
}

std::shared_ptr<Tessel64_OstrelSdkDelegate> Tessel64_OstrelSdk::delegateOf(
    Tessel64_UserLoginProcess& process) {
  return process.sdkDelegate.lock();
}

bool Tessel64_OstrelSdk::__resetLoginProcess__(Tessel64_UserLoginProcess& process) {
  tmpProcess_.reset();
  process.resetLoginProcess();
  return true;
}

bool Tessel64_OstrelSdk::resetLoginProcess(std::int32_t tag) {
  LANTREL_DCHECK_ON(runChecker_);
  auto p = processByTag(tag);
  if (!p) return false;
  if (p->iLoginState != 0 || p->iInProcess != 0) {
    p->setProcessEnd(std::nullopt, kStepReset);
    __resetLoginProcess__(*p);
  }
  return true;
}

std::int32_t Tessel64_OstrelSdk::returnValue(std::int32_t code,
                                             Tessel64_UserLoginProcess& process) {
  switch (code) {
    case 0:
      process.iInProcess = 1;
      return 0;
    case 1:
    case 5:
      return kStepNetwork;
    case 2:
      return 2;
    default:
      return kStepInvalid;
  }
}

std::uint8_t Tessel64_OstrelSdk::serverReplyErrorCode() const {
  return tmpProcess_ ? tmpProcess_->ostrelProtocol().cReplyCode() : 0;
}

std::int32_t Tessel64_OstrelSdk::serverReplyErrorActionType() const {
  return tmpProcess_ ? tmpProcess_->ostrelProtocol().replyCodeActionType() : 0;
}

void Tessel64_OstrelSdk::applyLanguage(Tessel64_UserLoginProcess& process) {
  std::int32_t lang = platform_info_shared().lang();
  if (lang == 0) return;
  auto t = std::dynamic_pointer_cast<Tessel64_OstrelTlv_0x8>(process.basicTlvByTag(0x8));
  if (!t) {
    t = std::make_shared<Tessel64_OstrelTlv_0x8>();
    process.addBasicTlv(t);
  }
  t->setDwLocaleID(static_cast<std::uint32_t>(lang));
}

// ---- signature exchange ---------------------------------------------------------------------

std::int32_t Tessel64_OstrelSdk::loginByExchangeSig(const std::string& rawAccount,
                                                    std::uint32_t accType, std::uint32_t byAppid,
                                                    std::uint32_t forAppid, std::uint32_t sigBitmap,
                                                    std::int32_t* tag,
                                                    const std::vector<std::uint32_t>* otherAppids) {
  LANTREL_DCHECK_ON(runChecker_);
  std::shared_ptr<Tessel64_UserLoginProcess> process;
  if (tag) {
    process = userLoginProcessManager().emptyUserLoginProcess();
    *tag = process->dwProcessIndex();
  } else {
    process = userLoginProcessManager().defaultUserLoginProcess();
  }
  int from = 0;
  if (otherAppids) {
    process->setProcessBegin(kExchg);
    process->setOtherAppidList(*otherAppids, static_cast<std::uint32_t>(otherAppids->size()),
                               0x400);
    from = 1;
  }
  return exchangeOn(*process, rawAccount, accType, byAppid, forAppid, sigBitmap, from);
}

std::int32_t Tessel64_OstrelSdk::exchangeOn(Tessel64_UserLoginProcess& p,
                                            const std::string& rawAccount, std::uint32_t accType,
                                            std::uint32_t byAppid, std::uint32_t forAppid,
                                            std::uint32_t bitmap, int from) {
  TESSEL_LOG(3, "tagexchange userAccount: %s byAppid:0x%x forAppid:0x%x sigBitmap: 0x%x",
             rawAccount.c_str(), byAppid, forAppid, bitmap);
  std::string account = trimSpacesAndTabs(rawAccount);
  if (from == 0) p.setProcessBegin(kExchg);
  if (busy(p)) {
    TESSEL_LOG(2, "Has in Login Process, return error");
    return kStepBusy;
  }
  p.tmpflag = 1;
  p.iLoginState = 3;
  p.tmpUserAccount = account;
  p.dwAccType = accType;
  p.dwTmpAppid = forAppid;
  p.dwTmpByAppid = byAppid;
  p.dwTmpBitmap = bitmap;

  auto& info = platform_info_shared();
  std::optional<std::string> uinText = getTinyId(account);
  if (!uinText) {
    TESSEL_LOG(1, "uinStr NULL, can not proceed.");
    __resetLoginProcess__(p);
    p.setProcessEnd(kExchg, kStepInvalid);
    return kStepInvalid;
  }
  std::uint64_t uin = std::strtoull(uinText->c_str(), nullptr, 10);
  std::optional<Tessel64_MemUserAppidSig> store = userSigStore(*uinText);
  if (!store) {
    TESSEL_LOG(4, "Alloc new userSig for %s", uinText->c_str());
    store = newMemUserAppidSig();
    store->setUserUin(uin);
    setUserSigStore(*uinText, *store);
  }
  std::int32_t result = 0;
  Tessel64_MemSig tgtgt;
  std::optional<Bytes> pwdSig = info.pwdSigUser(uin);
  if (pwdSig && !pwdSig->empty()) {
    Bytes key = info.tgtgtKeyFromKeyChain();
    if (store->decodeUserPwdSigData(*pwdSig, byAppid, &key, &tgtgt) != 0) {
      TESSEL_LOG(1, "decode ERROR");
      result = kStepInvalid;
    }
  }
  std::optional<Bytes> noPic = info.noPicSigUser(uin);
  TESSEL_LOG(4, "NoPicSig len:%zu", noPic ? noPic->size() : 0);
  if (result == 0 && !noPic) result = kStepInvalid;
  if (result == 0) {
    TESSEL_LOG(4, "find TGTGT and NoPicSig and use them for exchange, appid = %u", tgtgt.dwAppid);
    p.dwTmpByAppid = tgtgt.dwAppid;
    p.setPkgHeadUin(uin);
    p.setSrcAppid(p.dwTmpByAppid, 1, p.dwTmpAppid, p.dwTmpSubAppid);
    setGetSig(p, bitmap | 0xC0);
    addText(p, 0x112, account);
    addAccountType(p, accType);
    if (p.dwTmpAppid == 16) setFaceImgType(1);
    applyLanguage(p);
    TESSEL_LOG(3,
               "tagexchange from userLoginProcess. userAccount: %s byAppid:0x%x "
               "forAppid:0x%x sigBitmap: 0x%x",
               account.c_str(), p.dwTmpByAppid, p.dwTmpAppid, bitmap);
    result = returnValue(p.exchangeSig(tgtgt, noPic), p);
  }
  if (result != 0) {
    __resetLoginProcess__(p);
    p.setProcessEnd(kExchg, static_cast<std::int16_t>(result));
  }
  return result;
}

// ---- password operations --------------------------------------------------------------------

std::int32_t Tessel64_OstrelSdk::loginWithPasswd(const std::string& account, std::uint32_t accType,
                                                 std::uint32_t appid, const Passwd& passwd,
                                                 std::uint32_t bitmap, std::int32_t loginFlag) {
  LANTREL_DCHECK_ON(runChecker_);
  auto p = userLoginProcessManager().defaultUserLoginProcess();
  if (busy(*p)) __resetLoginProcess__(*p);
  // Every password login by text starts with the account-name lookup.
  if (loginFlag == 1) platform_info_shared().setDdwSmsVerifyLoginMUin(0);
  return __loginWithPasswd(*p, account, accType, appid, passwd, bitmap, loginFlag, 0);
}

std::int32_t Tessel64_OstrelSdk::loginBySmsVerifyLogin(
    const std::string& account, std::uint32_t accType, std::uint32_t appid, const Passwd& passwd,
    std::uint32_t bitmap, std::int32_t loginFlag, std::int32_t tag,
    const std::vector<std::uint32_t>* otherAppids) {
  LANTREL_DCHECK_ON(runChecker_);
  TESSEL_LOG(4, "loginBySmsVerifyLogin LoginFlag:%d, Tag:%d", loginFlag, tag);
  auto p = processByTag(tag);
  if (!p) return kStepInvalid;
  int from = 0;
  if (otherAppids) {
    p->setOtherAppidList(*otherAppids, static_cast<std::uint32_t>(otherAppids->size()), 0x400);
    from = 1;
  }
  return __loginWithPasswd(*p, account, accType, appid, passwd, bitmap, loginFlag, from);
}

std::int32_t Tessel64_OstrelSdk::__loginWithPasswd(Tessel64_UserLoginProcess& p,
                                                   const std::string& rawAccount,
                                                   std::uint32_t accType, std::uint32_t appid,
                                                   const Passwd& passwd, std::uint32_t bitmap,
                                                   std::int32_t loginFlag, int from) {
  auto& info = platform_info_shared();
  std::string account = trimSpacesAndTabs(rawAccount);
  info.setLastLoginUserAccount(account);
  TESSEL_LOG(4, "setLastLoginUserAccount= %s", account.c_str());
  TESSEL_LOG(4, "tag: %d, LoginFlag %d", p.dwProcessIndex(), loginFlag);
  p.customUserData.cSmsVerifyLoginFlag = loginFlag == 32 ? 1 : 0;
  if (from == 0) p.setProcessBegin(kLogin, loginFlag == 16 ? 2 : 1, account);
  if (loginFlag == 1 && passwd.bytes) {
    TESSEL_LOG(1, "Argc andPasswd:(id)userPasswd should be the type of NSString !!!!!");
    return kStepInvalid;
  }
  if (loginFlag != 1 && passwd.text) {
    TESSEL_LOG(1, "Argc andPasswd:(id)userPasswd should be the type of NSData !!!!!");
    return kStepInvalid;
  }
  // A digest shorter than 16 bytes cannot make a TGTGT.
  if ((loginFlag == 32 || loginFlag == 64) && (!passwd.bytes || passwd.bytes->size() < 16)) {
    TESSEL_LOG(1, "password digest of %zu bytes", passwd.bytes ? passwd.bytes->size() : 0);
    return kStepInvalid;
  }
  if ((p.iLoginState != 0 && p.iLoginState != 12) || p.iInProcess == 1) {
    TESSEL_LOG(2, "Has in Login Process, return error %d", p.iLoginState);
    return kStepBusy;
  }
  p.iLoginState = 1;
  p.tmpUserAccount = account;
  p.dwAccType = accType;
  if (passwd.text) {
    p.tmpUserPasswd.assign(passwd.text->begin(), passwd.text->end());
  } else {
    p.tmpUserPasswd = passwd.bytes.value_or(Bytes{});
  }
  p.dwTmpAppid = appid;
  p.dwTmpByAppid = appid;
  p.tmpflag = static_cast<std::uint32_t>(loginFlag);
  p.dwTmpBitmap = bitmap;
  p.iLoginState = 0;

  auto prepare = [&](std::uint64_t headUin) {
    p.setPkgHeadUin(headUin);
    p.setSrcAppid(appid, p.dwTmpSubAppid, appid, p.dwTmpSubAppid);
    setGetSig(p, bitmap | 0xC0);
    addText(p, 0x112, account);
    addAccountType(p, accType);
  };

  std::int32_t result = 0;
  if (loginFlag == 1 && info.ddwSmsVerifyLoginMUin() == 0) {
    TESSEL_LOG(3, "name to uin,userAccount=%s", account.c_str());
    p.iLoginState = 4;
    prepare(0);
    applyLanguage(p);
    result = returnValue(p.getRandSalt(), p);
  } else {
    std::uint64_t headUin = p.pkgHeadUin();
    if (auto tiny = getTinyId(account)) headUin = std::strtoull(tiny->c_str(), nullptr, 10);
    prepare(headUin);
    if (p.dwTmpAppid == 16) setFaceImgType(1);
    applyLanguage(p);
    p.iLoginState = 1;
    std::optional<Bytes> noPic;
    Bytes digest;
    if (loginFlag == 1 || loginFlag == 64 || loginFlag == 32) {
      if (loginFlag == 1) {
        digest = md5Bytes(reinterpret_cast<const std::uint8_t*>(passwd.text->data()),
                          passwd.text->size());
      } else {
        digest.assign(passwd.bytes->begin(), passwd.bytes->begin() + 16);
      }
      if (loginFlag != 32) TESSEL_LOG(3, "Gen SIG Login Remember password");
      if (!p.ostrelProtocol().genTGTGTbyPasswd(digest.data(), 1, &p.tmpTGTGT, 3,
                                               info.ddwSmsVerifyLoginMUin(), account, accType)) {
        result = kStepInvalid;
      }
    } else {
      TESSEL_LOG(3, "Login with pwd SIG");
      std::optional<std::string> uinText = getTinyId(account);
      if (!uinText) {
        TESSEL_LOG(3, "Can't find name account in Mem for %s", account.c_str());
        result = kStepInvalid;
      } else {
        std::uint64_t uin = std::strtoull(uinText->c_str(), nullptr, 10);
        std::optional<Tessel64_MemUserAppidSig> store = userSigStore(*uinText);
        if (!store) {
          TESSEL_LOG(3, "setUserUin-%d", 1);
          store = newMemUserAppidSig();
          store->setUserUin(uin);
          setUserSigStore(*uinText, *store);
        }
        Bytes pwdSig = passwd.bytes.value_or(Bytes{});
        if (auto remembered = info.pwdSigUser(uin); remembered && !remembered->empty()) {
          TESSEL_LOG(3, "USE config pwdsig to login ******************");
          pwdSig = *remembered;
        }
        Bytes key = info.tgtgtKeyFromKeyChain();
        if (store->decodeUserPwdSigData(pwdSig, appid, &key, &p.tmpTGTGT) != 0) {
          TESSEL_LOG(1, "decode ERROR");
          result = kStepBadSig;
        } else {
          noPic = info.noPicSigUser(uin);
          TESSEL_LOG(3, "loginWithPasswd:%zu.", noPic ? noPic->size() : 0);
          p.setPkgHeadUin(uin);
        }
      }
    }
    if (result == 0) {
      result = p.loginWithPasswd(p.tmpTGTGT, noPic, static_cast<std::int8_t>(loginFlag & 0xFF));
      TESSEL_LOG(3, "returnValue %d", result);
    }
  }
  if (result != 0) {
    __resetLoginProcess__(p);
    p.setProcessEnd(kLogin, static_cast<std::int16_t>(result));
    TESSEL_LOG(3, "__loginWithPasswd return %d", result);
  }
  return result;
}

// ---- picture steps --------------------------------------------------------------------------

std::int32_t Tessel64_OstrelSdk::refreshPictureData(const std::string&, std::int32_t tag) {
  LANTREL_DCHECK_ON(runChecker_);
  auto p = processByTag(tag);
  if (!p) return kStepInvalid;
  if (p->iLoginState == 0 || p->iInProcess == 1) {
    TESSEL_LOG(2, "Not in Login Process, return error");
    return kStepBusy;
  }
  applyLanguage(*p);
  std::int32_t result = returnValue(p->refreshPic(), *p);
  p->setProcessStep(std::nullopt, static_cast<std::int16_t>(result));
  return result;
}

std::int32_t Tessel64_OstrelSdk::checkPictureAndLogin(const std::string&, const std::string& code,
                                                      std::int32_t tag) {
  LANTREL_DCHECK_ON(runChecker_);
  auto p = processByTag(tag);
  if (!p) return kStepInvalid;
  if (p->iLoginState == 0 || p->iInProcess == 1) {
    TESSEL_LOG(2, "Not in Login Process, return error");
    return kStepBusy;
  }
  auto t2 = std::make_shared<Tessel64_OstrelTlv_0x2>();
  t2->setWPicSigVer(2);
  t2->setSCode(code);
  if (auto t105 = std::dynamic_pointer_cast<Tessel64_OstrelTlv_0x105>(p->basicTlvByTag(0x105))) {
    t2->setAcEncryptKey(t105->acSig());
  }
  p->addBasicTlv(t2);
  applyLanguage(*p);
  std::int32_t result = returnValue(p->checkPic(), *p);
  p->setProcessStep(std::nullopt, static_cast<std::int16_t>(result));
  return result;
}

// ---- SMS verification login -----------------------------------------------------------------

std::int32_t Tessel64_OstrelSdk::checkSmsVerifyLoginAccount(const std::string& rawPhone,
                                                            std::uint32_t appid,
                                                            std::uint32_t accType) {
  LANTREL_DCHECK_ON(runChecker_);
  auto p = userLoginProcessManager().defaultUserLoginProcess();
  if (busy(*p)) __resetLoginProcess__(*p);
  p->setProcessBegin(kSmsVerifyLogin);
  std::string phone = trimSpacesAndTabs(rawPhone);
  p->iLoginState = 10;
  if (auto t = std::dynamic_pointer_cast<Tessel64_OstrelTlv_0x100>(p->basicTlvByTag(0x100))) {
    t->setDwGetSig(0xC0);
    t->setDwAppID(appid);
  }
  addText(*p, 0x112, phone);
  addAccountType(*p, accType);
  applyLanguage(*p);
  std::int32_t result = returnValue(p->checkSmsVerifyLoginAccount(), *p);
  p->setProcessStep(std::nullopt, static_cast<std::int16_t>(result));
  return result;
}

std::int32_t Tessel64_OstrelSdk::refreshSmsVerifyLoginCode(const std::string& phone,
                                                           std::int32_t tag) {
  LANTREL_DCHECK_ON(runChecker_);
  TESSEL_LOG(2, "__refreshSmsVerifyLoginCode: %zu digits", phone.size());
  auto p = processByTag(tag);
  if (!p) return kStepInvalid;
  p->iLoginState = 11;
  applyLanguage(*p);
  std::int32_t result = returnValue(p->refreshSmsVerifyLoginCode(), *p);
  p->setProcessStep(std::nullopt, static_cast<std::int16_t>(result));
  return result;
}

std::int32_t Tessel64_OstrelSdk::checkSmsVerifyLoginCode(const std::string& rawPhone,
                                                         const std::string& code,
                                                         std::int32_t tag) {
  LANTREL_DCHECK_ON(runChecker_);
  auto p = processByTag(tag);
  if (!p) return kStepInvalid;
  auto& info = platform_info_shared();
  std::string phone = trimSpacesAndTabs(rawPhone);
  p->iLoginState = 12;
  auto t127 = std::make_shared<Tessel64_OstrelTlv_0x127>();
  t127->setMsgCode(code);
  if (auto t126 = std::dynamic_pointer_cast<Tessel64_OstrelTlv_0x126>(p->basicTlvByTag(0x126))) {
    t127->setWVer(t126->wVer());
    t127->setRandData(t126->randData());
  }
  p->addBasicTlv(t127);
  // A fresh random login password for the account; only its digest D is kept.
  std::uint8_t rnd[16];
  if (!random_bytes(rnd, sizeof rnd)) random_alnum(reinterpret_cast<char*>(rnd), sizeof rnd);
  Bytes d = md5Bytes(rnd, sizeof rnd);
  Bytes in = d;
  append_be(&in, info.ddwSmsVerifyLoginMUin(), 8);
  Bytes sms2 = md5Bytes(in.data(), in.size());
  TESSEL_LOG(3, "Salt: %llu, tag: %d",
             static_cast<unsigned long long>(info.ddwSmsVerifyLoginMUin()), tag);
  info.setCSmsVerifyLoginFlag(1);
  info.setSmsVerifyLoginPhone(phone);
  info.setMVerifyLoginPassWordMd5(d);
  auto t184 = std::make_shared<Tessel64_OstrelTlv_0x184>();
  t184->setSMS2(sms2);
  p->addBasicTlv(t184);
  applyLanguage(*p);
  std::int32_t result = returnValue(p->checkSmsVerifyLoginCode(), *p);
  p->setProcessStep(std::nullopt, static_cast<std::int16_t>(result));
  return result;
}

}  // namespace gant
