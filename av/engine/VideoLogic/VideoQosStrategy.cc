/*
 * Turns server pushes and hello measurements into encoder parameters for the camera and the screen
 * share. The camera strategy starts out server-driven: encode bit maps pick rows of the two tables
 * below. Once a tuning block arrives, it ignores the maps and each hello end asks its flow
 * controller for a rate, which is then matched against the pushed encode list. The screen-share
 * strategy takes only tuning from pushes and builds its parameters from its controller at start,
 * on hello ends and on encode requests. Both remember the last result, so that an unchanged step
 * returns false and the encoder is left alone.
 */
#include "av/engine/VideoLogic/VideoQosStrategy.h"

#include <cstring>
#include <memory>

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/RoomLogic/AVGAbilityOption.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {

constexpr const char* kQosMod = "VideoQos";

// Codec values of a stream description.
constexpr std::int32_t kCodecOff = 1;
constexpr std::int32_t kCodecVP8 = 2;
constexpr std::int32_t kCodecH264 = 5;

// Assembles the value byte by byte, so neither host byte order nor alignment of `p` matters: bytes
// 0x2C 0x01 give 300. The caller must have checked that two bytes are there.
std::uint16_t ReadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Reads the 16-bit little-endian value at `offset` when the buffer holds all of it.
void TakeU16(const std::uint8_t* data, std::uint32_t len, std::uint32_t offset,
             std::uint16_t* out) {
  // A short buffer leaves `*out` as it was, so the value the caller put there beforehand is the
  // fallback: the previous push for the camera, 0 for the screen share.
  if (data != nullptr && offset + 2 <= len) *out = ReadU16(data + offset);
}

// Sets the presence flag and the payload together, because a receiver that tests the flag goes on
// to read the item. `flag` and `item` must therefore name the same entry, and `bytes` must not
// exceed the 4 bytes of `raw`.
void PutMask(tagAVGAbilityOption* ability, std::uint32_t flag, int item, std::uint32_t mask,
             std::uint32_t bytes) {
  ability->dwFlags |= flag;
  std::uint8_t raw[4];
  std::memcpy(raw, &mask, 4);  // host order, as the ability item carries it
  ability->bufItem[item].SetData(raw, bytes);
}

// The ability items of the encode and decode bit maps (flag bit = item - 1).
constexpr int kItemVP8Enc = 2;
constexpr int kItemH264Enc = 3;
constexpr int kItemVP8Dec = 4;
constexpr int kItemH264Dec = 5;

// Scans a pushed encode bit map into stream rows; false when no bit is set.
bool HandleEncMap(const char* name, MEVideoParam* out, const tag_bi_buf& buf,
                  const VideoEncTableRow* table, std::uint32_t rows, std::int32_t codec) {
  // A null pointer counts as length 0, so it ends like a map with no bit set: the function returns
  // false and `out` is untouched.
  const std::uint8_t* b = buf.m_pData;
  const std::uint32_t len = b != nullptr ? buf.m_uLength : 0;
  int majorCount = 0, miniCount = 0;
  int majorPos = -1, miniPos = -1;
  // Looks at four bits and lets later hits overwrite `*pos`, so the highest set bit wins. With
  // bits 0 and 2 set, firstBit 0 and base 0, the count is 2 and the position 2.
  auto scan = [](std::uint8_t byte, int firstBit, int base, int* count, int* pos) {
    for (int bit = firstBit; bit < firstBit + 4; ++bit) {
      if ((byte >> bit) & 1) {
        ++*count;
        *pos = base + (bit - firstBit);
      }
    }
  };
  // In each of the first two bytes the low half selects the small stream and the high half the big
  // one. A first byte of 0x21 has bits 0 and 5 set, giving row 0 for the small stream and row 5
  // for the big one.
  if (len >= 1) {
    scan(b[0], 0, 0, &miniCount, &miniPos);
    scan(b[0], 4, 4, &majorCount, &majorPos);
  }
  // The second byte is consulted separately for each stream, and only when the first byte had no
  // bit for it. Its halves stand for rows 8 to 11 and 12 to 15.
  if (len >= 2) {
    if (miniCount == 0) scan(b[1], 0, 8, &miniCount, &miniPos);
    if (majorCount == 0) scan(b[1], 4, 12, &majorCount, &majorPos);
  }
  // Only the H.264 table has rows past 15, and they serve the big stream alone. The loop ends
  // after the first byte with a bit set, and within that byte the highest bit wins: 0x10 in byte 2
  // gives 16 + 4 = row 20, which is 960x540 at 550 kbit/s.
  if (codec == kCodecH264) {
    for (std::uint32_t i = 2; i < 4 && i < len && majorCount == 0; ++i) {
      for (int bit = 0; bit < 8; ++bit) {
        if ((b[i] >> bit) & 1) {
          ++majorCount;
          majorPos = static_cast<int>(16 + (i - 2) * 8) + bit;
        }
      }
    }
  }
  if (majorCount == 0 && miniCount == 0) return false;
  auto fill = [&](MEVideoBlock* s, const VideoEncTableRow& row, std::uint32_t gop) {
    s->codec = codec;
    s->width = row.width;
    s->height = row.height;
    s->fps = row.fps;
    s->bitrate = row.kbps;
    s->gop = gop;
  };
  // A position of -1 or one past the table leaves that stream as it was, which after
  // ResetPushVideoParam means switched off. The two checks also keep the table index in range.
  if (majorPos >= 0 && static_cast<std::uint32_t>(majorPos) < rows) fill(&out->big, table[majorPos], 1);
  if (miniPos >= 0 && static_cast<std::uint32_t>(miniPos) < rows) fill(&out->small, table[miniPos], 5);
  AVLOG(1, kQosMod, "%s uMajorCount[%d] uMajorEncTablePos[%d] uMiniCount[%d] uMiniEncTablePos[%d]",
        name, majorCount, majorPos, miniCount, miniPos);
  if (codec == kCodecH264) {
    AVLOG(1, kQosMod, "%s MajorVideo:uiWidth[%u] uiHeight[%u] uiFPS[%u] uiBitrate[%u]", name,
          out->big.width, out->big.height, out->big.fps, out->big.bitrate);
    AVLOG(1, kQosMod, "%s MiniVideo:uiWidth[%u] uiHeight[%u] uiFPS[%u] uiBitrate[%u]", name,
          out->small.width, out->small.height, out->small.fps, out->small.bitrate);
  }
  return true;
}

// Each byte has its own default, so a shorter buffer still yields a complete set. The MTU travels
// in units of ten (130 becomes 1300) and one value serves all three frame kinds.
void HandleQosParam(MEVideoParam* out, const tag_bi_buf& buf) {
  const std::uint8_t* b = buf.m_pData;
  const std::uint32_t len = b != nullptr ? buf.m_uLength : 0;
  out->uiGop = len >= 1 ? b[0] : 15;
  out->uiFecType = len >= 2 ? b[1] : 1;
  out->uiIFecPrecent = len >= 3 ? b[2] : 20;
  out->uiSPFecPercent = len >= 4 ? b[3] : 20;
  out->uiIMtu = len >= 5 ? b[4] * 10u : 1000;
  out->uiSPMtu = out->uiIMtu;
  out->uiPMtu = out->uiIMtu;
  AVLOG(1, kQosMod,
        "Handle0x1BScPush_QosParam uiGop[%d] uiFecType[%d] uiIFecPrecent[%d] uiSPFecPercent[%d] "
        "uiIMtu[%d] uiSPMtu[%d] uiPMtu[%d]",
        out->uiGop, out->uiFecType, out->uiIFecPrecent, out->uiSPFecPercent, out->uiIMtu,
        out->uiSPMtu, out->uiPMtu);
}

// Callers rely on this before reading `m_pData[0]`, so it has to rule out both a null pointer and
// a zero length.
bool HasBytes(const tag_bi_buf& buf) { return buf.m_pData != nullptr && buf.m_uLength > 0; }

}  // namespace

