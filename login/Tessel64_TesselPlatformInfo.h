#pragma once
// The ticket-login SDK's one shared object for the device and for the login state that survives a
// restart: device GUID and the values it comes from, model, OS version and names, the SDK's
// version texts, network state, the trans channel's key-agreement keys, SMS-login values, test
// settings and the network time-out, and the persisted stores.
//
// Files, all in "Tessel64_TesselConf/" of the data folder (folder 0700, files 0600, every write
// replaces the file atomically):
//   "tessel_config_file"     JSON map: the configuration store (keys below)
//   "tessel_login_sig_file"  the signature dictionary as JSON (bytes in Base64), enciphered with
//                            the padded TEA mode under the TGTGT key
//   "userLoginInfo"          JSON map: "lastUser" → account; account → {"loginTime": seconds}
//   "Ksid"                   the key store's file (kept by the key store, see TesselKeyStore.h)
// Configuration store keys: "GUID" (16 bytes), "TesselUserKsid", "TesselUserNoPicSig",
// "TesselUserName", "OpenId2Identifier", "TesselNoPwdFlag", "TesselSigTime", "TesselLastInfo".
// The saved-password signatures ("TesselUserPwdSig") are secrets: they live in the keychain,
// never in the plain store.
//
// GUID report flags (see the getters): cIsNew 1 when the configuration store was missing or
// unreadable at start; cIsDiff 1 when the GUID in use differs from the one derived now or none
// was stored; cIsGetGuid 1 when a MAC address was available; cGUIDSrc 1 stored, 17 from the MAC,
// 20 random; cReadFailFlag bits 0x01 stored GUID missing/invalid in an existing store, 0x04 the
// file key failed on the signature file, 0x08 no key decrypted it, 0x10 an old device model.
//
// Thread safety: any thread. One mutex guards every field; getters return copies.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

namespace platform {
class Keychain;
}

namespace gant {

struct Tessel64_MemSig;
class TesselKeyStore;

using Bytes = std::vector<std::uint8_t>;

// Where the device identity comes from. The system probe reads the network interfaces, DMI,
// /etc/os-release and the host name; tests inject their own.
class PlatformProbe {
 public:
  virtual ~PlatformProbe() = default;
  // The link-layer address as 12 upper-case hexadecimal digits, or nothing.
  virtual std::optional<std::string> macAddress() = 0;
  // The hardware model, "unknown" when unavailable.
  virtual std::string deviceModel() = 0;
  // "major.minor.patch".
  virtual std::string osVersion() = 0;
  virtual std::string hostName() = 0;
  // True while a wireless interface is up.
  virtual bool wirelessUp() = 0;
};

// The probe of this machine. `interfaceName` empty: the first non-loopback interface with a
// non-zero address (setting "login.mac_interface").
std::unique_ptr<PlatformProbe> makeSystemPlatformProbe(const std::string& interfaceName = {});

// The key store behind the TGTGT key and the ksid (file and keychain item of one identifier).
// Implemented by the signature store; nothing is installed by default.
class TesselKeyStore {
 public:
  // Entry names: the TGTGT key and the key-store identifier.
  static constexpr const char* kAccountKey = "acct";
  static constexpr const char* kValueKey = "v_Data";

  virtual ~TesselKeyStore() = default;
  virtual std::optional<Bytes> fileStoreForKey(const std::string& key) const = 0;
  virtual std::optional<Bytes> keyChainStoreForKey(const std::string& key) const = 0;
  // False when the file could not be written.
  virtual bool setFileStoreObject(const Bytes& value, const std::string& key) = 0;
  // Deletes the file and resets the keychain item.
  virtual void resetSafeKeychainItem() = 0;
};
using TesselKeyStoreFactory =
    std::function<std::unique_ptr<TesselKeyStore>(const std::string& identifier)>;
// Installs the factory the platform information uses for its "Ksid" store (null: none, so no
// key store entries exist).
void setTesselKeyStoreFactory(TesselKeyStoreFactory factory);
std::unique_ptr<TesselKeyStore> makeTesselKeyStore(const std::string& identifier);

// "<data folder>/Tessel64_TesselConf/<name>"; creates the folder (0700) when missing and logs a
// failure only. The key store's file lives here too.
std::string dataSafeFilePathWithName(const std::string& name);

// The default key for the signature file and the key store (setting "login.default_key": 16
// printable ASCII characters). Never logged.
std::array<std::uint8_t, 16> tesselDefaultKey();

class Tessel64_TesselPlatformInfo {
 public:
  static constexpr std::uint8_t kGuidSrcStored = 1;
  static constexpr std::uint8_t kGuidSrcMac = 17;
  static constexpr std::uint8_t kGuidSrcRandom = 20;
  static constexpr std::uint8_t kReadFailGuid = 0x01;
  static constexpr std::uint8_t kReadFailFileKey = 0x04;
  static constexpr std::uint8_t kReadFailNoKey = 0x08;
  static constexpr std::uint8_t kReadFailOldDevice = 0x10;

