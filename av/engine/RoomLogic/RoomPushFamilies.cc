/*
 * Decodes commands pushed by the server, builds their acknowledgements and hands some of their
 * contents on. The protobuf families override Encode and Decode for a whole body, while the binary
 * ones read field by field through CBIPack; in both, m_bResult tells whether the body held. The
 * push handlers then pass decoded values to a sink when one is set. Separately, UDT settings come
 * either from a packed byte block or from a net-control record, and both routes end in the same
 * calls on the processor.
 */
#include "av/engine/RoomLogic/RoomPushFamilies.h"

#include <cstring>
#include <string>

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/Include/ICoreCsProcessor.h"
#include "av/engine/QualityStatistics/TwoSecondReport.h"
#include "av/engine/RoomLogic/AVGAbilityCodec.h"
#include "av/engine/RoomLogic/PBBody.h"
#include "avbase/common/BIPack.h"
#include "proto/avengine/groupvideo_body.pb.h"

namespace morvane::av {

namespace pb = morvane::im::groupvideo::access;

namespace {

constexpr char kPushModule[] = "CmdCode";

// Little-endian reads of the UDT control block; a field past the end keeps its default.
template <typename T>
void ReadLE(const tag_bi_buf& block, std::size_t offset, T* out) {
  // The whole width must fit. A field that is only partly inside the block is not read at all, so
  // its default is never mixed with stray bytes.
  if (block.m_pData == nullptr || offset + sizeof(T) > block.m_uLength) return;
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    // The first byte is the lowest: bytes 0x40 0x1F read as 0x1F40, which is 8000.
    value |= static_cast<T>(static_cast<T>(block.m_pData[offset + i]) << (8 * i));
  }
  *out = value;
}

}  // namespace

// ---- 0x1B / 0x1C ----
namespace Sc0x1B_0x1C {
// The body is an ability option of no stated length followed by a 4-byte number, so the option's
// size is found by subtraction: 30 bytes left means 26 of option and 4 of trailer.
void CCmdCodec::DecodeBody(tagDataRecv& recv, CBIPack& pack) {
  m_bResult = false;
  const std::uint32_t remain = pack.GetRemainLen();
  const std::uint32_t n = remain >= 4 ? remain - 4 : remain;
  // Covers an empty body and one of exactly 4 bytes, which would hold the trailer but no option.
  if (n == 0) return;
  const std::uint8_t* bytes = nullptr;
  if (!pack.GetBytesPtr(&bytes, n)) return;
  // The raw bytes are kept beside the decoded option, and are already set if the decoding below
  // fails.
  recv.bufAbility.SetData(bytes, n);
  recv.pAbility.Adopt(new tagAVGAbilityOption());
  AVGRoomLogic::CmdCodec::CAVGAbilityCodec codec;
  if (!codec.Decode(bytes, n, recv.pAbility.Get())) return;
  m_bResult = pack.GetUInt32(&recv.dwTrailing, true);
}
}  // namespace Sc0x1B_0x1C

