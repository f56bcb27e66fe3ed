#include "av/engine/UDT/udt/UDTCodec.h"

#include <limits>

namespace morvane::av::udtns {

namespace {

constexpr bool kNet = true;

// Hands the packed bytes to `out` (an empty packer gives an empty buffer).
bool TakePacked(CBIPack& pack, CBIBuffer* out) {
  if (out == nullptr) return false;
  out->Clear();
  if (pack.GetPackLen() == 0) return true;
  return pack.GetPackBuf(out);
}

bool PutBody(CBIPack& pack, const CBIBuffer& buf) {
  return buf.GetSize() == 0 || pack.PutBytes(buf.GetNativeBuf(), buf.GetSize());
}

// Reads the bytes left after the header as body + end byte.
bool ReadBodyAndEnd(CBIPack& pack, const std::uint8_t* data, std::uint32_t len, CBIBuffer* body,
                    std::uint8_t* end, const std::uint8_t** bodyAt, std::uint32_t* bodyLen) {
  std::uint32_t remain = pack.GetRemainLen();
  if (remain < 1) return false;
  std::uint32_t n = remain - 1;
  const std::uint8_t* at = data + (len - remain);
  if (!body->SetBuffer(at, n) && n != 0) return false;
  if (n == 0) body->Clear();
  *end = data[len - 1];
  *bodyAt = at;
  *bodyLen = n;
  return true;
}

bool PutReqEntries(CBIPack& pack, bool v2, const std::vector<UDTReqEntry>& entries, bool status) {
  bool ok = pack.PutUInt16(static_cast<std::uint16_t>(entries.size()), kNet);
  for (const UDTReqEntry& e : entries) {
    if (v2) {
      ok = ok && pack.PutUInt64(e.ddwUin, kNet) && pack.PutUInt8(e.cSubType);
    } else {
      ok = ok && pack.PutUInt32(static_cast<std::uint32_t>(e.ddwUin), kNet);
    }
    ok = ok && pack.PutUInt32(e.dwSeq, kNet);
    if (status) ok = ok && pack.PutUInt8(e.cStatus);
  }
  return ok;
}

bool ParseReqEntries(bool v2, bool status, const std::uint8_t* data, std::uint32_t len,
                     UDTReqBody* out) {
  out->wCount = 0;
  out->vecEntry.clear();
  CBIPack pack;
  pack.SetUnpackBuf(data, len, /*borrowed=*/true);
  if (!pack.GetUInt16(&out->wCount, kNet)) return false;
  for (std::uint32_t i = 0; i < out->wCount; ++i) {
    UDTReqEntry e;
    bool ok;
    if (v2) {
      ok = pack.GetUInt64(&e.ddwUin, kNet) && pack.GetUInt8(&e.cSubType);
    } else {
      std::uint32_t uin = 0;
      ok = pack.GetUInt32(&uin, kNet);
      e.ddwUin = uin;
    }
    ok = ok && pack.GetUInt32(&e.dwSeq, kNet);
    if (status) ok = ok && pack.GetUInt8(&e.cStatus);
    if (!ok) break;  // only entries fully present
    out->vecEntry.push_back(e);
  }
  return true;
}

}  // namespace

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

bool UDTReadExtension(const std::uint8_t* data, std::uint32_t len, std::uint64_t* accompanyTime) {
  if (data == nullptr) return false;
  bool found = false;
  std::uint32_t pos = 0;
  while (len - pos >= 4) {
    std::uint16_t type = static_cast<std::uint16_t>(data[pos] << 8 | data[pos + 1]);
    std::uint32_t itemLen = static_cast<std::uint32_t>(data[pos + 2] << 8 | data[pos + 3]);
    pos += 4;
    std::uint32_t left = len - pos;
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
  if (!pack.GetUInt16(&wResendSwitch, kNet) || !pack.GetUInt16(&wCount, kNet)) return false;
  std::uint32_t present = pack.GetRemainLen() / 4;
  std::uint32_t n = wCount < present ? wCount : present;
  vecSeq.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t seq = 0;
    pack.GetUInt32(&seq, kNet);
    vecSeq.push_back(seq);
  }
  return true;
}

bool UDTAckBody::Build(CBIBuffer* out) const {
  if (vecSeq.size() > std::numeric_limits<std::uint16_t>::max()) return false;
  CBIPack pack;
  bool ok = pack.PutUInt16(wResendSwitch, kNet) &&
            pack.PutUInt16(static_cast<std::uint16_t>(vecSeq.size()), kNet);
  for (std::uint32_t seq : vecSeq) ok = ok && pack.PutUInt32(seq, kNet);
  return ok && TakePacked(pack, out);
}

bool UDTReqBody::BuildRequest(bool v2, CBIBuffer* out) const {
  if (vecEntry.size() > std::numeric_limits<std::uint16_t>::max()) return false;
  CBIPack pack;
  bool ok = PutReqEntries(pack, v2, vecEntry, /*status=*/false) && pack.PutUInt32(0, kNet);
  return ok && TakePacked(pack, out);
}

bool UDTReqBody::ParseRequest(bool v2, const std::uint8_t* data, std::uint32_t len) {
  return ParseReqEntries(v2, /*status=*/false, data, len, this);
}

bool UDTReqBody::BuildReply(bool v2, CBIBuffer* out) const {
  if (vecEntry.size() > std::numeric_limits<std::uint16_t>::max()) return false;
  CBIPack pack;
  return PutReqEntries(pack, v2, vecEntry, /*status=*/true) && TakePacked(pack, out);
}

bool UDTReqBody::ParseReply(bool v2, const std::uint8_t* data, std::uint32_t len) {
  return ParseReqEntries(v2, /*status=*/true, data, len, this);
}

bool UDTEmptyBody::Parse(const std::uint8_t* data, std::uint32_t len) {
  CBIPack pack;
  pack.SetUnpackBuf(data, len, /*borrowed=*/true);
  return pack.GetUInt32(&dwValue1, kNet) && pack.GetUInt32(&dwValue2, kNet);
}

bool UDTEmptyBody::Build(CBIBuffer* out) const {
  CBIPack pack;
  return pack.PutUInt32(dwValue1, kNet) && pack.PutUInt32(dwValue2, kNet) &&
         TakePacked(pack, out);
}

// ---- version 1 frame ----

bool UDTCodecBase::EncodeUDTBody(const UDTCodecBaseEncode& send, CBIBuffer* body) {
  *body = send.body;
  return true;
}

bool UDTCodecBase::Encode(UDTCodecBaseEncode* send, CBIBuffer* out) {
  m_bResult = send != nullptr && out != nullptr;
  if (!m_bResult) return false;
  CBIBuffer body;
  if (!EncodeUDTBody(*send, &body) ||
      body.GetSize() > std::numeric_limits<std::uint16_t>::max() - kUDTFrameOverheadV1) {
    out->Clear();
    return m_bResult = false;
  }
  CBIPack pack;
  bool ok = pack.PutUInt8(kUDTStartByte) &&
            pack.PutUInt16(static_cast<std::uint16_t>(kUDTFrameOverheadV1 + body.GetSize()),
                           kNet) &&
            pack.PutUInt32(send->dwSeq, kNet) && pack.PutUInt16(send->wCmd, kNet) &&
            pack.PutUInt32(send->dwSenderSeq, kNet) && pack.PutUInt32(send->dwUin, kNet) &&
            pack.PutUInt32(send->dwContext1, kNet) && pack.PutUInt32(send->dwContext2, kNet) &&
            pack.PutUInt16(send->wDataTime, kNet) && pack.PutUInt32(send->dwSendTime, kNet) &&
            PutBody(pack, body) && pack.PutUInt8(kUDTEndByte);
  if (!ok || !TakePacked(pack, out)) {
    out->Clear();
    return m_bResult = false;
  }
  return m_bResult = true;
}

bool UDTCodecBase::Decode(const std::uint8_t* data, std::uint32_t len, UDTCodecBaseDecode* r) {
  m_bResult = false;
  if (r == nullptr || data == nullptr) return false;
  CBIPack pack;
  pack.SetUnpackBuf(data, len, /*borrowed=*/true);
  bool ok = pack.GetUInt8(&r->cStart) && pack.GetUInt16(&r->wTotalLen, kNet) &&
            pack.GetUInt32(&r->dwSeq, kNet) && pack.GetUInt16(&r->wCmd, kNet) &&
            pack.GetUInt32(&r->dwSenderSeq, kNet) && pack.GetUInt32(&r->dwUin, kNet) &&
            pack.GetUInt32(&r->dwContext1, kNet) && pack.GetUInt32(&r->dwContext2, kNet) &&
            pack.GetUInt16(&r->wDataTime, kNet) && pack.GetUInt32(&r->dwSendTime, kNet);
  const std::uint8_t* bodyAt = nullptr;
  std::uint32_t bodyLen = 0;
  ok = ok && ReadBodyAndEnd(pack, data, len, &r->body, &r->cEnd, &bodyAt, &bodyLen);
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
  std::uint32_t extLen = send->ext.GetSize();
  if (!EncodeUDTBody(*send, &body) ||
      std::uint64_t{body.GetSize()} + extLen + kUDTFrameOverheadV2 >
          std::numeric_limits<std::uint16_t>::max()) {
    out->Clear();
    return m_bResult = false;
  }
  CBIPack pack;
  bool ok =
      pack.PutUInt8(kUDTStartByte) &&
      pack.PutUInt16(static_cast<std::uint16_t>(kUDTFrameOverheadV2 + extLen + body.GetSize()),
                     kNet) &&
      pack.PutUInt32(send->dwSeq, kNet) && pack.PutUInt16(send->wCmd, kNet) &&
      pack.PutUInt64(send->ddwUin, kNet) && pack.PutUInt32(send->dwContext1, kNet) &&
      pack.PutUInt32(send->dwContext2, kNet) && pack.PutUInt16(send->wDataTime, kNet) &&
      pack.PutUInt64(send->ddwSendTime, kNet) && pack.PutUInt8(send->cSubType) &&
      pack.PutUInt32(send->dwSenderSeq, kNet) &&
      pack.PutUInt16(static_cast<std::uint16_t>(extLen), kNet) && PutBody(pack, send->ext) &&
      PutBody(pack, body) && pack.PutUInt8(kUDTEndByte);
  if (!ok || !TakePacked(pack, out)) {
    out->Clear();
    return m_bResult = false;
  }
  return m_bResult = true;
}

bool UDTCodecBase_V2::Decode(const std::uint8_t* data, std::uint32_t len,
                             UDTCodecBaseDecode_V2* r) {
  m_bResult = false;
  if (r == nullptr || data == nullptr) return false;
  CBIPack pack;
  pack.SetUnpackBuf(data, len, /*borrowed=*/true);
  std::uint16_t extLen = 0;
  bool ok = pack.GetUInt8(&r->cStart) && pack.GetUInt16(&r->wTotalLen, kNet) &&
            pack.GetUInt32(&r->dwSeq, kNet) && pack.GetUInt16(&r->wCmd, kNet) &&
            pack.GetUInt64(&r->ddwUin, kNet) && pack.GetUInt32(&r->dwContext1, kNet) &&
            pack.GetUInt32(&r->dwContext2, kNet) && pack.GetUInt16(&r->wDataTime, kNet) &&
            pack.GetUInt64(&r->ddwSendTime, kNet) && pack.GetUInt8(&r->cSubType) &&
            pack.GetUInt32(&r->dwSenderSeq, kNet) && pack.GetUInt16(&extLen, kNet);
  const std::uint8_t* extAt = nullptr;
  ok = ok && pack.GetBytesPtr(&extAt, extLen);
  if (!ok) return false;
  if (extLen == 0) {
    r->ext.Clear();
  } else {
    r->ext.SetBuffer(extAt, extLen);
  }
  r->ddwAccompanyTime = 0;
  r->bHasAccompanyTime = UDTReadExtension(extAt, extLen, &r->ddwAccompanyTime);
  const std::uint8_t* bodyAt = nullptr;
  std::uint32_t bodyLen = 0;
  ok = ReadBodyAndEnd(pack, data, len, &r->body, &r->cEnd, &bodyAt, &bodyLen) &&
       DecodeUDTBody(bodyAt, bodyLen);
  return m_bResult = ok;
}

// ---- body codecs ----

bool UDTDataOutCodec::DecodeUDTBody(const std::uint8_t* body, std::uint32_t len) {
  return m_ack.Parse(body, len);
}

bool UDTDataInRequestC2SCodec::EncodeUDTBody(const UDTCodecBaseEncode&, CBIBuffer* body) {
  return m_req.BuildRequest(/*v2=*/false, body);
}

bool UDTDataInRequestC2SCodec::DecodeUDTBody(const std::uint8_t* body, std::uint32_t len) {
  return m_req.ParseReply(/*v2=*/false, body, len);
}

bool UDTDataOutEmptyCodec::EncodeUDTBody(const UDTCodecBaseEncode&, CBIBuffer* body) {
  return m_empty.Build(body);
}

bool UDTDataOutEmptyCodec::DecodeUDTBody(const std::uint8_t* body, std::uint32_t len) {
  return m_empty.Parse(body, len);
}

bool UDTDataOutCodec_V2::DecodeUDTBody(const std::uint8_t* body, std::uint32_t len) {
  return m_ack.Parse(body, len);
}

bool UDTDataInRequestC2SCodec_V2::EncodeUDTBody(const UDTCodecBaseEncode_V2&, CBIBuffer* body) {
  return m_req.BuildRequest(/*v2=*/true, body);
}

bool UDTDataInRequestC2SCodec_V2::DecodeUDTBody(const std::uint8_t* body, std::uint32_t len) {
  return m_req.ParseReply(/*v2=*/true, body, len);
}

bool UDTDataOutEmptyCodec_V2::EncodeUDTBody(const UDTCodecBaseEncode_V2&, CBIBuffer* body) {
  return m_empty.Build(body);
}

bool UDTDataOutEmptyCodec_V2::DecodeUDTBody(const std::uint8_t* body, std::uint32_t len) {
  return m_empty.Parse(body, len);
}

}  // namespace morvane::av::udtns
