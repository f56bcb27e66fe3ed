#pragma once
// The signature tree of one account: app id → the signatures the login service issued for it.
//
//   Tessel64_MemUserAppidSig   userInfo (dwUserUin = the account number), userSigList
//     Tessel64_MemAppidSigManager  appidSigDic: "%u" app id → Tessel64_MemAppidSig
//       Tessel64_MemAppidSig       dwAppid, dwPriority, dwTime, dwExpTime, memSigManager
//         Tessel64_MemSigManager     sigDict: name → Tessel64_MemSig
//
// Archives (platform::Value maps; the keys are a stored format, bytes stay bytes and the
// platform information writes them as Base64 inside the enciphered signature file):
//   Tessel64_MemSig: "sigName" (when set) · "dwAppid" · "sig" (when set) · "sigKey" (when set) ·
//     "dwSigTime" · "dwValidTime" · "sigDesc" (when set); decoding reads "dwSigTime",
//     "dwValidTime" and "sigDesc" only when present.
//   Tessel64_MemSigManager: "sigDict" (map) · Tessel64_MemAppidSig: "memSigManager", "dwAppid",
//   "dwPriority", "dwTime", "dwExpTime" · Tessel64_MemAppidSigManager: "appidSigDic" ·
//   Tessel64_MemUserAppidSig: "userInfo", "userSigList".
//
// Password-signature record (before the padded TEA mode; big-endian):
//   0 u64 account number · 8 u32 app id · 12 u16 N · name (N, UTF-8) · u16 K · key · u16 S · ticket
//
// Dictionaries are ordered by key text (app ids as decimal text), so "the first entry met" of
// topPriorityAppid is the lowest key text. Times are wall-clock seconds since 1970.
//
// Thread safety: a value tree without locks; read and written on the login run queue only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "login/Tessel64_MemSig.h"
#include "login/Tessel64_OstrelUserInfo.h"
#include "platform/Value.h"

namespace gant {

// Seconds since 1970 (the store's clock); tests may replace it.
std::uint32_t tesselNowSeconds();
void setTesselNowForTesting(std::optional<std::uint32_t> now);

std::string memSigDescription(const Tessel64_MemSig& sig);
platform::Value encodeMemSig(const Tessel64_MemSig& sig);
Tessel64_MemSig decodeMemSig(const platform::Value& archive);

class Tessel64_MemSigManager {
 public:
  // Replaces a signature of the same name.
  void addSig(const Tessel64_MemSig& sig);
  Tessel64_MemSig* sigByName(const std::string& name);
  const Tessel64_MemSig* sigByName(const std::string& name) const;
  void printSig() const;
  const std::map<std::string, Tessel64_MemSig>& sigDict() const { return sigDict_; }

  platform::Value encodeWithCoder() const;
  static Tessel64_MemSigManager initWithCoder(const platform::Value& archive);

 private:
  std::map<std::string, Tessel64_MemSig> sigDict_;
};

class Tessel64_MemAppidSig {
 public:
  std::uint32_t dwAppid = 0;
  std::uint32_t dwPriority = 0;
  std::uint32_t dwTime = 0;
  std::uint32_t dwExpTime = 0;
  Tessel64_MemSigManager memSigManager;

  void addAppidSig(const Tessel64_MemSig& sig) { memSigManager.addSig(sig); }
  Tessel64_MemSig* appidSigByName(const std::string& name) { return memSigManager.sigByName(name); }
  void printAppidSig() const { memSigManager.printSig(); }
  bool operator==(const Tessel64_MemAppidSig& o) const { return dwAppid == o.dwAppid; }

  platform::Value encodeWithCoder() const;
  static Tessel64_MemAppidSig initWithCoder(const platform::Value& archive);
};

class Tessel64_MemAppidSigManager {
 public:
  void setMemSig(const Tessel64_MemSig& sig);
  Tessel64_MemSig* memSigByAppid(std::uint32_t appid, const std::string& name);
  void removeMemSigByAppid(std::uint32_t appid);
  void setMemPriority(std::uint32_t priority, std::uint32_t expTime, std::uint32_t appid);
  std::uint32_t expireTimeByAppid(std::uint32_t appid, std::uint32_t appExpTime) const;
  std::uint32_t sigTimeByAppid(std::uint32_t appid) const;
  std::uint32_t topPriorityAppid() const;
  void printAppidSigAll() const;
  const Tessel64_MemAppidSig* entry(std::uint32_t appid) const;

  platform::Value encodeWithCoder() const;
  static Tessel64_MemAppidSigManager initWithCoder(const platform::Value& archive);

 private:
  std::map<std::string, Tessel64_MemAppidSig> appidSigDic_;
};

class Tessel64_MemUserAppidSig {
 public:
  // The three values are not kept.
  Tessel64_MemUserAppidSig(std::uint32_t ver, std::uint32_t pubNo, std::uint32_t clientType);
  Tessel64_MemUserAppidSig() = default;

  Tessel64_MemSig* sigByAppid(std::uint32_t appid, const std::string& name) {
    return userSigList_.memSigByAppid(appid, name);
  }
  void removeSigByAppid(std::uint32_t appid) { userSigList_.removeMemSigByAppid(appid); }
  void setPriority(std::uint32_t priority, std::uint32_t expTime, std::uint32_t appid) {
    userSigList_.setMemPriority(priority, expTime, appid);
  }
  std::uint32_t topPriorityAppid() const { return userSigList_.topPriorityAppid(); }
  void setSig(const Tessel64_MemSig& sig);
  bool hasExpireByAppid(std::uint32_t appid, std::uint32_t appExpTime) const;
  // `validity` is the platform information's validity of the signature type, in seconds.
  bool hasExpireBySigType(std::uint32_t validity, std::uint32_t appid) const;
  void setUserUin(std::uint64_t uin);
  std::uint64_t userUin() const { return userInfo_.dwUserUin; }
  const Tessel64_OstrelUserInfo& userInfo() const { return userInfo_; }
  Tessel64_OstrelUserInfo& mutableUserInfo() { return userInfo_; }
  const Tessel64_MemAppidSigManager& userSigList() const { return userSigList_; }
  void printUserAndSig() const;
  void printUserInfo() const;

  // Appends the enciphered password-signature record. False when the record cannot be enciphered
  // (a ciphertext past 10,240 bytes is refused).
  bool encodeUserPwdSig(const Tessel64_MemSig& sig, const std::vector<std::uint8_t>* key,
                        std::vector<std::uint8_t>* out) const;
  // 0, or -1 (undecipherable, another account, short record; fields read stay set).
  int decodeUserPwdSigData(const std::vector<std::uint8_t>& data, std::uint32_t appid,
                           const std::vector<std::uint8_t>* key, Tessel64_MemSig* out) const;

  platform::Value encodeWithCoder() const;
  static Tessel64_MemUserAppidSig initWithCoder(const platform::Value& archive);

 private:
  Tessel64_OstrelUserInfo userInfo_;
  Tessel64_MemAppidSigManager userSigList_;
};

}  // namespace gant