// Columns are width, height, kbit/s and fps. The row index is the bit position in the pushed map,
// so rows must not be reordered or inserted. They are not sorted by size: 192x144 follows 320x240.
const VideoEncTableRow VP8EncTable[16] = {
    {160, 120, 80, 15},  {160, 120, 100, 15}, {160, 120, 60, 10},  {160, 120, 80, 10},
    {320, 240, 120, 10}, {320, 240, 140, 10}, {320, 240, 160, 10}, {320, 240, 200, 10},
    {192, 144, 100, 15}, {192, 144, 120, 15}, {192, 144, 80, 10},  {192, 144, 100, 10},
    {480, 360, 250, 15}, {480, 360, 300, 15}, {480, 360, 200, 10}, {480, 360, 250, 10},
};

// Indexed by bit position like the VP8 table. Rows 0 to 15 match it except rows 4 and 5, which run
// at 15 fps here instead of 10. Rows 16 to 31 are reachable for the big stream only.
const VideoEncTableRow H264EncTable[32] = {
    {160, 120, 80, 15},    {160, 120, 100, 15},   {160, 120, 60, 10},    {160, 120, 80, 10},
    {320, 240, 120, 15},   {320, 240, 140, 15},   {320, 240, 160, 10},   {320, 240, 200, 10},
    {192, 144, 100, 15},   {192, 144, 120, 15},   {192, 144, 80, 10},    {192, 144, 100, 10},
    {480, 360, 250, 15},   {480, 360, 300, 15},   {480, 360, 200, 10},   {480, 360, 250, 10},
    {640, 480, 350, 15},   {640, 480, 400, 15},   {640, 480, 450, 15},   {640, 480, 500, 15},
    {960, 540, 550, 15},   {960, 540, 600, 15},   {960, 540, 650, 15},   {960, 540, 700, 15},
    {1280, 720, 700, 15},  {1280, 720, 800, 15},  {1280, 720, 900, 15},  {1280, 720, 1000, 15},
    {1280, 720, 1200, 15}, {1280, 720, 1400, 15}, {1280, 720, 1700, 15}, {1280, 720, 2000, 30},
};

// Puts the parameters into a known state before a push is applied. Both codecs start as off, so a
// stream runs only if a bit map fills it in afterwards. Width, height, fps and bit rate are not
// cleared, so they mean nothing while the codec is off.
void ResetPushVideoParam(MEVideoParam* out) {
  out->big.codec = kCodecOff;
  out->small.codec = kCodecOff;
  out->uiFecType = 1;
  out->uiIMtu = out->uiSPMtu = out->uiPMtu = 0;
  out->uiIFecPrecent = 20;
  out->uiSPFecPercent = 20;
  out->uiPFecPercent = 0;
  out->uiIFecMinPkg = 2;
  out->uiSPFecMinPkg = 1;
  out->uiPFecMinPkg = 0;
  out->uiIMinPkgSize = 700;
  out->uiSPMinPkgSize = 650;
  out->uiPMinPkgSize = 600;
  out->uiGop = 15;
  out->big.minQP = 0;
  out->big.maxQP = 40;
  out->small.minQP = 26;
  out->small.maxQP = 40;
  out->uiEncMode = 0;
  out->uiUseHWAccelerate = 0;
  out->uiRcVbvRate = 30;
  out->uiFecOutBand = 0;
}

