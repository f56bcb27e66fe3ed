#pragma once
// The login service's answers to trans payloads, by role, for the login peer's payload handler:
//   6269 Kesdor 0xa0b: ticket exchange (service type 2) and open login (1). A user signature of
//        the web-API stand-in's fixtures (user_sigs.json: student id → signature) issues that
//        student's tickets: tiny id kTinyIdBase + id (a named id: kTinyIdBase + 10^10 + the
//        name's FNV-1a hash), A2 "A2-<id>", D2 "D2-<id>", D2 key
//        MD5("D2KEY-<id>"), user-signature ticket "GANT-<id>". An unknown signature, or one of
//        another identifier, gets head code 70001.
//   6161 Kesdor 0x601 (no body) and 0x602 (`openQueryEntries` entries, field 7 = 1).
//   5970 Kesdor 0x483: a token (lifetime 7200 s).
//   5513 registration frames: 0x76 answered (result `guestResult`); other command words from
//        `setRegistrationReply`, or empty data.
// Kesdor frame: "(" u32 H u32 B head body ")"; head and body are protobuf (decoded here by hand).
//
// Key agreement can be refused (code 180). Faults: a forced head code for Kesdor replies; Kesdor
// frames with a bad marker or length.
//
// Thread safety: any thread (one lock); the issued-account callback runs without it.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/peer/login/LoginPeer.h"

namespace peer::login {

struct IssuedAccount {
  std::string identifier;
  std::uint64_t tinyId = 0;
  Bytes a2, d2, d2Key;
  std::string gantTicket;
};

class LoginPayloads {
 public:
  static constexpr std::uint64_t kTinyIdBase = 144115000000000000ull;
  enum class FrameFault { kNone, kBadOpen, kBadClose, kBadLength };

  // Loads the web-API stand-in's signature fixtures.
  LoginPayloads();

  // The handler to install with LoginPeer::setPayloadHandler (script kCode0).
  LoginPeer::PayloadHandler handler();
  TransAnswer answer(const TransRequest& request);

  // Adds or replaces an account for a signature.
  void addSignature(const std::string& identifier, const std::string& userSig);
  const std::map<std::string, std::string>& signatures() const { return sigToId_; }
  static IssuedAccount accountFor(const std::string& identifier);

  void setForcedResult(std::optional<std::uint32_t> code);
  void setOmitD2Key(bool on);
  void setOpenQueryEntries(int count);
  void setFrameFault(FrameFault fault);
  void setGuestResult(std::uint8_t code);
  // Key-agreement requests (ECDH form, type 1) get code 180 with an empty TLV list.
  void setRefuseKeyAgreement(bool on);
  void setRegistrationReply(std::uint16_t command, Bytes body);
  // A registered guest: its user id, the request's password digest and the salt of the reply.
  struct Guest {
    std::string userId;
    Bytes pwdMd5;
    std::uint64_t salt = 0;
  };
  // Called for every guest registered (the ticket-login service's account table).
  void setOnGuest(std::function<void(const Guest&)> callback);
  // Guest replies without a user id.
  void setGuestOmitUserId(bool on);
  // Registration flows (0x21-0x26, 0x31-0x36, 0x40-0x43, 0x61/0x66): every ask issues a token
  // and a code; a verify (its block under MD5(code) must hold the token) gives a salt and a new
  // token; a commit (its block under MD5(code), or the string commit's plain digest) reports the
  // account with its salt and key D = MD5(MD5(password) ‖ salt).
  struct Registered {
    std::string account;  // phone number or string account
    std::uint64_t salt = 0;
    Bytes d;
  };
  void setOnRegistered(std::function<void(const Registered&)> callback);
  // The code the last ask or re-ask for `account` sent.
  std::string regCodeFor(const std::string& account);
  // Called for every issued account (the SSO peer's account table).
  void setOnIssued(std::function<void(const IssuedAccount&)> callback);

  // Kesdor frame with raw head and body bytes.
  static Bytes kesdorFrame(const Bytes& head, const Bytes& body);
  // Registration frame around a body.
  static Bytes registrationFrame(std::uint16_t command, const Bytes& body);

 private:
  Bytes kesdorAnswer(const Bytes& frame, std::uint32_t role);
  Bytes registrationAnswer(const Bytes& frame);

  std::mutex mu_;
  std::map<std::string, std::string> sigToId_;
  std::optional<std::uint32_t> forced_;
  bool omitD2Key_ = false;
  int openQueryEntries_ = 1;
  FrameFault fault_ = FrameFault::kNone;
  std::uint8_t guestResult_ = 0;
  bool refuseKeyAgreement_ = false;
  std::uint32_t guestCount_ = 0;
  std::map<std::uint16_t, Bytes> regReplies_;
  std::function<void(const IssuedAccount&)> onIssued_;
  std::function<void(const Guest&)> onGuest_;
  std::function<void(const Registered&)> onRegistered_;
  struct RegFlow {
    std::string account;
    std::string code;
    std::uint64_t salt = 0;
  };
  std::map<Bytes, RegFlow> regTokens_;  // token → flow
  std::map<std::string, std::string> regCodes_;
  std::uint32_t regSerial_ = 0;
  // Builds the answer of a registration step; fills `done` when a commit registered an account.
  Bytes registrationStepLocked(std::uint16_t command, const Bytes& frame,
                               std::optional<Registered>* done);
  bool guestOmitUserId_ = false;
};

}  // namespace peer::login
