#include "av/client/AppLogic/Multi/CsCmdPacket.h"

#include <algorithm>

#include "av/client/room_multi/AVRoomMultiInfoImpl.h"

namespace morvane::av::multi::app {

void CsCmdPacketCodec::EncodeBody(CsCmdPacketRequest& send, CBIPack& pack) {
  const std::size_t accessLen = std::min<std::size_t>(send.access.size(), 255);
  bool ok = pack.PutUInt16(send.reserved1, true) && pack.PutUInt16(send.fixed, true) &&
            pack.PutUInt16(send.seq, true) && pack.PutUInt32(send.reserved2, true) &&
            pack.PutUInt16(send.cmd, true) && pack.PutUInt64(send.tinyId, true) &&
            pack.PutUInt8(static_cast<std::uint8_t>(accessLen)) &&
            (accessLen == 0 ||
             pack.PutBytes(send.access.data(), static_cast<std::uint32_t>(accessLen))) &&
            pack.PutUInt32(send.roomId, true) &&
            (send.body.empty() ||
             pack.PutBytes(send.body.data(), static_cast<std::uint32_t>(send.body.size())));
  if (!ok) m_bResult = false;
}

void CsCmdPacketCodec::DecodeBody(CsCmdPacketResponse& reply, CBIPack& pack) {
  std::uint16_t textLen = 0;
  const std::uint8_t* text = nullptr;
  // Five leading fields the client does not use: 2 + 2 + 2 + 4 + 2 bytes.
  if (!pack.Skip(12) || !pack.GetUInt32(&reply.result, true) || !pack.GetUInt16(&textLen, true) ||
      !pack.GetBytesPtr(&text, textLen)) {
    m_bResult = false;
    return;
  }
  reply.text.assign(reinterpret_cast<const char*>(text), textLen);
  // A text carried with its NUL keeps only what comes before it.
  reply.text.resize(std::min(reply.text.size(), reply.text.find('\0')));
  const std::uint32_t rest = pack.GetRemainLen();
  const std::uint8_t* body = nullptr;
  if (rest > 0 && pack.GetBytesPtr(&body, static_cast<std::int32_t>(rest))) {
    reply.body.assign(body, body + rest);
  }
}

CsCmdRequest::~CsCmdRequest() { BindRoomInfo(nullptr); }

void CsCmdRequest::BindRoomInfo(AVRoomMultiInfoImpl* info) {
  AVRoomMultiInfoImpl* kept = TryAddRef(info);
  if (m_pRoomInfo != nullptr) m_pRoomInfo->Release();
  m_pRoomInfo = kept;
}

}  // namespace morvane::av::multi::app