// ---- Camera video ----------------------------------------------------------------------

CVideoQosStrategy::CVideoQosStrategy() = default;
CVideoQosStrategy::~CVideoQosStrategy() = default;

void CVideoQosStrategy::SetCameraAbility(std::uint32_t ability) {
  m_wCameraAbility = static_cast<std::uint16_t>(ability);
  AVLOG(1, kQosMod, "CVideoQosStrategy::SetCameraAbility(%u)", m_wCameraAbility);
}

void CVideoQosStrategy::SetCPUVideoAbility(std::uint16_t ability) {
  m_wCPUVideoAbility = ability;
  AVLOG(1, kQosMod, "CVideoQosStrategy::SetCPUVideoAbility(%u)", m_wCPUVideoAbility);
}

void CVideoQosStrategy::SetMediaEngine(IMultiMediaEngine* engine) { m_engine = engine; }

// Announces what this machine can encode and decode as bit masks, using the same bit numbering as
// the pushed maps. The CPU rating picks a tier, then the camera rating can narrow H.264 encoding.
// `owner` is only checked for null. Returns 0 when nothing was written.
std::int32_t CVideoQosStrategy::FillVideoLimit(std::uint32_t, tagAVGAbilityOption* ability,
                                               void* owner) {
  AVLOG(1, kQosMod, "CVideoQosStrategy::FillVideoLimit()");
  if (ability == nullptr || owner == nullptr) return 0;
  std::uint32_t h264Enc, vp8Enc, h264Dec, vp8Dec;
  if (m_wCPUVideoAbility <= 11) {
    h264Enc = 0x0F0F, vp8Enc = 0x0F0F, h264Dec = 0x0FFF, vp8Dec = 0x0FFF;
  } else if (m_wCPUVideoAbility <= 24) {
    h264Enc = 0x0FFF, vp8Enc = 0x0FFF, h264Dec = 0xFFFF, vp8Dec = 0xFFFF;
  } else if (m_wCPUVideoAbility <= 39) {
    h264Enc = 0xFFFF, vp8Enc = 0xFFFF, h264Dec = 0xFFFFFF, vp8Dec = 0xFFFF;
  } else {
    h264Enc = 0xFFFFF, vp8Enc = 0xFFFF, h264Dec = 0xFFFFFFFF, vp8Dec = 0xFFFF;
  }
  if (m_wCameraAbility == 1 || m_wCameraAbility == 3) {
    h264Enc &= 0xFFFFF;
  } else if (m_wCameraAbility != 2) {
    // Every camera rating other than 1, 2 and 3, including 0, limits H.264 encoding to rows 0 to
    // 15, at most 480x360. With a CPU rating of 50 and camera rating 0, 0xFFFFF is cut to 0xFFFF.
    h264Enc &= 0xFFFF;
  }
  AVLOG(1, kQosMod,
        "m_nVideoAbilityH264:0x%08x m_nVideoAbilityVP8:0x%08x nVideoAbilityH264Dec:0x%08x "
        "nVideoAbilityVP8Dec:0x%08x wCPUVideoAbility:%u wCameraAbility:%u",
        h264Enc, vp8Enc, h264Dec, vp8Dec, m_wCPUVideoAbility, m_wCameraAbility);
  PutMask(ability, EAOF_VP8ENC, kItemVP8Enc, vp8Enc, 4);
  PutMask(ability, EAOF_VP8DEC, kItemVP8Dec, vp8Dec, 4);
  PutMask(ability, EAOF_H264ENC, kItemH264Enc, h264Enc, 4);
  PutMask(ability, EAOF_H264DEC, kItemH264Dec, h264Dec, 4);
  const std::uint32_t further[4] = {vp8Enc, vp8Dec, vp8Enc, h264Dec};
  for (int i = 0; i < 4; ++i) {
    std::uint8_t raw[4];
    std::memcpy(raw, &further[i], 4);
    ability->stVideo.bufValue[i].SetData(raw, 4);
  }
  return 1;
}

// Hands out a copy of the parameters last stored by KeepLast. Until a push or a hello end has
// produced some, it returns false and leaves `out` alone.
bool CVideoQosStrategy::GetStartParam(MEVideoParam* out, std::uint8_t) {
  if (!m_last || out == nullptr) return false;
  *out = *m_last;
  return true;
}

void CVideoQosStrategy::KeepLast(const MEVideoParam& param) {
  if (!m_last) m_last = std::make_unique<MEVideoParam>();
  *m_last = param;
}

