/*
 * Packs and unpacks the UDT wire format: two frame layouts, the acknowledgement, request, reply
 * and empty bodies carried inside them, and the extension items of a version 2 frame. Encoding
 * gets the body from EncodeUDTBody and passes it to a frame writer, which fills one block sized
 * beforehand. Decoding reads the header field by field through CBIPack, splits the rest into body
 * and end byte, and gives the body to DecodeUDTBody last. The field order in each writer and its
 * Decode must stay identical, since nothing else ties them together.
 */
#include "av/engine/UDT/udt/UDTCodec.h"

#include <cstring>
#include <limits>

namespace morvane::av::udtns {

namespace {

// Goes to every multi-byte CBIPack call here. UdtBeWriter is big-endian by itself and ignores this
// flag, so changing it alone would make Decode misread what the frame writers produce.
constexpr bool kUdtNetOrder = true;

// Hands the packed bytes to `out` (an empty packer gives an empty buffer).
bool UdtTakePacked(CBIPack& pack, CBIBuffer* out) {
  if (out == nullptr) return false;
  out->Clear();
  if (pack.GetPackLen() == 0) return true;
  return pack.GetPackBuf(out);
}

// A fresh block of `total` bytes in `out` (nothing old is carried over), or null.
std::uint8_t* UdtFrameBlock(CBIBuffer* out, std::uint32_t total) {
  out->Clear();
  return out->Resize(total);
}

// Big-endian writes into a block sized beforehand.
struct UdtBeWriter {
  // Moves forward with each write and has no end check, so the block must already hold everything
  // the caller is going to write.
  std::uint8_t* p;
  void U8(std::uint8_t v) { *p++ = v; }
  void U16(std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
    p += 2;
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v >> 16));
    U16(static_cast<std::uint16_t>(v));
  }
  void U64(std::uint64_t v) {
    U32(static_cast<std::uint32_t>(v >> 32));
    U32(static_cast<std::uint32_t>(v));
  }
  void Bytes(const std::uint8_t* data, std::uint32_t n) {
    // An empty part may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (n != 0) std::memcpy(p, data, n);
    p += n;
  }
};

// Reads the bytes left after the header as body + end byte.
bool UdtReadBodyAndEnd(CBIPack& pack, const std::uint8_t* data, std::uint32_t len, CBIBuffer* body,
                       std::uint8_t* end, const std::uint8_t** bodyAt, std::uint32_t* bodyLen) {
  // The body's extent comes from len, not from the frame's own length field, so data must hold
  // exactly one frame. With len 40 and a 31-byte header, 9 bytes remain: 8 of body starting at
  // data + 31, then the end byte at data[39].
  std::uint32_t remain = pack.GetRemainLen();
  if (remain < 1) return false;
  std::uint32_t n = remain - 1;
  // Points into the caller's input, so bodyAt is valid only as long as data is, while body is
  // filled through SetBuffer.
  const std::uint8_t* at = data + (len - remain);
  if (!body->SetBuffer(at, n) && n != 0) return false;
  if (n == 0) body->Clear();
  *end = data[len - 1];
  *bodyAt = at;
  *bodyLen = n;
  return true;
}

// Writes a 16-bit count, then 8 bytes per entry in version 1 or 13 in version 2, plus one when
// status is set. The count is cast without a check, so callers first reject lists longer than
// 65535. After a failed put, ok stops all further writes.
bool UdtPutReqEntries(CBIPack& pack, bool v2, const std::vector<UDTReqEntry>& entries,
                      bool status) {
  bool ok = pack.PutUInt16(static_cast<std::uint16_t>(entries.size()), kUdtNetOrder);
  for (const UDTReqEntry& e : entries) {
    if (v2) {
      ok = ok && pack.PutUInt64(e.ddwUin, kUdtNetOrder) && pack.PutUInt8(e.cSubType);
    } else {
      // Version 1 has room for only the low 32 bits of the id.
      ok = ok && pack.PutUInt32(static_cast<std::uint32_t>(e.ddwUin), kUdtNetOrder);
    }
    ok = ok && pack.PutUInt32(e.dwSeq, kUdtNetOrder);
    if (status) ok = ok && pack.PutUInt8(e.cStatus);
  }
  return ok;
}

