/*
 * Starts a room's role, link and view commands through one kept job for each kind, so different
 * kinds can run side by side while a second start of the same kind is refused. A start gives the
 * job its processor, then the command; the outcome arrives later through the job's own completion.
 * The share-right flag changes only through hooks set on two of the jobs, which ties those jobs to
 * the holder's lifetime.
 */
#include "av/engine/RoomLogic/ShareRightAndWorkMode.h"

#include "MediaEngine/include/LogWriter.h"
#include "avbase/common/BIPack.h"

namespace morvane::av {

namespace {

constexpr const char* kRoleModule = "ZERIZA";

// A missing reply counts as a refusal, just like a nonzero return code; whatever eResult held
// before is overwritten.
template <typename Reply>
void AcceptedOnly(std::int32_t& eResult, Reply* reply) {
  eResult = reply != nullptr && reply->nRetCode == 0 ? EAVGCALLBACK_OK : EAVGCALLBACK_FAIL;
}

// Makes the job on first use; false while it has a command outstanding.
template <typename Job>
bool ReadyJob(Job*& job, IAVGCsProcessor* processor) {
  if (job == nullptr) {
    job = new Job;
  } else if (job->IsSending()) {
    return false;
  }
  // Set again on each start, because a kept job may still hold the processor of an earlier one.
  job->SetCsProcessor(processor);
  return true;
}

}  // namespace

namespace Cs0x6B_0x6C {

bool CCsCmdJob::ChangeWorkMode(std::uint32_t eSrcMode, std::uint32_t eDstMode,
                               IAVGChangeWorkModeCallback* callback) {
  auto* send = new tagDataSend;
  // Masked before the send so that Callback, which reads the modes back from the send data,
  // reports what went on the wire: 0x10002 is sent and reported as 2, while the start log shows
  // the full number.
  send->dwFirst = eSrcMode & 0xFFFF;
  send->dwSecond = eDstMode & 0xFFFF;
  const bool ok = Send(send, /*mainThread=*/true);
  send->Release();
  if (ok) {
    // Stored only once the send is accepted, so a refused start is reported by the return value
    // alone.
    m_pCallback.Assign(callback);
    AVLOG(2, kRoleModule, "ChangeWorkMode Start(eSrcMode=%lu, eDstMode=%lu)",
          static_cast<unsigned long>(eSrcMode), static_cast<unsigned long>(eDstMode));
  } else {
    AVLOG(2, kRoleModule, "ChangeWorkMode Error");
  }
  return ok;
}

void CCsCmdJob::HandleReplyData(std::int32_t& eResult, tagDataSend*, tagDataReply* reply) {
  AcceptedOnly(eResult, reply);
}

void CCsCmdJob::Callback(std::int32_t eResult, tagDataSend* send, tagDataReply* reply) {
  if (!m_pCallback) return;
  const std::uint32_t src = send != nullptr ? send->dwFirst : 0;
  const std::uint32_t dst = send != nullptr ? send->dwSecond : 0;
  AVLOG(2, kRoleModule,
        "ChangeWorkMode Callback(eResult=%ld, nRetCode=%ld, eSrcMode=%lu, eDstMode=%lu)",
        static_cast<long>(eResult), static_cast<long>(reply != nullptr ? reply->nRetCode : 1),
        static_cast<unsigned long>(src), static_cast<unsigned long>(dst));
  // Moved to a local first: the object stays referenced during the call, and a callback assigned
  // to the job meanwhile is left alone.
  AVObjectPtr<IAVGChangeWorkModeCallback> callback = std::move(m_pCallback);
  callback->OnChangeWorkMode(eResult, reply, src, dst);
}

}  // namespace Cs0x6B_0x6C

CRoomRoleCommands::~CRoomRoleCommands() {
  if (m_pRequest != nullptr) {
    // The hook captures this holder, so it must go before our reference does; a job still
    // referenced elsewhere could otherwise call into a destroyed object.
    m_pRequest->onAccepted = nullptr;
    m_pRequest->Release();
  }
  if (m_pRelease != nullptr) {
    m_pRelease->onAccepted = nullptr;
    m_pRelease->Release();
  }
  if (m_pWorkMode != nullptr) m_pWorkMode->Release();
  if (m_pConnRoom != nullptr) m_pConnRoom->Release();
  if (m_pCancelConnRoom != nullptr) m_pCancelConnRoom->Release();
  if (m_pRequestView != nullptr) m_pRequestView->Release();
}

bool CRoomRoleCommands::RequestShareRight(IAVGCsProcessor* processor, std::uint32_t eType,
                                          IAVGRequestShareRightCallback* callback) {
  if (!ReadyJob(m_pRequest, processor)) return false;
  // Set before the send; the job runs it ahead of the requester's callback, so HasShareRight() is
  // already true inside OnRequestShareRight.
  m_pRequest->onAccepted = [this] { m_bShareRight = true; };
  return m_pRequest->RequestShareRight(eType, callback);
}

bool CRoomRoleCommands::ReleaseShareRight(IAVGCsProcessor* processor, std::uint32_t eType,
                                          IAVGReleaseShareRightCallback* callback) {
  if (!ReadyJob(m_pRelease, processor)) return false;
  m_pRelease->onAccepted = [this] { m_bShareRight = false; };
  return m_pRelease->ReleaseShareRight(eType, callback);
}

bool CRoomRoleCommands::ChangeWorkMode(IAVGCsProcessor* processor, std::uint32_t eSrcMode,
                                       std::uint32_t eDstMode,
                                       IAVGChangeWorkModeCallback* callback) {
  if (!ReadyJob(m_pWorkMode, processor)) return false;
  return m_pWorkMode->ChangeWorkMode(eSrcMode, eDstMode, callback);
}

bool CRoomRoleCommands::ConnRoom(IAVGCsProcessor* processor, std::uint32_t relationId,
                                 std::uint64_t tinyId, const tag_bi_buf& auth,
                                 IAVGCsCmdCallback* callback) {
  AVLOG(1, "CmdCode", "CAVGRoomLogic::ConnRoom %d",
        static_cast<int>(reinterpret_cast<std::uintptr_t>(callback)));
  if (!ReadyJob(m_pConnRoom, processor)) return false;
  return m_pConnRoom->ConnRoom(relationId, tinyId, auth, callback);
}

bool CRoomRoleCommands::CancelConnRoom(IAVGCsProcessor* processor, IAVGCsCmdCallback* callback) {
  if (!ReadyJob(m_pCancelConnRoom, processor)) return false;
  return m_pCancelConnRoom->CancelConnRoom(callback);
}

bool CRoomRoleCommands::RequestView(IAVGCsProcessor* processor, const tagAVGView* views,
                                    std::uint32_t count, std::uint32_t flags,
                                    IAVGRequestViewCallback* callback, const SaveViews& save) {
  if (m_pRequestView != nullptr) {
    if (m_pRequestView->IsSending()) return false;
    if (save) save(views, count, flags, callback);
    m_pRequestView->SetCsProcessor(processor);
    return m_pRequestView->RequestView(views, count, flags, callback);
  }
  // The first job stays local until its request is out. If that fails, nothing is saved or kept
  // and the next call takes this path again, whereas a later request stays saved even when its
  // send is refused.
  auto* job = new Cs0x13_0x14::CCsCmdJob;
  job->SetCsProcessor(processor);
  if (!job->RequestView(views, count, flags, callback)) {
    job->Release();
    return false;
  }
  if (save) save(views, count, flags, callback);
  m_pRequestView = job;
  return true;
}

}  // namespace morvane::av
