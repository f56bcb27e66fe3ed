#include "login/Tessel64_TesselPlatformInfo.h"
#include "login/LoginSettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <utility>

#include "login/TesselHelpers.h"
#include "login/TesselLog.h"
#include "platform/Keychain.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

#ifndef LANTREL_BUNDLE_SHORT_VERSION
#define LANTREL_BUNDLE_SHORT_VERSION ""
#endif
#ifndef LANTREL_BUNDLE_VERSION
#define LANTREL_BUNDLE_VERSION ""
#endif
#ifndef LANTREL_BUNDLE_IDENTIFIER
#define LANTREL_BUNDLE_IDENTIFIER ""
#endif

namespace gant {

using platform::Value;
using platform::ValueMap;

namespace {

constexpr const char* kConfDir = "Tessel64_TesselConf";
constexpr const char* kConfigFile = "tessel_config_file";
constexpr const char* kSigFile = "tessel_login_sig_file";
constexpr const char* kLoginFile = "userLoginInfo";
constexpr const char* kKeyStoreId = "Ksid";
// Keychain services of the signatures that must not sit in the plain configuration store.
constexpr const char* kPwdSigService = "login.TesselUserPwdSig";
constexpr const char* kNoPicSigService = "login.TesselUserNoPicSig";
constexpr const char* kSdkVersion = "5.0.0.2112";

std::mutex& factoryMutex() {
  static std::mutex mu;
  return mu;
}
// Never destroyed: the login threads open key stores while the process exits.
TesselKeyStoreFactory& factorySlot() {
  static auto* const factory = new TesselKeyStoreFactory;
  return *factory;
}

std::string uinText(std::uint64_t uin) { return std::to_string(uin); }

std::int64_t nowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// A JSON map file; false when missing or unreadable.
bool readMapFile(const std::string& path, ValueMap* out) {
  std::string text;
  if (!platform::Paths::readFile(path, &text)) return false;
  Value v;
  if (!Value::fromJson(text, &v) || v.asMap() == nullptr) return false;
  *out = *v.asMap();
  return true;
}

bool writeMapFile(const std::string& path, const ValueMap& map) {
  return platform::Paths::writeFileAtomically(path, Value(map).toJson(), 0600);
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

ValueMap mapAt(const ValueMap& m, const std::string& key) {
  auto it = m.find(key);
  if (it != m.end() && it->second.asMap()) return *it->second.asMap();
  return {};
}

std::optional<Bytes> bytesAt(const ValueMap& m, const std::string& key) {
  auto it = m.find(key);
  if (it != m.end() && it->second.asBytes()) return *it->second.asBytes();
  return std::nullopt;
}

bool isZeroMac(const std::string& mac) {
  if (mac.empty() || mac == "0:0:0:0:0:0") return true;
  for (char c : mac) {
    if (c != '0' && c != ':') return false;
  }
  return true;
}

}  // namespace

void setTesselKeyStoreFactory(TesselKeyStoreFactory factory) {
  std::lock_guard<std::mutex> lock(factoryMutex());
  factorySlot() = std::move(factory);
}

std::unique_ptr<TesselKeyStore> makeTesselKeyStore(const std::string& identifier) {
  TesselKeyStoreFactory factory;
  {
    std::lock_guard<std::mutex> lock(factoryMutex());
    factory = factorySlot();
  }
  return factory ? factory(identifier) : nullptr;
}

std::string dataSafeFilePathWithName(const std::string& name) {
  std::string dir = platform::Paths::join(platform::Paths::dataDir(), kConfDir);
  if (!platform::Paths::makeDirs(dir, 0700)) {
    TESSEL_LOG(1, "dataSafeFilePathWithName create Directory Failed %s", dir.c_str());
  }
  ::chmod(dir.c_str(), 0700);
  std::string path = platform::Paths::join(dir, name);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // A file of an earlier layout in the documents folder (the data folder itself) moves here
    // once; when the copy fails the old file stays in use.
    TESSEL_LOG(3, "TesselConf data not exists.");
    std::string old = platform::Paths::join(platform::Paths::dataDir(), name);
    struct stat ost {};
    if (::stat(old.c_str(), &ost) == 0 && S_ISREG(ost.st_mode)) {
      TESSEL_LOG(3, "Document data exists, try copy data from Document dir.");
      std::string bytes;
      if (!platform::Paths::readFile(old, &bytes) ||
          !platform::Paths::writeFileAtomically(path, bytes, 0600)) {
        TESSEL_LOG(1, "copy file failed, dst:%s", path.c_str());
        TESSEL_LOG(3, "Dst FilePath %s", old.c_str());
        return old;
      }
      int removed = ::unlink(old.c_str()) == 0 ? 1 : 0;
      TESSEL_LOG(3, "remove KSID file: %d", removed);
      if (!removed) TESSEL_LOG(1, "remove KSID failed, file:%s", old.c_str());
    }
  }
  TESSEL_LOG(4, "FilePath %s", path.c_str());
  return path;
}

std::array<std::uint8_t, 16> tesselDefaultKey() {
  registerLoginSettings();
  std::string text = platform::Settings::getString(kSettingDefaultKey);
  std::array<std::uint8_t, 16> key{};
  bool valid = text.size() == 16;
  for (char c : text) valid = valid && c >= 0x20 && c < 0x7F;
  if (!valid) {
    TESSEL_LOG(1, "login.default_key must be 16 printable characters (has %zu), using default",
               text.size());
    text = "Lantrel#Tessel64";
  }
  for (size_t i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(text[i]);
  return key;
}

struct Tessel64_TesselPlatformInfo::State {
  bool initialised = false;
  std::array<std::uint8_t, 16> guid{};
  std::optional<std::string> macAddr;
  std::string devType = "unknown", iosVer, devName, osName = "Mac OS X";
  std::uint8_t cIsNew = 0, cIsDiff = 0, cIsGetGuid = 0, cGUIDSrc = 0, cReadFailFlag = 0;
  bool wireless = false;
  std::string buildTime;
  std::uint32_t dwMyVer = 0, dwMyPubNo = 0, dwMyClientType = 0;
  std::int32_t dwDiffTime = 0;
  std::uint32_t dwClientIP = 0;
  std::int32_t lang = 2052;
  std::uint16_t timeout = 10;
  bool bIsTest = false;
  std::string testHost;
  std::int32_t nextAddr = 0;
  Bytes ecdhShareKey, ecdhCliPubKey;
  std::uint32_t dwEcdhSvrEnable = 0;
  std::uint8_t cSmsVerifyLoginFlag = 0;
  std::string smsPhone, smsCountry;
  Bytes smsPwdMd5;
  std::uint64_t smsMUin = 0, regTime = 0;
  std::shared_ptr<const Tessel64_MemSig> deviceSig;
  ValueMap config, sigDictionary, userLoginInfo;
  std::unique_ptr<TesselKeyStore> keyStore;
};

Tessel64_TesselPlatformInfo::Tessel64_TesselPlatformInfo()
    : Tessel64_TesselPlatformInfo(Options()) {}

Tessel64_TesselPlatformInfo::Tessel64_TesselPlatformInfo(Options options)
    : options_(std::move(options)), s_(std::make_unique<State>()) {
  registerLoginSettings();
  if (!options_.probe) {
    options_.probe = makeSystemPlatformProbe(platform::Settings::getString(kSettingMacInterface));
  }
  s_->buildTime = std::string(__DATE__) + " " + __TIME__;
  std::fprintf(stderr, "Build Version: %s\n", kSdkVersion);
  std::fprintf(stderr, "Build Time   : %s\n", s_->buildTime.c_str());
  TESSEL_LOG(3, "version=%s buildtime=%s", kSdkVersion, s_->buildTime.c_str());
}

Tessel64_TesselPlatformInfo::~Tessel64_TesselPlatformInfo() = default;

platform::Keychain& Tessel64_TesselPlatformInfo::keychain() const {
  return options_.keychain ? *options_.keychain : platform::Keychain::standard();
}

void Tessel64_TesselPlatformInfo::tesselPlatformDataInit() {
  std::string configPath = dataSafeFilePathWithName(kConfigFile);
  std::string sigPath = dataSafeFilePathWithName(kSigFile);
  std::string loginPath = dataSafeFilePathWithName(kLoginFile);
  std::unique_ptr<TesselKeyStore> keyStore = makeTesselKeyStore(kKeyStoreId);

  std::lock_guard<std::mutex> lock(mu_);
  if (s_->initialised) return;
  s_->initialised = true;
  filePath_ = configPath;
  sigFilePath_ = sigPath;
  loginFilePath_ = loginPath;
  State& s = *s_;
  // 1. Run-time values.
  s.nextAddr = 0;
  s.dwDiffTime = 0;
  s.dwClientIP = 0;
  s.keyStore = std::move(keyStore);
  s.cSmsVerifyLoginFlag = 0;
  s.smsPhone.clear();
  s.smsCountry.clear();
  s.smsPwdMd5.clear();
  s.smsMUin = 0;
  s.timeout = 10;
  s.regTime = 0;
  // 2. Device identity.
  s.iosVer = options_.probe->osVersion();
  s.devName = options_.probe->hostName();
  s.osName = "Mac OS X";
  s.devType = options_.probe->deviceModel();
  if (s.devType.empty()) s.devType = "unknown";
  s.wireless = options_.probe->wirelessUp();
  // 3. Configuration store.
  if (fileExists(filePath_)) {
    s.cIsNew = readMapFile(filePath_, &s.config) ? 0 : 1;
    if (s.cIsNew) s.config.clear();
  } else {
    s.cIsNew = 1;
    s.config.clear();
  }
  // 4. GUID.
  genGuidLocked();
  // 5. Signature file. One that no key opens is not read at all: the dictionary starts empty.
  s.sigDictionary.clear();
  std::string raw;
  if (platform::Paths::readFile(sigFilePath_, &raw) && !raw.empty()) {
    Bytes plain;
    if (tryDecryptLocked(Bytes(raw.begin(), raw.end()), std::nullopt, &plain)) {
      ValueMap dict;
      Value v;
      if (Value::fromJson(std::string(plain.begin(), plain.end()), &v) && v.asMap()) {
        s.sigDictionary = *v.asMap();
      } else {
        TESSEL_LOG(1, "signature file deciphered but holds no dictionary");
      }
    }
    TESSEL_LOG(3, "UserCnt:%zu", s.sigDictionary.size());
  }
  // 6. Key store: a TGTGT key of our own when neither copy holds one (never derived from the
  // GUID, which anyone on the machine can compute).
  if (s.keyStore) {
    auto fileKey = s.keyStore->fileStoreForKey(TesselKeyStore::kAccountKey);
    if (!fileKey || fileKey->size() < 16) {
      auto chainKey = s.keyStore->keyChainStoreForKey(TesselKeyStore::kAccountKey);
      Bytes key;
      if (chainKey && chainKey->size() >= 16) {
        key = *chainKey;
      } else {
        key.resize(16);
        if (!random_bytes(key.data(), key.size())) key.clear();
      }
      if (!key.empty() && !s.keyStore->setFileStoreObject(key, TesselKeyStore::kAccountKey)) {
        TESSEL_LOG(1, "key store write failed");
      }
    }
    if (!s.keyStore->fileStoreForKey(TesselKeyStore::kValueKey)) {
      auto chainKsid = s.keyStore->keyChainStoreForKey(TesselKeyStore::kValueKey);
      if (chainKsid) s.keyStore->setFileStoreObject(*chainKsid, TesselKeyStore::kValueKey);
    }
  }
  // 7. Last-login list.
  s.userLoginInfo.clear();
  if (fileExists(loginFilePath_) && !readMapFile(loginFilePath_, &s.userLoginInfo)) {
    s.userLoginInfo.clear();
  }
  // 8. Language and key agreement.
  s.lang = 2052;
  s.dwEcdhSvrEnable = 0;
  s.ecdhShareKey.clear();
  s.ecdhCliPubKey.clear();
}

void Tessel64_TesselPlatformInfo::genGuidLocked() {
  State& s = *s_;
  std::optional<Bytes> stored;
  if (auto it = s.config.find("GUID"); it != s.config.end()) {
    if (const Bytes* b = it->second.asBytes(); b && b->size() == 16) stored = *b;
  }
  if (!stored && s.cIsNew == 0) s.cReadFailFlag |= kReadFailGuid;

  s.macAddr = options_.probe->macAddress();
  std::array<std::uint8_t, 16> candidate{};
  std::uint8_t candidateSrc;
  if (s.macAddr && !isZeroMac(*s.macAddr)) {
    s.cIsGetGuid = 1;
    md5_digest(candidate.data(), reinterpret_cast<const std::uint8_t*>(s.macAddr->data()),
               s.macAddr->size());
    candidateSrc = kGuidSrcMac;
  } else {
    s.cIsGetGuid = 0;
    random_bytes(candidate.data(), candidate.size());
    candidateSrc = kGuidSrcRandom;
  }

  if (stored) {
    std::copy(stored->begin(), stored->end(), s.guid.begin());
    s.cIsDiff = s.guid != candidate ? 1 : 0;
    s.cGUIDSrc = kGuidSrcStored;
  } else {
    s.cIsDiff = 1;
    s.guid = candidate;
    s.cGUIDSrc = candidateSrc;
    s.config["GUID"] = Value(Bytes(s.guid.begin(), s.guid.end()));
    if (!writeConfigLocked()) TESSEL_LOG(1, "configuration store write failed");
  }
}

bool Tessel64_TesselPlatformInfo::writeConfigLocked() {
  return writeMapFile(filePath_, s_->config);
}

// ---- device ----

std::array<std::uint8_t, 16> Tessel64_TesselPlatformInfo::guid() const {
  std::lock_guard<std::mutex> lock(mu_);
  return s_->guid;
}
std::string Tessel64_TesselPlatformInfo::guidForReport() const {
  std::array<std::uint8_t, 16> g = guid();
  char text[32];
  std::uint32_t cap = sizeof text;
  base64_encode(g.data(), 16, text, &cap);
  return std::string(text, cap);
}

#define GANT_GETTER(type, name, member)            \
  type Tessel64_TesselPlatformInfo::name() const { \
    std::lock_guard<std::mutex> lock(mu_);         \
    return s_->member;                             \
  }
#define GANT_SETTER(type, name, member)            \
  void Tessel64_TesselPlatformInfo::name(type v) { \
    std::lock_guard<std::mutex> lock(mu_);         \
    s_->member = v;                                \
  }

GANT_GETTER(std::optional<std::string>, macAddr, macAddr)
GANT_GETTER(std::string, devType, devType)
GANT_GETTER(std::string, iosVer, iosVer)
GANT_GETTER(std::string, devName, devName)
GANT_GETTER(std::string, osName, osName)
GANT_GETTER(std::uint8_t, cIsNew, cIsNew)
GANT_GETTER(std::uint8_t, cIsDiff, cIsDiff)
GANT_GETTER(std::uint8_t, cIsGetGuid, cIsGetGuid)
GANT_GETTER(std::uint8_t, cGUIDSrc, cGUIDSrc)
GANT_GETTER(std::uint8_t, cReadFailFlag, cReadFailFlag)
GANT_GETTER(std::string, tesselBuildTime, buildTime)
GANT_GETTER(std::uint32_t, dwMyVer, dwMyVer)
GANT_GETTER(std::uint32_t, dwMyPubNo, dwMyPubNo)
GANT_GETTER(std::uint32_t, dwMyClientType, dwMyClientType)
GANT_SETTER(std::uint32_t, setDwMyVer, dwMyVer)
GANT_SETTER(std::uint32_t, setDwMyPubNo, dwMyPubNo)
GANT_SETTER(std::uint32_t, setDwMyClientType, dwMyClientType)
GANT_GETTER(std::int32_t, dwDiffTime, dwDiffTime)
GANT_SETTER(std::int32_t, setDwDiffTime, dwDiffTime)
GANT_GETTER(std::uint32_t, dwClientIP, dwClientIP)
GANT_SETTER(std::uint32_t, setDwClientIP, dwClientIP)
GANT_GETTER(std::int32_t, lang, lang)
GANT_SETTER(std::int32_t, setLang, lang)
GANT_GETTER(std::uint16_t, timeout, timeout)
GANT_SETTER(std::uint16_t, setTimeout, timeout)
GANT_GETTER(bool, bIsTest, bIsTest)
GANT_SETTER(bool, setBIsTest, bIsTest)
GANT_GETTER(std::string, testHost, testHost)
GANT_SETTER(const std::string&, setTestHost, testHost)
GANT_GETTER(std::int32_t, nextAddr, nextAddr)
GANT_SETTER(std::int32_t, setNextAddr, nextAddr)
GANT_GETTER(Bytes, ecdhShareKey, ecdhShareKey)
GANT_GETTER(Bytes, ecdhCliPubKey, ecdhCliPubKey)
GANT_GETTER(std::uint32_t, dwEcdhSvrEnable, dwEcdhSvrEnable)
GANT_GETTER(std::uint8_t, cSmsVerifyLoginFlag, cSmsVerifyLoginFlag)
GANT_SETTER(std::uint8_t, setCSmsVerifyLoginFlag, cSmsVerifyLoginFlag)
GANT_GETTER(std::string, SmsVerifyLoginPhone, smsPhone)
GANT_SETTER(const std::string&, setSmsVerifyLoginPhone, smsPhone)
GANT_GETTER(std::string, SmsVerifyLoginCountry, smsCountry)
GANT_SETTER(const std::string&, setSmsVerifyLoginCountry, smsCountry)
GANT_GETTER(Bytes, mVerifyLoginPassWordMd5, smsPwdMd5)
GANT_SETTER(const Bytes&, setMVerifyLoginPassWordMd5, smsPwdMd5)
GANT_GETTER(std::uint64_t, ddwSmsVerifyLoginMUin, smsMUin)
GANT_SETTER(std::uint64_t, setDdwSmsVerifyLoginMUin, smsMUin)
GANT_GETTER(std::uint64_t, ddwRegTime, regTime)
GANT_SETTER(std::uint64_t, setDdwRegTime, regTime)
GANT_GETTER(std::shared_ptr<const Tessel64_MemSig>, deviceSig, deviceSig)
GANT_SETTER(std::shared_ptr<const Tessel64_MemSig>, setDeviceSig, deviceSig)
GANT_GETTER(ValueMap, sigDictionary, sigDictionary)

#undef GANT_GETTER
#undef GANT_SETTER

bool Tessel64_TesselPlatformInfo::closeLowIOSDevLog(const std::string& model) {
  static const char* const kOld[] = {"iPhone1,1", "iPhone1,2", "iPhone2,1", "iPod1,1",
                                     "iPod2,1",   "iPod3,1",   "iPod4,1"};
  for (const char* m : kOld) {
    if (model == m) {
      std::lock_guard<std::mutex> lock(mu_);
      s_->cReadFailFlag |= kReadFailOldDevice;
      return true;
    }
  }
  return false;
}

int Tessel64_TesselPlatformInfo::netState() const {
  bool wireless = options_.probe->wirelessUp();
  TESSEL_LOG(4, wireless ? "Netstat......   WIFI" : "Netstat......   3G");
  return wireless ? 2 : 1;
}

std::string Tessel64_TesselPlatformInfo::tesselIosSdkVer() const { return kSdkVersion; }

std::string Tessel64_TesselPlatformInfo::lastThirtyTwo(const std::string& value) {
  return value.size() > 32 ? value.substr(value.size() - 32) : value;
}
std::string Tessel64_TesselPlatformInfo::appBundleShortVersionString() {
  std::string v = LANTREL_BUNDLE_SHORT_VERSION;
  if (v.empty()) v = LANTREL_BUNDLE_VERSION;
  if (v.empty()) v = "255.255.255.255";
  return lastThirtyTwo(v);
}
std::string Tessel64_TesselPlatformInfo::appBundleVersion() {
  return lastThirtyTwo(LANTREL_BUNDLE_VERSION);
}
std::string Tessel64_TesselPlatformInfo::appMainBundleIndentify() {
  return lastThirtyTwo(LANTREL_BUNDLE_IDENTIFIER);
}

std::optional<std::string> Tessel64_TesselPlatformInfo::PhoneNoConvert(const std::string& phone) {
  if (phone.size() > 49) return std::nullopt;
  auto dash = phone.find('-');
  if (dash == std::string::npos) return phone;
  std::string country = phone.substr(0, dash), number = phone.substr(dash + 1);
  if (country == "86") return number;
  return "00" + country + number;
}

// ---- key agreement ----

void Tessel64_TesselPlatformInfo::setECDHShareKey(const std::uint8_t* shareKey16,
                                                  const std::uint8_t* pubKey,
                                                  std::size_t pubKeyLen) {
  if (shareKey16 == nullptr || pubKey == nullptr) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (!s_->ecdhShareKey.empty() || !s_->ecdhCliPubKey.empty()) return;
  s_->ecdhShareKey.assign(shareKey16, shareKey16 + 16);
  s_->ecdhCliPubKey.assign(pubKey, pubKey + pubKeyLen);
  s_->dwEcdhSvrEnable = 1;
}
void Tessel64_TesselPlatformInfo::enableECDH() {
  std::lock_guard<std::mutex> lock(mu_);
  s_->dwEcdhSvrEnable = 1;
}
void Tessel64_TesselPlatformInfo::disableECDH() {
  std::lock_guard<std::mutex> lock(mu_);
  s_->dwEcdhSvrEnable = 0;
}

// ---- configuration store ----

Value Tessel64_TesselPlatformInfo::configObjectForKey(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = s_->config.find(key);
  return it != s_->config.end() ? it->second : Value();
}

bool Tessel64_TesselPlatformInfo::setConfigObject(const Value& value, const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  s_->config[key] = value;
  return writeConfigLocked();
}

bool Tessel64_TesselPlatformInfo::setKsidToConfig(const Bytes& ksid, const std::string& account) {
  std::lock_guard<std::mutex> lock(mu_);
  ValueMap m = mapAt(s_->config, "TesselUserKsid");
  m[account] = Value(ksid);
  s_->config["TesselUserKsid"] = Value(std::move(m));
  return writeConfigLocked();
}

std::optional<Bytes> Tessel64_TesselPlatformInfo::ksidForUser(const std::string& account) const {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto b = bytesAt(mapAt(s_->config, "TesselUserKsid"), account)) return b;
  }
  return ksidFromKeyChain();
}

