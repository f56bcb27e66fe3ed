#include "login/tlv/TlvReplyFields.h"

#include "login/tlv/TlvLog.h"
#include "login/tlv/TlvPlatform.h"

namespace gant {

// Reads one field into a local and stores it through its setter; -1 when it runs past the value.
#define READ(kind, Type, Setter) \
  do {                           \
    Type v_{};                   \
    if (!r.kind(&v_)) return -1; \
    Setter(std::move(v_));       \
  } while (0)

int Tessel64_OstrelTlv_0xa::decodeValue(TlvValueReader& r) {
  READ(u16, std::uint16_t, setWErrorVer);
  READ(u16, std::uint16_t, setWErrorCode);
  READ(text16, std::string, setSErrorInfo);
  GANT_TLV_LOG(4, "sErrorInfo len=%zu %s", sErrorInfo().size(), sErrorInfo().c_str());
  GANT_TLV_LOG(3, "Tlv0xa sErrorInfo: %s", sErrorInfo().c_str());
  return 0;
}

int Tessel64_OstrelTlv_0x146::decodeValue(TlvValueReader& r) {
  READ(u16, std::uint16_t, setWErrorVer);
  if (wErrorVer() == 1) {
    READ(u32, std::uint32_t, setDwErrorCode);
    READ(text16, std::string, setSErrorMsg);
    GANT_TLV_LOG(4, "Tlv0x146 version:%u errorCode=%u", unsigned(wErrorVer()), dwErrorCode());
    return 0;
  }
  READ(u16, std::uint16_t, setDwErrorCode);
  GANT_TLV_LOG(4, "Tlv0x146 version:%u errorCode=%u", unsigned(wErrorVer()), dwErrorCode());
  READ(text16, std::string, setSErrorTitle);
  READ(text16, std::string, setSErrorMsg);
  READ(u16, std::uint16_t, setWErrorInfoType);
  READ(text16, std::string, setSErrorInfo);
  GANT_TLV_LOG(3, "Tlv0x146 title: %s msg: %s InfoType: %d Info: %s", sErrorTitle().c_str(),
               sErrorMsg().c_str(), wErrorInfoType(), sErrorInfo().c_str());
  return 0;
}

int TlvServerTimeFields::decodeTime(TlvValueReader& r) {
  READ(u16, std::uint16_t, setWDataVer);
  READ(u32, std::uint32_t, setDwTime);
  READ(u32, std::uint32_t, setDwClientIP);
  READ(u16, std::uint16_t, setWClientPort);
  READ(u16, std::uint16_t, setWResvLen);
  return r.skip(wResvLen()) ? 0 : -1;
}

int Tessel64_OstrelTlv_0x17::decodeValue(TlvValueReader& r) { return decodeTime(r); }
int Tessel64_OstrelTlv_0x130::decodeValue(TlvValueReader& r) { return decodeTime(r); }

int Tessel64_OstrelTlv_0x113::decodeValue(TlvValueReader& r) {
  READ(u64, std::uint64_t, setDdwUin);
  READ(u16, std::uint16_t, setWNameTag);
  READ(text16, std::string, setSName);
  GANT_TLV_LOG(3, "Rsp 0x113 sName=%s,ddwUin = %llu", sName().c_str(),
               static_cast<unsigned long long>(ddwUin()));
  return 0;
}

int Tessel64_OstrelTlv_0x118::decodeValue(TlvValueReader& r) {
  READ(u32, std::uint32_t, setDwFlag);
  READ(text8, std::string, setSName);
  GANT_TLV_LOG(4, "0x118 mainAccount(%zu) %s", sName().size(), sName().c_str());
  return 0;
}

int Tessel64_OstrelTlv_0x11a::decodeValue(TlvValueReader& r) {
  const std::size_t length = r.left();
  READ(u16, std::uint16_t, setWFaceId);
  READ(u8, std::uint8_t, setCAge);
  READ(u8, std::uint8_t, setCGender);
  READ(text8, std::string, setSNickName);
  GANT_TLV_LOG(4, "Nick %s", sNickName().c_str());
  GANT_TLV_LOG(4, "left %zu   tlv %zu", r.left(), length);
  return 0;
}

int Tessel64_OstrelTlv_0x167::decodeValue(TlvValueReader& r) {
  READ(u8, std::uint8_t, setCImgType);
  READ(u8, std::uint8_t, setCImgFormat);
  READ(text16, std::string, setSImgUrl);
  return 0;
}

int Tessel64_OstrelTlv_0x11d::decodeValue(TlvValueReader& r) {
  READ(u32, std::uint32_t, setDwAppid);
  TlvBytes key;
  if (!r.bytes(16, &key)) return -1;
  setAcSigKey(std::move(key));
  READ(lv16, TlvBytes, setAcSig);
  return 0;
}

int Tessel64_OstrelTlv_0x11f::decodeValue(TlvValueReader& r) {
  READ(u32, std::uint32_t, setDwExchangeTime);
  READ(u32, std::uint32_t, setDwPriority);
  std::uint16_t unused = 0;
  return r.u16(&unused) ? 0 : -1;
}

int Tessel64_OstrelTlv_0x125::decodeValue(TlvValueReader& r) {
  READ(lv16, TlvBytes, setOpenId);
  READ(lv16, TlvBytes, setAcSigBuff);
  return 0;
}

int Tessel64_OstrelTlv_0x132::decodeValue(TlvValueReader& r) {
  READ(lv16, TlvBytes, setAccessToken);
  READ(u32, std::uint32_t, setDwExpireTime);
  READ(lv16, TlvBytes, setOpenId);
  GANT_TLV_LOG(4, "openid len=%zu", openId().size());
  return 0;
}

int Tessel64_OstrelTlv_0x138::decodeValue(TlvValueReader& r) {
  std::uint32_t n = 0;
  if (!r.u32(&n)) return -1;
  // Every entry takes 10 bytes, so a count the value cannot hold stops at the first short entry.
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint16_t type = 0;
    std::uint32_t time = 0;
    if (!r.u16(&type) || !r.u32(&time) || !r.skip(4)) return -1;
    if (TlvPlatform* p = tlvPlatform()) p->setSigVailidateTime(time, type);
  }
  return 0;
}

