#pragma once
// Device and verification fields the client encodes, the records the factory knows but no
// request of this client sends, and 0x177 (no wire layout: no encoder, no decoder).
// Integers unsigned big-endian; "lv16" is a u16 byte count followed by the bytes.
//
//   0x128 (15+k+g)  wVer u16 | cNewInstall u8 | cReadGuid u8 | cGuidChg u8 | cGUIDSrc u8 |
//                   cReadFailFlag u8 | cDevChgFlag u8 | cResvFlag u8 | deviceType lv16 |
//                   guid lv16 | u16 0
//   0x124 (12+...)  sOs lv16 | sOsVer lv16 | network information u16 (always 0) |
//                   sNetDetail lv16 | sAddr lv16 | u16 0
//   0x2   (6+k+m)   wPicSigVer u16 | sCode lv16 | acEncryptKey lv16
//   0x127 (6+k+m)   wVer u16 | msgCode lv16 | randData lv16
//   0x184 (n)       sMS2, no inner length
//   0x17a (4)       dwSmsAppId u32 (also decoded, so a filed record goes back with its value)
//   0x123           G lv16 | N lv16 | Y lv16 | X lv16 | dwCalTime u32 | u16 0
//   0x148           sAppName lv16 | dwSSOVer u32 | dwAppId u32 | dwSubAppId u32 | sAppVer lv16 |
//                   sAppSig lv16
//   0x153 (2)       wIsRoot u16
//   0x168 (4+16n)   n u16 | 16 u16 | n GUIDs of 16 bytes (entries of another length left out)
//   0x17c           sSmsCode lv16
//   0x180           sCountryCode lv16 | sPhone lv16

#include "login/tlv/Tessel64_OstrelTlv.h"

namespace gant {

#define GANT_TLV_ENCODER(Cls, tag)                    \
 public:                                              \
  Cls() { setWTlvT(tag); }                            \
                                                      \
 protected:                                           \
  bool hasEncoder() const override { return true; }   \
  void encodeValue(TlvValueWriter& w) const override; \
                                                      \
 private:

class Tessel64_OstrelTlv_0x128 : public TlvRecord<Tessel64_OstrelTlv_0x128> {
  GANT_TLV_ENCODER(Tessel64_OstrelTlv_0x128, 0x128)
  GANT_TLV_FIELD(std::uint16_t, wVer, WVer);
  GANT_TLV_FIELD(std::uint8_t, cNewInstall, CNewInstall);
  GANT_TLV_FIELD(std::uint8_t, cReadGuid, CReadGuid);
  GANT_TLV_FIELD(std::uint8_t, cGuidChg, CGuidChg);
  GANT_TLV_FIELD(std::uint8_t, cGUIDSrc, CGUIDSrc);
  GANT_TLV_FIELD(std::uint8_t, cReadFailFlag, CReadFailFlag);
  GANT_TLV_FIELD(std::uint8_t, cDevChgFlag, CDevChgFlag);
  GANT_TLV_FIELD(std::uint8_t, cResvFlag, CResvFlag);
  GANT_TLV_FIELD(std::string, deviceType, DeviceType);
  GANT_TLV_FIELD(TlvBytes, guid, Guid);
};

class Tessel64_OstrelTlv_0x124 : public TlvRecord<Tessel64_OstrelTlv_0x124> {
  GANT_TLV_ENCODER(Tessel64_OstrelTlv_0x124, 0x124)
  GANT_TLV_FIELD(std::string, sOs, SOs);
  GANT_TLV_FIELD(std::string, sOsVer, SOsVer);
  // The platform's network state; the slot on the wire is written as 0.
  GANT_TLV_FIELD(std::uint16_t, wNetInfo, WNetInfo);
  GANT_TLV_FIELD(std::string, sNetDetail, SNetDetail);
  GANT_TLV_FIELD(std::string, sAddr, SAddr);
};

class Tessel64_OstrelTlv_0x2 : public TlvRecord<Tessel64_OstrelTlv_0x2> {
  GANT_TLV_ENCODER(Tessel64_OstrelTlv_0x2, 0x2)
  GANT_TLV_FIELD(std::uint16_t, wPicSigVer, WPicSigVer);
  GANT_TLV_FIELD(std::string, sCode, SCode);
  GANT_TLV_FIELD(TlvBytes, acEncryptKey, AcEncryptKey);
};

class Tessel64_OstrelTlv_0x127 : public TlvRecord<Tessel64_OstrelTlv_0x127> {
  GANT_TLV_ENCODER(Tessel64_OstrelTlv_0x127, 0x127)
  GANT_TLV_FIELD(std::uint16_t, wVer, WVer);
  GANT_TLV_FIELD(std::string, msgCode, MsgCode);
  GANT_TLV_FIELD(TlvBytes, randData, RandData);
};

class Tessel64_OstrelTlv_0x184 : public TlvRecord<Tessel64_OstrelTlv_0x184> {
  GANT_TLV_ENCODER(Tessel64_OstrelTlv_0x184, 0x184)
  GANT_TLV_FIELD(TlvBytes, sMS2, SMS2);
};

class Tessel64_OstrelTlv_0x17a : public TlvRecord<Tessel64_OstrelTlv_0x17a> {
  GANT_TLV_ENCODER(Tessel64_OstrelTlv_0x17a, 0x17a)
  GANT_TLV_FIELD(std::uint32_t, dwSmsAppId, DwSmsAppId);

