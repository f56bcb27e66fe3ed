#pragma once
// The profile of a logged-in account, filled from a successful login reply and archived with the
// account's signatures into the signature file. Archive (a map; keys are a stored format):
//   "dwUserUin" u64 always · "sUserMainAccount" text when present · "wFaceId" u16 always ·
//   "cAge" u8 always · "cGender" u8 always · "sNickName" text when present ·
//   "sFaceUrl" text when present · "dwUserVo" u64 when non-zero.
//
// Thread safety: a value type; built and read on the login SDK's run queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace gant {

class Tessel64_OstrelUserInfo {
 public:
  std::uint64_t dwUserUin = 0;
  std::optional<std::string> sUserMainAccount;
  std::uint16_t wFaceId = 0;
  std::uint8_t cAge = 0;
  std::uint8_t cGender = 0;
  std::optional<std::string> sNickName;
  std::optional<std::string> sFaceUrl;
  std::uint64_t dwUserVo = 0;

  const Tessel64_OstrelUserInfo& userinfo() const { return *this; }

  platform::Value encodeWithCoder() const;
  // Missing or mistyped entries read as nothing or 0.
  static Tessel64_OstrelUserInfo initWithCoder(const platform::Value& archive);

  // " MainAccount:%s dwUserUin:%llu wFaceId:%u cAge:%u cGender:%u sNickName:%s sFaceUrl:%s"
  std::string description() const;
};

// The context of one login operation: the app and signature bitmap asked for, the account, the
// login type and the listener that gets the result.
class Tessel64_TesselCustomDataForV2 {
 public:
  std::uint32_t dwLoginAppid = 0;
  std::uint32_t dwLoginBitmap = 0;
  // The operation's listener (kept alive while the operation runs); its type belongs to the
  // login SDK.
  std::shared_ptr<void> loginDelegate;
  std::int32_t loginType = 0;
  bool isInProcoess_v2 = false;
  std::optional<std::string> loginUserAccount;
  std::uint8_t cSmsVerifyLoginFlag = 0;

  // The bitmap in hexadecimal without a prefix; the listener by address.
  std::string description() const;

  // Records an operation the SDK has accepted for `account`: its replies go to `listener` as
  // the replies of login `type`.
  void begin(const std::string& account, std::shared_ptr<void> listener, std::int32_t type) {
    isInProcoess_v2 = true;
    loginUserAccount = account;
    loginDelegate = std::move(listener);
    loginType = type;
  }
  // The same for a login that asked for `appid`'s signatures in `bitmap`.
  void begin(const std::string& account, std::uint32_t appid, std::uint32_t bitmap,
             std::shared_ptr<void> listener, std::int32_t type) {
    dwLoginAppid = appid;
    dwLoginBitmap = bitmap;
    begin(account, std::move(listener), type);
  }
};

}  // namespace gant
