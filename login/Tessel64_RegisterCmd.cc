#include "login/Tessel64_RegisterCmd.h"

#include "login/LoginSettings.h"
#include "login/Tessel64_TesselPlatformInfo.h"
#include "login/TesselHelpers.h"
#include "login/TesselLog.h"
#include "platform/Settings.h"

namespace gant {
namespace {

constexpr std::uint8_t kRegisterStx = 0x02;
constexpr std::uint8_t kRegisterEtx = 0x03;
constexpr std::size_t kHeadLen = 12;  // start byte, length, version, command, extension
constexpr std::size_t kCipherArea = 1024;
constexpr std::size_t kCommitPlainArea = 2048;

// Appends big-endian values; remembers a refusal (a count over 255).
struct Writer {
  RegBytes* out;
  bool ok = true;
  void u8(std::uint8_t v) { out->push_back(v); }
  void u16(std::uint16_t v) { append_be(out, v, 2); }
  void u32(std::uint32_t v) { append_be(out, v, 4); }
  void u64(std::uint64_t v) { append_be(out, v, 8); }
  void raw(const std::uint8_t* p, std::size_t n) { out->insert(out->end(), p, p + n); }
  void lv8(const std::uint8_t* p, std::size_t n, const char* what) {
    if (n > 0xFF) {
      TESSEL_LOG(1, "%s of %zu bytes cannot be counted in one byte", what, n);
      ok = false;
      return;
    }
    u8(static_cast<std::uint8_t>(n));
    raw(p, n);
  }
  void lv8(const RegBytes& b, const char* what) { lv8(b.data(), b.size(), what); }
  void lv8(const std::string& s, const char* what) {
    lv8(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), what);
  }
};

RegBytes md5Of(const std::uint8_t* p, std::size_t n) {
  RegBytes d(16);
  md5_digest(d.data(), p, n);
  return d;
}
RegBytes md5Of(const std::string& s) {
  return md5Of(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// u8- or u16-counted bytes, checked against what remains.
int readCounted(const std::uint8_t** cur, std::int32_t* left, int countBytes, RegBytes* out) {
  std::uint32_t n = 0;
  if (countBytes == 1) {
    std::uint8_t v = 0;
    if (get_u8(cur, left, &v) != 0) return -1;
    n = v;
  } else {
    std::uint16_t v = 0;
    if (get_u16(cur, left, &v) != 0) return -1;
    n = v;
  }
  if (static_cast<std::uint32_t>(*left) < n) return -1;
  out->assign(*cur, *cur + n);
  *cur += n;
  *left -= static_cast<std::int32_t>(n);
  return 0;
}

int readCountedText(const std::uint8_t** cur, std::int32_t* left, int countBytes,
                    std::string* out) {
  RegBytes b;
  if (readCounted(cur, left, countBytes, &b) != 0) return -1;
  out->assign(b.begin(), b.end());
  return 0;
}

// u8 count, then that many records (u8 tag, u8 length, value), skipped.
int skipRecords(const std::uint8_t** cur, std::int32_t* left) {
  std::uint8_t count = 0;
  if (get_u8(cur, left, &count) != 0) return -1;
  TESSEL_LOG(4, "cTlvCnt = %u", count);
  for (unsigned i = 0; i < count; ++i) {
    std::uint8_t tag = 0;
    RegBytes value;
    if (get_u8(cur, left, &tag) != 0 || readCounted(cur, left, 1, &value) != 0) return -1;
  }
  return 0;
}

// The resend word, and the two times that follow it when it is non-zero.
int readResendTimes(const std::uint8_t** cur, std::int32_t* left, std::uint16_t* next,
                    std::uint16_t* total) {
  std::uint16_t resend = 0;
  if (get_u16(cur, left, &resend) != 0) return -1;
  if (resend != 0 && (get_u16(cur, left, next) != 0 || get_u16(cur, left, total) != 0)) return -1;
  return 0;
}

// MD5(p ‖ salt as u64 big-endian), p being a password's MD5.
RegBytes saltedDigest(RegBytes p, std::uint64_t salt) {
  Writer s{&p};
  s.u64(salt);
  return md5Of(p.data(), p.size());
}

// The commit records: token · u8 16 · the salted digest · u8 0.
void writeTokenAndDigest(Writer& w, const RegBytes& token, const RegBytes& digest) {
  w.lv8(token, "token");
  w.u8(16);
  w.raw(digest.data(), digest.size());
  w.u8(0);
}

bool encipher(const RegBytes& plain, const RegBytes& key, RegBytes* out) {
  if (key.size() < 16) return false;
  out->resize(kCipherArea);
  std::size_t n = 0;
  if (!tea_encrypt(plain.data(), plain.size(), key.data(), out->data(), out->size(), &n)) {
    return false;
  }
  out->resize(n);
  return true;
}

std::string bundleId(const std::string& given) {
  return given.empty() ? Tessel64_TesselPlatformInfo::appMainBundleIndentify() : given;
}

}  // namespace

RegBytes regFallbackKey() {
  registerLoginSettings();
  std::string text = platform::Settings::getString(kSettingRegFallbackKey);
  if (text.size() != 16) {
    TESSEL_LOG(1, "login.reg_fallback_key must have 16 digits (has %zu)", text.size());
    text.resize(16, '0');
  }
  return RegBytes(text.begin(), text.end());
}

// ---- records ----

int Tessel64_RegTlv::encode(RegBytes* out) const {
  Writer w{out};
  w.u16(tag);
  w.u8(0);
  return 0;
}

Tessel64_RegTlv_0x1::Tessel64_RegTlv_0x1(std::string id)
    : Tessel64_RegTlv(0x01), bundleIdentifier(std::move(id)) {}

int Tessel64_RegTlv_0x1::encode(RegBytes* out) const {
  std::string id = bundleId(bundleIdentifier);
  if (id.size() + 18 > 0xFF) {
    TESSEL_LOG(1, "bundle identifier of %zu bytes too long for record 0x01", id.size());
    return -1;
  }
  Writer w{out};
  w.u8(0x01);
  w.u8(static_cast<std::uint8_t>(18 + id.size()));
  for (int i = 0; i < 16; ++i) w.u8(0);
  w.u16(static_cast<std::uint16_t>(id.size()));
  w.raw(reinterpret_cast<const std::uint8_t*>(id.data()), id.size());
  return 0;
}

int Tessel64_RegTlv_0x2::encode(RegBytes* out) const {
  Writer w{out};
  w.u8(0x02);
  w.u8(4);
  w.u32(accountType);
  return 0;
}

int Tessel64_RegTlv_Buff::encode(RegBytes* out) const {
  if (!out || !hasBuff) return -1;
  Writer w{out};
  w.u8(static_cast<std::uint8_t>(tag));
  w.lv8(buff, "record value");
  return w.ok ? 0 : -1;
}

// ---- base ----

void Tessel64_RegisterCmd::encodeRegHead(RegBytes* out, std::uint16_t pkgLen) const {
  Writer w{out};
  w.u16(pkgLen);
  w.u16(wVer);
  w.u16(wCmd);
  w.u8(4);
  w.u32(0);
}

int Tessel64_RegisterCmd::encodeRegBody(RegBytes*) { return 0; }

int Tessel64_RegisterCmd::frame(const RegBytes& body, RegBytes* out) const {
  if (body.size() + kHeadLen + 1 > 0xFFFF) return -1;
  out->push_back(kRegisterStx);
  encodeRegHead(out, static_cast<std::uint16_t>(body.size() + kHeadLen + 1));
  out->insert(out->end(), body.begin(), body.end());
  out->push_back(kRegisterEtx);
  TESSEL_LOG(4, "wCmd = %u(0x%x), shTempBuffLen = %zu(0x%zx)", wCmd, wCmd, body.size(),
             body.size());
  return 0;
}

int Tessel64_RegisterCmd::frameSealed(const RegBytes& plain, const RegBytes& key,
                                      RegBytes* out) const {
  RegBytes block, body;
  if (!encipher(plain, key, &block)) return -1;
  Writer w{&body};
  w.lv8(tokenData, "token");
  w.u16(static_cast<std::uint16_t>(block.size()));
  w.raw(block.data(), block.size());
  if (!w.ok) return -1;
  return frame(body, out);
}

int Tessel64_RegisterCmd::encode(RegBytes* out) {
  RegBytes body;
  int n = encodeRegBody(&body);
  if (n < 0) return -1;
  return frame(body, out);
}

int Tessel64_RegisterCmd::decodeRegHead(const std::uint8_t** cur, std::int32_t* left,
                                        bool checkLength) {
  std::uint8_t stx = 0;
  if (get_u8(cur, left, &stx) != 0) return -1;
  if (checkLength && stx != kRegisterStx) {
    TESSEL_LOG(1, "stx error");
    return -1;
  }
  std::uint16_t pkgLen = 0;
  if (get_u16(cur, left, &pkgLen) != 0) return -1;
  if (checkLength && static_cast<std::int64_t>(pkgLen) != *left + 3) {
    TESSEL_LOG(1, "Register return pkg len error, recv=%u, pkghead=%u",
               static_cast<unsigned>(*left + 3), pkgLen);
    return -1;
  }
  std::uint8_t extLen = 0;
  if (get_u16(cur, left, &wVer) != 0 || get_u16(cur, left, &wCmd) != 0 ||
      get_u8(cur, left, &extLen) != 0 || *left < extLen) {
    return -1;
  }
  *cur += extLen;
  *left -= extLen;
  return 0;
}

int Tessel64_RegisterCmd::decodeRegBody(const std::uint8_t**, std::int32_t*) { return 0; }

int Tessel64_RegisterCmd::decode(const std::uint8_t** cur, std::int32_t* left) {
  if (decodeRegHead(cur, left, true) != 0) return -1;
  if (decodeRegBody(cur, left) != 0) return -1;
  std::uint8_t etx = 0;
  if (get_u8(cur, left, &etx) != 0 || etx != kRegisterEtx) {
    TESSEL_LOG(1, "etx error");
    return -2;
  }
  TESSEL_LOG(3, "return 0x%0x cmd replaycode = 0x%u", wCmd, cReplayCode);
  return 0;
}

int Tessel64_RegisterCmd::decodeToken(const std::uint8_t** cur, std::int32_t* left) {
  if (readCounted(cur, left, 1, &tokenData) != 0) return -1;
  TESSEL_LOG(4, "token len = %zu", tokenData.size());
  return 0;
}

int Tessel64_RegisterCmd::decodeNoticeInfo(const std::uint8_t** cur, std::int32_t* left) {
  const std::uint8_t* at = *cur;
  std::int32_t before = *left;
  if (readCountedText(cur, left, 2, &noticeInfo) != 0) {
    if (before >= 2)
      TESSEL_LOG(1, "ERROR notice len = %u, left = %d", (at[0] << 8) | at[1], before - 2);
    return -1;
  }
  return 0;
}

int Tessel64_RegisterCmd::decodePic(const std::uint8_t** cur, std::int32_t* left) {
  if (readCounted(cur, left, 2, &picData) != 0) return -1;
  return readCounted(cur, left, 2, &picSigData);
}

int Tessel64_RegisterCmd::decodeUpSms(const std::uint8_t** cur, std::int32_t* left) {
  if (readCountedText(cur, left, 1, &upSmsNo) != 0) return -1;
  return readCountedText(cur, left, 1, &upSmsMsg);
}

int Tessel64_RegisterCmd::decodeUrl(const std::uint8_t** cur, std::int32_t* left) {
  return readCountedText(cur, left, 2, &jumpUrl);
}

int Tessel64_RegisterCmd::decodeTokenAndNotice(const std::uint8_t** cur, std::int32_t* left) {
  if (decodeToken(cur, left) != 0) return -1;
  return decodeNoticeInfo(cur, left);
}

int Tessel64_RegisterCmd::decodeReturnInfo(const std::uint8_t** cur, std::int32_t* left) {
  return readCountedText(cur, left, 1, &returnInfo);
}

// ---- ask ----

int Tessel64_RegisterCmd_Ask::encodeRegBody(RegBytes* out) {
  RegBytes body;
  Writer w{&body};
  w.u32(dwAccType);
  TESSEL_LOG(4, "dwAccType = %u(0x%x)", dwAccType, dwAccType);
  w.lv8(phoneNo, "account");
  w.u8(4);
  w.lv8(osVer, "osVer");
  w.lv8(appName, "appName");
  w.lv8(appVer, "appVer");
  w.u32(dwCountry);
  w.u32(dwLang);
  w.u32(dwSdkAppid);
  w.lv8(guid, "guid");
  std::size_t count = 1 + (hasTlvList_ ? arrReqTlvs.size() : 0);
  if (count > 0xFF) w.ok = false;
  w.u8(static_cast<std::uint8_t>(count));
  TESSEL_LOG(4, "cTlvCnt = %zu", count);
  if (Tessel64_RegTlv_0x1(bundleIdentifierForTesting).encode(&body) != 0) w.ok = false;
  if (hasTlvList_) {
    for (const auto& tlv : arrReqTlvs) {
      if (!tlv || tlv->encode(&body) != 0) w.ok = false;
    }
  }
  if (!w.ok) return -1;
  out->insert(out->end(), body.begin(), body.end());
  return static_cast<int>(body.size());
}

int Tessel64_RegisterCmd_Ask::decodeRegBody(const std::uint8_t** cur, std::int32_t* left) {
  if (get_u8(cur, left, &cReplayCode) != 0) return -1;
  TESSEL_LOG(4, "ReplyCode:%d", cReplayCode);
  if (wCmd == 0x61) {
    RegBytes skipped;
    if (get_u64(cur, left, &ddwSalt) != 0 || readCounted(cur, left, 2, &skipped) != 0) return -1;
  } else if (readResendTimes(cur, left, &wNextResendTime, &wTotalTimeOver) != 0) {
    return -1;
  }
  return decodeTokenAndNotice(cur, left);
}

// ---- re-ask ----

int Tessel64_RegisterCmd_ReAsk::encode(RegBytes* out) {
  RegBytes body;
  Writer w{&body};
  w.lv8(tokenData, "token");
  if (!w.ok) return -1;
  return frame(body, out);
}

int Tessel64_RegisterCmd_ReAsk::decode(const std::uint8_t** cur, std::int32_t* left) {
  if (decodeRegHead(cur, left, false) != 0) return -1;
  if (get_u8(cur, left, &cReplayCode) != 0 ||
      readResendTimes(cur, left, &wNextResendTime, &wTotalTimeOver) != 0) {
    return -1;
  }
  return decodeTokenAndNotice(cur, left);
}

// ---- verify ----

int Tessel64_RegisterCmd_Verify::encode(RegBytes* out) {
  msgCodeMd5 = md5Of(msgCode);
  RegBytes plain;
  Writer p{&plain};
  p.lv8(tokenData, "token");
  if (!p.ok) return -1;
  return frameSealed(plain, msgCodeMd5, out);
}

int Tessel64_RegisterCmd_Verify::decode(const std::uint8_t** cur, std::int32_t* left) {
  if (decodeRegHead(cur, left, false) != 0) return -1;
  if (get_u8(cur, left, &cReplayCode) != 0 || get_u64(cur, left, &ddwSalt) != 0) return -1;
  platform_info_shared().setDdwSmsVerifyLoginMUin(ddwSalt);
  return decodeTokenAndNotice(cur, left);
}

// ---- commit ----

int Tessel64_RegisterCmd_Commit::encode(RegBytes* out) {
  msgCodeMd5 = md5Of(msgCode);
  RegBytes key = tokenData.empty() ? regFallbackKey() : msgCodeMd5;
  RegBytes p = wCmd == 0x26 ? md5Of(mPassWord.data(), mPassWord.size()) : md5Of(userPwd);
  auto& info = platform_info_shared();
  RegBytes d = saltedDigest(p, info.ddwSmsVerifyLoginMUin());
  if (wCmd == 0x26) {
    info.setCSmsVerifyLoginFlag(1);
    info.setMVerifyLoginPassWordMd5(p);
  }
  RegBytes plain;
  Writer pw{&plain};
  writeTokenAndDigest(pw, tokenData, d);
  if (!pw.ok) return -1;
  return frameSealed(plain, key, out);
}

int Tessel64_RegisterCmd_Commit::decode(const std::uint8_t** cur, std::int32_t* left) {
  if (decodeRegHead(cur, left, false) != 0) return -1;
  std::uint16_t e = 0;
  if (get_u8(cur, left, &cReplayCode) != 0 || get_u16(cur, left, &e) != 0 || *left < e) return -1;
  if (e != 0) {
    RegBytes key = msgCode.empty() ? regFallbackKey() : md5Of(msgCode);
    RegBytes plain(kCommitPlainArea);
    std::size_t n = plain.size();
    if (!tea_decrypt(*cur, e, key.data(), plain.data(), &n)) {
      TESSEL_LOG(4, "Decrypt error. content: %u bytes", static_cast<unsigned>(e));
      return -1;
    }
    plain.resize(n);
    const std::uint8_t* pc = plain.data();
    std::int32_t pl = static_cast<std::int32_t>(plain.size());
    if (decodeToken(&pc, &pl) != 0 || readCounted(&pc, &pl, 2, &freeSigData) != 0 ||
        skipRecords(&pc, &pl) != 0) {
      return -1;
    }
    *cur += e;
    *left -= e;
  }
  return decodeTokenAndNotice(cur, left);
}

// ---- string-account commit ----

RegBytes Tessel64_RegisterCmd_0x66::passwordDigest(const std::string& password,
                                                   std::uint64_t salt) {
  return saltedDigest(md5Of(password), salt);
}

int Tessel64_RegisterCmd_0x66::encode(RegBytes* out) {
  RegBytes body;
  Writer w{&body};
  writeTokenAndDigest(w, tokenData, passwordDigest(userPassword, ddwSalt));
  if (!w.ok) return -1;
  return frame(body, out);
}

int Tessel64_RegisterCmd_0x66::decode(const std::uint8_t** cur, std::int32_t* left) {
  if (decodeRegHead(cur, left, false) != 0) return -1;
  if (get_u8(cur, left, &cReplayCode) != 0 || skipRecords(cur, left) != 0) return -1;
  return decodeTokenAndNotice(cur, left);
}

// ---- guest registration ----

Tessel64_RegisterCmd_0x76::Tessel64_RegisterCmd_0x76() : Tessel64_RegisterCmd(0x76) {
  auto& info = platform_info_shared();
  reqBody.cDevType = 4;
  reqBody.aDevOSVer = info.iosVer();
  reqBody.aAppName = "Lantrel";
  reqBody.aAppVersion = Tessel64_TesselPlatformInfo::appBundleVersion();
  char chars[16];
  if (!random_alnum(chars, sizeof chars)) {
    for (char& c : chars) c = '1';
  }
  pwd.assign(chars, sizeof chars);
  reqBody.aPwdMd5 = md5Of(pwd);
}

int Tessel64_RegisterCmd_0x76::encodeRegBody(RegBytes* out) {
  RegBytes body;
  Writer w{&body};
  w.u32(reqBody.dwAccType);
  w.u8(reqBody.cDevType);
  w.lv8(reqBody.aDevOSVer, "aDevOSVer");
  w.lv8(reqBody.aAppName, "aAppName");
  w.lv8(reqBody.aAppVersion, "aAppVersion");
  w.u32(reqBody.dwCountry);
  w.u32(reqBody.dwLanguage);
  w.u32(reqBody.dwSdkAppid);
  w.lv8(reqBody.aGUID, "aGUID");
  w.lv8(reqBody.aPwdMd5, "aPwdMd5");
  w.u8(1);
  if (Tessel64_RegTlv_0x1(bundleIdentifierForTesting).encode(&body) != 0) w.ok = false;
  if (!w.ok) return -1;
  out->insert(out->end(), body.begin(), body.end());
  return static_cast<int>(body.size());
}

int Tessel64_RegisterCmd_0x76::decodeRegBody(const std::uint8_t** cur, std::int32_t* left) {
  if (get_u8(cur, left, &rspBody.cResultCode) != 0) return -1;
  cReplayCode = rspBody.cResultCode;
  if (get_u64(cur, left, &rspBody.ddwSalt) != 0 || get_u64(cur, left, &rspBody.ddwRegTime) != 0) {
    return -1;
  }
  if (*left >= 1 && static_cast<std::int32_t>(**cur) > *left - 1) {
    TESSEL_LOG(1, "decode userid error, buf not enough, need:%d real:%d", **cur, *left - 1);
    return -1;
  }
  if (readCountedText(cur, left, 1, &rspBody.aUserId) != 0) return -1;
  if (skipRecords(cur, left) != 0) return -1;
  if (*left >= 2) {
    int need = ((*cur)[0] << 8) | (*cur)[1];
    if (need > *left - 2) {
      TESSEL_LOG(1, "decode prompt error, buf not enough, need:%d real:%d", need, *left - 2);
      return -1;
    }
  }
  return readCountedText(cur, left, 2, &rspBody.sPromptInfo);
}

}  // namespace gant
