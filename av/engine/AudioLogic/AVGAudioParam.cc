// The audio logic's audio parameters: the current engine record (quality push 0x1B, protobuf
// quality push), the configured record, the ability option's audio part and the decoder of the
// engine's audio capability blob.

#include <cstring>

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/AudioLogic/AVGAudioLogic.h"
#include "av/engine/RoomLogic/AVGAbilityOption.h"

namespace morvane::av {

namespace {

constexpr const char* kParamMod = "CmdCode";
constexpr std::uint32_t kCapBegin = 0x87654321u;
constexpr std::uint32_t kCapEnd = 0x12345678u;

// Presence bits of the quality items.
constexpr std::uint32_t kStereoEncBit = 0x20;
constexpr std::uint32_t kMonoEncBit = 0x40;
constexpr std::uint32_t kStereoDecBit = 0x80;
constexpr std::uint32_t kMonoDecBit = 0x100;
constexpr std::uint32_t kItem10Bit = 0x200;
constexpr std::uint32_t kSwitchBit = 0x800;

// Index by capability bit: {rate, channels, codec, bit rate}.
constexpr tagAudioEncEntry kStereo[16] = {
    {0, 2, 0, 0}, {48000, 2, 0x1007, 84000},
    {0, 2, 0, 0}, {48000, 2, 0x1003, 70000},
    {0, 2, 0, 0}, {48000, 2, 0x1007, 48000},
    {0, 2, 0, 0}, {48000, 2, 0x1003, 41000},
    {0, 2, 0, 0}, {0, 2, 0, 0},
    {0, 2, 0, 0}, {16000, 2, 0x1002, 50000},
    {0, 2, 0, 0}, {0, 2, 0, 0},
    {0, 2, 0, 0}, {8000, 2, 0x1002, 36000},
};
constexpr tagAudioEncEntry kMono[16] = {
    {0, 1, 0, 0},
    {48000, 1, 0x1007, 48000},
    {0, 1, 0, 0},
    {48000, 1, 0x1003, 42000},
    {0, 1, 0, 0},
    {48000, 1, 0x1007, 32000},
    {0, 1, 0, 0},
    {48000, 1, 0x1003, 24000},
    {16000, 1, 0x1006, 40000},
    {16000, 1, 0x1006, 30000},
    {0, 1, 0, 0},
    {16000, 1, 0x1002, 28000},
    {8000, 1, 0x1006, 32000},
    {8000, 1, 0x1006, 20000},
    {0, 1, 0, 0},
    {8000, 1, 0x1002, 15000},
};

MEAudioParam DefaultAudioParam() {
  MEAudioParam p;
  p.dwSampleRate = 8000;
  p.dwCodecType = 0x1006;
  p.dwChannels = 1;
  p.dwBitrate = 15000;
  p.dwDuration = 20;
  p.cNS = 1;
  p.cVAD = 1;
  p.cFB = 1;
  return p;
}

// The highest set bit of a one- or two-byte mask (byte 0 bits 0..7 are entries 0..7, byte 1
// entries 8..15). An empty mask, a bit of 16 or more, and a bit naming an empty entry select
// nothing.
const tagAudioEncEntry* SelectEncEntry(const tag_bi_buf& mask, const tagAudioEncEntry* table) {
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < mask.m_uLength && i < 4; ++i) {
    value |= std::uint32_t{mask.m_pData[i]} << (8 * i);
  }
  if (value == 0) return nullptr;
  std::uint32_t bit = 31;
  while ((value & (1u << bit)) == 0) --bit;
  if (bit >= 16 || table[bit].dwSampleRate == 0) return nullptr;
  return &table[bit];
}

std::uint32_t CapReadBE32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint16_t CapReadBE16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

}  // namespace

const tagAudioEncEntry* AudioStereoEncTable() { return kStereo; }
const tagAudioEncEntry* AudioMonoEncTable() { return kMono; }

