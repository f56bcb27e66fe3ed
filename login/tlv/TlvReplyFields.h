#pragma once
// Reply fields: the records the client decodes from ticket-login replies. Integers are unsigned
// big-endian; "lv16"/"lv8" is a u16/u8 byte count followed by the bytes; text is UTF-8 (bytes
// that are not valid UTF-8 give an empty text). Bytes behind the last known field are skipped.
//
//   0xa           wErrorVer u16 | wErrorCode u16 | sErrorInfo lv16
//   0x146 ver 1   wErrorVer u16 | dwErrorCode u32 | sErrorMsg lv16
//   0x146 other   wErrorVer u16 | dwErrorCode u16 | sErrorTitle lv16 | sErrorMsg lv16 |
//                 wErrorInfoType u16 | sErrorInfo lv16
//   0x17, 0x130   wDataVer u16 | dwTime u32 | dwClientIP u32 | wClientPort u16 | wResvLen u16 |
//                 wResvLen reserved bytes
//   0x113         ddwUin u64 | wNameTag u16 | sName lv16
//   0x118         dwFlag u32 | sName lv8
//   0x11a         wFaceId u16 | cAge u8 | cGender u8 | sNickName lv8
//   0x167         cImgType u8 | cImgFormat u8 | sImgUrl lv16
//   0x11d         dwAppid u32 | acSigKey 16 bytes | acSig lv16
//   0x11f         dwExchangeTime u32 | dwPriority u32 | u16 (not kept)
//   0x125         openId lv16 | open key lv16 (kept in acSigBuff)
//   0x132         accessToken lv16 | dwExpireTime u32 | openId lv16
//   0x138         n u32 | n x (sigType u16 | validity u32 | 4 bytes not kept)
//   0x122         G lv16 | N lv16 | Y lv16 | S lv16 | lv16 (not kept)
//   0x140         wDataVer u16 | sLoginHost lv16 | wLoginPort u16 | wResvLen u16 | reserved
//   0x150         dwBitmap u32 | cNet s8
//   0x173         u8 (not kept) | n u8 | n x (type u8 | host lv16 | port u16)

#include "login/tlv/Tessel64_OstrelTlv.h"

namespace gant {

#define GANT_TLV_DECODER(Cls, tag)             \
 public:                                       \
  Cls() { setWTlvT(tag); }                     \
                                               \
 protected:                                    \
  int decodeValue(TlvValueReader& r) override; \
                                               \
 private:

class Tessel64_OstrelTlv_0xa : public TlvRecord<Tessel64_OstrelTlv_0xa> {
  GANT_TLV_DECODER(Tessel64_OstrelTlv_0xa, 0xa)
  GANT_TLV_FIELD(std::uint16_t, wErrorVer, WErrorVer);
  GANT_TLV_FIELD(std::uint16_t, wErrorCode, WErrorCode);
  GANT_TLV_FIELD(std::string, sErrorInfo, SErrorInfo);
};

class Tessel64_OstrelTlv_0x146 : public TlvRecord<Tessel64_OstrelTlv_0x146> {
  GANT_TLV_DECODER(Tessel64_OstrelTlv_0x146, 0x146)
  GANT_TLV_FIELD(std::uint16_t, wErrorVer, WErrorVer);
  GANT_TLV_FIELD(std::uint32_t, dwErrorCode, DwErrorCode);
  GANT_TLV_FIELD(std::string, sErrorTitle, SErrorTitle);
  GANT_TLV_FIELD(std::string, sErrorMsg, SErrorMsg);
  GANT_TLV_FIELD(std::uint16_t, wErrorInfoType, WErrorInfoType);
  GANT_TLV_FIELD(std::string, sErrorInfo, SErrorInfo);
};

// Shared layout of 0x17 and 0x130.
class TlvServerTimeFields {
 public:
  virtual ~TlvServerTimeFields() = default;
  GANT_TLV_FIELD(std::uint16_t, wDataVer, WDataVer);
  GANT_TLV_FIELD(std::uint32_t, dwTime, DwTime);
  GANT_TLV_FIELD(std::uint32_t, dwClientIP, DwClientIP);
  GANT_TLV_FIELD(std::uint16_t, wClientPort, WClientPort);
  GANT_TLV_FIELD(std::uint16_t, wResvLen, WResvLen);

