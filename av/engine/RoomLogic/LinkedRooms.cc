#include "av/engine/RoomLogic/LinkedRooms.h"

#include "av/engine/RoomLogic/PBBody.h"
#include "proto/avengine/groupvideo_body.pb.h"

namespace morvane::av {

namespace pb = morvane::im::groupvideo::access;

namespace {

// A reply body: it must parse and carry the family's field.
template <typename Has>
bool ParseLinkReply(const std::uint8_t* data, std::uint32_t len, Has has) {
  pb::GroupVideoBodyRes body;
  return body.ParseFromArray(data, static_cast<int>(len)) && has(body);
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
  return Start(send, callback);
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
  return Start(new tagDataSend, callback);
}

}  // namespace Cs0x20B_0x20C
}  // namespace morvane::av
