#include "login/tlv/TlvDeviceFields.h"

#include "login/tlv/TlvLog.h"

namespace gant {

void Tessel64_OstrelTlv_0x128::encodeValue(TlvValueWriter& w) const {
  w.u16(wVer());
  w.u8(cNewInstall());
  w.u8(cReadGuid());
  w.u8(cGuidChg());
  w.u8(cGUIDSrc());
  w.u8(cReadFailFlag());
  w.u8(cDevChgFlag());
  w.u8(cResvFlag());
  w.lv16(deviceType());
  w.lv16(guid());
  w.u16(0);
  GANT_TLV_LOG(4, "GUID ver %u, newInstall %u, cReadGuid %u, cGuidChg %u, deviceType %s, guid %zu",
               unsigned(wVer()), unsigned(cNewInstall()), unsigned(cReadGuid()),
               unsigned(cGuidChg()), deviceType().c_str(), guid().size());
}

void Tessel64_OstrelTlv_0x124::encodeValue(TlvValueWriter& w) const {
  w.lv16(sOs());
  w.lv16(sOsVer());
  w.u16(0);
  w.lv16(sNetDetail());
  w.lv16(sAddr());
  w.u16(0);
}

void Tessel64_OstrelTlv_0x2::encodeValue(TlvValueWriter& w) const {
  w.u16(wPicSigVer());
  w.lv16(sCode());
  w.lv16(acEncryptKey());
  GANT_TLV_LOG(4, "wPicSigVer = %u(0x%x)", unsigned(wPicSigVer()), unsigned(wPicSigVer()));
  GANT_TLV_LOG(4, "input code : %s", sCode().c_str());
}

void Tessel64_OstrelTlv_0x127::encodeValue(TlvValueWriter& w) const {
  w.u16(wVer());
  w.lv16(msgCode());
  w.lv16(randData());
}

void Tessel64_OstrelTlv_0x184::encodeValue(TlvValueWriter& w) const { w.raw(sMS2()); }

void Tessel64_OstrelTlv_0x17a::encodeValue(TlvValueWriter& w) const {
  w.u32(dwSmsAppId());
  GANT_TLV_LOG(3, "SmsAppID=%u", dwSmsAppId());
}

int Tessel64_OstrelTlv_0x17a::decodeValue(TlvValueReader& r) {
  std::uint32_t id = 0;
  if (!r.u32(&id)) return -1;
  setDwSmsAppId(id);
  return 0;
}

void Tessel64_OstrelTlv_0x123::encodeValue(TlvValueWriter& w) const {
  w.lv16(G());
  w.lv16(N());
  w.lv16(Y());
  w.lv16(X());
  w.u32(dwCalTime());
  w.u16(0);
}

void Tessel64_OstrelTlv_0x148::encodeValue(TlvValueWriter& w) const {
  w.lv16(sAppName());
  w.u32(dwSSOVer());
  w.u32(dwAppId());
  w.u32(dwSubAppId());
  w.lv16(sAppVer());
  w.lv16(sAppSig());
  GANT_TLV_LOG(4, "dwSSOVer = %u(0x%x)", dwSSOVer(), dwSSOVer());
  GANT_TLV_LOG(4, "dwAppId = %u(0x%x)", dwAppId(), dwAppId());
  GANT_TLV_LOG(4, "dwSubAppId = %u(0x%x)", dwSubAppId(), dwSubAppId());
}

void Tessel64_OstrelTlv_0x153::encodeValue(TlvValueWriter& w) const {
  w.u16(wIsRoot());
  GANT_TLV_LOG(4, "wIsRoot = %u(0x%x)", unsigned(wIsRoot()), unsigned(wIsRoot()));
}

void Tessel64_OstrelTlv_0x168::encodeValue(TlvValueWriter& w) const {
  std::size_t n = 0;
  for (const auto& g : guidArray()) n += g.size() == 16 ? 1 : 0;
  if (n > 0xFFFF) {
    w.fail();
    return;
  }
  w.u16(static_cast<std::uint16_t>(n));
  w.u16(16);
  for (const auto& g : guidArray()) {
    if (g.size() == 16) w.raw(g);
  }
}

void Tessel64_OstrelTlv_0x17c::encodeValue(TlvValueWriter& w) const {
  w.lv16(sSmsCode());
  // The code itself is a credential: only its length goes to the log.
  GANT_TLV_LOG(4, "SmsCode len=%zu", sSmsCode().size());
}

void Tessel64_OstrelTlv_0x180::encodeValue(TlvValueWriter& w) const {
  w.lv16(sCountryCode());
  w.lv16(sPhone());
  GANT_TLV_LOG(4, "Code=%s Phone=%s", sCountryCode().c_str(), sPhone().c_str());
}

}  // namespace gant
