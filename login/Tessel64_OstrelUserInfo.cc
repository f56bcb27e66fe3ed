#include "login/Tessel64_OstrelUserInfo.h"

#include "platform/StringFormat.h"

namespace gant {
namespace {

std::optional<std::string> textAt(const platform::Value& archive, const char* key) {
  const std::string* s = archive[key].asString();
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

std::uint64_t numberAt(const platform::Value& archive, const char* key) {
  const std::int64_t* i = archive[key].asInt();
  return i ? static_cast<std::uint64_t>(*i) : 0;
}

const char* orNil(const std::optional<std::string>& s) { return s ? s->c_str() : "(null)"; }

}  // namespace

platform::Value Tessel64_OstrelUserInfo::encodeWithCoder() const {
  platform::ValueMap m;
  // A u64 travels as the signed 64-bit integer of the same bits and is read back the same way.
  m["dwUserUin"] = platform::Value(static_cast<std::int64_t>(dwUserUin));
  if (sUserMainAccount) m["sUserMainAccount"] = platform::Value(*sUserMainAccount);
  m["wFaceId"] = platform::Value(static_cast<std::int64_t>(wFaceId));
  m["cAge"] = platform::Value(static_cast<std::int64_t>(cAge));
  m["cGender"] = platform::Value(static_cast<std::int64_t>(cGender));
  if (sNickName) m["sNickName"] = platform::Value(*sNickName);
  if (sFaceUrl) m["sFaceUrl"] = platform::Value(*sFaceUrl);
  if (dwUserVo != 0) m["dwUserVo"] = platform::Value(static_cast<std::int64_t>(dwUserVo));
  return platform::Value(std::move(m));
}

Tessel64_OstrelUserInfo Tessel64_OstrelUserInfo::initWithCoder(const platform::Value& archive) {
  Tessel64_OstrelUserInfo u;
  u.sUserMainAccount = textAt(archive, "sUserMainAccount");
  u.sNickName = textAt(archive, "sNickName");
  u.dwUserUin = numberAt(archive, "dwUserUin");
  u.dwUserVo = numberAt(archive, "dwUserVo");
  u.wFaceId = static_cast<std::uint16_t>(numberAt(archive, "wFaceId"));
  u.cAge = static_cast<std::uint8_t>(numberAt(archive, "cAge"));
  u.cGender = static_cast<std::uint8_t>(numberAt(archive, "cGender"));
  u.sFaceUrl = textAt(archive, "sFaceUrl");
  return u;
}

std::string Tessel64_OstrelUserInfo::description() const {
  return platform::stringFormat(
      0, " MainAccount:%s dwUserUin:%llu wFaceId:%u cAge:%u cGender:%u sNickName:%s sFaceUrl:%s",
      orNil(sUserMainAccount), static_cast<unsigned long long>(dwUserUin), wFaceId, cAge, cGender,
      orNil(sNickName), orNil(sFaceUrl));
}

std::string Tessel64_TesselCustomDataForV2::description() const {
  std::string delegate =
      loginDelegate ? platform::stringFormat(0, "<%p>", loginDelegate.get()) : "(null)";
  return platform::stringFormat(
      0,
      "********dd*******  dwLoginAppid=%u, dwLoginBitmap=%x, loginUserAccount=%s, LoginType=%d, "
      "cSmsVerifyLoginFlag=%d, delegate=%s",
      dwLoginAppid, dwLoginBitmap, orNil(loginUserAccount), loginType, cSmsVerifyLoginFlag,
      delegate.c_str());
}

}  // namespace gant
