#include "av/engine/RoomLogic/Cs0x09_0x0A.h"

#include "av/engine/RoomLogic/AVGAbilityCodec.h"
#include "avbase/common/BIPack.h"

namespace morvane::av::Cs0x09_0x0A {

void CCmdCodec::EncodeBody(tagDataSend& send, CBIPack& pack) {
  m_bResult = PackAbilityOption(send.pAbilityOption.Get(), pack) &&
              pack.PutUInt32(send.dwReserved, true);
}

void CCmdCodec::DecodeBody(tagDataReply& reply, CBIPack& pack) {
  m_bResult = pack.GetUInt32(&reply.dwReplyWord0, true) && pack.GetUInt32(&reply.dwRoomID, true) &&
              pack.GetUInt32(&reply.dwRoomInstance, true) &&
              pack.GetUInt32(&reply.dwRoomExisted, true) &&
              pack.GetUInt32(&reply.dwReplyWord4, true);
}

}  // namespace morvane::av::Cs0x09_0x0A
