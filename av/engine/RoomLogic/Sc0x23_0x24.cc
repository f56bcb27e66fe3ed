/*
 * Rebuilds a large frame from numbered pieces and hands it to the sink. The codec refuses
 * malformed bodies before the handler sees them, so the reassembly code relies on piece indexes
 * lying between 1 and the part total. The handler finds or opens the message by its sequence
 * number, stores the piece, and takes a completed message out of its map before merging and
 * calling the sink. Each handled push ends by matching the ageing timer to whether messages are
 * open.
 */
#include "av/engine/RoomLogic/Sc0x23_0x24.h"

#include <cstring>

#include "MediaEngine/include/LogWriter.h"
#include "avbase/common/BIPack.h"

namespace morvane::av::Sc0x23_0x24 {

namespace {

constexpr const char* kMergeModule = "ZERIZA";

// A binary frame whose sub-command (offset 7) is the merge push itself.
bool IsMergeFrame(const CBIBuffer& frame) {
  // The size test comes first because offsets 7 and 8 exist only from nine bytes up. Such a frame
  // would otherwise come back through the receive path as another piece.
  const std::uint8_t* b = frame.GetNativeBuf();
  return frame.GetSize() >= 9 && b[0] == 0x02 &&
         (static_cast<std::uint16_t>(b[7]) << 8 | b[8]) == kPush;
}

}  // namespace

void CCmdCodec::EncodeBody(tagDataReply& reply, CBIPack& pack) {
  m_bResult = pack.PutUInt32(reply.dwSeq, true) && pack.PutUInt16(reply.wPartIndex, true) &&
              pack.PutUInt32(reply.dwValue, true);
}

void CCmdCodec::DecodeBody(tagDataRecv& recv, CBIPack& pack) {
  std::uint16_t len = 0;
  const std::uint8_t* payload = nullptr;
  // The length is checked before the bytes are taken. A part total of 0 fails for any index, which
  // lets tagMergePacket use 0 for "not yet known".
  m_bResult = pack.GetUInt32(&recv.dwSeq, true) && pack.GetUInt16(&recv.wPartTotal, true) &&
              pack.GetUInt16(&recv.wPartIndex, true) && pack.GetUInt16(&len, true) &&
              len <= pack.GetRemainLen() && len > 0 && pack.GetBytesPtr(&payload, len) &&
              recv.wPartIndex >= 1 && recv.wPartIndex <= recv.wPartTotal;
  if (m_bResult) recv.bufPayload.SetData(payload, len);
}

bool tagMergePacket::AddPart(std::uint32_t seq, tagDataRecv* part) {
  if (wPartTotal == 0) {
    wPartTotal = part->wPartTotal;
  } else if (wPartTotal != part->wPartTotal) {
    return false;
  }
  TagObjPtr<tagDataRecv>& slot = parts[part->wPartIndex];
  // A repeated piece gives back its old size first: with 1500 bytes stored, replacing a 500-byte
  // piece by one of 300 leaves 1300.
  if (slot) bytes -= slot->bufPayload.m_uLength;
  slot.Assign(part);
  bytes += part->bufPayload.m_uLength;
  AVLOG(1, kMergeModule, "MergePacket[dwSeq = %lu] Recv Part[%u] - Complete:%lu/%lu",
        static_cast<unsigned long>(seq), part->wPartIndex, static_cast<unsigned long>(parts.size()),
        static_cast<unsigned long>(part->wPartTotal));
  // Counting is enough, since the keys are distinct and the codec keeps them within 1 to the
  // total.
  return parts.size() == part->wPartTotal;
}

bool tagMergePacket::MergeParts(CBIBuffer* out) {
  // One pass to check the pieces and size the frame, one to copy: a single allocation.
  std::size_t total = 0;
  // The index is wider than the 16-bit total, so the loop would end even for a total of 65535.
  for (std::uint32_t index = 1; index <= wPartTotal; ++index) {
    auto it = parts.find(static_cast<std::uint16_t>(index));
    if (it == parts.end()) return false;
    total += it->second->bufPayload.m_uLength;
  }
  if (total == 0) return false;
  std::uint8_t* at = out->Resize(static_cast<std::uint32_t>(total));
  if (at == nullptr) return false;
  for (std::uint32_t index = 1; index <= wPartTotal; ++index) {
    auto it = parts.find(static_cast<std::uint16_t>(index));
    const tag_bi_buf& payload = it->second->bufPayload;
    if (payload.m_uLength > 0) std::memcpy(at, payload.m_pData, payload.m_uLength);
    at += payload.m_uLength;
    // The piece goes only after its copy, as payload refers into it. Merging therefore uses up the
    // message and cannot be repeated.
    parts.erase(it);
  }
  return true;
}

// From 4, ticks see 4, 3, 2 and then 1, which is below 2. New pieces do not raise the life, so a
// message still receiving is dropped too.
bool tagMergePacket::DecLife() { return dwLife-- < 2; }

CScPushHandler::CScPushHandler() = default;

CScPushHandler::~CScPushHandler() { StopTimers(); }

bool CScPushHandler::HandleRecvData(tagDataRecv* recv, tagDataReply* reply) {
  if (recv == nullptr || reply == nullptr) return false;
  // Filled before any limit is checked, so dropped pieces are acknowledged under their own
  // numbers.
  reply->dwSeq = recv->dwSeq;
  reply->wPartIndex = recv->wPartIndex;

  TagObjPtr<tagMergePacket> complete;
  auto it = m_messages.find(recv->dwSeq);
  if (recv->wPartTotal > kMaxMessageParts) {
    AVLOG(1, kMergeModule, "MergePacket[dwSeq = %lu] of %u pieces (past %zu): dropped",
          static_cast<unsigned long>(recv->dwSeq), recv->wPartTotal, kMaxMessageParts);
    if (it != m_messages.end()) m_messages.erase(it);
  } else if (it != m_messages.end()) {
    tagMergePacket* message = it->second.Get();
    // With 1048000 bytes stored, a piece of 576 just fits and one of 577 drops the message.
    if (message->bytes + recv->bufPayload.m_uLength > kMaxMessageBytes) {
      AVLOG(1, kMergeModule, "MergePacket[dwSeq = %lu] past %zu bytes: dropped",
            static_cast<unsigned long>(recv->dwSeq), kMaxMessageBytes);
      m_messages.erase(it);
    } else if (message->AddPart(recv->dwSeq, recv)) {
      // This second reference keeps the message alive once the map entry is erased.
      complete = it->second;
      m_messages.erase(it);
    }
  } else if (m_messages.size() >= kMaxOpenMessages) {
    AVLOG(1, kMergeModule, "MergePacket[dwSeq = %lu] dropped: %zu messages open",
          static_cast<unsigned long>(recv->dwSeq), m_messages.size());
  } else {
    TagObjPtr<tagMergePacket> message;
    message.Adopt(new tagMergePacket);
    // A message of one piece completes here without entering the map or starting the timer.
    if (message->AddPart(recv->dwSeq, recv)) {
      complete = message;
    } else {
      m_messages[recv->dwSeq] = message;
    }
  }

  if (complete && m_pSink) {
    CBIBuffer frame;
    if (complete->MergeParts(&frame)) {
      if (IsMergeFrame(frame)) {
        AVLOG(1, kMergeModule, "MergePacket[dwSeq = %lu] holds a merge packet: dropped",
              static_cast<unsigned long>(recv->dwSeq));
      } else {
        AVObjectPtr<IMergePacketSink> sink = m_pSink;
        sink->OnMergePacket(frame.GetNativeBuf(), frame.GetSize());
      }
    }
  }
  UpdateTimer();
  return true;
}

void CScPushHandler::UpdateTimer() {
  // A push opens at most one message, so the count passes through 1 on its way up from empty.
  if (m_messages.size() == 1 && !m_bAgeing) {
    m_bAgeing = true;
    SetTimer(kAgeingIntervalMs, kAgeingTimerId, /*once=*/false);
  } else if (m_messages.empty() && m_bAgeing) {
    m_bAgeing = false;
    KillTimer(0xFFFFFFFF);
  }
}

void CScPushHandler::OnTimer(std::uint32_t) {
  for (auto it = m_messages.begin(); it != m_messages.end();) {
    if (it->second->DecLife()) {
      it = m_messages.erase(it);
    } else {
      ++it;
    }
  }
  if (m_messages.empty() && m_bAgeing) {
    m_bAgeing = false;
    KillTimer(0xFFFFFFFF);
  }
}

}  // namespace morvane::av::Sc0x23_0x24
