/*
 * Limits how many non-audio packets may be in flight, and adapts that window to loss and
 * round-trip time. SendData_GetNext gives each such packet a slot, and acks or final losses free
 * the slot again; m_nAvailable counts the room left. Two timers drive the rest: one trims surplus
 * slots and asks the callback to send, the other runs the loss check, which cuts or grows the
 * window through Cubic or a step table. State is guarded by m_lock, which is released before the
 * timers, the callback or the reports are called.
 */
#include "av/engine/UDT/udt/AVGCongestion.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "av/engine/UDT/common/UDTBase.h"
#include "av/engine/UDT/udt/AVGRTT.h"
#include "av/engine/UDT/udt/UDTInsideParam.h"

namespace morvane::av::udtns {

namespace {

constexpr const char* kCongTag = "AVGCongestion";
constexpr const char* kCubicTag = "Cubic";

constexpr float kCubicBeta = 0.7f;  // (N - 1 + 0.7) / N with N = 1
// Comes to 3 * 0.3 / 1.7, about 0.53.
constexpr float kCubicAlpha = 3.0f * (1.0f - kCubicBeta) / (1.0f + kCubicBeta);
// 2^41 / 410: scales the window difference into (1/1024 s)^3.
constexpr double kCubeFactor = 5363471355.0;
// The largest |offset| (1/1024 s) whose cube times 410 fits in 63 bits; beyond it the target
// saturates instead of overflowing (an epoch of about 275 s without loss reaches it).
constexpr std::int64_t kMaxCubicOffset = 282000;

}  // namespace

// ---------------- Cubic ----------------

Cubic::Cubic() = default;

// Zero in m_epoch means no epoch is open, so the next window calculation starts one that climbs
// back towards this window.
void Cubic::OnLoss(std::uint64_t cwnd) {
  m_lastMaxCwnd = cwnd;
  m_epoch = 0;
}

void Cubic::Reset() {
  m_epoch = 0;
  m_lastUpdate = 0;
  m_lastCwnd = m_lastMaxCwnd = m_ackedCount = m_estTcpCwnd = m_originCwnd = 0;
  m_timeToOrigin = 0;
  m_lastTarget = 0;
}

std::uint64_t Cubic::CongestionWindowAfterAck(std::uint64_t cwnd, std::uint32_t delayMs) {
  const std::uint32_t now = GetTickCount();
  ++m_ackedCount;
  // Repeated calls with the same window within 30 ms reuse the last result but are still counted
  // in m_ackedCount, which feeds the linear estimate below.
  if (cwnd == m_lastCwnd && now - m_lastUpdate <= 30) {
    return std::max(m_lastTarget, m_estTcpCwnd);
  }
  m_lastCwnd = cwnd;
  m_lastUpdate = now;
  if (m_epoch == 0) {
    m_epoch = now;
    m_ackedCount = 1;
    m_estTcpCwnd = cwnd;
    if (m_lastMaxCwnd > cwnd) {
      // Time, in 1/1024 s, until the curve is back at the old maximum. From 100 down to 70 it is
      // the cube root of kCubeFactor * 30, about 5439, or 5.3 s.
      m_timeToOrigin = static_cast<std::int64_t>(
          std::cbrt(kCubeFactor * static_cast<double>(m_lastMaxCwnd - cwnd)));
      m_originCwnd = m_lastMaxCwnd;
    } else {
      m_timeToOrigin = 0;
      m_originCwnd = cwnd;
    }
  }
  if (m_estTcpCwnd == 0) {
    UDT_LOG(kUDTLogError, kCubicTag, "estimated_tcp_congestion_window_ is invalid!");
    return 0;
  }
  // Converts milliseconds to 1/1024 s, so 1000 ms becomes 1024. Adding delayMs aims at the window
  // one round trip ahead, and the 32-bit cast keeps the difference right across a tick wrap.
  const std::int64_t elapsed = static_cast<std::int64_t>(
      std::uint64_t{static_cast<std::uint32_t>(now + delayMs - m_epoch)} * 1024000 / 1000000);
  const std::int64_t offset =
      std::clamp(m_timeToOrigin - elapsed, -kMaxCubicOffset, kMaxCubicOffset);
  // Before the origin delta is positive and the target lies below the old maximum; after it delta
  // turns negative and the target rises above. For 100 down to 70, halfway through at offset 2720,
  // delta is 3 and the target 97.
  const std::int64_t delta = (offset * offset * offset * 410) >> 41;
  const std::int64_t target = static_cast<std::int64_t>(m_originCwnd) - delta;
  const std::uint64_t targetCwnd = target < 0 ? 0 : static_cast<std::uint64_t>(target);

  // The estimate gains one for about every estimate / 0.53 counted calls: at 10 a step takes 18. A
  // step of 0 has to end the loop, as it would never use up the count.
  for (;;) {
    const std::uint64_t step =
        static_cast<std::uint64_t>(static_cast<float>(m_estTcpCwnd) / kCubicAlpha);
    if (step == 0 || m_ackedCount < step) break;
    m_ackedCount -= step;
    ++m_estTcpCwnd;
  }
  m_lastTarget = targetCwnd;
  // The linear estimate is a floor, so the flat part of the cubic curve cannot hold the window
  // below it.
  const std::uint64_t result = std::max(targetCwnd, m_estTcpCwnd);
  UDT_LOG(kUDTLogDebug, kCubicTag, "Final target congestion_window: %llu",
          static_cast<unsigned long long>(result));
  return result;
}

// ---------------- CAVGCongestion ----------------

CAVGCongestion::CAVGCongestion(IUDTTimerProvider* provider, IAVGCongestionCallBack* callback,
                               AVGRTT* rtt)
    : VXPTimer(provider), m_pCallback(callback), m_pRTT(rtt) {}

CAVGCongestion::~CAVGCongestion() = default;

// The timers do nothing until the first saved packet enables the controller, so they are armed
// only from then on: a member that sends nothing (a listening student) is not woken fifty times
// a second for nothing.
void CAVGCongestion::Start() {
  std::int32_t avail;
  bool arm;
  {
    VAutoLock lock(m_lock);
    m_nAvailable = static_cast<std::int32_t>(m_uCwnd);
    m_cubic.Reset();
    avail = m_nAvailable;
    m_bStarted = true;
    // Start and Enable may come in either order; the one that completes the pair gets true and
    // arms the timers once.
    arm = TakeTimerArmingLocked();
  }
  if (arm) ArmTimers();
  UDT_LOG(kUDTLogInfo, kCongTag, "SetTimer Thread ID:%u, Available:%d", 0u, avail);
}

void CAVGCongestion::Stop() {
  {
    VAutoLock lock(m_lock);
    // Cleared before the timers are killed, so an Enable in between cannot arm them again.
    // m_bEnabled stays set, so a later Start arms them at once.
    m_bStarted = false;
    m_bTimersArmed = false;
  }
  KillTimer(kTimerSend);
  KillTimer(kTimerCheck);
  VAutoLock lock(m_lock);
  m_cubic.Reset();
  m_bRunning = false;
}

void CAVGCongestion::Enable() {
  bool arm;
  {
    VAutoLock lock(m_lock);
    m_bEnabled = true;
    arm = TakeTimerArmingLocked();
  }
  if (arm) ArmTimers();
}

bool CAVGCongestion::TakeTimerArmingLocked() {
  if (!m_bStarted || !m_bEnabled || m_bTimersArmed) return false;
  m_bTimersArmed = true;
  return true;
}

void CAVGCongestion::ArmTimers() {
  SetTimer(20, kTimerSend);
  SetTimer(100, kTimerCheck);
}

// Opens a run at the first send or ack after idling. m_uStartTick times the phases of the loss
// check: raw loss rates for the first second, Cubic no earlier than about ten seconds in.
void CAVGCongestion::SetRunningLocked(std::uint32_t now) {
  if (m_bRunning) return;
  m_bRunning = true;
  m_uLastLossCheck = now;
  m_uStartTick = now;
  UDT_LOG(kUDTLogDebug, kCongTag, "Index SetTimer Thread ID:%u", 0u);
}

void CAVGCongestion::CheckRunning() {
  VAutoLock lock(m_lock);
  SetRunningLocked(GetTickCount());
}

void CAVGCongestion::SetSendParams(const tagUDTSendParam& p) {
  VAutoLock lock(m_lock);
  m_wCwndDownLossRate = p.CwndLossRate;
  m_wCWndDownFactor = p.CWndDownFactor;
  std::copy(std::begin(p.CwndUpTable), std::end(p.CwndUpTable), std::begin(m_CwndUpTable));
  m_wCwndMin = p.CwndMin;
  m_wMinCwndMax = p.minCwndMax;
  // Zero means not given and keeps the earlier limit.
  if (p.CwndLossRateAfterUDT != 0) m_wCwndLossRateAfterUDT = p.CwndLossRateAfterUDT;
}

// Caller holds m_lock. The deltas follow max(window, slot count) less the busy slots, so a window
// of 10 with 12 busy slots leaves 0.
void CAVGCongestion::AvailChange(std::int32_t delta) {
  m_nAvailable += delta;
  // With an RTT of 250 the mark is 2 * 15 + 15 = 45, so 0 to 44 counts as low. The loss check
  // reads a count of zero as a window that is larger than needed.
  const std::int64_t low = std::int64_t{m_uLastRTT / 100} * 15 + 15;
  if (m_nAvailable >= 0 && m_nAvailable < low) ++m_uLowAvailCnt;
  if (m_nAvailable < 0) {
    UDT_LOG(kUDTLogError, kCongTag, "Something is wrong!");
    m_nAvailable = 0;
  }
  m_nAvailMin = std::min(m_nAvailMin, m_nAvailable);
  UDT_LOG(kUDTLogVerbose, kCongTag, "AvailChange %d nDelta %d", m_nAvailable, delta);
}

// Caller holds m_lock. Drops idle slots from the end until the count fits the window. Busy slots
// stay until they are freed, so the count can exceed the window for a while after a cut.
void CAVGCongestion::ReduceSender() {
  if (!m_bRunning || m_slots.size() <= m_uCwnd) return;
  for (std::size_t k = m_slots.size(); k-- > 0 && m_slots.size() > m_uCwnd;) {
    if (m_slots[k].busy) continue;
    m_slots.erase(m_slots.begin() + static_cast<std::ptrdiff_t>(k));
    // Erasing moves the later slots down by one, so their recorded indexes must follow or an ack
    // would free the wrong slot.
    for (auto& [seq, index] : m_slotIndex) {
      if (index > k) --index;
    }
    AvailChange(-1);
    UDT_LOG(kUDTLogDebug, kCongTag, "Available[%d]", m_nAvailable);
  }
  CheckSlotsLocked();
}

void CAVGCongestion::Grant(std::size_t index, tagUDTSendPacket* pkt, std::uint32_t now) {
  Slot& slot = m_slots[index];
  slot.busy = true;
  slot.seq = pkt->dwSeq;
  m_slotIndex.emplace(pkt->dwSeq, static_cast<std::uint32_t>(index));
  pkt->dwFirstSendTick = now;
  pkt->dwLastSendTick = now;
  AvailChange(-1);
  UDT_LOG(kUDTLogVerbose, kCongTag, "SendPacket Sender[%zu] dwSeq[%u] Available[%d]",
          m_slots.size(), pkt->dwSeq, m_nAvailable);
}

// Counts in granted how many packets from the front of the list may go now. Audio passes without a
// slot. The result is the index of the next free slot, or -1 when none is left, which can happen
// although packets were granted. For audio, video, audio with one idle slot and window 1, granted
// is 2 and the result -1; with window 2, granted is 3 and the result 1.
int CAVGCongestion::SendData_GetNext(const std::vector<tagUDTSendPacket*>& list,
                                     std::uint32_t* granted) {
  const std::uint32_t now = GetTickCount();
  std::uint32_t k = 0;
  VAutoLock lock(m_lock);
  SetRunningLocked(now);
  if (granted != nullptr) *granted = 0;
  // With no room even leading audio is not counted, and granted stays 0.
  if (m_nAvailable < 1) return -1;
  std::size_t i = 0;
  const std::size_t n = list.size();
  auto skipAudio = [&] {
    while (i < n && list[i]->IsAudio()) {
      ++k;
      ++i;
    }
  };
  int result = -2;
  for (std::size_t idx = 0; idx < m_slots.size(); ++idx) {
    if (m_slots[idx].busy) continue;
    skipAudio();
    if (i == n) {
      result = static_cast<int>(idx);
      break;
    }
    Grant(idx, list[i], now);
    ++k;
    ++i;
  }
  // Idle slots ran out before the list was finished; new slots are added only up to the window.
  if (result == -2) {
    if (m_slots.size() >= m_uCwnd) {
      result = -1;
    } else {
      for (;;) {
        skipAudio();
        if (i == n) {
          result = static_cast<int>(m_slots.size());
          break;
        }
        m_slots.push_back(Slot{});
        Grant(m_slots.size() - 1, list[i], now);
        ++k;
        ++i;
        if (m_slots.size() >= m_uCwnd) {
          result = -1;
          break;
        }
      }
    }
  }
  if (granted != nullptr) *granted = k;
  CheckSlotsLocked();
  return result;
}

void CAVGCongestion::RecvAck_Congestion(std::uint32_t seq, std::uint8_t subType,
                                        std::uint32_t sendTick) {
  RecvAcks({UDTAckInfo{seq, subType, sendTick}}, GetTickCount());
}

void CAVGCongestion::RecvAcks(const std::vector<UDTAckInfo>& acks, std::uint32_t now) {
  m_pkgStat.RecvPkgs(acks, now);
  VAutoLock lock(m_lock);
  for (const UDTAckInfo& a : acks) {
    UDT_LOG(kUDTLogVerbose, kCongTag, "RecvAck_Congestion Seq:%u, cSubType:%d", a.seq, a.subType);
    if (a.subType == kUDTSubTypeAudio) continue;
    SetRunningLocked(now);
    // Counted even if the sequence holds no slot, since any ack of this kind shows that the path
    // is alive.
    ++m_uAckInPeriod;
    auto [from, to] = m_slotIndex.equal_range(a.seq);
    // Every slot carrying this sequence is freed, whereas RemoveDataAddAvail gives back just one.
    for (auto it = from; it != to; ++it) FreeSlot(it->second);
    m_slotIndex.erase(from, to);
  }
  CheckSlotsLocked();
}

void CAVGCongestion::CheckSlotsLocked() const {
#ifndef NDEBUG
  std::size_t busy = 0;
  for (const Slot& slot : m_slots) busy += slot.busy ? 1 : 0;
  assert(busy == m_slotIndex.size());
  for (const auto& [seq, index] : m_slotIndex) {
    assert(index < m_slots.size() && m_slots[index].busy && m_slots[index].seq == seq);
  }
  assert(m_nAvailable >= 0);
#endif
}

// Caller holds m_lock and must also erase the entry in m_slotIndex, otherwise the two no longer
// match.
void CAVGCongestion::FreeSlot(std::size_t index) {
  m_slots[index].busy = false;
  AvailChange(1);
}

void CAVGCongestion::RemoveDataAddAvail(std::uint32_t seq) {
  VAutoLock lock(m_lock);
  auto [from, to] = m_slotIndex.equal_range(seq);
  auto first = from;
  for (auto it = from; it != to; ++it) {
    // Picks the lowest slot index, as one sequence may occupy several slots.
    if (it->second < first->second) first = it;
  }
  if (first != to) {
    FreeSlot(first->second);
    m_slotIndex.erase(first);
    // Makes the next loss check halve the window, unless the reported loss after recovery is below
    // its limit.
    m_bLostReal = true;
    CheckSlotsLocked();
    return;
  }
  UDT_LOG(kUDTLogDebug, kCongTag, "RemoveDataAddAvail Seq[%u] Available[%d]", seq, m_nAvailable);
}

bool CAVGCongestion::RequestResend(std::uint32_t seq) {
  m_pkgStat.RequestResend(seq);
  return true;
}

void CAVGCongestion::SetRemovedSeq(std::uint32_t seq) { m_pkgStat.SetRemovedSeq(seq); }

void CAVGCongestion::SetLossRateAfterUDT(std::uint32_t rate) {
  VAutoLock lock(m_lock);
  m_uLossRateAfterUDT = rate;
}

std::int32_t CAVGCongestion::GetAvailable() {
  VAutoLock lock(m_lock);
  return m_nAvailable;
}

void CAVGCongestion::ChangeCwndLimit(std::uint32_t count) {
  VAutoLock lock(m_lock);
  // Follows a rise at once but a fall by only 5 per call, and only when the count is more than 20
  // lower: at 100, a count of 70 gives 95 while 80 changes nothing.
  if (count > m_uMaxPkgCount) m_uMaxPkgCount = count;
  if (std::uint64_t{count} + 20 < m_uMaxPkgCount) m_uMaxPkgCount -= 5;
  if (m_pRTT == nullptr) return;
  m_uLastRTT = m_pRTT->GetEffectiveRTT();
  // Packets sent during one round trip, with the RTT taken as at least 50 ms. 200 packets a second
  // at 100 ms give f = 20 and w = 21.
  const std::uint64_t f =
      std::uint64_t{m_uMaxPkgCount} * std::max<std::uint32_t>(m_uLastRTT, 50) / 1000;
  const std::uint64_t w = f + 1;
  // Loss is in units of 1/10000, so d is the share that arrives, held at 5000 or more so that
  // heavy loss can at most double the limits. With w = 21 and no loss the limits are built from 42
  // and 10.
  const std::uint64_t d =
      std::max<std::int64_t>(10000 - static_cast<std::int64_t>(m_uMinLostRate), 5000);
  const std::uint64_t maxBeforeCwnd =
      std::max<std::uint64_t>({f + 6, w * 20000 / d, std::uint64_t{m_wMinCwndMax}});
  const std::uint64_t minCwnd = std::max<std::uint64_t>(m_wCwndMin, w * 10000 / 2 / d);
  // Includes the current window, so new limits alone never force it down.
  m_uMaxCwnd = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::max<std::uint64_t>(maxBeforeCwnd, m_uCwnd), 0xFFFFFFFFu));
  m_uMinCwnd = static_cast<std::uint32_t>(std::min<std::uint64_t>(minCwnd, 0xFFFFFFFFu));
  UDT_LOG(kUDTLogDebug, kCongTag,
          "ChangeCwndLimit MaxPkgCount:%u,RTT:%u, Cwnd:%u, MaxCwnd:%u, MinCwnd:%u", m_uMaxPkgCount,
          m_uLastRTT, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(maxBeforeCwnd),
          m_uMinCwnd);
}

