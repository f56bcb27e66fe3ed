/*
 * Converts between a tagPBCmdPacket and its framed bytes. Encoding builds the protobuf head from
 * the packet's fields, measures it, and then writes the marks, lengths, head and body in one run.
 * Decoding walks the same order, and each step relies on the lengths read before it. Both
 * directions report through m_bResult, and a decode that fails midway leaves the fields already
 * read in the packet.
 */
#include "av/engine/RoomLogic/PBCmdPacket.h"

#include <string>

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/RoomLogic/AVGAccessCodec.h"
#include "avbase/common/BIPack.h"
#include "proto/avengine/groupvideo_access.pb.h"

namespace morvane::av {

namespace access = morvane::im::groupvideo::access;

void CPBCmdPacketCodec::EncodeBody(tagPBCmdPacket& p, CBIPack& pack) {
  access::GroupVideoHead head;
  head.set_uint32_head_version(1);
  access::AccessHead* ah = head.mutable_msg_access_head();
  ah->set_uint32_seq(p.dwSeq);
  ah->set_uint32_sub_cmd(p.dwSubCmd);
  ah->set_uint64_uin(p.ddwUin);
  ah->set_uint32_room_id(p.dwRoomID);
  ah->set_uint32_room_instance(p.dwRoomInstance);
  ah->set_bytes_auth_key(reinterpret_cast<const char*>(p.bufAuthKey.m_pData),
                         p.bufAuthKey.m_uLength);
  ah->set_uint32_client_type(AVGAPI_GetSDKType());
  ah->set_uint32_client_version(AVGAPI_GetSDKVer());
  // dwResult starts at 1 even when nobody set it, so the flag decides whether it is sent; a plain
  // request carries no result.
  if (p.HasResult()) ah->set_int32_result(static_cast<std::int32_t>(p.dwResult));
  if (p.pBodyExt &&
      !AVGAccessCodec::CodeSimpleBodyExt(p.pBodyExt.Get(), ah->mutable_msg_body_ext())) {
    m_bResult = false;
    return;
  }
  std::string bytes;
  // Every check on the frame's content comes before the first Put, so a refused packet adds
  // nothing to the pack.
  if (!head.SerializeToString(&bytes) || bytes.empty() ||
      GetPBCmdPacketLen(static_cast<std::uint32_t>(bytes.size()), p.bufBody.m_uLength) >
          0xFFFFFFFFull) {
    m_bResult = false;
    return;
  }
  // Both lengths are overwritten from the real data; whatever the caller left in them is ignored.
  p.dwHeadLen = static_cast<std::uint32_t>(bytes.size());
  p.dwBodyLen = p.bufBody.m_uLength;
  m_bResult = pack.PutUInt8(p.cStart) && pack.PutUInt32(p.dwHeadLen, true) &&
              pack.PutUInt32(p.dwBodyLen, true) &&
              pack.PutBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), p.dwHeadLen) &&
              (p.dwBodyLen == 0 || pack.PutBytes(p.bufBody.m_pData, p.dwBodyLen)) &&
              pack.PutUInt8(p.cEnd);
}

void CPBCmdPacketCodec::DecodeBody(tagPBCmdPacket& p, CBIPack& pack) {
  if (!pack.GetUInt8(&p.cStart) || !pack.GetUInt32(&p.dwHeadLen, true) ||
      !pack.GetUInt32(&p.dwBodyLen, true)) {
    m_bResult = false;
    return;
  }
  if (p.dwHeadLen != 0) {
    const std::uint8_t* raw = nullptr;
    // A head length past the input (or past i32) fails before anything is parsed.
    if (p.dwHeadLen > pack.GetRemainLen() ||
        !pack.GetBytesPtr(&raw, static_cast<std::int32_t>(p.dwHeadLen))) {
      m_bResult = false;
      return;
    }
    access::GroupVideoHead head;
    // The required fields are checked before any is copied, so a rejected head leaves the
    // sequence, sub-command and identity fields as they were.
    if (!head.ParseFromArray(raw, static_cast<int>(p.dwHeadLen)) ||
        !head.has_uint32_head_version() || head.uint32_head_version() != 1 ||
        !head.has_msg_access_head() || !head.msg_access_head().has_uint32_seq() ||
        !head.msg_access_head().has_uint32_sub_cmd()) {
      m_bResult = false;
      return;
    }
    const access::AccessHead& ah = head.msg_access_head();
    p.dwSeq = ah.uint32_seq();
    p.dwSubCmd = ah.uint32_sub_cmd();
    // An absent optional field keeps the packet's earlier value, so a reused packet would still
    // show its old one.
    if (ah.has_uint64_uin()) p.ddwUin = ah.uint64_uin();
    if (ah.has_uint32_room_id()) p.dwRoomID = ah.uint32_room_id();
    if (ah.has_uint32_room_instance()) p.dwRoomInstance = ah.uint32_room_instance();
    if (ah.has_bytes_auth_key()) {
      p.bufAuthKey.SetData(reinterpret_cast<const std::uint8_t*>(ah.bytes_auth_key().data()),
                           static_cast<std::uint32_t>(ah.bytes_auth_key().size()));
    }
    if (ah.has_int32_result()) p.SetResult(static_cast<std::uint32_t>(ah.int32_result()));
    if (ah.has_str_error_msg() && !ah.str_error_msg().empty()) {
      // A text that does not convert stays empty; the frame is still good.
      bi_gbk_to_stru16(ah.str_error_msg().data(),
                       static_cast<std::uint32_t>(ah.str_error_msg().size()), &p.strErrMsg);
    }
  }
  // A length of 0xFFFFFFFF becomes -1 here; with 20 bytes left it turns into 20, which leaves
  // nothing for the end mark.
  std::int64_t bodyLen = static_cast<std::int32_t>(p.dwBodyLen);
  if (bodyLen < 0) bodyLen = pack.GetRemainLen();
  // A zero length skips this block and leaves bufBody as it was.
  if (bodyLen > 0) {
    const std::uint8_t* body = nullptr;
    if (bodyLen > pack.GetRemainLen() ||
        !pack.GetBytesPtr(&body, static_cast<std::int32_t>(bodyLen))) {
      m_bResult = false;
      return;
    }
    p.bufBody.SetData(body, static_cast<std::uint32_t>(bodyLen));
  }
  m_bResult = pack.GetUInt8(&p.cEnd);
}

}  // namespace morvane::av