// Reads everything into locals first and writes out only at the end, so a refused block leaves the
// caller's structure untouched. The minimum of 17 bytes covers the fields up to offset 16; the
// ones after that are optional and fall back to the defaults set here.
bool ReadUDTControlBlock(const tag_bi_buf& block, tagUDTControlBlock* out) {
  if (out == nullptr || block.m_pData == nullptr || block.m_uLength < 17) return false;
  std::uint8_t enable = 0;
  std::uint16_t sendq = 0, minResend = 0, maxResend = 0, rttDelta = 0, reget1 = 0, reget2 = 0,
                getTimeout = 0, recvq = 0, maxResendCnt = 0;
  std::uint8_t congestion = 0;
  // These defaults stand whenever the block is shorter than 40 bytes and so carries no congestion
  // part.
  std::uint16_t cwndLossRate = 500, cwndDownFactor = 80, cwndMin = 5, minCwndMax = 20,
                rtoFactor = 4, congestinLen = 4000, normalDelay = 400;
  // Eight table entries packed lowest byte first. This default unpacks to 20, 10, 4, 1, 1, 0, 0,
  // 0.
  std::uint64_t cwndUpTable = 0x101040a14ull;
  ReadLE(block, 0, &enable);
  ReadLE(block, 1, &sendq);
  ReadLE(block, 3, &minResend);
  ReadLE(block, 5, &maxResend);
  ReadLE(block, 7, &rttDelta);
  ReadLE(block, 9, &reget1);
  ReadLE(block, 11, &reget2);
  ReadLE(block, 13, &getTimeout);
  ReadLE(block, 15, &recvq);
  // Needs 19 bytes; with 17 or 18 the count stays 0.
  ReadLE(block, 17, &maxResendCnt);
  if (block.m_uLength >= 40) {
    ReadLE(block, 19, &congestion);  // also the low byte of CwndLossRate
    ReadLE(block, 19, &cwndLossRate);
    ReadLE(block, 21, &cwndDownFactor);
    ReadLE(block, 23, &cwndUpTable);
    ReadLE(block, 31, &cwndMin);
    ReadLE(block, 33, &minCwndMax);
    ReadLE(block, 35, &rtoFactor);
    ReadLE(block, 37, &congestinLen);
    // Takes bytes 39 and 40, so a block of exactly 40 bytes fills the other congestion fields but
    // keeps 400 here.
    ReadLE(block, 39, &normalDelay);
  }
  tagUDTControlBlock b;
  b.bEnable = enable != 0;
  udtns::tagUDTSendParam& s = b.stSend;
  s.wQueuePeriod = sendq;
  s.wResendMin = minResend;
  s.wResendMax = maxResend;
  s.wRTTDelta = rttDelta;
  s.wMaxResendCnt = maxResendCnt;
  // The block has no field for this count, nor for CwndLossRateAfterUDT and UdtMode below, so they
  // are set to 0 explicitly.
  s.wTimerResendCnt = 0;
  s.Congestion = congestion != 0 ? 1 : 0;
  s.CwndLossRate = cwndLossRate;
  s.CwndLossRateAfterUDT = 0;
  s.CWndDownFactor = cwndDownFactor;
  for (int i = 0; i < 8; ++i) s.CwndUpTable[i] = static_cast<std::uint8_t>(cwndUpTable >> (8 * i));
  s.CwndMin = cwndMin;
  s.minCwndMax = minCwndMax;
  s.RTOFactor = rtoFactor;
  s.CongestinLen = congestinLen;
  s.UdtMode = 0;
  udtns::tagUDTRecvParam& r = b.stRecv;  // every other receive field 0
  r.wTimelineDeltaMax = recvq;
  r.wFirstReGetTime = reget1;
  r.wRequestInterval = reget2;
  r.wUnused4 = getTimeout;
  r.wNormalDelay = normalDelay;
  *out = b;
  return true;
}

// True only when the parameters were handed to the processor. A short block, a cleared enable byte
// or a null processor returns false before any call, so a disabled block does not switch UDT off;
// it merely leaves the processor as it was.
bool ApplyUDTControlBlock(const tagAVGAbilityOption& option, ICoreCsProcessor* processor,
                          std::uint32_t udtVersion) {
  tagUDTControlBlock block;
  if (!ReadUDTControlBlock(option.bufUDTParamSwitch(), &block)) return false;
  if (!block.bEnable || processor == nullptr) return false;
  processor->EnableUDT(true);
  processor->EnableUDTSend(true);
  // Version 0 selects the older mode; any higher version turns V2 on.
  processor->EnableUDT_V2(udtVersion > 0);
  processor->SetUDTParam(&block.stSend, &block.stRecv);
  return true;
}