 protected:
  int decodeValue(TlvValueReader& r) override;
};

class Tessel64_OstrelTlv_0x123 : public TlvRecord<Tessel64_OstrelTlv_0x123> {
  GANT_TLV_ENCODER(Tessel64_OstrelTlv_0x123, 0x123)
  GANT_TLV_FIELD(TlvBytes, G, G);
  GANT_TLV_FIELD(TlvBytes, N, N);
  GANT_TLV_FIELD(TlvBytes, Y, Y);
  GANT_TLV_FIELD(TlvBytes, X, X);
  GANT_TLV_FIELD(std::uint32_t, dwCalTime, DwCalTime);
};

class Tessel64_OstrelTlv_0x148 : public TlvRecord<Tessel64_OstrelTlv_0x148> {
  GANT_TLV_ENCODER(Tessel64_OstrelTlv_0x148, 0x148)
  GANT_TLV_FIELD(std::string, sAppName, SAppName);
  GANT_TLV_FIELD(std::uint32_t, dwSSOVer, DwSSOVer);
  GANT_TLV_FIELD(std::uint32_t, dwAppId, DwAppId);
  GANT_TLV_FIELD(std::uint32_t, dwSubAppId, DwSubAppId);
  GANT_TLV_FIELD(std::string, sAppVer, SAppVer);
  GANT_TLV_FIELD(std::string, sAppSig, SAppSig);
};

class Tessel64_OstrelTlv_0x153 : public TlvRecord<Tessel64_OstrelTlv_0x153> {
  GANT_TLV_ENCODER(Tessel64_OstrelTlv_0x153, 0x153)
  GANT_TLV_FIELD(std::uint16_t, wIsRoot, WIsRoot);
};

class Tessel64_OstrelTlv_0x168 : public TlvRecord<Tessel64_OstrelTlv_0x168> {
  GANT_TLV_ENCODER(Tessel64_OstrelTlv_0x168, 0x168)
  GANT_TLV_FIELD(std::vector<TlvBytes>, guidArray, GuidArray);
};

class Tessel64_OstrelTlv_0x17c : public TlvRecord<Tessel64_OstrelTlv_0x17c> {
  GANT_TLV_ENCODER(Tessel64_OstrelTlv_0x17c, 0x17c)
  GANT_TLV_FIELD(std::string, sSmsCode, SSmsCode);
};

class Tessel64_OstrelTlv_0x180 : public TlvRecord<Tessel64_OstrelTlv_0x180> {
  GANT_TLV_ENCODER(Tessel64_OstrelTlv_0x180, 0x180)
  GANT_TLV_FIELD(std::string, sCountryCode, SCountryCode);
  GANT_TLV_FIELD(std::string, sPhone, SPhone);
};

// Build information; no request carries it, so it has neither encoder nor decoder.
class Tessel64_OstrelTlv_0x177 : public TlvRecord<Tessel64_OstrelTlv_0x177> {
 public:
  Tessel64_OstrelTlv_0x177() { setWTlvT(0x177); }
  GANT_TLV_FIELD(std::uint8_t, cTlvVer, CTlvVer);
  GANT_TLV_FIELD(std::uint32_t, dwBuildTime, DwBuildTime);
  GANT_TLV_FIELD(TlvBytes, sBuildVer, SBuildVer);
};

}  // namespace gant
