#pragma once
// Request fields: the records the client encodes to say who it is, which application and
// signatures it asks for, and what it already holds. Integers are unsigned big-endian; offsets
// count from the start of the value; "lv16" is a u16 byte count followed by the bytes.
//
//   0x100 (22)      wDBBufVer u16 | dwSSOVer u32 | dwAppID u32 | dwSubAppID u32 |
//                   dwAppClientVer u32 | dwGetSig u32
//   0x18  (26)      wPingVer u16 | dwSSOVer u32 | dwAppID u32 | dwAppClientVer u32 | ddwUin u64 |
//                   wRedirectCount u16 | wResvLen u16
//   0x107 (6)       wPicType u16 | cCapType u8 | wPicSize u16 | cPicRetType u8
//   0x116 (10+4n)   cVer u8 | dwMiscBitmap u32 | dwGetAppSig u32 | cAppidNum u8 | n x appid u32
//   0x141 (8+k)     wDataVer u16 | sOperator lv16 ("Unknown" when empty) | wNetType u16 |
//                   wResvLen u16 (always 0)
//   0x142 (4+k)     wIDVer u16 | sIdentifier lv16
//   0x147 (8+a+b)   dwAppVerID u32 | sAppVer lv16 | sAppSig lv16 (each cut to its first 32 bytes)
//   0x8   (8)       wTimeZoneVer u16 | dwLocaleID u32 | wTimeZoneOffsetMin u16
//   0x502 (4)       dwAccountType u32
//   0x509 (18+k)    16 zero bytes | bundle identifier lv16 (read when encoded)
//   0x185 (2)       cVer u8 | cFlag u8
//   0x166 (1)       cImgType u8

#include "login/tlv/Tessel64_OstrelTlv.h"

namespace gant {

class Tessel64_OstrelTlv_0x100 : public TlvRecord<Tessel64_OstrelTlv_0x100> {
  GANT_TLV_FIELD(std::uint16_t, wDBBufVer, WDBBufVer);
  GANT_TLV_FIELD(std::uint32_t, dwSSOVer, DwSSOVer);
  GANT_TLV_FIELD(std::uint32_t, dwAppID, DwAppID);
  GANT_TLV_FIELD(std::uint32_t, dwSubAppID, DwSubAppID);
  GANT_TLV_FIELD(std::uint32_t, dwAppClientVer, DwAppClientVer);
  GANT_TLV_FIELD(std::uint32_t, dwGetSig, DwGetSig);

 public:
  Tessel64_OstrelTlv_0x100() { setWTlvT(0x100); }

 protected:
  bool hasEncoder() const override { return true; }
  void encodeValue(TlvValueWriter& w) const override;
};

class Tessel64_OstrelTlv_0x18 : public TlvRecord<Tessel64_OstrelTlv_0x18> {
  GANT_TLV_FIELD(std::uint16_t, wPingVer, WPingVer);
  GANT_TLV_FIELD(std::uint32_t, dwSSOVer, DwSSOVer);
  GANT_TLV_FIELD(std::uint32_t, dwAppID, DwAppID);
  GANT_TLV_FIELD(std::uint32_t, dwAppClientVer, DwAppClientVer);
  GANT_TLV_FIELD(std::uint64_t, ddwUin, DdwUin);
  GANT_TLV_FIELD(std::uint16_t, wRedirectCount, WRedirectCount);
  GANT_TLV_FIELD(std::uint16_t, wResvLen, WResvLen);

 public:
  Tessel64_OstrelTlv_0x18() { setWTlvT(0x18); }

 protected:
  bool hasEncoder() const override { return true; }
  void encodeValue(TlvValueWriter& w) const override;
};

class Tessel64_OstrelTlv_0x107 : public TlvRecord<Tessel64_OstrelTlv_0x107> {
  GANT_TLV_FIELD(std::uint16_t, wPicType, WPicType);
  GANT_TLV_FIELD(std::uint8_t, cCapType, CCapType);
  GANT_TLV_FIELD(std::uint16_t, wPicSize, WPicSize);
  GANT_TLV_FIELD(std::uint8_t, cPicRetType, CPicRetType);

 public:
  Tessel64_OstrelTlv_0x107() { setWTlvT(0x107); }

 protected:
  bool hasEncoder() const override { return true; }
  void encodeValue(TlvValueWriter& w) const override;
};

class Tessel64_OstrelTlv_0x116 : public TlvRecord<Tessel64_OstrelTlv_0x116> {
  GANT_TLV_FIELD(std::uint8_t, cVer, CVer);
  GANT_TLV_FIELD(std::uint32_t, dwMiscBitmap, DwMiscBitmap);
  GANT_TLV_FIELD(std::uint32_t, dwGetAppSig, DwGetAppSig);

