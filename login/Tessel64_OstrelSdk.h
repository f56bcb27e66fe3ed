#pragma once
// The ticket-login SDK object: its settings, the queries on the accounts and signatures that the
// shared platform information keeps, and the per-login records. The login processes and steps
// join later; until then the exchange-by-A2 step answers kNoLoginProcess at once.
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
#include "platform/ThreadChecker.h"

namespace platform {
class SerialQueue;
}

namespace gant {

// Trims spaces and tabs (only) from both ends.
std::string trimSpacesAndTabs(const std::string& text);

class Tessel64_OstrelSdk {
 public:
  static constexpr std::int32_t kNoLoginProcess = -2202;

  // The exchange-by-A2 step (login processes answer it once they exist).
  struct ExchangeSigRequest {
    std::string account;
    std::uint32_t accType = 0, appid = 0, forAppid = 0, sigBitmap = 0;
  };
  using ExchangeStep = std::function<std::int32_t(const ExchangeSigRequest&, std::int32_t* tag)>;

  // `delegate` is the SDK delegate (GantHelper); not used before the login processes exist.
  Tessel64_OstrelSdk(const std::string& appVersion, std::uint32_t clientType, void* delegate);

  // The login run queue every call arrives on (the queue must outlive this object).
  void setSdkDispatchQueue(const platform::SerialQueue& queue);
  void setLanguage(std::int32_t lang);
  void setTesselTimeout(std::uint16_t seconds);
  void setLogLevel(std::int32_t level);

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

  // The exchange step and the per-login records.
  std::int32_t loginByExchangeSig(const ExchangeSigRequest& request, std::int32_t* tag);
  Tessel64_TesselCustomDataForV2* customDataByTag(std::int32_t tag);
  void setExchangeStepForTesting(ExchangeStep step) { exchangeStep_ = std::move(step); }

 private:
  platform::ThreadChecker runChecker_;
  // On the run queue:
  ExchangeStep exchangeStep_;
  std::map<std::int32_t, Tessel64_TesselCustomDataForV2> customData_;
};

}  // namespace gant