// Succeeds once the count is read, even when entries are cut off. A version 1 request announcing 3
// entries but carrying 20 bytes after the count gives 2 entries of 8 bytes, while wCount stays 3;
// loop over vecEntry, not up to wCount.
bool UdtParseReqEntries(bool v2, bool status, const std::uint8_t* data, std::uint32_t len,
                        UDTReqBody* out) {
  out->wCount = 0;
  out->vecEntry.clear();
  CBIPack pack;
  pack.SetUnpackBuf(data, len, /*borrowed=*/true);
  if (!pack.GetUInt16(&out->wCount, kUdtNetOrder)) return false;
  for (std::uint32_t i = 0; i < out->wCount; ++i) {
    UDTReqEntry e;
    bool ok;
    if (v2) {
      ok = pack.GetUInt64(&e.ddwUin, kUdtNetOrder) && pack.GetUInt8(&e.cSubType);
    } else {
      std::uint32_t uin = 0;
      ok = pack.GetUInt32(&uin, kUdtNetOrder);
      e.ddwUin = uin;
    }
    ok = ok && pack.GetUInt32(&e.dwSeq, kUdtNetOrder);
    if (status) ok = ok && pack.GetUInt8(&e.cStatus);
    if (!ok) break;  // only entries fully present
    out->vecEntry.push_back(e);
  }
  return true;
}

}  // namespace

// Accepts five commands in both numberings, where the version 2 number is the version 1 number
// plus kUDTCmdV2Offset. The offset is removed first so that one switch serves both.
bool IsUDTRecvCommand(std::uint16_t cmd) {
  std::uint16_t base = cmd >= kUDTCmdV2Offset ? cmd - kUDTCmdV2Offset : cmd;
  if (cmd >= kUDTCmdV2Offset && base < kUDTCmdDataOut) return false;
  switch (base) {
    case kUDTCmdDataOutAck:
    case kUDTCmdDataIn:
    case kUDTCmdDataInRequestReply:
    case kUDTCmdDataInResend:
    case kUDTCmdDataOutEmpty:
      return cmd == base || cmd == base + kUDTCmdV2Offset;
    default:
      return false;
  }
}

// Walks items made of a 16-bit type, a 16-bit length and the value. accompanyTime is written only
// when such an item is found, and a later one replaces an earlier one.
bool UDTReadExtension(const std::uint8_t* data, std::uint32_t len, std::uint64_t* accompanyTime) {
  if (data == nullptr) return false;
  bool found = false;
  std::uint32_t pos = 0;
  // The unsigned subtraction cannot wrap, because pos moves past a value only after itemLen was
  // checked against the bytes left.
  while (len - pos >= 4) {
    std::uint16_t type = static_cast<std::uint16_t>(data[pos] << 8 | data[pos + 1]);
    std::uint32_t itemLen = static_cast<std::uint32_t>(data[pos + 2] << 8 | data[pos + 3]);
    pos += 4;
    std::uint32_t left = len - pos;
    // Tested before the overrun check below, so a last item that claims 20 bytes with only 10
    // present still yields its first 8 as the time.
    if (type == kUDTExtAccompanyTime && itemLen >= 8 && left >= 8) {
      std::uint64_t v = 0;
      for (int i = 0; i < 8; ++i) v = v << 8 | data[pos + i];
      if (accompanyTime != nullptr) *accompanyTime = v;
      found = true;
    }
    if (itemLen > left) break;
    pos += itemLen;
  }
  return found;
}

// Widens the ids and times and copies the body bytes unchanged. Request entries inside such a body
// therefore still have the version 1 layout and must be parsed with v2 false. wTotalLen likewise
// remains the length of the version 1 frame.
void UDTConvertToV2(const UDTCodecBaseDecode& v1, UDTCodecBaseDecode_V2* v2) {
  if (v2 == nullptr) return;
  v2->dwSeq = v1.dwSeq;
  v2->wCmd = v1.wCmd;
  v2->ddwUin = v1.dwUin;
  v2->dwContext1 = v1.dwContext1;
  v2->dwContext2 = v1.dwContext2;
  v2->wDataTime = v1.wDataTime;
  v2->ddwSendTime = v1.dwSendTime;
  v2->cSubType = 0;
  v2->dwSenderSeq = v1.dwSenderSeq;
  // Version 1 has no extension, and a reused v2 could still hold one from an earlier frame.
  v2->ext.Clear();
  v2->body = v1.body;
  v2->cStart = v1.cStart;
  v2->wTotalLen = v1.wTotalLen;
  v2->cEnd = v1.cEnd;
  v2->bHasAccompanyTime = false;
  v2->ddwAccompanyTime = 0;
}