bool AudioCapabilityDec(const std::uint8_t* data, std::int32_t length, tagAudioCapTable* table) {
  // The fixed parts: begin magic, version, end magic.
  constexpr std::int32_t kFixed = 4 + 2 + 4;
  if (data == nullptr || length <= 0 || table == nullptr || length < kFixed) {
    AVLOG(1, kParamMod, "param err");
    return false;
  }
  const std::uint32_t begin = CapReadBE32(data);
  if (begin != kCapBegin) {
    AVLOG(1, kParamMod, " unse_cap_magicword_begin err: %u ", begin);
    return false;
  }
  const std::uint16_t version = CapReadBE16(data + 4);
  if (version != 1 && version != 2) {
    AVLOG(1, kParamMod, " ucCap_ver unKnow version : %u ", static_cast<unsigned>(version));
    return false;
  }
  const std::size_t entrySize = version == 1 ? 10 : 12;
  const std::size_t len = static_cast<std::size_t>(length);
  std::size_t pos = 6;
  table->dwCount = 0;
  while (len - pos > 4) {
    // An entry must end before the end magic.
    if (pos + entrySize > len - 4) {
      AVLOG(1, kParamMod, "unse_cap_magicword_end : %u ", CapReadBE32(data + len - 4));
      return false;
    }
    const std::uint8_t* e = data + pos;
    pos += entrySize;
    if (table->dwCount >= tagAudioCapTable::kMaxEntries) {
      AVLOG(1, kParamMod, "codec cap num is not enough");
      continue;
    }
    tagAudioCapEntry& out = table->entries[table->dwCount++];
    out.wCodecType = CapReadBE16(e);
    out.dwMinBitrate = CapReadBE16(e + 2) * 10u;
    out.dwMaxBitrate = CapReadBE16(e + 4) * 10u;
    std::uint32_t def = CapReadBE16(e + 6) * 10u;
    if (def < out.dwMinBitrate) def = out.dwMinBitrate;
    if (def > out.dwMaxBitrate) def = out.dwMaxBitrate;
    out.dwDefBitrate = def;
    const std::uint8_t f = e[9];
    static constexpr int kOrder[8] = {7, 6, 5, 0, 4, 3, 2, 1};
    for (int i = 0; i < 8; ++i) out.flags[i] = (f >> kOrder[i]) & 1;
    if (version == 2) {
      out.flags2[0] = (e[11] >> 7) & 1;
      out.flags2[1] = (e[11] >> 6) & 1;
    }
  }
  const std::uint32_t end = len - pos == 4 ? CapReadBE32(data + pos) : 0;
  if (end != kCapEnd) {
    AVLOG(1, kParamMod, "unse_cap_magicword_end : %u ", end);
    return false;
  }
  table->dwVersion = version;
  return true;
}

bool CAVGAudioLogic::GetAudioParam(MEAudioParam* out) {
  if (out == nullptr) return false;
  std::lock_guard<std::mutex> g(m_paramLock);
  if (!m_pCurParam) return false;
  *out = *m_pCurParam;
  return true;
}

bool CAVGAudioLogic::GetLastAppliedParamForTesting(MEAudioParam* out) {
  std::lock_guard<std::mutex> g(m_paramLock);
  *out = m_lastApplied;
  return true;
}

bool CAVGAudioLogic::SetSpeciAudParam(const tagAudParam* param) {
  if (param == nullptr) return false;
  std::lock_guard<std::mutex> g(m_paramLock);
  if (!m_pSpeci) m_pSpeci = std::make_unique<SpeciParam>();
  m_pSpeci->p = *param;
  return true;
}

bool CAVGAudioLogic::BuildSpeciRecord(MEAudioParam* out) {
  if (!m_pSpeci) return false;
  const tagAudParam& s = m_pSpeci->p;
  MEAudioParam p;
  p.dwSampleRate = s.dwFs;
  p.dwCodecType = s.dwCodec;
  p.dwChannels = s.dwCh;
  p.dwBitrate = s.dwBitrate;
  p.dwDuration = s.dwDuration;
  p.dwFecArg1 = 0;
  p.dwFecArg2 = 6;
  p.dwFecArg3 = 0;
  p.cAEC = static_cast<std::uint8_t>(s.dwAecFlag);
  p.cAGC = static_cast<std::uint8_t>(s.dwAgcFlag);
  p.cNS = static_cast<std::uint8_t>(s.dwAnsFlag);
  p.cDTX = 0;
  p.cVAD = static_cast<std::uint8_t>(s.dwVadFlag);
  p.cFB = 1;
  p.dwJitterMinDelay = s.dwAudJitterMinDelayMs;
  p.dwJitterMinMaxDelay = s.dwAudJitterMinMaxDelayMs;
  p.dwJitterMaxMaxDelay = s.dwAudJitterMaxMaxDelayMs;
  p.dwJitterDropScale = m_pSpeci->dwDropScale;
  p.cRS = 1;
  p.dwDSP = 0;
  *out = p;
  return true;
}

bool CAVGAudioLogic::ParamForMicStart(MEAudioParam* out, bool* fromSpeci) {
  std::lock_guard<std::mutex> g(m_paramLock);
  *fromSpeci = false;
  if (m_pCurParam) {
    *out = *m_pCurParam;
    return true;
  }
  *fromSpeci = BuildSpeciRecord(out);
  return *fromSpeci;
}

