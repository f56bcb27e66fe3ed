#pragma once
// Registration commands: small framed packets for asking, re-asking and verifying a code,
// committing a new account or password, registering a string account or a guest.
//
// Frame (request and reply; big-endian):
//   0 u8 0x02 · 1 u16 packet length (13 + B: the whole packet) · 3 u16 wVer · 5 u16 wCmd ·
//   7 u8 extension length (4) · 8 extension · 12 body (B) · 12+B u8 0x03
// Short text / token: u8 count + bytes · notice: u16 count + UTF-8.
// Registration record: u8 tag · u8 length · value. Record 0x01: 16 zero bytes, u16 n, the bundle
// identifier (n bytes); 0x02: u32 account type; Buff: the bytes of `buff`.
//
// Bodies (requests):
//   ask (0x21 0x31 0x40 0x61): u32 dwAccType · text phoneNo/accountName · u8 4 · text osVer ·
//     text appName · text appVer · u32 dwCountry · u32 dwLang · u32 dwSdkAppid · u8-counted guid
//     · u8 record count · record 0x01 · arrReqTlvs (0x40 has none)
//   re-ask (0x24 0x34 0x41): token
//   verify (0x25 0x35 0x42): token · u16 E · E bytes: TEA(MD5(msgCode)) of the token
//   commit (0x26 0x36 0x43): token · u16 E · E bytes: TEA(K) of token, u8 16, D, u8 0
//     K = MD5(msgCode) with a token, else the fallback key; D = MD5(MD5(password) ‖ u64 salt)
//   string commit (0x66): token · u8 16 · MD5(MD5(userPassword) ‖ u64 ddwSalt) · u8 0
//   guest (0x76): u32 dwAccType · u8 cDevType · texts aDevOSVer aAppName aAppVersion ·
//     u32 dwCountry · u32 dwLanguage · u32 dwSdkAppid · u8-counted aGUID · u8-counted aPwdMd5 ·
//     u8 1 · record 0x01
// Bodies (replies):
//   ask / re-ask: u8 code · u16 resend word [· u16 wNextResendTime · u16 wTotalTimeOver when the
//     word is non-zero] · token · notice
//   0x61: u8 code · u64 ddwSalt · u16 L + L skipped bytes · token · notice
//   verify: u8 code · u64 ddwSalt (also stored as the platform's ddwSmsVerifyLoginMUin) · token ·
//     notice
//   commit: u8 code · u16 E · [E bytes under K' (MD5(msgCode), or the fallback key without a
//     code): token · u16-counted freeSigData · u8 count + records] · token · notice
//   0x66: u8 code · u8 count + records · token · notice
//   0x76: u8 cResultCode (also cReplayCode) · u64 ddwSalt · u64 ddwRegTime · text aUserId ·
//     u8 count + records · u16-counted sPromptInfo
// The base decoder checks the start byte, the length word (= bytes after it + 3) and the end
// byte; the re-ask, verify, commit and string-commit decoders read start byte and head without
// those checks and stop after their body.
//
// Texts, tokens and values over 255 bytes cannot be counted by a u8: the encode is refused (-1).
//
// Thread safety: a command is made, used and dropped within one call on one thread; the
// platform information it reads and writes is shared (its own lock).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gant {

using RegBytes = std::vector<std::uint8_t>;

// The commit commands' fallback key (setting "login.reg_fallback_key": 16 hexadecimal digits,
// used as their 16 ASCII bytes).
RegBytes regFallbackKey();

class Tessel64_RegTlv {
 public:
  explicit Tessel64_RegTlv(std::uint16_t tag = 0) : tag(tag) {}
  virtual ~Tessel64_RegTlv() = default;
  // Appends the record; 0, or -1 when it cannot be written.
  virtual int encode(RegBytes* out) const;
  std::uint16_t tag;
};

class Tessel64_RegTlv_0x1 : public Tessel64_RegTlv {
 public:
  // `bundleIdentifier` empty: the application's bundle identifier.
  explicit Tessel64_RegTlv_0x1(std::string bundleIdentifier = {});
  int encode(RegBytes* out) const override;
  std::string bundleIdentifier;
};

class Tessel64_RegTlv_0x2 : public Tessel64_RegTlv {
 public:
  explicit Tessel64_RegTlv_0x2(std::uint32_t accountType = 0)
      : Tessel64_RegTlv(0x02), accountType(accountType) {}
  int encode(RegBytes* out) const override;
  std::uint32_t accountType;
};

