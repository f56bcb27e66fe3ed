#include "av/engine/RoomLogic/Cs0x109_0x10A.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"
#include "av/engine/RoomLogic/AVGAbilityCodec.h"
#include "av/engine/RoomLogic/PBBody.h"
#include "proto/avengine/groupvideo_body.pb.h"

namespace morvane::av::Cs0x109_0x10A {

namespace access = morvane::im::groupvideo::access;

namespace {
constexpr const char* kModule = "CmdCode";
}

std::uint64_t CombinedRoomNumber(std::uint32_t roomId, std::uint32_t instance) {
  // Unsigned: ids of 2^31 and above stay positive.
  char text[32];
  std::snprintf(text, sizeof text, "%u%u", roomId, instance);
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno == ERANGE || end == text) return 0;
  return value;
}

bool CCmdCodec::Encode(tagDataSend* send, CBIBuffer* out) {
  m_bResult = false;
  if (send == nullptr || out == nullptr) return false;
  access::GroupVideoBodyReq body;
  access::CreateRoomAndInReq* req = body.mutable_msg_create_room_and_in_req();
  if (!CodeAbilityOption(send->pAbilityOption.Get(), req->mutable_msg_ability_option())) {
    return false;
  }
  req->set_uint32_video_recv_mode(send->dwVideoRecvMode);
  req->set_uint32_screen_recv_mode(send->dwScreenRecvMode);
  if (send->dwExtraValue != kExtraAbsent) req->set_uint32_extra_value(send->dwExtraValue);
  m_bResult = WritePBBody(body, out);
  return m_bResult;
}

bool CCmdCodec::Decode(const std::uint8_t* data, std::uint32_t len, tagDataReply* reply) {
  m_bResult = false;
  if (reply == nullptr) return false;
  access::GroupVideoBodyRes body;
  if (!body.ParseFromArray(data, static_cast<int>(len)) || !body.has_msg_create_room_and_in_res()) {
    return false;
  }
  const access::CreateRoomAndInRes& res = body.msg_create_room_and_in_res();
  if (res.has_uint32_value1()) reply->dwValue1 = res.uint32_value1();
  if (res.has_uint32_room_id()) reply->dwRoomID = res.uint32_room_id();
  if (res.has_uint32_instance()) reply->dwInstance = res.uint32_instance();
  if (res.has_uint32_second_id()) reply->dwSecondID = res.uint32_second_id();
  if (res.has_uint32_old_room()) reply->dwOldRoom = res.uint32_old_room();
  if (res.has_msg_ability_option_res()) {
    reply->pAbilityOptionRes = std::make_unique<tagAbilityOptionRes>();
    if (!DecodeAbilityOptionRes(res.msg_ability_option_res(), reply->pAbilityOptionRes.get())) {
      return false;
    }
  }
  for (int i = 0; i < res.msg_user_info_size(); ++i) {
    const access::AutoRecVideoUserInfo& info = res.msg_user_info(i);
    tagRoomUserEntry entry;
    entry.ddwUin = info.uint64_user_id();
    entry.dwFlag = info.uint32_flag();
    entry.dwVideoSizeType = info.uint32_video_size_type();
    entry.dwValue4 = info.uint32_value4();
    entry.uConnUser = info.bool_conn_user() ? 1 : 0;
    reply->vecUsers.push_back(entry);
    AVLOG(1, kModule, "info[%d].id = %llu", i, static_cast<unsigned long long>(entry.ddwUin));
    AVLOG(1, kModule, "info[%d].flag = %d", i, entry.dwFlag & 0xFF);
    AVLOG(1, kModule, "info[%d].videoSizeType = %d", i, entry.dwVideoSizeType);
    AVLOG(1, kModule, "info[%d].uConnUser = %d", i, entry.uConnUser);
  }
  if (res.has_uint32_server_flag()) {
    reply->cServerFlag = static_cast<std::uint8_t>(res.uint32_server_flag());
  }
  if (res.has_uint32_server_mark()) reply->dwServerMark = res.uint32_server_mark();
  AVGQualityStatistics* stats = nullptr;
  if (AVGQualityStatistics::GetInstance(&stats)) {
    if (res.has_uint32_server_flag()) stats->SetServerFlag(res.uint32_server_flag());
    if (res.has_uint32_server_mark()) stats->InsertServerMark(res.uint32_server_mark());
    stats->SetReportHeader(reply->dwRoomID, CombinedRoomNumber(reply->dwRoomID, reply->dwInstance));
    stats->Release();
  } else {
    AVLOG(1, kModule, "AVGQualityStatistics::GetInstance fialed");
  }
  m_bResult = true;
  return true;
}

}  // namespace morvane::av::Cs0x109_0x10A