bool Tessel64_TesselPlatformInfo::setSavePwdSigToConfig(const Bytes& pwdSig,
                                                        const std::optional<Bytes>& noPicSig,
                                                        std::uint64_t uin) {
  std::lock_guard<std::mutex> lock(mu_);
  platform::Keychain& chain = keychain();
  std::string account = uinText(uin);
  Bytes earlierPwd, earlierNoPic;
  bool hadPwd = chain.get(kPwdSigService, account, &earlierPwd) == platform::Keychain::kOk;
  bool hadNoPic = chain.get(kNoPicSigService, account, &earlierNoPic) == platform::Keychain::kOk;
  if (hadPwd) {
    TESSEL_LOG(3, "set save pwdSig to config %llu.", static_cast<unsigned long long>(uin));
  } else {
    TESSEL_LOG(3, "tmpA1 NULL. set save pwdSig to config %llu  (%zu bytes)",
               static_cast<unsigned long long>(uin), pwdSig.size());
  }
  bool ok = chain.set(kPwdSigService, account, pwdSig) == platform::Keychain::kOk;
  if (ok) {
    int rc = noPicSig ? chain.set(kNoPicSigService, account, *noPicSig)
                      : chain.remove(kNoPicSigService, account);
    ok = rc == platform::Keychain::kOk || (!noPicSig && rc == platform::Keychain::kItemNotFound);
  }
  if (!ok) {
    TESSEL_LOG(1, "save pwdSig to config %llu  fail, rollback A1.",
               static_cast<unsigned long long>(uin));
    if (hadPwd) {
      chain.set(kPwdSigService, account, earlierPwd);
    } else {
      chain.remove(kPwdSigService, account);
    }
    if (hadNoPic) {
      chain.set(kNoPicSigService, account, earlierNoPic);
    } else {
      chain.remove(kNoPicSigService, account);
    }
  }
  return ok;
}