// `out` is reset before anything is decided, so it has been overwritten even when the method
// returns false for local flow control; the caller must then not apply it. The steps run in order:
// mode switch, tuning block, and only without local control the maps.
bool CVideoQosStrategy::OnRecv0x1BScPush(tagAVGAbilityOption* push, MEVideoParam* out) {
  if (out == nullptr) return false;
  ResetPushVideoParam(out);
  if (push != nullptr && HasBytes(push->bufUDTParamSwitch())) {
    // Only the value 1 turns the mode on; any other value turns it off. A push without the switch
    // keeps the mode of the push before.
    m_bUdtParam = push->bufUDTParamSwitch().m_pData[0] == 1;
    m_flow.SetUdtMode(m_bUdtParam);
    AVLOG(1, kQosMod, "CVideoQosStrategy::OnRecv0x1BScPush UDTParam = [%d]", m_bUdtParam ? 1 : 0);
  }
  if (push != nullptr && HasBytes(push->bufUDTQosParam())) {
    Handle0x1BScPush_UdtQosParam(push->bufUDTQosParam().m_pData, push->bufUDTQosParam().m_uLength);
    m_bUseLocalFlowCtrl = true;
    AVLOG(1, kQosMod,
          "CVideoQosStrategy::OnRecv0x1BScPush OnRecv0x1BScPush bufUDTQosParam len[%u], "
          "m_bUseLocalFlowCtrl[%d]",
          push->bufUDTQosParam().m_uLength, 1);
  }
  // A tuning block in this push or an earlier one hands the encoder over to OnHelloEnd. Applying
  // the maps as well would let two sources set the same streams.
  if (m_bUseLocalFlowCtrl) return false;
  if (push != nullptr) {
    // VP8 is handled before H.264, so where both maps select a row for the same stream, the H.264
    // one overwrites it.
    if (push->dwFlags & EAOF_VP8ENC) {
      AVLOG(1, kQosMod, "CVideoQosStrategy::OnRecv0x1BScPush EAOF_VP8ENC");
      if (!HandleEncMap("Handle0x1BScPush_VP8Enc", out, push->bufItem[kItemVP8Enc], VP8EncTable,
                        16, kCodecVP8)) {
        AVLOG(1, kQosMod, "CVideoQosStrategy::OnRecv0x1BScPush() - VP8Enc Error!");
      }
    }
    if (push->dwFlags & EAOF_H264ENC) {
      AVLOG(1, kQosMod, "CVideoQosStrategy::OnRecv0x1BScPush EAOF_H264ENC");
      if (!HandleEncMap("Handle0x1BScPush_H264Enc", out, push->bufItem[kItemH264Enc],
                        H264EncTable, 32, kCodecH264)) {
        AVLOG(1, kQosMod, "CVideoQosStrategy::OnRecv0x1BScPush() - H264Enc Error!");
      }
    }
    if (HasBytes(push->bufQosParam())) {
      AVLOG(1, kQosMod, "CVideoQosStrategy::OnRecv0x1BScPush bufQosParam");
      HandleQosParam(out, push->bufQosParam());
    }
  }
  // Reached with a null push as well; the plain reset values are then stored and reported as new
  // parameters.
  KeepLast(*out);
  return true;
}

void CVideoQosStrategy::Handle0x1BScPush_UdtQosParam(const std::uint8_t* data,
                                                     std::uint32_t len) {
  // Works directly on the stored block, so members that a short buffer does not reach keep the
  // values of the previous push. The array below is the wire order, which differs from the
  // declaration order of the struct.
  FlowCtrlAdjustParam& p = m_pushed;
  std::uint16_t* const fields[] = {
      &p.wGop,          &p.wFecI,           &p.wFecP,          &p.wFecSP,
      &p.wQP,           &p.wAscendLostRate, &p.wDescendLostRate, &p.wUdtUpLoss,
      &p.wUdtDownLoss,  &p.wAdjustPeriod,   &p.wDefaultRate,   &p.wHighRate,
      &p.wLowRate,      &p.wAscendDelay,    &p.wDescendDelay,  &p.wAscendRate,
      &p.wDescendRate,  &p.w1stDescendRate, &p.w10AscendRate,  &p.w5DescendRate,
      &p.codetype};
  std::uint32_t offset = 0;
  for (std::uint16_t* field : fields) {
    TakeU16(data, len, offset, field);
    offset += 2;
  }
  // The last two are 16-bit on the wire and wider in the block.
  std::uint16_t bitDef = static_cast<std::uint16_t>(p.bitDef);
  // Preloaded with the stored value for the same reason: TakeU16 may leave it unchanged. The 21
  // fields before take 42 bytes, so the two values sit at 42 and 44 and the list starts at 46.
  std::uint16_t count = static_cast<std::uint16_t>(p.count);
  TakeU16(data, len, offset, &bitDef);
  TakeU16(data, len, offset + 2, &count);
  p.bitDef = bitDef;
  p.count = count;
  constexpr std::uint32_t kListOffset = 46;
  // The list is taken only when it is complete: 3 entries need 46 + 3 * 8 = 70 bytes. Otherwise
  // the old list stays and the controller is not given the new block, although `m_pushed` already
  // holds the values read above.
  if (static_cast<std::uint64_t>(p.count) * 8 + kListOffset <= len) {
    std::vector<VideoEncListEntry> list(p.count);
    for (std::uint32_t i = 0; i < p.count; ++i) {
      const std::uint8_t* e = data + kListOffset + i * 8;
      list[i] = {ReadU16(e), ReadU16(e + 2), ReadU16(e + 4), ReadU16(e + 6)};
    }
    // Must be compared before the move replaces `m_encList`. Only the encode list counts: a push
    // that changes nothing but tuning values is passed on as the same, so the controller does not
    // restart its target.
    const bool bIsSame = list == m_encList;
    m_encList = std::move(list);
    m_flow.SetAdjustParam(bIsSame, p);
  }
  AVLOG(1, kQosMod,
        "CVideoQosStrategy::Handle0x1BScPush_QosParam ulen[%u] codetype[%u] bitDef[%u] count[%u]",
        len, p.codetype, p.bitDef, p.count);
  AVLOG(1, kQosMod, "CVideoQosStrategy::Handle0x1BScPush_QosParam:");
  AVLOG(1, kQosMod, "CVideoQosStrategy wDefaultRate[%hu] wHighRate[%hu] wLowRate[%hu] wAdjustPeriod[%hu]",
        p.wDefaultRate, p.wHighRate, p.wLowRate, p.wAdjustPeriod);
  AVLOG(1, kQosMod,
        "CVideoQosStrategy wAscendLostRate[%hu] wDescendLostRate[%hu] wAscendDelay[%hu] "
        "wDescendDelay[%hu] wAscendRate[%hu] wDescendRate[%hu]",
        p.wAscendLostRate, p.wDescendLostRate, p.wAscendDelay, p.wDescendDelay, p.wAscendRate,
        p.wDescendRate);
  AVLOG(1, kQosMod,
        "CVideoQosStrategy w1stDescendRate[%hu] w10AscendRate[%hu] w5DescendRate[%hu] "
        "wUdtUpLoss[%hu] wUdtDownLoss[%hu]]",
        p.w1stDescendRate, p.w10AscendRate, p.w5DescendRate, p.wUdtUpLoss, p.wUdtDownLoss);
  AVLOG(1, kQosMod, "CVideoQosStrategy wGop[%hu] wFecI[%hu] wFecP[%hu] wFecSP[%hu] wQP[%hu]", p.wGop,
        p.wFecI, p.wFecP, p.wFecSP, p.wQP);
  AVLOG(1, kQosMod, "CVideoQosStrategy VideoEncList: size[%u]",
        static_cast<unsigned>(m_encList.size()));
  for (std::size_t i = 0; i < m_encList.size(); ++i) {
    const VideoEncListEntry& e = m_encList[i];
    AVLOG(1, kQosMod, "CVideoQosStrategy enclist index:[%u] width[%u] height[%u] kps[%u] fps[%u]",
          static_cast<unsigned>(i), e.width, e.height, e.kbps, e.fps);
  }
}

