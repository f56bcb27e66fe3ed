#include "av/engine/RoomLogic/LinkedRooms.h"

#include "MediaEngine/LogWriter/LogWriter.h"
#include "av/engine/RoomLogic/PBBody.h"
#include "proto/avengine/groupvideo_body.pb.h"

namespace morvane::av {

namespace pb = morvane::im::groupvideo::access;

namespace {

constexpr const char* kLinkModule = "CmdCode";

// A reply body: it must parse and carry the family's field.
template <typename Has>
bool ParseLinkReply(const std::uint8_t* data, std::uint32_t len, Has has) {
  pb::GroupVideoBodyRes body;
  return body.ParseFromArray(data, static_cast<int>(len)) && has(body);
}

template <typename Reply>
void LinkAccepted(std::int32_t& eResult, Reply* reply) {
  eResult = reply != nullptr && reply->nRetCode == 0 ? EAVGCALLBACK_OK : EAVGCALLBACK_FAIL;
}

}  // namespace

namespace Cs0x209_0x20A {

bool CCmdCodec::Encode(tagDataSend* send, CBIBuffer* out) {
  m_bResult = false;
  if (send == nullptr || out == nullptr) return false;
  pb::GroupVideoBodyReq body;
  pb::ConnRoomReq* req = body.mutable_msg_conn_room_req();
  req->set_uint32_relation_id(send->dwRelationID);
  req->set_uint64_tiny_id(send->ddwTinyID);
  req->set_bytes_auth(reinterpret_cast<const char*>(send->bufAuth.m_pData),
                      send->bufAuth.m_uLength);
  m_bResult = WritePBBody(body, out);
  return m_bResult;
}

bool CCmdCodec::Decode(const std::uint8_t* data, std::uint32_t len, tagDataReply* reply) {
  m_bResult = reply != nullptr && ParseLinkReply(data, len, [](const pb::GroupVideoBodyRes& b) {
                return b.has_msg_conn_room_res();
              });
  return m_bResult;
}

bool CCsCmdJob::ConnRoom(std::uint32_t relationId, std::uint64_t tinyId, const tag_bi_buf& auth,
                         IAVGCsCmdCallback* callback) {
  if (auth.m_pData == nullptr || auth.m_uLength == 0) return false;
  auto* send = new tagDataSend;
  send->dwRelationID = relationId;
  send->ddwTinyID = tinyId;
  send->bufAuth.SetData(auth.m_pData, auth.m_uLength);
  const bool ok = Send(send, /*mainThread=*/true);
  if (ok) {
    m_pSendData.Adopt(send);
    m_pCallback.Assign(callback);
  } else {
    send->Release();
  }
  return ok;
}

void CCsCmdJob::HandleReplyData(std::int32_t& eResult, tagDataSend*, tagDataReply* reply) {
  LinkAccepted(eResult, reply);
}

void CCsCmdJob::Callback(std::int32_t eResult, tagDataSend* send, tagDataReply* reply) {
  AVLOG(1, kLinkModule, "Cs0x209_0x20A Callback(eResult=%ld, nRetCode=%ld, dwFlags=%lu)",
        static_cast<long>(eResult), static_cast<long>(reply != nullptr ? reply->nRetCode : 1), 0ul);
  if (!m_pCallback) return;
  AVObjectPtr<IAVGCsCmdCallback> callback = std::move(m_pCallback);
  callback->OnCallback(eResult, send, reply);
}

}  // namespace Cs0x209_0x20A

namespace Cs0x20B_0x20C {

bool CCmdCodec::Encode(tagDataSend* send, CBIBuffer* out) {
  m_bResult = false;
  if (send == nullptr || out == nullptr) return false;
  pb::GroupVideoBodyReq body;
  body.mutable_msg_cancel_conn_room_req();
  m_bResult = WritePBBody(body, out);
  return m_bResult;
}

bool CCmdCodec::Decode(const std::uint8_t* data, std::uint32_t len, tagDataReply* reply) {
  m_bResult = reply != nullptr && ParseLinkReply(data, len, [](const pb::GroupVideoBodyRes& b) {
                return b.has_msg_cancel_conn_room_res();
              });
  return m_bResult;
}

bool CCsCmdJob::CancelConnRoom(IAVGCsCmdCallback* callback) {
  auto* send = new tagDataSend;
  const bool ok = Send(send, /*mainThread=*/true);
  if (ok) {
    m_pSendData.Adopt(send);
    m_pCallback.Assign(callback);
  } else {
    send->Release();
  }
  return ok;
}

void CCsCmdJob::HandleReplyData(std::int32_t& eResult, tagDataSend*, tagDataReply* reply) {
  LinkAccepted(eResult, reply);
}

void CCsCmdJob::Callback(std::int32_t eResult, tagDataSend* send, tagDataReply* reply) {
  AVLOG(1, kLinkModule, "Cs0x20B_0x20C Callback(eResult=%ld, nRetCode=%ld, dwFlags=%lu)",
        static_cast<long>(eResult), static_cast<long>(reply != nullptr ? reply->nRetCode : 1), 0ul);
  if (!m_pCallback) return;
  AVObjectPtr<IAVGCsCmdCallback> callback = std::move(m_pCallback);
  callback->OnCallback(eResult, send, reply);
}

}  // namespace Cs0x20B_0x20C
}  // namespace morvane::av