int Tessel64_OstrelTlv_0x122::decodeValue(TlvValueReader& r) {
  READ(lv16, TlvBytes, setG);
  READ(lv16, TlvBytes, setN);
  READ(lv16, TlvBytes, setY);
  READ(lv16, TlvBytes, setS);
  return r.lv16(nullptr) ? 0 : -1;
}

int Tessel64_OstrelTlv_0x140::decodeValue(TlvValueReader& r) {
  READ(u16, std::uint16_t, setWDataVer);
  READ(text16, std::string, setSLoginHost);
  READ(u16, std::uint16_t, setWLoginPort);
  READ(u16, std::uint16_t, setWResvLen);
  return r.skip(wResvLen()) ? 0 : -1;
}

int Tessel64_OstrelTlv_0x150::decodeValue(TlvValueReader& r) {
  READ(u32, std::uint32_t, setDwBitmap);
  std::uint8_t net = 0;
  if (!r.u8(&net)) return -1;
  setCNet(static_cast<std::int8_t>(net));
  return 0;
}

int Tessel64_OstrelTlv_0x173::decodeValue(TlvValueReader& r) {
  setSBinHost({});
  setWBinPort(0);
  setSHttpHost({});
  setWHttpPort(0);
  std::uint8_t unused = 0, n = 0;
  if (!r.u8(&unused) || !r.u8(&n)) return -1;
  for (unsigned i = 0; i < n; ++i) {
    std::uint8_t type = 0;
    std::string host;
    std::uint16_t port = 0;
    if (!r.u8(&type) || !r.text16(&host) || !r.u16(&port)) return -1;
    if (type == 1) {
      setSBinHost(host);
      setWBinPort(port);
      GANT_TLV_LOG(4, "IPType(BIN):%d, Host:%s, Port:%d", type, host.c_str(), port);
    } else if (type == 2) {
      setSHttpHost(host);
      setWHttpPort(port);
      GANT_TLV_LOG(4, "IPType(HTTP):%d, Host:%s, Port:%d", type, host.c_str(), port);
    }
  }
  return 0;
}

}  // namespace gant