// Runs a controller step on every hello under local control, even when the outcome is then
// dropped, because the controller adapts from step to step. False means that neither the result
// nor the loss changed and `out` was not written.
bool CVideoQosStrategy::OnHelloEnd(std::uint32_t ping, std::uint16_t upLoss, MEVideoParam* out) {
  if (!m_bUseLocalFlowCtrl || out == nullptr) return false;
  FlowCtrlResult result;
  m_flow.GetBitrateFps(upLoss, ping, &result);
  if (result == m_lastResult && upLoss == m_nUpLoss) return false;
  m_nUpLoss = upLoss;
  m_lastResult = result;
  // The loss comes in hundredths of a percent and the level is whole percent, rounded down: 850
  // gives level 8.
  FillParamFromFlowCtrl(upLoss / 100u, out, result);
  KeepLast(*out);
  AVLOG(1, kQosMod,
        "CVideoQosStrategy m_nUpLoss[%d] nTargetBitrate[%d] nFps[%d] nIFec[%d] nPFec[%d] "
        "nSPFec[%d] nMaxQP[%d] nMinQP[%d] nGop[%d]",
        static_cast<int>(m_nUpLoss), result.nTargetBitrate, result.nFps, result.nIFec,
        result.nPFec, result.nSPFec, result.nMaxQP, result.nMinQP, result.nGop);
  return true;
}

void CVideoQosStrategy::FillParamFromFlowCtrl(std::uint32_t level, MEVideoParam* out,
                                              const FlowCtrlResult& r) {
  out->big.codec = kCodecH264;
  out->big.bitrate = static_cast<std::uint32_t>(r.nTargetBitrate);
  out->big.gop = 1;
  // Size and frame rate here are fallbacks for when SetVideoParam finds no fitting row; otherwise
  // the row replaces them. The controller's own `nFps` is not used for the camera.
  out->big.width = 320;
  out->big.height = 240;
  out->big.fps = 10;
  out->uiFecType = 0;
  out->uiIMtu = out->uiSPMtu = out->uiPMtu = 1300;
  out->uiIFecPrecent = static_cast<std::uint32_t>(r.nIFec);
  out->uiSPFecPercent = static_cast<std::uint32_t>(r.nSPFec);
  out->uiPFecPercent = static_cast<std::uint32_t>(r.nPFec);
  // More loss means higher minimum packet counts for FEC and smaller minimum packet sizes. Level 8
  // is already in the middle group and level 18 in the last one.
  if (level < 8) {
    out->uiIFecMinPkg = 2, out->uiSPFecMinPkg = 1, out->uiPFecMinPkg = 0;
    out->uiIMinPkgSize = 700, out->uiSPMinPkgSize = 650, out->uiPMinPkgSize = 600;
  } else if (level < 18) {
    out->uiIFecMinPkg = 3, out->uiSPFecMinPkg = 2, out->uiPFecMinPkg = 1;
    out->uiIMinPkgSize = 600, out->uiSPMinPkgSize = 550, out->uiPMinPkgSize = 500;
  } else {
    out->uiIFecMinPkg = 3, out->uiSPFecMinPkg = 3, out->uiPFecMinPkg = 2;
    out->uiIMinPkgSize = 600, out->uiSPMinPkgSize = 550, out->uiPMinPkgSize = 500;
  }
  out->uiEncMode = 0;
  out->uiUseHWAccelerate = 0;
  out->uiRcVbvRate = 30;
  out->uiFecOutBand = 0;
  // A zero GOP or maximum QP means no opinion, and the value already in `out` stays. The minimum
  // QP is reset only together with a new maximum.
  if (r.nGop != 0) out->uiGop = static_cast<std::uint32_t>(r.nGop);
  if (r.nMaxQP != 0) {
    out->big.minQP = 0;
    out->big.maxQP = static_cast<std::uint32_t>(r.nMaxQP);
  }
  // Has to come last, since it overrides the size, frame rate and codec set above and may switch
  // the big stream off altogether.
  SetVideoParam(static_cast<std::uint32_t>(r.nTargetBitrate), out);
}

