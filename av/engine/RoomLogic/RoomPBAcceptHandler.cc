/*
 * Codes the accept command, decodes its answer and turns the outcome into room state. The command
 * stays in m_pSendData, so OnCsStateChanged can send it whenever a channel comes up, including
 * after a move to another server. HandleReplyData judges a reply through eResult and fills the
 * room record; Callback acts on that result by finishing the room state, trying the next server or
 * giving up.
 */
#include "av/engine/RoomLogic/RoomPBAcceptHandler.h"

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"
#include "av/engine/RoomLogic/AVGAbilityCodec.h"
#include "av/engine/RoomLogic/PBBody.h"
#include "avbase/common/BIBundle.h"
#include "proto/avengine/groupvideo_body.pb.h"

namespace morvane::av {

namespace {
constexpr const char* kAcceptModule = "CmdCode";
namespace gva = morvane::im::groupvideo::access;
}  // namespace

namespace Cs0x10D_0x10E {

bool CCmdCodec::Encode(tagDataSend* send, CBIBuffer* out) {
  m_bResult = false;
  if (send == nullptr || out == nullptr) return false;
  gva::GroupVideoBodyReq body;
  // The mutable_ accessors create the nested messages on the way. If the option cannot be coded,
  // nothing is written to out and m_bResult stays false.
  if (!CodeAbilityOption(send->pAbilityOption.Get(),
                         body.mutable_msg_get_in_room_req()->mutable_msg_ability_option())) {
    return false;
  }
  m_bResult = WritePBBody(body, out);
  return m_bResult;
}

// Fields are copied as they are met, so a failure partway leaves reply partly filled; m_bResult
// turns true only at the very end.
bool CCmdCodec::Decode(const std::uint8_t* data, std::uint32_t len, tagDataReply* reply) {
  m_bResult = false;
  if (reply == nullptr) return false;
  gva::GroupVideoBodyRes body;
  if (!body.ParseFromArray(data, static_cast<int>(len)) || !body.has_msg_get_in_room_res()) {
    return false;
  }
  const gva::GetInRoomRes& res = body.msg_get_in_room_res();
  if (res.has_uint32_value1()) reply->dwValue1 = res.uint32_value1();
  if (res.has_uint32_room_id()) reply->dwRoomID = res.uint32_room_id();
  if (res.has_uint32_value3()) reply->dwValue3 = res.uint32_value3();
  if (res.has_uint32_room_instance()) reply->dwRoomInstance = res.uint32_room_instance();
  if (res.has_uint32_value5()) reply->dwValue5 = res.uint32_value5();
  for (const gva::AccountInfo& info : res.rpt_msg_account_info()) {
    if (!info.has_uint64_user_id() || !info.has_uint32_flag()) continue;
    auto* member = new tagUserInfo;
    member->u64Uin = info.uint64_user_id();
    // The cast keeps the low byte only: a flag of 0x102 is stored as 0x02.
    member->cFlag = static_cast<std::uint8_t>(info.uint32_flag());
    member->cClientType = static_cast<std::uint8_t>(info.uint32_client_type());
    if (!reply->vecMembers.Append(member)) return false;
  }
  if (res.has_msg_ability_option_res()) {
    reply->pAbilityOptionRes = std::make_unique<tagAbilityOptionRes>();
    if (!DecodeAbilityOptionRes(res.msg_ability_option_res(), reply->pAbilityOptionRes.get())) {
      return false;
    }
  }
  m_bResult = true;
  return true;
}

}  // namespace Cs0x10D_0x10E

bool CRoomPBAcceptHandler::Accept(tagRoomInfo* room, tagAVGAbilityOption* option,
                                  IAVGRoomAcceptCallback* callback) {
  // The two empty lambdas stand where the room request fills in its extra fields and records a
  // node point; the accept has neither.
  return StartRoomStateCmd(
      room, option, callback, m_pSendData, /*state=*/2, /*stateFirst=*/false,
      [](Cs0x10D_0x10E::tagDataSend*) {}, [] {},
      [this](ICoreRoomLogic* logic) { CopyTcpFlag(logic); });
}

void CRoomPBAcceptHandler::CopyTcpFlag(ICoreRoomLogic* logic) {
  if (m_pSendData) CopyServerTcpFlag(logic, m_pSendData->pAbilityOption.Get());
}

// State 1 settles nothing and is waited out, 0 goes straight to the failure path, and any other
// state sends the stored command.
void CRoomPBAcceptHandler::OnCsStateChanged(std::uint32_t, std::uint32_t newState) {
  // Callback clears the room logic's request handler, which may give up a reference to this
  // object; self keeps it alive until the return.
  AVObjectPtr<CRoomPBAcceptHandler> self(this);
  if (newState == 1) return;
  if (newState != 0 && m_pSendData) {
    if (AVObjectPtr<ICoreRoomLogic> logic = GetRoomLogic()) CopyTcpFlag(logic.Get());
    if (Send(m_pSendData.Get(), /*mainThread=*/true)) return;
  }
  // A closed channel and a failed send are both passed on as a time-out, because that is the one
  // result for which Callback tries another server.
  Callback(EAVGCALLBACK_TIMEOUT, m_pSendData.Get(), nullptr);
}

void CRoomPBAcceptHandler::HandleReplyData(std::int32_t& eResult, Cs0x10D_0x10E::tagDataSend*,
                                           Cs0x10D_0x10E::tagDataReply* reply) {
  if (reply == nullptr || !m_pRoomInfo || reply->nRetCode != 0 ||
      reply->dwRoomID != m_pRoomInfo->dwRoomID) {
    eResult = EAVGCALLBACK_FAIL;
    return;
  }
  eResult = EAVGCALLBACK_OK;
  m_pRoomInfo->dwRoomInstance = reply->dwRoomInstance;
  AVGQualityStatistics* stats = nullptr;
  // GetInstance hands out a reference that has to be released. Missing statistics are only logged
  // and do not fail the accept.
  if (AVGQualityStatistics::GetInstance(&stats)) {
    stats->SetRoomID(reply->dwRoomID);
    stats->Release();
  } else {
    AVLOG(1, kAcceptModule, "AVGQualityStatistics::GetInstance fialed");
  }
  if (reply->pAbilityOptionRes) ApplyUDTSkipTables(*reply->pAbilityOptionRes);
}

void CRoomPBAcceptHandler::Callback(std::int32_t eResult, Cs0x10D_0x10E::tagDataSend*,
                                    Cs0x10D_0x10E::tagDataReply* reply) {
  AVObjectPtr<CRoomPBAcceptHandler> self(this);
  AVObjectPtr<ICoreRoomLogic> logic = GetRoomLogic();
  if (!logic) return;
  std::int32_t nRetCode = 1;
  std::uint32_t roomId = 0, value3 = 0;
  AVObjectPtr<bi_array> members;
  // In any state but 2 the room state and member list are left alone, and the report carries the
  // defaults: nRetCode 1, room 0, no members. eResult is still passed on as it came.
  if (logic->GetRoomState() == 2) {
    if (eResult == EAVGCALLBACK_OK && reply != nullptr) {
      nRetCode = reply->nRetCode;
      roomId = reply->dwRoomID;
      value3 = reply->dwValue3;
      logic->SetRequestHandler(nullptr);
      logic->SetRoomState(3);
      logic->ResetUserList(reply->vecMembers);
      bi_array* list = nullptr;
      if (logic->GetUserList(&list)) members.Adopt(list);
    } else {
      // Only a time-out moves on; a refusal ends the accept. After the move the state stays 2 and
      // m_pCallback stays set, so the next attempt can still finish and answer.
      if (eResult == EAVGCALLBACK_TIMEOUT) {
        IAVGCsProcessor* next = nullptr;
        if (logic->CreateCsProcessor(&next) && next != nullptr) {
          MoveToProcessor(next);
          return;
        }
      }
      logic->SetRequestHandler(nullptr);
      logic->SetRoomState(0);
    }
  }
  AVLOG(2, kAcceptModule, "Accept Callback(eResult=%ld, nRetCode=%ld, dwRoomID=%lu)",
        static_cast<long>(eResult), static_cast<long>(nRetCode),
        static_cast<unsigned long>(roomId));
  // Taken out of the member before the call, so that code re-entering this handler finds no
  // requester left to answer a second time.
  AVObjectPtr<IAVGRoomAcceptCallback> callback = std::move(m_pCallback);
  // Borrowed from reply, which keeps ownership; a failed result passes null even when the reply
  // carried a response.
  tagAbilityOptionRes* res =
      eResult == EAVGCALLBACK_OK && reply != nullptr ? reply->pAbilityOptionRes.get() : nullptr;
  logic->Accept_AsynCallback(callback.Get(), eResult, nRetCode, reply, roomId, members.Get(),
                             value3, res);
}

// The requester is called directly rather than through Accept_AsynCallback, and no room state is
// changed here.
void CRoomPBAcceptHandler::AbortForOwner(std::int32_t eResult) {
  AbortRequester([eResult](IAVGRoomAcceptCallback* callback) {
    AVLOG(2, kAcceptModule, "Accept Callback(eResult=%ld, nRetCode=1, dwRoomID=0)",
          static_cast<long>(eResult));
    callback->OnAcceptCallback(eResult, 1, 0, nullptr, 0);
  });
}

}  // namespace morvane::av