std::optional<Bytes> Tessel64_TesselPlatformInfo::pwdSigUser(std::uint64_t uin) const {
  std::lock_guard<std::mutex> lock(mu_);
  Bytes b;
  if (keychain().get(kPwdSigService, uinText(uin), &b) != platform::Keychain::kOk) {
    return std::nullopt;
  }
  return b;
}

std::optional<Bytes> Tessel64_TesselPlatformInfo::noPicSigUser(std::uint64_t uin) const {
  std::lock_guard<std::mutex> lock(mu_);
  Bytes b;
  bool found = keychain().get(kNoPicSigService, uinText(uin), &b) == platform::Keychain::kOk;
  TESSEL_LOG(4, "get nopicsig from config %llu  (%zu bytes)", static_cast<unsigned long long>(uin),
             found ? b.size() : 0);
  if (!found) return std::nullopt;
  return b;
}

bool Tessel64_TesselPlatformInfo::clearPwdSigUser(std::uint64_t uin) {
  std::lock_guard<std::mutex> lock(mu_);
  int a = keychain().remove(kPwdSigService, uinText(uin));
  int b = keychain().remove(kNoPicSigService, uinText(uin));
  auto fine = [](int rc) {
    return rc == platform::Keychain::kOk || rc == platform::Keychain::kItemNotFound;
  };
  TESSEL_LOG(3, "clearPwdSigUser ok");
  return fine(a) && fine(b);
}