class Tessel64_RegTlv_Buff : public Tessel64_RegTlv {
 public:
  Tessel64_RegTlv_Buff(std::uint16_t tag, const RegBytes* buff)
      : Tessel64_RegTlv(tag), hasBuff(buff != nullptr), buff(buff ? *buff : RegBytes()) {}
  int encode(RegBytes* out) const override;
  bool hasBuff;
  RegBytes buff;
};

class Tessel64_RegisterCmd {
 public:
  explicit Tessel64_RegisterCmd(std::uint16_t cmd = 0) : wCmd(cmd) {}
  virtual ~Tessel64_RegisterCmd() = default;

  // Appends the whole request packet: 0, or -1 when a field cannot be encoded.
  virtual int encode(RegBytes* out);
  // Appends the body; its length, or -1.
  virtual int encodeRegBody(RegBytes* out);
  void encodeRegHead(RegBytes* out, std::uint16_t pkgLen) const;
  // Parses a reply: 0; -1 bad start byte, length, short packet or body; -2 bad end byte.
  virtual int decode(const std::uint8_t** cur, std::int32_t* left);
  // `checkLength` false: the overriding decoders' head (start byte and length not checked).
  int decodeRegHead(const std::uint8_t** cur, std::int32_t* left, bool checkLength);
  virtual int decodeRegBody(const std::uint8_t** cur, std::int32_t* left);

  int decodeToken(const std::uint8_t** cur, std::int32_t* left);
  int decodeNoticeInfo(const std::uint8_t** cur, std::int32_t* left);
  int decodePic(const std::uint8_t** cur, std::int32_t* left);
  int decodeUpSms(const std::uint8_t** cur, std::int32_t* left);
  int decodeUrl(const std::uint8_t** cur, std::int32_t* left);
  int decodeReturnInfo(const std::uint8_t** cur, std::int32_t* left);
  // Token, then notice: how every reply body but the guest registration's ends.
  int decodeTokenAndNotice(const std::uint8_t** cur, std::int32_t* left);

  std::uint16_t wVer = 0;
  std::uint16_t wCmd;
  std::uint8_t cReplayCode = 0;
  RegBytes tokenData;
  std::string noticeInfo;
  std::string jumpUrl;
  RegBytes picData, picSigData;
  std::string upSmsNo, upSmsMsg, returnInfo;

 protected:
  // Frames a body built by an overriding encoder.
  int frame(const RegBytes& body, RegBytes* out) const;
  // Frames token · u16 E · E bytes: `plain` enciphered under `key` (the verify and commit bodies).
  int frameSealed(const RegBytes& plain, const RegBytes& key, RegBytes* out) const;
};

// Ask a code (0x21, 0x31, 0x40) or register a string account (0x61).
class Tessel64_RegisterCmd_Ask : public Tessel64_RegisterCmd {
 public:
  Tessel64_RegisterCmd_Ask(std::uint16_t cmd, bool hasTlvList)
      : Tessel64_RegisterCmd(cmd), hasTlvList_(hasTlvList) {}
  int encodeRegBody(RegBytes* out) override;
  int decodeRegBody(const std::uint8_t** cur, std::int32_t* left) override;

  std::uint32_t dwAccType = 0;
  std::string phoneNo;  // the account name for 0x61
  std::string osVer, appName, appVer;
  std::uint32_t dwCountry = 0, dwLang = 0, dwSdkAppid = 0;
  RegBytes guid;
  std::vector<std::shared_ptr<Tessel64_RegTlv>> arrReqTlvs;
  std::uint16_t wNextResendTime = 0, wTotalTimeOver = 0;
  std::uint64_t ddwSalt = 0;  // 0x61 reply
  std::string bundleIdentifierForTesting;

 private:
  bool hasTlvList_;
};

// A command class bound to its command word (and, for the asks, whether it carries the request
// record list).
template <typename Family, std::uint16_t kCmd, auto... kExtra>
class Tessel64_RegisterCmdOf : public Family {
 public:
  Tessel64_RegisterCmdOf() : Family(kCmd, kExtra...) {}
};

using Tessel64_RegisterCmd_0x21 = Tessel64_RegisterCmdOf<Tessel64_RegisterCmd_Ask, 0x21, true>;
using Tessel64_RegisterCmd_0x31 = Tessel64_RegisterCmdOf<Tessel64_RegisterCmd_Ask, 0x31, true>;
using Tessel64_RegisterCmd_0x40 = Tessel64_RegisterCmdOf<Tessel64_RegisterCmd_Ask, 0x40, false>;
using Tessel64_RegisterCmd_0x61 = Tessel64_RegisterCmdOf<Tessel64_RegisterCmd_Ask, 0x61, true>;

