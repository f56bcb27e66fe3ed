#pragma once
// Codecs of the UDT packets that carry media and its reliability signalling on the room channel,
// in both versions. Commands: odd ones go client to server, even ones server to client.
//
//   v1    v2     name                  body
//   0xA1  0x1A1  DataOut               one media packet (v2: extension block, then the packet)
//   0xA2  0x1A2  DataOut ack           u16 resend switch, u16 count n, n x u32 packet sequences
//   0xA4  0x1A4  DataIn                one media packet of another member
//   0xA5  0x1A5  DataInRequestC2S      u16 n; n x (v1: u32 uin | v2: u64 uin, u8 subtype),
//                                      u32 sender sequence; then u32 0
//   0xA6  0x1A6  re-get reply          u16 n; n x (v1: u32 uin | v2: u64 uin, u8 subtype),
//                                      u32 sequence, u8 status
//   0xA8  0x1A8  DataInResend          one resent media packet
//   0xA9  0x1A9  DataOutEmpty (client) two u32 (never sent by the client)
//   0xAA  0x1AA  DataOutEmpty          two u32
//
// Version 1 frame (total 32 + n), every integer big-endian:
//   off size field
//   0   1    start byte 0x02
//   1   2    total length, start and end bytes included
//   3   4    packet sequence
//   7   2    command
//   9   4    sender sequence (the client writes the packet sequence again)
//   13  4    uin (low 32 bits)
//   17  4    context word 1
//   21  4    context word 2 (low half of the room value)
//   25  2    data timestamp (tick, low 16 bits)
//   27  4    send time (tick)
//   31  n    body
//   31+n 1   end byte 0x03
//
// Version 2 frame (total 43 + L1 + L2):
//   0   1    start byte 0x02
//   1   2    total length
//   3   4    packet sequence
//   7   2    command
//   9   8    uin
//   17  4    context word 1
//   21  4    context word 2
//   25  2    data timestamp
//   27  8    send time; in 0x1A5 the high half of the room value, zero-extended
//   35  1    subtype (0 in re-get requests)
//   36  4    sender sequence (the per-subtype counter; 0 in re-get requests)
//   40  2    L1
//   42  L1   extension block: items of u16 type, u16 length, value; type 1 = accompaniment
//            timestamp (u64)
//   42+L1 L2 body
//   end  1   end byte 0x03
//
// Decoding reads the header fields in order and fails when the data runs out (and, in v2, when
// the extension block does); the body is everything between the header and the last byte, which
// is read as the end byte. Start byte, end byte and total length are kept, not compared. A body
// codec fails on a body shorter than its fixed head (ack 4 bytes, list count 2, DataOutEmpty 8)
// and delivers only the list entries fully present: a count larger than the data must not make
// trailing zeros that would acknowledge packet sequence 0. The media packet inside data bodies is
// kept as raw bytes (its 12-byte head is little-endian and read by the network layer).
//
// Thread safety: a codec and its records are used by one thread at a time.

#include <cstdint>
#include <vector>

#include "avbase/common/BICmdCodec.h"