// Picks the encode list row for a target rate and writes it to one of the two streams. The camera
// rating becomes a mask whose bits match the rows of H264EncTable, so each size class can be
// tested as a group of bits.
void CVideoQosStrategy::SetVideoParam(std::uint32_t bitrate, MEVideoParam* out) {
  const std::uint32_t ability =
      m_wCameraAbility == 0 ? 0xFFFFu : m_wCameraAbility == 1 ? 0xFFFFFu : 0xFFFFFFFFu;
  AVLOG(1, kQosMod, "CVideoQosStrategy: nVideoAbility 0x%08x", ability);
  int chosen = -1;
  // Searches from the end and stops at the first row that is affordable and allowed, so the list
  // is expected to have its better rows last. For rows of 80, 150 and 350 kbit/s at 192x144,
  // 320x240 and 640x480, a target of 400 with camera rating 0 skips 640x480 and takes 320x240.
  for (int i = static_cast<int>(m_encList.size()) - 1; i >= 0; --i) {
    const VideoEncListEntry& e = m_encList[static_cast<std::size_t>(i)];
    if (e.kbps > bitrate) continue;
    bool allowed;
    // The largest class must be tested first, because a 1280x720 row would also pass the smaller
    // tests. Sizes from 640x480 up need their bits in the mask, while anything below 160x120 is
    // refused.
    if (e.width >= 1280 && e.height >= 720) {
      allowed = (ability & 0xFF000000u) != 0;
    } else if (e.width >= 960 && e.height >= 540) {
      allowed = (ability & 0xF00000u) != 0;
    } else if (e.width >= 640 && e.height >= 480) {
      allowed = (ability & 0xF0000u) != 0;
    } else {
      allowed = e.width >= 160 && e.height >= 120;
    }
    if (allowed) {
      chosen = i;
      break;
    }
  }
  // With no fitting row, `out` keeps what FillParamFromFlowCtrl put there.
  if (chosen >= 0) {
    const VideoEncListEntry& e = m_encList[static_cast<std::size_t>(chosen)];
    // Sizes up to 192x144 go to the small stream and the big one is switched off. The stream gets
    // the full target rate, not the row's `kbps`, which served only for the choice.
    if (e.width <= 192 && e.height <= 144) {
      out->big.codec = kCodecOff;
      out->big.width = out->big.height = out->big.fps = out->big.bitrate = 0;
      out->small.width = e.width;
      out->small.height = e.height;
      out->small.fps = e.fps;
      out->small.bitrate = bitrate;
      out->small.codec = m_pushed.codetype == 1 ? kCodecVP8 : kCodecH264;
      out->small.minQP = 0;
      out->small.maxQP = 42;
    } else {
      out->small.codec = kCodecOff;
      out->big.width = e.width;
      out->big.height = e.height;
      out->big.fps = e.fps;
      // The big stream's bit rate was already set by the caller. A `codetype` other than 1 or 2
      // also leaves the caller's codec, H.264, in place.
      if (m_pushed.codetype == 2) {
        out->big.codec = kCodecH264;
      } else if (m_pushed.codetype == 1) {
        out->big.codec = kCodecVP8;
      }
    }
  }
  AVLOG(1, kQosMod,
        "CVideoQosStrategy::SetVideoParam MajorVideo:uiWidth[%u] uiHeight[%u] uiFPS[%u] "
        "uiBitrate[%u],MiniVideo:uiWidth[%d] uiHeight[%d] uiFPS[%d] uiBitrate[%d] Level[%d] "
        "srcnBitRate[%u] ",
        out->big.width, out->big.height, out->big.fps, out->big.bitrate,
        static_cast<int>(out->small.width), static_cast<int>(out->small.height),
        static_cast<int>(out->small.fps), static_cast<int>(out->small.bitrate), chosen, bitrate);
}

// Encode requests have no effect on the camera, whose parameters come from pushes and hello ends
// alone. These three methods leave their arguments untouched, so a caller of GetFlowCtrlState must
// initialise its variable first.
bool CVideoQosStrategy::SetEncodeParam(const VideoEncodeRequest&, MEVideoParam*) { return false; }
bool CVideoQosStrategy::AdjustFlowCtrl(MEVideoParam*, std::uint16_t) { return true; }
void CVideoQosStrategy::GetFlowCtrlState(std::int32_t*) {}

// ---- Screen share ----------------------------------------------------------------------

CConferenceQosStrategy::CConferenceQosStrategy() = default;

// Applies the encoder options at once and does not store the pointer, so a new engine has to be
// passed in again to receive them.
void CConferenceQosStrategy::SetMediaEngine(IMultiMediaEngine* engine) {
  if (engine == nullptr) return;
  engine->EnableEncOption();
  engine->SetEncFitToLimit(true);
  engine->SetEncOptionValue(200);
  engine->SetEncOptionFlag(true);
}