  struct Options {
    std::shared_ptr<PlatformProbe> probe;    // null: the system probe
    platform::Keychain* keychain = nullptr;  // null: platform::Keychain::standard()
  };

  // Sets the version texts; call tesselPlatformDataInit() before use.
  Tessel64_TesselPlatformInfo();
  explicit Tessel64_TesselPlatformInfo(Options options);
  ~Tessel64_TesselPlatformInfo();
  Tessel64_TesselPlatformInfo(const Tessel64_TesselPlatformInfo&) = delete;
  Tessel64_TesselPlatformInfo& operator=(const Tessel64_TesselPlatformInfo&) = delete;

  // Reads the device identity and the stores (once per object).
  void tesselPlatformDataInit();

  // ---- device ----
  std::array<std::uint8_t, 16> guid() const;
  std::string guidForReport() const;  // standard Base64, 24 characters
  std::optional<std::string> macAddr() const;
  std::string devType() const;
  std::string iosVer() const;
  std::string devName() const;
  std::string osName() const;  // "Mac OS X" (a wire value)
  std::uint8_t cIsNew() const;
  std::uint8_t cIsDiff() const;
  std::uint8_t cIsGetGuid() const;
  std::uint8_t cGUIDSrc() const;
  std::uint8_t cReadFailFlag() const;
  std::uint8_t cDevChgFlag() const { return 0; }
  // True (and sets 0x10) for the old device models the server no longer wants logs from.
  bool closeLowIOSDevLog(const std::string& model);
  int netState() const;  // 2 wireless, 1 otherwise
  static std::string crtCarrierName() { return "Unknown"; }

  // ---- versions ----
  std::string tesselIosSdkVer() const;  // "5.0.0.2112"
  std::uint32_t tesselBigVer() const { return 5; }
  std::string tesselBuildTime() const;
  std::uint32_t dwMyVer() const;
  std::uint32_t dwMyPubNo() const;
  std::uint32_t dwMyClientType() const;
  void setDwMyVer(std::uint32_t v);
  void setDwMyPubNo(std::uint32_t v);
  void setDwMyClientType(std::uint32_t v);
  static std::string appBundleShortVersionString();
  static std::string appBundleVersion();
  static std::string appMainBundleIndentify();
  // The last 32 characters of a longer value (the bundle values' rule).
  static std::string lastThirtyTwo(const std::string& value);
  // "86-12345" → "12345", "852-678" → "00852678"; nothing for a text over 49 characters.
  static std::optional<std::string> PhoneNoConvert(const std::string& phone);

  // ---- server, language, test settings ----
  std::int32_t dwDiffTime() const;
  void setDwDiffTime(std::int32_t v);
  std::uint32_t dwClientIP() const;
  void setDwClientIP(std::uint32_t v);
  std::int32_t lang() const;
  void setLang(std::int32_t v);
  std::uint16_t timeout() const;
  void setTimeout(std::uint16_t seconds);
  bool bIsTest() const;
  void setBIsTest(bool v);
  std::string testHost() const;  // empty: none
  void setTestHost(const std::string& host);
  std::int32_t nextAddr() const;
  void setNextAddr(std::int32_t v);

  // ---- key agreement ----
  // Keeps the first keys only: ignored when either is null or keys are already held.
  void setECDHShareKey(const std::uint8_t* shareKey16, const std::uint8_t* pubKey,
                       std::size_t pubKeyLen);
  Bytes ecdhShareKey() const;  // 16 bytes, or empty
  Bytes ecdhCliPubKey() const;
  std::uint32_t dwEcdhSvrEnable() const;
  void enableECDH();
  void disableECDH();