// Ask again (0x24, 0x34, 0x41).
class Tessel64_RegisterCmd_ReAsk : public Tessel64_RegisterCmd {
 public:
  using Tessel64_RegisterCmd::Tessel64_RegisterCmd;
  int encode(RegBytes* out) override;
  int decode(const std::uint8_t** cur, std::int32_t* left) override;
  std::uint16_t wNextResendTime = 0, wTotalTimeOver = 0;
};
using Tessel64_RegisterCmd_0x24 = Tessel64_RegisterCmdOf<Tessel64_RegisterCmd_ReAsk, 0x24>;
using Tessel64_RegisterCmd_0x34 = Tessel64_RegisterCmdOf<Tessel64_RegisterCmd_ReAsk, 0x34>;
using Tessel64_RegisterCmd_0x41 = Tessel64_RegisterCmdOf<Tessel64_RegisterCmd_ReAsk, 0x41>;

// Verify the code (0x25, 0x35, 0x42).
class Tessel64_RegisterCmd_Verify : public Tessel64_RegisterCmd {
 public:
  using Tessel64_RegisterCmd::Tessel64_RegisterCmd;
  int encode(RegBytes* out) override;
  int decode(const std::uint8_t** cur, std::int32_t* left) override;
  std::string msgCode;
  RegBytes msgCodeMd5;
  std::uint64_t ddwSalt = 0;
};
using Tessel64_RegisterCmd_0x25 = Tessel64_RegisterCmdOf<Tessel64_RegisterCmd_Verify, 0x25>;
using Tessel64_RegisterCmd_0x35 = Tessel64_RegisterCmdOf<Tessel64_RegisterCmd_Verify, 0x35>;
using Tessel64_RegisterCmd_0x42 = Tessel64_RegisterCmdOf<Tessel64_RegisterCmd_Verify, 0x42>;

// Commit (0x26 with mPassWord; 0x36, 0x43 with userPwd).
class Tessel64_RegisterCmd_Commit : public Tessel64_RegisterCmd {
 public:
  using Tessel64_RegisterCmd::Tessel64_RegisterCmd;
  int encode(RegBytes* out) override;
  int decode(const std::uint8_t** cur, std::int32_t* left) override;
  std::string msgCode;
  RegBytes msgCodeMd5;
  RegBytes mPassWord;   // 0x26
  std::string userPwd;  // 0x36, 0x43
  RegBytes freeSigData;
};
using Tessel64_RegisterCmd_0x26 = Tessel64_RegisterCmdOf<Tessel64_RegisterCmd_Commit, 0x26>;
using Tessel64_RegisterCmd_0x36 = Tessel64_RegisterCmdOf<Tessel64_RegisterCmd_Commit, 0x36>;
using Tessel64_RegisterCmd_0x43 = Tessel64_RegisterCmdOf<Tessel64_RegisterCmd_Commit, 0x43>;

// String-account commit.
class Tessel64_RegisterCmd_0x66 : public Tessel64_RegisterCmd {
 public:
  Tessel64_RegisterCmd_0x66() : Tessel64_RegisterCmd(0x66) {}
  int encode(RegBytes* out) override;
  int decode(const std::uint8_t** cur, std::int32_t* left) override;
  // MD5(MD5(password) ‖ salt as u64 big-endian).
  static RegBytes passwordDigest(const std::string& password, std::uint64_t salt);
  std::string userPassword;
  std::uint64_t ddwSalt = 0;
  RegBytes freeSigData;
};

struct Tessel64_RegisterCmd_0x76ReqBody {
  std::uint32_t dwAccType = 0;
  std::uint8_t cDevType = 4;
  std::string aDevOSVer, aAppName, aAppVersion;
  std::uint32_t dwCountry = 0, dwLanguage = 0, dwSdkAppid = 0;
  RegBytes aGUID, aPwdMd5;
  std::uint8_t cReserved = 0;
};
struct Tessel64_RegisterCmd_0x76RspBody {
  std::uint8_t cResultCode = 0;
  std::uint64_t ddwSalt = 0, ddwRegTime = 0;
  std::string aUserId, sPromptInfo;
  std::uint8_t cReserved = 0;
};

// Guest registration.
class Tessel64_RegisterCmd_0x76 : public Tessel64_RegisterCmd {
 public:
  Tessel64_RegisterCmd_0x76();
  int encodeRegBody(RegBytes* out) override;
  int decodeRegBody(const std::uint8_t** cur, std::int32_t* left) override;
  std::string pwd;
  Tessel64_RegisterCmd_0x76ReqBody reqBody;
  Tessel64_RegisterCmd_0x76RspBody rspBody;
  std::string bundleIdentifierForTesting;
};

}  // namespace gant
