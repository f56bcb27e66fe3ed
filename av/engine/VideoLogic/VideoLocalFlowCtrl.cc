/*
 * Steers the encoder's bitrate, frame rate, FEC, QP and GOP from uplink loss and ping, separately
 * for camera video and screen share. Both controllers keep a running target and a ceiling: bad
 * readings cut the target, good ones raise it in steps below the ceiling, and each call fills the
 * result from the current state even if the target did not move. Screen share also follows the
 * requested size and frame rate, and its low-rate cap can overwrite the target. No lock is taken
 * here, so calls on one object must not overlap.
 */
#include "av/engine/VideoLogic/VideoLocalFlowCtrl.h"

#include <algorithm>

#include "MediaEngine/include/LogWriter.h"
#include "platform/Clock.h"

namespace morvane::av {

namespace {

constexpr const char* kFlowMod = "FlowCtrl";

// The low-rate rows of CtrlByLocalFlow.
struct LowRateRow {
  // `drops` falls below `threshold` (kbps) within `windowMs` switch the cap on; `holdMs` is the
  // quiet time before it is released.
  std::int32_t maxWidth, maxHeight, threshold, cappedRate, fms, drops, windowMs, holdMs;
};
// Rows must stay ordered from small to large, because the lookup takes the first one that fits.
constexpr LowRateRow kLowRateTable[2] = {
    {960, 720, 80, 50, 0, 2, 180000, 30000},
    {1920, 1200, 80, 50, 0, 2, 180000, 30000},
};

FlowCtrlAdjustParam MainDefaults() {
  FlowCtrlAdjustParam p;
  p.wDefaultRate = 200;
  p.wHighRate = 320;
  p.wLowRate = 150;
  p.wAdjustPeriod = 6;
  p.wAscendDelay = 100;
  p.wDescendDelay = 250;
  p.wAscendRate = 10;
  p.wDescendRate = 10;
  p.w1stDescendRate = 300;
  p.w10AscendRate = 180;
  p.w5DescendRate = 140;
  p.wGop = 30;
  p.wFecI = 15;
  p.wFecP = 15;
  p.wFecSP = 15;
  p.wQP = 40;
  p.wAscendLostRate = 150;
  p.wDescendLostRate = 400;
  p.wUdtUpLoss = 20;
  p.wUdtDownLoss = 100;
  return p;
}

// The loss limits 1 and 3 are whole percent, unlike the finer scale of the camera's 150 and 400.
FlowCtrlAdjustParam SubDefaults() {
  FlowCtrlAdjustParam p;
  p.wDefaultRate = 160;
  p.wHighRate = 250;
  p.wLowRate = 140;
  p.wAdjustPeriod = 6;
  p.wAscendDelay = 100;
  p.wDescendDelay = 300;
  p.wAscendRate = 10;
  p.wDescendRate = 10;
  p.w1stDescendRate = 200;
  p.w10AscendRate = 180;
  p.w5DescendRate = 140;
  p.wGop = 120;
  p.wFecI = 15;
  p.wFecP = 15;
  p.wFecSP = 15;
  p.wQP = 35;
  p.wAscendLostRate = 1;
  p.wDescendLostRate = 3;
  return p;
}

}  // namespace

// The cast keeps the low 32 bits, so the value wraps after about 49.7 days. Compare differences
// between two readings, not the readings themselves.
std::uint32_t FlowCtrlNowMs() {
  return static_cast<std::uint32_t>(platform::Clock::process().nowMs());
}

// ---- Camera video ----------------------------------------------------------------------

CVideoLocalFlowCtrl::CVideoLocalFlowCtrl() : m_param(MainDefaults()) {
  AVLOG(1, kFlowMod, "CVideoLocalFlowCtrl::initParam:");
  LogParam();
}

void CVideoLocalFlowCtrl::LogParam() const {
  const FlowCtrlAdjustParam& p = m_param;
  AVLOG(1, kFlowMod, "CVideoLocalFlowCtrl wDefaultRate[%hu] wHighRate[%hu] wLowRate[%hu] wAdjustPeriod[%hu]",
        p.wDefaultRate, p.wHighRate, p.wLowRate, p.wAdjustPeriod);
  AVLOG(1, kFlowMod,
        "CVideoLocalFlowCtrl wAscendLostRate[%hu] wDescendLostRate[%hu] wAscendDelay[%hu] "
        "wDescendDelay[%hu] wAscendRate[%hu] wDescendRate[%hu]",
        p.wAscendLostRate, p.wDescendLostRate, p.wAscendDelay, p.wDescendDelay, p.wAscendRate,
        p.wDescendRate);
  AVLOG(1, kFlowMod,
        "CVideoLocalFlowCtrl w1stDescendRate[%hu] w10AscendRate[%hu] w5DescendRate[%hu "
        "wUdtUpLoss[%hu] wUdtDownLoss[%hu]]",
        p.w1stDescendRate, p.w10AscendRate, p.w5DescendRate, p.wUdtUpLoss, p.wUdtDownLoss);
  AVLOG(1, kFlowMod, "CVideoLocalFlowCtrl wGop[%hu] wFecI[%hu] wFecP[%hu] wFecSP[%hu] wQP[%hu]",
        p.wGop, p.wFecI, p.wFecP, p.wFecSP, p.wQP);
}

void CVideoLocalFlowCtrl::SetAdjustParam(bool bIsSame, const FlowCtrlAdjustParam& block) {
  if (!bIsSame) {
    AVLOG(1, kFlowMod,
          "CVideoLocalFlowCtrl::SetAdjustParam:m_nBitrateTarget[%d],wDefaultRate[%d],"
          "m_nBitrateUpLimit[%d],w1stDescendRate[%d]",
          m_nBitrateTarget, block.wDefaultRate, m_nBitrateUpLimit, block.w1stDescendRate);
    // A different block restarts the control from its own rates, 200 with a ceiling of 300 for the
    // `MainDefaults` values. With `bIsSame` true the running target survives and is not clamped to
    // the new limits.
    m_nBitrateTarget = block.wDefaultRate;
    m_nBitrateUpLimit = block.w1stDescendRate;
  }
  m_param = block;
  AVLOG(1, kFlowMod, "CVideoLocalFlowCtrl::SetAdjustParam:bIsSame[%d]", bIsSame ? 1 : 0);
  LogParam();
}

void CVideoLocalFlowCtrl::GetBitrateFps(std::uint32_t upLoss, std::uint32_t ping,
                                        FlowCtrlResult* result) {
  const FlowCtrlAdjustParam& p = m_param;
  const std::int32_t loss = static_cast<std::int32_t>(upLoss);
  // Runs on every call, even between adjustments, so the call rate sets how fast it reacts.
  // Integer division drops remainders: a steady loss of 100 climbs 10, 19, 27 and settles at 91,
  // and a loss below 10 adds nothing.
  m_nUpLossSmooth = m_nUpLossSmooth * 9 / 10 + loss / 10;
  const std::uint32_t descendLoss = m_bUdtMode ? p.wUdtDownLoss : p.wDescendLostRate;
  const std::uint32_t ascendLoss = m_bUdtMode ? p.wUdtUpLoss : p.wAscendLostRate;

  const std::uint32_t now = FlowCtrlNowMs();
  // The 50 ms of slack lets a call that comes slightly early still count: a period of 6 gives 5950
  // ms.
  const std::int64_t period = static_cast<std::int64_t>(p.wAdjustPeriod) * 1000 - 50;
  if (static_cast<std::int64_t>(now - m_lastChangeMs) >= period) {
    bool lowered = false;
    if ((upLoss >= descendLoss || ping >= p.wDescendDelay) && m_nBitrateTarget > p.wLowRate) {
      std::int32_t step = 30;
      // Loss without high ping marks the current rate as too much, so it becomes the ceiling and
      // the cut doubles to 60. At 200 with loss 400 and ping 100, the ceiling becomes 200 and the
      // target max(140, 150) = 150. High ping cuts only 30 and leaves the ceiling alone.
      if (ping < p.wDescendDelay) {
        m_nBitrateUpLimit = m_nBitrateTarget;
        step = 60;
      }
      m_nBitrateTarget = std::max<std::int32_t>(m_nBitrateTarget - step, p.wLowRate);
      m_lastChangeMs = now;
      lowered = true;
      AVLOG(1, kFlowMod,
            "CVideoLocalFlowCtrl LocalFlowCtrl down bitrate to %dkbps nUpLoss=%d nPing=%d "
            "m_nUpLossSmooth=%d",
            m_nBitrateTarget, loss, static_cast<int>(ping), m_nUpLossSmooth);
    }
    const std::int32_t smoothLimit = m_bUdtMode ? 50 : 150;
    if (!lowered && upLoss < ascendLoss && ping < p.wAscendDelay &&
        m_nUpLossSmooth < smoothLimit) {
      const std::int32_t unit = m_bUdtMode ? 15 : 30;
      // Two steps of headroom are required before taking one. With target 200 and ceiling 300 the
      // target goes to 230, then 260, where 320 no longer fits.
      if (m_nBitrateTarget + 2 * unit < m_nBitrateUpLimit) {
        m_nBitrateTarget += unit;
        m_lastChangeMs = now;
        AVLOG(1, kFlowMod,
              "CVideoLocalFlowCtrl LocalFlowCtrl up bitrate to %dkbps nUpLoss=%d nPing=%d "
              "uAdjustUnit=%u m_nUpLossSmooth=%d",
              m_nBitrateTarget, loss, static_cast<int>(ping), static_cast<unsigned>(unit),
              m_nUpLossSmooth);
      } else {
        // `m_lastChangeMs` is left as it was, so further good calls keep lifting the ceiling by 5,
        // up to `wHighRate`, without waiting another period.
        m_nBitrateUpLimit = std::min<std::int32_t>(m_nBitrateUpLimit + 5, p.wHighRate);
      }
    }
  }

  result->nTargetBitrate = m_nBitrateTarget;
  result->nFps = 10;
  // `wFecI` alone decides: when it is nonzero all three values come from the block, even a zero
  // `wFecP`.
  if (p.wFecI != 0) {
    result->nIFec = p.wFecI;
    result->nPFec = p.wFecP;
    result->nSPFec = p.wFecSP;
  } else {
    const std::int32_t fec = upLoss >= 1800 ? 50 : upLoss >= 1000 ? 30 : 15;
    result->nIFec = result->nPFec = result->nSPFec = fec;
  }
  // Must follow the FEC choice above, since it overrides parts of it. A smoothed loss above 100
  // keeps the values already set.
  if (m_bUdtMode) {
    if (m_nUpLossSmooth <= 5) {
      result->nIFec = 5;
      result->nPFec = 0;
      result->nSPFec = 0;
    } else if (m_nUpLossSmooth <= 100) {
      result->nIFec = 10;
      result->nSPFec = 10;
    }
  }
  // A zero QP or GOP leaves the caller's field untouched.
  if (p.wQP != 0) result->nMaxQP = result->nMinQP = p.wQP;
  if (p.wGop != 0) result->nGop = p.wGop;
}

// ---- Screen share ----------------------------------------------------------------------

CSubVideoLocalFlowCtrl::CSubVideoLocalFlowCtrl() : m_param(SubDefaults()) {
  m_nBitrateTarget = m_param.wDefaultRate;
  m_nBitrateUpLimit = m_param.wHighRate;
  AVLOG(1, kFlowMod, "Init VideoParams:");
  LogParam();
}

void CSubVideoLocalFlowCtrl::LogParam() const {
  const FlowCtrlAdjustParam& p = m_param;
  AVLOG(1, kFlowMod, "wDefaultRate[%hu] wHighRate[%hu] wLowRate[%hu] wAdjustPeriod[%hu]",
        p.wDefaultRate, p.wHighRate, p.wLowRate, p.wAdjustPeriod);
  AVLOG(1, kFlowMod,
        "wAscendLostRate[%hu] wDescendLostRate[%hu] wAscendDelay[%hu] wDescendDelay[%hu] "
        "wAscendRate[%hu] wDescendRate[%hu]",
        p.wAscendLostRate, p.wDescendLostRate, p.wAscendDelay, p.wDescendDelay, p.wAscendRate,
        p.wDescendRate);
  AVLOG(1, kFlowMod, "w1stDescendRate[%hu] w10AscendRate[%hu] w5DescendRate[%hu]",
        p.w1stDescendRate, p.w10AscendRate, p.w5DescendRate);
  AVLOG(1, kFlowMod, "wGop[%hu] wFecI[%hu] wFecP[%hu] wFecSP[%hu] wQP[%hu]", p.wGop, p.wFecI,
        p.wFecP, p.wFecSP, p.wQP);
}

// Only limits and rates change; the running target and ceiling carry on. `wDefaultRate` and
// `wHighRate` are read only by the constructor, so new values for them do not move this object.
void CSubVideoLocalFlowCtrl::SetAdjustParam(const FlowCtrlAdjustParam& block) {
  m_param = block;
  AVLOG(1, kFlowMod, "CSubVideoLocalFlowCtrl::SetAdjustParam:");
  LogParam();
}

bool CSubVideoLocalFlowCtrl::SetEncodeRequest(std::int32_t width, std::int32_t height,
                                              std::int32_t fps, std::int32_t mode) {
  if (width == m_reqWidth && height == m_reqHeight && fps == m_reqFps && mode == m_reqMode) {
    return false;
  }
  if (fps != 0) {
    m_reqFps = fps;
    m_curFps = fps;
  }
  // Zero means keep the current value. The width is limited first and then rounded up to a
  // multiple of 16, so 1000 becomes 1008; the height is not rounded.
  if (width != 0) m_reqWidth = (std::min(width, m_maxWidth) + 15) / 16 * 16;
  if (height != 0) m_reqHeight = std::min(height, m_maxHeight);
  if (mode != 0) m_reqMode = mode;
  return true;
}

void CSubVideoLocalFlowCtrl::GetFlowState(SubFlowState* out) const {
  if (out == nullptr) return;
  out->width = m_reqWidth;
  out->height = m_reqHeight;
  out->fps = m_reqFps;
  out->mode = m_reqMode;
}

void CSubVideoLocalFlowCtrl::GetBitrateFps(std::int32_t lossPercent, std::int32_t ping,
                                           FlowCtrlResult* result) {
  const FlowCtrlAdjustParam& p = m_param;
  const std::uint32_t now = FlowCtrlNowMs();
  const std::int64_t period = static_cast<std::int64_t>(p.wAdjustPeriod) * 1000 - 500;
  if (static_cast<std::int64_t>(now - m_lastChangeMs) >= period) {
    bool lowered = false;
    if ((lossPercent >= p.wDescendLostRate || ping >= p.wDescendDelay) &&
        m_nBitrateTarget > p.wLowRate) {
      // Unlike the camera side, high ping lowers the ceiling here too.
      m_nBitrateUpLimit = m_nBitrateTarget;
      std::uint32_t unit = 60;
      if (p.wDescendRate != 0) {
        // Up to 14% loss the cut is the configured percentage; above that it follows the loss, at
        // most 50%. At 200 kbps, 5% loss cuts 20 and 30% loss cuts 60.
        const std::uint32_t pct =
            lossPercent <= 14 ? p.wDescendRate
                              : static_cast<std::uint32_t>(std::min<std::int32_t>(lossPercent, 50));
        unit = static_cast<std::uint32_t>(m_nBitrateTarget) * pct * 100 / 10000;
      }
      m_nBitrateTarget = std::max<std::int32_t>(
          m_nBitrateTarget - static_cast<std::int32_t>(unit), p.wLowRate);
      m_lastChangeMs = now;
      lowered = true;
      AVLOG(1, kFlowMod, "LocalFlowCtrl down bitrate to %dkbps nUpLoss=%d nPing=%d uAdjustUnit=%u",
            m_nBitrateTarget, lossPercent, ping, unit);
    }
    if (!lowered && lossPercent < p.wAscendLostRate && ping < p.wAscendDelay) {
      std::uint32_t unit = 30;
      if (p.wAscendRate != 0) {
        std::uint32_t q = p.wAscendRate;
        // Climbs at half speed from a low rate: at 100 kbps a rate of 10 gives a step of 5.
        if (m_nBitrateTarget < 121) q >>= 1;
        unit = static_cast<std::uint32_t>(m_nBitrateTarget) * q * 100 / 10000;
      }
      if (m_nBitrateTarget + 2 * static_cast<std::int32_t>(unit) < m_nBitrateUpLimit) {
        m_nBitrateTarget += static_cast<std::int32_t>(unit);
        m_lastChangeMs = now;
        AVLOG(1, kFlowMod, "LocalFlowCtrl up bitrate to %dkbps nUpLoss=%d nPing=%d uAdjustUnit=%u",
              m_nBitrateTarget, lossPercent, ping, unit);
      } else if (m_nBitrateUpLimit < p.w1stDescendRate) {
        // `w1stDescendRate` bounds this growth, so a ceiling already at or above it, such as the
        // initial 250 against 200, stays put.
        m_nBitrateUpLimit += 5;
      }
    }
  }

  result->nTargetBitrate = m_nBitrateTarget;
  // Between the two limits the last frame rate is kept, which stops it flapping. By default 180
  // kbps and up gives at most 10 fps, 140 and below at most 5, and 160 changes nothing.
  std::int32_t fps = m_curFps;
  if (p.w10AscendRate != 0 && p.w5DescendRate != 0) {
    if (m_nBitrateTarget >= p.w10AscendRate) {
      fps = std::min(10, m_reqFps);
    } else if (m_nBitrateTarget <= p.w5DescendRate) {
      fps = std::min(5, m_reqFps);
    }
  }
  m_curFps = fps;
  result->nFps = fps;

  if (p.wFecI != 0) {
    result->nIFec = p.wFecI;
    result->nPFec = p.wFecP;
    result->nSPFec = p.wFecSP;
  } else {
    const std::int32_t fec = lossPercent >= 18 ? 50 : lossPercent >= 10 ? 30 : 15;
    result->nIFec = result->nPFec = result->nSPFec = fec;
  }
  if (p.wQP != 0) {
    result->nMaxQP = result->nMinQP = p.wQP;
  } else if (m_reqWidth >= 1600) {
    result->nMaxQP = result->nMinQP = 37;
  } else if (m_reqWidth >= 961) {
    result->nMaxQP = result->nMinQP = 36;
  } else {
    result->nMaxQP = 42;
    result->nMinQP = 25;
  }
  if (p.wGop != 0) {
    result->nGop = p.wGop;
  } else {
    // 691200 is 960 x 720, which itself still gets 60. Widening before the multiplication avoids a
    // 32-bit overflow.
    result->nGop = static_cast<std::int64_t>(m_reqWidth) * m_reqHeight > 691200 ? 80 : 60;
  }
  result->nWidth = m_reqWidth;
  result->nHeight = m_reqHeight;
}

// Both sides must fit: 960 x 720 takes row 0, but 720 x 960 takes row 1 because of its height.
int CSubVideoLocalFlowCtrl::GetEncTableIndex(std::int32_t width, std::int32_t height) const {
  int idx = 1;  // a size beyond every row takes the largest row's values
  for (int i = 0; i < 2; ++i) {
    if (kLowRateTable[i].maxWidth >= width && kLowRateTable[i].maxHeight >= height) {
      idx = i;
      break;
    }
  }
  AVLOG(1, kFlowMod, "CConferenceQosStrategy::GetEncTable,idx=%d", idx);
  return idx;
}

// Returns true, and writes the optional outputs, only while the cap is on. Readings of 100, 70,
// 90, 60 within three minutes make two falls below 80, so the last call answers 50.
bool CSubVideoLocalFlowCtrl::CtrlByLocalFlow(std::int32_t width, std::int32_t height,
                                             std::int32_t bitrate, std::int32_t* outBitrate,
                                             std::int32_t* outFms) {
  const LowRateRow& row = kLowRateTable[GetEncTableIndex(width, height)];
  const std::uint32_t now = FlowCtrlNowMs();
  const std::uint32_t drops = static_cast<std::uint32_t>(row.drops);
  std::int32_t seen = bitrate;
  bool answer = false;

  if (bitrate < row.threshold) {
    // Counts only the crossing, so staying below the threshold adds no further falls.
    if (m_lastBitrate > row.threshold) {
      if (now - m_windowStartMs > static_cast<std::uint32_t>(row.windowMs)) {
        m_dropCount = 1;
        m_windowStartMs = now;
      } else {
        if (m_dropCount == 0) m_windowStartMs = now;
        ++m_dropCount;
      }
      m_lastEventMs = now;
    }
  } else if (m_lastBitrate < row.threshold && m_lastBitrate != 0 && m_dropCount == drops) {
    m_lastEventMs = now;
  }

  // Expiry is tested before the cap, so the call that ends the hold already passes the bitrate
  // through unchanged.
  if (now - m_lastEventMs >= static_cast<std::uint32_t>(row.holdMs) && m_dropCount != 0 &&
      m_dropCount >= drops) {
    m_dropCount = 0;
    m_lastEventMs = now;
  } else if (m_dropCount != 0 && m_dropCount >= drops) {
    seen = std::min(bitrate, row.cappedRate);
    if (outBitrate != nullptr) *outBitrate = seen;
    if (outFms != nullptr) *outFms = row.fms;
    // Makes the next `GetBitrateFps` climb from the capped rate instead of returning at once to
    // the old target.
    m_nBitrateTarget = seen;
    m_windowStartMs = now;
    answer = true;
  }
  // Stores the capped value, so while the cap is on a low reading is not counted as another fall.
  m_lastBitrate = seen;
  return answer;
}

}  // namespace morvane::av