// ---- bodies ----

bool UDTAckBody::Parse(const std::uint8_t* data, std::uint32_t len) {
  wResendSwitch = 0;
  wCount = 0;
  vecSeq.clear();
  CBIPack pack;
  pack.SetUnpackBuf(data, len, /*borrowed=*/true);
  if (!pack.GetUInt16(&wResendSwitch, kUdtNetOrder) || !pack.GetUInt16(&wCount, kUdtNetOrder))
    return false;
  // Limits the list to what the input really holds, which also bounds the reserve. A count of 5
  // with 14 bytes left gives 14 / 4 = 3 numbers, and wCount stays 5.
  std::uint32_t present = pack.GetRemainLen() / 4;
  std::uint32_t n = wCount < present ? wCount : present;
  vecSeq.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t seq = 0;
    pack.GetUInt32(&seq, kUdtNetOrder);
    vecSeq.push_back(seq);
  }
  return true;
}

// The count written is the size of vecSeq; the wCount member is not consulted. A larger list is
// refused because its size would wrap in the 16-bit field.
bool UDTAckBody::Build(CBIBuffer* out) const {
  if (vecSeq.size() > std::numeric_limits<std::uint16_t>::max()) return false;
  CBIPack pack;
  bool ok = pack.PutUInt16(wResendSwitch, kUdtNetOrder) &&
            pack.PutUInt16(static_cast<std::uint16_t>(vecSeq.size()), kUdtNetOrder);
  for (std::uint32_t seq : vecSeq) ok = ok && pack.PutUInt32(seq, kUdtNetOrder);
  return ok && UdtTakePacked(pack, out);
}

// Ends with a 32-bit zero after the entries, which ParseRequest leaves unread when the count
// matches. An empty list thus gives 6 bytes.
bool UDTReqBody::BuildRequest(bool v2, CBIBuffer* out) const {
  if (vecEntry.size() > std::numeric_limits<std::uint16_t>::max()) return false;
  CBIPack pack;
  bool ok =
      UdtPutReqEntries(pack, v2, vecEntry, /*status=*/false) && pack.PutUInt32(0, kUdtNetOrder);
  return ok && UdtTakePacked(pack, out);
}

bool UDTReqBody::ParseRequest(bool v2, const std::uint8_t* data, std::uint32_t len) {
  return UdtParseReqEntries(v2, /*status=*/false, data, len, this);
}

bool UDTReqBody::BuildReply(bool v2, CBIBuffer* out) const {
  if (vecEntry.size() > std::numeric_limits<std::uint16_t>::max()) return false;
  CBIPack pack;
  return UdtPutReqEntries(pack, v2, vecEntry, /*status=*/true) && UdtTakePacked(pack, out);
}

bool UDTReqBody::ParseReply(bool v2, const std::uint8_t* data, std::uint32_t len) {
  return UdtParseReqEntries(v2, /*status=*/true, data, len, this);
}

// With 4 to 7 bytes of input this fails after dwValue1 has already been overwritten.
bool UDTEmptyBody::Parse(const std::uint8_t* data, std::uint32_t len) {
  CBIPack pack;
  pack.SetUnpackBuf(data, len, /*borrowed=*/true);
  return pack.GetUInt32(&dwValue1, kUdtNetOrder) && pack.GetUInt32(&dwValue2, kUdtNetOrder);
}

bool UDTEmptyBody::Build(CBIBuffer* out) const {
  CBIPack pack;
  return pack.PutUInt32(dwValue1, kUdtNetOrder) && pack.PutUInt32(dwValue2, kUdtNetOrder) &&
         UdtTakePacked(pack, out);
}

// ---- version 1 frame ----

bool UDTCodecBase::EncodeUDTBody(const UDTCodecBaseEncode& send, CBIBuffer* body) {
  *body = send.body;
  return true;
}