namespace morvane::av::udtns {

enum UDTCommand : std::uint16_t {
  kUDTCmdDataOut = 0xA1,
  kUDTCmdDataOutAck = 0xA2,
  kUDTCmdDataIn = 0xA4,
  kUDTCmdDataInRequestC2S = 0xA5,
  kUDTCmdDataInRequestReply = 0xA6,
  kUDTCmdDataInResend = 0xA8,
  kUDTCmdDataOutEmptyC2S = 0xA9,
  kUDTCmdDataOutEmpty = 0xAA,
};
// Version 2 commands are the version 1 ones plus this.
constexpr std::uint16_t kUDTCmdV2Offset = 0x100;
constexpr std::uint8_t kUDTStartByte = 0x02;
constexpr std::uint8_t kUDTEndByte = 0x03;
// Header bytes before the body (v1) and before the extension block (v2).
constexpr std::uint32_t kUDTHeadLenV1 = 31;
constexpr std::uint32_t kUDTHeadLenV2 = 42;
constexpr std::uint32_t kUDTFrameOverheadV1 = kUDTHeadLenV1 + 1;
constexpr std::uint32_t kUDTFrameOverheadV2 = kUDTHeadLenV2 + 1;
// The media packet's own head that the UDT layer reads.
constexpr std::uint32_t kUDTMediaHeadLen = 12;
// Extension item type of the accompaniment timestamp.
constexpr std::uint16_t kUDTExtAccompanyTime = 1;

// True for the server-to-client commands taken as UDT packets on receipt (either version).
bool IsUDTRecvCommand(std::uint16_t cmd);

struct UDTCodecBaseEncode : tag_pt_obj {
  std::uint32_t dwSeq = 0;
  std::uint16_t wCmd = 0;
  std::uint32_t dwSenderSeq = 0;
  std::uint32_t dwUin = 0;
  std::uint32_t dwContext1 = 0;
  std::uint32_t dwContext2 = 0;
  std::uint16_t wDataTime = 0;
  std::uint32_t dwSendTime = 0;
  CBIBuffer body;
};

struct UDTCodecBaseDecode : UDTCodecBaseEncode {
  std::uint8_t cStart = 0;
  std::uint16_t wTotalLen = 0;
  std::uint8_t cEnd = 0;
};

struct UDTCodecBaseEncode_V2 : tag_pt_obj {
  std::uint32_t dwSeq = 0;
  std::uint16_t wCmd = 0;
  std::uint64_t ddwUin = 0;
  std::uint32_t dwContext1 = 0;
  std::uint32_t dwContext2 = 0;
  std::uint16_t wDataTime = 0;
  std::uint64_t ddwSendTime = 0;
  std::uint8_t cSubType = 0;
  std::uint32_t dwSenderSeq = 0;
  CBIBuffer ext;
  CBIBuffer body;
};

struct UDTCodecBaseDecode_V2 : UDTCodecBaseEncode_V2 {
  std::uint8_t cStart = 0;
  std::uint16_t wTotalLen = 0;
  std::uint8_t cEnd = 0;
  // The value of the last well-formed type-1 extension item, when there is one.
  bool bHasAccompanyTime = false;
  std::uint64_t ddwAccompanyTime = 0;
};

// Reads an extension block: items of u16 type, u16 length and value; reading stops when fewer
// than 4 bytes remain or an item's length runs past the block. A type-1 item gives a value only
// when it holds at least 8 bytes inside the block; the last such item wins. False when none did.
bool UDTReadExtension(const std::uint8_t* data, std::uint32_t len, std::uint64_t* accompanyTime);

// The version 2 form of a version 1 packet, as the receiver takes it: uin and send time widened,
// the sender sequence from offset 9, subtype 0, no extension; command and body as received.
void UDTConvertToV2(const UDTCodecBaseDecode& v1, UDTCodecBaseDecode_V2* v2);

// One entry of a re-get request (status unused) or of a re-get reply.
struct UDTReqEntry {
  std::uint64_t ddwUin = 0;
  std::uint8_t cSubType = 0;
  std::uint32_t dwSeq = 0;
  std::uint8_t cStatus = 0;
  bool operator==(const UDTReqEntry&) const = default;
};

// Acknowledgement body (0xA2 / 0x1A2).
struct UDTAckBody {
  std::uint16_t wResendSwitch = 0;
  std::uint16_t wCount = 0;           // as the server wrote it
  std::vector<std::uint32_t> vecSeq;  // the entries fully present (at most wCount)
  bool Parse(const std::uint8_t* data, std::uint32_t len);
  bool Build(CBIBuffer* out) const;
};

// Re-get request (0xA5 / 0x1A5, built) and reply (0xA6 / 0x1A6, parsed) bodies.
struct UDTReqBody {
  std::uint16_t wCount = 0;
  std::vector<UDTReqEntry> vecEntry;
  bool BuildRequest(bool v2, CBIBuffer* out) const;
  bool ParseRequest(bool v2, const std::uint8_t* data, std::uint32_t len);
  bool BuildReply(bool v2, CBIBuffer* out) const;
  bool ParseReply(bool v2, const std::uint8_t* data, std::uint32_t len);
};

// DataOutEmpty body: two values the client does not interpret.
struct UDTEmptyBody {
  std::uint32_t dwValue1 = 0;
  std::uint32_t dwValue2 = 0;
  bool Parse(const std::uint8_t* data, std::uint32_t len);
  bool Build(CBIBuffer* out) const;
};

// Writes a whole frame into `out` with one allocation, the body (and v2 extension) copied in
// once: the head fields of `head` (its own body and extension are not read). False (out empty)
// for a frame over 65,535 bytes.
bool UDTWriteFrame(const UDTCodecBaseEncode& head, const std::uint8_t* body, std::uint32_t bodyLen,
                   CBIBuffer* out);
bool UDTWriteFrame_V2(const UDTCodecBaseEncode_V2& head, const std::uint8_t* ext,
                      std::uint32_t extLen, const std::uint8_t* body, std::uint32_t bodyLen,
                      CBIBuffer* out);

// ---- frame codecs ----
// Encode writes the whole frame into `out` with the body EncodeUDTBody gives (by default the
// record's body as it stands); Decode reads the frame into the record and hands the body to
// DecodeUDTBody.

class UDTCodecBase : public CBICmdCodecBase<UDTCodecBaseEncode, UDTCodecBaseDecode> {
 public:
  using CBICmdCodecBase::Decode;
  bool Encode(UDTCodecBaseEncode* send, CBIBuffer* out) override;
  bool Decode(const std::uint8_t* data, std::uint32_t len, UDTCodecBaseDecode* reply) override;

