#include "av/engine/RoomLogic/Cs0x115_0x116.h"

#include <string>

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"
#include "av/engine/QualityStatistics/TwoSecondReport.h"
#include "av/engine/RoomLogic/AVGAccessCodec.h"
#include "av/engine/RoomLogic/PBBody.h"
#include "google/protobuf/arena.h"
#include "proto/avengine/groupvideo_body.pb.h"

namespace morvane::av::Cs0x115_0x116 {

namespace pb = morvane::im::groupvideo::access;

namespace {

constexpr const char* kHelloModule = "ZERIZA";

void HelloCheckFailed(const char* field, const char* op, const char* bound) {
  AVLOG(1, kHelloModule, "Check failed: %s %s %s\n", field, op, bound);
}

void FillHello(const tagHelloSend& s, pb::LostDataUploadReq* r) {
  r->set_uint32_value1(s.dwTimeBegin);
  r->set_uint32_value2(s.dwUTimeBegin);
  r->set_uint32_value3(s.dwTimeEnd);
  r->set_uint32_value4(s.dwUTimeEnd);
  if (!(s.dwUTimeEnd > s.dwUTimeBegin)) {
    HelloCheckFailed("(uint32)m_pInST->dwUTimeEnd", ">", "(uint32)m_pInST->dwUTimeBegin");
  }
  r->set_uint32_value5(s.dwRecvPkgCnt);
  r->set_uint32_value6(s.dwRecvExpected);
  r->set_uint32_value7(s.dwRecvBytes);
  r->set_uint32_value8(s.dwRTT);
  r->set_uint32_value9(s.dwAvgBigFrameRate);
  if (!(s.dwAvgBigFrameRate < 300)) HelloCheckFailed("m_pInST->dwAvgBigFrameRate", "<", "300");
  r->set_uint32_value10(s.dwAvgSmallFrameRate);
  if (!(s.dwAvgSmallFrameRate < 300)) {
    HelloCheckFailed("m_pInST->dwAvgSmallFrameRate", "<", "300");
  }
  r->set_uint32_value11(s.dwReserved88);
  r->set_uint32_value12(s.wRecvLossAvg);
  r->set_uint32_value13(s.cFlag);
  if (!(s.cFlag <= 7)) HelloCheckFailed("m_pInST->cFlag", "<=", "7");
  r->set_uint32_value14(s.dwReservedA0);
  r->set_uint32_value15(s.wExeCpuRate);
  if (!(s.wExeCpuRate <= 10000)) HelloCheckFailed("m_pInST->wExeCpuRate", "<=", "10000");
  r->set_uint32_value16(s.wSysCpuRate);
  if (!(s.wSysCpuRate <= 10000)) HelloCheckFailed("m_pInST->wSysCpuRate", "<=", "10000");
  r->set_uint32_value17(s.dwAVFlag);
  if (!(s.dwAVFlag < 0xFFFF)) HelloCheckFailed("m_pInST->dwAVFlag", "<", "0xFFFF");
  r->set_uint32_value18(s.dwUDTSendInfo2);
  r->set_uint32_value19(s.dwUDTSendInfo3);
  r->set_uint32_value20(s.dwUDTSendInfo1);
  r->set_uint32_value21(s.dwUDTRecvInfo2);
  r->set_uint32_value22(s.dwUDTRecvInfo3);
  r->set_uint32_value23(s.dwUDTRecvInfo1);
  r->set_uint32_value24(s.dwSubAVFlag);
  if (!(s.dwSubAVFlag < 0xFFFF)) HelloCheckFailed("m_pInST->dwSubAVFlag", "<", "0xFFFF");
  r->set_uint32_value25(s.dwScreenShareStat);
  if (!(s.dwScreenShareStat < 3)) HelloCheckFailed("m_pInST->dwScreenShareStat", "<", "3");
  // Bytes to bits in 32 bits (a large count wraps), per 2000 ms.
  r->set_uint32_value29(static_cast<std::uint32_t>(s.dwByteSend * 8u) / 2000u);
  r->set_uint32_value30(s.dwValue30);
  r->set_int32_value32(s.nValue32);
}

}  // namespace

bool CCmdCodec::Encode(tagDataSend* send, CBIBuffer* out) {
  m_bResult = false;
  if (send == nullptr || out == nullptr) return false;
  // Every hello builds the same shape of message: one arena block instead of one allocation
  // per sub-message and element.
  alignas(8) char initial[4096];
  google::protobuf::ArenaOptions options;
  options.initial_block = initial;
  options.initial_block_size = sizeof initial;
  google::protobuf::Arena arena(options);
  pb::GroupVideoBodyReq& body = *google::protobuf::Arena::Create<pb::GroupVideoBodyReq>(&arena);
  pb::LostDataUploadReq* req = body.mutable_msg_lost_data_upload_req();
  FillHello(*send, req);
  if (!send->pBodyExt) send->pBodyExt.Adopt(new tagSimpleBodyExt);
  send->pBodyExt->dwFlags = 0;
  send->pBodyExt->Set(0, send->dwRTT);
  send->pBodyExt->Set(1, send->stAudioReportState.dwRecved);
  send->pBodyExt->Set(2, send->stAudioReportState.dwRecvExpect);
  if (!AVGAccessCodec::CodeAudioReportState(send->stAudioReportState,
                                            req->mutable_msg_audio_report_state()) ||
      !AVGAccessCodec::CodeVideoReportState(&send->stVideoReportState,
                                            req->mutable_msg_video_report_state())) {
    return false;
  }
  std::string dump;
  if (PBDumpWanted() && req->SerializeToString(&dump)) {
    DumpPBPacket(TwoSecondReport::kDumpReq, dump);
  }
  m_bResult = WritePBBody(body, out);
  return m_bResult;
}

bool CCmdCodec::Decode(const std::uint8_t* data, std::uint32_t len, tagDataReply* reply) {
  m_bResult = false;
  if (reply == nullptr) return false;
  pb::GroupVideoBodyRes body;
  if (!body.ParseFromArray(data, static_cast<int>(len)) || !body.has_msg_lost_data_upload_res()) {
    return false;
  }
  const pb::LostDataUploadRes& res = body.msg_lost_data_upload_res();
  if (res.has_uint32_value1()) reply->wUpLoss = static_cast<std::uint16_t>(res.uint32_value1());
  if (res.has_bytes_auth_key()) {
    reply->bufAuthKey.SetData(reinterpret_cast<const std::uint8_t*>(res.bytes_auth_key().data()),
                              static_cast<std::uint32_t>(res.bytes_auth_key().size()));
  }
  if (res.has_uint32_value3()) {
    reply->wReplyValue2 = static_cast<std::uint16_t>(res.uint32_value3());
  }
  reply->dwEntryCount = static_cast<std::uint32_t>(res.msg_entry_size());
  reply->vecEntries.assign(reply->dwEntryCount, 0);
  if (res.has_uint32_server_mark()) {
    reply->dwServerMark = res.uint32_server_mark();
    AVGQualityStatistics* stats = nullptr;
    if (AVGQualityStatistics::GetInstance(&stats)) {
      stats->InsertServerMark(reply->dwServerMark);
      stats->Release();
    } else {
      AVLOG(1, kHelloModule, "AVGQualityStatistics::GetInstance fialed");
    }
  }
  if (PBDumpWanted()) {
    // The dump leaves the room ticket out: it opens every later command head.
    pb::LostDataUploadRes forDump = res;
    forDump.clear_bytes_auth_key();
    std::string dump;
    if (forDump.SerializeToString(&dump)) DumpPBPacket(TwoSecondReport::kDumpRes, dump);
  }
  m_bResult = true;
  return true;
}

}  // namespace morvane::av::Cs0x115_0x116
