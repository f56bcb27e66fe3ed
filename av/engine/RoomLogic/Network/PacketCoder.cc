#include "av/engine/RoomLogic/Network/PacketCoder.h"

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/RoomLogic/Network/PacketCodecs.h"
#include "av/engine/UDT/udt/UDTCodec.h"
#include "avbase/common/xputil.h"

namespace morvane::av {
namespace {

// Moves a CBIBuffer's block into a record's buffer without copying.
void TakeInto(CBIBuffer* from, tag_bi_buf* to) {
  to->Clear();
  const std::uint32_t n = from->GetSize();
  if (n == 0) return;
  // Both hold malloc'ed blocks: the block changes hands.
  to->m_pData = from->Detach();
  to->m_uLength = n;
}

template <typename TRecord, typename TCodec>
bool EncodeRecord(TRecord* record, CBIBuffer* out) {
  TCodec codec;
  return codec.Encode(record, out);
}

template <typename TRecord, typename TCodec>
TRecord* DecodeRecordOf(const std::uint8_t* data, std::uint32_t len) {
  auto* record = new TRecord;
  TCodec codec;
  if (!codec.Decode(data, len, record)) {
    record->Release();
    return nullptr;
  }
  return record;
}

// Hands a decoded family record out as a reply record, or releases one of another type.
tagCsCmdDataReply* AsReply(tag_pt_obj* record) {
  if (record == nullptr) return nullptr;
  auto* reply = dynamic_cast<tagCsCmdDataReply*>(record);
  if (reply == nullptr) record->Release();
  return reply;
}

}  // namespace

CPacketCoder::CPacketCoder(tagRoomInfo* room) { m_room.Assign(room); }

void CPacketCoder::MarkReceived() {
  m_room->dwLastRecvTick.store(static_cast<std::uint32_t>(xp_gettickcount()),
                               std::memory_order_relaxed);
}

bool CPacketCoder::PeekCsHead(const std::uint8_t* data, std::uint32_t len, std::uint16_t* subCmd,
                              std::uint32_t* seq) {
  if (data == nullptr || subCmd == nullptr || seq == nullptr) return false;
  if (len < kMinCsFrameLen || data[0] != kRoomStx) return false;
  *seq = std::uint32_t{data[3]} << 24 | std::uint32_t{data[4]} << 16 | std::uint32_t{data[5]} << 8 |
         data[6];
  *subCmd = static_cast<std::uint16_t>(data[7] << 8 | data[8]);
  return true;
}

bool CPacketCoder::EncodeCsCmd(std::uint32_t seq, tagCsCmdDataSend* send, IAVGCmdCodec* codec,
                               CBIBuffer* out) {
  if (!m_room || send == nullptr || codec == nullptr || out == nullptr) return false;
  CBIBuffer body;
  if (!codec->EncodeRecord(send, &body)) return false;
  auto* packet = new multi::room::CsRequestPacket;
  packet->dwSeq = seq;
  packet->wSubCmd = send->wSubCmdSend;
  packet->ddwUin = AVGAPI_GetSDKUin();
  packet->dwRoomID = m_room->dwRoomID;
  packet->dwRoomInstance = m_room->dwRoomInstance;
  packet->bufAuthKey = m_room->bufAuthKey;
  TakeInto(&body, &packet->bufBody);
  const bool ok =
      EncodeRecord<multi::room::CsRequestPacket, multi::room::CsCmdPacketCodec>(packet, out);
  packet->Release();
  return ok;
}

bool CPacketCoder::DecodeCsCmdReply(const std::uint8_t* data, std::uint32_t len,
                                    IAVGCmdCodec* codec, tagCsCmdDataSend* send,
                                    tagCsCmdDataReply** out) {
  if (out != nullptr) *out = nullptr;
  if (!m_room || data == nullptr || codec == nullptr || out == nullptr) return false;
  MarkReceived();
  auto* packet =
      DecodeRecordOf<multi::room::CsResponsePacket, multi::room::CsCmdPacketCodec>(data, len);
  if (packet == nullptr) return false;
  bool ok = packet->ddwUin == AVGAPI_GetSDKUin();
  if (ok) {
    tag_pt_obj* record = nullptr;
    ok = codec->DecodeRecord(packet->bufBody.m_pData, packet->bufBody.m_uLength, &record, send);
    *out = AsReply(record);
    if (*out == nullptr) ok = false;
    if (ok) {
      (*out)->nRetCode = static_cast<std::int32_t>(packet->dwResult);
      bi_str_copy(&(*out)->strRetMsg, packet->strErrMsg);
    }
  }
  packet->Release();
  return ok;
}

bool CPacketCoder::DecodeStream(const std::uint8_t* data, std::uint32_t len,
                                tagStreamPacket** out) {
  if (out != nullptr) *out = nullptr;
  if (!m_room || data == nullptr || out == nullptr) return false;
  MarkReceived();
  auto* packet = DecodeRecordOf<tagStreamPacket, CAVGStreamPacketCodec>(data, len);
  if (packet == nullptr) return false;
  if (packet->dwRoomID != m_room->dwRoomID) {
    packet->Release();
    return false;
  }
  *out = packet;
  return true;
}

bool CPacketCoder::EncodeStream(std::uint32_t seq, const std::uint8_t* payload, std::uint32_t len,
                                CBIBuffer* out) {
  if (!m_room || out == nullptr || (payload == nullptr && len > 0)) return false;
  auto* packet = new tagStreamPacket;
  packet->dwSeq = seq;
  packet->wSubCmd = kSubCmdStreamSend;
  packet->ddwUin = AVGAPI_GetSDKUin();
  packet->dwRoomID = m_room->dwRoomID;
  packet->dwRoomInstance = m_room->dwRoomInstance;
  packet->dwTimeStamp = static_cast<std::uint32_t>(xp_gettickcount());
  if (len > 0) packet->bufPayload.SetData(payload, len);
  const bool ok = EncodeRecord<tagStreamPacket, CAVGStreamPacketCodec>(packet, out);
  packet->Release();
  return ok;
}

bool CPacketCoder::DecodeScPush(const std::uint8_t* data, std::uint32_t len,
                                tagScPushPacketRecv** out) {
  if (out != nullptr) *out = nullptr;
  if (!m_room || data == nullptr || out == nullptr) return false;
  MarkReceived();
  auto* packet = DecodeRecordOf<tagScPushPacketRecv, CAVGScPushPacketCodec>(data, len);
  if (packet == nullptr) return false;
  if (packet->ddwUin != AVGAPI_GetSDKUin() || packet->dwRoomID != m_room->dwRoomID) {
    packet->Release();
    return false;
  }
  *out = packet;
  return true;
}

bool CPacketCoder::EncodeAckBody(tagScPushDataReply* reply, IAVGCmdCodec* codec, tag_bi_buf* body) {
  if (codec == nullptr) {
    *body = reply->bufBody;
    return true;
  }
  CBIBuffer encoded;
  if (!codec->EncodeRecord(reply, &encoded)) return false;
  TakeInto(&encoded, body);
  return true;
}

bool CPacketCoder::EncodeScPushReply(tagScPushPacketRecv* push, tagScPushDataReply* reply,
                                     IAVGCmdCodec* codec, CBIBuffer* out) {
  if (!m_room || push == nullptr || reply == nullptr || out == nullptr) return false;
  auto* packet = new tagScPushPacketReply;
  packet->dwSeq = push->dwSeq;
  packet->wSubCmd = reply->wSubCmdReply;
  packet->ddwUin = AVGAPI_GetSDKUin();
  packet->dwRoomID = m_room->dwRoomID;
  packet->dwRoomInstance = m_room->dwRoomInstance;
  packet->dwResult = reply->dwResult;
  bool ok = EncodeAckBody(reply, codec, &packet->bufBody) &&
            EncodeRecord<tagScPushPacketReply, CAVGScPushPacketCodec>(packet, out);
  packet->Release();
  return ok;
}

bool CPacketCoder::EncodePBCmd(std::uint32_t seq, tagCsCmdDataSend* send, IAVGCmdCodec* codec,
                               CBIBuffer* out) {
  if (!m_room || send == nullptr || codec == nullptr || out == nullptr) return false;
  CBIBuffer body;
  if (!codec->EncodeRecord(send, &body)) return false;
  auto* packet = new tagPBCmdPacket;
  packet->dwSeq = seq;
  packet->dwSubCmd = send->wSubCmdSend;
  packet->ddwUin = AVGAPI_GetSDKUin();
  packet->dwRoomID = m_room->dwRoomID;
  packet->dwRoomInstance = m_room->dwRoomInstance;
  packet->bufAuthKey = m_room->bufAuthKey;
  packet->pBodyExt = send->pBodyExt;
  TakeInto(&body, &packet->bufBody);
  const bool ok = EncodeRecord<tagPBCmdPacket, CPBCmdPacketCodec>(packet, out);
  packet->Release();
  return ok;
}

bool CPacketCoder::DecodePBCmdReply(tagPBCmdPacket* packet, IAVGCmdCodec* codec,
                                    tag_pt_obj* context, tagCsCmdDataReply** out) {
  if (out != nullptr) *out = nullptr;
  if (!m_room || packet == nullptr || codec == nullptr || out == nullptr) return false;
  MarkReceived();
  if (!packet->HasResult()) return false;
  tag_pt_obj* record = nullptr;
  bool ok =
      codec->DecodeRecord(packet->bufBody.m_pData, packet->bufBody.m_uLength, &record, context);
  *out = AsReply(record);
  if (*out == nullptr) return false;
  if (ok) {
    (*out)->nRetCode = static_cast<std::int32_t>(packet->dwResult);
    // The reply record keeps 8-bit text: UTF-8 of the head's message.
    if (packet->strErrMsg.m_uLength > 0) {
      bi_stru16_to_utf8(packet->strErrMsg.m_pData, packet->strErrMsg.m_uLength, &(*out)->strRetMsg);
    }
  }
  return ok;
}

bool CPacketCoder::EncodePBPushReply(tagPBCmdPacket* push, tagScPushDataReply* reply,
                                     IAVGCmdCodec* codec, CBIBuffer* out) {
  if (!m_room || push == nullptr || reply == nullptr || out == nullptr) return false;
  auto* packet = new tagPBCmdPacket;
  packet->dwSeq = push->dwSeq;
  packet->dwSubCmd = reply->wSubCmdReply;
  packet->ddwUin = AVGAPI_GetSDKUin();
  packet->dwRoomID = m_room->dwRoomID;
  packet->dwRoomInstance = m_room->dwRoomInstance;
  packet->bufAuthKey = m_room->bufAuthKey;
  packet->SetResult(reply->dwResult);
  bool ok = EncodeAckBody(reply, codec, &packet->bufBody) &&
            EncodeRecord<tagPBCmdPacket, CPBCmdPacketCodec>(packet, out);
  packet->Release();
  return ok;
}

bool CPacketCoder::DecodePBPacket(const std::uint8_t* data, std::uint32_t len,
                                  tagPBCmdPacket** out) {
  if (out != nullptr) *out = nullptr;
  if (!m_room || data == nullptr || out == nullptr || len < 12) return false;
  MarkReceived();
  *out = DecodeRecordOf<tagPBCmdPacket, CPBCmdPacketCodec>(data, len);
  return *out != nullptr;
}

bool CPacketCoder::EncodeUDT(std::uint16_t subCmd, std::uint32_t seq, const std::uint8_t* payload,
                             std::uint32_t len, CBIBuffer* out) {
  if (!m_room || out == nullptr || (payload == nullptr && len > 0)) return false;
  const std::uint64_t tick = xp_gettickcount();
  // The head on the stack and the payload written straight into the frame: one allocation.
  udtns::UDTCodecBaseEncode head;
  head.dwSeq = seq;
  head.wCmd = subCmd;
  head.dwSenderSeq = seq;
  head.dwUin = static_cast<std::uint32_t>(AVGAPI_GetSDKUin());
  head.dwContext1 = m_room->dwRoomID;
  head.dwContext2 = m_room->dwRoomInstance;
  head.wDataTime = static_cast<std::uint16_t>(tick);
  head.dwSendTime = static_cast<std::uint32_t>(tick);
  return udtns::UDTWriteFrame(head, payload, len, out);
}

bool CPacketCoder::EncodeUDTCmd(std::uint32_t seq, tagCsCmdDataSend* send, IAVGCmdCodec* codec,
                                CBIBuffer* out) {
  if (!m_room || send == nullptr || codec == nullptr || out == nullptr) return false;
  CBIBuffer body;
  if (!codec->EncodeRecord(send, &body)) return false;
  return EncodeUDT(send->wSubCmdSend, seq, body.GetNativeBuf(), body.GetSize(), out);
}

bool CPacketCoder::DecodeFamilyPayload(const CBIBuffer& payload, IAVGCmdCodec* codec,
                                       tag_pt_obj* context, tagCsCmdDataReply** out) {
  tag_pt_obj* record = nullptr;
  const bool ok = codec->DecodeRecord(payload.GetNativeBuf(), payload.GetSize(), &record, context);
  *out = AsReply(record);
  return ok && *out != nullptr;
}

bool CPacketCoder::DecodeUDTCmdReply(const std::uint8_t* data, std::uint32_t len,
                                     IAVGCmdCodec* codec, tag_pt_obj* context,
                                     tagCsCmdDataReply** out) {
  if (out != nullptr) *out = nullptr;
  if (!m_room || data == nullptr || codec == nullptr || out == nullptr) return false;
  MarkReceived();
  auto* frame = new udtns::UDTCodecBaseDecode;
  udtns::UDTCodecBase head;
  bool ok = head.Decode(data, len, frame);
  const std::uint64_t own = AVGAPI_GetSDKUin();
  ok = ok && own <= 0xFFFFFFFFull && frame->dwUin == own &&
       DecodeFamilyPayload(frame->body, codec, context, out);
  frame->Release();
  return ok;
}

bool CPacketCoder::EncodeUDT_V2(std::uint16_t subCmd, std::uint32_t seq,
                                const std::uint8_t* payload, std::uint32_t len,
                                const std::uint8_t* ext, std::uint32_t extLen, CBIBuffer* out,
                                std::uint8_t subType, std::uint32_t subTypeSeq) {
  if (!m_room || out == nullptr || (payload == nullptr && len > 0) ||
      (ext == nullptr && extLen > 0)) {
    return false;
  }
  const std::uint64_t tick = xp_gettickcount();
  // The head on the stack, extension and payload written straight into the frame: one
  // allocation, no copy after packing.
  udtns::UDTCodecBaseEncode_V2 head;
  head.dwSeq = seq;
  head.wCmd = subCmd;
  head.ddwUin = AVGAPI_GetSDKUin();
  head.dwContext1 = m_room->dwRoomID;
  head.dwContext2 = m_room->dwRoomInstance;
  head.wDataTime = static_cast<std::uint16_t>(tick);
  head.ddwSendTime = subCmd == udtns::kUDTCmdDataInRequestC2S + udtns::kUDTCmdV2Offset
                         ? m_room->dwGroupID
                         : static_cast<std::uint32_t>(tick);
  head.cSubType = subType;
  head.dwSenderSeq = subTypeSeq;
  return udtns::UDTWriteFrame_V2(head, ext, extLen, payload, len, out);
}

bool CPacketCoder::EncodeUDTCmd_V2(std::uint32_t seq, tagCsCmdDataSend* send, IAVGCmdCodec* codec,
                                   CBIBuffer* out) {
  if (!m_room || send == nullptr || codec == nullptr || out == nullptr) return false;
  CBIBuffer body;
  if (!codec->EncodeRecord(send, &body)) return false;
  return EncodeUDT_V2(send->wSubCmdSend, seq, body.GetNativeBuf(), body.GetSize(), nullptr, 0, out,
                      0, 0);
}

bool CPacketCoder::DecodeUDTCmdReply_V2(const std::uint8_t* data, std::uint32_t len,
                                        IAVGCmdCodec* codec, tag_pt_obj* context,
                                        tagCsCmdDataReply** out) {
  if (out != nullptr) *out = nullptr;
  if (!m_room || data == nullptr || codec == nullptr || out == nullptr) return false;
  MarkReceived();
  auto* frame = new udtns::UDTCodecBaseDecode_V2;
  udtns::UDTCodecBase_V2 head;
  bool ok = head.Decode(data, len, frame);
  ok = ok && frame->ddwUin == AVGAPI_GetSDKUin() &&
       DecodeFamilyPayload(frame->body, codec, context, out);
  frame->Release();
  return ok;
}

std::unique_ptr<IPacketCoder> CreatePacketCoder(tag_pt_obj* context) {
  return std::make_unique<CPacketCoder>(dynamic_cast<tagRoomInfo*>(context));
}

}  // namespace morvane::av
