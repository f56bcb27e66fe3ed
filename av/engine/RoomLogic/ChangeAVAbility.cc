#include "av/engine/RoomLogic/ChangeAVAbility.h"

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/RoomLogic/AVGAbilityCodec.h"
#include "av/engine/RoomLogic/PBBody.h"
#include "avbase/common/BIPack.h"
#include "proto/avengine/groupvideo_body.pb.h"

namespace morvane::av {

namespace access = morvane::im::groupvideo::access;

namespace {
constexpr const char* kAbilityJobModule = "ZERIZA";

}  // namespace

namespace Cs0xB9_0xBA {

void CCmdCodec::EncodeBody(tagDataSend& send, CBIPack& pack) {
  m_bResult = PackAbilityOption(send.pAbilityOption.Get(), pack) &&
              pack.PutUInt32(send.dwValue, true);
}

void CCmdCodec::DecodeBody(tagDataReply& reply, CBIPack& pack) {
  m_bResult = pack.GetUInt32(&reply.dwResult, true);
}

}  // namespace Cs0xB9_0xBA

namespace Cs0x1B9_0x1BA {

bool CCmdCodec::Encode(tagDataSend* send, CBIBuffer* out) {
  m_bResult = false;
  if (send == nullptr || out == nullptr) return false;
  access::GroupVideoBodyReq body;
  if (!CodeAbilityOption(send->pAbilityOption.Get(),
                         body.mutable_msg_change_ability_req()->mutable_msg_ability_option())) {
    return false;
  }
  m_bResult = WritePBBody(body, out);
  return m_bResult;
}

bool CCmdCodec::Decode(const std::uint8_t* data, std::uint32_t len, tagDataReply* reply) {
  m_bResult = false;
  if (reply == nullptr) return false;
  access::GroupVideoBodyRes body;
  if (!body.ParseFromArray(data, static_cast<int>(len)) || !body.has_msg_change_ability_res()) {
    return false;
  }
  reply->pAbilityOptionRes.reset();
  const access::ChangeAbilityRes& res = body.msg_change_ability_res();
  if (res.has_msg_ability_option_res()) {
    reply->pAbilityOptionRes = std::make_unique<tagAbilityOptionRes>();
    m_bResult = DecodeAbilityOptionRes(res.msg_ability_option_res(),
                                       reply->pAbilityOptionRes.get());
    return m_bResult;
  }
  m_bResult = true;
  return true;
}

void CCsCmdJob::HandleReplyData(std::int32_t& eResult, tagDataSend*, tagDataReply* reply) {
  AVLOG(1, kAbilityJobModule, "Cs0x1B9_0x1BA::CCsCmdJob::HandleReplyData come in");
  if (reply == nullptr || reply->nRetCode != 0) {
    eResult = EAVGCALLBACK_FAIL;
    return;
  }
  eResult = EAVGCALLBACK_OK;
  if (reply->pAbilityOptionRes) ApplyUDTSkipTables(*reply->pAbilityOptionRes);
}

}  // namespace Cs0x1B9_0x1BA

namespace Cs0xXX_0xXX {

void CCmdCodec::EncodeBody(tagCsCmdDataSend& send, CBIPack& pack) {
  if (send.bufData.m_uLength > 0) {
    m_bResult = pack.PutBytes(send.bufData.m_pData, send.bufData.m_uLength);
  }
}

void CCmdCodec::DecodeBody(tagCsCmdDataReply& reply, CBIPack& pack) {
  if (auto* send = dynamic_cast<tagCsCmdDataSend*>(m_pDecodeContext)) {
    reply.wSubCmdReply = send->wSubCmdReply;
  }
  const std::uint32_t remain = pack.GetRemainLen();
  if (remain == 0) return;
  const std::uint8_t* bytes = nullptr;
  if (!pack.GetBytesPtr(&bytes, static_cast<std::int32_t>(remain))) {
    m_bResult = false;
    return;
  }
  reply.bufRawBody.SetData(bytes, remain);
}

}  // namespace Cs0xXX_0xXX

}  // namespace morvane::av
