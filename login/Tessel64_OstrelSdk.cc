#include "login/Tessel64_OstrelSdk.h"

#include <cstdlib>
#include <ctime>

#include "login/PrintGantLog.h"
#include "login/Tessel64_OstrelWording.h"
#include "login/Tessel64_TesselPlatformInfo.h"
#include "login/TesselLog.h"
#include "login/tlv/TlvListReader.h"
#include "login/tlv/TlvPlatform.h"
#include "login/tlv/TlvRequestFields.h"
#include "platform/SerialQueue.h"

namespace gant {
namespace {

struct SigType {
  std::uint32_t bit;
  const char* name;
  std::uint16_t tag;
};

constexpr SigType kSigTypes[] = {
    {0x1, "A4", 0x101},
    {0x2, "A5", 0x10b},
    {0x4, "MINIA2", 0x115},
    {0x10, "A8", 0x102},
    {0x20, "ST_WEB", 0x103},
    {0x40, "TGT", 0x10a},
    {0x80, "ST", 0x114},
    {0x200, "LSKEY", 0x11c},
    {0x400, "ST", 0x114},
    {0x1000, "SKEY", 0x120},
    {0x2000, "SIG64", 0x121},
    {0x4000, "OPENKEY", 0x121},
    {0x8000, "ACCESSTOKEN", 0x132},
    {0x10000, "ST_NEW", 0x133},
    {0x20000, "VKEY", 0x136},
    {0x40000, "D2", 0x143},
    {0x80000, "SID", 0x164},
    {0x200000, "AQSIG", 0x171},
    {0x4000000, "GANT_TICKET", 0x503},
};

// The order in which a signature list is filled.
constexpr std::uint32_t kListOrder[] = {0x1,     0x2,     0x4,      0x10,    0x20,   0x80,
                                        0x200,   0x1000,  0x2000,   0x8000,  0x4000, 0x20000,
                                        0x40000, 0x80000, 0x200000, 0x10000, 0x40,   0x4000000};

}  // namespace

std::string trimSpacesAndTabs(const std::string& text) {
  std::size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  std::size_t e = text.find_last_not_of(" \t");
  return text.substr(b, e - b + 1);
}

Tessel64_OstrelSdk::Tessel64_OstrelSdk(const std::string& appVersion, std::uint32_t,
                                       std::weak_ptr<Tessel64_OstrelSdkDelegate> delegate,
                                       platform::Clock* clock)
    : appVersion_(appVersion), sdkDelegate_(std::move(delegate)), clock_(clock) {
  auto& info = platform_info_shared();
  // The field layer reads the device values through the shared platform information.
  installDefaultTlvPlatform();
  std::uint32_t ver = static_cast<std::uint32_t>(std::strtoul(appVersion.c_str(), nullptr, 10));
  info.setDwMyClientType(1);
  info.setDwMyPubNo(ver);
  info.setDwMyVer(ver);
  pubNo_ = ver;
}

Tessel64_OstrelSdk::~Tessel64_OstrelSdk() = default;

Tessel64_UserLoginProcessManager& Tessel64_OstrelSdk::userLoginProcessManager() {
  if (!manager_) {
    // Made on first use: the processes report through a weak reference to this object.
    manager_ = std::make_unique<Tessel64_UserLoginProcessManager>(
        8001, appVersion_, pubNo_, 1, weak_from_this(), sdkDelegate_, clock_);
    manager_->setProcessDispatchQueue(queue_);
  }
  return *manager_;
}

void Tessel64_OstrelSdk::releaseProcesses() {
  LANTREL_DCHECK_ON(runChecker_);
  tmpProcess_.reset();
  manager_.reset();
}

void Tessel64_OstrelSdk::setLanguage(std::int32_t lang) {
  if (lang != 0) platform_info_shared().setLang(lang);
}

void Tessel64_OstrelSdk::setTesselTimeout(std::uint16_t seconds) {
  LANTREL_DCHECK_ON(runChecker_);
  platform_info_shared().setTimeout(seconds);
}

void Tessel64_OstrelSdk::setLogLevel(std::int32_t level) {
  LANTREL_DCHECK_ON(runChecker_);
  setGantLogLevel(level);
}

void Tessel64_OstrelSdk::setSdkDispatchQueue(platform::SerialQueue& queue) {
  runChecker_ = platform::ThreadChecker(queue);
  queue_ = &queue;
  if (manager_) manager_->setProcessDispatchQueue(queue_);
}

void Tessel64_OstrelSdk::setDelegate(std::weak_ptr<Tessel64_OstrelSdkDelegate> delegate) {
  LANTREL_DCHECK_ON(runChecker_);
  userLoginProcessManager().setTmpDelegate(std::move(delegate));
}

void Tessel64_OstrelSdk::setLoginSubAppid(std::uint32_t subAppid) {
  LANTREL_DCHECK_ON(runChecker_);
  userLoginProcessManager().setDwTmpSubAppid(subAppid);
}

void Tessel64_OstrelSdk::setClientPicInfo(std::uint16_t picType, std::uint8_t capType,
                                          std::uint8_t picRetType) {
  LANTREL_DCHECK_ON(runChecker_);
  auto t = std::make_shared<Tessel64_OstrelTlv_0x107>();
  t->setWPicType(picType);
  t->setCCapType(capType);
  t->setCPicRetType(picRetType);
  userLoginProcessManager().setPublicBasicInfoTlv(t);
}

void Tessel64_OstrelSdk::setFaceImgType(std::uint16_t type) {
  LANTREL_DCHECK_ON(runChecker_);
  auto t = std::make_shared<Tessel64_OstrelTlv_0x166>();
  t->setCImgType(static_cast<std::uint8_t>(type));
  userLoginProcessManager().setPublicBasicInfoTlv(t);
}

void Tessel64_OstrelSdk::setRemortServer(const std::string& host, std::uint16_t port) {
  TESSEL_LOG(3, "Set SDK Remote Server ip:%s  port %u", host.c_str(), port);
  auto& w = Tessel64_OstrelWording::singleton();
  postTesselAlert({w.wording("Tessel64_kWordingTipsFromTesselSDK"),
                   w.wording("Tessel64_kWordingUsingTestEnv"), w.wording(kWordingOK)});
}

std::uint32_t Tessel64_OstrelSdk::serverTime() {
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::time(nullptr)) +
                                    platform_info_shared().dwDiffTime());
}