 protected:
  int decodeTime(TlvValueReader& r);
};

class Tessel64_OstrelTlv_0x17 : public TlvRecord<Tessel64_OstrelTlv_0x17>,
                                public TlvServerTimeFields {
  GANT_TLV_DECODER(Tessel64_OstrelTlv_0x17, 0x17)
};

class Tessel64_OstrelTlv_0x130 : public TlvRecord<Tessel64_OstrelTlv_0x130>,
                                 public TlvServerTimeFields {
  GANT_TLV_DECODER(Tessel64_OstrelTlv_0x130, 0x130)
};

class Tessel64_OstrelTlv_0x113 : public TlvRecord<Tessel64_OstrelTlv_0x113> {
  GANT_TLV_DECODER(Tessel64_OstrelTlv_0x113, 0x113)
  GANT_TLV_FIELD(std::uint64_t, ddwUin, DdwUin);
  GANT_TLV_FIELD(std::uint16_t, wNameTag, WNameTag);
  GANT_TLV_FIELD(std::string, sName, SName);
};

class Tessel64_OstrelTlv_0x118 : public TlvRecord<Tessel64_OstrelTlv_0x118> {
  GANT_TLV_DECODER(Tessel64_OstrelTlv_0x118, 0x118)
  GANT_TLV_FIELD(std::uint32_t, dwFlag, DwFlag);
  GANT_TLV_FIELD(std::string, sName, SName);
};

class Tessel64_OstrelTlv_0x11a : public TlvRecord<Tessel64_OstrelTlv_0x11a> {
  GANT_TLV_DECODER(Tessel64_OstrelTlv_0x11a, 0x11a)
  GANT_TLV_FIELD(std::uint16_t, wFaceId, WFaceId);
  GANT_TLV_FIELD(std::uint8_t, cAge, CAge);
  GANT_TLV_FIELD(std::uint8_t, cGender, CGender);
  GANT_TLV_FIELD(std::string, sNickName, SNickName);
};

class Tessel64_OstrelTlv_0x167 : public TlvRecord<Tessel64_OstrelTlv_0x167> {
  GANT_TLV_DECODER(Tessel64_OstrelTlv_0x167, 0x167)
  GANT_TLV_FIELD(std::uint8_t, cImgType, CImgType);
  GANT_TLV_FIELD(std::uint8_t, cImgFormat, CImgFormat);
  GANT_TLV_FIELD(std::string, sImgUrl, SImgUrl);
};

class Tessel64_OstrelTlv_0x11d : public TlvRecord<Tessel64_OstrelTlv_0x11d> {
  GANT_TLV_DECODER(Tessel64_OstrelTlv_0x11d, 0x11d)
  GANT_TLV_FIELD(std::uint32_t, dwAppid, DwAppid);
  GANT_TLV_FIELD(TlvBytes, acSigKey, AcSigKey);
  GANT_TLV_FIELD(TlvBytes, acSig, AcSig);
};

class Tessel64_OstrelTlv_0x11f : public TlvRecord<Tessel64_OstrelTlv_0x11f> {
  GANT_TLV_DECODER(Tessel64_OstrelTlv_0x11f, 0x11f)
  GANT_TLV_FIELD(std::uint32_t, dwExchangeTime, DwExchangeTime);
  GANT_TLV_FIELD(std::uint32_t, dwPriority, DwPriority);
};

// A bytes record: the open key is kept in acSigBuff.
class Tessel64_OstrelTlv_0x125
    : public TlvRecord<Tessel64_OstrelTlv_0x125, Tessel64_OstrelTlv_Buff> {
 public:
  Tessel64_OstrelTlv_0x125() { setWTlvT(0x125); }
  GANT_TLV_FIELD(TlvBytes, openId, OpenId);

 protected:
  bool hasEncoder() const override { return false; }
  int decodeValue(TlvValueReader& r) override;
};

class Tessel64_OstrelTlv_0x132 : public TlvRecord<Tessel64_OstrelTlv_0x132> {
  GANT_TLV_DECODER(Tessel64_OstrelTlv_0x132, 0x132)
  GANT_TLV_FIELD(TlvBytes, accessToken, AccessToken);
  GANT_TLV_FIELD(std::uint32_t, dwExpireTime, DwExpireTime);
  GANT_TLV_FIELD(TlvBytes, openId, OpenId);
};

// Each entry is handed to the platform information's validity table as it is read.
class Tessel64_OstrelTlv_0x138 : public TlvRecord<Tessel64_OstrelTlv_0x138> {
  GANT_TLV_DECODER(Tessel64_OstrelTlv_0x138, 0x138)
};

class Tessel64_OstrelTlv_0x122 : public TlvRecord<Tessel64_OstrelTlv_0x122> {
  GANT_TLV_DECODER(Tessel64_OstrelTlv_0x122, 0x122)
  GANT_TLV_FIELD(TlvBytes, G, G);
  GANT_TLV_FIELD(TlvBytes, N, N);
  GANT_TLV_FIELD(TlvBytes, Y, Y);
  GANT_TLV_FIELD(TlvBytes, S, S);
};

class Tessel64_OstrelTlv_0x140 : public TlvRecord<Tessel64_OstrelTlv_0x140> {
  GANT_TLV_DECODER(Tessel64_OstrelTlv_0x140, 0x140)
  GANT_TLV_FIELD(std::uint16_t, wDataVer, WDataVer);
  GANT_TLV_FIELD(std::string, sLoginHost, SLoginHost);
  GANT_TLV_FIELD(std::uint16_t, wLoginPort, WLoginPort);
  GANT_TLV_FIELD(std::uint16_t, wResvLen, WResvLen);
};

class Tessel64_OstrelTlv_0x150 : public TlvRecord<Tessel64_OstrelTlv_0x150> {
  GANT_TLV_DECODER(Tessel64_OstrelTlv_0x150, 0x150)
  GANT_TLV_FIELD(std::uint32_t, dwBitmap, DwBitmap);
  GANT_TLV_FIELD(std::int8_t, cNet, CNet);
};

class Tessel64_OstrelTlv_0x173 : public TlvRecord<Tessel64_OstrelTlv_0x173> {
  GANT_TLV_DECODER(Tessel64_OstrelTlv_0x173, 0x173)
  GANT_TLV_FIELD(std::string, sBinHost, SBinHost);
  GANT_TLV_FIELD(std::uint16_t, wBinPort, WBinPort);
  GANT_TLV_FIELD(std::string, sHttpHost, SHttpHost);
  GANT_TLV_FIELD(std::uint16_t, wHttpPort, WHttpPort);
};

}  // namespace gant
