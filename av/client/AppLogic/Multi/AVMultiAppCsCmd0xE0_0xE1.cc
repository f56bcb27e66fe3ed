#include "av/client/AppLogic/Multi/AVMultiAppCsCmd0xE0_0xE1.h"

#include "av/client/AVSdkVersionInfo.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/SorelLog.h"
#include "avbase/common/MainThreadTask.h"
#include "avbase/common/RefCountObjectPool.h"
#include "proto/orlet/commonoperate.pb.h"

namespace morvane::av::multi::app::CsCmd0xE0_0xE1 {

namespace {

namespace pb = ::morvane::im::groupvideo::commonoperate;

constexpr char kE0File[] = "AVMultiAppCsCmd0xE0_0xE1";
constexpr std::uint8_t kOpen = 0x28;
constexpr std::uint8_t kClose = 0x29;
constexpr std::uint32_t kHeadCmd = 2;
constexpr std::uint32_t kOperChangeAuthority = 4;
constexpr std::int32_t kBussTypeOpenSdk = 7;

}  // namespace

void Codec::EncodeBody(Request& send, CBIPack& pack) {
  AVRoomMultiInfoImpl* info = send.GetRoomInfo();
  if (info == nullptr) {
    m_bResult = false;
    return;
  }
  const std::uint64_t tinyId = GetSelfTinyId();
  pb::GVCommOprHead head;
  head.set_body_cmd(kHeadCmd);
  head.set_seq(send.seq);
  head.set_head_field3(static_cast<std::uint32_t>(info->GetBussType()));
  head.set_head_field4(static_cast<std::uint32_t>(info->GetRelationType()));
  head.set_relation_id(info->GetRelationId());
  head.set_tiny_id(tinyId);
  if (info->GetBussType() == kBussTypeOpenSdk) {
    head.set_sdk_app_id(static_cast<std::uint32_t>(GetSdkAppId()));
    head.set_sdk_version(GetSDKVersionString());
  }
  head.set_uin(static_cast<std::uint32_t>(tinyId));

  pb::ReqBody body;
  pb::SubReq_0x2* sub = body.mutable_subreq_0x2();
  sub->set_room_id(info->GetRoomId());
  sub->set_auth_bits(send.authBits);
  sub->set_oper_type(kOperChangeAuthority);
  sub->set_auth_buffer(send.authBuffer);

  const std::string headBytes = head.SerializeAsString();
  const std::string bodyBytes = body.SerializeAsString();
  const bool ok =
      pack.PutUInt8(kOpen) && pack.PutUInt32(static_cast<std::uint32_t>(headBytes.size()), true) &&
      pack.PutUInt32(static_cast<std::uint32_t>(bodyBytes.size()), true) &&
      pack.PutBytes(reinterpret_cast<const std::uint8_t*>(headBytes.data()),
                    static_cast<std::uint32_t>(headBytes.size())) &&
      pack.PutBytes(reinterpret_cast<const std::uint8_t*>(bodyBytes.data()),
                    static_cast<std::uint32_t>(bodyBytes.size())) &&
      pack.PutUInt8(kClose);
  if (!ok) m_bResult = false;
}

bool Codec::Decode(const std::uint8_t* data, std::uint32_t len, Response* reply) {
  if (reply == nullptr || (data == nullptr && len != 0)) return false;
  // Every length is checked against what arrived before anything is read.
  if (len < 9 || data[0] != kOpen) return false;
  auto be32 = [data](std::uint32_t at) {
    return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) |
           (std::uint32_t{data[at + 2]} << 8) | std::uint32_t{data[at + 3]};
  };
  const std::uint64_t headLen = be32(1);
  const std::uint64_t bodyLen = be32(5);
  if (9 + headLen + bodyLen > len) return false;
  pb::RspBody body;
  if (!body.ParseFromArray(data + 9 + headLen, static_cast<int>(bodyLen))) return false;
  reply->value = 0;
  reply->replyText.clear();
  if (body.has_subrsp_0x2()) {
    reply->value = body.subrsp_0x2().value();
    reply->replyText = body.subrsp_0x2().text();
  }
  return true;
}

bool Job::Start(std::uint64_t authBits, const std::string& authBuffer,
                ChangeAuthorityCallback* callback) {
  AV_DCHECK_MAIN_THREAD();
  if (callback == nullptr) return false;
  // Without the network nothing could be sent and no answer would follow: refuse instead.
  if (!m_network.Lock()) return false;
  if (!authBuffer.empty()) m_pRequest->authBuffer = authBuffer;
  m_pRequest->authBits = authBits;
  SetCallback(callback);
  RefCountObjectPool* pool = nullptr;
  if (RefCountObjectPool::GetInstance(&pool)) {
    pool->AddObject(this);
    pool->Release();
    m_bPooled = true;
  }
  m_nAttempts = 3;
  Send();
  return true;
}

void Job::HandleResponse(std::uint32_t result, Response* response) {
  AV_DCHECK_MAIN_THREAD();
  Finish(result, response != nullptr ? response->value : 0);
}

void Job::HandleError(std::int32_t result, const std::string& text) {
  AV_DCHECK_MAIN_THREAD();
  SOREL_ENGINE_LOG(kE0File, "CsCmd0xE0_0xE1 HandleError result = %d, text = %s", result,
                   text.c_str());
  Finish(static_cast<std::uint32_t>(result), 0);
}

void Job::Finish(std::uint32_t result, std::uint32_t value) {
  AVObjectPtr<Job> hold(this);
  if (ChangeAuthorityCallback* callback = TakeCallback()) {
    callback->OnComplete(result, value);
    callback->Release();
  }
  if (m_bPooled) {
    m_bPooled = false;
    RefCountObjectPool* pool = nullptr;
    if (RefCountObjectPool::GetInstance(&pool)) {
      pool->RemoveObject(this);
      pool->Release();
    }
  }
}

}  // namespace morvane::av::multi::app::CsCmd0xE0_0xE1
