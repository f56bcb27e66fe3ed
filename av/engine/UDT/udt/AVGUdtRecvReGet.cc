// The receiver's re-get requests for lost packets and its loss statistics.
#include <algorithm>
#include <cassert>
#include <cinttypes>
#include <climits>
#include <cstdlib>

#include "av/engine/UDT/common/UDTBase.h"
#include "av/engine/UDT/udt/AVGUdtRecv.h"
#include "av/engine/UDT/udt/AVGUdtRecvDetail.h"
#include "av/engine/UDT/udt/UDTInsideParam.h"
#include "platform/Clock.h"

namespace morvane::av::udtns {

// ---------------------------------------------------------------------------------------------
// Re-get and loss statistics (receiver thread)

bool CAVGUdtRecv::ReGetPermitted(std::uint32_t maxCnt) const {
  // A limit of 0 turns re-get off, and it wins over a minimum loss of 0, which would otherwise
  // permit re-get at any loss.
  if (maxCnt == 0) return false;
  const std::uint32_t minLoss = m_dwMinLossOfResend.load();
  if (minLoss == 0) return true;
  const std::uint32_t down = m_dwDownLoss.load();
  const std::uint32_t residual = m_dwLossRate.load();
  // The residual rate is in units of 1/10000 (see CalcRecvLoss), so the minimum loss is scaled by
  // 100 to match. With a minimum of 5, a down loss of 500 passes by itself, while 200 passes only
  // once the residual is 700 or more. The residual is tested against 500 first so that the
  // subtraction cannot wrap below zero.
  return down > 100 && (down >= minLoss * 100 || (residual >= 500 && down <= residual - 500));
}

// Decides whether the gap before a packet can do without a re-get; true means no request. On
// false, *allowance is the number of lost packets that CheckLostGap may leave unasked and trust to
// FEC. It is written only in the FEC branch, so the caller must set it to 0 beforehand.
bool CAVGUdtRecv::IsNotNeedResend(const PkgRecord& rec, std::uint32_t maxCnt,
                                  std::uint32_t* allowance) const {
  const std::uint32_t l = rec.cLostBefore, k = rec.cFrameLost, m = rec.cFecPkgs;
  bool covered = false;
  // FEC counts only when the frame has more redundancy packets than losses. With m equal to k the
  // branch is skipped, the allowance stays 0 and the whole gap is asked for.
  if ((m_dwMode.load() & recvdetail::kModeFec) != 0 && l > 0 && m > 0 && m > k) {
    std::uint32_t n;
    if (l > k) {
      *allowance = k;
      n = k;
      RECV_LOG(kUDTLogDebug,
               "resend: subtype %1d pkg lost %d frmlost %d need resend - %d, seq %d gidx %d fidx "
               "%d pidx %d ft %d PkgN %d fecN %d reqCnt %d",
               rec.cSubType, static_cast<int>(l), static_cast<int>(k), static_cast<int>(l - k),
               static_cast<int>(rec.dwSenderSeq), rec.cGopIdx, rec.cFrameIdx, rec.cPkgIdx,
               rec.cFrameType, rec.cDataPkgs, rec.cFecPkgs, rec.wReqCount);
    } else {
      covered = true;
      n = l;
      RECV_LOG(kUDTLogVerbose,
               "not resend fec: subtype %1d pkg lost %d frmlost %d don't need resend, seq %d gidx "
               "%d fidx %d pidx %d ft %d PkgN %d fecN %d reqCnt %d",
               rec.cSubType, static_cast<int>(l), static_cast<int>(k),
               static_cast<int>(rec.dwSenderSeq), rec.cGopIdx, rec.cFrameIdx, rec.cPkgIdx,
               rec.cFrameType, rec.cDataPkgs, rec.cFecPkgs, rec.wReqCount);
    }
    // Only a single loss is left wholly to FEC. With l=1, k=1, m=2 the gap stays covered. With
    // l=2, k=2, m=3 the allowance is 1, so one of two is asked for; l=3, k=3 gives 2, again one
    // request; l=4, k=4 gives 1, so three requests. From five on the allowance is 0 and the full
    // gap is asked for.
    if (n > 1) covered = false;
    if (n == 2 || n == 4)
      *allowance = 1;
    else if (n == 3)
      *allowance = 2;
    else if (n >= 5)
      *allowance = 0;
  }
  // A packet that has used up its request rounds is refused here even if its gap is still open.
  if (covered || rec.wReqCount >= maxCnt) {
    RECV_LOG(kUDTLogDebug,
             "not resend: subtype %1d preLost %2d curSeq %5d ft %1d fidx %2d gidx %2d pidx %d "
             "PkgIdxLeft %2d FrmLoss %2d FecNum %1d ReqCnt %2d MaxReqCnt %2d CanFecRecov %1d",
             rec.cSubType, rec.cLostBefore, static_cast<int>(rec.dwSenderSeq), rec.cFrameType,
             rec.cFrameIdx, rec.cGopIdx, rec.cPkgIdx, rec.wPkgLeft, rec.cFrameLost, rec.cFecPkgs,
             rec.wReqCount, static_cast<int>(maxCnt), covered ? 1 : 0);
    return true;
  }
  return false;
}

// Puts the missing sequence numbers in front of rec on s.lossList and notes each request in
// s.reqMap. Two counts work together: rec.wReqCount counts rounds for this packet, while reqMap
// counts requests per lost sequence number, which holds the limit even when another packet reports
// the same loss.
void CAVGUdtRecv::CheckLostGap(StreamRecord& s, PkgRecord& rec, std::uint32_t allowance,
                               std::uint32_t interval, std::uint32_t maxCnt,
                               const MemberRecord& m) {
  const std::uint32_t l = rec.cLostBefore;
  if (l == 0) return;
  const std::uint32_t now = GetTickCount();
  // Inside the jitter time the missing packets may just be late, so only the first few rounds,
  // below m_dwFirstReqLimit, go out without waiting.
  if (now - rec.dwArrival <= m.DownJitter && rec.wReqCount >= m_dwFirstReqLimit.load()) return;
  // At or before the member's play-out line a repaired packet would be of no use, so nothing is
  // asked for.
  if (!(rec.dwTimeline > m.TimelineOut)) return;
  // Rounds up to m_dwCntOfCtrlReqTimeDelta skip the interval test; later rounds must be at least
  // one interval apart.
  if (!(now - rec.dwLastReqTick >= interval || rec.wReqCount <= m_dwCntOfCtrlReqTimeDelta.load())) {
    return;
  }
  RECV_LOG(
      kUDTLogDebug,
      "request: subtype %1d preLost %2d notresend %1d LostStartSeq %5d curSeq %5d pkgN %2d fecN "
      "%2d ft %1d fidx %2d gidx %2d PkgIdxLeft %2d ReqCnt %2d MaxReqCnt %2d ReqTimeDelta %u",
      rec.cSubType, static_cast<int>(l), static_cast<int>(allowance),
      static_cast<int>(rec.dwSenderSeq - l), static_cast<int>(rec.dwSenderSeq), rec.cDataPkgs,
      rec.cFecPkgs, rec.cFrameType, rec.cFrameIdx, rec.cGopIdx, rec.wPkgLeft, rec.wReqCount,
      static_cast<int>(maxCnt), now - rec.dwLastReqTick);
  // Dropping a too large allowance asks for the whole gap and keeps the unsigned l - allowance
  // below from wrapping.
  if (allowance > l) {
    RECV_LOG(kUDTLogError, "subtype %d preLost %d dwNotNeedResendNum %d error! uin %llu",
             rec.cSubType, static_cast<int>(l), static_cast<int>(allowance),
             static_cast<unsigned long long>(rec.ddwUin));
    allowance = 0;
  }
  // With nothing left to ask for, the round still counts, so the packet reaches its limit and the
  // interval applies to it.
  if (allowance == l) {
    ++rec.wReqCount;
    rec.dwLastReqTick = now;
    return;
  }
  std::uint32_t examined = 0;
  bool allAtMax = true;
  // The requests start at the oldest loss, and the allowance is left at the end of the gap. With
  // sequence 50, three lost and an allowance of 1, this asks for 47 and 48 and leaves 49 to FEC.
  // The size test caps the list at 100 entries.
  for (std::uint32_t i = 0; i < l - allowance && s.lossList.size() <= 99; ++i) {
    const std::uint32_t seq = rec.dwSenderSeq - l + i;
    const std::uint32_t count = s.reqMap.RequestCount(seq);
    ++examined;
    // This value marks a sequence number without a usable count. It needs its own branch, because
    // as a plain number it would fail the comparison with maxCnt and the loss would not be
    // requested.
    if (count == 0xFFFFFFFF) {
      allAtMax = false;
      if (maxCnt != 0) {
        s.reqMap.NoteRequest(seq, m.HighestSeq);
        s.lossList.push_back({rec.ddwUin, rec.cSubType, seq, 0});
      }
    } else if (count < maxCnt) {
      s.lossList.push_back({rec.ddwUin, rec.cSubType, seq, 0});
      s.reqMap.NoteRequest(seq, m.HighestSeq);
      if (count + 1 < maxCnt) allAtMax = false;
    }
  }
  // When each examined number has reached its limit, the packet's own count jumps to maxCnt and
  // IsNotNeedResend refuses it from then on. With maxCnt 3, a number at 2 is asked for once more
  // and then counts as exhausted. A full list can leave examined at 0, which must not pass for
  // exhausted, hence the first test.
  rec.wReqCount = (examined > 0 && allAtMax) ? static_cast<std::uint16_t>(maxCnt & 0xFFFF)
                                             : static_cast<std::uint16_t>(rec.wReqCount + 1);
  rec.dwLastReqTick = now;
}

// One timing pass of the receiver. When the scan period has passed, it walks the streams, collects
// losses from the pending and the released packets and sends them as one batch. The loss
// aggregation at the end runs on each call, on its own clock.
void CAVGUdtRecv::CheckTimeOutNew() {
  const std::uint32_t now = GetTickCount();
  const std::uint32_t rtt = m_dwRTT.load();
  const std::uint32_t interval = m_dwRequestInterval.load();
  const std::uint32_t scanTime = m_dwResendScanTime.load();
  std::uint32_t period = 50;
  // The period follows the round trip but is capped at 100 ms in the first two seconds and at 200
  // ms or less afterwards. With scanTime 20, rtt 60 and interval 300 it is 70 ms; with rtt 500 it
  // is 100 ms at first and 200 ms later.
  if (scanTime != 0) {
    const std::uint32_t f =
        now - m_dwFirstPassTick < 2000 ? 100 : std::min<std::uint32_t>(interval, 200);
    period = std::max(scanTime, std::min(rtt + 10, f));
  }
  bool scan = false;
  // Zero means that no scan clock is set yet, so a tick of 0 is stored as 1. The first call only
  // starts the clock.
  if (m_dwLastScan == 0) {
    m_dwLastScan = now == 0 ? 1 : now;
  } else if (now - m_dwLastScan >= period) {
    m_dwLastScan = now;
    scan = true;
  }
  if (scan) {
    const std::uint32_t timeDelta = m_dwResendTimeDelta.load();
    // Shortest time between two rounds for one packet. Without a configured delta, interval 1000
    // and rtt 150 give 400 ms; with a delta of 100 and the same rtt it is 160 ms, so a repeat does
    // not go out before an answer could have arrived.
    const std::uint32_t repeat = timeDelta == 0
                                     ? std::min(interval, std::max<std::uint32_t>(400, rtt))
                                     : std::max(rtt + 10, timeDelta);
    const std::uint32_t mode = m_dwMode.load();
    std::vector<UDTReqEntry>& all = m_scanRequests;
    all.clear();
    for (auto& [key, s] : m_streams) {
      // One reading for the whole stream, as if the parameters did not change during its walk.
      const std::uint32_t maxCnt = m_dwMaxResendCnt.load();
      // Permission does not depend on the stream, so the whole walk ends here. Requests collected
      // from earlier streams are still sent below.
      if (!ReGetPermitted(maxCnt)) break;
      if (key.second == 1 && (mode & recvdetail::kModeDirectAudio) != 0) continue;
      auto mit = m_members.find(key.first);
      if (mit == m_members.end()) {
        RECV_LOG(kUDTLogError, "There should not reach unless before close!");
        break;
      }
      MemberRecord& m = mit->second;
      // The spread of the down times is taken to the next 50 ms step, capped, and averaged with
      // the old jitter. A spread of 120 gives v = 3 and 150 ms; with an old jitter of 100 the new
      // one is 75 + 50 = 125. CheckLostGap compares packet ages with it.
      const std::uint32_t v = (m.DownMax - m.DownMin + 50) / 50;
      const std::uint32_t w = (mode & recvdetail::kModeLowDelay) != 0
                                  ? std::min(50 * v, m_dwFirstReGetTime.load())
                                  : std::min<std::uint32_t>(50 * v, 1200);
      const std::uint32_t jitter = w / 2 + m.DownJitter / 2;
      RECV_LOG(kUDTLogVerbose, "DownJitter is %u, DownMax:%u, DownMin:%u, NewDownJitter:%u ",
               m.DownJitter, m.DownMax, m.DownMin, jitter);
      m.DownJitter = jitter;
      s.lossList.clear();
      ScanPending(s, repeat, maxCnt, m);
      if (s.lossList.size() >= 100) {
        RECV_LOG(kUDTLogInfo, "lossSeqVector subtype %1d size %d is larger than 100", key.second,
                 static_cast<int>(s.lossList.size()));
      }
      // Released packets past the play-out line are dropped, and their sequence numbers are noted
      // in releasedTouched. EraseAt already returns the next position, so that path must not call
      // Next. The others are asked for with allowance 0, without FEC, and only while the list
      // holds 30 entries or fewer; pending packets went first.
      for (auto at = s.released.First(); at != PkgMap::kEnd;) {
        if (s.released.At(at).dwTimeline < m.TimelineOut) {
          s.releasedTouched.push_back(s.released.SeqAt(at));
          at = s.released.EraseAt(at);
          continue;
        }
        if (s.lossList.size() <= 30) CheckLostGap(s, s.released.At(at), 0, repeat, maxCnt, m);
        at = s.released.Next(at);
      }
      all.insert(all.end(), s.lossList.begin(), s.lossList.end());
      s.lossList.clear();
    }
    if (!all.empty()) SendRequests(all);
  }
  CheckLossRateAndChnClear();
}

// Walks the pending packets that can still cause a request and narrows s.reGet on the way. The
// range must enclose each pending packet that has a loss before it or a request count, because
// packets outside it are not visited.
void CAVGUdtRecv::ScanPending(StreamRecord& s, std::uint32_t repeat, std::uint32_t maxCnt,
                              const MemberRecord& m) {
  CheckReGetRange(s);
  if (s.pending.empty()) return;
  // Outside the re-get range a packet has no loss before it and was never asked for: with
  // MaxResendCnt above 0 (re-get is permitted) a re-get is "needed" for it, without a log line,
  // and asking for its gap does nothing. The walk in sequence order, which stops once the list
  // holds 31 entries, is therefore only needed inside the range; the packets outside it matter
  // only in that they count as needing a re-get when the walk would have reached them.
  bool needed = !s.reGet.any || s.pending.SeqAt(s.pending.First()) < s.reGet.lo;
  if (s.reGet.any) {
    bool seen = false;  // a packet in the range still has a loss or a request count
    std::uint32_t lo = 0, hi = 0;
    auto at = s.pending.Seek(s.reGet.lo);
    for (; at != PkgMap::kEnd && s.pending.SeqAt(at) <= s.reGet.hi; at = s.pending.Next(at)) {
      if (s.lossList.size() >= 31) break;
      PkgRecord& rec = s.pending.At(at);
      std::uint32_t allowance = 0;
      if (!IsNotNeedResend(rec, maxCnt, &allowance)) {
        needed = true;
        const std::uint16_t before = rec.wReqCount;
        CheckLostGap(s, rec, allowance, repeat, maxCnt, m);
        // A request count back at 0 lets the video count ask for the packet at once again.
        if (before != 0 && rec.wReqCount == 0) s.bLossRecount = true;
      }
      if (rec.cLostBefore != 0 || rec.wReqCount != 0) {
        if (!seen) lo = rec.dwSenderSeq;
        seen = true;
        hi = rec.dwSenderSeq;
      }
    }
    // True when the walk passed the end of the range instead of stopping at a full list. Only then
    // may hi shrink: a range of 10 to 50 where only 20 and 40 still count becomes 20 to 40. After
    // an early stop the tail is unseen, so hi stays and only lo may move up.
    const bool whole = at == PkgMap::kEnd || s.pending.SeqAt(at) > s.reGet.hi;
    if (whole && at != PkgMap::kEnd && s.lossList.size() < 31) needed = true;
    if (whole) {
      // Every packet of the range was looked at: the range shrinks to those that still count.
      s.reGet.any = seen;
      s.reGet.lo = lo;
      s.reGet.hi = hi;
    } else if (seen) {
      s.reGet.lo = lo;
    }
  }
  if (needed) s.bLossSettled = false;  // may count a request on a packet
}

// Debug check of the range rule that ScanPending depends on. It walks the whole pending map, so
// builds with NDEBUG leave it out.
void CAVGUdtRecv::CheckReGetRange(const StreamRecord& s) {
#ifndef NDEBUG
  for (auto at = s.pending.First(); at != PkgMap::kEnd; at = s.pending.Next(at)) {
    const std::uint32_t seq = s.pending.SeqAt(at);
    const bool inside = s.reGet.any && seq >= s.reGet.lo && seq <= s.reGet.hi;
    assert(inside || (s.pending.At(at).cLostBefore == 0 && s.pending.At(at).wReqCount == 0));
  }
#else
  (void)s;
#endif
}

// Hands the batch to the callback and empties it in either case. With re-get disabled or no
// callback the entries are dropped, although CheckLostGap has already counted them as requests.
void CAVGUdtRecv::SendRequests(std::vector<UDTReqEntry>& entries) {
  if (m_bReGetEnabled.load() && m_pCallback != nullptr && !entries.empty()) {
    m_pCallback->OnUDTRecvRequestPkg(0, entries.data(), static_cast<std::uint32_t>(entries.size()),
                                     0, true);
  }
  entries.clear();
}

// Every two seconds or so, closes the sequence statistics of each stream and adds them to m_dwE,
// m_dwR and m_dwG, which CalcRecvLoss later turns into rates. It then removes streams that have
// gone silent.
void CAVGUdtRecv::CheckLossRateAndChnClear() {
  const std::uint32_t now = GetTickCount();
  if (m_dwAggTick == 0) {
    m_dwAggTick = now == 0 ? 1 : now;
    return;
  }
  if (now - m_dwAggTick < 2001) return;
  m_dwAggTick = now;
  ++m_dwAggCount;
  for (auto& [key, s] : m_streams) {
    s.seqStat.Close();
    // In the first two rounds, streams other than subtype 1 take received plus known lost as the
    // expected number, for example 95 + 5 = 100, and restart their statistics. From the third
    // round on the sequence statistics are used directly.
    if (key.second == 1 || m_dwAggCount >= 3) {
      m_dwE += s.seqStat.lastHighest;
      m_dwR += s.seqStat.lastCount;
      m_dwG += s.seqStat.lastGaps;
    } else {
      m_dwE += s.seqStat.lastCount + s.dwLostCount;
      m_dwR += s.seqStat.lastCount;
      m_dwG += s.seqStat.lastGaps;
      s.dwLostCount = 0;
      s.seqStat.bFirst = true;
    }
  }
  for (auto it = m_streams.begin(); it != m_streams.end();) {
    // The successor is fetched first because RemoveStream may invalidate the iterator.
    auto next = std::next(it);
    StreamRecord& s = it->second;
    auto mit = m_members.find(it->first.first);
    // A stream goes only if it was silent for over six seconds and has nothing pending while its
    // member was active within the last second. If the member is silent too, the stream is kept.
    if (now - s.dwLastRecv >= 6001 && s.pending.empty() && mit != m_members.end() &&
        mit->second.LastClockTick != 0 && now - mit->second.LastClockTick <= 999) {
      RemoveStream(it);
    }
    it = next;
  }
}

void CAVGUdtRecv::StatisticsStep() {
  CheckPkgRequestFail();
  CalcRecvLoss();
  const std::uint32_t now = GetTickCount();
  if (now - m_dwStatTwoSecTick > 2000) {
    m_dwStatTwoSecTick = now;
    for (auto& [key, s] : m_streams) s.dwDetailFlags = 0xFFFFFFFF;
    for (auto& [uin, m] : m_members) m.LogFlags = 0xFFFFFFFF;
  }
}

// Every four seconds or so, lets each request map expire old requests and adds the result to the
// stream's failure total.
void CAVGUdtRecv::CheckPkgRequestFail() {
  const std::uint32_t now = GetTickCount();
  if (m_dwReqFailTick == 0) {
    m_dwReqFailTick = now == 0 ? 1 : now;
    return;
  }
  if (now - m_dwReqFailTick <= 4000) return;
  m_dwReqFailTick = now;
  // With a timeline delta of 1500 and an rtt of 200, a request expires at 1520 ms; with 300 and
  // 200 the floor of 1000 ms applies.
  const std::uint32_t age =
      std::max<std::uint32_t>(1000, std::max(m_dwTimelineDeltaMax.load(), m_dwRTT.load()) + 20);
  for (auto& [key, s] : m_streams) {
    const std::uint32_t failed = s.reqMap.Expire(age);
    if (failed != 0) {
      s.TotalReqFail += failed;
      RECV_LOG(kUDTLogInfo, "CheckPkgRequestFail: subtype %1d curNum %3d totalNum %5d Uin %llu",
               key.second, static_cast<int>(failed), static_cast<int>(s.TotalReqFail),
               static_cast<unsigned long long>(key.first));
    }
  }
}

// Turns the sums of the last interval into published figures and resets them. For 1000 expected,
// 950 received and 20 gaps, the rate is 500 (5 percent) and the mode 250, or 2.5 losses per gap.
// ReGetPermitted reads the rate.
void CAVGUdtRecv::CalcRecvLoss() {
  const std::uint32_t now = GetTickCount();
  if (now - m_dwCalcTimerTick <= m_dwCalcTimer.load()) return;
  m_dwCalcTimerTick = now;
  const std::uint32_t e = m_dwE, r = m_dwR, g = m_dwG;
  // More packets received than expected gives no loss instead of a wrapped unsigned number.
  const std::uint32_t lost = e > r ? e - r : 0;
  const std::uint32_t rate =
      e == 0 ? 0 : static_cast<std::uint32_t>(static_cast<std::uint64_t>(lost) * 10000 / e);
  const std::uint32_t mode = g == 0 ? 0 : lost * 100 / g;
  m_dwLossRate.store(rate, std::memory_order_relaxed);
  m_dwLossExpected.store(e, std::memory_order_relaxed);
  m_dwLossReceived.store(r, std::memory_order_relaxed);
  m_dwLossMode.store(mode, std::memory_order_relaxed);
  m_dwE = m_dwR = m_dwG = 0;
  for (auto& [key, s] : m_streams) {
    // One delay sample per calculation; PrintStatInfo divides the sum by the count.
    s.RealAccNum += s.RealCur;
    ++s.RealAccCnt;
  }
  if (e != r) {
    RECV_LOG(kUDTLogInfo, "UDTR CalcRecvLoss Total:%u Real:%u LossRate:%u LossMode:%u LossTimes %d",
             e, r, rate, mode, static_cast<int>(g));
  }
}

void CAVGUdtRecv::PrintStatInfo() {
  std::uint32_t minLoss, maxLoss, sum, cnt;
  {
    // m_statLock covers just these four values and is released before the logging; the walk over
    // m_streams below takes no lock.
    VAutoLock lock(m_statLock);
    minLoss = m_dwDownMin;
    maxLoss = m_dwDownMax;
    sum = m_dwDownSum;
    cnt = m_dwDownCnt;
  }
  RECV_LOG(kUDTLogError, "--------- UdtRecvEndStatInfo ---------");
  RECV_LOG(kUDTLogError, "ChnInfo: ChnClearCnt %d", static_cast<int>(m_dwChnClearCnt.load()));
  RECV_LOG(kUDTLogError, "DownLoss: min %d max %d AccVal %d AccCnt %d Avg %d",
           static_cast<int>(minLoss), static_cast<int>(maxLoss), static_cast<int>(sum),
           static_cast<int>(cnt), static_cast<int>(cnt == 0 ? 0 : sum / cnt));
  for (const auto& [key, s] : m_streams) {
    RECV_LOG(kUDTLogError, "--- SubType %1d Uin %llu --- ", key.second,
             static_cast<unsigned long long>(key.first));
    RECV_LOG(kUDTLogError, "  StmInfo: SkipNum %d StampErrCnt %d", static_cast<int>(s.SkipNum),
             static_cast<int>(s.StampErrCnt));
    RECV_LOG(kUDTLogError,
             "  First I-Frm Info: RecvTimeElp %d FrmElp %d FirstCanDec %d CanDecodedTimeElp %d",
             static_cast<int>(s.RecvTimeElp), static_cast<int>(s.FrmElp),
             static_cast<int>(s.FirstCanDec), static_cast<int>(s.CanDecodedTimeElp));
    RECV_LOG(kUDTLogError,
             "  DelayInfo: ConfMin %d ConfMax %d RealMin %d RealMax %d RealAccNum %d RealAccCnt %d "
             "RealAvg %d",
             static_cast<int>(s.ConfMin), static_cast<int>(s.ConfMax), static_cast<int>(s.RealMin),
             static_cast<int>(s.RealMax), static_cast<int>(s.RealAccNum),
             static_cast<int>(s.RealAccCnt),
             static_cast<int>(s.RealAccCnt == 0 ? 0 : s.RealAccNum / s.RealAccCnt));
    RECV_LOG(kUDTLogError, "  PkgInfo: TotalRecv %d TotalLoss %d TotalReqFail %d",
             static_cast<int>(s.TotalRecv), static_cast<int>(s.TotalLoss),
             static_cast<int>(s.TotalReqFail));
  }
  RECV_LOG(kUDTLogError, "--------- end ---------");
}

}  // namespace morvane::av::udtns