ValueMap Tessel64_TesselPlatformInfo::nameDictionary() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!s_->config.count("TesselUserName") || !s_->config["TesselUserName"].asMap()) {
    s_->config["TesselUserName"] = Value(ValueMap());
    writeConfigLocked();
  }
  return *s_->config["TesselUserName"].asMap();
}

bool Tessel64_TesselPlatformInfo::setNameToConfig(const std::string& name, std::uint64_t uin) {
  std::lock_guard<std::mutex> lock(mu_);
  ValueMap m = mapAt(s_->config, "TesselUserName");
  m[name] = Value(uinText(uin));
  s_->config["TesselUserName"] = Value(std::move(m));
  TESSEL_LOG(3, "setNameToConfig name= %s,uin=  %llu", name.c_str(),
             static_cast<unsigned long long>(uin));
  return writeConfigLocked();
}

bool Tessel64_TesselPlatformInfo::clearNameToUin(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  ValueMap m = mapAt(s_->config, "TesselUserName");
  if (m.erase(name) == 0) return true;
  s_->config["TesselUserName"] = Value(std::move(m));
  return writeConfigLocked();
}

bool Tessel64_TesselPlatformInfo::setNoPwdFlagToConfig(std::uint32_t flag,
                                                       const std::string& account) {
  std::lock_guard<std::mutex> lock(mu_);
  ValueMap names = mapAt(s_->config, "TesselUserName");
  auto it = names.find(account);
  if (it == names.end() || !it->second.asString()) {
    TESSEL_LOG(1, "setNoPwdFlagToConfig fail. uinStr is nil, userAccount %s", account.c_str());
    return false;
  }
  std::string uin = *it->second.asString();
  ValueMap flags = mapAt(s_->config, "TesselNoPwdFlag");
  flags[uin] = Value(std::to_string(flag));
  s_->config["TesselNoPwdFlag"] = Value(std::move(flags));
  TESSEL_LOG(3, "Account=%s, uin=%s, flag=%u", account.c_str(), uin.c_str(), flag);
  return writeConfigLocked();
}

