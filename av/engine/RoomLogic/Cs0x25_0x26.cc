#include "av/engine/RoomLogic/Cs0x25_0x26.h"

#include "MediaEngine/include/LogWriter.h"
#include "avbase/common/BIPack.h"

namespace morvane::av::Cs0x25_0x26 {

namespace {
constexpr const char* kModule = "ZERIZA";
}

void CCmdCodec::EncodeBody(tagDataSend& send, CBIPack& pack) {
  m_bResult = pack.PutUInt8(send.eChangeType) && pack.PutUInt32(send.dwValue, true);
}

void CCmdCodec::DecodeBody(tagDataReply& reply, CBIPack& pack) {
  m_bResult = pack.GetUInt32(&reply.eChangeResult, true) && pack.GetUInt32(&reply.dwValue2, true);
}

bool CCsCmdJob::ChangeAVState(std::uint32_t eChangeType, IAVGChangeAVStateCallback* callback) {
  auto* send = new tagDataSend;
  send->eChangeType = static_cast<std::uint8_t>(eChangeType);
  const bool ok = Send(send, /*mainThread=*/true);
  send->Release();
  if (ok) {
    m_pCallback.Assign(callback);
    AVLOG(2, kModule, "ChangeAVState Start(eChangeType=%lu)",
          static_cast<unsigned long>(eChangeType));
  } else {
    AVLOG(1, kModule, "ChangeAVState Error");
  }
  return ok;
}

void CCsCmdJob::HandleReplyData(std::int32_t& eResult, tagDataSend*, tagDataReply* reply) {
  eResult = reply != nullptr && reply->nRetCode == 0 ? EAVGCALLBACK_OK : EAVGCALLBACK_FAIL;
}

void CCsCmdJob::Callback(std::int32_t eResult, tagDataSend* send, tagDataReply* reply) {
  const std::uint32_t type = send != nullptr ? send->eChangeType : 0;
  const std::int32_t ret = reply != nullptr ? reply->nRetCode : 1;
  const std::uint32_t result = reply != nullptr ? reply->eChangeResult : 0;
  if (!m_pCallback) return;
  AVLOG(2, kModule,
        "ChangeAVState Callback(eResult=%ld, nRetCode=%ld, eChangeType=%u, eChangeResult=%lu)",
        static_cast<long>(eResult), static_cast<long>(ret), type,
        static_cast<unsigned long>(result));
  AVObjectPtr<IAVGChangeAVStateCallback> callback = std::move(m_pCallback);
  callback->OnChangeAVState(eResult, reply, type, result);
}

}  // namespace morvane::av::Cs0x25_0x26
