/*
 * Implements four small room commands, each with a codec for its wire body and a job that sends
 * it. A job method fills a new send record, hands it to the base job and drops its own reference.
 * When the exchange ends, HandleReplyData settles the result code and Callback logs the outcome
 * and passes it to the caller's callback object. The 0x51 command differs: it takes no callback,
 * and its reply is only logged.
 */
#include "av/engine/RoomLogic/PeripheryCmds.h"

#include <utility>

#include "MediaEngine/include/LogWriter.h"
#include "avbase/common/BIPack.h"

namespace morvane::av {

namespace {
constexpr const char* kPeripheryModule = "ZERIZA";
constexpr const char* kOCModule = "CmdCode";

// Folds any non-zero flag to 1, so 4 is reported as 1. It serves the callback's values only; the
// request is encoded with the raw bytes.
std::uint8_t AsBit(std::uint8_t flag) { return flag != 0 ? 1 : 0; }
}  // namespace

// ---- 0x27 / 0x28 ----

namespace Cs0x27_0x28 {

// The body is 13 bytes: 8 for the uin, 1 for the type and 4 reserved. The chain stops at the first
// put that fails.
void CCmdCodec::EncodeBody(tagDataSend& send, CBIPack& pack) {
  m_bResult = pack.PutUInt64(send.u64Uin, true) && pack.PutUInt8(send.eBanType) &&
              pack.PutUInt32(send.dwReserved, true);
}

// Needs 20 bytes, 8 + 4 + 4 + 4. A shorter body fails, but the fields read before the gap stay
// filled in the reply.
void CCmdCodec::DecodeBody(tagDataReply& reply, CBIPack& pack) {
  m_bResult = pack.GetUInt64(&reply.u64Uin, true) && pack.GetUInt32(&reply.eBanResult, true) &&
              pack.GetUInt32(&reply.dwSecond, true) && pack.GetUInt32(&reply.dwReserved, true);
}

bool CCsCmdJob::Ban(std::uint64_t u64Uin, std::uint8_t eBanType, IAVGBanCallback* callback) {
  auto* send = new tagDataSend;
  send->u64Uin = u64Uin;
  send->eBanType = eBanType;
  const bool ok = SendWithCallback(send, /*mainThread=*/true, callback);
  // Drops the reference that came with new, whether or not the send worked. The record may be gone
  // after this, so the log below reads the argument and not the record.
  send->Release();
  if (ok) {
    AVLOG(2, kPeripheryModule, "Ban Start(eBanType=%lu)", static_cast<unsigned long>(eBanType));
  } else {
    AVLOG(2, kPeripheryModule, "Ban Error");
  }
  return ok;
}

// Success needs a zero return code and a reply about the same user: a reply for 1001 to a request
// for 1002 counts as failed. eBanResult plays no part here and reaches the caller through
// Callback.
void CCsCmdJob::HandleReplyData(std::int32_t& eResult, tagDataSend* send, tagDataReply* reply) {
  eResult =
      reply != nullptr && reply->nRetCode == 0 && send != nullptr && reply->u64Uin == send->u64Uin
          ? EAVGCALLBACK_OK
          : EAVGCALLBACK_FAIL;
}

void CCsCmdJob::Callback(std::int32_t eResult, tagDataSend* send, tagDataReply* reply) {
  if (!m_pCallback) return;
  const std::uint8_t type = send != nullptr ? send->eBanType : 0;
  // Without a reply the code is reported as 1, so a missing answer cannot pass for the success
  // code 0.
  const std::int32_t ret = reply != nullptr ? reply->nRetCode : 1;
  const std::uint64_t uin = reply != nullptr ? reply->u64Uin : 0;
  const std::uint32_t result = reply != nullptr ? reply->eBanResult : 0;
  const std::uint32_t seconds = reply != nullptr ? reply->dwSecond : 0;
  AVLOG(2, kPeripheryModule,
        "Ban Callback(eResult=%ld, nRetCode=%ld, u64Uin=%llu, eBanType=%lu, eBanResult=%lu, "
        "dwSecond=%lu)",
        static_cast<long>(eResult), static_cast<long>(ret), static_cast<unsigned long long>(uin),
        static_cast<unsigned long>(type), static_cast<unsigned long>(result),
        static_cast<unsigned long>(seconds));
  // The local keeps the callback object alive through the call, even if OnBan leads to a change of
  // this job's member.
  AVObjectPtr<IAVGBanCallback> callback = std::move(m_pCallback);
  callback->OnBan(eResult, reply, uin, type, result, seconds);
}

}  // namespace Cs0x27_0x28

// ---- 0x2B / 0x2C ----

namespace Cs0x2B_0x2C {

// Seven bytes: three flags of one byte each, sent exactly as the caller gave them, and the
// reserved word.
void CCmdCodec::EncodeBody(tagDataSend& send, CBIPack& pack) {
  m_bResult = pack.PutUInt8(send.eSecurityFlag) && pack.PutUInt8(send.eVideoFlag) &&
              pack.PutUInt8(send.eAudioFlag) && pack.PutUInt32(send.dwReserved, true);
}

bool CCsCmdJob::ModifyOption(std::uint8_t eSecurityFlag, std::uint8_t eVideoFlag,
                             std::uint8_t eAudioFlag, IAVGModifyOptionCallback* callback) {
  auto* send = new tagDataSend;
  send->eSecurityFlag = eSecurityFlag;
  send->eVideoFlag = eVideoFlag;
  send->eAudioFlag = eAudioFlag;
  const bool ok = SendWithCallback(send, /*mainThread=*/true, callback);
  send->Release();
  if (ok) {
    AVLOG(2, kPeripheryModule,
          "ModifyOption Start(eSecurityFlag=%lu, eVideoFlag=%lu, eAudioFlag=%lu)",
          static_cast<unsigned long>(eSecurityFlag), static_cast<unsigned long>(eVideoFlag),
          static_cast<unsigned long>(eAudioFlag));
  } else {
    AVLOG(1, kPeripheryModule, "ModifyOption Error");
  }
  return ok;
}

// The request is left unnamed because nothing in it is compared; the return code alone decides.
void CCsCmdJob::HandleReplyData(std::int32_t& eResult, tagDataSend*, tagDataReply* reply) {
  eResult = reply != nullptr && reply->nRetCode == 0 ? EAVGCALLBACK_OK : EAVGCALLBACK_FAIL;
}

void CCsCmdJob::Callback(std::int32_t eResult, tagDataSend* send, tagDataReply* reply) {
  if (!m_pCallback) return;
  // The flags reported are the ones asked for, not values confirmed by the reply. They fall back
  // to 0 when there is no request record.
  const std::uint8_t security = send != nullptr ? AsBit(send->eSecurityFlag) : 0;
  const std::uint8_t video = send != nullptr ? AsBit(send->eVideoFlag) : 0;
  const std::uint8_t audio = send != nullptr ? AsBit(send->eAudioFlag) : 0;
  const std::int32_t ret = reply != nullptr ? reply->nRetCode : 1;
  AVLOG(2, kPeripheryModule,
        "ModifyOption Callback(eResult=%ld, nRetCode=%ld, eSecurityFlag=%lu, eVideoFlag=%lu, "
        "eAudioFlag=%lu)",
        static_cast<long>(eResult), static_cast<long>(ret), static_cast<unsigned long>(security),
        static_cast<unsigned long>(video), static_cast<unsigned long>(audio));
  // Taken into a local for the same reason as in the ban job: the object must outlive its own
  // call.
  AVObjectPtr<IAVGModifyOptionCallback> callback = std::move(m_pCallback);
  callback->OnModifyOption(eResult, reply, security, video, audio);
}

}  // namespace Cs0x2B_0x2C

// ---- 0x71 / 0x72 ----

namespace Cs0x71_0x72 {

// Same 13-byte layout as the 0x27 body, with eType in the place of the ban type.
void CCmdCodec::EncodeBody(tagDataSend& send, CBIPack& pack) {
  m_bResult = pack.PutUInt64(send.u64Uin, true) && pack.PutUInt8(send.eType) &&
              pack.PutUInt32(send.dwReserved, true);
}

bool CCsCmdJob::ModifyGAdmin(std::uint64_t u64Uin, std::uint8_t eType,
                             IAVGModifyGAdminCallback* callback) {
  auto* send = new tagDataSend;
  send->u64Uin = u64Uin;
  send->eType = eType;
  const bool ok = SendWithCallback(send, /*mainThread=*/true, callback);
  // The base job must hold its own reference if it needs the record beyond this point.
  send->Release();
  if (ok) {
    AVLOG(2, kPeripheryModule, "ModifyGAdmin Start(eType=%lu)", static_cast<unsigned long>(eType));
  } else {
    AVLOG(1, kPeripheryModule, "ModifyGAdmin Error");
  }
  return ok;
}

void CCsCmdJob::HandleReplyData(std::int32_t& eResult, tagDataSend*, tagDataReply* reply) {
  eResult = reply != nullptr && reply->nRetCode == 0 ? EAVGCALLBACK_OK : EAVGCALLBACK_FAIL;
}

void CCsCmdJob::Callback(std::int32_t eResult, tagDataSend* send, tagDataReply* reply) {
  if (!m_pCallback) return;
  // The type comes from the request, since the reply is read for its return code only.
  const std::uint8_t type = send != nullptr ? send->eType : 0;
  const std::int32_t ret = reply != nullptr ? reply->nRetCode : 1;
  AVLOG(2, kPeripheryModule, "ModifyGAdmin Callback(eResult=%ld, nRetCode=%ld, eType=%lu)",
        static_cast<long>(eResult), static_cast<long>(ret), static_cast<unsigned long>(type));
  AVObjectPtr<IAVGModifyGAdminCallback> callback = std::move(m_pCallback);
  callback->OnModifyGAdmin(eResult, reply, type);
}

}  // namespace Cs0x71_0x72

// ---- 0x51 / 0x52 ----

namespace Cs0x51_0x52 {

void CCmdCodec::EncodeBody(tagDataSend& send, CBIPack& pack) {
  const std::uint32_t extra = send.bufExtra.m_uLength;
  // The size is tested first because it travels in 16 bits: 65536 would be cut to 0. The fixed
  // part takes 15 bytes, so 10 extra bytes make a body of 25.
  m_bResult = extra <= 0xFFFF && pack.PutUInt8(send.cOper) && pack.PutUInt32(send.dwValue1, true) &&
              pack.PutUInt16(send.wValue2, true) && pack.PutUInt32(send.dwValue3, true) &&
              pack.PutUInt16(send.wValue4, true) &&
              pack.PutUInt16(static_cast<std::uint16_t>(extra), true) &&
              (extra == 0 || pack.PutBytes(send.bufExtra.m_pData, extra));
}

// Needs 9 bytes, 1 + 4 + 4, read in this order.
void CCmdCodec::DecodeBody(tagDataReply& reply, CBIPack& pack) {
  m_bResult = pack.GetUInt8(&reply.cOper) && pack.GetUInt32(&reply.dwResult, true) &&
              pack.GetUInt32(&reply.dwReserve, true);
}

bool CCsCmdJob::Send(std::uint8_t cOper, std::uint32_t v1, std::uint16_t v2, std::uint32_t v3,
                     std::uint16_t v4) {
  auto* send = new tagDataSend;
  send->cOper = cOper;
  send->dwValue1 = v1;
  send->wValue2 = v2;
  send->dwValue3 = v3;
  send->wValue4 = v4;
  // The base class has to be named: this class's own five-argument Send hides the inherited one.
  // bufExtra is not filled here, so the request goes out with whatever the new record starts with.
  CAVGCsCmdJobT::Send(send, /*mainThread=*/true);
  send->Release();
  return true;
}

void CCsCmdJob::HandleReplyData(std::int32_t&, tagDataSend*, tagDataReply* reply) {
  // The result stays as the transport gave it, whatever the reply's code.
  if (reply == nullptr) return;
  AVLOG(1, kOCModule, "HandleOC 0x51 ReplyData cOper[%d] dwResult[%u] dwReserve[%u]",
        static_cast<int>(reply->cOper), reply->dwResult, reply->dwReserve);
}

}  // namespace Cs0x51_0x52

}  // namespace morvane::av