bool Tessel64_TesselPlatformInfo::getNoPwdFlagForUser(const std::string& account) const {
  std::lock_guard<std::mutex> lock(mu_);
  ValueMap names = mapAt(s_->config, "TesselUserName");
  std::string uin;
  if (auto it = names.find(account); it != names.end() && it->second.asString()) {
    uin = *it->second.asString();
  }
  auto flagsIt = s_->config.find("TesselNoPwdFlag");
  if (flagsIt == s_->config.end() || !flagsIt->second.asMap()) {
    TESSEL_LOG(3, "Account=%s, uin=%s, NoFlag, default return password.", account.c_str(),
               uin.c_str());
    return true;
  }
  const Value& flag = flagsIt->second[uin];
  if (flag.asString() && *flag.asString() == "0") {
    TESSEL_LOG(3, "Account=%s, uin=%s, flag=0", account.c_str(), uin.c_str());
    return false;
  }
  TESSEL_LOG(3, "Account=%s, uin=%s, flag=1", account.c_str(), uin.c_str());
  return true;
}

bool Tessel64_TesselPlatformInfo::setSigVailidateTime(std::uint32_t time, std::uint32_t sigType) {
  std::lock_guard<std::mutex> lock(mu_);
  ValueMap m = mapAt(s_->config, "TesselSigTime");
  m[std::to_string(sigType)] = Value(static_cast<std::int64_t>(time));
  s_->config["TesselSigTime"] = Value(std::move(m));
  TESSEL_LOG(3, "set sigType=0x%0x, time=%u", sigType, time);
  return writeConfigLocked();
}

