#include "login/tlv/TlvRequestFields.h"

#include <algorithm>

#include "login/tlv/TlvLog.h"
#include "login/tlv/TlvPlatform.h"

namespace gant {

#define LOG_U(name, v) GANT_TLV_LOG(4, name " = %u(0x%x)", unsigned(v), unsigned(v))

void Tessel64_OstrelTlv_0x100::encodeValue(TlvValueWriter& w) const {
  w.u16(wDBBufVer());
  w.u32(dwSSOVer());
  w.u32(dwAppID());
  w.u32(dwSubAppID());
  w.u32(dwAppClientVer());
  w.u32(dwGetSig());
  LOG_U("wDBBufVer", wDBBufVer());
  LOG_U("dwSSOVer", dwSSOVer());
  LOG_U("dwAppID", dwAppID());
  LOG_U("dwSubAppID", dwSubAppID());
  LOG_U("dwAppClientVer", dwAppClientVer());
  LOG_U("dwGetSig", dwGetSig());
}

void Tessel64_OstrelTlv_0x18::encodeValue(TlvValueWriter& w) const {
  w.u16(wPingVer());
  w.u32(dwSSOVer());
  w.u32(dwAppID());
  w.u32(dwAppClientVer());
  w.u64(ddwUin());
  w.u16(wRedirectCount());
  w.u16(wResvLen());
  LOG_U("wPingVer", wPingVer());
  LOG_U("dwSSOVer", dwSSOVer());
  LOG_U("dwAppID", dwAppID());
  LOG_U("dwAppClientVer", dwAppClientVer());
  GANT_TLV_LOG(4, "ddwUin = %llu", static_cast<unsigned long long>(ddwUin()));
  LOG_U("wRedirectCount", wRedirectCount());
  LOG_U("wResvLen", wResvLen());
}

void Tessel64_OstrelTlv_0x107::encodeValue(TlvValueWriter& w) const {
  w.u16(wPicType());
  w.u8(cCapType());
  w.u16(wPicSize());
  w.u8(cPicRetType());
  LOG_U("wPicType", wPicType());
  GANT_TLV_LOG(4, "cCapType = %u", unsigned(cCapType()));
  LOG_U("wPicSize", wPicSize());
  GANT_TLV_LOG(4, "cPicRetType = %u", unsigned(cPicRetType()));
}

void Tessel64_OstrelTlv_0x116::setCAppidNum(std::uint8_t n) {
  if (n > kMaxAppids) {
    GANT_TLV_LOG(1, "0x116 appid count %u cut to %d", unsigned(n), kMaxAppids);
    n = kMaxAppids;
  }
  cAppidNum_ = n;
}

void Tessel64_OstrelTlv_0x116::setAdwAppidList(std::uint32_t appid, int index) {
  if (index < 0 || index >= kMaxAppids) {
    GANT_TLV_LOG(1, "0x116 appid index %d ignored", index);
    return;
  }
  adwAppidList_[index] = appid;
}

std::uint32_t Tessel64_OstrelTlv_0x116::adwAppidWithIndex(int index) const {
  if (index < 0 || index >= kMaxAppids) return 0;
  return adwAppidList_[index];
}

void Tessel64_OstrelTlv_0x116::encodeValue(TlvValueWriter& w) const {
  w.u8(cVer());
  w.u32(dwMiscBitmap());
  w.u32(dwGetAppSig());
  w.u8(cAppidNum_);
  GANT_TLV_LOG(4, "cVer = %u", unsigned(cVer()));
  LOG_U("dwMiscBitmap", dwMiscBitmap());
  LOG_U("dwGetAppSig", dwGetAppSig());
  GANT_TLV_LOG(4, "cAppidNum = %u", unsigned(cAppidNum_));
  for (int i = 0; i < cAppidNum_; ++i) {
    w.u32(adwAppidList_[i]);
    GANT_TLV_LOG(4, "adwAppidList[%d] = %u(0x%x)", i, adwAppidList_[i], adwAppidList_[i]);
  }
}

void Tessel64_OstrelTlv_0x141::encodeValue(TlvValueWriter& w) const {
  const std::string op = sOperator().empty() ? std::string("Unknown") : sOperator();
  w.u16(wDataVer());
  w.lv16(op);
  w.u16(wNetType());
  w.u16(0);  // reserved length: always 0
  LOG_U("wDataVer", wDataVer());
  GANT_TLV_LOG(4, "input sOperator : %s   %zu", op.c_str(), op.size());
  LOG_U("wNetType", wNetType());
  LOG_U("wResvLen", 0u);
}

void Tessel64_OstrelTlv_0x142::encodeValue(TlvValueWriter& w) const {
  w.u16(wIDVer());
  w.lv16(sIdentifier());
  LOG_U("wIDVer", wIDVer());
  GANT_TLV_LOG(4, "input sIdentifier : %s   %zu", sIdentifier().c_str(), sIdentifier().size());
}

std::uint16_t Tessel64_OstrelTlv_0x147::wAppVerLen() const {
  return static_cast<std::uint16_t>(std::min(sAppVer().size(), kMaxTextLen));
}

std::uint16_t Tessel64_OstrelTlv_0x147::wAppSigLen() const {
  return static_cast<std::uint16_t>(std::min(sAppSig().size(), kMaxTextLen));
}

void Tessel64_OstrelTlv_0x147::encodeValue(TlvValueWriter& w) const {
  w.u32(dwAppVerID());
  w.lv16(sAppVer().data(), wAppVerLen());
  w.lv16(sAppSig().data(), wAppSigLen());
  LOG_U("dwAppVerID", dwAppVerID());
}

void Tessel64_OstrelTlv_0x8::encodeValue(TlvValueWriter& w) const {
  w.u16(wTimeZoneVer());
  w.u32(dwLocaleID());
  w.u16(wTimeZoneOffsetMin());
  LOG_U("wTimeZoneVer", wTimeZoneVer());
  LOG_U("dwLocaleID", dwLocaleID());
  LOG_U("wTimeZoneOffsetMin", wTimeZoneOffsetMin());
}

void Tessel64_OstrelTlv_0x502::encodeValue(TlvValueWriter& w) const {
  w.u32(dwAccountType());
  LOG_U("dwAccountType", dwAccountType());
}

void Tessel64_OstrelTlv_0x509::encodeValue(TlvValueWriter& w) const {
  TlvPlatform* p = tlvPlatform();
  const std::string packageName = p ? p->appMainBundleIndentify() : std::string();
  w.zeros(16);
  w.lv16(packageName);
  LOG_U("(uint16_t)[packageName lengthOfBytesUsingEncoding:NSUTF8StringEncoding]",
        packageName.size());
}

void Tessel64_OstrelTlv_0x185::encodeValue(TlvValueWriter& w) const {
  w.u8(cVer());
  w.u8(cFlag());
  GANT_TLV_LOG(4, "cVer %d cFlag %d", cVer(), cFlag());
}

void Tessel64_OstrelTlv_0x166::encodeValue(TlvValueWriter& w) const {
  w.u8(cImgType());
  GANT_TLV_LOG(4, "cImgType = %u", unsigned(cImgType()));
}

}  // namespace gant