  // ---- SMS login ----
  std::uint8_t cSmsVerifyLoginFlag() const;
  void setCSmsVerifyLoginFlag(std::uint8_t v);
  std::string SmsVerifyLoginPhone() const;
  void setSmsVerifyLoginPhone(const std::string& v);
  std::string SmsVerifyLoginCountry() const;
  void setSmsVerifyLoginCountry(const std::string& v);
  Bytes mVerifyLoginPassWordMd5() const;
  void setMVerifyLoginPassWordMd5(const Bytes& v);
  std::uint64_t ddwSmsVerifyLoginMUin() const;
  void setDdwSmsVerifyLoginMUin(std::uint64_t v);
  std::uint64_t ddwRegTime() const;
  void setDdwRegTime(std::uint64_t v);

  std::shared_ptr<const Tessel64_MemSig> deviceSig() const;
  void setDeviceSig(std::shared_ptr<const Tessel64_MemSig> sig);

  // ---- configuration store (every setter writes the file; false when the write failed) ----
  platform::Value configObjectForKey(const std::string& key) const;
  bool setConfigObject(const platform::Value& value, const std::string& key);
  bool setKsidToConfig(const Bytes& ksid, const std::string& account);
  std::optional<Bytes> ksidForUser(const std::string& account) const;
  // Saves the password signature (keychain) and the no-picture signature (store; removed when
  // nothing). A failed write puts the earlier values back and returns false.
  bool setSavePwdSigToConfig(const Bytes& pwdSig, const std::optional<Bytes>& noPicSig,
                             std::uint64_t uin);
  std::optional<Bytes> pwdSigUser(std::uint64_t uin) const;
  std::optional<Bytes> noPicSigUser(std::uint64_t uin) const;
  bool clearPwdSigUser(std::uint64_t uin);
  platform::ValueMap nameDictionary();
  bool setNameToConfig(const std::string& name, std::uint64_t uin);
  bool clearNameToUin(const std::string& name);
  bool setNoPwdFlagToConfig(std::uint32_t flag, const std::string& account);
  bool getNoPwdFlagForUser(const std::string& account) const;
  bool setSigVailidateTime(std::uint32_t time, std::uint32_t sigType);
  std::uint32_t sigVailidateBySigType(std::uint32_t sigType) const;
  bool resetLastLoginInfo();
  std::int64_t lastLoginTime() const;
  std::string lastLoginSdkVer() const;
  std::string lastLoginAppVer() const;
  platform::ValueMap getOpenIDDictionary();
  bool setOpenIDMap(const std::string& openId, const std::string& identifier);

  // ---- key store ----
  // The key store's account value when it holds at least 16 bytes, else the default key.
  Bytes tgtgtKeyFromKeyChain() const;
  std::optional<Bytes> ksidFromKeyChain() const;
  bool setKsidToKeyChain(const Bytes& ksid);
  void resetKeyChain();

  // ---- signature file ----
  // The signature dictionary: account number ("%llu") → the record's archive (a map).
  platform::ValueMap sigDictionary() const;
  void setSigDictionary(platform::ValueMap dictionary);
  // Tries the given key (16+ bytes), the key store's file key, its keychain key and the default
  // key in that order; appends the plain bytes on the first success.
  bool tryDecrypt(const Bytes& cipher, const std::optional<Bytes>& key, Bytes* out);
  // Archives, enciphers under the TGTGT key and writes the signature file.
  bool writeSigDataTofile();

  // ---- last-login list ----
  bool setLastLoginUserAccount(const std::string& account);
  std::string lastLoginUserAccount() const;
  std::vector<std::string> loginUserList() const;

  const std::string& filePath() const { return filePath_; }
  const std::string& sigFilePath() const { return sigFilePath_; }
  const std::string& loginFilePath() const { return loginFilePath_; }

 private:
  struct State;
  platform::Keychain& keychain() const;
  bool writeConfigLocked();
  void genGuidLocked();
  Bytes tgtgtKeyLocked() const;
  bool tryDecryptLocked(const Bytes& cipher, const std::optional<Bytes>& key, Bytes* out);

  Options options_;
  std::string filePath_, sigFilePath_, loginFilePath_;
  mutable std::mutex mu_;
  std::unique_ptr<State> s_;  // guarded by mu_
};

// The process-wide object, created and initialised once on first use.
Tessel64_TesselPlatformInfo& platform_info_shared();

}  // namespace gant
