#pragma once
// The SSO frame: an envelope around an inner block, the block enciphered as a whole by the
// envelope's encryption type. All integers big-endian; a "net string" is a u32 length that
// counts its own 4 bytes, then the bytes.
//
// Request envelope (CRequestBase)          Request block (CRequestContent)
//   u32   total length (whole frame)         u32  head length = 50 + strings (from the block's
//   u32   version 2000                            first byte to the end of the extra text)
//   u8    encryption type 0/1/2              u32  sequence number
//   net   ticket (D2 for type 1, else "")    u32  application id
//   u8    account type                       u32  open application id
//   net   account text ("0" = none)          u8   network type (0 none, 1 Wi-Fi, 2 mobile)
//   ...   block (enciphered for 1 and 2)     11   zero bytes
//                                            net  A2 (type 1 only), command, cookie,
//   total = 18 + ticket + account + block         device identity, ksid
//                                            u16  extra length + 2, then the extra text
//                                            ...  body (with its own u32 length prefix)
//
// Response envelope (CResponseBase)        Response block (CResponseContent), deciphered
//   u32   total length                       u32  head length
//   u32   version (ignored)                  u32  sequence number
//   u8    encryption type                    i32  return code
//   u8    account type                       net  error text, command, cookie
//   net   account text                       u32  flags (bit 0: compressed body)
//   ...   block: total - account - 14 bytes  ...  further head bytes, skipped
//                                            ...  body
//
// A compressed body is u32 L (counting itself) + L - 4 bytes of zlib data; after reading it is
// replaced by u32 (n + 4) + the n inflated bytes. Inflating is bounded by 80 x the compressed
// size and 64 MiB; a body that does not inflate within that, is shorter than its length word
// or announces more than follows makes the block not parse, with `bodyUnreadable` set: the head
// (sequence number, return code, command) was read and holds, the body is empty.
//
// Encryption types: 0 plain, 1 session key (the account's D2 key), 2 sixteen zero bytes; the
// cipher is HarlCCrypt in mode (0, 0).
//
// Thread safety: plain values; one owner at a time.

#include <cstdint>
#include <string>

#include "harl/net/NetworkRecords.h"

namespace harl {

enum SsoEncryptType : std::uint8_t {
  kSsoEncPlain = 0,
  kSsoEncSessionKey = 1,
  kSsoEncZeroKey = 2,
};

class CRequestBase : public CIMSO {
 public:
  // The version is always 2000, whatever is given.
  CRequestBase(std::uint32_t version, std::int32_t seq);

  void Serialize(CHarlBufStream& stream) const override;
  std::uint32_t SerializedSize() const override;
  bool DeSerializeL(CHarlBufStream& stream) override { return true; }

  std::uint32_t version = 2000;
  std::int32_t seq = 0;  // not written
  std::uint8_t encryptType = kSsoEncZeroKey;
  std::string ticket;
  CVoUin uin;
  std::string block;  // as written: enciphered for types 1 and 2
};

class CRequestContent : public CIMSO {
 public:
  static constexpr std::uint32_t kLayoutRequest = 8;
  static constexpr std::uint32_t kLayoutHello = 2000;
  static constexpr std::uint32_t kFixedHeadLength = 50;

  explicit CRequestContent(std::uint32_t layoutVersion = kLayoutRequest)
      : layoutVersion(layoutVersion) {}

  void Serialize(CHarlBufStream& stream) const override;
  std::uint32_t SerializedSize() const override;
  bool DeSerializeL(CHarlBufStream& stream) override { return true; }
  std::uint32_t HeadLength() const;

  std::uint32_t layoutVersion;  // not written; both versions share the layout
  std::int32_t seq = 0;
  std::uint32_t appId = 0;
  std::uint32_t openAppId = 0;
  std::uint8_t networkType = 0;
  std::string a2;
  std::string command;
  std::string cookie;
  std::string imei;
  std::string ksid;
  std::string extra;
  std::string body;
};

class CResponseBase : public CIMSO {
 public:
  void Serialize(CHarlBufStream& stream) const override {}
  std::uint32_t SerializedSize() const override { return 0; }
  bool DeSerializeL(CHarlBufStream& stream) override;

  std::uint32_t totalLength = 0;
  std::uint32_t version = 0;
  std::uint8_t encryptType = 0;
  CVoUin uin;
  std::string block;
};

class CResponseContent : public CIMSO {
 public:
  static constexpr std::uint32_t kFlagCompressed = 0x01;
  static constexpr std::uint64_t kMaxInflatedBytes = 64ull << 20;

  void Serialize(CHarlBufStream& stream) const override {}
  std::uint32_t SerializedSize() const override { return 0; }
  bool DeSerializeL(CHarlBufStream& stream) override;

  std::uint32_t headLength = 0;
  std::int32_t seq = 0;
  std::int32_t retCode = 0;
  std::string errMsg;
  std::string command;
  std::string cookie;
  std::uint32_t flags = 0;
  std::string body;  // inflated, with its length prefix
  bool bodyUnreadable = false;
};

// Inflates a compressed SSO body (u32 L + L - 4 zlib bytes) into `out` (u32 n + 4 + n bytes).
// False, `out` untouched, when the body is malformed or does not inflate within the bounds.
bool InflateSsoBody(const std::string& body, std::string* out);

}  // namespace harl