std::uint32_t CAVGCongestion::AddCwnd() {
  std::uint32_t a = m_uCwnd10Acc;
  const std::uint64_t c10 = std::uint64_t{m_uCwnd} * 10;
  // The accumulator keeps tenths of a packet between calls. If it is no longer within one packet
  // of the window, the window was changed elsewhere and it starts again from there.
  if (a < c10 || a > c10 + 10) a = static_cast<std::uint32_t>(c10);
  const std::uint64_t mx = m_uMaxCwnd, mn = m_uMinCwnd;
  std::uint32_t step;
  // Splits the range from MinCwnd to MaxCwnd into fifths, in tenths of a packet. For 10 and 60 the
  // borders are 200, 300, 400 and 500, so a window of 25 uses the second entry.
  if (a < 2 * mx + 8 * mn) {
    step = m_CwndUpTable[0];
  } else if (a < 4 * mx + 6 * mn) {
    step = m_CwndUpTable[1];
  } else if (a < 6 * mx + 4 * mn) {
    step = m_CwndUpTable[2];
  } else if (a < 8 * mx + 2 * mn) {
    step = m_CwndUpTable[3];
  } else {
    step = m_CwndUpTable[4];
  }
  m_uCwnd10Acc = a + step;
  UDT_LOG(kUDTLogDebug, kCongTag, "AddCwnd Cwnd10:%u, AddFactor:%u, MaxCwnd:%u, MinCwnd:%u", a,
          step, m_uMaxCwnd, m_uMinCwnd);
  return m_uCwnd10Acc / 10;
}