bool CAVGAudioLogic::InitAudEngine() {
  auto engine = Engine();
  if (!engine) return false;
  bool ok;
  {
    std::lock_guard<std::mutex> g(m_engineInitLock);
    ok = engine->InitAudEngine();
  }
  if (ok) {
    MEAudioParam param;
    if (GetAudioParam(&param)) {
      AVLOG(1, kParamMod, "InitAudEngine set param");
      engine->SetAudParam(param);
    }
  }
  return ok;
}

void CAVGAudioLogic::OnRecv0x1BScPush(tagAVGAbilityOption* push) {
  AVLOG(2, kParamMod, "CAVGAudioLogic::OnRecv0x1BScPush()");
  if (push == nullptr) return;
  AsynHandle0x1BScPush(TagObjPtr<tagAVGAbilityOption>(push));
}

void CAVGAudioLogic::AsynHandle0x1BScPush(TagObjPtr<tagAVGAbilityOption> held) {
  if (!OnTaskThread()) {
    Post("AsynHandle0x1BScPush", [this, held] { AsynHandle0x1BScPush(held); });
    return;
  }
  tagAVGAbilityOption* push = held.Get();
  if (push == nullptr) return;
  MEAudioParam record;
  {
    std::lock_guard<std::mutex> g(m_paramLock);
    if (!m_pCurParam) m_pCurParam = std::make_unique<MEAudioParam>(DefaultAudioParam());
    record = *m_pCurParam;
  }
  const auto apply = [&record](const tagAudioEncEntry* e) {
    record.dwSampleRate = e->dwSampleRate;
    record.dwChannels = e->dwChannels;
    record.dwCodecType = e->dwCodecType;
    record.dwBitrate = e->dwBitrate;
  };
  if ((push->dwFlags & kStereoEncBit) != 0) {
    if (const tagAudioEncEntry* e = SelectEncEntry(push->bufItem[6], kStereo)) {
      apply(e);
    } else {
      AVLOG(1, kParamMod, "CAVGAudioLogic::OnRecv0x1BScPush() - StereoEnc Error!");
    }
  }
  if ((push->dwFlags & kMonoEncBit) != 0) {
    if (const tagAudioEncEntry* e = SelectEncEntry(push->bufItem[7], kMono)) {
      apply(e);
    } else {
      AVLOG(1, kParamMod, "CAVGAudioLogic::OnRecv0x1BScPush() - MonoEnc Error!");
    }
  }
  const tag_bi_buf& fec = push->bufItem[13];
  if (fec.m_uLength >= 3) {
    record.dwFecArg1 = fec.m_pData[0];
    record.dwFecArg2 = fec.m_pData[1];
    record.dwFecArg3 = fec.m_pData[2];
  }
  if (push->dwItem14 != 0) record.dwDuration = push->dwItem14;
  if ((push->dwFlags & kSwitchBit) != 0) {
    const std::uint8_t w = push->cItem15;
    record.cAEC = w & 1;
    record.cAGC = (w >> 1) & 1;
    record.cNS = (w >> 2) & 1;
    record.cDTX = (w >> 3) & 1;
    record.cVAD = (w >> 4) & 1;
    record.cFB = (w >> 5) & 1;
  }
  record.cVAD = 1;
  {
    std::lock_guard<std::mutex> g(m_paramLock);
    *m_pCurParam = record;
    m_lastApplied = record;
  }
  auto engine = Engine();
  if (engine && engine->IsStreamStarted(GVStream_AudioCapture)) engine->SetAudParam(record);
}

void CAVGAudioLogic::ApplyQosAudioParam(const tagQosAudioParam& q) {
  auto engine = Engine();
  if (!engine) return;
  MEAudioParam p;
  p.dwSampleRate = q.dwSampleRate;
  p.dwCodecType = q.dwCodecType;
  p.dwChannels = q.dwChannels;
  p.dwBitrate = q.dwBitrate;
  p.dwDuration = q.dwDuration;
  p.dwFecArg1 = q.dwFec1;
  p.dwFecArg2 = q.dwFec3;
  p.dwFecArg3 = q.dwFec2;
  p.dwCodecArg3 = q.dwCodecArg3;
  p.dwCodecArg1 = q.dwCodecArg1;
  p.cAEC = static_cast<std::uint8_t>(q.dwSwitches);
  p.cAGC = static_cast<std::uint8_t>(q.dwSwitches >> 8);
  p.cNS = static_cast<std::uint8_t>(q.dwSwitches >> 16);
  p.cDTX = static_cast<std::uint8_t>(q.dwSwitches >> 24);
  p.cVAD = static_cast<std::uint8_t>(q.wSwitches);
  p.cFB = static_cast<std::uint8_t>(q.wSwitches >> 8);
  p.dwJitterMinMaxDelay = q.dwJitterMinMaxDelay;
  p.dwJitterMaxMaxDelay = q.dwJitterMaxMaxDelay;
  p.dwJitterDropScale = q.dwJitterDropScale;
  p.dwJitterMinDelay = q.dwJitterMinDelay;
  p.cRS = q.cRS;
  p.dwDSP = 0;
  {
    std::lock_guard<std::mutex> g(m_paramLock);
    m_pCurParam = std::make_unique<MEAudioParam>(p);
  }
  engine->SetAudParam(p);
}