// Unlike the camera, the screen share announces fixed masks that depend on neither CPU nor camera
// rating. The VP8 masks are sent as 2 bytes, the H.264 ones as 4.
std::int32_t CConferenceQosStrategy::FillVideoLimit(std::uint32_t, tagAVGAbilityOption* ability,
                                                    void*) {
  if (ability == nullptr) return 0;
  PutMask(ability, EAOF_VP8ENC, kItemVP8Enc, 0xFFFF, 2);
  PutMask(ability, EAOF_VP8DEC, kItemVP8Dec, 0xFFFF, 2);
  PutMask(ability, EAOF_H264ENC, kItemH264Enc, 0xFFFFF, 4);
  PutMask(ability, EAOF_H264DEC, kItemH264Dec, 0xFFFFFFFF, 4);
  return 1;
}

// Size, frame rate and QP limits come straight from the controller result, with no encode list
// involved. `uiFms` is cleared here, so a low-rate cap must be applied after this call. The small
// stream is not touched.
void CConferenceQosStrategy::FillParamFromFlowCtrl(std::int32_t level, MEVideoParam* out,
                                                   const FlowCtrlResult& r) {
  out->big.codec = kCodecH264;
  out->big.bitrate = static_cast<std::uint32_t>(r.nTargetBitrate);
  out->big.gop = 5;
  out->big.width = static_cast<std::uint32_t>(r.nWidth);
  out->big.height = static_cast<std::uint32_t>(r.nHeight);
  out->big.fps = static_cast<std::uint32_t>(r.nFps);
  out->big.minQP = static_cast<std::uint32_t>(r.nMinQP);
  out->big.maxQP = static_cast<std::uint32_t>(r.nMaxQP);
  out->uiFecType = 0;
  out->uiIMtu = 1300;
  out->uiSPMtu = 1350;
  out->uiPMtu = 1350;
  out->uiIFecPrecent = static_cast<std::uint32_t>(r.nIFec);
  out->uiSPFecPercent = static_cast<std::uint32_t>(r.nSPFec);
  out->uiPFecPercent = static_cast<std::uint32_t>(r.nPFec);
  struct Row {
    std::uint32_t i, sp, p, iSize, spSize, pSize;
  };
  // `level` is whole percent of loss. Level 12 falls into the third row: at least 3, 2 and 1
  // packets, with the packet sizes that apply from level 5 up.
  const Row row = level < 5    ? Row{2, 1, 0, 600, 550, 500}
                  : level < 10 ? Row{2, 1, 1, 500, 450, 400}
                  : level < 20 ? Row{3, 2, 1, 500, 450, 400}
                               : Row{4, 3, 2, 500, 450, 400};
  out->uiIFecMinPkg = row.i;
  out->uiSPFecMinPkg = row.sp;
  out->uiPFecMinPkg = row.p;
  out->uiIMinPkgSize = row.iSize;
  out->uiSPMinPkgSize = row.spSize;
  out->uiPMinPkgSize = row.pSize;
  // Widened to 64 bits so that the product cannot overflow. The limit itself still gives mode 0:
  // 960x720 is exactly 691200, while 1280x720 (921600) gives mode 1.
  out->uiEncMode =
      static_cast<std::int64_t>(r.nWidth) * static_cast<std::int64_t>(r.nHeight) > 691200 ? 1 : 0;
  out->uiGop = static_cast<std::uint32_t>(r.nGop);
  out->uiUseHWAccelerate = 0;
  out->uiFms = 0;
  out->uiRcVbvRate = 30;
  out->uiFecOutBand = 0;
}

// Only mode 0 turns local flow control on; in other modes hello ends are ignored, yet start
// parameters are still produced. As nothing has been measured yet, the controller is run once with
// an assumed loss of 5 % and a round trip of 5 ms, and that result becomes the base for later
// comparisons.
bool CConferenceQosStrategy::GetStartParam(MEVideoParam* out, std::uint8_t mode) {
  if (out == nullptr) return false;
  m_bLocalFlow = mode == 0;
  m_lastLoss = 5;
  m_lastPing = 5;
  m_lastResult = FlowCtrlResult{};
  m_flow.GetBitrateFps(5, 5, &m_lastResult);
  FillParamFromFlowCtrl(5, out, m_lastResult);
  return true;
}

bool CConferenceQosStrategy::OnHelloEnd(std::uint32_t ping, std::uint16_t upLoss,
                                        MEVideoParam* out) {
  if (!m_bLocalFlow || out == nullptr) return false;
  // Stored before the early return below, so that SetEncodeParam works with the latest round-trip
  // time even when the hello changed nothing else.
  m_lastPing = static_cast<std::int32_t>(ping);
  // Rounding down to whole percent hides small movements: a loss going from 1210 to 1290 stays at
  // level 12 and does not count as a change.
  const std::int32_t level = upLoss / 100;
  FlowCtrlResult result;
  m_flow.GetBitrateFps(level, static_cast<std::int32_t>(ping), &result);
  if (result == m_lastResult && level == m_lastLoss) return false;
  m_lastLoss = level;
  m_lastResult = result;
  FillParamFromFlowCtrl(level, out, result);
  // The cap is asked only for hellos that brought a change, and after the fill, whose bit rate and
  // `uiFms` it replaces. `m_lastResult` keeps the uncapped result, so the cap does not affect the
  // next comparison.
  std::int32_t capped = 0, fms = 0;
  if (m_flow.CtrlByLocalFlow(static_cast<std::int32_t>(out->big.width),
                             static_cast<std::int32_t>(out->big.height),
                             static_cast<std::int32_t>(out->big.bitrate), &capped, &fms)) {
    out->big.bitrate = static_cast<std::uint32_t>(capped);
    out->uiFms = static_cast<std::uint32_t>(fms);
  }
  AVLOG(1, kQosMod, "CConferenceQosStrategy::OnHelloEnd New CtrlByLocalFlow:");
  AVLOG(1, kQosMod,
        "m_nUpLoss[%d] nTargetBitrate[%d] nFps[%d] nIFec[%d] nPFec[%d] nSPFec[%d] nMaxQP[%d] "
        "nMinQP[%d] nGop[%d] nFms[%d], nWidth[%d] nHeight[%d]",
        level, result.nTargetBitrate, result.nFps, result.nIFec, result.nPFec, result.nSPFec,
        result.nMaxQP, result.nMinQP, result.nGop, static_cast<int>(out->uiFms), result.nWidth,
        result.nHeight);
  return true;
}