std::uint32_t CAVGCongestion::ThresholdLocked() const {
  // With CwndDownLossRate 100 the threshold is 100 at a minimum loss of 0, 1000 at 900, and 1800 +
  // 3 * 100 / 2 = 1950 at 1800: the margin widens as the base loss grows.
  return static_cast<std::uint32_t>(std::uint64_t{m_uMinLostRate} +
                                    (std::uint64_t{m_uMinLostRate} / 1800 + 2) *
                                        m_wCwndDownLossRate / 2);
}

void CAVGCongestion::CheckLostRate_AfterACK() {
  const std::uint32_t now = GetTickCount();
  bool doLoss;
  {
    VAutoLock lock(m_lock);
    // Checks closer together than 201 ms skip the loss step and only refill the window.
    if (now - m_uLastLossCheck < 201) {
      if (!m_bRunning) return;
      doLoss = false;
    } else {
      doLoss = true;
    }
  }
  std::uint32_t cwndReport = 0;
  bool report = false;
  int doubleSwitch = -1;  // -1 nothing, 0 off, 1 on
  if (doLoss) {
    const std::uint32_t rttd = m_pRTT != nullptr ? m_pRTT->GetRTTD() : 0;
    const std::uint32_t eff = m_pRTT != nullptr ? m_pRTT->GetEffectiveRTT() : 0;
    m_pkgStat.UpdateStat(2000);
    std::uint32_t trans = 0, acked = 0, resends = 0;
    const std::uint32_t r = m_pkgStat.GetBeforeARQLossRate(&trans, &acked, &resends);
    std::uint32_t L;
    {
      VAutoLock lock(m_lock);
      if (now - m_uStartTick <= 1000) {
        // There is no history to smooth in the first second, so both rates take the measured
        // value.
        m_uCurLostRate = m_uMinLostRate = r;
      } else {
        // A quarter of the new rate is mixed in: 200 with a measured 1000 gives 150 + 250 = 400.
        // The minimum then creeps up by a step that depends on the gap, 50 to 55 here for a gap of
        // 350, but drops at once when the current rate falls below it.
        m_uCurLostRate = 3 * m_uCurLostRate / 4 + r / 4;
        const std::uint32_t m = m_uMinLostRate;
        const std::uint64_t cur = m_uCurLostRate;
        if (cur > std::uint64_t{m} + 3000) {
          m_uMinLostRate = m + 400;
        } else if (cur > std::uint64_t{m} + 2000) {
          m_uMinLostRate = m + 300;
        } else if (cur > std::uint64_t{m} + 1000) {
          m_uMinLostRate = m + 150;
        } else if (cur > std::uint64_t{m} + 500) {
          m_uMinLostRate = m + 50;
        } else if (cur > std::uint64_t{m} + 300) {
          m_uMinLostRate = m + 5;
        } else if (cur < m) {
          m_uMinLostRate = m_uCurLostRate;
        }
      }
      L = m_uCurLostRate;
    }
    CUDTInsideParam::GetInstance().ReportLoss(r, trans, acked, resends);

    VAutoLock lock(m_lock);
    if (!m_bRunning) {
      // Stamped on this path too, so the next check again waits its interval.
      m_uLastLossCheck = now;
      return;
    }
    if (m_uLowAvailCnt != 0) {
      m_uPeriodsNoLowAvail = 0;
    } else {
      ++m_uPeriodsNoLowAvail;
    }
    m_uLowAvailCnt = 0;
    if (m_bLostReal && m_uLossRateAfterUDT < m_wCwndLossRateAfterUDT) {
      m_bLostReal = false;
      UDT_LOG(kUDTLogVerbose, kCongTag,
              "m_bLostReal set to false because m_uCurLossRateAfterUDT %d is less than "
              "m_wCWndLossRateAfterUDT %d",
              m_uLossRateAfterUDT, m_wCwndLossRateAfterUDT);
    }
    const std::int64_t s = static_cast<std::int64_t>(m_slots.size());
    if (L >= ThresholdLocked() || m_bLostReal) {
      if (m_uCutCount == 0) {
        // Only the first cut of a series records the old maximum, so later cuts do not lower the
        // window Cubic climbs back to.
        m_cubic.OnLoss(std::max<std::uint64_t>(m_uCwnd, m_uSmoothCwnd10 / 10));
        if (now - m_uStartTick >= 10001) m_bCubicAllowed = true;
      }
      // After three cuts in a row the window is left alone unless loss has risen by at least 50
      // since the last check, so steady loss cannot keep driving it down.
      if (m_uCutCount < 3 || std::uint64_t{L} >= std::uint64_t{m_uLastLossRate} + 50) {
        ++m_uCutCount;
        const std::int64_t old = m_uCwnd;
        std::int64_t fresh;
        if (m_bLostReal) {
          fresh = std::max<std::int64_t>(m_uMinCwnd, old / 2);
        } else {
          // A factor of 85 takes 40 to 34. The outer minimum keeps a MinCwnd above the window from
          // turning the cut into growth.
          fresh = std::min<std::int64_t>(
              std::max<std::int64_t>(old * m_wCWndDownFactor / 100, m_uMinCwnd), old);
        }
        if (fresh < old && old > s) {
          // Slots that already exist still count as room. From 40 to 20 with 30 slots,
          // availability drops by 10 here and ReduceSender takes off the rest as it erases idle
          // slots.
          AvailChange(static_cast<std::int32_t>(std::max(fresh, s) - old));
        } else if (fresh > std::max(old, s)) {
          AvailChange(static_cast<std::int32_t>(fresh - std::max(old, s)));
        }
        m_uCwnd = static_cast<std::uint32_t>(fresh);
      }
      if (m_bLostReal) {
        UDT_LOG(kUDTLogError, kCongTag, "Trigger Lost Real!");
        m_bLostReal = false;
      }
    } else {
      const std::int64_t old = m_uCwnd;
      // After five checks in a row without low availability the sender is not using the window, so
      // it stops growing.
      if (m_uPeriodsNoLowAvail > 4) {
        UDT_LOG(kUDTLogVerbose, kCongTag, "Cwnd:%d is Enough, not grow up again,AvailMin:%d",
                m_uCwnd, m_nAvailMin);
        if (m_nAvailMin >= 41) {
          // Leaves 40 spare: a window of 100 that never had fewer than 60 free becomes 80. With 50
          // slots availability falls by 20; with 90 it falls by 10 and the idle slots go later.
          const std::int64_t fresh = std::max<std::int64_t>(old - m_nAvailMin + 40, 1);
          m_uCwnd = static_cast<std::uint32_t>(fresh);
          AvailChange(static_cast<std::int32_t>(fresh < s ? s - old : 40 - m_nAvailMin));
          m_cubic.Reset();
          UDT_LOG(kUDTLogDebug, kCongTag, "Cubic is Reset!");
        }
      } else if (m_pRTT != nullptr) {
        // Cubic is used only after a loss at least 10001 ms into the run, and with both RTT and
        // minimum loss below 500; otherwise the step table decides.
        const bool useCubic = m_bCubicAllowed && eff <= 499 && m_uMinLostRate <= 499;
        auto eval = [&]() -> std::uint64_t {
          return useCubic ? m_cubic.CongestionWindowAfterAck(m_uCwnd, eff) : AddCwnd();
        };
        // Clamped into [MinCwnd, MaxCwnd] by evaluating again at each comparison.
        std::uint64_t inner = eval() < m_uMaxCwnd ? eval() : m_uMaxCwnd;
        std::uint64_t cand;
        if (inner <= m_uMinCwnd) {
          cand = m_uMinCwnd;
        } else {
          cand = eval() < m_uMaxCwnd ? eval() : m_uMaxCwnd;
        }
        // A smaller candidate is ignored, so this branch can only hold or raise the window.
        if (static_cast<std::int64_t>(cand) >= old) {
          m_uCwnd = static_cast<std::uint32_t>(cand);
          // Surplus slots are already counted as room, so only the part above them is added: from
          // 20 to 30 with 24 slots gives 6.
          const std::int64_t nTemp = std::max(old, s);
          if (static_cast<std::int64_t>(cand) > nTemp) {
            AvailChange(static_cast<std::int32_t>(static_cast<std::int64_t>(cand) - nTemp));
          }
          UDT_LOG(kUDTLogVerbose, kCongTag, "Cwnd:%u, nTemp:%d, nOldCwnd:%d", m_uCwnd,
                  static_cast<int>(nTemp), static_cast<int>(old));
        }
      }
      m_uCutCount = 0;
    }
    cwndReport = m_uCwnd;
    report = true;
    m_uLastLossRate = L;
    if (L != 0 && m_pRTT != nullptr) {
      UDT_LOG(kUDTLogInfo, kCongTag,
              "CWnd Size:%u,CurLostRate:%u,MinLostRate:%u,CwndDownLossRate:%d,CwndLossRateUDT:%d,"
              "RTT:%u,RTTD:%u,Available[%d],MaxCwnd:%u,MinCwnd:%u LargeLossCnt:%u "
              "SmallLossCnt:%u bDoubleFlag:%d",
              m_uCwnd, m_uCurLostRate, m_uMinLostRate, m_wCwndDownLossRate, m_wCwndLossRateAfterUDT,
              eff, rttd, m_nAvailable, m_uMaxCwnd, m_uMinCwnd, m_uLargeLossCnt, m_uSmallLossCnt,
              m_bDoubleSend ? 1 : 0);
    }
    if (L > 299) {
      ++m_uLargeLossCnt;
      m_uSmallLossCnt = 0;
      // It takes fifteen checks in a row on one side of the limit to switch double sending, so a
      // rate hovering around 300 does not toggle it.
      if (m_uLargeLossCnt >= 15 && m_bDoubleSend) {
        m_bDoubleSend = false;
        doubleSwitch = 0;
      }
    } else {
      m_uLargeLossCnt = 0;
      ++m_uSmallLossCnt;
      if (m_uSmallLossCnt >= 15 && !m_bDoubleSend) {
        m_bDoubleSend = true;
        doubleSwitch = 1;
      }
    }
    // Moving average in tenths of a packet with weight 1/50, where 0 means not set yet. From 400,
    // a window of 20 gives (200 + 19600) / 50 = 396.
    m_uSmoothCwnd10 =
        m_uSmoothCwnd10 == 0
            ? m_uCwnd * 10
            : static_cast<std::uint32_t>(
                  (std::uint64_t{m_uCwnd} * 10 + 49 * std::uint64_t{m_uSmoothCwnd10}) / 50);
    m_uLastLossCheck = now;
  }
  if (report) CUDTInsideParam::GetInstance().ReportCwnd(cwndReport);
  if (doubleSwitch >= 0 && m_pCallback != nullptr)
    m_pCallback->SetDoubleSendFlag(doubleSwitch == 1);

  // Step 9: refill the window.
  std::int32_t avail;
  {
    VAutoLock lock(m_lock);
    // Starts a new low-water mark for the next check; ReduceSender may lower it straight away.
    m_nAvailMin = m_nAvailable;
    ReduceSender();
    avail = m_nAvailable;
  }
  if (avail > 0 && m_pCallback != nullptr) {
    // Asks for half the room, rounded up, so 5 free gives 3 and the rest is left for later timer
    // calls.
    m_pCallback->UDTCheckSendData(static_cast<std::uint32_t>(avail + 1) / 2);
  }
}

