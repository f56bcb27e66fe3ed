/*
 * Decodes five kinds of server push and passes each to its sink. In every namespace the codec
 * fills a tagDataRecv and reports through m_bResult, and the job or handler then calls the sink if
 * one is set. Four bodies are packed big-endian fields; 0x14F is a protobuf message. The two
 * member-list pushes, 0x4F and 0x14F, meet in HandToUserVideoSink, which turns their members into
 * an object array for the same sink interface.
 */
#include "av/engine/RoomLogic/ServerPushes.h"

#include <cstring>

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/RoomLogic/PBBody.h"
#include "avbase/common/BIPack.h"
#include "proto/avengine/groupvideo_body.pb.h"

namespace morvane::av {

namespace pb = morvane::im::groupvideo::access;

namespace {

// Eight bytes of u64Uin, then one each for cFlag and cClientType.
constexpr std::uint32_t kPushMemberBytes = 10;

bool ReadBytes16(CBIPack& pack, tag_bi_buf* out) {
  std::uint16_t len = 0;
  const std::uint8_t* data = nullptr;
  // The length is held against what remains before any bytes are taken. A length of 0 succeeds and
  // leaves the output as it was, so callers must start with an empty buffer.
  if (!pack.GetUInt16(&len, true) || len > pack.GetRemainLen()) return false;
  if (len > 0) {
    if (!pack.GetBytesPtr(&data, len)) return false;
    out->SetData(data, len);
  }
  return true;
}

// `count` members of 10 bytes each, which must all be in the body before any is made.
bool ReadMembers(CBIPack& pack, std::uint16_t count, pt_ar<tagUserInfo>* members) {
  // Three members need 30 bytes, so with 29 left the list is refused before anything is allocated.
  if (std::uint64_t{count} * kPushMemberBytes > pack.GetRemainLen()) return false;
  for (std::uint16_t i = 0; i < count; ++i) {
    auto* entry = new tagUserInfo;
    const bool ok = pack.GetUInt64(&entry->u64Uin, true) && pack.GetUInt8(&entry->cFlag) &&
                    pack.GetUInt8(&entry->cClientType);
    // Append is evaluated before the read result, so an entry whose read failed still goes to the
    // list instead of being leaked here.
    if (!members->Append(entry) || !ok) return false;
  }
  return true;
}

bool HandToUserVideoSink(IUserVideoStateSink* sink, const pt_ar<tagUserInfo>& members,
                         bool withConnUser) {
  bi_array* array = nullptr;
  // An empty list still gives an array, so the sink hears of it; only a failed creation skips the
  // call.
  if (!MakeUserInfoArray(members, withConnUser, &array)) return false;
  sink->OnUserVideoState(array);
  // Drops the reference made by MakeUserInfoArray; a sink that keeps the array beyond its call
  // needs one of its own.
  array->Release();
  return true;
}

}  // namespace

bool tagAVGUserInfo::IsKindOf(const char* name) {
  // The null test guards strcmp, which must not be given a null pointer.
  return (name != nullptr && std::strcmp(name, "tagAVGUserInfo") == 0) || bi_object::IsKindOf(name);
}

// The output is written only on success, and the caller then owns one reference to the array.
bool MakeUserInfoArray(const pt_ar<tagUserInfo>& members, bool withConnUser, bi_array** out) {
  bi_array* array = nullptr;
  if (out == nullptr || !bi_create_array(&array) || array == nullptr) return false;
  for (std::uint32_t i = 0; i < members.GetCount(); ++i) {
    const tagUserInfo& m = *members.Get(i);
    auto* info = new tagAVGUserInfo;
    info->u64Uin = m.u64Uin;
    info->cFlag = m.cFlag;
    info->cClientType = m.cClientType;
    // The 0x4F body has no such field, so for that push the object keeps its initial value.
    if (withConnUser) info->uConnUser = m.uConnUser;
    array->InsertObject(-1, info);
    // Gives up the reference from creation, leaving the entry's lifetime to the array.
    info->Release();
  }
  *out = array;
  return true;
}

namespace Sc0x64_0x65 {
void CCmdCodec::DecodeBody(tagDataRecv& recv, CBIPack& pack) {
  // Both payloads may be empty, so the shortest good body is six bytes: the type and two zero
  // lengths.
  m_bResult = pack.GetUInt16(&recv.wType, true) && ReadBytes16(pack, &recv.bufPayload1) &&
              ReadBytes16(pack, &recv.bufPayload2);
}
bool CScPushJob::HandleRecvData(tagDataRecv* recv, tagDataReply*) {
  if (recv == nullptr) return false;
  if (m_pSink) {
    AVObjectPtr<IEmbedCmdSink> sink = m_pSink;
    // The pointers belong to recv, so the sink has to copy whatever it needs after returning.
    sink->OnNotify(recv->wType, recv->bufPayload1.m_pData, recv->bufPayload1.m_uLength,
                   recv->bufPayload2.m_pData, recv->bufPayload2.m_uLength);
  }
  return true;
}
}  // namespace Sc0x64_0x65

namespace Sc0x79_0x80 {

namespace {
// One item's value, read inside its own bytes; false when it is short of its type.
bool ReadMicItem(std::uint16_t type, const std::uint8_t* value, std::uint16_t len,
                 tagMicData* data) {
  CBIPack item;
  // A separate pack bounds every read by the item's own length, so a short item cannot take bytes
  // from the next one. Surplus bytes are ignored: a type 2 item of six bytes uses its first four.
  item.SetUnpackBuf(value, len, /*borrowed=*/true);
  switch (type) {
    case 1: {
      std::uint16_t count = 0;
      if (!item.GetUInt8(&data->cType1Byte) || !item.GetUInt32(&data->dwType1Value, true) ||
          !item.GetUInt64(&data->ddwType1Value, true) || !item.GetUInt16(&count, true)) {
        return false;
      }
      // Each entry takes 8 + 2 + 2 = 12 bytes after a fixed head of 15, so an item with two
      // entries needs 39 bytes.
      if (std::uint64_t{count} * 12 > item.GetRemainLen()) return false;
      for (std::uint16_t i = 0; i < count; ++i) {
        auto* entry = new tagOrderChangeItem;
        const bool ok = item.GetUInt64(&entry->u64Uin, true) &&
                        item.GetUInt16(&entry->wValue1, true) &&
                        item.GetUInt16(&entry->wValue2, true);
        if (!data->vecOrderChange.Append(entry) || !ok) return false;
      }
      return true;
    }
    case 2:
      return item.GetUInt32(&data->dwValue2, true);
    case 3:
      return item.GetUInt32(&data->dwValue3, true);
    case 4:
      return item.GetUInt8(&data->cValue4);
    case 5:
      return item.GetUInt8(&data->cValue5);
    default:
      return true;
  }
}
}  // namespace

void CCmdCodec::DecodeBody(tagDataRecv& recv, CBIPack& pack) {
  if (!pack.GetUInt16(&recv.wCount, true)) {
    // The result is only ever lowered in this method; on success it stays as it was before the
    // call.
    m_bResult = false;
    return;
  }
  std::uint32_t counted = 0;
  // Each pass that goes on has consumed at least the four bytes of type and length, so the loop
  // ends with the body even if wCount promises more items.
  for (;;) {
    std::uint16_t type = 0, len = 0;
    const std::uint8_t* value = nullptr;
    if (!pack.GetUInt16(&type, true) || !pack.GetUInt16(&len, true) || len > pack.GetRemainLen() ||
        (len > 0 && !pack.GetBytesPtr(&value, len))) {
      // Running out of bytes is not a failure: the items read so far stand.
      return;  // the list ends here
    }
    // The value's bytes are already consumed, so the next pass starts at the following item.
    // Skipped items do not count towards wCount.
    if (type < 1 || type > 5) continue;
    // Unlike a list that ends early, a known item too short for its fields fails the whole push.
    if (!ReadMicItem(type, value, len, &recv.stData)) {
      m_bResult = false;
      return;
    }
    recv.dwTypeMask |= type;
    if (++counted >= recv.wCount) return;
  }
}

bool CScPushJob::HandleRecvData(tagDataRecv* recv, tagDataReply*) {
  if (recv != nullptr && m_pSink) {
    AVObjectPtr<IMicDataSink> sink = m_pSink;
    sink->OnMicData(recv->dwTypeMask, &recv->stData);
  }
  return true;
}

}  // namespace Sc0x79_0x80

namespace Sc0x60_0x61 {
void CCmdCodec::DecodeBody(tagDataRecv& recv, CBIPack& pack) {
  tag_bi_buf text;
  m_bResult = pack.GetUInt8(&recv.cFlag1) && pack.GetUInt8(&recv.cFlag2) &&
              pack.GetUInt8(&recv.cFlag3) && ReadBytes16(pack, &text) &&
              pack.GetUInt32(&recv.dwValue, true);
  if (m_bResult && text.m_uLength > 0) {
    // A text that does not convert stays empty; the push is still good.
    bi_utf8_to_stru16(reinterpret_cast<const char*>(text.m_pData), text.m_uLength, &recv.strText);
  }
}
bool CScPushHandler::HandleRecvData(tagDataRecv* recv, tagDataReply* reply) {
  if (recv == nullptr || reply == nullptr) return false;
  if (m_pSink) {
    AVObjectPtr<IGroupVideoSecuritySetNotifySink> sink = m_pSink;
    // A bit reaches the sink only if all three flags have it: 7, 3 and 1 give 1, while 1, 2 and 3
    // give 0.
    sink->OnSecuritySet(static_cast<std::uint8_t>(recv->cFlag1 & recv->cFlag2 & recv->cFlag3));
  }
  return true;
}
}  // namespace Sc0x60_0x61

namespace Sc0x4F_0x50 {
void CCmdCodec::DecodeBody(tagDataRecv& recv, CBIPack& pack) {
  // The count must be read before ReadMembers uses it, which the left-to-right && ensures. The
  // value after the members is required too, so three members make a body of at least 2 + 30 + 4 =
  // 36 bytes.
  m_bResult = pack.GetUInt16(&recv.wCount, true) &&
              ReadMembers(pack, recv.wCount, &recv.vecMembers) &&
              pack.GetUInt32(&recv.dwValue, true);
}
bool CScPushJob::HandleRecvData(tagDataRecv* recv, tagDataReply*) {
  // Without a sink the push still counts as handled; false is left for an array that could not be
  // made.
  if (recv == nullptr || !m_pSink) return true;
  AVObjectPtr<IUserVideoStateSink> sink = m_pSink;
  return HandToUserVideoSink(sink.Get(), recv->vecMembers, /*withConnUser=*/false);
}
}  // namespace Sc0x4F_0x50

namespace Sc0x14F_0x150 {
bool CCmdCodec::Encode(tagDataReply* reply, CBIBuffer* out) {
  // Calling the mutable accessor is what marks the reply message as present, though none of its
  // fields is set here.
  m_bResult = WritePBPushAck<pb::GroupVideoBodyRes>(
      reply, out, [](pb::GroupVideoBodyRes& b) { b.mutable_msg_s2c_push_spec_userlist_res(); });
  return m_bResult;
}
bool CCmdCodec::Decode(const std::uint8_t* data, std::uint32_t len, tagDataRecv* recv) {
  m_bResult = false;
  if (recv == nullptr) return false;
  pb::GroupVideoBodyReq body;
  // A body that parses but carries some other message is refused by this test.
  if (!ParsePBPush(data, len, &body, [](const pb::GroupVideoBodyReq& b) {
        return b.has_msg_s2c_push_spec_userlist_req();
      })) {
    return false;
  }
  const pb::S2CPushSpecUserlistReq& list = body.msg_s2c_push_spec_userlist_req();
  // Counts the entries as sent, before incomplete ones are skipped: five entries with one lacking
  // its flag give wCount 5 and four members.
  recv->wCount = static_cast<std::uint16_t>(list.msg_account_info_size());
  for (int i = 0; i < list.msg_account_info_size(); ++i) {
    const pb::AccountInfo& info = list.msg_account_info(i);
    // An entry missing any of these three is passed over without failing the push.
    if (!info.has_uint64_user_id() || !info.has_uint32_flag() || !info.has_uint32_client_type()) {
      continue;
    }
    auto* entry = new tagUserInfo;
    entry->u64Uin = info.uint64_user_id();
    entry->cFlag = static_cast<std::uint8_t>(info.uint32_flag());
    entry->cClientType = static_cast<std::uint8_t>(info.uint32_client_type());
    // This field is optional, and its absence means 0.
    entry->uConnUser = info.has_bool_conn_user() && info.bool_conn_user() ? 1 : 0;
    AVLOG(1, "CmdCode", "userInfo[%d].u64Uin = %llu", i,
          static_cast<unsigned long long>(entry->u64Uin));
    AVLOG(1, "CmdCode", "userInfo[%d].flag = %d", i, entry->cFlag);
    AVLOG(1, "CmdCode", "userInfo[%d].uConnUser = %d", i, entry->uConnUser);
    // The result is still false from the start of the method, so leaving here reports a failed
    // decode.
    if (!recv->vecMembers.Append(entry)) return false;
  }
  m_bResult = true;
  return true;
}
bool CScPushJob::HandleRecvData(tagDataRecv* recv, tagDataReply*) {
  if (recv == nullptr || !m_pSink) return true;
  AVObjectPtr<IUserVideoStateSink> sink = m_pSink;
  return HandToUserVideoSink(sink.Get(), recv->vecMembers, /*withConnUser=*/true);
}
}  // namespace Sc0x14F_0x150

}  // namespace morvane::av
