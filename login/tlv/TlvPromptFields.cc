#include "login/tlv/TlvPromptFields.h"

#include <algorithm>
#include <cstring>

#include "login/tlv/TlvLog.h"
#include "platform/Utf8.h"

namespace gant {

int Tessel64_OstrelTlv_0x105::decodeValue(TlvValueReader& r) {
  TlvBytes sig, pic;
  if (!r.lv16(&sig)) return -1;
  setAcSig(std::move(sig));
  if (!r.lv16(&pic)) return -1;
  setAcPicData(std::move(pic));
  return 0;
}

int Tessel64_OstrelTlv_0x504::decodeValue(TlvValueReader& r) {
  const std::size_t declared = r.left();
  const std::size_t taken = std::min(declared, kMaxTextBytes);
  const std::uint8_t* p = r.position();
  const void* zero = std::memchr(p, 0, taken);
  const std::size_t textLen = zero ? static_cast<const std::uint8_t*>(zero) - p : taken;
  GANT_TLV_LOG(3, "wTlvL=%zu dwValueLen=%zu", declared, taken);
  if (!platform::isValidUtf8(p, textLen)) {
    GANT_TLV_LOG(1, "strValue nil, msg not invalid");
    return -2;
  }
  auto wordings = picWordings();
  wordings["pic_reason"] = std::string(reinterpret_cast<const char*>(p), textLen);
  setPicWordings(std::move(wordings));
  return 0;
}

int Tessel64_OstrelTlv_0x126::decodeValue(TlvValueReader& r) {
  std::uint16_t ver = 0;
  TlvBytes rand;
  if (!r.u16(&ver)) return -1;
  setWVer(ver);
  if (!r.lv16(&rand)) return -1;
  setRandData(std::move(rand));
  return 0;
}

int Tessel64_OstrelTlv_0x129::decodeValue(TlvValueReader& r) {
  std::uint32_t timeout = 0, hold = 0;
  std::string phone;
  if (!r.u32(&timeout)) return -1;
  setDwTimeout(timeout);
  if (!r.u32(&hold)) return -1;
  setDwHoldTime(hold);
  if (!r.text16(&phone)) return -1;
  setPhoneNo(std::move(phone));
  GANT_TLV_LOG(4, "holdtime %u, timeout %u", dwHoldTime(), dwTimeout());
  return 0;
}

int Tessel64_OstrelTlv_0x505::decodeValue(TlvValueReader& r) {
  std::uint16_t refresh = 0, expiration = 0;
  if (!r.u16(&refresh)) return -1;
  setWRefreshTime(refresh);
  if (!r.u16(&expiration)) return -1;
  setWExpiration(expiration);
  return 0;
}

int Tessel64_OstrelTlv_0x149::decodeValue(TlvValueReader& r) {
  std::uint16_t type = 0;
  std::string title, content, other;
  if (!r.u16(&type)) return -1;
  setWTipsType(type);
  if (!r.text16(&title)) return -1;
  setSTipsTitle(std::move(title));
  if (!r.text16(&content)) return -1;
  setSTipsContent(std::move(content));
  if (!r.text16(&other)) return -1;
  setSOtherInfo(std::move(other));
  return 0;
}

int Tessel64_OstrelTlv_0x186::decodeValue(TlvValueReader& r) {
  std::uint8_t ver = 0, flag = 0;
  if (!r.u8(&ver)) return -1;
  setCVer(ver);
  if (!r.u8(&flag)) return -1;
  setCFlag(flag);
  GANT_TLV_LOG(4, "cVer %d cPwdFlag %d", cVer(), cFlag());
  return 0;
}

}  // namespace gant