void CAVGCongestion::OnTimer(std::uint32_t id) {
  {
    VAutoLock lock(m_lock);
    if (!m_bEnabled) return;
  }
  if (id == kTimerSend) {
    std::int32_t avail;
    {
      VAutoLock lock(m_lock);
      ReduceSender();
      avail = m_nAvailable;
    }
    if (m_pCallback == nullptr) return;
    if (avail < 1) {
      // With no room for new packets, the callback only gets the chance to resend.
      m_pCallback->OnCheckResend();
    } else {
      m_pCallback->UDTCheckSendData(static_cast<std::uint32_t>(avail + 1) / 2);
    }
    return;
  }
  if (id != kTimerCheck) return;
  {
    VAutoLock lock(m_lock);
    if (!m_bRunning) return;
  }
  // Must run without m_lock, which it takes itself several times.
  CheckLostRate_AfterACK();
  std::uint32_t restoredCwnd = 0;
  bool probed = false;
  bool askOne = false;
  std::uint32_t oldCwnd = 0;
  {
    VAutoLock lock(m_lock);
    // Any ack since the last check timer ends the silence count.
    if (m_uAckInPeriod != 0) {
      m_uAckInPeriod = 0;
      m_uPeriodsNoAck = 0;
      return;
    }
    ++m_uPeriodsNoAck;
    if (m_nAvailable == 0) {
      // The window is stuck: lend one slot for a probe.
      oldCwnd = m_uCwnd;
      const std::uint32_t s = static_cast<std::uint32_t>(m_slots.size());
      // No room means the window does not exceed the slot count, so one more than that opens
      // exactly one place.
      const std::uint32_t fresh = s + 1;
      if (fresh > oldCwnd) {
        m_uCwnd = fresh;
        if (m_uMaxCwnd < fresh) m_uMaxCwnd = fresh;
        AvailChange(1);
      }
      UDT_LOG(kUDTLogInfo, kCongTag, "Congestion is Happened! Available[%d], Sender[%u]",
              m_nAvailable, s);
      probed = true;
      askOne = m_nAvailable > 0;
    } else if (m_uPeriodsNoAck >= 101 &&
               m_nAvailable == static_cast<std::int32_t>(m_slots.size())) {
      // About ten seconds without an ack at 100 ms per call. The next send or ack opens a new run
      // with fresh start times.
      m_bRunning = false;
      UDT_LOG(kUDTLogError, kCongTag, "Too long time not recv ack, stop it, zero ack[%u]",
              m_uPeriodsNoAck);
      m_uPeriodsNoAck = 0;
      m_uAckInPeriod = 0;
    }
  }
  if (!probed) return;
  if (askOne && m_pCallback != nullptr) m_pCallback->UDTCheckSendData(1);
  {
    VAutoLock lock(m_lock);
    // The probe was not sent, so the lent place is taken back. If it was sent, its slot stays
    // beyond the restored window until it is freed.
    if (m_nAvailable > 0 && m_slots.size() < m_uCwnd) AvailChange(-1);
    m_uCwnd = oldCwnd;
    restoredCwnd = m_uCwnd;
  }
  CUDTInsideParam::GetInstance().ReportCwnd(restoredCwnd);
}

