/*
 * Runs the binary room request across one or more interface servers. HandleReplyData judges a
 * reply and fills the room record, and Callback turns the result into a room state, a move to the
 * next server or a final failure. After a move the kept command goes out again from
 * OnCsStateChanged, which also feeds a closed channel or refused send into Callback as a time-out.
 * Final results pass through Report, which gives up the requester's callback before handing it on.
 */
#include "av/engine/RoomLogic/RoomRequestHandler.h"

#include <atomic>

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"

namespace morvane::av {

namespace {
constexpr const char* kBinRequestModule = "CmdCode";
std::atomic<RoomEndProbe> g_roomEndProbe{nullptr};
}  // namespace

void SetRoomEndProbeForTesting(RoomEndProbe probe) { g_roomEndProbe.store(probe); }

void PassRoomEndPoint(RoomEndPoint point) {
  // Loaded once into a local, so a probe removed between the test and the call cannot lead to a
  // null call.
  if (RoomEndProbe probe = g_roomEndProbe.load()) probe(point);
}

bool CRoomRequestHandler::Request(tagRoomInfo* room, tagAVGAbilityOption* option,
                                  IAVGRoomRequestCallback* callback, std::uint32_t, std::uint32_t,
                                  std::uint32_t) {
  return StartRoomStateCmd(
      room, option, callback, m_pSendData, /*state=*/1, /*stateFirst=*/false,
      [](Cs0x09_0x0A::tagDataSend*) {}, [] {}, [](ICoreRoomLogic*) {});
}

void CRoomRequestHandler::OnCsStateChanged(std::uint32_t, std::uint32_t newState) {
  AVObjectPtr<CRoomRequestHandler> self(this);
  if (newState == 1) return;
  // The order matters: a send is tried only on an open channel with a command kept. Any failure
  // here counts as a time-out, the one result for which Callback tries another server.
  if (newState == 0 || !m_pSendData || !Send(m_pSendData.Get(), /*mainThread=*/true)) {
    Callback(EAVGCALLBACK_TIMEOUT, m_pSendData.Get(), nullptr);
  }
}

void CRoomRequestHandler::HandleReplyData(std::int32_t& eResult, Cs0x09_0x0A::tagDataSend*,
                                          Cs0x09_0x0A::tagDataReply* reply) {
  // A return code of 0 with room id 0 is still a failure. As it is not a time-out, it ends the
  // request without trying another server.
  if (reply == nullptr || !m_pRoomInfo || reply->nRetCode != 0 || reply->dwRoomID == 0) {
    eResult = EAVGCALLBACK_FAIL;
    return;
  }
  eResult = EAVGCALLBACK_OK;
  m_pRoomInfo->dwRoomID = reply->dwRoomID;
  m_pRoomInfo->dwRoomInstance = reply->dwRoomInstance;
  AVGQualityStatistics* stats = nullptr;
  if (AVGQualityStatistics::GetInstance(&stats)) {
    stats->SetRoomID(reply->dwRoomID);
    stats->Release();
  } else {
    AVLOG(1, kBinRequestModule, "AVGQualityStatistics::GetInstance fialed");
  }
}

void CRoomRequestHandler::Callback(std::int32_t eResult, Cs0x09_0x0A::tagDataSend*,
                                   Cs0x09_0x0A::tagDataReply* reply) {
  AVObjectPtr<CRoomRequestHandler> self(this);
  PassRoomEndPoint(RoomEndPoint::kEnding);
  AVObjectPtr<ICoreRoomLogic> logic = GetRoomLogic();
  if (!logic) return;
  // The state no longer belongs to this request, so neither it nor the current handler is touched.
  if (logic->GetRoomState() != 1) {
    Report(logic.Get(), eResult, reply, 1, 0, 0, 0);
    return;
  }
  if (eResult == EAVGCALLBACK_OK && reply != nullptr) {
    // Handler and state are settled before the report, so a requester acting from its callback
    // already meets state 3.
    logic->SetRequestHandler(nullptr);
    logic->SetRoomState(3);
    Report(logic.Get(), eResult, reply, reply->nRetCode, reply->dwRoomID,
           reply->dwRoomExisted == 0 ? 1 : 0, reply->dwReplyWord4);
    return;
  }
  if (eResult == EAVGCALLBACK_TIMEOUT) {
    IAVGCsProcessor* next = nullptr;
    if (logic->CreateCsProcessor(&next) && next != nullptr) {
      // Returning without a report keeps the callback and state 1 for the next attempt. With no
      // further processor, control falls through to the final failure.
      MoveToProcessor(next);
      return;
    }
  }
  logic->SetRequestHandler(nullptr);
  logic->SetRoomState(0);
  Report(logic.Get(), eResult, reply, 1, 0, 0, 0);
}

void CRoomRequestHandler::AbortForOwner(std::int32_t eResult) { AbortRoomRequest(*this, eResult); }

void CRoomRequestHandler::Report(ICoreRoomLogic* logic, std::int32_t eResult,
                                 Cs0x09_0x0A::tagDataReply* reply, std::int32_t nRetCode,
                                 std::uint32_t roomId, std::uint32_t bNewRoom,
                                 std::uint32_t value) {
  LogRoomRequestAnswer(eResult, nRetCode, roomId, bNewRoom);
  // The local reference keeps the callback alive while the member is cleared first, so a result
  // arriving during the call below finds no requester left.
  AVObjectPtr<IAVGRoomRequestCallback> callback = m_pCallback;
  PassRoomEndPoint(RoomEndPoint::kTaking);
  m_pCallback.Reset();
  logic->Request_AsynCallback(callback.Get(), eResult, nRetCode, reply, roomId, bNewRoom, value,
                              nullptr, {});
}

}  // namespace morvane::av