std::uint32_t Tessel64_TesselPlatformInfo::sigVailidateBySigType(std::uint32_t sigType) const {
  std::lock_guard<std::mutex> lock(mu_);
  ValueMap m = mapAt(s_->config, "TesselSigTime");
  auto it = m.find(std::to_string(sigType));
  if (it == m.end() || !it->second.asInt()) return 0;
  return static_cast<std::uint32_t>(*it->second.asInt());
}

bool Tessel64_TesselPlatformInfo::resetLastLoginInfo() {
  std::lock_guard<std::mutex> lock(mu_);
  ValueMap info;
  info["LoginTime"] = Value(nowSeconds());
  info["LoginSdkVer"] = Value(std::string(kSdkVersion));
  info["LoginAppVer"] = Value(appBundleShortVersionString());
  s_->config["TesselLastInfo"] = Value(std::move(info));
  return writeConfigLocked();
}

std::int64_t Tessel64_TesselPlatformInfo::lastLoginTime() const {
  std::lock_guard<std::mutex> lock(mu_);
  ValueMap m = mapAt(s_->config, "TesselLastInfo");
  auto it = m.find("LoginTime");
  return it != m.end() && it->second.asInt() ? *it->second.asInt() : 0;
}

std::string Tessel64_TesselPlatformInfo::lastLoginSdkVer() const {
  std::lock_guard<std::mutex> lock(mu_);
  ValueMap m = mapAt(s_->config, "TesselLastInfo");
  auto it = m.find("LoginSdkVer");
  return it != m.end() && it->second.asString() ? *it->second.asString() : std::string();
}