// Either output may be null and is then skipped. The send structure is written in place, while the
// receive structure is replaced as a whole.
void BuildUDTParamsFromNetControl(const tagNetControlParam& n, const tagSpeciUDTParam* record,
                                  udtns::tagUDTSendParam* send, udtns::tagUDTRecvParam* recv) {
  // Narrows by dropping the high bits, without clamping: 70000 becomes 4464.
  const auto w = [](std::uint32_t v) { return static_cast<std::uint16_t>(v); };
  // Low byte, and the third byte as the high one.
  const auto pair = [](std::uint32_t v) {
    // For example, 0x00120034 gives 0x1234; the second and fourth bytes are ignored.
    return static_cast<std::uint16_t>((v & 0xFF) | (((v >> 16) & 0xFF) << 8));
  };
  if (send != nullptr) {
    udtns::tagUDTSendParam& s = *send;
    s.wQueuePeriod = w(n.sendq);
    s.wResendMin = w(n.min_resend);
    s.wResendMax = w(n.max_resend);
    s.wRTTDelta = w(n.RTTDelta);
    s.wMaxResendCnt = w(n.send_max_resend_cnt);
    s.wTimerResendCnt = w(n.timer_resend_cnt);
    s.Congestion = n.bCongestion != 0 ? 1 : 0;
    s.CwndLossRate = w(n.CwndLossRate);
    // Scaled before it is narrowed: 5 is stored as 500.
    s.CwndLossRateAfterUDT = w(n.CwndLossRateAfterUDT * 100);
    s.CWndDownFactor = n.CwndDownFactor;
    for (int i = 0; i < 8; ++i) {
      // Entry 0 is the lowest byte, the same order ReadUDTControlBlock uses.
      s.CwndUpTable[i] = static_cast<std::uint8_t>(n.CwndUpTable >> (8 * i));
    }
    s.CwndMin = w(n.CwndMin);
    s.minCwndMax = w(n.minCwndMax);
    s.RTOFactor = n.RTOFactor;
    s.CongestinLen = w(n.CongestinLen);
    s.UdtMode = w(n.Mode);
  }
  if (recv != nullptr) {
    // Built in a local and assigned in one go, so no earlier value in the caller's structure
    // survives.
    udtns::tagUDTRecvParam r;
    r.wTimelineDeltaMax = w(n.recvq);
    r.wFirstReGetTime = w(n.reget1);
    r.wRequestInterval = w(n.reget2);
    r.wUnused4 = w(n.get_timeout);
    // A non-zero MinDelay decides the timeline delta; otherwise the record's value is used, and
    // 1500 when there is no record.
    if (n.MinDelay != 0) {
      r.wTimelineDelta = w(n.MinDelay);
    } else {
      r.wTimelineDelta =
          record != nullptr ? w(static_cast<std::uint32_t>(record->dwTimelineDelta)) : 1500;
    }
    r.wOutDelay = w(n.OutDelay);
    r.wMinDelay = w(n.MinDelay);
    r.wMode = w(n.Mode);
    r.wPushGopN = w(n.PushGopN);
    r.wMaxResendCnt = w(n.recv_max_resend_cnt);
    r.wResendScanTime = w(n.scan_time);
    r.wResendTimeDelta = w(n.time_delta);
    r.wMinLossOfResend = w(n.minLoss_resend);
    r.wFirstReqLimitAndCntOfCtrl = pair(n.resend_ctrl);
    r.wCalcTimelineChangeRange = w(n.change_range);
    r.wCalcTimelineChangValue = w(n.change_val);
    r.wBufExtBigDelta = w(n.ext_big);
    r.wBufExtSmallDelta = w(n.ext_small);
    r.wBufJitterFactor = w(n.jitt_factor);
    // One 32-bit value carries two factors: 0x00030002 gives scale factor 2 and loss factor 3.
    r.wBufExWaitScaleFactor = w(n.exWaitFactor & 0xFFFF);
    r.wBufExWaitLossFactor = w(n.exWaitFactor >> 16);
    r.wBufFastSlowFactor = pair(n.step_factor);
    r.wResetTimelineValue = w(n.reset_tl_val);
    r.wNormalDelay = w(n.NormalDelay);
    *recv = r;
  }
}