// The body comes from the pointer, not from head.body. It must not lie inside out, which is
// cleared and resized before the bytes are copied. Too long a body or a null one with a length
// empties out and fails.
bool UDTWriteFrame(const UDTCodecBaseEncode& head, const std::uint8_t* body, std::uint32_t bodyLen,
                   CBIBuffer* out) {
  if (out == nullptr) return false;
  if ((body == nullptr && bodyLen != 0) ||
      bodyLen > std::numeric_limits<std::uint16_t>::max() - kUDTFrameOverheadV1) {
    out->Clear();
    return false;
  }
  // The header fields below take 31 bytes and the end byte 1, so kUDTFrameOverheadV1 has to be 32
  // for the block to be filled exactly. Adding a field means raising it too. The longest body is
  // then 65535 - 32 = 65503 bytes.
  const std::uint32_t total = kUDTFrameOverheadV1 + bodyLen;
  std::uint8_t* block = UdtFrameBlock(out, total);
  if (block == nullptr) return false;
  UdtBeWriter w{block};
  w.U8(kUDTStartByte);
  w.U16(static_cast<std::uint16_t>(total));
  w.U32(head.dwSeq);
  w.U16(head.wCmd);
  w.U32(head.dwSenderSeq);
  w.U32(head.dwUin);
  w.U32(head.dwContext1);
  w.U32(head.dwContext2);
  w.U16(head.wDataTime);
  w.U32(head.dwSendTime);
  w.Bytes(body, bodyLen);
  w.U8(kUDTEndByte);
  return true;
}

// Like the version 1 writer, but with 64-bit id and send time, a subtype and a length-prefixed
// extension ahead of the body. Neither ext nor body may lie inside out.
bool UDTWriteFrame_V2(const UDTCodecBaseEncode_V2& head, const std::uint8_t* ext,
                      std::uint32_t extLen, const std::uint8_t* body, std::uint32_t bodyLen,
                      CBIBuffer* out) {
  if (out == nullptr) return false;
  // The sum is made in 64 bits because two large 32-bit lengths could wrap to a small total and
  // pass the limit.
  if ((body == nullptr && bodyLen != 0) || (ext == nullptr && extLen != 0) ||
      std::uint64_t{bodyLen} + extLen + kUDTFrameOverheadV2 >
          std::numeric_limits<std::uint16_t>::max()) {
    out->Clear();
    return false;
  }
  // The fixed fields take 42 bytes before the extension and the end byte 1, so kUDTFrameOverheadV2
  // has to be 43.
  const std::uint32_t total = kUDTFrameOverheadV2 + extLen + bodyLen;
  std::uint8_t* block = UdtFrameBlock(out, total);
  if (block == nullptr) return false;
  UdtBeWriter w{block};
  w.U8(kUDTStartByte);
  w.U16(static_cast<std::uint16_t>(total));
  w.U32(head.dwSeq);
  w.U16(head.wCmd);
  w.U64(head.ddwUin);
  w.U32(head.dwContext1);
  w.U32(head.dwContext2);
  w.U16(head.wDataTime);
  w.U64(head.ddwSendTime);
  w.U8(head.cSubType);
  w.U32(head.dwSenderSeq);
  w.U16(static_cast<std::uint16_t>(extLen));
  w.Bytes(ext, extLen);
  w.Bytes(body, bodyLen);
  w.U8(kUDTEndByte);
  return true;
}

bool UDTCodecBase::Encode(UDTCodecBaseEncode* send, CBIBuffer* out) {
  m_bResult = send != nullptr && out != nullptr;
  if (!m_bResult) return false;
  CBIBuffer body;
  if (!EncodeUDTBody(*send, &body)) {
    out->Clear();
    return m_bResult = false;
  }
  return m_bResult = UDTWriteFrame(*send, body.GetNativeBuf(), body.GetSize(), out);
}