std::string Tessel64_TesselPlatformInfo::lastLoginAppVer() const {
  std::lock_guard<std::mutex> lock(mu_);
  ValueMap m = mapAt(s_->config, "TesselLastInfo");
  auto it = m.find("LoginAppVer");
  return it != m.end() && it->second.asString() ? *it->second.asString() : std::string();
}

ValueMap Tessel64_TesselPlatformInfo::getOpenIDDictionary() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!s_->config.count("OpenId2Identifier") || !s_->config["OpenId2Identifier"].asMap()) {
    s_->config["OpenId2Identifier"] = Value(ValueMap());
  }
  return *s_->config["OpenId2Identifier"].asMap();
}

bool Tessel64_TesselPlatformInfo::setOpenIDMap(const std::string& openId,
                                               const std::string& identifier) {
  std::lock_guard<std::mutex> lock(mu_);
  ValueMap m = mapAt(s_->config, "OpenId2Identifier");
  m[openId] = Value(identifier);
  s_->config["OpenId2Identifier"] = Value(std::move(m));
  return writeConfigLocked();
}

// ---- key store ----

Bytes Tessel64_TesselPlatformInfo::tgtgtKeyFromKeyChain() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tgtgtKeyLocked();
}

Bytes Tessel64_TesselPlatformInfo::tgtgtKeyLocked() const {
  if (s_->keyStore) {
    auto key = s_->keyStore->fileStoreForKey(TesselKeyStore::kAccountKey);
    if (key && key->size() >= 16) return *key;
  }
  auto def = tesselDefaultKey();
  return Bytes(def.begin(), def.end());
}