// Builds and logs the parameters before checking whether they may be applied, so the log also
// shows settings that are disabled or have no processor to go to. As with the control block, false
// means the processor was not touched.
bool ApplyNetControl(const tagNetControlParam* net, const tagSpeciUDTParam* record,
                     ICoreCsProcessor* processor, std::uint32_t udtVersion) {
  if (net == nullptr) return false;
  udtns::tagUDTSendParam send;
  udtns::tagUDTRecvParam recv;
  BuildUDTParamsFromNetControl(*net, record, &send, &recv);
  std::uint64_t upTable = 0;
  // Joins the table again for the log, starting from entry 7 so that entry 0 ends up as the lowest
  // byte.
  for (int i = 7; i >= 0; --i) upTable = (upTable << 8) | send.CwndUpTable[i];
  // The values are the narrowed ones from the built structure, except Enable and
  // CwndLossRateAfterUDT, which come from net; the latter is therefore shown without the factor of
  // 100.
  AVLOG(1, "CAVGRoomLogic",
        "qos_udt send: Enable %u sendq %u min_resend %u max_resend %u RTTDelta %u "
        "max_resend_cnt %u timer_resend_cnt %u bCongestion %d CwndLossRate %u "
        "CwndLossRateAfterUDT %d CwndDownFactor %u CwndUpTable 0x%llx CwndMin %u minCwndMax %u "
        "RTOFactor %d CongestinLen %u Mode %u",
        net->Enable != 0 ? 1u : 0u, send.wQueuePeriod, send.wResendMin, send.wResendMax,
        send.wRTTDelta, send.wMaxResendCnt, send.wTimerResendCnt, send.Congestion,
        send.CwndLossRate, static_cast<int>(net->CwndLossRateAfterUDT), send.CWndDownFactor,
        static_cast<unsigned long long>(upTable), send.CwndMin, send.minCwndMax, send.RTOFactor,
        send.CongestinLen, send.UdtMode);
  AVLOG(1, "CAVGRoomLogic",
        "qos_udt recv: Enable %u recvq %u reget1 %u reget2 %u get_timeout %u TimelineDelta %u "
        "OutDelay %u MinDelay %u PushGopN %u max_resend_cnt %d scan_time %d time_delta %d "
        "minLoss_resend %d resend_ctrl 0x%x change_range %d change_val %d ext_big %d "
        "ext_small %d jitt_factor %d exWaitFactor 0x%x step_factor 0x%x reset_tl_val %d "
        "NormalDelay %u Mode %u",
        net->Enable != 0 ? 1u : 0u, recv.wTimelineDeltaMax, recv.wFirstReGetTime,
        recv.wRequestInterval, recv.wUnused4, recv.wTimelineDelta, recv.wOutDelay, recv.wMinDelay,
        recv.wPushGopN, recv.wMaxResendCnt, recv.wResendScanTime, recv.wResendTimeDelta,
        recv.wMinLossOfResend, recv.wFirstReqLimitAndCntOfCtrl, recv.wCalcTimelineChangeRange,
        recv.wCalcTimelineChangValue, recv.wBufExtBigDelta, recv.wBufExtSmallDelta,
        recv.wBufJitterFactor, net->exWaitFactor, recv.wBufFastSlowFactor, recv.wResetTimelineValue,
        recv.wNormalDelay, recv.wMode);
  if (net->Enable == 0 || processor == nullptr) return false;
  processor->EnableUDT(true);
  processor->EnableUDTSend(true);
  processor->EnableUDT_V2(udtVersion > 0);
  processor->SetUDTParam(&send, &recv);
  return true;
}

// ---- 0x11B / 0x11C ----
namespace Sc0x11B_0x11C {
bool CCmdCodec::Encode(tagDataReply* reply, CBIBuffer* out) {
  // Calling the mutable_ accessor is enough to mark the empty answer message as present in the
  // body.
  m_bResult = WritePBPushAck<pb::GroupVideoBodyRes>(
      reply, out, [](pb::GroupVideoBodyRes& b) { b.mutable_msg_select_ability_res(); });
  return m_bResult;
}
// The audio, video and net parts are each optional: an absent one leaves its pointer as it was, so
// users must check for null. A part that is present but does not decode fails the whole push.
bool CCmdCodec::Decode(const std::uint8_t* data, std::uint32_t len, tagDataRecv* recv) {
  m_bResult = false;
  if (recv == nullptr) return false;
  pb::GroupVideoBodyReq body;
  if (!ParsePBPush(data, len, &body,
                   [](const pb::GroupVideoBodyReq& b) { return b.has_msg_select_ability_req(); })) {
    return false;
  }
  const pb::SelectAbilityReq& req = body.msg_select_ability_req();
  if (req.has_msg_audio_control()) {
    recv->pAudio = std::make_unique<tagAudioControlParam>();
    if (!AVGAccessCodec::DecodeAudioControl(req.msg_audio_control(), recv->pAudio.get())) {
      return false;
    }
  }
  if (req.has_msg_video_control()) {
    recv->pVideo = std::make_unique<tagVideoControl>();
    if (!AVGAccessCodec::DecodeVideoControl(req.msg_video_control(), recv->pVideo.get())) {
      return false;
    }
  }
  if (req.has_msg_net_control()) {
    recv->pNet = std::make_unique<tagNetControlParam>();
    const pb::NetControl& net = req.msg_net_control();
    // A net control without UDT parameters is passed on as null, and the decoder's answer decides
    // whether the push stands.
    if (!AVGAccessCodec::DecodeUDTParam(net.has_msg_udt_param() ? &net.msg_udt_param() : nullptr,
                                        recv->pNet.get())) {
      return false;
    }
  }
  std::string bytes;
  // Serialized again only for the diagnostic dump. Nothing in this block changes the result of the
  // decode.
  if (req.SerializeToString(&bytes) && !bytes.empty()) {
    TwoSecondReport* report = nullptr;
    if (TwoSecondReport::GetInstance(&report)) {
      if (PBDumpWanted()) DumpPBPacket(TwoSecondReport::kDumpAbility, bytes);
      // Gives back the reference from GetInstance, whether or not a dump was wanted.
      report->Release();
    } else {
      AVLOG(1, kPushModule, "twoSecondReport is null,failed to WritePBDate");
    }
  }
  m_bResult = true;
  return true;
}
}  // namespace Sc0x11B_0x11C

