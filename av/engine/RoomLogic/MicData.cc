#include "av/engine/RoomLogic/MicData.h"

#include <bit>

#include "avbase/common/BIPack.h"

namespace morvane::av {

namespace Cs0x75_0x76 {

void CCmdCodec::EncodeBody(tagDataSend& send, CBIPack& pack) {
  m_bResult = pack.PutUInt16(static_cast<std::uint16_t>(std::popcount(send.dwTypeMask)), true);
}

void CCmdCodec::DecodeBody(tagDataReply& reply, CBIPack& pack) {
  if (!pack.GetUInt16(&reply.wValue, true)) {
    m_bResult = false;
    return;
  }
  std::uint16_t count = 0;
  if (!pack.GetUInt16(&count, true)) return;
  for (;;) {
    std::uint16_t type = 0, len = 0;
    const std::uint8_t* value = nullptr;
    if (!pack.GetUInt16(&type, true) || !pack.GetUInt16(&len, true) ||
        len > pack.GetRemainLen() || (len > 0 && !pack.GetBytesPtr(&value, len))) {
      return;
    }
    CBIPack item;
    item.SetUnpackBuf(value, len, /*borrowed=*/true);
    tagMicGetData& d = reply.stData;
    bool ok = true;
    switch (type) {
      case 1: {
        std::uint16_t bytes = 0;
        const std::uint8_t* data = nullptr;
        ok = item.GetUInt32(&d.dwType1A, true) && item.GetUInt32(&d.dwType1B, true) &&
             item.GetUInt16(&bytes, true) && bytes <= item.GetRemainLen() &&
             (bytes == 0 || item.GetBytesPtr(&data, bytes));
        if (ok) {
          d.bufType1.Clear();
          if (bytes > 0) d.bufType1.SetData(data, bytes);
        }
        break;
      }
      case 2: ok = item.GetUInt32(&d.dwValue2, true); break;
      case 3: ok = item.GetUInt32(&d.dwValue3, true); break;
      case 4: ok = item.GetUInt8(&d.cValue4); break;
      case 5: ok = item.GetUInt8(&d.cValue5); break;
      default: break;
    }
    if (!ok) {
      m_bResult = false;
      return;
    }
  }
}

bool MicGetDataJop::GetMicData(bool f1, bool f2, bool f3, bool f4, bool f5,
                               IAVMicGetDataCallback* callback) {
  // A start refused while one is pending must not take the first caller's place.
  if (m_bSending && !m_bAllowResend) return false;
  auto* send = new tagDataSend;
  send->dwTypeMask = (f1 ? 0x1u : 0) | (f2 ? 0x2u : 0) | (f3 ? 0x4u : 0) | (f4 || f5 ? 0x10u : 0);
  m_pCallback.Assign(callback);
  const bool ok = Send(send, /*mainThread=*/true);
  send->Release();
  if (!ok) m_pCallback.Reset();
  return ok;
}

void MicGetDataJop::HandleReplyData(std::int32_t& eResult, tagDataSend*, tagDataReply* reply) {
  eResult = reply != nullptr && reply->nRetCode == 0 ? EAVGCALLBACK_OK : EAVGCALLBACK_FAIL;
}

void MicGetDataJop::Callback(std::int32_t eResult, tagDataSend*, tagDataReply* reply) {
  if (!m_pCallback) return;
  AVObjectPtr<IAVMicGetDataCallback> callback = std::move(m_pCallback);
  callback->OnMicGetData(eResult, reply, reply != nullptr ? &reply->stData : nullptr,
                         reply != nullptr ? reply->dwUnset : 0);
}

}  // namespace Cs0x75_0x76

namespace Cs0x77_0x78 {

void CCmdCodec::EncodeBody(tagDataSend& send, CBIPack& pack) {
  const tagMicSetRecord& r = send.stRecord;
  m_bResult = pack.PutUInt32(send.dwValue, true) && pack.PutUInt64(r.ddwValue1, true) &&
              pack.PutUInt16(r.wValue2, true) && pack.PutUInt8(r.cValue3) &&
              pack.PutUInt64(r.ddwValue4, true);
}

void CCmdCodec::DecodeBody(tagDataReply& reply, CBIPack& pack) {
  static constexpr std::uint32_t kTypeBits[6] = {0, 0x1, 0x2, 0x4, 0x10, 0x10};
  std::uint16_t count = 0;
  if (!pack.GetUInt16(&count, true)) return;  // absent: no items
  for (std::uint16_t i = 0; i < count; ++i) {
    std::uint16_t type = 0, len = 0;
    const std::uint8_t* block = nullptr;
    if (!pack.GetUInt16(&type, true) || !pack.GetUInt16(&len, true) ||
        len > pack.GetRemainLen() || (len > 0 && !pack.GetBytesPtr(&block, len))) {
      return;
    }
    if (type < 1 || type > 5) continue;
    tagMicSetEntry& entry = reply.entries[type - 1];
    CBIPack inner;
    inner.SetUnpackBuf(block, len, /*borrowed=*/true);
    std::uint32_t value = 0, textLen = 0;
    const std::uint8_t* text = nullptr;
    entry.dwValue = 0;
    entry.strText.Clear();
    if (inner.GetUInt32(&value, true) && inner.GetUInt32(&textLen, true) &&
        textLen <= inner.GetRemainLen() &&
        (textLen == 0 || inner.GetBytesPtr(&text, static_cast<std::int32_t>(textLen)))) {
      entry.dwValue = value;
      if (textLen > 0) {
        bi_utf8_to_stru16(reinterpret_cast<const char*>(text), textLen, &entry.strText);
      }
    }
    reply.dwTypeMask |= kTypeBits[type];
  }
}

bool MicSetDataJop::SetMicData(std::uint32_t value, const void*, tagMicSetRecord record,
                               IAVMicChangeDataCallback* callback) {
  if (m_bSending && !m_bAllowResend) return false;
  auto* send = new tagDataSend;
  send->dwValue = value;
  send->stRecord = record;
  m_pCallback.Assign(callback);
  const bool ok = Send(send, /*mainThread=*/true);
  send->Release();
  if (!ok) m_pCallback.Reset();
  return ok;
}

void MicSetDataJop::HandleReplyData(std::int32_t& eResult, tagDataSend*, tagDataReply* reply) {
  eResult = reply != nullptr && reply->nRetCode == 0 ? EAVGCALLBACK_OK : EAVGCALLBACK_FAIL;
}

void MicSetDataJop::Callback(std::int32_t eResult, tagDataSend*, tagDataReply* reply) {
  if (!m_pCallback) return;
  AVObjectPtr<IAVMicChangeDataCallback> callback = std::move(m_pCallback);
  callback->OnMicChangeData(eResult, reply, reply != nullptr ? &reply->entries[0] : nullptr,
                            reply != nullptr ? reply->dwTypeMask : 0);
}

}  // namespace Cs0x77_0x78

CRoomHandlers::CRoomHandlers()
    : m_pSetJob(new Cs0x77_0x78::MicSetDataJop),
      m_pGetJob(new Cs0x75_0x76::MicGetDataJop),
      m_pPushJob(new Sc0x79_0x80::CScPushJob) {}

CRoomHandlers::~CRoomHandlers() {
  m_pPushJob->Release();
  m_pGetJob->Release();
  m_pSetJob->Release();
}

void CRoomHandlers::SetCsProcessor(IAVGCsProcessor* processor) {
  if (processor == nullptr) return;
  m_pSetJob->SetCsProcessor(processor);
  m_pGetJob->SetCsProcessor(processor);
  m_pPushJob->SetCsProcessor(processor);
}

bool CRoomHandlers::GetMicData(bool f1, bool f2, bool f3, bool f4, bool f5,
                               IAVMicGetDataCallback* callback) {
  return m_pGetJob->GetMicData(f1, f2, f3, f4, f5, callback);
}

bool CRoomHandlers::SetMicData(std::uint32_t value, const void* unused, tagMicSetRecord record,
                               IAVMicChangeDataCallback* callback) {
  return m_pSetJob->SetMicData(value, unused, record, callback);
}

bool CRoomHandlers::OnRecvMicDataPush(tagScPushPacketRecv* push) {
  return m_pPushJob->ProcessScPush(push);
}

}  // namespace morvane::av
