/*
 * Turns acknowledgements and resend requests into loss counts over a sliding range of sequence
 * numbers. RecvPkg and RequestResend mark entries as events arrive, and Place keeps the range wide
 * enough or restarts it. UpdateStat then trims old entries and recounts the rest, and
 * GetBeforeARQLossRate reads those counts, so its answer is only as fresh as the last UpdateStat.
 * The public methods take m_lock themselves, while the private helpers expect it to be held
 * already.
 */
#include "av/engine/UDT/common/UDTBase.h"
#include "av/engine/UDT/udt/AVGCongestion.h"

namespace morvane::av::udtns {

namespace {
constexpr const char* kPkgStatTag = "AVGPkgStat";
}  // namespace

AVGPkgStat::AVGPkgStat() : m_entries(kBlock) {}

void AVGPkgStat::ClearEntries() {
  for (Entry& e : m_entries) e = Entry{};
}

bool AVGPkgStat::Place(std::uint32_t seq, std::uint32_t* i) {
  // The offset is an unsigned difference, so a sequence behind the base wraps to a huge value:
  // base 100 and seq 98 give 4294967294, which is refused.
  if (*i > 0x80000000u) return false;
  // A jump of more than 500 past the last entry restarts the range at this packet: with last 100,
  // offset 600 is accepted and 601 restarts. The second test keeps the offset within one block of
  // the current size, so the single block added below is always enough.
  if (std::uint64_t{*i} > std::uint64_t{m_uLastSeq} + 500 ||
      std::uint64_t{*i} >= std::uint64_t{m_uBlocks} * kBlock + kBlock) {
    UDT_LOG(kUDTLogInfo, kPkgStatTag, "Reset PkgSeq(%u), Delta(%u), Base(%u), Last(%u)", seq, *i,
            m_uBaseSeq, m_uLastSeq);
    ClearEntries();
    m_uBaseSeq = seq;
    m_uLastSeq = 0;
    *i = 0;
  }
  if (*i >= m_uBlocks * kBlock) {
    ++m_uBlocks;
    m_entries.resize(std::size_t{m_uBlocks} * kBlock);
  }
  return true;
}

void AVGPkgStat::RecvPkg(std::uint32_t seq, std::uint32_t sendTick) {
  UDT_LOG(kUDTLogVerbose, kPkgStatTag, "RecvPkg Seq[%u],SendTick[%u]", seq, sendTick);
  const std::uint32_t now = GetTickCount();
  VAutoLock lock(m_lock);
  if (m_uBaseSeq == kNotStarted || m_uBaseSeq == 0) {
    m_uBaseSeq = seq;
    m_uLastSeq = 0;
    ClearEntries();
  }
  std::uint32_t i = seq - m_uBaseSeq;
  if (!Place(seq, &i)) return;
  Entry& e = m_entries[i];
  // Moving the front forward shrinks the disorder allowance by one tick, so it fades slowly once
  // reordering stops.
  if (i > m_uLastSeq) {
    e.sendTick = sendTick;
    if (m_uDisorderTick != 0) {
      if (m_uDisorderTick == 1) UDT_LOG(kUDTLogDebug, kPkgStatTag, "DisorderTick reduce to zero");
      --m_uDisorderTick;
    }
    m_uLastSeq = i;
    m_uLastSendTick = sendTick;
    m_uLastRecvTick = now;
    return;
  }
  if (e.sendTick != 0) {
    e.dup = 1;
  } else {
    e.sendTick = sendTick;
  }
  // The first packet of a fresh range has nothing ahead of it, so it can't be late.
  if (i == 0 && m_uLastSeq == 0) return;
  e.late = 1;
  const std::uint32_t highestSend = m_entries[m_uLastSeq].sendTick;
  // A resent packet is left out because its delay would not measure reordering. The signed tests
  // skip the measurement when a tick would run backwards, for instance when RequestResend has
  // extended the range and the last entry has no send tick yet.
  if (e.resend == 0 && m_uLastRecvTick != 0 &&
      static_cast<std::int32_t>(now - m_uLastRecvTick) >= 0 &&
      static_cast<std::int32_t>(highestSend - sendTick) >= 0) {
    // Lateness adds the gap in arrival to the gap in sending. If the front was sent at 1000 and
    // acknowledged at 1050, a packet sent at 980 and acknowledged at 1070 gives 20 + 20 = 40.
    const std::uint32_t lateness = (now - m_uLastRecvTick) + (highestSend - sendTick);
    if (lateness > m_uDisorderTick) {
      m_uDisorderTick = lateness;
      UDT_LOG(kUDTLogInfo, kPkgStatTag,
              "DisorderTick is %u, SendTick:%u, LastSendTick:%u, RecvTick[%u], LastRecvTick[%u]",
              lateness, sendTick, highestSend, now, m_uLastRecvTick);
    }
  }
}

void AVGPkgStat::RequestResend(std::uint32_t seq) {
  VAutoLock lock(m_lock);
  if (m_uBaseSeq == kNotStarted) return;
  std::uint32_t i = seq - m_uBaseSeq;
  if (i > 0x80000000u) return;
  // A resend can name a packet beyond the newest acknowledged one. The range grows to include it,
  // and it counts as lost until its acknowledgement arrives.
  if (i > m_uLastSeq) {
    if (!Place(seq, &i)) return;
    m_uLastSeq = i;
  }
  // Stops at 255 so that the 8-bit counter can't wrap to zero.
  if (m_entries[i].resend != 0xFF) ++m_entries[i].resend;
}

void AVGPkgStat::SetRemovedSeq(std::uint32_t seq) {
  VAutoLock lock(m_lock);
  // Only records the number; the next UpdateStat applies it.
  m_bRemovedSet = true;
  m_uRemovedSeq = seq;
}

// Caller holds m_lock.
void AVGPkgStat::RemoveOldData(std::uint32_t disorderTick, std::uint32_t windowMs) {
  const std::uint32_t ref = m_uLastSendTick != 0 ? m_uLastSendTick : GetTickCount();
  const std::uint64_t back = std::uint64_t{disorderTick} + windowMs;
  if (back >= ref) return;  // nothing can be older than the clock's start
  const std::uint32_t limit = ref - static_cast<std::uint32_t>(back);
  // Unacknowledged entries at the front are dropped along with the old ones, so the scan stops at
  // an acknowledged packet inside the window. With ref 10000, disorder 40 and window 2000, the
  // limit is 7960.
  std::uint32_t j = 0;
  while (j <= m_uLastSeq && (m_entries[j].sendTick == 0 || m_entries[j].sendTick < limit)) ++j;
  if (j > m_uLastSeq) {
    for (std::uint32_t k = 0; k <= m_uLastSeq; ++k) m_entries[k] = Entry{};
    m_uBaseSeq += m_uLastSeq + 1;
    m_uLastSeq = 0;
    return;
  }
  if (j == 0) return;
  // Shifts the kept entries to the front and blanks the tail, because entry 0 must match the new
  // base and reused entries must start empty.
  const std::size_t n = m_entries.size();
  for (std::size_t k = 0; k + j < n; ++k) m_entries[k] = m_entries[k + j];
  for (std::size_t k = n - j; k < n; ++k) m_entries[k] = Entry{};
  m_uBaseSeq += j;
  m_uLastSeq -= j;
  UDT_LOG(kUDTLogDebug, kPkgStatTag, "RemoveOldData BaseSeq:%u,i:%u,CalcTick:%u", m_uBaseSeq, j,
          limit);
}

void AVGPkgStat::UpdateStat(std::uint32_t windowMs) {
  VAutoLock lock(m_lock);
  m_uTotal = m_uLost = m_uDup = m_uLate = m_uResendTotal = 0;
  if (m_uBaseSeq == kNotStarted) return;
  RemoveOldData(m_uDisorderTick, windowMs);
  UDT_LOG(kUDTLogVerbose, kPkgStatTag, "BaseSeq[%u] LastSeq[%u]", m_uBaseSeq, m_uLastSeq);
  const std::uint32_t ref = m_uLastSendTick != 0 ? m_uLastSendTick : GetTickCount();
  // Packets sent after this tick may still be overtaken by reordering, so gaps behind them are not
  // yet judged as losses.
  const std::uint32_t recent = ref - m_uDisorderTick;
  m_uTotal = m_uLastSeq + 1;
  for (std::uint32_t k = 0; k <= m_uLastSeq; ++k) {
    const Entry& e = m_entries[k];
    if (e.sendTick != 0) {
      if (static_cast<std::int32_t>(e.sendTick - recent) > 0) {
        // Counting ends with this packet included. With ref 10000 and disorder 40, an entry 7 sent
        // at 9970 makes the total 8, and gaps after it wait for a later update.
        m_uTotal = k + 1;
        break;
      }
      m_uDup += e.dup;
      m_uLate += e.late;
    } else {
      ++m_uLost;
    }
    m_uResendTotal += e.resend;
  }
  // Packets the sender gave up beyond the tracked range count as sent and lost.
  if (m_bRemovedSet &&
      static_cast<std::int32_t>(m_uRemovedSeq - (m_uBaseSeq + m_uLastSeq)) > 0) {
    // With base 100, last 10 and removed 120, the extra is 10 packets. The range then restarts at
    // 121, so the same packets are not added again next time.
    const std::uint32_t extra = m_uRemovedSeq - m_uLastSeq - m_uBaseSeq;
    m_uTotal += extra;
    m_uLost += extra;
    ClearEntries();
    m_uBaseSeq = m_uRemovedSeq + 1;
    m_uLastSeq = 0;
    UDT_LOG(kUDTLogInfo, kPkgStatTag, "Remove data is working, TotalPkg:%u, LostPkg:%u",
            m_uTotal, m_uLost);
  }
}

std::uint32_t AVGPkgStat::GetBeforeARQLossRate(std::uint32_t* transmissions,
                                               std::uint32_t* acknowledged,
                                               std::uint32_t* resends) {
  VAutoLock lock(m_lock);
  std::uint32_t rate = 0;
  if (m_uTotal != 0) {
    // Each resend counts as one more transmission and one more loss. A total of 100 with 5 lost
    // and 10 resends gives 150000 / 110 = 1363. The 64-bit product avoids overflow.
    const std::uint64_t num = (std::uint64_t{m_uLost} + m_uResendTotal) * 10000;
    const std::uint64_t den = std::uint64_t{m_uTotal} + m_uResendTotal;
    rate = static_cast<std::uint32_t>(num / den > 10000 ? 10000 : num / den);
    if (rate != 0) {
      UDT_LOG(kUDTLogDebug, kPkgStatTag, "LastSeq[%u],Total[%u],Lost[%u],Resend[%u],LostRate[%u]",
              m_uLastSeq, m_uTotal, m_uLost, m_uResendTotal, rate);
    }
  }
  if (transmissions != nullptr) *transmissions = m_uTotal != 0 ? m_uTotal + m_uResendTotal : 0;
  if (acknowledged != nullptr) *acknowledged = m_uTotal != 0 ? m_uTotal - m_uLost : 0;
  if (resends != nullptr) *resends = m_uTotal != 0 ? m_uResendTotal : 0;
  return rate;
}

void AVGPkgStat::Reset() {
  VAutoLock lock(m_lock);
  // Blanks the entries but keeps the blocks already allocated.
  ClearEntries();
  m_uBaseSeq = kNotStarted;
  m_uLastSeq = 0;
  m_uTotal = m_uLost = m_uDup = m_uLate = m_uResendTotal = 0;
  m_uLastSendTick = m_uLastRecvTick = m_uDisorderTick = 0;
  m_bRemovedSet = false;
}

std::uint32_t AVGPkgStat::BaseSeqForTesting() {
  VAutoLock lock(m_lock);
  return m_uBaseSeq;
}

std::uint32_t AVGPkgStat::LastSeqForTesting() {
  VAutoLock lock(m_lock);
  return m_uLastSeq;
}

std::uint32_t AVGPkgStat::DisorderTickForTesting() {
  VAutoLock lock(m_lock);
  return m_uDisorderTick;
}

}  // namespace morvane::av::udtns