// ---- 0x31F / 0x320 ----
namespace Sc0x31F_0x320 {
bool CCmdCodec::Encode(tagDataReply* reply, CBIBuffer* out) {
  m_bResult = WritePBPushAck<pb::GroupVideoBodyRes>(
      reply, out, [](pb::GroupVideoBodyRes& b) { b.mutable_msg_s2c_ip_redirect_res(); });
  return m_bResult;
}
bool CCmdCodec::Decode(const std::uint8_t* data, std::uint32_t len, tagDataRecv* recv) {
  m_bResult = false;
  if (recv == nullptr) return false;
  pb::GroupVideoBodyReq body;
  if (!ParsePBPush(data, len, &body, [](const pb::GroupVideoBodyReq& b) {
        return b.has_msg_s2c_ip_redirect_req();
      })) {
    return false;
  }
  const pb::S2CIpRedirectReq& req = body.msg_s2c_ip_redirect_req();
  // Both fields are required; with either one absent the push fails and recv is not changed.
  if (!req.has_str_redirect() || !req.has_uint32_value()) return false;
  // Appends rather than assigns, so text already in recv would stay in front of the new value.
  recv->strRedirect += req.str_redirect();
  recv->dwValue = req.uint32_value();
  m_bResult = true;
  return true;
}
}  // namespace Sc0x31F_0x320

// ---- 0x703 / 0x704 ----
namespace Sc0x703_0x704 {
// Nothing is written to out; success only requires that both pointers are set.
bool CCmdCodec::Encode(tagDataReply* reply, CBIBuffer* out) {
  // The acknowledgement's body is empty.
  m_bResult = reply != nullptr && out != nullptr;
  return m_bResult;
}
bool CCmdCodec::Decode(const std::uint8_t* data, std::uint32_t len, tagDataRecv* recv) {
  m_bResult = false;
  if (recv == nullptr) return false;
  pb::GroupVideoBodyReq body;
  if (!ParsePBPush(data, len, &body, [](const pb::GroupVideoBodyReq& b) {
        return b.has_msg_s2c_video_fast_ctrl_req();
      })) {
    return false;
  }
  const pb::S2CVideFastCtrlReq& req = body.msg_s2c_video_fast_ctrl_req();
  // Too many entries are logged but do not fail the push.
  if (req.msg_vfu_size() > static_cast<int>(tagVideoFastCtrl::kMaxVfu) ||
      req.msg_dpb_size() > static_cast<int>(tagVideoFastCtrl::kMaxDpb)) {
    AVLOG(1, kPushModule, "S2CVideFastCtrl: %d updates, %d slots; the first %u and %u kept",
          req.msg_vfu_size(), req.msg_dpb_size(), tagVideoFastCtrl::kMaxVfu,
          tagVideoFastCtrl::kMaxDpb);
  }
  recv->pFastCtrl = std::make_unique<tagVideoFastCtrl>();
  if (!AVGAccessCodec::DecodeS2CVideoFastCtrl(req, recv->pFastCtrl.get())) return false;
  m_bResult = true;
  return true;
}
}  // namespace Sc0x703_0x704

