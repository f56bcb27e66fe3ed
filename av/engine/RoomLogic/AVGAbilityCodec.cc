#include "av/engine/RoomLogic/AVGAbilityCodec.h"

#include <bit>
#include <cstring>
#include <string>

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/Common/AVGInsideParam.h"
#include "av/engine/QualityStatistics/TwoSecondReport.h"
#include "avbase/common/BIPack.h"
#include "proto/avengine/groupvideo_body.pb.h"

namespace morvane::av {

namespace access = morvane::im::groupvideo::access;

namespace {

constexpr const char* kAbilityModule = "ZERIZA";

bool PutItem(CBIPack& pack, std::uint16_t tag, const std::uint8_t* data, std::uint32_t len) {
  if (len > 0xFFFF) return false;
  return pack.PutUInt16(tag, true) && pack.PutUInt16(static_cast<std::uint16_t>(len), true) &&
         (len == 0 || pack.PutBytes(data, len));
}

bool PutByteItem(CBIPack& pack, std::uint16_t tag, std::uint8_t value) {
  return PutItem(pack, tag, &value, 1);
}

const char* Text(const std::string& s) { return s.c_str(); }

template <typename Msg>
using U32Setter = void (Msg::*)(std::uint32_t);

// Field n of a special-parameter message carries value n; absent values stay out.
template <typename Msg, typename Record, std::size_t N>
void FillSpeci(const Record& record, const U32Setter<Msg> (&setters)[N], Msg* out) {
  static_assert(sizeof(Record) == N * sizeof(std::uint32_t));
  std::uint32_t values[N];
  std::memcpy(values, &record, sizeof values);
  for (std::size_t i = 0; i < N; ++i) {
    if (values[i] != kAbilityAbsent) (out->*setters[i])(values[i]);
  }
}

#define LANTREL_S(M, n) &access::M::set_uint32_value##n
const U32Setter<access::SpeciUDTParam> kUDTSetters[14] = {
    LANTREL_S(SpeciUDTParam, 1),  LANTREL_S(SpeciUDTParam, 2),  LANTREL_S(SpeciUDTParam, 3),
    LANTREL_S(SpeciUDTParam, 4),  LANTREL_S(SpeciUDTParam, 5),  LANTREL_S(SpeciUDTParam, 6),
    LANTREL_S(SpeciUDTParam, 7),  LANTREL_S(SpeciUDTParam, 8),  LANTREL_S(SpeciUDTParam, 9),
    LANTREL_S(SpeciUDTParam, 10), LANTREL_S(SpeciUDTParam, 11), LANTREL_S(SpeciUDTParam, 12),
    LANTREL_S(SpeciUDTParam, 13), LANTREL_S(SpeciUDTParam, 14)};
const U32Setter<access::SpeciAudParam> kAudSetters[14] = {
    LANTREL_S(SpeciAudParam, 1),  LANTREL_S(SpeciAudParam, 2),  LANTREL_S(SpeciAudParam, 3),
    LANTREL_S(SpeciAudParam, 4),  LANTREL_S(SpeciAudParam, 5),  LANTREL_S(SpeciAudParam, 6),
    LANTREL_S(SpeciAudParam, 7),  LANTREL_S(SpeciAudParam, 8),  LANTREL_S(SpeciAudParam, 9),
    LANTREL_S(SpeciAudParam, 10), LANTREL_S(SpeciAudParam, 11), LANTREL_S(SpeciAudParam, 12),
    LANTREL_S(SpeciAudParam, 13), LANTREL_S(SpeciAudParam, 14)};
const U32Setter<access::SpeciVidParam> kVidSetters[18] = {
    LANTREL_S(SpeciVidParam, 1),  LANTREL_S(SpeciVidParam, 2),  LANTREL_S(SpeciVidParam, 3),
    LANTREL_S(SpeciVidParam, 4),  LANTREL_S(SpeciVidParam, 5),  LANTREL_S(SpeciVidParam, 6),
    LANTREL_S(SpeciVidParam, 7),  LANTREL_S(SpeciVidParam, 8),  LANTREL_S(SpeciVidParam, 9),
    LANTREL_S(SpeciVidParam, 10), LANTREL_S(SpeciVidParam, 11), LANTREL_S(SpeciVidParam, 12),
    LANTREL_S(SpeciVidParam, 13), LANTREL_S(SpeciVidParam, 14), LANTREL_S(SpeciVidParam, 15),
    LANTREL_S(SpeciVidParam, 16), LANTREL_S(SpeciVidParam, 17), LANTREL_S(SpeciVidParam, 18)};
#undef LANTREL_S

bool CodeGeneralLimit(const tagGeneralLimit& g, access::GeneralLimit* out) {
  AVLOG(1, kAbilityModule,
        "AVPARAM. AbilityOption. GeneralLimit. cPeer = %d, cClientType = %d, dwDevice = %d, "
        "strOS = %s, bTCP = %d, strClientVersion = %s, dwGeneralRoleType = %d.",
        g.cPeer, g.cClientType, g.dwDevice, Text(g.strOS), g.bTCP, Text(g.strClientVersion),
        g.dwGeneralRoleType);
  const tagCPULimit& c = g.stCPU;
  AVLOG(1, kAbilityModule,
        "AVPARAM. AbilityOption. CPULimit. strName = %s, dwMHz = %d, dwCount = %d, u64ID = %llu, "
        "u64InstSet = %llu, dwCacheL2 = %d, dwCacheL3 = %d.",
        Text(c.strName), c.dwMHz, c.dwCount, static_cast<unsigned long long>(c.u64ID),
        static_cast<unsigned long long>(c.u64InstSet), c.dwCacheL2, c.dwCacheL3);
  access::CPULimit* cpu = out->mutable_msg_cpu_limit();
  cpu->set_str_name(c.strName);
  cpu->set_uint32_mhz(c.dwMHz);
  cpu->set_uint32_count(c.dwCount);
  cpu->set_uint64_id(c.u64ID);
  cpu->set_uint64_inst_set(c.u64InstSet);
  cpu->set_uint32_cache_l2(c.dwCacheL2);
  cpu->set_uint32_cache_l3(c.dwCacheL3);
  cpu->set_str_text1(c.strText[0]);
  cpu->set_str_text2(c.strText[1]);
  cpu->set_str_text3(c.strText[2]);
  cpu->set_str_text4(c.strText[3]);
  cpu->set_str_text5(c.strText[4]);
  out->set_uint32_peer(g.cPeer);
  out->set_uint32_client_type(g.cClientType);
  out->set_uint32_device(g.dwDevice);
  out->set_str_os(g.strOS);
  out->set_uint32_transport(g.bTCP != 0 ? 2 : 1);
  out->set_str_client_version(g.strClientVersion);
  if (g.dwGeneralRoleType != kAbilityAbsent) out->set_uint32_general_role_type(g.dwGeneralRoleType);
  return true;
}

bool CodeAudioLimit(const tagAudioLimit& a, access::AudioLimit* out) {
  AVLOG(1, kAbilityModule,
        "AVPARAM. AbilityOption. AudioLimit. dwCheckInfo = %d, dwVersion = %d, dwChannel = %d, "
        "bufEncode.ulen = %d, bufDecode.ulen = %d.",
        a.dwCheckInfo, a.dwVersion, a.dwChannel, a.bufEncode.m_uLength, a.bufDecode.m_uLength);
  out->set_uint32_check_info(a.dwCheckInfo);
  out->set_uint32_version(a.dwVersion);
  out->set_uint32_channel(a.dwChannel);
  out->set_bytes_encode(reinterpret_cast<const char*>(a.bufEncode.m_pData), a.bufEncode.m_uLength);
  out->set_bytes_decode(reinterpret_cast<const char*>(a.bufDecode.m_pData), a.bufDecode.m_uLength);
  return true;
}

void SetBytes(const tag_bi_buf& buf, std::string* out) {
  out->assign(reinterpret_cast<const char*>(buf.m_pData), buf.m_uLength);
}

bool CodeVideoLimit(const tagVideoLimit& v, access::VideoLimit* out) {
  AVLOG(1, kAbilityModule,
        "AVPARAM. AbilityOption. VideoLimit. dwWidth = %d, dwHeight = %d, dwArq = %d, dwKalman = "
        "%d, dwQStar = %d, dwHwacc = %d, dwFECType = %d.",
        v.dwWidth, v.dwHeight, v.dwArq, v.dwKalman, v.dwQStar, v.dwHwacc, v.dwFECType);
  if (v.pCameraLimit) {
    const tagCameraLimit& cam = *v.pCameraLimit;
    AVLOG(1, kAbilityModule, "AVPARAM. AbilityOption. CameraLimit. strName = %s, dwSource = %d.",
          Text(cam.strName), cam.dwSource);
    access::CameraLimit* c = out->mutable_msg_camera_limit();
    c->set_str_name(cam.strName);
    for (const tagVideoFormat& f : cam.vecFormats) {
      access::VideoFormat* m = c->add_msg_format();
      m->set_uint32_value1(f.dwValue[0]);
      m->set_uint32_value2(f.dwValue[1]);
      m->set_uint32_value3(f.dwValue[2]);
    }
    c->set_uint32_source(cam.dwSource);
  }
  out->set_uint32_width(v.dwWidth);
  out->set_uint32_height(v.dwHeight);
  out->set_uint32_arq(v.dwArq);
  out->set_uint32_kalman(v.dwKalman);
  out->set_uint32_qstar(v.dwQStar);
  out->set_uint32_hwacc(v.dwHwacc);
  out->set_uint32_fec_type(v.dwFECType);
  for (const tagVideoCodecLimit& l : v.codecLimits) {
    access::VideoCodecLimit* m = out->add_msg_codec_limit();
    m->set_uint32_value1(l.dwValue[0]);
    m->set_uint32_value2(l.dwValue[1]);
    m->set_uint32_value3(l.dwValue[2]);
    m->set_uint32_value4(l.dwValue[3]);
    m->set_uint32_value5(l.dwValue[4]);
    m->set_uint32_value6(l.dwValue[5]);
    m->set_uint32_value7(l.dwValue[6]);
    m->set_uint32_value8(l.dwValue[7]);
    m->set_uint32_value9(l.dwValue[8]);
  }
  for (const tagVideoPAC& p : v.vecPAC) {
    access::VideoPAC* m = out->add_msg_pac();
    m->set_uint32_value1(p.dwValue[0]);
    m->set_uint32_value2(p.dwValue[1]);
    m->set_uint32_value3(p.dwValue[2]);
    m->set_uint32_value4(p.dwValue[3]);
  }
  SetBytes(v.bufValue[0], out->mutable_bytes_value11());
  SetBytes(v.bufValue[1], out->mutable_bytes_value12());
  SetBytes(v.bufValue[2], out->mutable_bytes_value13());
  SetBytes(v.bufValue[3], out->mutable_bytes_value14());
  return true;
}

bool CodeSpeciParam(const tagAVGAbilityOption& o, access::SpeciParam* out) {
  if (o.pSpeciVideo) {
    const tagCustomVideoParam& p = *o.pSpeciVideo;
    AVLOG(1, kAbilityModule,
          "AVPARAM. AbilityOption. SpeciVidParam. dwProto = %d, dwWidth = %d, dwHeight = %d, "
          "dwFps = %d, dwBitrate = %d, dwMinqp = %d, dwMaxqp = %d, dwGop = %d, dwQClearswh = %d, "
          "dwQCleargrade = %d, dwFecswh = %d, dwMaxwidth = %d, dwMaxheight = %d, dwMinbitrate = "
          "%d, dwMaxbitrate = %d, dwSmallVideSwh = %d, dwAnchorType = %d.",
          p.dwProto, p.dwWidth, p.dwHeight, p.dwFps, p.dwBitrate, p.dwMinqp, p.dwMaxqp, p.dwGop,
          p.dwQClearswh, p.dwQCleargrade, p.dwFecswh, p.dwMaxwidth, p.dwMaxheight,
          p.dwMinbitrate, p.dwMaxbitrate, p.dwSmallVideSwh, p.dwAnchorType);
    FillSpeci(p, kVidSetters, out->mutable_msg_video());
  }
  if (o.pSpeciAudio) {
    const tagSpeciAudParam& p = *o.pSpeciAudio;
    AVLOG(1, kAbilityModule,
          "AVPARAM. AbilityOption. SpeciAudParam. dwCodec = %d, dwFs = %d, dwCh = %d, dwDuration "
          "= %d, dwBitrate = %d, dwAecFlag = %d, dwAgcFlag = %d, dwAnsFlag = %d, dwVadFlag = %d, "
          "dwFecFlag = %d, dwSpJitterMinmaxDelayMs = %d, dwSpJitterMaxmaxDelayMs = %d, "
          "dwSpJitterDropScalefactor = %d, dwSpJitterMinDelayMs = %d.",
          p.dwCodec, p.dwFs, p.dwCh, p.dwDuration, p.dwBitrate, p.dwAecFlag, p.dwAgcFlag,
          p.dwAnsFlag, p.dwVadFlag, p.dwFecFlag, p.dwSpJitterMinmaxDelayMs,
          p.dwSpJitterMaxmaxDelayMs, p.dwSpJitterDropScalefactor, p.dwSpJitterMinDelayMs);
    FillSpeci(p, kAudSetters, out->mutable_msg_audio());
  }
  if (o.pSpeciUDT) {
    const tagSpeciUDTParam& p = *o.pSpeciUDT;
    AVLOG(1, kAbilityModule,
          "AVPARAM. AbilityOption. SpeciUDTParam. dwSendq = %d, dwMinResend = %d, dwMaxResend = "
          "%d, dwRtt = %d, dwReget1 = %d, dwReget2 = %d, dwTimeout = %d, dwRecvq = %d, dwFlag = "
          "%d, dwResendCnt = %d, dwTimerResendCnt = %d, dwSwitch = %d.",
          p.dwSendq, p.dwMinResend, p.dwMaxResend, p.dwRtt, p.dwReget1, p.dwReget2, p.dwTimeout,
          p.dwRecvq, p.dwFlag, p.dwResendCnt, p.dwTimerResendCnt, p.dwSwitch);
    FillSpeci(p, kUDTSetters, out->mutable_msg_udt());
  }
  std::string bytes;
  if (PBDumpWanted() && out->SerializeToString(&bytes) && !bytes.empty()) {
    DumpPBPacket(TwoSecondReport::kDumpSpec, bytes);
  }
  return true;
}

}  // namespace

void InitUDTSpeciParam(tagSpeciUDTParam* param) {
  if (param != nullptr) std::memset(static_cast<void*>(param), 0, sizeof *param);
}
void InitCustomVideoParam(tagCustomVideoParam* param) {
  if (param != nullptr) std::memset(static_cast<void*>(param), 0, sizeof *param);
}
void InitSpeciAudParam(tagSpeciAudParam* param) {
  if (param != nullptr) std::memset(static_cast<void*>(param), 0, sizeof *param);
}

void ApplyUDTSkipTables(const tagAbilityOptionRes& res) {
  const std::vector<tagUdtCodeTableEntry>* tables[2] = {&res.vecCodeTable, &res.vecMicCodeTable};
  for (int mic = 0; mic < 2; ++mic) {
    const auto& table = *tables[mic];
    if (table.empty()) continue;
    std::vector<udtns::UDTSkipInfo> skip(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
      skip[i].DataLen = table[i].dwDataLen;
      skip[i].LeftFrm = table[i].dwLeftFrm;
      skip[i].TotalFrm = table[i].dwTotalFrm;
    }
    CAVGInsideParam::GetInstance()->SetSkipInfoTable(
        skip.data(), static_cast<std::uint32_t>(skip.size()), mic == 1);
  }
}

namespace AVGRoomLogic::CmdCodec {

void CAVGAbilityCodec::EncodeBody(tagAVGAbilityOption& o, CBIPack& pack) {
  const std::uint32_t f = o.dwFlags;
  bool ok = pack.PutUInt16(static_cast<std::uint16_t>(std::popcount(f)), true);
  if (ok && (f & 1u)) ok = PutByteItem(pack, 1, static_cast<std::uint8_t>(o.stGeneral.cClientType));
  for (std::uint16_t tag = 2; ok && tag <= 9; ++tag) {
    if (f & (1u << (tag - 1))) {
      ok = PutItem(pack, tag, o.bufItem[tag].m_pData, o.bufItem[tag].m_uLength);
    }
  }
  if (ok && (f & (1u << 9))) ok = PutByteItem(pack, 10, o.cItem10);
  if (ok && (f & (1u << 10))) {
    tag_bi_str utf8;
    if (o.strItem12.m_uLength > 0) {
      ok = bi_stru16_to_utf8(o.strItem12.m_pData, o.strItem12.m_uLength, &utf8);
    }
    if (ok) {
      ok = PutItem(pack, 12, reinterpret_cast<const std::uint8_t*>(utf8.GetData()),
                   utf8.m_uLength);
    }
  }
  if (ok && (f & (1u << 12))) ok = PutByteItem(pack, 16, static_cast<std::uint8_t>(o.stGeneral.cPeer));
  if (!ok) m_bResult = false;
}

void CAVGAbilityCodec::DecodeBody(tagAVGAbilityOption& o, CBIPack& pack) {
  std::uint16_t count = 0;
  if (!pack.GetUInt16(&count, true)) return;  // nothing to read: an empty option
  for (;;) {
    std::uint16_t tag = 0, len = 0;
    if (!pack.GetUInt16(&tag, true) || !pack.GetUInt16(&len, true)) return;
    const std::uint8_t* value = nullptr;
    if (len > pack.GetRemainLen() || (len > 0 && !pack.GetBytesPtr(&value, len))) {
      m_bResult = false;
      return;
    }
    switch (tag) {
      case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9:
        o.bufItem[tag].SetData(value, len);
        o.dwFlags |= 1u << (tag - 1);
        break;
      case 11: case 13: case 18: case 19: case 20:
        o.bufItem[tag].SetData(value, len);
        break;
      case 25:
        o.bufItem[tag].SetData(value, len);
        o.dwFlags |= 1u << 13;
        break;
      case 14:
        if (len < 4) {
          m_bResult = false;
          return;
        }
        o.dwItem14 = static_cast<std::uint32_t>(value[0]) | static_cast<std::uint32_t>(value[1]) << 8 |
                     static_cast<std::uint32_t>(value[2]) << 16 |
                     static_cast<std::uint32_t>(value[3]) << 24;
        break;
      case 15: case 21: case 22:
        if (len < 1) {
          m_bResult = false;
          return;
        }
        if (tag == 15) {
          o.cItem15 = value[0];
          o.dwFlags |= 1u << 11;
        } else if (tag == 21) {
          o.cItem21 = value[0];
        } else {
          o.cItem22 = value[0];
        }
        break;
      default:
        break;  // tags 1, 10, 12, 16 and unknown ones are skipped
    }
  }
}

}  // namespace AVGRoomLogic::CmdCodec

bool PackAbilityOption(tagAVGAbilityOption* option, CBIPack& pack) {
  if (option == nullptr) return false;
  auto* codec = new AVGRoomLogic::CmdCodec::CAVGAbilityCodec;
  CBIBuffer scratch;
  const bool ok = codec->Encode(option, &scratch);
  delete codec;
  return ok && (scratch.GetSize() == 0 || pack.PutBytes(scratch.GetNativeBuf(), scratch.GetSize()));
}

bool CodeAbilityOption(const tagAVGAbilityOption* option, access::AbilityOption* out) {
  if (option == nullptr || out == nullptr) return false;
  return CodeGeneralLimit(option->stGeneral, out->mutable_msg_general_limit()) &&
         CodeAudioLimit(option->stAudio, out->mutable_msg_audio_limit()) &&
         CodeVideoLimit(option->stVideo, out->mutable_msg_video_limit()) &&
         CodeSpeciParam(*option, out->mutable_msg_speci_param());
}

bool DecodeAbilityOptionRes(const access::AbilityOptionRes& in, tagAbilityOptionRes* out) {
  if (out == nullptr) return false;
  if (in.has_msg_video_limit_res()) {
    out->pVideoLimit = std::make_unique<std::int32_t>(0);
    if (in.msg_video_limit_res().has_uint32_value1()) {
      *out->pVideoLimit = static_cast<std::int32_t>(in.msg_video_limit_res().uint32_value1());
    }
  }
  auto fill = [](const auto& list, std::vector<tagUdtCodeTableEntry>* table) {
    table->clear();
    for (const access::UdtCodeTable& e : list) {
      tagUdtCodeTableEntry entry;
      if (e.has_uint32_data_len()) entry.dwDataLen = e.uint32_data_len();
      if (e.has_uint32_left_frm()) entry.dwLeftFrm = e.uint32_left_frm();
      if (e.has_uint32_total_frm()) entry.dwTotalFrm = e.uint32_total_frm();
      table->push_back(entry);
    }
  };
  fill(in.msg_code_table(), &out->vecCodeTable);
  fill(in.msg_mic_code_table(), &out->vecMicCodeTable);
  return true;
}

}  // namespace morvane::av