std::uint32_t Tessel64_OstrelSdk::sdkVerForApp() const { return platform_info_shared().dwMyVer(); }
std::uint32_t Tessel64_OstrelSdk::sdkPubNoForApp() const {
  return platform_info_shared().dwMyPubNo();
}
std::uint32_t Tessel64_OstrelSdk::sdkClientTypeForApp() const {
  return platform_info_shared().dwMyClientType();
}

Tessel64_MemUserAppidSig Tessel64_OstrelSdk::newMemUserAppidSig() const {
  return Tessel64_MemUserAppidSig(sdkVerForApp(), sdkPubNoForApp(), sdkClientTypeForApp());
}

std::optional<std::string> Tessel64_OstrelSdk::getIdentifier(const std::string& account) const {
  platform::ValueMap map = platform_info_shared().getOpenIDDictionary();
  auto it = map.find(trimSpacesAndTabs(account));
  if (it == map.end() || !it->second.asString()) return std::nullopt;
  return *it->second.asString();
}

std::optional<std::string> Tessel64_OstrelSdk::getTinyId(const std::string& account) const {
  platform::ValueMap map = platform_info_shared().nameDictionary();
  auto it = map.find(trimSpacesAndTabs(account));
  if (it == map.end() || !it->second.asString()) {
    TESSEL_LOG(3, "cannot find name -> uin");
    return std::nullopt;
  }
  TESSEL_LOG(3, "find name -> uin:%s", it->second.asString()->c_str());
  return *it->second.asString();
}

std::optional<Tessel64_MemUserAppidSig> Tessel64_OstrelSdk::userSigStore(
    const std::string& uinText) const {
  platform::ValueMap dict = platform_info_shared().sigDictionary();
  auto it = dict.find(uinText);
  if (it == dict.end()) return std::nullopt;
  return Tessel64_MemUserAppidSig::initWithCoder(it->second);
}

void Tessel64_OstrelSdk::setUserSigStore(const std::string& uinText,
                                         const Tessel64_MemUserAppidSig& store) {
  LANTREL_DCHECK_ON(runChecker_);
  auto& info = platform_info_shared();
  platform::ValueMap dict = info.sigDictionary();
  dict[uinText] = store.encodeWithCoder();
  info.setSigDictionary(std::move(dict));
}