// ---- 0x62 / 0x63 ----
namespace Sc0x62_0x63 {
void CCmdCodec::DecodeBody(tagDataRecv& recv, CBIPack& pack) {
  // The reads stop at the first one that fails, so the order here is the wire order. A full body
  // takes 4 + 2 + 1 + 4 = 11 bytes, and the fields after a short read keep their defaults.
  m_bResult = pack.GetUInt32(&recv.dwValue1, true) && pack.GetUInt16(&recv.wValue2, true) &&
              pack.GetUInt8(&recv.cClientType) && pack.GetUInt32(&recv.dwValue3, true);
}
bool CScPushHandler::HandleRecvData(tagDataRecv* recv, tagDataReply* reply) {
  if (recv == nullptr || reply == nullptr) return false;
  // The local reference keeps the sink alive during the call. Without a sink the push still counts
  // as handled.
  if (AVObjectPtr<IServerKickOutSink> sink = m_pSink) sink->OnNotify(recv->cClientType);
  return true;
}
}  // namespace Sc0x62_0x63

// ---- 0x29 / 0x2A ----
namespace Sc0x29_0x2A {
void CCmdCodec::DecodeBody(tagDataRecv& recv, CBIPack& pack) {
  // A full body is 1 + 8 + 4 + 4 + 4 = 21 bytes, and the reserved field at the end is required
  // too.
  m_bResult = pack.GetUInt8(&recv.cType) && pack.GetUInt64(&recv.u64Uin, true) &&
              pack.GetUInt32(&recv.dwTime, true) && pack.GetUInt32(&recv.dwRemainTime, true) &&
              pack.GetUInt32(&recv.dwReserve, true);
}
bool CScPushJob::HandleRecvData(tagDataRecv* recv, tagDataReply* reply) {
  if (recv == nullptr || reply == nullptr) return false;
  AVLOG(1, "ZERIZA", "HandleRecvData. type = %d, time = %u, remian time = %u, reserve = %u.",
        static_cast<int>(recv->cType), recv->dwTime, recv->dwRemainTime, recv->dwReserve);
  tagBanNotifyInfo info;
  // Only type 1 means banned; every other type is reported as not banned.
  info.bBanned = recv->cType == 1;
  info.u64Uin = recv->u64Uin;
  info.dwTime = recv->dwTime;
  info.dwRemainTime = recv->dwRemainTime;
  info.dwReserve = recv->dwReserve;
  if (AVObjectPtr<IBanSink> sink = m_pSink) sink->OnNotify(info);
  return true;
}
}  // namespace Sc0x29_0x2A

// ---- 0x6D / 0x6E ----
namespace Sc0x6D_0x6E {
void CCmdCodec::EncodeBody(tagDataReply& reply, CBIPack& pack) {
  // The acknowledgement body is 1 + 4 + 4 = 9 bytes.
  m_bResult = pack.PutUInt8(reply.cOperation) && pack.PutUInt32(reply.dwValue1, true) &&
              pack.PutUInt32(reply.dwValue2, true);
}
void CCmdCodec::DecodeBody(tagDataRecv& recv, CBIPack& pack) {
  std::uint16_t extra = 0;
  // Nine fixed bytes, the last two giving the length of the extra data. That length is checked
  // against what is left before any of the data is touched.
  m_bResult = pack.GetUInt8(&recv.cOperation) && pack.GetUInt32(&recv.dwValue, true) &&
              pack.GetUInt16(&recv.wValue2, true) && pack.GetUInt16(&extra, true) &&
              extra <= pack.GetRemainLen();
  // A length of 0 is a valid body and leaves bufExtra unset.
  if (!m_bResult || extra == 0) return;
  const std::uint8_t* bytes = nullptr;
  m_bResult = pack.GetBytesPtr(&bytes, extra);
  if (m_bResult) recv.bufExtra.SetData(bytes, extra);
}
bool CScPushHandler::HandleRecvData(tagDataRecv* recv, tagDataReply* reply) {
  if (recv == nullptr || reply == nullptr) return false;
  // The reply echoes the operation byte as received, while the sink below gets it reduced to 0 or
  // 1: an operation of 5 is answered with 5 and notified as 1.
  reply->cOperation = recv->cOperation;
  if (AVObjectPtr<IOCNotifySink> sink = m_pSink) {
    // The extra bytes are not passed to the sink.
    sink->OnOCNotify(recv->cOperation != 0 ? 1 : 0, recv->dwValue, recv->wValue2);
  }
  return true;
}
}  // namespace Sc0x6D_0x6E

}  // namespace morvane::av