 protected:
  virtual bool EncodeUDTBody(const UDTCodecBaseEncode& send, CBIBuffer* body);
  virtual bool DecodeUDTBody(const std::uint8_t* body, std::uint32_t len) { return true; }
};

class UDTCodecBase_V2 : public CBICmdCodecBase<UDTCodecBaseEncode_V2, UDTCodecBaseDecode_V2> {
 public:
  using CBICmdCodecBase::Decode;
  bool Encode(UDTCodecBaseEncode_V2* send, CBIBuffer* out) override;
  bool Decode(const std::uint8_t* data, std::uint32_t len, UDTCodecBaseDecode_V2* reply) override;

 protected:
  virtual bool EncodeUDTBody(const UDTCodecBaseEncode_V2& send, CBIBuffer* body);
  virtual bool DecodeUDTBody(const std::uint8_t* body, std::uint32_t len) { return true; }
};

// ---- body codecs ----
// One shape per body kind over either version's frame codec (`Base`, whose record `Send` its
// EncodeUDTBody takes); the re-get body's layout differs by version (`kV2`).

// Decodes the DataOut acknowledgement (the media body is encoded as given).
template <typename Base>
class UDTAckBodyCodec : public Base {
 public:
  UDTAckBody m_ack;

 protected:
  bool DecodeUDTBody(const std::uint8_t* body, std::uint32_t len) override {
    return m_ack.Parse(body, len);
  }
};

// Encodes a re-get request from m_req's entries; decodes a re-get reply into m_req.
template <typename Base, typename Send, bool kV2>
class UDTReqBodyCodec : public Base {
 public:
  UDTReqBody m_req;

 protected:
  bool EncodeUDTBody(const Send&, CBIBuffer* body) override {
    return m_req.BuildRequest(kV2, body);
  }
  bool DecodeUDTBody(const std::uint8_t* body, std::uint32_t len) override {
    return m_req.ParseReply(kV2, body, len);
  }
};

template <typename Base, typename Send>
class UDTEmptyBodyCodec : public Base {
 public:
  UDTEmptyBody m_empty;

 protected:
  bool EncodeUDTBody(const Send&, CBIBuffer* body) override { return m_empty.Build(body); }
  bool DecodeUDTBody(const std::uint8_t* body, std::uint32_t len) override {
    return m_empty.Parse(body, len);
  }
};

// Version 1.
class UDTDataOutCodec : public UDTAckBodyCodec<UDTCodecBase> {};
class UDTDataInCodec : public UDTCodecBase {};
class UDTDataInResendCodec : public UDTCodecBase {};
class UDTDataInRequestC2SCodec
    : public UDTReqBodyCodec<UDTCodecBase, UDTCodecBaseEncode, /*kV2=*/false> {};
class UDTDataOutEmptyCodec : public UDTEmptyBodyCodec<UDTCodecBase, UDTCodecBaseEncode> {};

// Version 2.
class UDTDataOutCodec_V2 : public UDTAckBodyCodec<UDTCodecBase_V2> {};
class UDTDataInCodec_V2 : public UDTCodecBase_V2 {};
class UDTDataInResendCodec_V2 : public UDTCodecBase_V2 {};
class UDTDataInRequestC2SCodec_V2
    : public UDTReqBodyCodec<UDTCodecBase_V2, UDTCodecBaseEncode_V2, /*kV2=*/true> {};
class UDTDataOutEmptyCodec_V2 : public UDTEmptyBodyCodec<UDTCodecBase_V2, UDTCodecBaseEncode_V2> {};

}  // namespace morvane::av::udtns
