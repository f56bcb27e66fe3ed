#pragma once
// Verification prompt fields the client decodes. Integers unsigned big-endian; "lv16" is a u16
// byte count followed by the bytes; text is UTF-8.
//
//   0x105   acSig lv16 | acPicData lv16
//   0x504   the whole value is text: at most the first 512 bytes, ended at the first zero byte,
//           kept under "pic_reason"; not valid UTF-8 is -2
//   0x126   wVer u16 | randData lv16
//   0x129   dwTimeout u32 | dwHoldTime u32 | phoneNo lv16
//   0x505   wRefreshTime u16 | wExpiration u16
//   0x149   wTipsType u16 | sTipsTitle lv16 | sTipsContent lv16 | sOtherInfo lv16
//   0x186   cVer u8 | cFlag u8

#include <map>

#include "login/tlv/TlvReplyFields.h"

namespace gant {

class Tessel64_OstrelTlv_0x105 : public TlvRecord<Tessel64_OstrelTlv_0x105> {
  GANT_TLV_DECODER(Tessel64_OstrelTlv_0x105, 0x105)
  GANT_TLV_FIELD(TlvBytes, acSig, AcSig);
  GANT_TLV_FIELD(TlvBytes, acPicData, AcPicData);
};

using PicWordingMap = std::map<std::string, std::string>;

class Tessel64_OstrelTlv_0x504 : public TlvRecord<Tessel64_OstrelTlv_0x504> {
  GANT_TLV_DECODER(Tessel64_OstrelTlv_0x504, 0x504)
  GANT_TLV_FIELD(PicWordingMap, picWordings, PicWordings);

 public:
  static constexpr std::size_t kMaxTextBytes = 512;
};

class Tessel64_OstrelTlv_0x126 : public TlvRecord<Tessel64_OstrelTlv_0x126> {
  GANT_TLV_DECODER(Tessel64_OstrelTlv_0x126, 0x126)
  GANT_TLV_FIELD(std::uint16_t, wVer, WVer);
  GANT_TLV_FIELD(TlvBytes, randData, RandData);
};

class Tessel64_OstrelTlv_0x129 : public TlvRecord<Tessel64_OstrelTlv_0x129> {
  GANT_TLV_DECODER(Tessel64_OstrelTlv_0x129, 0x129)
  GANT_TLV_FIELD(std::uint32_t, dwTimeout, DwTimeout);
  GANT_TLV_FIELD(std::uint32_t, dwHoldTime, DwHoldTime);
  GANT_TLV_FIELD(std::string, phoneNo, PhoneNo);
};

class Tessel64_OstrelTlv_0x505 : public TlvRecord<Tessel64_OstrelTlv_0x505> {
  GANT_TLV_DECODER(Tessel64_OstrelTlv_0x505, 0x505)
  GANT_TLV_FIELD(std::uint16_t, wRefreshTime, WRefreshTime);
  GANT_TLV_FIELD(std::uint16_t, wExpiration, WExpiration);
};

class Tessel64_OstrelTlv_0x149 : public TlvRecord<Tessel64_OstrelTlv_0x149> {
  GANT_TLV_DECODER(Tessel64_OstrelTlv_0x149, 0x149)
  GANT_TLV_FIELD(std::uint16_t, wTipsType, WTipsType);
  GANT_TLV_FIELD(std::string, sTipsTitle, STipsTitle);
  GANT_TLV_FIELD(std::string, sTipsContent, STipsContent);
  GANT_TLV_FIELD(std::string, sOtherInfo, SOtherInfo);
};

class Tessel64_OstrelTlv_0x186 : public TlvRecord<Tessel64_OstrelTlv_0x186> {
  GANT_TLV_DECODER(Tessel64_OstrelTlv_0x186, 0x186)
  GANT_TLV_FIELD(std::uint8_t, cVer, CVer);
  GANT_TLV_FIELD(std::uint8_t, cFlag, CFlag);
};

}  // namespace gant