 public:
  static constexpr int kMaxAppids = 10;
  Tessel64_OstrelTlv_0x116() { setWTlvT(0x116); }
  std::uint8_t cAppidNum() const { return cAppidNum_; }
  // Counts above 10 are cut to 10 (and logged).
  void setCAppidNum(std::uint8_t n);
  // An index of 10 or above is ignored (and logged); reads of it give 0.
  void setAdwAppidList(std::uint32_t appid, int index);
  std::uint32_t adwAppidWithIndex(int index) const;

 protected:
  bool hasEncoder() const override { return true; }
  void encodeValue(TlvValueWriter& w) const override;

 private:
  std::uint8_t cAppidNum_ = 0;
  std::uint32_t adwAppidList_[kMaxAppids] = {};
};

class Tessel64_OstrelTlv_0x141 : public TlvRecord<Tessel64_OstrelTlv_0x141> {
  GANT_TLV_FIELD(std::uint16_t, wDataVer, WDataVer);
  GANT_TLV_FIELD(std::string, sOperator, SOperator);
  GANT_TLV_FIELD(std::uint16_t, wNetType, WNetType);
  GANT_TLV_FIELD(std::uint16_t, wResvLen, WResvLen);

 public:
  Tessel64_OstrelTlv_0x141() { setWTlvT(0x141); }

 protected:
  bool hasEncoder() const override { return true; }
  void encodeValue(TlvValueWriter& w) const override;
};

class Tessel64_OstrelTlv_0x142 : public TlvRecord<Tessel64_OstrelTlv_0x142> {
  GANT_TLV_FIELD(std::uint16_t, wIDVer, WIDVer);
  GANT_TLV_FIELD(std::string, sIdentifier, SIdentifier);

 public:
  Tessel64_OstrelTlv_0x142() { setWTlvT(0x142); }

 protected:
  bool hasEncoder() const override { return true; }
  void encodeValue(TlvValueWriter& w) const override;
};

class Tessel64_OstrelTlv_0x147 : public TlvRecord<Tessel64_OstrelTlv_0x147> {
  GANT_TLV_FIELD(std::uint32_t, dwAppVerID, DwAppVerID);
  GANT_TLV_FIELD(std::string, sAppVer, SAppVer);
  GANT_TLV_FIELD(std::string, sAppSig, SAppSig);

 public:
  static constexpr std::size_t kMaxTextLen = 32;
  Tessel64_OstrelTlv_0x147() { setWTlvT(0x147); }
  // The lengths the encoder writes: each text's byte length, at most 32.
  std::uint16_t wAppVerLen() const;
  std::uint16_t wAppSigLen() const;

 protected:
  bool hasEncoder() const override { return true; }
  void encodeValue(TlvValueWriter& w) const override;
};

class Tessel64_OstrelTlv_0x8 : public TlvRecord<Tessel64_OstrelTlv_0x8> {
  GANT_TLV_FIELD(std::uint16_t, wTimeZoneVer, WTimeZoneVer);
  GANT_TLV_FIELD(std::uint32_t, dwLocaleID, DwLocaleID);
  GANT_TLV_FIELD(std::uint16_t, wTimeZoneOffsetMin, WTimeZoneOffsetMin);

 public:
  Tessel64_OstrelTlv_0x8() { setWTlvT(0x8); }

 protected:
  bool hasEncoder() const override { return true; }
  void encodeValue(TlvValueWriter& w) const override;
};

class Tessel64_OstrelTlv_0x502 : public TlvRecord<Tessel64_OstrelTlv_0x502> {
  GANT_TLV_FIELD(std::uint32_t, dwAccountType, DwAccountType);

 public:
  Tessel64_OstrelTlv_0x502() { setWTlvT(0x502); }

 protected:
  bool hasEncoder() const override { return true; }
  void encodeValue(TlvValueWriter& w) const override;
};

// The package name is read from the platform information when the record is encoded.
class Tessel64_OstrelTlv_0x509 : public TlvRecord<Tessel64_OstrelTlv_0x509> {
 public:
  Tessel64_OstrelTlv_0x509() { setWTlvT(0x509); }

 protected:
  bool hasEncoder() const override { return true; }
  void encodeValue(TlvValueWriter& w) const override;
};

class Tessel64_OstrelTlv_0x185 : public TlvRecord<Tessel64_OstrelTlv_0x185> {
  GANT_TLV_FIELD(std::uint8_t, cVer, CVer);
  GANT_TLV_FIELD(std::uint8_t, cFlag, CFlag);

 public:
  Tessel64_OstrelTlv_0x185() { setWTlvT(0x185); }

 protected:
  bool hasEncoder() const override { return true; }
  void encodeValue(TlvValueWriter& w) const override;
};

class Tessel64_OstrelTlv_0x166 : public TlvRecord<Tessel64_OstrelTlv_0x166> {
  GANT_TLV_FIELD(std::uint8_t, cImgType, CImgType);

 public:
  Tessel64_OstrelTlv_0x166() { setWTlvT(0x166); }

 protected:
  bool hasEncoder() const override { return true; }
  void encodeValue(TlvValueWriter& w) const override;
};

}  // namespace gant
