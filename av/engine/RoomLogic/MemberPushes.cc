#include "av/engine/RoomLogic/MemberPushes.h"

#include <cstring>

#include "avbase/common/BIPack.h"

namespace morvane::av {

namespace {
constexpr std::uint32_t kMemberChangeBytes = 12;
constexpr std::uint32_t kNetStateBytes = 14;
}  // namespace

bool tagAVGUserNetState::IsKindOf(const char* name) {
  return (name != nullptr && std::strcmp(name, "tagAVGUserNetState") == 0) ||
         bi_object::IsKindOf(name);
}

namespace Sc0x19_0x1A {


void CCmdCodec::DecodeBody(tagDataRecv& recv, CBIPack& pack) {
  m_bResult = false;
  if (!pack.GetUInt16(&recv.wCount, true) || !pack.GetUInt32(&recv.dwSeq, true)) return;
  for (std::uint16_t i = 0; i < recv.wCount; ++i) {
    if (pack.GetRemainLen() < kMemberChangeBytes) return;
    auto* entry = new tagUserInfo;
    pack.GetUInt16(&entry->wChangeValue, true);
    pack.GetUInt64(&entry->u64Uin, true);
    pack.GetUInt8(&entry->cFlag);
    pack.GetUInt8(&entry->cClientType);
    if (!recv.vecUsers.Append(entry)) return;
  }
  m_bResult = pack.GetUInt32(&recv.dwKeepQuit, true);
}

}  // namespace Sc0x19_0x1A

namespace Sc0x2D_0x2E {


void CCmdCodec::DecodeBody(tagDataRecv& recv, CBIPack& pack) {
  m_bResult = false;
  std::uint16_t count = 0;
  if (!pack.GetUInt16(&count, true)) return;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (pack.GetRemainLen() < kNetStateBytes) return;
    auto* entry = new tagNetStateEntry;
    pack.GetUInt64(&entry->u64Uin, true);
    pack.GetUInt16(&entry->wNetState, true);
    pack.GetUInt32(&entry->dwValue, true);
    if (!recv.vecStates.Append(entry)) return;
  }
  m_bResult = pack.GetUInt32(&recv.dwValue, true);
}

bool CScPushHandler::HandleRecvData(tagDataRecv* recv, tagDataReply* reply) {
  if (recv == nullptr || reply == nullptr) return false;
  bi_array* array = nullptr;
  if (!bi_create_array(&array) || array == nullptr) return true;
  for (std::uint32_t i = 0; i < recv->vecStates.GetCount(); ++i) {
    const tagNetStateEntry& e = *recv->vecStates.Get(i);
    auto* state = new tagAVGUserNetState;
    state->u64Uin = e.u64Uin;
    state->wNetState = e.wNetState;
    state->dwValue = e.dwValue;
    array->InsertObject(-1, state);
    state->Release();
  }
  if (recv->vecStates.GetCount() > 0 && m_pSink) m_pSink->OnUserNetState(array);
  array->Release();
  return true;
}

}  // namespace Sc0x2D_0x2E

}  // namespace morvane::av
