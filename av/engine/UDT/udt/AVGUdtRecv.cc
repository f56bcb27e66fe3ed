/*
 * Carries the receiver's life cycle, its server parameters, packet intake and the read-outs for
 * other threads. The network thread widens a packet's 16-bit time, counts it and appends a record
 * to m_incoming; RunPass then works through the steps on the receiver's thread and ends by
 * publishing a copy of the stream statistics. Parameters cross threads as atomics, with change
 * flags and clear requests kept under the parameter lock. Start must come before packets are
 * accepted, and stopping empties streams, members and queue, so a restart begins without old
 * packets.
 */
#include "av/engine/UDT/udt/AVGUdtRecv.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdlib>

#include "av/engine/UDT/common/UDTBase.h"
#include "av/engine/UDT/udt/AVGUdtRecvDetail.h"
#include "av/engine/UDT/udt/UDTInsideParam.h"
#include "platform/Clock.h"

namespace morvane::av::udtns {

// ---------------------------------------------------------------------------------------------
// Sequence statistics

void CAVGUdtRecv::SeqStat::Add(std::uint32_t q) {
  // Sequences are kept as offsets from base, which sits one before the first sequence, so the
  // first packet has offset 1 and an offset of 0 is never counted.
  if (bFirst) {
    bFirst = false;
    base = q - 1;
    highest = 0;
  }
  std::uint32_t d = q - base;
  // Unsigned wrap turns 1 to 199 sequences behind the base into the top 199 values. Those belong
  // to a period already closed and are not counted again.
  if (d >= 0xFFFFFF39U) return;  // just behind the base
  // A jump of more than 2000 ahead, or of 200 or more behind, is taken as a new numbering: the
  // period is closed and this packet becomes offset 1 of the next one, rather than opening a huge
  // missing range.
  if (d > 2000) {
    Close();
    base = q - 1;
    d = 1;
  }
  if (d > highest + 1) {
    // With highest 5 and an arriving offset 9, the range 6 to 8 is noted as missing.
    missing[highest + 1] = d - 1;
    highest = d;
  } else if (d == highest + 1) {
    highest = d;
  } else if (d < highest) {
    // Ranges do not overlap, so only the last one starting at or before d can contain it;
    // upper_bound finds the range after that one.
    auto it = missing.upper_bound(d);
    if (it == missing.begin()) return;
    --it;
    // Both ends are copied first because the erase invalidates the iterator. Filling 7 in the
    // range 6 to 8 leaves 6 to 6 and 8 to 8.
    const std::uint32_t start = it->first, end = it->second;
    if (d > end) return;  // not missing
    missing.erase(it);
    if (start < d) missing[start] = d - 1;
    if (d < end) missing[d + 1] = end;
  } else {
    return;  // d == highest: seen already
  }
  ++count;
}

void CAVGUdtRecv::SeqStat::Close() {
  // This is the number of missing ranges, not of missing sequences: one gap of 30 packets counts
  // as 1.
  lastGaps = static_cast<std::uint32_t>(missing.size());
  lastHighest = highest;
  lastCount = count;
  missing.clear();
  // Moving the base to the highest sequence seen makes the next expected packet offset 1 again, so
  // the new period continues without a hole. Packets still missing from the closed period then
  // fall behind the base and are ignored by Add.
  base += highest;
  highest = 0;
  count = 0;
}

// ---------------------------------------------------------------------------------------------
// Life

CAVGUdtRecv::CAVGUdtRecv(IUDTRecvEventCallBack* callback) : m_pCallback(callback) {
  CUDTInsideParam::GetInstance().RegisterRecv(this);
}

CAVGUdtRecv::~CAVGUdtRecv() {
  // Stop comes first because the thread's Run works on the members that are destroyed after this
  // body.
  Stop();
  CUDTInsideParam::GetInstance().RegisterRecv(nullptr);
}

// Does everything Start needs except launching the thread. A receiver that is already running is
// left alone, so a repeated call does not replace the event or the speed counters.
void CAVGUdtRecv::StartWithoutThreadForTesting() {
  if (!m_bStopped.load()) return;
  m_pEvent = VEventCreate(false, false);
  m_bStopped.store(false);
  const std::uint32_t now = GetTickCount();
  m_dwStartTick = now;
  m_dwCalcTimerTick = now;
  CUDTInsideParam& param = CUDTInsideParam::GetInstance();
  if (!m_pTotalSpeed) m_pTotalSpeed = std::make_unique<UDTSpeedStat>(10);
  if (!m_pAudioSpeed) m_pAudioSpeed = std::make_unique<UDTSpeedStat>(10);
  if (!m_pVideoSpeed) m_pVideoSpeed = std::make_unique<UDTSpeedStat>(10);
  // The parameter object gets raw pointers while this class keeps ownership, which is why both
  // stop paths register null before they free the counters.
  param.RegisterSpeedStat(m_pTotalSpeed.get(), CUDTInsideParam::kTotalRecv);
  param.RegisterSpeedStat(m_pAudioSpeed.get(), CUDTInsideParam::kAudioRecv);
  param.RegisterSpeedStat(m_pVideoSpeed.get(), CUDTInsideParam::kVideoRecv);
}

void CAVGUdtRecv::Start() {
  if (!m_bStopped.load()) return;
  // This clears m_bStopped, which has to happen before the thread starts: Run would otherwise see
  // the flag set and leave its loop without one pass.
  StartWithoutThreadForTesting();
  StartThread();
  RECV_LOG(kUDTLogInfo, "CAVGUdtRecv:: thread start... ver %d",
           static_cast<int>(recvdetail::kRecvVersion));
}

void CAVGUdtRecv::StopWithoutThreadForTesting() {
  // The exchange lets only the first caller through. No thread is there to run the end of Run, so
  // the summary and the clearing are done here.
  if (m_bStopped.exchange(true)) return;
  PrintStatInfo();
  ClearAll();
  VEventDestroy(m_pEvent);
  m_pEvent = nullptr;
  CUDTInsideParam& param = CUDTInsideParam::GetInstance();
  param.RegisterSpeedStat(nullptr, CUDTInsideParam::kTotalRecv);
  param.RegisterSpeedStat(nullptr, CUDTInsideParam::kAudioRecv);
  param.RegisterSpeedStat(nullptr, CUDTInsideParam::kVideoRecv);
  {
    VAutoLock lock(m_statLock);  // the network thread may still be counting
    m_pTotalSpeed.reset();
    m_pAudioSpeed.reset();
    m_pVideoSpeed.reset();
  }
  m_dwAggTick = 0;
  m_dwE = m_dwR = m_dwG = 0;
  m_bReGetEnabled.store(true);
}

void CAVGUdtRecv::Stop() {
  if (m_bStopped.load()) return;
  // A receiver started without its thread has nothing to wake or wait for and takes the other
  // path, which must still find m_bStopped false to do its work.
  if (!IsThreadRunning()) {
    StopWithoutThreadForTesting();
    return;
  }
  // The flag is set before the event, or the woken loop could find it still false and begin
  // another pass. Run then prints its summary and clears the maps on the thread that owns them.
  m_bStopped.store(true);
  VEventSet(m_pEvent);
  UDTSleep(200);
  StopThread();
  // The event outlives the thread because Run waits on it between passes.
  VEventDestroy(m_pEvent);
  m_pEvent = nullptr;
  CUDTInsideParam& param = CUDTInsideParam::GetInstance();
  param.RegisterSpeedStat(nullptr, CUDTInsideParam::kTotalRecv);
  param.RegisterSpeedStat(nullptr, CUDTInsideParam::kAudioRecv);
  param.RegisterSpeedStat(nullptr, CUDTInsideParam::kVideoRecv);
  {
    // UDTReceiveNetData tests these pointers under the same lock, so a packet already past its
    // stopped check finds either a live counter or null.
    VAutoLock lock(m_statLock);
    m_pTotalSpeed.reset();
    m_pAudioSpeed.reset();
    m_pVideoSpeed.reset();
  }
  m_dwAggTick = 0;
  m_dwE = m_dwR = m_dwG = 0;
  // Re-get requests switched off during one run are on again for the next.
  m_bReGetEnabled.store(true);
  RECV_LOG(kUDTLogInfo, "CAVGUdtRecv:: thread stop... ver %d",
           static_cast<int>(recvdetail::kRecvVersion));
}

void CAVGUdtRecv::Run() {
  while (!m_bStopped.load()) {
    // Read before the pass because the wait takes it as its origin: the 10 ms period includes the
    // time spent working.
    const std::int64_t passStart = platform::Clock::process().nowMs();
    RunPass();
    VEventTimedWaitFrom(m_pEvent, passStart, 10);
  }
  PrintStatInfo();
  ClearAll();
  RECV_LOG(kUDTLogInfo, "CAVGUdtRecv:: run stop...");
}

void CAVGUdtRecv::ClearAll() {
  // The queue and the widening map are shared with the network thread. Clearing the latter also
  // puts each stream's time base back to 0.
  VAutoLock lock(m_inputLock);
  m_incoming.clear();
  m_streams.clear();
  m_widen.clear();
  m_members.clear();
  m_dwMemberCount = 0;
  m_dwStreamCount.store(0);
  RECV_LOG(kUDTLogInfo, "CAVGUdtRecv:: Clear.");
}

// The steps share the stream and member maps without a lock, so they must stay on one thread.
// Input goes first so that packets queued since the last pass can take part in this pass's output,
// and publishing goes last so that readers get figures that include the whole pass.
void CAVGUdtRecv::RunPass() {
  if (!m_bFirstPassDone) {
    m_bFirstPassDone = true;
    m_dwFirstPassTick = GetTickCount();
  }
  InputStep();
  HandleSyncDiff();
  OutputStep();
  CheckTimeOutNew();
  StatisticsStep();
  PublishStats();
}

// ---------------------------------------------------------------------------------------------
// Parameters

void CAVGUdtRecv::UDTSetRecvParams(const tagUDTRecvParam& p) {
  // Filled under the lock and logged after it is released, so the four values printed belong to
  // this call even if another one follows at once.
  std::uint32_t inUse[4];
  {
    VAutoLock lock(m_paramLock);
    // Kept because Mode is replaced further down, while the OutDelay default depends on the mode
    // before the call. With wOutDelay 0, a first switch to low-delay mode still gets 500; sending
    // the same parameters again gets 100.
    const std::uint32_t prevMode = m_dwMode.load();
    // The maximum is settled before the delta is checked against it. A maximum of 800 sent with a
    // delta of 1000 is ignored, and the delta is then compared with the old maximum, which is 6000
    // by default, and accepted.
    if (p.wTimelineDeltaMax != 0 && p.wTimelineDeltaMax >= p.wTimelineDelta) {
      m_dwTimelineDeltaMax.store(p.wTimelineDeltaMax);
    }
    if (p.wFirstReGetTime != 0)
      m_dwFirstReGetTime.store(std::max<std::uint32_t>(200, p.wFirstReGetTime));
    // Zero keeps the current interval; other values have a floor, so 50 becomes 100.
    if (p.wRequestInterval != 0) {
      m_dwRequestInterval.store(std::max<std::uint32_t>(100, p.wRequestInterval));
    }
    if (p.wCalcTimer != 0) m_dwCalcTimer.store(p.wCalcTimer);
    if (p.wTimelineDelta != 0 && p.wTimelineDelta <= m_dwTimelineDeltaMax.load()) {
      // The exchange returns the old value, so bit 0 is raised only on a real change, not when the
      // server repeats itself. Mode does the same with bit 16.
      if (m_dwTimelineDelta.exchange(p.wTimelineDelta) != p.wTimelineDelta) m_dwChangeFlags |= 1;
    }
    m_dwOutDelay.store(p.wOutDelay != 0                         ? p.wOutDelay
                       : (prevMode & recvdetail::kModeLowDelay) ? 100
                                                                : 500);
    if (p.wMinDelay != 0) m_dwMinDelay.store(p.wMinDelay);
    if (m_dwMode.exchange(p.wMode) != p.wMode) m_dwChangeFlags |= 1U << 16;
    const bool low = (p.wMode & recvdetail::kModeLowDelay) != 0;
    // These five are stored as they come: here zero overwrites the old value instead of keeping
    // it.
    m_dwPushGopN.store(p.wPushGopN);
    m_dwMaxResendCnt.store(p.wMaxResendCnt);
    m_dwResendScanTime.store(p.wResendScanTime);
    m_dwResendTimeDelta.store(p.wResendTimeDelta);
    m_dwMinLossOfResend.store(p.wMinLossOfResend);
    // Two bytes share one field: 0x0503 means a first-request limit of 5 and a count of 3. All
    // bits set selects the defaults 0 and 2.
    if (p.wFirstReqLimitAndCntOfCtrl == 0xFFFF) {
      m_dwFirstReqLimit.store(0);
      m_dwCntOfCtrlReqTimeDelta.store(2);
    } else {
      m_dwFirstReqLimit.store(p.wFirstReqLimitAndCntOfCtrl >> 8);
      m_dwCntOfCtrlReqTimeDelta.store(p.wFirstReqLimitAndCntOfCtrl & 0xFF);
    }
    // Zero selects defaults by the new mode and sets the creep range with them; an explicit range
    // leaves the creep range as it was.
    if (p.wCalcTimelineChangeRange == 0) {
      m_dwCalcTimelineChangeRange.store(low ? 20 : 500);
      m_dwCreepRange.store(low ? 20 : 25);
    } else {
      m_dwCalcTimelineChangeRange.store(p.wCalcTimelineChangeRange);
    }
    m_dwCalcTimelineChangValue.store(p.wCalcTimelineChangValue != 0 ? p.wCalcTimelineChangValue
                                                                    : 1);
    m_dwBufExtBigDelta.store(p.wBufExtBigDelta != 0 ? p.wBufExtBigDelta : low ? 500 : 3000);
    m_dwBufExtSmallDelta.store(p.wBufExtSmallDelta != 0 ? p.wBufExtSmallDelta : low ? 10 : 500);
    m_dwBufJitterFactor.store(p.wBufJitterFactor != 0 ? p.wBufJitterFactor : 12);
    const std::uint32_t exWait =
        (static_cast<std::uint32_t>(p.wBufExWaitScaleFactor) << 16) | p.wBufExWaitLossFactor;
    // The defaults apply only when both halves are 0xFFFF. Otherwise a loss factor of 0 becomes
    // 100, while a scale factor of 0 is kept as 0.
    if (exWait == 0xFFFFFFFFU) {
      m_dwLossFactor.store(low ? 300 : 2000);
      m_dwScaleFactor.store(low ? 100 : 1000);
    } else {
      m_dwLossFactor.store(p.wBufExWaitLossFactor != 0 ? p.wBufExWaitLossFactor : 100);
      m_dwScaleFactor.store(p.wBufExWaitScaleFactor);
    }
    // High byte fast, low byte slow: 0x0C08 spells out the same 12 and 8 that the all-ones value
    // selects.
    if (p.wBufFastSlowFactor == 0xFFFF) {
      m_dwBufFastFactor.store(12);
      m_dwBufSlowFactor.store(8);
    } else {
      m_dwBufFastFactor.store(p.wBufFastSlowFactor >> 8);
      m_dwBufSlowFactor.store(p.wBufFastSlowFactor & 0xFF);
    }
    m_dwResetTimelineValue.store(p.wResetTimelineValue != 0 ? p.wResetTimelineValue
                                 : low                      ? 300
                                                            : 1000);
    // The FEC mode bit overrides whatever normal delay was sent.
    m_dwNormalDelay.store((p.wMode & recvdetail::kModeFec) != 0 ? 0 : p.wNormalDelay);
    inUse[0] = m_dwTimelineDeltaMax.load();
    inUse[1] = m_dwTimelineDelta.load();
    inUse[2] = m_dwMode.load();
    inUse[3] = m_dwOutDelay.load();
  }
  RECV_LOG(kUDTLogInfo,
           "UDTRSetRecvParams FirstReGetTime %u %u RequestInterval %u %u TimelineDeltaMax %u %u "
           "TimelineDelta %u %u RTT %d CalcTimer %u %u OutDelay %u %u MinDelay %u %u Mode %u %u "
           "PushGopN %u %u NormalDelay %uMaxResendCnt %d ResendScanTime %d ResendTimeDelta %d "
           "m_dwMinLossOfResend %d",
           m_dwFirstReGetTime.load(), unsigned{p.wFirstReGetTime}, m_dwRequestInterval.load(),
           unsigned{p.wRequestInterval}, inUse[0], unsigned{p.wTimelineDeltaMax}, inUse[1],
           unsigned{p.wTimelineDelta}, static_cast<int>(m_dwRTT.load()), m_dwCalcTimer.load(),
           unsigned{p.wCalcTimer}, inUse[3], unsigned{p.wOutDelay}, m_dwMinDelay.load(),
           unsigned{p.wMinDelay}, inUse[2], unsigned{p.wMode}, m_dwPushGopN.load(),
           unsigned{p.wPushGopN}, m_dwNormalDelay.load(), static_cast<int>(m_dwMaxResendCnt.load()),
           static_cast<int>(m_dwResendScanTime.load()),
           static_cast<int>(m_dwResendTimeDelta.load()),
           static_cast<int>(m_dwMinLossOfResend.load()));
  RECV_LOG(
      kUDTLogInfo,
      "UDTRSetRecvParams 2 FirstReqLimit %d CntOfCtrlReqTimeDelta %d CalcTimelineChangeRange "
      "%d CalcTimelineChangValue %d BufExtBigDelta %d BufExtSmallDelta %d BufJitterFactor %d "
      "BufExWaitFactor %d %d BufFastFactor %d BufSlowFactor %d ResetTimelineValue %d",
      static_cast<int>(m_dwFirstReqLimit.load()),
      static_cast<int>(m_dwCntOfCtrlReqTimeDelta.load()),
      static_cast<int>(m_dwCalcTimelineChangeRange.load()),
      static_cast<int>(m_dwCalcTimelineChangValue.load()),
      static_cast<int>(m_dwBufExtBigDelta.load()), static_cast<int>(m_dwBufExtSmallDelta.load()),
      static_cast<int>(m_dwBufJitterFactor.load()), static_cast<int>(m_dwLossFactor.load()),
      static_cast<int>(m_dwScaleFactor.load()), static_cast<int>(m_dwBufFastFactor.load()),
      static_cast<int>(m_dwBufSlowFactor.load()), static_cast<int>(m_dwResetTimelineValue.load()));
}

// Refits the request interval to the round trip, so that a packet is not asked for again before an
// answer could arrive. In normal mode an interval of 200 with an RTT of 250 rises to 300, and an
// interval of 400 with an RTT of 80 falls to 200. This replaces the interval from
// UDTSetRecvParams.
void CAVGUdtRecv::UDTSetRecvRTT(std::uint32_t rtt) {
  m_dwRTT.store(rtt);
  const bool low = (m_dwMode.load() & recvdetail::kModeLowDelay) != 0;
  const std::uint32_t interval = m_dwRequestInterval.load();
  if (interval < rtt + 50) {
    m_dwRequestInterval.store(rtt + 50);
  } else {
    m_dwRequestInterval.store(low ? rtt + 25 : std::max<std::uint32_t>(rtt + 50, 200));
  }
  // Outside low-delay mode the extra delay only grows: after 120, an RTT of 80 leaves it at 120.
  // The RTT's share is capped by the timeline maximum, and low-delay mode puts the value back to
  // 0.
  m_dwAddDelay.store(
      low ? 0 : std::max(m_dwAddDelay.load(), std::min(rtt, m_dwTimelineDeltaMax.load())));
  RECV_LOG(kUDTLogInfo, "SetRecvRTT dwRTT:%u m_dwUdtlossDataRequestInterval:%u m_dwAddDelay %u",
           rtt, m_dwRequestInterval.load(), m_dwAddDelay.load());
}

void CAVGUdtRecv::UDTEnableReGetPkg(bool enable) {
  // Logs only when the setting really changes.
  if (m_bReGetEnabled.exchange(enable) != enable) {
    RECV_LOG(kUDTLogInfo, "UDTR EnableReGetPkg bEnable[%d]", enable ? 1 : 0);
  }
}

void CAVGUdtRecv::SetRoomState(std::uint32_t state) {
  m_dwRoomState.store(state);
  RECV_LOG(kUDTLogInfo, "UDTR SetRoomState %d", static_cast<int>(state));
}

// Only records the request, since the streams belong to the receiver's thread. Members accumulate
// over several calls while the selector keeps just the latest value; a uin of 0 sets the selector
// without naming a member.
void CAVGUdtRecv::ClearRecvChn(std::uint64_t uin, std::uint32_t selector) {
  {
    VAutoLock lock(m_paramLock);
    m_dwClearSelector = selector;
    if (uin != 0) m_clearUins.push_back(uin);
  }
  RECV_LOG(kUDTLogInfo, "ClearRecvChn: uin %llu IsClearAll %d",
           static_cast<unsigned long long>(uin), selector == 255 ? 1 : 0);
}

void CAVGUdtRecv::GetRecvLossInfo(std::uint32_t* lossRate, std::uint32_t* expected,
                                  std::uint32_t* received, std::uint32_t* lossMode) {
  // Any pointer may be null. The counters are loaded one by one without a lock, so the four values
  // need not form one consistent set.
  if (lossRate) *lossRate = m_dwLossRate.load(std::memory_order_relaxed);
  if (expected) *expected = m_dwLossExpected.load(std::memory_order_relaxed);
  if (received) *received = m_dwLossReceived.load(std::memory_order_relaxed);
  if (lossMode) *lossMode = m_dwLossMode.load(std::memory_order_relaxed);
}

// Reports the packets and loss since the previous call and then starts a new period, so each
// reader takes the figures away from the next one.
void CAVGUdtRecv::GetDownPacketRecvInfo(std::uint32_t* totalOut, std::uint32_t* realOut,
                                        std::uint32_t* bytesOut, std::uint32_t* firstKeyFrame) {
  std::uint32_t total, real, rate = 0;
  bool logIt;
  {
    VAutoLock lock(m_statLock);
    real = m_dwDownPkts;
    // The first sequence is stored minus one. Starting at 101 and reaching 110 gives 110 - 100 =
    // 10 expected; with 8 received the rate is 2 x 10000 / 10 = 2000, or 20 %.
    total = m_dwDownHighest > m_dwDownFirst ? m_dwDownHighest - m_dwDownFirst : 0;
    // Duplicates, or packets older than the first one, can push the received count above the span.
    // Raising the total gives a loss of 0 instead of an unsigned wrap.
    if (total < real) total = real;
    if (bytesOut) *bytesOut = m_dwDownBytes;
    bool computed = false;
    // An empty period would divide by zero. It leaves m_dwDownLoss at its previous rate, while the
    // last-loss figure becomes 0.
    if (total >= real && total > 0) {
      rate = static_cast<std::uint32_t>((static_cast<std::uint64_t>(total - real) * 10000) / total);
      computed = true;
      m_dwDownLoss.store(rate);
      // Periods without loss stay out of the statistics, so the minimum is the smallest loss that
      // actually occurred.
      if (rate != 0) {
        m_dwDownMin = std::min(m_dwDownMin, rate);
        m_dwDownMax = std::max(m_dwDownMax, rate);
        m_dwDownSum += rate;
        ++m_dwDownCnt;
      }
    }
    m_dwDownLast = computed ? rate : 0;
    m_dwDownPkts = 0;
    m_dwDownBytes = 0;
    m_dwDownFirst = 0;
    m_dwDownHighest = 0;
    m_bDownHasFirst = false;
    logIt = total != real;
  }
  if (totalOut) *totalOut = total;
  if (realOut) *realOut = real;
  if (firstKeyFrame) *firstKeyFrame = m_dwFirstKeyFrameInfo.load(std::memory_order_relaxed);
  if (logIt) {
    RECV_LOG(kUDTLogInfo,
             "UDTR CalcDownLoss Total:%6u Real:%6u LossRate:%5u m_dwMinLossOfResend:%4u", total,
             real, rate, m_dwMinLossOfResend.load());
  }
}

void CAVGUdtRecv::GetRecvStatInfo(UDTRecvStatInfo* info) {
  if (info == nullptr) return;
  info->dwStreamNum = m_dwStreamCount.load(std::memory_order_relaxed);
  {
    VAutoLock lock(m_statLock);
    info->dwMaxDownLoss = m_dwDownMax;
    // Stays at 0xFFFFFFFF until a period with loss has been read through GetDownPacketRecvInfo.
    info->dwMinDownLoss = m_dwDownMin;
    info->dwLastDownLoss = m_dwDownLast;
  }
  info->dwChnClearCnt = m_dwChnClearCnt.load(std::memory_order_relaxed);
}

// Copies from the published snapshot and never from the live streams, so other threads may call
// it. When capacity is smaller than the stream count the remaining streams are dropped; the return
// value is the number written.
std::uint32_t CAVGUdtRecv::GetStreamStatInfo(UDTStreamStatInfo* items, std::uint32_t capacity) {
  if (items == nullptr || capacity == 0) return 0;
  VAutoLock lock(m_readLock);
  const std::uint32_t n =
      std::min<std::uint32_t>(capacity, static_cast<std::uint32_t>(m_statSnapshot.size()));
  std::copy_n(m_statSnapshot.begin(), n, items);
  return n;
}

// Builds the snapshot in a buffer that only the receiver's thread uses, so readers are held up for
// no longer than the swap.
void CAVGUdtRecv::PublishStats() {
  std::vector<UDTStreamStatInfo>& snapshot = m_statBuild;
  snapshot.clear();
  for (const auto& [key, s] : m_streams) {
    UDTStreamStatInfo i;
    i.ddwUin = key.first;
    i.dwSubType = key.second;
    i.dwRecvTimeElp = s.RecvTimeElp;
    i.dwFrmElp = s.FrmElp;
    i.dwFirstCanDec = s.FirstCanDec;
    i.dwCanDecodedTimeElp = s.CanDecodedTimeElp;
    i.dwConfMin = s.ConfMin;
    i.dwConfMax = s.ConfMax;
    i.dwRealMin = s.RealMin;
    i.dwRealMax = s.RealMax;
    // No samples yet means an average of 0 instead of a division by zero.
    i.dwRealAvg = s.RealAccCnt == 0 ? 0 : s.RealAccNum / s.RealAccCnt;
    i.dwSkipNum = s.SkipNum;
    i.dwStampErrCnt = s.StampErrCnt;
    i.dwTotalRecv = s.TotalRecv;
    i.dwTotalLoss = s.TotalLoss;
    i.dwTotalReqFail = s.TotalReqFail;
    snapshot.push_back(i);
  }
  m_dwStreamCount.store(static_cast<std::uint32_t>(m_streams.size()), std::memory_order_relaxed);
  VAutoLock lock(m_readLock);
  // The previous snapshot comes back as the next build buffer; its contents are cleared on the
  // next pass but its capacity is kept.
  m_statSnapshot.swap(snapshot);
}

void CAVGUdtRecv::SetSyncDiff(std::uint64_t uin, std::int32_t mainDiff, std::int32_t minDiff,
                              std::int32_t subDiff) {
  if ((m_dwMode.load() & recvdetail::kModeLowDelay) != 0) return;
  VAutoLock lock(m_syncLock);
  // The fourth difference, audio, is 0 on entry. The loop below drops the oldest records, so a
  // backlog never exceeds 20.
  m_syncList.push_back({uin, {mainDiff, minDiff, subDiff, 0}});
  while (m_syncList.size() > 20) m_syncList.pop_front();
}

void CAVGUdtRecv::SetRecvObject(std::uint64_t uin) {
  // One lock covers all three fields so that a reader cannot pair the new member with an old tick.
  VAutoLock lock(m_syncLock);
  m_ddwSyncUin = uin;
  m_dwSyncTick = GetTickCount();
  m_bSyncObject = true;
}

std::size_t CAVGUdtRecv::GetSyncQueueSizeForTesting() {
  VAutoLock lock(m_syncLock);
  return m_syncList.size();
}

bool CAVGUdtRecv::GetNewestSyncForTesting(std::uint64_t* uin, std::int32_t diffs[3]) {
  VAutoLock lock(m_syncLock);
  if (m_syncList.empty()) return false;
  *uin = m_syncList.back().uin;
  for (int i = 0; i < 3; ++i) diffs[i] = m_syncList.back().diff[i];
  return true;
}

// ---------------------------------------------------------------------------------------------
// Reception (network thread)

bool CAVGUdtRecv::UDTReceiveNetData(std::uint32_t senderSeq, std::uint64_t uin, std::uint32_t seq,
                                    std::uint16_t dataTime, std::uint8_t subType, IUDTRawData* data,
                                    std::uint32_t totalLen) {
  // A stopped receiver reports success and drops the packet without taking a reference to its
  // data.
  if (m_bStopped.load()) return true;
  std::uint32_t widened;
  Widen w;
  {
    VAutoLock lock(m_inputLock);
    Widen& e = m_widen[{uin, subType}];
    // Extends the 16-bit time per stream. After 65530 a time of 20 counts as a wrap: the base
    // becomes 65536 and the result 65556. The wrapped mark prevents a second step while old and
    // new times are still mixed, and it is cleared only once times reach the middle range, 10001
    // to 49999.
    if (e.wrapped == 0 && dataTime <= 9999 && e.last > 50000) {
      e.base += 65536;
      e.wrapped = 1;
    } else if (e.wrapped != 0 && dataTime >= 10001 && dataTime <= 49999) {
      e.wrapped = 0;
    }
    widened = e.base + dataTime;
    // A late packet from before the wrap must not use the new base: 65534 arriving after the step
    // stays 65534 instead of jumping a whole cycle ahead.
    if (dataTime > 50000 && e.wrapped != 0) widened -= 65536;
    e.last = dataTime;
    // Copied out because the map entry may not be read after the lock is released; the log line
    // below uses the copy.
    w = e;
    m_dwLastWidened = widened;
  }
  UDTMediaHead head;
  // Called with no lock held, as the callback runs foreign code. The null checks come first in the
  // condition, so a missing callback or packet counts as having no head.
  const bool hasHead =
      m_pCallback != nullptr && data != nullptr && m_pCallback->GetUDTRecvPkgInfo(data, &head) == 1;
  // Discards anything a failed call may have left in the head, so that the record gets default
  // values.
  if (!hasHead) head = UDTMediaHead{};
  {
    VAutoLock lock(m_statLock);
    if (!m_bDownHasFirst) {
      m_bDownHasFirst = true;
      // One less than the sequence, so that the first packet counts as expected too.
      m_dwDownFirst = seq - 1;
      m_dwDownHighest = seq;
    } else if (seq > m_dwDownHighest) {
      m_dwDownHighest = seq;
    }
    ++m_dwDownPkts;
    m_dwDownBytes += totalLen;
    // The counters can vanish between the stopped check above and this lock, since stopping frees
    // them under it.
    if (m_pTotalSpeed) m_pTotalSpeed->Add(totalLen);
    // A head subtype other than 1 is counted as video.
    if (head.cSubType == 1) {
      if (m_pAudioSpeed) m_pAudioSpeed->Add(totalLen);
    } else if (m_pVideoSpeed) {
      m_pVideoSpeed->Add(totalLen);
    }
  }
  PkgRecord rec;
  rec.dwSenderSeq = senderSeq;
  rec.dwTimeStamp = head.dwTimeStamp;
  rec.ddwUin = uin;
  rec.dwSeq = seq;
  // The record outlives this call in the queue and needs a reference of its own; data may be null
  // here.
  if (data != nullptr) data->AddRef();
  rec.data = VRefPtr<IUDTRawData>(data);
  rec.dwArrival = GetTickCount();
  rec.cSubType = subType;
  rec.cFrameType = head.cFrameType;
  // Other subtypes keep zeros in the frame and GOP fields, whatever the head says.
  if (recvdetail::RecvIsVideo(subType)) {
    rec.cGopIdx = head.cGopIdx;
    rec.cFrameIdx = head.cFrameIdx;
    rec.cPkgIdx = head.cPkgIdx;
    rec.cDataPkgs = head.cDataPkgs;
    rec.cFecPkgs = head.cFecPkgs;
  }
  // Scheduling data comes from the head's media stamp; the widened network time serves only the
  // log and the test read-out here.
  rec.dwTimeline = head.dwTimeStamp;
  RECV_LOG(kUDTLogVerbose,
           "ReceiveNetData: SubType %1d %1d seq %5d %5d FT %1d PkgIdx %2d TotalPkgCnt %2d fecN %2d "
           "FrmIdx %2d GopIdx %2d dataTS %u %5u METS %5u tsBase %u tsSwitch %1d Uin %llu",
           head.cSubType, subType, static_cast<int>(senderSeq), static_cast<int>(seq),
           head.cFrameType, head.cPkgIdx, head.cDataPkgs, head.cFecPkgs, head.cFrameIdx,
           head.cGopIdx, widened, unsigned{dataTime}, head.dwTimeStamp, w.base, w.wrapped,
           static_cast<unsigned long long>(uin));
  // The lock is taken a second time rather than held throughout, because the callback ran in
  // between. The queue order is therefore the order in which callers reach this point.
  VAutoLock lock(m_inputLock);
  m_incoming.push_back(std::move(rec));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Test read-outs

CAVGUdtRecv::ParamsView CAVGUdtRecv::GetParamsForTesting() {
  // Filled by position: a field added to ParamsView or moved there needs the same change here, and
  // since the types are all alike the compiler would not notice a swap.
  return {m_dwTimelineDeltaMax,
          m_dwFirstReGetTime,
          m_dwRequestInterval,
          m_dwCalcTimer,
          m_dwTimelineDelta,
          m_dwOutDelay,
          m_dwMinDelay,
          m_dwMode,
          m_dwPushGopN,
          m_dwMaxResendCnt,
          m_dwResendScanTime,
          m_dwResendTimeDelta,
          m_dwMinLossOfResend,
          m_dwFirstReqLimit,
          m_dwCntOfCtrlReqTimeDelta,
          m_dwCalcTimelineChangeRange,
          m_dwCalcTimelineChangValue,
          m_dwCreepRange,
          m_dwBufExtBigDelta,
          m_dwBufExtSmallDelta,
          m_dwBufJitterFactor,
          m_dwLossFactor,
          m_dwScaleFactor,
          m_dwBufFastFactor,
          m_dwBufSlowFactor,
          m_dwResetTimelineValue,
          m_dwNormalDelay,
          m_dwRTT,
          m_dwAddDelay};
}

CAVGUdtRecv::MemberView CAVGUdtRecv::GetMemberForTesting(std::uint64_t uin) {
  auto it = m_members.find(uin);
  if (it == m_members.end()) return MemberView{};
  // Also filled by position. The last value is computed by TargetDelay at the time of the call
  // instead of being read from the record.
  const MemberRecord& m = it->second;
  return {true,         m.TimelineOut, m.HighestStamp, m.TimelineMin, m.TimelineMax,
          m.ResetState, m.ExWait,      m.DownJitter,   m.FastFactor,  TargetDelay(m)};
}

CAVGUdtRecv::StreamView CAVGUdtRecv::GetStreamForTesting(std::uint64_t uin, std::uint8_t subType) {
  StreamView v{};
  auto it = m_streams.find({uin, subType});
  if (it == m_streams.end()) return v;
  const StreamRecord& s = it->second;
  v.present = true;
  v.pending = s.pending.size();
  v.released = s.released.size();
  v.SkipNum = s.SkipNum;
  v.TotalRecv = s.TotalRecv;
  v.TotalLoss = s.TotalLoss;
  v.TotalReqFail = s.TotalReqFail;
  v.FirstCanDec = s.FirstCanDec;
  v.LostCount = s.dwLostCount;
  v.releasedFlag = s.bReleased;
  v.TarSync = s.TarSync;
  v.Sync = s.Sync;
  // The vectors are filled in step, so one index refers to the same packet in each of them.
  for (auto at = s.pending.First(); at != PkgMap::kEnd; at = s.pending.Next(at)) {
    v.pendingSeqs.push_back(s.pending.SeqAt(at));
    v.pendingLostBefore.push_back(s.pending.At(at).cLostBefore);
    v.pendingFrameLost.push_back(s.pending.At(at).cFrameLost);
  }
  for (auto at = s.released.First(); at != PkgMap::kEnd; at = s.released.Next(at)) {
    v.releasedSeqs.push_back(s.released.SeqAt(at));
    v.releasedLostBefore.push_back(s.released.At(at).cLostBefore);
  }
  return v;
}

// The new receiver is returned stopped and belongs to the caller, who must Start it and later pass
// it to UDTDestroyRecv. Only a null out pointer makes this return false.
bool UDTCreateRecv(IUDTRecv** out, IUDTRecvEventCallBack* callback) {
  if (out == nullptr) return false;
  *out = new CAVGUdtRecv(callback);
  return true;
}

bool UDTDestroyRecv(IUDTRecv* recv) {
  if (recv == nullptr) return false;
  // A running receiver may be passed in, because its destructor calls Stop.
  delete recv;
  return true;
}

}  // namespace morvane::av::udtns