// Passes a new size, frame rate or mode to the controller and returns false when the request is
// already in force. The extra controller step reuses the last loss and round-trip time, as no new
// measurement comes with a request.
bool CConferenceQosStrategy::SetEncodeParam(const VideoEncodeRequest& request,
                                            MEVideoParam* out) {
  if (out == nullptr) return false;
  if (!m_flow.SetEncodeRequest(static_cast<std::int32_t>(request.width),
                               static_cast<std::int32_t>(request.height),
                               static_cast<std::int32_t>(request.fps),
                               static_cast<std::int32_t>(request.mode))) {
    return false;
  }
  FlowCtrlResult result;
  m_flow.GetBitrateFps(m_lastLoss, m_lastPing, &result);
  // `m_lastResult` is not updated here, so a following hello end that yields the new result still
  // sees a difference and delivers it.
  if (result == m_lastResult) return false;
  // Built from the last stored result: the next hello end brings the new size in.
  FillParamFromFlowCtrl(m_lastLoss, out, m_lastResult);
  return true;
}

// A push changes only the tuning, never the encoder directly, so it returns false in every case;
// new values show up in later controller steps.
bool CConferenceQosStrategy::OnRecv0x1BScPush(tagAVGAbilityOption* push, MEVideoParam*) {
  if (push == nullptr || !HasBytes(push->bufSubVideoQosParam())) return false;
  AVLOG(1, kQosMod, "CConferenceQosStrategy::OnRecv0x1BScPush bufSubVideoQosParam");
  const std::uint8_t* data = push->bufSubVideoQosParam().m_pData;
  const std::uint32_t len = push->bufSubVideoQosParam().m_uLength;
  AVLOG(1, kQosMod, "CConferenceQosStrategy::Handle0x1BScPush_SubVideoQosParam ulen[%u]", len);
  FlowCtrlAdjustParam p;  // members the buffer does not reach are 0
  // The wire order of 18 values, 36 bytes in all. It differs from the camera's block: the rates
  // come first, and GOP, FEC and QP last.
  std::uint16_t* const fields[] = {
      &p.wDefaultRate,  &p.wHighRate,       &p.wLowRate,       &p.wAdjustPeriod,
      &p.wAscendLostRate, &p.wDescendLostRate, &p.wAscendDelay, &p.wDescendDelay,
      &p.wAscendRate,   &p.wDescendRate,    &p.w1stDescendRate, &p.w10AscendRate,
      &p.w5DescendRate, &p.wGop,            &p.wFecI,          &p.wFecP,
      &p.wFecSP,        &p.wQP};
  std::uint32_t offset = 0;
  for (std::uint16_t* field : fields) {
    TakeU16(data, len, offset, field);
    offset += 2;
  }
  m_pushed = p;
  if (m_bLocalFlow) m_flow.SetAdjustParam(p);
  return false;
}

// Overrides the size only in request mode 3, with the size held by the controller. The result is
// true in every case, including a null `param`, so it does not tell whether anything was changed.
bool CConferenceQosStrategy::AdjustFlowCtrl(MEVideoParam* param, std::uint16_t) {
  if (param == nullptr) return true;
  SubFlowState state;
  m_flow.GetFlowState(&state);
  if (state.mode == 3) {
    param->big.width = static_cast<std::uint32_t>(state.width);
    param->big.height = static_cast<std::uint32_t>(state.height);
  }
  return true;
}

void CConferenceQosStrategy::GetFlowCtrlState(std::int32_t* state) {
  if (state == nullptr) return;
  SubFlowState s;
  m_flow.GetFlowState(&s);
  *state = s.mode;
}

// ---- Factory ---------------------------------------------------------------------------

namespace {

class VideoQosStrategyFactory final : public IVideoQosStrategyFactory {
 public:
  // Every kind other than kConference yields the camera strategy. The factory keeps no reference
  // to the new object, so the caller becomes responsible for deleting it.
  IVideoQosStrategy* Create(VideoQosKind kind) override {
    IVideoQosStrategy* s = kind == VideoQosKind::kConference
                               ? static_cast<IVideoQosStrategy*>(new CConferenceQosStrategy())
                               : static_cast<IVideoQosStrategy*>(new CVideoQosStrategy());
    return s;
  }
};

}  // namespace

void RegisterVideoQosStrategyFactory() {
  auto& registry = platform::ComponentRegistry::instance();
  // Makes repeated calls harmless: the factory registered first under this name stays in place.
  if (registry.get<IVideoQosStrategyFactory>(kVideoQosStrategyFactoryName)) return;
  registry.put<IVideoQosStrategyFactory>(kVideoQosStrategyFactoryName,
                                         std::make_shared<VideoQosStrategyFactory>());
}

}  // namespace morvane::av
