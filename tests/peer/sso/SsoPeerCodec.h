#pragma once
// The server side of the SSO frame, written independently of the client's frame classes (only
// the TEA core and zlib are shared), so a fault on either side shows against the other.
//
// Request frame, big-endian; "net" = u32 length counting itself + bytes:
//   u32 total | u32 version 2000 | u8 enc | net ticket | u8 account type | net account | block
//   block (plain, or TEA-enciphered under the session key (1) or 16 zero bytes (2)):
//   u32 head length | u32 seq | u32 app id | u32 open app id | u8 net type | 11 x 00 |
//   net A2 | net command | net cookie | net device id | net ksid | u16 (extra + 2) extra | body
// Response frame:
//   u32 total | u32 version | u8 enc | u8 account type | net account | block
//   block: u32 head length | u32 seq | i32 return code | net error text | net command |
//          net cookie | u32 flags (bit 0 zlib body) | [more head] | body
//
// Thread safety: plain functions and values.

#include <cstdint>
#include <optional>
#include <string>

namespace peer::sso {

using Key16 = std::string;  // exactly 16 bytes
inline const Key16 kZeroKey(16, '\0');

struct SsoRequestFrame {
  std::uint32_t totalLength = 0;
  std::uint32_t version = 0;
  std::uint8_t encryptType = 0;
  std::string ticket;
  std::uint8_t accountType = 0;
  std::string account;
  // Block fields.
  std::uint32_t headLength = 0;
  std::uint32_t seq = 0;
  std::uint32_t appId = 0;
  std::uint32_t openAppId = 0;
  std::uint8_t networkType = 0;
  bool reservedZero = false;
  std::string a2;
  std::string command;
  std::string cookie;
  std::string deviceId;
  std::string ksid;
  std::string extra;
  std::string body;
};

// Splits the envelope; `block` is left as on the wire. Empty on a malformed envelope.
struct SsoRequestEnvelope {
  std::uint32_t totalLength = 0;
  std::uint32_t version = 0;
  std::uint8_t encryptType = 0;
  std::string ticket;
  std::uint8_t accountType = 0;
  std::string account;
  std::string block;
};
std::optional<SsoRequestEnvelope> DecodeRequestEnvelope(const std::string& frame,
                                                        std::string* error = nullptr);
// Deciphers (type 1 with `sessionKey`, type 2 with zero key, type 0 as is) and decodes the
// block. Empty with `error` set when anything does not fit or a reserved byte is not zero.
std::optional<SsoRequestFrame> DecodeRequest(const SsoRequestEnvelope& envelope,
                                             const Key16& sessionKey, std::string* error = nullptr);

// The peer's own request encoder (plain, or enciphered under `key` for types 1 and 2).
std::string EncodeRequest(const SsoRequestFrame& frame, const Key16& key);
// An envelope around `block` as given.
std::string EncodeRequestEnvelope(std::uint8_t encryptType, const std::string& ticket,
                                  std::uint8_t accountType, const std::string& account,
                                  const std::string& block);

struct SsoResponseSpec {
  std::uint32_t seq = 0;
  std::int32_t retCode = 0;
  std::string errMsg;
  std::string command;
  std::string cookie;
  bool compress = false;
  std::string body = std::string("\x00\x00\x00\x04", 4);
  std::uint8_t accountType = 20;
  std::string account = "0";
  std::uint8_t encryptType = 2;
  Key16 key = kZeroKey;  // for types 1 and 2

  // Raw mode: any of these overrides what the encoder would write.
  std::optional<std::uint32_t> totalLength;
  std::optional<std::uint32_t> headLength;
  std::optional<std::uint32_t> flags;
  std::string extraHead;                              // bytes after the flags, inside the head
  std::optional<std::string> rawBody;                 // written as is, whatever the flags say
  std::optional<std::string> rawBlock;                // the (deciphered) block as is
  std::optional<std::uint32_t> compressedLengthWord;  // first 4 bytes of a compressed body
};

std::string EncodeResponseBlock(const SsoResponseSpec& spec);
std::string EncodeResponse(const SsoResponseSpec& spec);

// Same cipher as the link: padded 16-round TEA.
std::string Encipher(const std::string& plain, const Key16& key);
std::optional<std::string> Decipher(const std::string& cipher, const Key16& key);

// zlib helpers.
std::string Deflate(const std::string& data);
std::optional<std::string> Inflate(const std::string& data, size_t maxSize);

std::string BE32(std::uint32_t v);
std::string NetString(const std::string& s);

}  // namespace peer::sso
