// The ticket-login SDK's handling of process reports: advancing logins of several steps,
// harvesting a successful login's signatures and user data, and turning failures into results.
#include <cstdlib>
#include <ctime>

#include "login/PrintGantLog.h"
#include "login/Tessel64_OstrelSdk.h"
#include "login/Tessel64_OstrelWording.h"
#include "login/Tessel64_TesselPlatformInfo.h"
#include "login/TesselHelpers.h"
#include "login/TesselLog.h"
#include "login/tlv/TlvPromptFields.h"
#include "login/tlv/TlvReplyFields.h"
#include "platform/Clock.h"

namespace gant {
namespace {

constexpr const char* kLoginRec = "login";
constexpr const char* kSmsRec = "smsverifylogin";

template <class T>
std::shared_ptr<T> sdkTlvAs(Tessel64_UserLoginProcess& p, std::uint16_t tag) {
  return std::dynamic_pointer_cast<T>(p.basicTlvByTag(tag));
}

std::string sdkAccountOf(Tessel64_UserLoginProcess& p) {
  auto t = sdkTlvAs<Tessel64_OstrelTlv_String>(p, 0x112);
  return t ? t->sString() : std::string();
}

Bytes sdkBuffOf(const TlvPtr& tlv) {
  auto b = std::dynamic_pointer_cast<Tessel64_OstrelTlv_Buff>(tlv);
  return b ? b->acSigBuff() : Bytes{};
}

std::string sdkWord(const char* key) { return Tessel64_OstrelWording::singleton().wording(key); }

// The picture a login step asks to be read and its wording ("pic_reason" at least); the process
// waits at the picture step.
std::pair<Bytes, std::map<std::string, std::string>> takePicture(Tessel64_UserLoginProcess& p) {
  Bytes pic;
  if (auto t105 = sdkTlvAs<Tessel64_OstrelTlv_0x105>(p, 0x105)) pic = t105->acPicData();
  std::map<std::string, std::string> wording;
  if (auto t504 = sdkTlvAs<Tessel64_OstrelTlv_0x504>(p, 0x504)) wording = t504->picWordings();
  if (wording.empty()) wording["pic_reason"] = sdkWord(kWordingNeedPic);
  p.setProcessStep(std::nullopt, 2);
  p.iInProcess = 0;
  return {std::move(pic), std::move(wording)};
}

}  // namespace

void Tessel64_OstrelSdk::loginFailedReport(Tessel64_UserLoginProcess& p, std::int32_t result,
                                           const Tessel64_OstrelErrInfo* err) {
  if (auto d = delegateOf(p)) d->loginFailed(result, err, p.dwProcessIndex());
}

// ---- success --------------------------------------------------------------------------------

void Tessel64_OstrelSdk::protocolLoginSuccess(Tessel64_UserLoginProcess& p) {
  LANTREL_DCHECK_ON(runChecker_);
  PrintGantLog(2, "State %d", p.iLoginState);
  auto& info = platform_info_shared();
  std::shared_ptr<Tessel64_UserLoginProcess> self = processByTag(p.dwProcessIndex());
  switch (p.iLoginState) {
    case 4: {
      TESSEL_LOG(3, "login return ddwSalt (%zu bytes)", sdkBuffOf(p.basicTlvByTag(0x183)).size());
      std::string account = sdkAccountOf(p);
      tmpProcess_ = self;
      p.resetEcdhBackSig();
      p.iLoginState = 0;
      p.iInProcess = 0;
      Passwd passwd;
      if (p.tmpflag == 1) {
        passwd.text = std::string(p.tmpUserPasswd.begin(), p.tmpUserPasswd.end());
      } else {
        passwd.bytes = p.tmpUserPasswd;
      }
      // A refused login resets the process; the caller's record must survive to hear of it.
      Tessel64_TesselCustomDataForV2 record = p.customUserData;
      std::int32_t rc = __loginWithPasswd(p, account, p.dwAccType, p.dwTmpAppid, passwd,
                                          p.dwTmpBitmap, static_cast<std::int32_t>(p.tmpflag), 1);
      if (rc != 0) {
        p.customUserData = record;
        Tessel64_OstrelErrInfo err;
        err.dwErrorCode = static_cast<std::uint32_t>(rc);
        err.sErrorTitle = sdkWord("Tessel64_kWordingLoginFailed");
        err.sErrorMsg = sdkWord("Tessel64_kWordingLoginFailedAndTry");
        loginFailedReport(p, rc, &err);
        TESSEL_LOG(2, "Name2Uin失败请稍后重试：0x%x", static_cast<unsigned>(rc));
        __resetLoginProcess__(p);
        p.setProcessEnd(kLoginRec, static_cast<std::int16_t>(rc));
      }
      return;
    }
    case 10: {
      if (auto t113 = sdkTlvAs<Tessel64_OstrelTlv_0x113>(p, 0x113)) {
        info.setNameToConfig(sdkAccountOf(p), t113->ddwUin());
      }
      tmpProcess_ = self;
      p.resetEcdhBackSig();
      TESSEL_LOG(4, "CHECK_SMS_VERIFY_LOGIN_ACCOUNT succ next REFRESH_SMS_VERIFY_LOGIN_CODE");
      protocolInputSmsCodeBySmsVerifyLogin(p, 0);
      return;
    }
    case 11:
      protocolInputSmsCodeBySmsVerifyLogin(p, 1);
      return;
    case 12: {
      if (auto t113 = sdkTlvAs<Tessel64_OstrelTlv_0x113>(p, 0x113)) {
        info.setNameToConfig(sdkAccountOf(p), t113->ddwUin());
        TESSEL_LOG(3, "uin %llu", static_cast<unsigned long long>(t113->ddwUin()));
      }
      tmpProcess_ = self;
      p.setProcessStep(std::nullopt, 0xD0);
      p.iInProcess = 0;
      if (auto d = delegateOf(p)) d->SmsCodeSuccessBySmsVerifyLogin(p.dwProcessIndex());
      return;
    }
    default:
      break;
  }

  // A login (state 1) or an exchange (state 3) ended well.
  std::uint64_t uin = p.pkgHeadUin();
  if (p.iLoginState == 1) {
    auto t113 = sdkTlvAs<Tessel64_OstrelTlv_0x113>(p, 0x113);
    if (!t113) {
      p.setProcessEnd(std::nullopt, kStepInvalid);
      // Callers get a record they can show rather than none.
      Tessel64_OstrelErrInfo err;
      err.dwErrorCode = static_cast<std::uint32_t>(kStepInvalid);
      err.sErrorTitle = sdkWord("Tessel64_kWordingLoginFailed");
      err.sErrorMsg = sdkWord("Tessel64_kWordingLoginFailedAndTry");
      loginFailedReport(p, kStepInvalid, &err);
      TESSEL_LOG(2, "登录失败请稍后重试：0x10");
      __resetLoginProcess__(p);
      return;
    }
    info.setNameToConfig(t113->sName(), t113->ddwUin());
    uin = t113->ddwUin();
  }
  std::string uinText = std::to_string(uin);
  std::optional<Tessel64_MemUserAppidSig> store = userSigStore(uinText);
  if (!store) {
    store = newMemUserAppidSig();
    store->setUserUin(uin);
    TESSEL_LOG(3, "setUserUin-%d", 5);
    TESSEL_LOG(3, "UserUin-%s", uinText.c_str());
  }
  Tessel64_OstrelUserInfo& user = store->mutableUserInfo();
  auto t118 = sdkTlvAs<Tessel64_OstrelTlv_0x118>(p, 0x118);
  if (t118 && !t118->sName().empty()) {
    user.sUserMainAccount = t118->sName();
    TESSEL_LOG(4, "tlv_118.sName  %s", t118->sName().c_str());
    info.setNameToConfig(t118->sName(), p.pkgHeadUin() != 0 ? p.pkgHeadUin() : uin);
  } else {
    user.sUserMainAccount = sdkAccountOf(p);
  }
  if (auto t11a = sdkTlvAs<Tessel64_OstrelTlv_0x11a>(p, 0x11a)) {
    user.cAge = t11a->cAge();
    user.wFaceId = t11a->wFaceId();
    user.sNickName = t11a->sNickName();
    user.cGender = t11a->cGender();
    TESSEL_LOG(3, "UserInfo age=%d, face=%u, gender=%d", user.cAge, user.wFaceId, user.cGender);
  }
  if (auto t167 = sdkTlvAs<Tessel64_OstrelTlv_0x167>(p, 0x167)) {
    user.sFaceUrl = t167->sImgUrl();
    TESSEL_LOG(3, "UserInfo faceUrl=%s", t167->sImgUrl().c_str());
  }
  if (TlvPtr t108 = p.basicTlvByTag(0x108)) {
    Bytes ksid = sdkBuffOf(t108);
    TESSEL_LOG(4, "Add Ksid to keychain,  %zu", ksid.size());
    info.setKsidToKeyChain(ksid);
  }
  user.dwUserUin = uin;

  // The harvest.
  std::vector<Tessel64_MemSig> list;
  list.reserve(10);
  std::uint32_t mask = 0;
  const std::uint32_t now = static_cast<std::uint32_t>(
      (clock_ ? clock_->wallMs() : platform::Clock::process().wallMs()) / 1000);
  auto newSig = [&](const char* name, std::uint32_t appid) {
    Tessel64_MemSig s;
    s.sigName = s.sigDesc = name;
    s.dwSigTime = now;
    s.dwAppid = appid;
    return s;
  };
  // Sets one field of the record `name` of `appid`, creating the record when it is missing.
  auto upsert = [&](std::uint32_t appid, const char* name, Bytes Tessel64_MemSig::*field,
                    const Bytes& bytes) {
    Tessel64_MemSig* rec = store->sigByAppid(appid, name);
    if (rec) {
      (*rec).*field = bytes;
      rec->dwSigTime = now;
      return rec;
    }
    Tessel64_MemSig s = newSig(name, appid);
    s.*field = bytes;
    store->setSig(s);
    return store->sigByAppid(appid, name);
  };
  auto storeValue = [&](std::uint32_t appid, const char* name, std::uint32_t bit,
                        const Bytes& value) {
    Tessel64_MemSig* rec = upsert(appid, name, &Tessel64_MemSig::sig, value);
    if (rec && !(mask & bit)) {
      list.push_back(*rec);
      mask |= bit;
    }
  };
  auto storeKey = [&](std::uint32_t appid, const char* name, const Bytes& key) {
    upsert(appid, name, &Tessel64_MemSig::sigKey, key);
  };
  auto appendNew = [&](const char* name, std::uint32_t appid, const Bytes& key, const Bytes& sig) {
    Tessel64_MemSig s = newSig(name, appid);
    s.sigKey = key;
    s.sig = sig;
    store->setSig(s);
    list.push_back(std::move(s));
  };
  for (const auto& [tagText, perApp] : p.ostrelProtocol().reslutSigTlvList()) {
    std::uint16_t tag = static_cast<std::uint16_t>(std::strtoul(tagText.c_str(), nullptr, 16));
    for (const auto& [appText, tlv] : perApp) {
      std::uint32_t appid = static_cast<std::uint32_t>(std::strtoul(appText.c_str(), nullptr, 10));
      Bytes value = sdkBuffOf(tlv);
      switch (tag) {
        case 0x101:
          storeValue(appid, "A4", 0x1, value);
          break;
        case 0x102:
          storeValue(appid, "A8", 0x10, value);
          break;
        case 0x103:
          storeValue(appid, "ST_WEB", 0x20, value);
          break;
        case 0x106:
          p.tmpTGTGT.sig = value;
          p.tmpTGTGT.dwAppid = p.dwTmpByAppid;
          p.tmpTGTGT.sigName = "TGTGT";
          p.hasNewTGTGT = true;
          break;
        case 0x10a:
          storeValue(appid, "TGT", 0x40, value);
          if (auto t11f = sdkTlvAs<Tessel64_OstrelTlv_0x11f>(p, 0x11f)) {
            store->setPriority(t11f->dwPriority(), t11f->dwExchangeTime(), appid);
          }
          break;
        case 0x10b:
          storeValue(appid, "A5", 0x2, value);
          break;
        case 0x10c:
          p.tmpTGTGT.sigKey = value;
          break;
        case 0x10d:
          storeKey(appid, "TGT", value);
          break;
        case 0x10e:
          storeKey(appid, "ST", value);
          break;
        case 0x114:
          storeValue(appid, "ST", 0x80, value);
          break;
        case 0x115:
          storeValue(appid, "MINIA2", 0x4, value);
          break;
        case 0x11c:
          storeValue(appid, "LSKEY", 0x200, value);
          break;
        case 0x11d:
          if (auto t = std::dynamic_pointer_cast<Tessel64_OstrelTlv_0x11d>(tlv)) {
            appendNew("ST", t->dwAppid(), t->acSigKey(), t->acSig());
          }
          break;
        case 0x121:
          storeValue(appid, "SIG64", 0x2000, value);
          break;
        case 0x125:
          if (auto t = std::dynamic_pointer_cast<Tessel64_OstrelTlv_0x125>(tlv)) {
            appendNew("OPENKEY", appid, t->openId(), t->acSigBuff());
          }
          break;
        case 0x132:
          if (auto t = std::dynamic_pointer_cast<Tessel64_OstrelTlv_0x132>(tlv)) {
            appendNew("ACCESSTOKEN", appid, t->openId(), t->accessToken());
          }
          break;
        case 0x133:
          storeValue(appid, "ST_NEW", 0x10000, value);
          break;
        case 0x134:
          storeKey(appid, "ST_NEW", value);
          break;
        case 0x135: {
          auto dev = std::make_shared<Tessel64_MemSig>();
          dev->sigName = dev->sigDesc = "DEV";
          dev->dwAppid = appid;
          dev->sig = value;
          info.setDeviceSig(dev);
          break;
        }
        case 0x136:
          storeValue(appid, "VKEY", 0x20000, value);
          break;
        case 0x143:
          storeValue(appid, "D2", 0x40000, value);
          break;
        case 0x164:
          storeValue(appid, "SID", 0x80000, value);
          break;
        case 0x16a:
          p.tmpNoPicSig = value;
          break;
        case 0x171:
          storeValue(appid, "AQSIG", 0x200000, value);
          break;
        case 0x305:
          storeKey(appid, "D2", value);
          break;
        case 0x503:
          storeValue(appid, "GANT_TICKET", 0x4000000, value);
          break;
        default:
          break;
      }
    }
  }
  if (p.iLoginState == 1) info.resetLastLoginInfo();
  TESSEL_LOG(4, "TGTGT len:%zu NoPicSig len:%zu", p.tmpTGTGT.sig.size(),
             p.tmpNoPicSig ? p.tmpNoPicSig->size() : 0);
  setUserSigStore(uinText, *store);
  std::optional<Bytes> pwdSig;
  if (p.hasNewTGTGT) {
    p.hasNewTGTGT = false;
    Bytes key = info.tgtgtKeyFromKeyChain();
    TESSEL_LOG(4, "============KEY encrypt +++++++ %zu ", key.size());
    Bytes buffer;
    buffer.reserve(1000);
    if (store->encodeUserPwdSig(p.tmpTGTGT, &key, &buffer)) {
      TESSEL_LOG(4, "pwdsig len %zu", buffer.size());
      info.setSavePwdSigToConfig(buffer, p.tmpNoPicSig, user.dwUserUin);
      pwdSig = std::move(buffer);
    }
  }
  // The delegate reads the process's per-login record, so it hears before the reset.
  if (auto d = delegateOf(p)) d->loginSuccessSig(list, user, pwdSig, p.dwProcessIndex());
  p.setProcessEnd(std::nullopt, 0);
  __resetLoginProcess__(p);
  info.writeSigDataTofile();
}

// ---- failures -------------------------------------------------------------------------------

void Tessel64_OstrelSdk::protocolLoginFailed(Tessel64_UserLoginProcess& p, std::int32_t result,
                                             const Tessel64_OstrelErrInfo& err) {
  LANTREL_DCHECK_ON(runChecker_);
  const std::int32_t state = p.iLoginState;
  if (state == 0) {
    TESSEL_LOG(3, "PROCESS_NONE loginFailed");
    p.iInProcess = 0;
    p.setProcessEnd(std::nullopt, kStepNetwork);
    return;
  }
  if (state == 10 || state == 11 || state == 12) {
    TESSEL_LOG(2, "短信登录失败, rst=0x%x, code=0x%x, state=%d", static_cast<unsigned>(result),
               err.dwErrorCode, state);
    p.iLoginState = 0;
    p.iInProcess = 0;
    p.setProcessEnd(kSmsRec, result);
    if (auto d = delegateOf(p)) d->SmsVerifyLoginFailed(result, &err, p.dwProcessIndex());
    __resetLoginProcess__(p);
    p.setProcessEnd(kSmsRec, result);
    return;
  }
  tmpProcess_ = processByTag(p.dwProcessIndex());
  if (serverReplyErrorCode() == 15) clearUserLoginData(p.tmpUserAccount, p.dwTmpByAppid);
  std::int32_t end = kStepFailed;
  std::int32_t reported = kStepNetwork;
  auto& info = platform_info_shared();
  switch (result) {
    case 1:
    case 5:
      end = reported = kStepNetwork;
      break;
    case 16:
    case 18:
    case 19:
      end = reported = kStepInvalid;
      info.clearNameToUin(p.tmpUserAccount);
      if (!p.basicTlvByTag(0x146)) {
        TESSEL_LOG(2, result == 19 ? "登录失败请稍后重试：0x10" : "登录失败请稍后重试：0x11");
      }
      break;
    case 4:
      TESSEL_LOG(2, "登录失败请稍后重试：0x4");
      break;
    case 6:
      TESSEL_LOG(2, "登录失败请稍后重试：0x6");
      break;
    default:
      TESSEL_LOG(2, "登录失败请稍后重试：0xff");
      break;
  }
  p.setProcessEnd(std::nullopt, end);
  if (auto d = delegateOf(p)) d->loginFailed(reported, &err, p.dwProcessIndex());
  __resetLoginProcess__(p);
}

void Tessel64_OstrelSdk::protocolLoginError(Tessel64_UserLoginProcess& p, std::int32_t result,
                                            const Tessel64_OstrelErrInfo& err) {
  LANTREL_DCHECK_ON(runChecker_);
  tmpProcess_ = processByTag(p.dwProcessIndex());
  TESSEL_LOG(3, "state:%d, result:%d, err:%u", p.iLoginState, result, err.dwErrorCode);
  p.setProcessStep(std::nullopt, static_cast<std::int16_t>(result));
  std::shared_ptr<Tessel64_OstrelSdkDelegate> d = delegateOf(p);
  if (result == 216) {
    if (d) d->inputSmsCodeErrorBySmsVerifyLogin(err, p.dwProcessIndex());
    return;
  }
  p.iInProcess = 0;
  if (d) d->inputSmsCodeError(err, p.dwProcessIndex());
}

// ---- prompts --------------------------------------------------------------------------------

void Tessel64_OstrelSdk::protocolShowPicture(Tessel64_UserLoginProcess& p) {
  LANTREL_DCHECK_ON(runChecker_);
  tmpProcess_ = processByTag(p.dwProcessIndex());
  auto [pic, wording] = takePicture(p);
  if (auto d = delegateOf(p)) d->showPicture(pic, wording, p.dwProcessIndex());
}

void Tessel64_OstrelSdk::protocolRefreshPictureSucc(Tessel64_UserLoginProcess& p) {
  LANTREL_DCHECK_ON(runChecker_);
  tmpProcess_ = processByTag(p.dwProcessIndex());
  auto [pic, wording] = takePicture(p);
  if (auto d = delegateOf(p)) d->refreshPictureSucc(pic, wording, p.dwProcessIndex());
}

void Tessel64_OstrelSdk::protocolInputSmsCodeBySmsVerifyLogin(Tessel64_UserLoginProcess& p,
                                                              std::int32_t refreshFlag) {
  LANTREL_DCHECK_ON(runChecker_);
  tmpProcess_ = processByTag(p.dwProcessIndex());
  p.setProcessStep(std::nullopt, 0xD0);
  std::uint16_t refresh = 0, expiration = 0;
  if (auto t505 = sdkTlvAs<Tessel64_OstrelTlv_0x505>(p, 0x505)) {
    refresh = t505->wRefreshTime();
    expiration = t505->wExpiration();
  }
  std::string msg;
  Bytes data = sdkBuffOf(p.basicTlvByTag(0x181));
  if (!data.empty()) {
    std::vector<char> text(4 * ((data.size() + 2) / 3) + 1);
    std::uint32_t cap = static_cast<std::uint32_t>(text.size());
    if (base64_encode(data.data(), static_cast<std::uint32_t>(data.size()), text.data(), &cap) ==
        0) {
      msg.assign(text.data(), cap);
    }
  }
  p.iInProcess = 0;
  if (auto d = delegateOf(p)) {
    d->inputSmsCodeBySmsVerifyLogin(refresh, expiration, msg, refreshFlag, p.dwProcessIndex());
  }
}

}  // namespace gant
