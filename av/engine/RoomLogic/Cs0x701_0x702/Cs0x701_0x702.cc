#include "av/engine/RoomLogic/Cs0x701_0x702/Cs0x701_0x702.h"

#include "MediaEngine/include/LogWriter.h"

namespace morvane::av::Cs0x701_0x702 {

bool CCmdCodec::Encode(tagDataSend* send, CBIBuffer* out) {
  m_bResult = send != nullptr && out != nullptr && EncodeVideoFastCtrlBody(send->stFastCtrl, out);
  return m_bResult;
}

bool CCmdCodec::Decode(const std::uint8_t* data, std::uint32_t len, tagDataReply* reply) {
  m_bResult = reply != nullptr && DecodeVideoFastCtrlReply(data, len);
  return m_bResult;
}

CCsCmdJob::CCsCmdJob() { AddRef(); }

void CCsCmdJob::DropSelf() {
  if (!m_bHoldsSelf) return;
  m_bHoldsSelf = false;
  Release();
}

bool CCsCmdJob::SendFastCtrl(const tagVideoFastCtrl& record) {
  TagObjPtr<tagDataSend> send;
  send.Adopt(new tagDataSend());
  send->stFastCtrl = record;
  AVObjectPtr<CCsCmdJob> keep(this);  // the creator may have let go already
  const bool sent = Send(send.Get(), /*mainThread=*/true);
  if (!sent) DropSelf();
  return sent;
}

void CCsCmdJob::HandleReplyData(std::int32_t& eResult, tagDataSend*, tagDataReply* reply) {
  eResult = reply != nullptr && reply->nRetCode == 0 ? 0 : -1;
}

void CCsCmdJob::Callback(std::int32_t eResult, tagDataSend* send, tagDataReply* reply) {
  const long retCode = reply != nullptr ? reply->nRetCode : 1;
  AVLOG(1, "CmdCode", "Cs0x701_0x702 Callback(eResult=%ld, nRetCode=%ld, dwFlags=%lu)",
        static_cast<long>(eResult), retCode, 0ul);
  if (AVObjectPtr<IAVGCsCmdCallback> callback = std::move(m_pCallback)) {
    callback->OnCallback(eResult, send, reply);
  }
  DropSelf();
}

bool SendVideoFastCtrl(IAVGCsProcessor* processor, const tagVideoFastCtrl& record) {
  if (processor == nullptr) return false;
  AVObjectPtr<CCsCmdJob> job;
  job.Adopt(new CCsCmdJob());
  job->SetCsProcessor(processor);
  return job->SendFastCtrl(record);
}

}  // namespace morvane::av::Cs0x701_0x702
