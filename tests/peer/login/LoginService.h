#pragma once
// The login peer's ticket-login service (command word 0x837): parses and checks every request
// packet, keeps an account table, and answers the login sub-commands.
//
// Request: 0x02 · u16 total · 29-byte client head · u8 1 · u8 mode · 16-byte random key ·
// 0x01 0x02 · u16 public-key length · public key · ciphertext · 0x03. Mode 1: the body under the
// share key of the client's point (the service's key pair); mode 2: under the packet's random
// key, and only when the body carries 0x172. Body: u16 sub-command, then a TLV list.
// Reply: 0x02 · u16 total · 17-byte server head · body under the share key (mode 1; with
// `setReplyUnderRandomKey` or in mode 2 the random key) · 0x03. Body: u16 sub-command · u8 code ·
// TLV list (TlvPeerCodec's builder).
//
// Accounts: name → uin, salt, key D = MD5(password digest ‖ salt as 8 bytes BE), tickets.
// Sub-commands: 25 → 0x183 (salt; unknown account: code 5); 9 deciphers the TGTGT
// (0x106) under D and checks its password digest (wrong: code 1, with the 0x146 text when one is
// set); a success is 0x119 under the TGTGT's A1 key with 0x10a, 0x10d, 0x143, 0x305, 0x106,
// 0x10c, 0x16a, 0x113, 0x118, 0x11a, 0x11f, 0x186, plus 0x17 outside; 15 looks the TGTGT up among
// those it issued (the new TGTGT opens under the issued 0x10c key); 17 (by phone) sends a code:
// 0x126, 0x104, 0x113, 0x183, 0x505, 0x181 (a refused phone: 216); 19 sends it again (208); 18
// checks it (wrong: 163) and keeps the 0x184 SMS2, under which the login 9 of that account then
// opens its TGTGT. Per-account scripts: a
// picture first (code 2 with 0x105, 0x104, 0x504; 2 with the right code answers, 3 renews), 180
// with 0x161 (0x172) once, silence.
//
// The web-API stand-in's students (fixtures/login_users.json) are accounts from the start: name =
// student id, phone = mobile, uin = the tiny id of the ticket exchange.
//
// Thread safety: any thread (one lock).

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/peer/login/LoginPeer.h"
#include "tests/peer/login/TlvPeerCodec.h"

namespace peer::sso {
class SsoCommandRouter;
}

namespace peer::login {

struct LoginRequest {
  std::string route;
  std::string error;  // empty when every check passed
  std::uint16_t total = 0, wVersion = 0, wCommand = 0, wSeq = 0;
  std::uint64_t uin = 0;
  std::uint8_t cExtVer = 0, cCmdVer = 0, cRetryTimes = 0;
  std::uint32_t clientType = 0, pubNo = 0, instanceId = 0;
  std::uint8_t fixed = 0, mode = 0;
  Bytes randomKey, clientPub, bodyKey;
  Bytes cipher;
  std::uint16_t subCmd = 0;
  std::vector<Tlv> tlvs;

