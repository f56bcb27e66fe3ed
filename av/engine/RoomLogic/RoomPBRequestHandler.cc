/*
 * Carries a room request through connecting, sending, server switches and its final report.
 * OnCsStateChanged sends the command kept in m_pSendData once a channel is up; HandleReplyData
 * judges the reply and fills the room record; Callback then finishes, switches server or gives up.
 * Report is the only way Callback reaches the requester, and it empties m_pCallback so that a
 * second report does nothing.
 */
#include "av/engine/RoomLogic/RoomPBRequestHandler.h"

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/Include/IAVNodeRecord.h"
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"

namespace morvane::av {

namespace {

constexpr const char* kModule = "CmdCode";
constexpr std::uint32_t kStageRequest = 10000;

void RecordNode(std::uint32_t node, std::uint32_t code) {
  // Without a node record the point is silently dropped; the request does not depend on it.
  if (auto record = GetAVNodeRecord()) record->RecordNodeInfo(kStageRequest, node, code, 0);
}

}  // namespace

bool CRoomPBRequestHandler::Request(tagRoomInfo* room, tagAVGAbilityOption* option,
                                    IAVGRoomRequestCallback* callback, std::uint32_t videoRecvMode,
                                    std::uint32_t screenRecvMode, std::uint32_t extra) {
  // The first lambda fills in the fields that only this command has, and the second records the
  // node point.
  return StartRoomStateCmd(
      room, option, callback, m_pSendData, /*state=*/1, /*stateFirst=*/true,
      [&](Cs0x109_0x10A::tagDataSend* send) {
        send->dwVideoRecvMode = videoRecvMode;
        send->dwScreenRecvMode = screenRecvMode;
        send->dwExtraValue = extra;
      },
      [] { RecordNode(10901, 0); }, [this](ICoreRoomLogic* logic) { CopyTcpFlag(logic); });
}

// Used by the accept handler as well. With a null argument or no current server entry, the option
// keeps the flag it had.
void CopyServerTcpFlag(ICoreRoomLogic* logic, tagAVGAbilityOption* option) {
  std::uint64_t entry = 0;
  if (logic != nullptr && option != nullptr && logic->GetCurServerEntry(&entry)) {
    option->stGeneral.bTCP = ServerEntryTcpFlag(entry);
  }
}

void CRoomPBRequestHandler::CopyTcpFlag(ICoreRoomLogic* logic) {
  if (m_pSendData) CopyServerTcpFlag(logic, m_pSendData->pAbilityOption.Get());
}

void CRoomPBRequestHandler::OnCsStateChanged(std::uint32_t, std::uint32_t newState) {
  AVObjectPtr<CRoomPBRequestHandler> self(this);
  if (newState == 1) return;
  if (newState == 0) {
    // Remembered for the node point: if no other server is left, Callback records 10902 instead of
    // 10904.
    m_bChannelFailed = true;
    Callback(EAVGCALLBACK_TIMEOUT, m_pSendData.Get(), nullptr);
    return;
  }
  AVObjectPtr<ICoreRoomLogic> logic = GetRoomLogic();
  if (logic) CopyTcpFlag(logic.Get());
  // Cleared before sending, so a failed send counts as 10904 with code 1005 although it takes the
  // same time-out path as a closed channel.
  m_bChannelFailed = false;
  if (!m_pSendData || !Send(m_pSendData.Get(), /*mainThread=*/true)) {
    Callback(EAVGCALLBACK_TIMEOUT, m_pSendData.Get(), nullptr);
  }
}

void CRoomPBRequestHandler::HandleReplyData(std::int32_t& eResult, Cs0x109_0x10A::tagDataSend*,
                                            Cs0x109_0x10A::tagDataReply* reply) {
  // Room id 0 is refused even with nRetCode 0, so the room record takes only a non-zero id and is
  // untouched on failure.
  if (reply == nullptr || !m_pRoomInfo || reply->nRetCode != 0 || reply->dwRoomID == 0) {
    eResult = EAVGCALLBACK_FAIL;
    return;
  }
  eResult = EAVGCALLBACK_OK;
  tagRoomInfo* room = m_pRoomInfo.Get();
  room->dwRoomID = reply->dwRoomID;
  room->dwRoomInstance = reply->dwSecondID;
  room->dwInstance = reply->dwInstance;
  room->cServerFlag = reply->cServerFlag;
  AVGQualityStatistics* stats = nullptr;
  if (AVGQualityStatistics::GetInstance(&stats)) {
    stats->SetRoomID(reply->dwRoomID);
    stats->Release();
  } else {
    AVLOG(1, kModule, "AVGQualityStatistics::GetInstance fialed");
  }
  if (reply->pAbilityOptionRes) ApplyUDTSkipTables(*reply->pAbilityOptionRes);
}

// True means the command has moved on and the caller must return without reporting; the room state
// stays 1 and the requester stays stored.
bool CRoomPBRequestHandler::SwitchProcessor(ICoreRoomLogic* logic) {
  IAVGCsProcessor* next = nullptr;
  if (!logic->CreateCsProcessor(&next) || next == nullptr) return false;
  MoveToProcessor(next);
  return true;
}

void CRoomPBRequestHandler::Callback(std::int32_t eResult, Cs0x109_0x10A::tagDataSend*,
                                     Cs0x109_0x10A::tagDataReply* reply) {
  AVObjectPtr<CRoomPBRequestHandler> self(this);
  PassRoomEndPoint(RoomEndPoint::kEnding);
  AVObjectPtr<ICoreRoomLogic> logic = GetRoomLogic();
  if (!logic) return;
  if (logic->GetRoomState() != 1) {
    Report(logic.Get(), eResult, reply, 1, 0, 0, 0);
    return;
  }
  if (eResult == EAVGCALLBACK_OK && reply != nullptr) {
    const std::uint32_t roomId = reply->dwRoomID;
    // The handler is cleared and the state set before the report, so the requester already finds
    // the room in state 3 when it is called.
    logic->SetRequestHandler(nullptr);
    logic->SetRoomState(3);
    // bNewRoom is the reverse of dwOldRoom: 0 there gives 1 here, any other value gives 0.
    Report(logic.Get(), eResult, reply, reply->nRetCode, roomId, reply->dwOldRoom == 0 ? 1 : 0,
           reply->dwInstance);
    return;
  }
  if (eResult == EAVGCALLBACK_TIMEOUT) {
    if (SwitchProcessor(logic.Get())) return;
    RecordNode(m_bChannelFailed ? 10902 : 10904, m_bChannelFailed ? 1 : 1005);
  } else if (reply != nullptr && reply->nRetCode == -101) {
    AVLOG(1, kModule, "ERROR!!!server overload");
    if (SwitchProcessor(logic.Get())) {
      AVLOG(1, kModule, "creat new processor");
      return;
    }
    AVLOG(1, kModule, "ERROR!!!creat new processor failed!");
  }
  logic->SetRequestHandler(nullptr);
  logic->SetRoomState(0);
  Report(logic.Get(), eResult, reply, 1, 0, 0, 0);
}

void CRoomPBRequestHandler::AbortForOwner(std::int32_t eResult) {
  AbortRoomRequest(*this, eResult);
}

void CRoomPBRequestHandler::Report(ICoreRoomLogic* logic, std::int32_t eResult,
                                   Cs0x109_0x10A::tagDataReply* reply, std::int32_t nRetCode,
                                   std::uint32_t roomId, std::uint32_t bNewRoom,
                                   std::uint32_t value) {
  // With no requester left, neither the log line nor the room logic's callback runs.
  if (!m_pCallback) return;
  LogRoomRequestAnswer(eResult, nRetCode, roomId, bNewRoom);
  // The local reference keeps the requester alive for the call, while the member is emptied first
  // so that a nested completion cannot answer it again.
  AVObjectPtr<IAVGRoomRequestCallback> callback = m_pCallback;
  PassRoomEndPoint(RoomEndPoint::kTaking);
  m_pCallback.Reset();
  // A copy, so a missing reply can be passed on as an empty list in the same way.
  const std::vector<tagRoomUserEntry> users =
      reply != nullptr ? reply->vecUsers : std::vector<tagRoomUserEntry>();
  logic->Request_AsynCallback(callback.Get(), eResult, nRetCode, reply, roomId, bNewRoom, value,
                              reply != nullptr ? reply->pAbilityOptionRes.get() : nullptr, users);
}

}  // namespace morvane::av