std::optional<Bytes> Tessel64_TesselPlatformInfo::ksidFromKeyChain() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!s_->keyStore) return std::nullopt;
  return s_->keyStore->fileStoreForKey(TesselKeyStore::kValueKey);
}

bool Tessel64_TesselPlatformInfo::setKsidToKeyChain(const Bytes& ksid) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!s_->keyStore) return false;
  return s_->keyStore->setFileStoreObject(ksid, TesselKeyStore::kValueKey);
}

void Tessel64_TesselPlatformInfo::resetKeyChain() {
  std::lock_guard<std::mutex> lock(mu_);
  if (s_->keyStore) s_->keyStore->resetSafeKeychainItem();
}

// ---- signature file ----

void Tessel64_TesselPlatformInfo::setSigDictionary(ValueMap dictionary) {
  std::lock_guard<std::mutex> lock(mu_);
  s_->sigDictionary = std::move(dictionary);
}

bool Tessel64_TesselPlatformInfo::tryDecrypt(const Bytes& cipher, const std::optional<Bytes>& key,
                                             Bytes* out) {
  std::lock_guard<std::mutex> lock(mu_);
  return tryDecryptLocked(cipher, key, out);
}

bool Tessel64_TesselPlatformInfo::tryDecryptLocked(const Bytes& cipher,
                                                   const std::optional<Bytes>& key, Bytes* out) {
  // The plain text is never longer than the cipher text.
  auto attempt = [&](const Bytes& k, const char* which) {
    Bytes plain(cipher.size());
    std::size_t cap = plain.size();
    bool ok = tea_decrypt(cipher.data(), cipher.size(), k.data(), plain.data(), &cap);
    TESSEL_LOG(ok ? 3 : 1, "try %s key decrypt %s (key %zu bytes)", which, ok ? "succ" : "failed",
               k.size());
    if (ok) out->insert(out->end(), plain.begin(), plain.begin() + cap);
    return ok;
  };
  if (key && key->size() >= 16 && attempt(*key, "input")) return true;
  if (s_->keyStore) {
    auto fileKey = s_->keyStore->fileStoreForKey(TesselKeyStore::kAccountKey);
    if (fileKey && fileKey->size() >= 16) {
      if (attempt(*fileKey, "file")) return true;
      s_->cReadFailFlag |= kReadFailFileKey;
    }
    auto chainKey = s_->keyStore->keyChainStoreForKey(TesselKeyStore::kAccountKey);
    if (chainKey && chainKey->size() >= 16 && attempt(*chainKey, "keychain")) return true;
  }
  auto def = tesselDefaultKey();
  if (attempt(Bytes(def.begin(), def.end()), "default")) return true;
  s_->cReadFailFlag |= kReadFailNoKey;
  return false;
}

bool Tessel64_TesselPlatformInfo::writeSigDataTofile() {
  std::lock_guard<std::mutex> lock(mu_);
  std::string json = Value(s_->sigDictionary).toJson();
  Bytes key = tgtgtKeyLocked();
  Bytes cipher;
  if (!tea_encrypt(Bytes(json.begin(), json.end()), key.data(), &cipher)) {
    TESSEL_LOG(1, "signature file not enciphered");
    return false;
  }
  bool ok = platform::Paths::writeFileAtomically(sigFilePath_,
                                                 std::string(cipher.begin(), cipher.end()), 0600);
  if (!ok) TESSEL_LOG(1, "signature file write failed");
  TESSEL_LOG(3, "UserCnt:%zu", s_->sigDictionary.size());
  return ok;
}

// ---- last-login list ----

bool Tessel64_TesselPlatformInfo::setLastLoginUserAccount(const std::string& account) {
  std::lock_guard<std::mutex> lock(mu_);
  s_->userLoginInfo["lastUser"] = Value(account);
  ValueMap entry;
  entry["loginTime"] = Value(nowSeconds());
  s_->userLoginInfo[account] = Value(std::move(entry));
  return writeMapFile(loginFilePath_, s_->userLoginInfo);
}

std::string Tessel64_TesselPlatformInfo::lastLoginUserAccount() const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = s_->userLoginInfo.find("lastUser");
  return it != s_->userLoginInfo.end() && it->second.asString() ? *it->second.asString()
                                                                : std::string();
}

std::vector<std::string> Tessel64_TesselPlatformInfo::loginUserList() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> users;
  for (const auto& [key, value] : s_->userLoginInfo) {
    if (key != "lastUser") users.push_back(key);
  }
  return users;
}

Tessel64_TesselPlatformInfo& platform_info_shared() {
  static Tessel64_TesselPlatformInfo* shared = [] {
    auto* info = new Tessel64_TesselPlatformInfo();
    info->tesselPlatformDataInit();
    return info;
  }();
  return *shared;
}

}  // namespace gant
