/*
 * Carries the quit from its checks to a single answer for the requester. Quit keeps the room
 * record, the command and the callback in members, because the rest happens later: a reply or
 * time-out arrives in Callback, a channel change in OnCsStateChanged. Both detach the handler,
 * return the room state to 0 and then take the callback, so the requester is answered after the
 * room logic has settled. AbortForOwner answers the requester directly instead, without going
 * through the room logic.
 */
#include "av/engine/RoomLogic/RoomQuitHandler.h"

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/Include/IAVNodeRecord.h"
#include "avbase/common/BIPack.h"

namespace morvane::av {

namespace Cs0x11_0x12 {

void CCmdCodec::EncodeBody(tagDataSend& send, CBIPack& pack) {
  m_bResult = pack.PutUInt32(send.dwQuitFlag, true) && pack.PutUInt32(send.dwValue, true);
}

void CCmdCodec::DecodeBody(tagDataReply& reply, CBIPack& pack) {
  m_bResult = pack.GetUInt32(&reply.dwValue, true);
}

}  // namespace Cs0x11_0x12

namespace {
constexpr const char* kQuitModule = "CmdCode";
}

bool CRoomQuitHandler::Quit(tagRoomInfo* room, std::uint32_t reason,
                            IAVGRoomQuitCallback* callback) {
  AVObjectPtr<ICoreRoomLogic> logic = GetRoomLogic();
  if (!logic) return false;
  const std::uint32_t state = logic->GetRoomState();
  if (state != 2 && state != 3) return false;
  m_pRoomInfo.Assign(room);
  auto* send = new Cs0x11_0x12::tagDataSend;
  send->dwQuitFlag = reason == 1 ? 1 : 0;
  m_pSendData.Adopt(send);
  PutCallback(AVObjectPtr<IAVGRoomQuitCallback>(callback));
  AVObjectPtr<IAVGCsProcessor> processor = m_wpCsProcessor.Lock();
  if (!processor || processor->GetCsState() < 2) return false;
  // State 4 is set only after the send is accepted, so a refused quit leaves the room in state 2
  // or 3.
  if (!Send(send, /*mainThread=*/true)) return false;
  logic->SetRoomState(4);
  return true;
}

void CRoomQuitHandler::OnCsStateChanged(std::uint32_t, std::uint32_t newState) {
  // SetRequestHandler(nullptr) may drop the last other reference to this handler, and members are
  // still used after it.
  AVObjectPtr<CRoomQuitHandler> self(this);
  if (newState == 1) return;
  // A closed channel skips this block and ends the quit below as a time-out; so does a repeated
  // send that is refused.
  if (newState != 0 && m_pSendData) {
    // Connected again: the pending 0x11 belongs to the old connection. Drop it, send anew.
    if (m_bSending) {
      if (AVObjectPtr<IAVGCsProcessor> processor = m_wpCsProcessor.Lock()) {
        processor->CancelCsCmd(m_pCmdCallback);
      }
      // Cleared even when the processor is already gone and nothing could be cancelled.
      m_bSending = false;
    }
    if (Send(m_pSendData.Get(), /*mainThread=*/false)) return;
  }
  AVObjectPtr<ICoreRoomLogic> logic = GetRoomLogic();
  if (!logic) return;
  logic->SetRequestHandler(nullptr);
  logic->SetRoomState(0);
  if (AVObjectPtr<IAVGRoomQuitCallback> callback = TakeCallback()) {
    logic->Quit_AsynCallback(callback.Get(), EAVGCALLBACK_TIMEOUT, nullptr, RoomId());
  }
}

void CRoomQuitHandler::HandleReplyData(std::int32_t& eResult, Cs0x11_0x12::tagDataSend*,
                                       Cs0x11_0x12::tagDataReply* reply) {
  // A missing reply counts as a failure, just like a non-zero return code.
  eResult = reply != nullptr && reply->nRetCode == 0 ? EAVGCALLBACK_OK : EAVGCALLBACK_FAIL;
}

void CRoomQuitHandler::Callback(std::int32_t eResult, Cs0x11_0x12::tagDataSend*,
                                Cs0x11_0x12::tagDataReply* reply) {
  AVObjectPtr<CRoomQuitHandler> self(this);
  const std::int32_t ret = reply != nullptr ? reply->nRetCode : 1;
  AVObjectPtr<ICoreRoomLogic> logic = GetRoomLogic();
  // If something else has moved the state on from 4, state and handler are left alone, but the
  // requester is still answered below.
  if (logic && logic->GetRoomState() == 4) {
    logic->SetRequestHandler(nullptr);
    logic->SetRoomState(0);
  }
  // Recorded before the check on the room logic, so a time-out is noted even when the room logic
  // is gone.
  if (eResult == EAVGCALLBACK_TIMEOUT) {
    if (auto record = GetAVNodeRecord()) record->RecordNodeInfo(40000, 40102, 1005, 0);
  }
  if (!logic) return;
  if (AVObjectPtr<IAVGRoomQuitCallback> callback = TakeCallback()) {
    AVLOG(2, kQuitModule, "Quit Callback(eResult=%ld, nRetCode=%ld, dwRoomID=%lu)",
          static_cast<long>(eResult), static_cast<long>(ret),
          static_cast<unsigned long>(RoomId()));
    logic->Quit_AsynCallback(callback.Get(), eResult, reply, RoomId());
  }
}

void CRoomQuitHandler::AbortForOwner(std::int32_t eResult) {
  // Copied by value, so the lambda does not depend on this handler or its room record.
  const std::uint32_t roomId = RoomId();
  AbortRequester([eResult, roomId](IAVGRoomQuitCallback* callback) {
    AVLOG(2, kQuitModule, "Quit Callback(eResult=%ld, nRetCode=1, dwRoomID=%lu)",
          static_cast<long>(eResult), static_cast<unsigned long>(roomId));
    callback->OnQuitCallback(eResult, nullptr, roomId);
  });
}

}  // namespace morvane::av