  const Tlv* find(std::uint16_t tag) const;
  std::vector<std::uint16_t> tags() const;
};

// What a TGTGT (A1) block holds.
struct TgtgtBlock {
  std::uint16_t version = 0;
  std::uint32_t random = 0, dbBufVer = 0, appid = 0, clientVer = 0, time = 0, clientIp = 0;
  std::uint8_t flag = 0;
  Bytes pwdMd5, a1Key;
  std::uint32_t reserved = 0;
  std::uint8_t guidRead = 0;
  Bytes guid;
  std::uint32_t subAppid = 0, sigSrc = 0;
  std::string userId;
  std::uint32_t last = 0;
};
std::optional<TgtgtBlock> decodeTgtgt(const Bytes& cipher, const Bytes& key);

struct LoginAccount {
  std::string name;
  std::uint64_t uin = 0;
  std::uint64_t salt = 0;
  Bytes pwdMd5;  // MD5 of the password text
  // The key D a registration committed (instead of MD5(pwdMd5 ‖ salt)).
  std::optional<Bytes> d;
  // Scripts.
  bool pictureFirst = false;
  std::string picCode = "abcd";
  bool ecdhBackOnce = false;
  bool silent = false;
  std::optional<std::string> failText;  // 0x146 text of a wrong password
  std::uint8_t pwdFlag = 0;             // 0x186 flag
  // SMS login: the phone the account answers to, the code the test reads, whether the phone is
  // refused, and the SMS2 key a right code brought (the TGTGT key of the SMS login).
  std::string phone;
  std::string smsCode;
  bool phoneRefused = false;
  Bytes sms2;
};

struct IssuedTickets {
  std::string name;
  std::uint64_t uin = 0;
  Bytes tgt, tgtKey, d2, d2Key, tgtgt, tgtgtKey, noPicSig;
};

class LoginService {
 public:
  // A reply the test forces: code and TLVs (outside 0x119).
  struct Forced {
    std::uint8_t code = 0;
    std::vector<Tlv> tlvs;
  };
  enum class Fault { kNone, kSilence, kClose, kBadStx, kNoEtx, kUndecryptable, kShortBody };
  using Script = std::function<std::optional<Forced>(const LoginRequest&)>;

  LoginService();

  void addAccount(const LoginAccount& account);
  // Changes a script field of an account (by name).
  void editAccount(const std::string& name, const std::function<void(LoginAccount&)>& edit);
  // A committed registration: the account of that name or phone gets the salt and key D, or a
  // new account (uin `newUin`) is made.
  void registerAccount(const std::string& nameOrPhone, std::uint64_t salt, const Bytes& d,
                       std::uint64_t newUin);
  std::optional<LoginAccount> account(const std::string& name) const;
  static Bytes keyD(const Bytes& pwdMd5, std::uint64_t salt);

  // Consulted before the sub-command handling; nothing → the normal answer.
  void setScript(Script script);
  void setFault(Fault fault, int count = 1 << 30);
  void setReplyUnderRandomKey(bool on);
  // Called (outside the lock) for every set of tickets a successful login issues.
  void setOnIssued(std::function<void(const IssuedTickets&)> callback);

  // The SSO route: u32 BE length + 4, then the packet; the reply the same way.
  LoginPeer::Result handleSso(const std::string& command, const Bytes& body);
  LoginPeer::Result handlePacket(const std::string& route, const Bytes& packet);
  void mountOn(peer::sso::SsoCommandRouter& router);

  std::vector<LoginRequest> requests() const;
  std::vector<IssuedTickets> issued() const;
  // The last SMS code sent to an account's phone.
  std::string smsCodeOf(const std::string& name) const;
  void clearRequests();

  static std::optional<LoginRequest> parse(const Bytes& packet, std::string* error);
  // A reply packet for `request` with the body under `key`.
  static Bytes buildReply(const LoginRequest& request, std::uint8_t code,
                          const std::vector<Tlv>& tlvs, const Bytes& key);

 private:
  std::vector<Tlv> successTlvs(LoginAccount& account, const Bytes& a1Key);
  LoginPeer::Result answerPacketLocked(const std::string& route, const Bytes& packet);
  Forced answerLocked(const LoginRequest& request, Bytes* a1Key);

  mutable std::mutex mu_;
  std::map<std::string, LoginAccount> accounts_;
  std::vector<IssuedTickets> issued_;
  // Picture challenge (0x104) → account name and the A1 key of the login it holds back.
  std::map<Bytes, std::pair<std::string, Bytes>> pendingPic_;
  // The SMS login under way: its challenge (0x104) and account.
  Bytes smsChallenge_;
  std::string smsAccount_;
  std::vector<LoginRequest> requests_;
  Script script_;
  std::function<void(const IssuedTickets&)> onIssued_;
  Fault fault_ = Fault::kNone;
  int faultCount_ = 0;
  bool underRandomKey_ = false;
  std::uint32_t serial_ = 0;
};

}  // namespace peer::login
