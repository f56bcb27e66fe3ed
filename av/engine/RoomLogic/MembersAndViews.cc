#include "av/engine/RoomLogic/MembersAndViews.h"

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/Include/IAVNodeRecord.h"
#include "avbase/common/BIPack.h"

namespace morvane::av {

namespace {
constexpr const char* kViewModule = "ZERIZA";
constexpr std::uint32_t kMemberEntryBytes = 10;
}  // namespace

namespace Cs0x0B_0x0C {

void CCmdCodec::EncodeBody(tagDataSend& send, CBIPack& pack) {
  m_bResult = pack.PutUInt32(send.dwSeq, true);
}

void CCmdCodec::DecodeBody(tagDataReply& reply, CBIPack& pack) {
  std::uint16_t count = 0;
  if (!pack.GetUInt32(&reply.dwValue1, true) || !pack.GetUInt32(&reply.dwNewSeq, true) ||
      !pack.GetUInt16(&count, true)) {
    m_bResult = false;
    return;
  }
  // Every entry must be in the body before any is made.
  if (std::uint64_t{count} * kMemberEntryBytes > pack.GetRemainLen()) {
    m_bResult = false;
    return;
  }
  for (std::uint16_t i = 0; i < count; ++i) {
    auto* entry = new tagUserInfo;
    const bool ok = pack.GetUInt64(&entry->u64Uin, true) && pack.GetUInt8(&entry->cFlag) &&
                    pack.GetUInt8(&entry->cClientType);
    if (!reply.vecMembers.Append(entry) || !ok) {
      m_bResult = false;
      return;
    }
  }
  m_bResult = pack.GetUInt32(&reply.dwValue3, true);
}

bool CCsCmdJob::FetchAll(std::uint32_t dwSeq, IFetchCallback* callback) {
  auto* send = new tagDataSend;
  send->dwSeq = dwSeq;
  const bool ok = SendWithCallback(send, /*mainThread=*/false, callback);
  send->Release();
  if (ok) {
    AVLOG(2, kViewModule, "FetchAll Start(dwSeq=%lu)", static_cast<unsigned long>(dwSeq));
  } else {
    AVLOG(2, kViewModule, "FetchAll Error");
  }
  return ok;
}

void CCsCmdJob::HandleReplyData(std::int32_t& eResult, tagDataSend*, tagDataReply* reply) {
  if (reply == nullptr) {
    eResult = EAVGCALLBACK_FAIL;
    return;
  }
  eResult = EAVGCALLBACK_OK;
  if (reply->nRetCode != 0 || reply->vecMembers.GetCount() == 0) return;
  const std::uint64_t self = AVGAPI_GetSDKUin();
  for (std::uint32_t i = 0; i < reply->vecMembers.GetCount(); ++i) {
    if (reply->vecMembers.Get(i)->u64Uin == self) return;
  }
  AVLOG(1, kViewModule, "SelfUin is not found in Cs0x0B_0x0C ReplyData");
}

void CCsCmdJob::Callback(std::int32_t eResult, tagDataSend*, tagDataReply* reply) {
  AVObjectPtr<IFetchCallback> callback = TakeCallback();  // on the network thread
  if (!callback) return;
  AVLOG(2, kViewModule, "FetchAll Callback(eResult=%ld, nRetCode=%ld)", static_cast<long>(eResult),
        static_cast<long>(reply != nullptr ? reply->nRetCode : 1));
  callback->OnFetch(eResult, reply);
}

}  // namespace Cs0x0B_0x0C

namespace Cs0x13_0x14 {

void CCmdCodec::EncodeBody(tagDataSend& send, CBIPack& pack) {
  const std::uint32_t count = send.vecViews.GetCount();
  bool ok = count <= 0xFFFF && pack.PutUInt16(static_cast<std::uint16_t>(count), true);
  for (std::uint32_t i = 0; ok && i < count; ++i) {
    const tagAVGView& v = *send.vecViews.Get(i);
    ok = pack.PutUInt64(v.u64Uin, true) && pack.PutUInt16(v.wHeight, true) &&
         pack.PutUInt16(v.wWidth, true) && pack.PutUInt8(v.cView) &&
         pack.PutUInt32(v.reserve, true);
  }
  m_bResult = ok && pack.PutUInt32(send.dwFlags, true);
}

void CCmdCodec::DecodeBody(tagDataReply& reply, CBIPack& pack) {
  m_bResult = pack.GetUInt32(&reply.dwValue, true);
}

bool CCsCmdJob::RequestView(const tagAVGView* views, std::uint32_t count, std::uint32_t dwFlags,
                            IAVGRequestViewCallback* callback) {
  if (views == nullptr && count != 0) return false;
  AVLOG(1, kViewModule, "RequestView dwCount:%u", count);
  auto* send = new tagDataSend;
  for (std::uint32_t i = 0; i < count; ++i) {
    send->vecViews.Append(new tagAVGView(views[i]));
    AVLOG(1, kViewModule, "[%lu] %llu - %ux%u", static_cast<unsigned long>(i),
          static_cast<unsigned long long>(views[i].u64Uin), views[i].wWidth, views[i].wHeight);
  }
  send->dwFlags = dwFlags;
  const bool ok = Send(send, /*mainThread=*/true);
  send->Release();
  if (ok) {
    m_pCallback.Assign(callback);
    AVLOG(1, kViewModule, "RequestView Start(dwCount=%lu, dwFlags = %lu",
          static_cast<unsigned long>(count), static_cast<unsigned long>(dwFlags));
  } else {
    AVLOG(1, kViewModule, "RequestView Error");
  }
  return ok;
}

void CCsCmdJob::HandleReplyData(std::int32_t& eResult, tagDataSend*, tagDataReply* reply) {
  eResult = reply != nullptr && reply->nRetCode == 0 ? EAVGCALLBACK_OK : EAVGCALLBACK_FAIL;
}

void CCsCmdJob::Callback(std::int32_t eResult, tagDataSend*, tagDataReply* reply) {
  if (eResult == EAVGCALLBACK_TIMEOUT) {
    if (auto record = GetAVNodeRecord()) record->RecordNodeInfo(22000, 22200, 1005, 0);
  }
  if (!m_pCallback) return;
  AVLOG(2, kViewModule, "RequestView Callback(eResult=%ld, nRetCode=%ld)",
        static_cast<long>(eResult), static_cast<long>(reply != nullptr ? reply->nRetCode : 1));
  AVObjectPtr<IAVGRequestViewCallback> callback = std::move(m_pCallback);
  m_bReleaseCallbackOnDone = false;
  callback->OnRequestView(callback.Get(), eResult, reply);
}

}  // namespace Cs0x13_0x14
}  // namespace morvane::av