// Fields go straight into r as they are read, so after a failure r may be partly filled and only
// the return value or m_bResult tells. cStart, wTotalLen and cEnd are stored as read for the
// caller.
bool UDTCodecBase::Decode(const std::uint8_t* data, std::uint32_t len, UDTCodecBaseDecode* r) {
  m_bResult = false;
  if (r == nullptr || data == nullptr) return false;
  CBIPack pack;
  pack.SetUnpackBuf(data, len, /*borrowed=*/true);
  bool ok =
      pack.GetUInt8(&r->cStart) && pack.GetUInt16(&r->wTotalLen, kUdtNetOrder) &&
      pack.GetUInt32(&r->dwSeq, kUdtNetOrder) && pack.GetUInt16(&r->wCmd, kUdtNetOrder) &&
      pack.GetUInt32(&r->dwSenderSeq, kUdtNetOrder) && pack.GetUInt32(&r->dwUin, kUdtNetOrder) &&
      pack.GetUInt32(&r->dwContext1, kUdtNetOrder) &&
      pack.GetUInt32(&r->dwContext2, kUdtNetOrder) && pack.GetUInt16(&r->wDataTime, kUdtNetOrder) &&
      pack.GetUInt32(&r->dwSendTime, kUdtNetOrder);
  const std::uint8_t* bodyAt = nullptr;
  std::uint32_t bodyLen = 0;
  ok = ok && UdtReadBodyAndEnd(pack, data, len, &r->body, &r->cEnd, &bodyAt, &bodyLen);
  // Runs only after header, body and end byte were all read, so an override can rely on r being
  // filled.
  ok = ok && DecodeUDTBody(bodyAt, bodyLen);
  return m_bResult = ok;
}

// ---- version 2 frame ----

bool UDTCodecBase_V2::EncodeUDTBody(const UDTCodecBaseEncode_V2& send, CBIBuffer* body) {
  *body = send.body;
  return true;
}

bool UDTCodecBase_V2::Encode(UDTCodecBaseEncode_V2* send, CBIBuffer* out) {
  m_bResult = send != nullptr && out != nullptr;
  if (!m_bResult) return false;
  CBIBuffer body;
  if (!EncodeUDTBody(*send, &body)) {
    out->Clear();
    return m_bResult = false;
  }
  return m_bResult = UDTWriteFrame_V2(*send, send->ext.GetNativeBuf(), send->ext.GetSize(),
                                      body.GetNativeBuf(), body.GetSize(), out);
}

bool UDTCodecBase_V2::Decode(const std::uint8_t* data, std::uint32_t len,
                             UDTCodecBaseDecode_V2* r) {
  m_bResult = false;
  if (r == nullptr || data == nullptr) return false;
  CBIPack pack;
  pack.SetUnpackBuf(data, len, /*borrowed=*/true);
  std::uint16_t extLen = 0;
  bool ok =
      pack.GetUInt8(&r->cStart) && pack.GetUInt16(&r->wTotalLen, kUdtNetOrder) &&
      pack.GetUInt32(&r->dwSeq, kUdtNetOrder) && pack.GetUInt16(&r->wCmd, kUdtNetOrder) &&
      pack.GetUInt64(&r->ddwUin, kUdtNetOrder) && pack.GetUInt32(&r->dwContext1, kUdtNetOrder) &&
      pack.GetUInt32(&r->dwContext2, kUdtNetOrder) && pack.GetUInt16(&r->wDataTime, kUdtNetOrder) &&
      pack.GetUInt64(&r->ddwSendTime, kUdtNetOrder) && pack.GetUInt8(&r->cSubType) &&
      pack.GetUInt32(&r->dwSenderSeq, kUdtNetOrder) && pack.GetUInt16(&extLen, kUdtNetOrder);
  const std::uint8_t* extAt = nullptr;
  // Must come before the body is read: it moves the cursor past the extension, so the remaining
  // length covers just body and end byte.
  ok = ok && pack.GetBytesPtr(&extAt, extLen);
  if (!ok) return false;
  if (extLen == 0) {
    r->ext.Clear();
  } else {
    r->ext.SetBuffer(extAt, extLen);
  }
  // Reset first because UDTReadExtension leaves the value untouched when no such item exists, and
  // a reused r would keep the time of an earlier frame.
  r->ddwAccompanyTime = 0;
  r->bHasAccompanyTime = UDTReadExtension(extAt, extLen, &r->ddwAccompanyTime);
  const std::uint8_t* bodyAt = nullptr;
  std::uint32_t bodyLen = 0;
  ok = UdtReadBodyAndEnd(pack, data, len, &r->body, &r->cEnd, &bodyAt, &bodyLen) &&
       DecodeUDTBody(bodyAt, bodyLen);
  return m_bResult = ok;
}

}  // namespace morvane::av::udtns