bool CAVGAudioLogic::FillAudioLimit(const MEEngineAbility* ability, tagAVGAbilityOption* option) {
  if (ability == nullptr || option == nullptr || !Engine()) return false;
  tagAudioCapTable table;
  const auto& blob = ability->audioCapability;
  if (!AudioCapabilityDec(blob.data(), static_cast<std::int32_t>(blob.size()), &table)) {
    AVLOG(1, kParamMod, " AudioCapabilityDec audio enc err");
    return false;
  }
  option->stAudio.dwCheckInfo = 0;
  option->stAudio.dwVersion = table.dwVersion;
  option->stAudio.dwChannel = 0;
  if (!blob.empty()) {
    static constexpr std::uint8_t kEncode[] = {0x00, 0xB0, 0x00, 0xB0};
    option->stAudio.bufEncode.SetData(kEncode, sizeof(kEncode));
    option->stAudio.bufDecode.SetData(blob.data(), static_cast<std::uint32_t>(blob.size()));
  }
  AVLOG(2, kParamMod, "CAVGAudioLogic::FillAudioLimit");
  option->dwFlags |= kStereoEncBit | kStereoDecBit | kMonoEncBit | kMonoDecBit | kItem10Bit;
  static constexpr std::uint8_t kStereoMask[] = {0xAA, 0x88};
  static constexpr std::uint8_t kMonoMask[] = {0x00, 0xB0};
  option->bufItem[6].SetData(kStereoMask, sizeof(kStereoMask));
  option->bufItem[8].SetData(kStereoMask, sizeof(kStereoMask));
  option->bufItem[7].SetData(kMonoMask, sizeof(kMonoMask));
  option->bufItem[9].SetData(kMonoMask, sizeof(kMonoMask));
  option->cItem10 = 3;

  std::lock_guard<std::mutex> g(m_paramLock);
  if (m_pSpeci) {
    if (!option->pSpeciAudio) option->pSpeciAudio = std::make_unique<tagSpeciAudParam>();
    tagSpeciAudParam& o = *option->pSpeciAudio;
    const tagAudParam& s = m_pSpeci->p;
    o.dwCodec = s.dwCodec;
    o.dwFs = s.dwFs;
    o.dwCh = s.dwCh;
    o.dwDuration = s.dwDuration;
    o.dwBitrate = s.dwBitrate;
    o.dwAecFlag = s.dwAecFlag;
    o.dwAgcFlag = s.dwAgcFlag;
    o.dwAnsFlag = s.dwAnsFlag;
    o.dwVadFlag = s.dwVadFlag;
    o.dwFecFlag = s.dwFecFlag;
    o.dwSpJitterMinmaxDelayMs = s.dwAudJitterMinMaxDelayMs;
    o.dwSpJitterMaxmaxDelayMs = s.dwAudJitterMaxMaxDelayMs;
    o.dwSpJitterDropScalefactor = m_pSpeci->dwDropScale;
    o.dwSpJitterMinDelayMs = s.dwAudJitterMinDelayMs;
    AVLOG(1, kParamMod,
          "FillAudioSpeciLimit Codec:%d Fs:%d Ch:%d Duration:%d Bitrate:%d Aec:%d Agc:%d Ans:%d "
          "Vad:%d Fec:%d, Jitter:%d[%d--%d, JS:%d]",
          o.dwCodec, o.dwFs, o.dwCh, o.dwDuration, o.dwBitrate, o.dwAecFlag, o.dwAgcFlag,
          o.dwAnsFlag, o.dwVadFlag, o.dwFecFlag, o.dwSpJitterMinDelayMs, o.dwSpJitterMinmaxDelayMs,
          o.dwSpJitterMaxmaxDelayMs, o.dwSpJitterDropScalefactor);
  }
  return true;
}

}  // namespace morvane::av
