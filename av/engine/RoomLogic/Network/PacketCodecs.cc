#include "av/engine/RoomLogic/Network/PacketCodecs.h"

#include "avbase/common/BIPack.h"

namespace morvane::av {
namespace {

// Reads every remaining byte but the last into `out`, then the last as the end byte.
bool ReadBodyAndEnd(CBIPack& pack, tag_bi_buf* out, std::uint8_t* end) {
  const std::uint32_t remain = pack.GetRemainLen();
  if (remain < 1) return false;
  const std::uint32_t bodyLen = remain - 1;
  if (bodyLen > 0) {
    const std::uint8_t* body = nullptr;
    if (!pack.GetBytesPtr(&body, static_cast<std::int32_t>(bodyLen))) return false;
    out->SetData(body, bodyLen);
  } else {
    out->Clear();
  }
  return pack.GetUInt8(end);
}

bool PutBody(CBIPack& pack, const tag_bi_buf& buf) {
  return buf.m_uLength == 0 || pack.PutBytes(buf.m_pData, buf.m_uLength);
}

bool PutHead(CBIPack& pack, const tagRoomFrameHead& h) {
  return pack.PutUInt8(h.cStx) && pack.PutUInt16(h.wLength, true) &&
         pack.PutUInt32(h.dwSeq, true) && pack.PutUInt16(h.wSubCmd, true) &&
         pack.PutUInt64(h.ddwUin, true);
}

bool GetHead(CBIPack& pack, tagRoomFrameHead* h) {
  return pack.GetUInt8(&h->cStx) && pack.GetUInt16(&h->wLength, true) &&
         pack.GetUInt32(&h->dwSeq, true) && pack.GetUInt16(&h->wSubCmd, true) &&
         pack.GetUInt64(&h->ddwUin, true);
}

// The stream packet and the push acknowledgement share one layout: a 29-byte head whose last
// word is the time stamp or the result, the body, the end byte (total 30 + B).
template <typename TPacket>
bool PutFrame30(CBIPack& pack, TPacket& p, std::uint32_t lastWord, const tag_bi_buf& body) {
  const std::uint64_t total = 30ull + body.m_uLength;
  if (total > 0xFFFF) return false;
  p.wLength = static_cast<std::uint16_t>(total);
  return PutHead(pack, p) && pack.PutUInt32(p.dwRoomID, true) &&
         pack.PutUInt32(p.dwRoomInstance, true) && pack.PutUInt32(lastWord, true) &&
         PutBody(pack, body) && pack.PutUInt8(p.cEtx);
}

}  // namespace

namespace multi::room {

void CsCmdPacketCodec::EncodeBody(CsRequestPacket& p, CBIPack& pack) {
  // One length byte for the key; the u16 total length for the whole frame.
  const std::uint64_t total = 27ull + p.bufAuthKey.m_uLength + p.bufBody.m_uLength;
  if (p.bufAuthKey.m_uLength > 0xFF || total > 0xFFFF) {
    m_bResult = false;
    return;
  }
  p.wLength = static_cast<std::uint16_t>(total);
  m_bResult = PutHead(pack, p) && pack.PutUInt32(p.dwRoomID, true) &&
              pack.PutUInt32(p.dwRoomInstance, true) &&
              pack.PutUInt8(static_cast<std::uint8_t>(p.bufAuthKey.m_uLength)) &&
              PutBody(pack, p.bufAuthKey) && PutBody(pack, p.bufBody) && pack.PutUInt8(p.cEtx);
}

void CsCmdPacketCodec::DecodeBody(CsResponsePacket& p, CBIPack& pack) {
  std::uint16_t msgLen = 0;
  bool ok = GetHead(pack, &p) && pack.GetUInt32(&p.dwResult, true) && pack.GetUInt16(&msgLen, true);
  if (ok && msgLen > 0) {
    const std::uint8_t* msg = nullptr;
    ok = pack.GetBytesPtr(&msg, msgLen);
    if (ok) bi_str_assign(&p.strErrMsg, reinterpret_cast<const char*>(msg), msgLen);
  }
  m_bResult = ok && ReadBodyAndEnd(pack, &p.bufBody, &p.cEtx);
}

}  // namespace multi::room

void CAVGStreamPacketCodec::EncodeBody(tagStreamPacket& p, CBIPack& pack) {
  m_bResult = PutFrame30(pack, p, p.dwTimeStamp, p.bufPayload);
}

void CAVGStreamPacketCodec::DecodeBody(tagStreamPacket& p, CBIPack& pack) {
  m_bResult = GetHead(pack, &p) && pack.GetUInt32(&p.dwRoomID, true) &&
              pack.GetUInt32(&p.dwRoomInstance, true) && pack.GetUInt32(&p.dwTimeStamp, true) &&
              ReadBodyAndEnd(pack, &p.bufPayload, &p.cEtx);
}

void CAVGScPushPacketCodec::EncodeBody(tagScPushPacketReply& p, CBIPack& pack) {
  m_bResult = PutFrame30(pack, p, p.dwResult, p.bufBody);
}

void CAVGScPushPacketCodec::DecodeBody(tagScPushPacketRecv& p, CBIPack& pack) {
  m_bResult = GetHead(pack, &p) && pack.GetUInt32(&p.dwRoomID, true) &&
              ReadBodyAndEnd(pack, &p.bufBody, &p.cEtx);
}

}  // namespace morvane::av