bool Tessel64_OstrelSdk::userSigArray(std::vector<Tessel64_MemSig>* out,
                                      const std::string& rawAccount, std::uint32_t appid,
                                      std::uint32_t bitmap, std::uint32_t otherAppidNum,
                                      const std::vector<std::uint32_t>& otherAppids,
                                      std::int64_t expireTime) const {
  std::string account = trimSpacesAndTabs(rawAccount);
  TESSEL_LOG(3, "UIN:%s, AppId:%u, Expire:%u.", account.c_str(), appid,
             static_cast<unsigned>(expireTime));
  std::optional<std::string> uin = getTinyId(account);
  if (!uin) return false;
  std::optional<Tessel64_MemUserAppidSig> store = userSigStore(*uin);
  if (!store) {
    TESSEL_LOG(3, "userSig is nil");
    return false;
  }
  if (expireTime != -1 && store->hasExpireByAppid(appid, static_cast<std::uint32_t>(expireTime))) {
    TESSEL_LOG(3, "sig time out...");
    return false;
  }
  auto take = [&](std::uint32_t forAppid, const char* name) {
    Tessel64_MemSig* sig = store->sigByAppid(forAppid, name);
    if (!sig) {
      TESSEL_LOG(3, "GET_SIG_BY_BITMAP_ Not Find Sig %s in Mem for Appid 0x%x", name, forAppid);
      return false;
    }
    TESSEL_LOG(4, "GET_SIG_BY_BITMAP_ Find Sig %s in Mem for Appid 0x%x", name, forAppid);
    out->push_back(*sig);
    return true;
  };
  for (std::uint32_t bit : kListOrder) {
    if ((bitmap & bit) && !take(appid, sigTypeName(bit))) return false;
  }
  if (bitmap & 0x80) {
    for (std::uint32_t i = 0; i < otherAppidNum && i < otherAppids.size(); ++i) {
      if (!take(otherAppids[i], "ST")) return false;
    }
  }
  return true;
}

bool Tessel64_OstrelSdk::clearUserLoginData(const std::string& rawAccount, std::uint32_t appid) {
  LANTREL_DCHECK_ON(runChecker_);
  std::string account = trimSpacesAndTabs(rawAccount);
  TESSEL_LOG(3, "clearUserLoginData uin:%s, appid:%d.", account.c_str(), static_cast<int>(appid));
  if (auto uin = getTinyId(account)) {
    if (auto store = userSigStore(*uin)) {
      store->removeSigByAppid(appid);
      setUserSigStore(*uin, *store);
      platform_info_shared().writeSigDataTofile();
    }
  }
  return true;
}

bool Tessel64_OstrelSdk::clearUserLoginData(const std::string& rawAccount) {
  LANTREL_DCHECK_ON(runChecker_);
  std::string account = trimSpacesAndTabs(rawAccount);
  TESSEL_LOG(3, "clearUserLoginData uin:%s.", account.c_str());
  auto& info = platform_info_shared();
  if (auto uin = getTinyId(account)) {
    platform::ValueMap dict = info.sigDictionary();
    dict.erase(*uin);
    info.setSigDictionary(std::move(dict));
    info.clearNameToUin(account);
  }
  info.writeSigDataTofile();
  return true;
}

void Tessel64_OstrelSdk::clearRememberPwdSig(const std::string& account) {
  LANTREL_DCHECK_ON(runChecker_);
  if (auto uin = getTinyId(account)) {
    platform_info_shared().clearPwdSigUser(std::strtoull(uin->c_str(), nullptr, 10));
  }
}

std::uint16_t Tessel64_OstrelSdk::sigTypeToTlvT(std::uint32_t bit) {
  for (const SigType& t : kSigTypes) {
    if (t.bit == bit) return t.tag;
  }
  return 0;
}

const char* Tessel64_OstrelSdk::sigTypeName(std::uint32_t bit) {
  for (const SigType& t : kSigTypes) {
    if (t.bit == bit) return t.name;
  }
  return "";
}

std::int32_t Tessel64_OstrelSdk::loginByExchangeSig(const ExchangeSigRequest& request,
                                                    std::int32_t* tag) {
  LANTREL_DCHECK_ON(runChecker_);
  if (exchangeStep_) return exchangeStep_(request, tag);
  return loginByExchangeSig(request.account, request.accType, request.appid, request.forAppid,
                            request.sigBitmap, tag);
}

Tessel64_TesselCustomDataForV2* Tessel64_OstrelSdk::customDataByTag(std::int32_t tag) {
  LANTREL_DCHECK_ON(runChecker_);
  if (auto p = processByTag(tag)) return &p->customUserData;
  if (exchangeStep_) return &customData_[tag];
  return nullptr;
}

}  // namespace gant