// ---- tests ----

std::uint32_t CAVGCongestion::CwndForTesting() {
  VAutoLock lock(m_lock);
  return m_uCwnd;
}
std::uint32_t CAVGCongestion::MaxCwndForTesting() {
  VAutoLock lock(m_lock);
  return m_uMaxCwnd;
}
std::uint32_t CAVGCongestion::MinCwndForTesting() {
  VAutoLock lock(m_lock);
  return m_uMinCwnd;
}
std::uint32_t CAVGCongestion::SlotCountForTesting() {
  VAutoLock lock(m_lock);
  return static_cast<std::uint32_t>(m_slots.size());
}
std::vector<std::uint32_t> CAVGCongestion::SlotSeqsForTesting() {
  VAutoLock lock(m_lock);
  std::vector<std::uint32_t> seqs;
  // Idle slots are reported as 0, so positions still match the slot indexes.
  for (const Slot& s : m_slots) seqs.push_back(s.busy ? s.seq : 0);
  return seqs;
}
std::uint32_t CAVGCongestion::MinLostRateForTesting() {
  VAutoLock lock(m_lock);
  return m_uMinLostRate;
}
std::uint32_t CAVGCongestion::CurLostRateForTesting() {
  VAutoLock lock(m_lock);
  return m_uCurLostRate;
}
bool CAVGCongestion::RunningForTesting() {
  VAutoLock lock(m_lock);
  return m_bRunning;
}
void CAVGCongestion::SetStateForTesting(std::uint32_t cwnd, std::uint32_t minLostRate,
                                        std::uint32_t curLostRate) {
  VAutoLock lock(m_lock);
  // Sets the window directly; m_nAvailable and the slots stay as they were.
  m_uCwnd = cwnd;
  m_uMinLostRate = minLostRate;
  m_uCurLostRate = curLostRate;
}
void CAVGCongestion::SetLostRealForTesting(bool on) {
  VAutoLock lock(m_lock);
  m_bLostReal = on;
}
std::uint32_t CAVGCongestion::CutThresholdForTesting() {
  VAutoLock lock(m_lock);
  return ThresholdLocked();
}

}  // namespace morvane::av::udtns
