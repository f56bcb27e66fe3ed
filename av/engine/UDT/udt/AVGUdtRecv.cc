#include "av/engine/UDT/udt/AVGUdtRecv.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdlib>

#include "av/engine/UDT/common/UDTBase.h"
#include "av/engine/UDT/udt/UDTInsideParam.h"
#include "platform/Clock.h"

namespace morvane::av::udtns {

namespace {

constexpr const char* kRecvTag = "AVGUdtRecv";
constexpr std::uint32_t kRecvVersion = 1951;
constexpr std::uint32_t kModeLowDelay = 1;
constexpr std::uint32_t kModeFec = 4;
constexpr std::uint32_t kModeDirectAudio = 8;

#define RECV_LOG(level, ...) UDT_LOG((level), kRecvTag, __VA_ARGS__)

bool RecvIsVideo(std::uint8_t subType) { return subType == 2 || subType == 3 || subType == 7; }

std::uint8_t RecvVideoBit(std::uint8_t subType) {
  return subType == 2 ? 1 : subType == 3 ? 2 : subType == 7 ? 4 : 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sequence statistics

void CAVGUdtRecv::SeqStat::Add(std::uint32_t q) {
  if (bFirst) {
    bFirst = false;
    base = q - 1;
    highest = 0;
  }
  std::uint32_t d = q - base;
  if (d >= 0xFFFFFF39U) return;  // just behind the base
  if (d > 2000) {
    Close();
    base = q - 1;
    d = 1;
  }
  if (d > highest + 1) {
    missing[highest + 1] = d - 1;
    highest = d;
  } else if (d == highest + 1) {
    highest = d;
  } else if (d < highest) {
    auto it = missing.upper_bound(d);
    if (it == missing.begin()) return;
    --it;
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
  lastGaps = static_cast<std::uint32_t>(missing.size());
  lastHighest = highest;
  lastCount = count;
  missing.clear();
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
  Stop();
  CUDTInsideParam::GetInstance().RegisterRecv(nullptr);
}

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
  param.RegisterSpeedStat(m_pTotalSpeed.get(), CUDTInsideParam::kTotalRecv);
  param.RegisterSpeedStat(m_pAudioSpeed.get(), CUDTInsideParam::kAudioRecv);
  param.RegisterSpeedStat(m_pVideoSpeed.get(), CUDTInsideParam::kVideoRecv);
}

void CAVGUdtRecv::Start() {
  if (!m_bStopped.load()) return;
  StartWithoutThreadForTesting();
  StartThread();
  RECV_LOG(kUDTLogInfo, "CAVGUdtRecv:: thread start... ver %d", static_cast<int>(kRecvVersion));
}

void CAVGUdtRecv::StopWithoutThreadForTesting() {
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
  if (!IsThreadRunning()) {
    StopWithoutThreadForTesting();
    return;
  }
  m_bStopped.store(true);
  VEventSet(m_pEvent);
  UDTSleep(200);
  StopThread();
  VEventDestroy(m_pEvent);
  m_pEvent = nullptr;
  CUDTInsideParam& param = CUDTInsideParam::GetInstance();
  param.RegisterSpeedStat(nullptr, CUDTInsideParam::kTotalRecv);
  param.RegisterSpeedStat(nullptr, CUDTInsideParam::kAudioRecv);
  param.RegisterSpeedStat(nullptr, CUDTInsideParam::kVideoRecv);
  {
    VAutoLock lock(m_statLock);
    m_pTotalSpeed.reset();
    m_pAudioSpeed.reset();
    m_pVideoSpeed.reset();
  }
  m_dwAggTick = 0;
  m_dwE = m_dwR = m_dwG = 0;
  m_bReGetEnabled.store(true);
  RECV_LOG(kUDTLogInfo, "CAVGUdtRecv:: thread stop... ver %d", static_cast<int>(kRecvVersion));
}

void CAVGUdtRecv::Run() {
  while (!m_bStopped.load()) {
    const std::int64_t passStart = platform::Clock::process().nowMs();
    RunPass();
    VEventTimedWaitFrom(m_pEvent, passStart, 10);
  }
  PrintStatInfo();
  ClearAll();
  RECV_LOG(kUDTLogInfo, "CAVGUdtRecv:: run stop...");
}

void CAVGUdtRecv::ClearAll() {
  VAutoLock lock(m_inputLock);
  m_incoming.clear();
  m_streams.clear();
  m_widen.clear();
  m_members.clear();
  m_dwMemberCount = 0;
  m_dwStreamCount.store(0);
  RECV_LOG(kUDTLogInfo, "CAVGUdtRecv:: Clear.");
}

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
  std::uint32_t inUse[4];
  {
    VAutoLock lock(m_paramLock);
    const std::uint32_t prevMode = m_dwMode.load();
    if (p.wTimelineDeltaMax != 0 && p.wTimelineDeltaMax >= p.wTimelineDelta) {
      m_dwTimelineDeltaMax.store(p.wTimelineDeltaMax);
    }
    if (p.wFirstReGetTime != 0) m_dwFirstReGetTime.store(std::max<std::uint32_t>(200, p.wFirstReGetTime));
    if (p.wRequestInterval != 0) {
      m_dwRequestInterval.store(std::max<std::uint32_t>(100, p.wRequestInterval));
    }
    if (p.wCalcTimer != 0) m_dwCalcTimer.store(p.wCalcTimer);
    if (p.wTimelineDelta != 0 && p.wTimelineDelta <= m_dwTimelineDeltaMax.load()) {
      if (m_dwTimelineDelta.exchange(p.wTimelineDelta) != p.wTimelineDelta) m_dwChangeFlags |= 1;
    }
    m_dwOutDelay.store(p.wOutDelay != 0 ? p.wOutDelay : (prevMode & kModeLowDelay) ? 100 : 500);
    if (p.wMinDelay != 0) m_dwMinDelay.store(p.wMinDelay);
    if (m_dwMode.exchange(p.wMode) != p.wMode) m_dwChangeFlags |= 1U << 16;
    const bool low = (p.wMode & kModeLowDelay) != 0;
    m_dwPushGopN.store(p.wPushGopN);
    m_dwMaxResendCnt.store(p.wMaxResendCnt);
    m_dwResendScanTime.store(p.wResendScanTime);
    m_dwResendTimeDelta.store(p.wResendTimeDelta);
    m_dwMinLossOfResend.store(p.wMinLossOfResend);
    if (p.wFirstReqLimitAndCntOfCtrl == 0xFFFF) {
      m_dwFirstReqLimit.store(0);
      m_dwCntOfCtrlReqTimeDelta.store(2);
    } else {
      m_dwFirstReqLimit.store(p.wFirstReqLimitAndCntOfCtrl >> 8);
      m_dwCntOfCtrlReqTimeDelta.store(p.wFirstReqLimitAndCntOfCtrl & 0xFF);
    }
    if (p.wCalcTimelineChangeRange == 0) {
      m_dwCalcTimelineChangeRange.store(low ? 20 : 500);
      m_dwCreepRange.store(low ? 20 : 25);
    } else {
      m_dwCalcTimelineChangeRange.store(p.wCalcTimelineChangeRange);
    }
    m_dwCalcTimelineChangValue.store(p.wCalcTimelineChangValue != 0 ? p.wCalcTimelineChangValue : 1);
    m_dwBufExtBigDelta.store(p.wBufExtBigDelta != 0 ? p.wBufExtBigDelta : low ? 500 : 3000);
    m_dwBufExtSmallDelta.store(p.wBufExtSmallDelta != 0 ? p.wBufExtSmallDelta : low ? 10 : 500);
    m_dwBufJitterFactor.store(p.wBufJitterFactor != 0 ? p.wBufJitterFactor : 12);
    const std::uint32_t exWait =
        (static_cast<std::uint32_t>(p.wBufExWaitScaleFactor) << 16) | p.wBufExWaitLossFactor;
    if (exWait == 0xFFFFFFFFU) {
      m_dwLossFactor.store(low ? 300 : 2000);
      m_dwScaleFactor.store(low ? 100 : 1000);
    } else {
      m_dwLossFactor.store(p.wBufExWaitLossFactor != 0 ? p.wBufExWaitLossFactor : 100);
      m_dwScaleFactor.store(p.wBufExWaitScaleFactor);
    }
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
    m_dwNormalDelay.store((p.wMode & kModeFec) != 0 ? 0 : p.wNormalDelay);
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
           unsigned{p.wPushGopN}, m_dwNormalDelay.load(),
           static_cast<int>(m_dwMaxResendCnt.load()), static_cast<int>(m_dwResendScanTime.load()),
           static_cast<int>(m_dwResendTimeDelta.load()),
           static_cast<int>(m_dwMinLossOfResend.load()));
  RECV_LOG(kUDTLogInfo,
           "UDTRSetRecvParams 2 FirstReqLimit %d CntOfCtrlReqTimeDelta %d CalcTimelineChangeRange "
           "%d CalcTimelineChangValue %d BufExtBigDelta %d BufExtSmallDelta %d BufJitterFactor %d "
           "BufExWaitFactor %d %d BufFastFactor %d BufSlowFactor %d ResetTimelineValue %d",
           static_cast<int>(m_dwFirstReqLimit.load()),
           static_cast<int>(m_dwCntOfCtrlReqTimeDelta.load()),
           static_cast<int>(m_dwCalcTimelineChangeRange.load()),
           static_cast<int>(m_dwCalcTimelineChangValue.load()),
           static_cast<int>(m_dwBufExtBigDelta.load()),
           static_cast<int>(m_dwBufExtSmallDelta.load()),
           static_cast<int>(m_dwBufJitterFactor.load()), static_cast<int>(m_dwLossFactor.load()),
           static_cast<int>(m_dwScaleFactor.load()), static_cast<int>(m_dwBufFastFactor.load()),
           static_cast<int>(m_dwBufSlowFactor.load()),
           static_cast<int>(m_dwResetTimelineValue.load()));
}

void CAVGUdtRecv::UDTSetRecvRTT(std::uint32_t rtt) {
  m_dwRTT.store(rtt);
  const bool low = (m_dwMode.load() & kModeLowDelay) != 0;
  const std::uint32_t interval = m_dwRequestInterval.load();
  if (interval < rtt + 50) {
    m_dwRequestInterval.store(rtt + 50);
  } else {
    m_dwRequestInterval.store(low ? rtt + 25 : std::max<std::uint32_t>(rtt + 50, 200));
  }
  m_dwAddDelay.store(low ? 0
                         : std::max(m_dwAddDelay.load(),
                                    std::min(rtt, m_dwTimelineDeltaMax.load())));
  RECV_LOG(kUDTLogInfo, "SetRecvRTT dwRTT:%u m_dwUdtlossDataRequestInterval:%u m_dwAddDelay %u",
           rtt, m_dwRequestInterval.load(), m_dwAddDelay.load());
}

void CAVGUdtRecv::UDTEnableReGetPkg(bool enable) {
  if (m_bReGetEnabled.exchange(enable) != enable) {
    RECV_LOG(kUDTLogInfo, "UDTR EnableReGetPkg bEnable[%d]", enable ? 1 : 0);
  }
}

void CAVGUdtRecv::SetRoomState(std::uint32_t state) {
  m_dwRoomState.store(state);
  RECV_LOG(kUDTLogInfo, "UDTR SetRoomState %d", static_cast<int>(state));
}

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
  if (lossRate) *lossRate = m_dwLossRate.load(std::memory_order_relaxed);
  if (expected) *expected = m_dwLossExpected.load(std::memory_order_relaxed);
  if (received) *received = m_dwLossReceived.load(std::memory_order_relaxed);
  if (lossMode) *lossMode = m_dwLossMode.load(std::memory_order_relaxed);
}

void CAVGUdtRecv::GetDownPacketRecvInfo(std::uint32_t* totalOut, std::uint32_t* realOut,
                                        std::uint32_t* bytesOut, std::uint32_t* firstKeyFrame) {
  std::uint32_t total, real, rate = 0;
  bool logIt;
  {
    VAutoLock lock(m_statLock);
    real = m_dwDownPkts;
    total = m_dwDownHighest > m_dwDownFirst ? m_dwDownHighest - m_dwDownFirst : 0;
    if (total < real) total = real;
    if (bytesOut) *bytesOut = m_dwDownBytes;
    bool computed = false;
    if (total >= real && total > 0) {
      rate = static_cast<std::uint32_t>((static_cast<std::uint64_t>(total - real) * 10000) / total);
      computed = true;
      m_dwDownLoss.store(rate);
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
    RECV_LOG(kUDTLogInfo, "UDTR CalcDownLoss Total:%6u Real:%6u LossRate:%5u m_dwMinLossOfResend:%4u",
             total, real, rate, m_dwMinLossOfResend.load());
  }
}

void CAVGUdtRecv::GetRecvStatInfo(UDTRecvStatInfo* info) {
  if (info == nullptr) return;
  info->dwStreamNum = m_dwStreamCount.load(std::memory_order_relaxed);
  {
    VAutoLock lock(m_statLock);
    info->dwMaxDownLoss = m_dwDownMax;
    info->dwMinDownLoss = m_dwDownMin;
    info->dwLastDownLoss = m_dwDownLast;
  }
  info->dwChnClearCnt = m_dwChnClearCnt.load(std::memory_order_relaxed);
}

std::uint32_t CAVGUdtRecv::GetStreamStatInfo(UDTStreamStatInfo* items, std::uint32_t capacity) {
  if (items == nullptr || capacity == 0) return 0;
  VAutoLock lock(m_readLock);
  const std::uint32_t n =
      std::min<std::uint32_t>(capacity, static_cast<std::uint32_t>(m_statSnapshot.size()));
  std::copy_n(m_statSnapshot.begin(), n, items);
  return n;
}

void CAVGUdtRecv::PublishStats() {
  std::vector<UDTStreamStatInfo> snapshot;
  snapshot.reserve(m_streams.size());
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
  m_statSnapshot.swap(snapshot);
}

void CAVGUdtRecv::SetSyncDiff(std::uint64_t uin, std::int32_t mainDiff, std::int32_t minDiff,
                              std::int32_t subDiff) {
  if ((m_dwMode.load() & kModeLowDelay) != 0) return;
  VAutoLock lock(m_syncLock);
  m_syncList.push_back({uin, {mainDiff, minDiff, subDiff, 0}});
  while (m_syncList.size() > 20) m_syncList.pop_front();
}

void CAVGUdtRecv::SetRecvObject(std::uint64_t uin) {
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
                                    std::uint16_t dataTime, std::uint8_t subType,
                                    IUDTRawData* data, std::uint32_t totalLen) {
  if (m_bStopped.load()) return true;
  std::uint32_t widened;
  Widen w;
  {
    VAutoLock lock(m_inputLock);
    Widen& e = m_widen[{uin, subType}];
    if (e.wrapped == 0 && dataTime <= 9999 && e.last > 50000) {
      e.base += 65536;
      e.wrapped = 1;
    } else if (e.wrapped != 0 && dataTime >= 10001 && dataTime <= 49999) {
      e.wrapped = 0;
    }
    widened = e.base + dataTime;
    if (dataTime > 50000 && e.wrapped != 0) widened -= 65536;
    e.last = dataTime;
    w = e;
    m_dwLastWidened = widened;
  }
  UDTMediaHead head;
  const bool hasHead = m_pCallback != nullptr && data != nullptr &&
                       m_pCallback->GetUDTRecvPkgInfo(data, &head) == 1;
  if (!hasHead) head = UDTMediaHead{};
  {
    VAutoLock lock(m_statLock);
    if (!m_bDownHasFirst) {
      m_bDownHasFirst = true;
      m_dwDownFirst = seq - 1;
      m_dwDownHighest = seq;
    } else if (seq > m_dwDownHighest) {
      m_dwDownHighest = seq;
    }
    ++m_dwDownPkts;
    m_dwDownBytes += totalLen;
    if (m_pTotalSpeed) m_pTotalSpeed->Add(totalLen);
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
  if (data != nullptr) data->AddRef();
  rec.data = VRefPtr<IUDTRawData>(data);
  rec.dwArrival = GetTickCount();
  rec.cSubType = subType;
  rec.cFrameType = head.cFrameType;
  if (RecvIsVideo(subType)) {
    rec.cGopIdx = head.cGopIdx;
    rec.cFrameIdx = head.cFrameIdx;
    rec.cPkgIdx = head.cPkgIdx;
    rec.cDataPkgs = head.cDataPkgs;
    rec.cFecPkgs = head.cFecPkgs;
  }
  rec.dwTimeline = head.dwTimeStamp;
  RECV_LOG(kUDTLogVerbose,
           "ReceiveNetData: SubType %1d %1d seq %5d %5d FT %1d PkgIdx %2d TotalPkgCnt %2d fecN %2d "
           "FrmIdx %2d GopIdx %2d dataTS %u %5u METS %5u tsBase %u tsSwitch %1d Uin %llu",
           head.cSubType, subType, static_cast<int>(senderSeq), static_cast<int>(seq),
           head.cFrameType, head.cPkgIdx, head.cDataPkgs, head.cFecPkgs, head.cFrameIdx,
           head.cGopIdx, widened, unsigned{dataTime}, head.dwTimeStamp, w.base, w.wrapped,
           static_cast<unsigned long long>(uin));
  VAutoLock lock(m_inputLock);
  m_incoming.push_back(std::move(rec));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Input step (receiver thread)

void CAVGUdtRecv::InputStep() {
  std::list<PkgRecord> taken;
  {
    VAutoLock lock(m_inputLock);
    taken.swap(m_incoming);
  }
  {
    VAutoLock lock(m_paramLock);
    if ((m_dwChangeFlags & 1) != 0) {
      for (auto& [key, s] : m_streams) s.ConfMin = m_dwTimelineDelta.load();
      m_dwChangeFlags &= ~1U;
    }
  }
  for (PkgRecord& rec : taken) OnDataHandle(rec);
  for (auto& [key, s] : m_streams) {
    if (RecvIsVideo(key.second)) {
      CalcVidLostInfo(s);
    } else if (key.second == 1) {
      CalcAudPreLost(s.pending);
      CalcAudPreLost(s.released);
    }
  }
  UdtModeProcessNew();
  std::uint32_t selector;
  std::vector<std::uint64_t> uins;
  {
    VAutoLock lock(m_paramLock);
    selector = m_dwClearSelector;
    uins.swap(m_clearUins);
    m_dwClearSelector = 0;
  }
  if (selector != 0) ClearChnParam(selector, uins);
}

void CAVGUdtRecv::UdtModeProcessNew() {
  std::uint32_t mode;
  {
    VAutoLock lock(m_paramLock);
    m_dwChangeFlags &= ~(1U << 16);
    mode = m_dwMode.load();
  }
  if ((mode & (kModeLowDelay | kModeFec)) == 0) return;
  const std::uint32_t maxDelta = m_dwTimelineDeltaMax.load();
  for (auto& [uin, m] : m_members) {
    if (m.TimelineOut != 0 && m.HighestStamp > m.TimelineOut &&
        m.HighestStamp - m.TimelineOut > maxDelta) {
      const std::uint32_t old = m.TimelineOut;
      m.TimelineOut = m.HighestStamp - maxDelta;
      RECV_LOG(kUDTLogInfo, "UdtModeProcessNew TimelineOut Init Old:%u,New:%u", old, m.TimelineOut);
    }
  }
}

void CAVGUdtRecv::OnDataHandle(PkgRecord& rec) {
  const std::uint32_t mode = m_dwMode.load();
  if ((mode & kModeDirectAudio) != 0 && rec.cSubType == 1) {
    SendAudioPkgDirectly(rec);
    return;
  }
  const std::uint32_t now = GetTickCount();
  const StreamKey key{rec.ddwUin, rec.cSubType};
  auto sit = m_streams.find(key);
  if (sit == m_streams.end()) {
    auto lower = m_streams.lower_bound({rec.ddwUin, 0});
    if (lower == m_streams.end() || lower->first.first != rec.ddwUin) ++m_dwMemberCount;
    sit = m_streams.emplace(key, StreamRecord{}).first;
    sit->second.dwStart = now;
    sit->second.ConfMin = m_dwTimelineDelta.load();
    sit->second.ConfMax = m_dwTimelineDeltaMax.load();
  }
  StreamRecord& s = sit->second;
  MemberRecord& m = m_members[rec.ddwUin];
  if (RecvIsVideo(rec.cSubType)) {
    m.VideoBits |= RecvVideoBit(rec.cSubType);
    CalcVidGopInfo(s, m, rec);
  }
  const bool detail = m_bFirstPktsDetail || (s.dwDetailFlags & 1) != 0;
  s.dwDetailFlags &= ~1U;
  RECV_LOG(detail ? kUDTLogInfo : kUDTLogVerbose,
           "OnDataHandle: SubType %1d seq %5d %5d FT %1d PkgIdx %2d TotalPkgCnt %2d fecN %2d "
           "FrmIdx %2d GopIdx %2d dataTS %u AudPlayDelay %u RTS %u Uin %llu",
           rec.cSubType, static_cast<int>(rec.dwSenderSeq), static_cast<int>(rec.dwSeq),
           rec.cFrameType, rec.cPkgIdx, rec.cDataPkgs, rec.cFecPkgs, rec.cFrameIdx, rec.cGopIdx,
           rec.dwTimeStamp, s.dwAudDelay, s.dwRTS, static_cast<unsigned long long>(rec.ddwUin));
  if (!s.bCheck1500Done && now - s.dwStart >= 1501) {
    s.bCheck1500Done = true;
    std::uint32_t expected = 0;
    if (m_dwRoomState.compare_exchange_strong(expected, 3)) {
      RECV_LOG(kUDTLogError,
               "m_dwRoomLogicState didn't set to be true for a long time(2.5s)! force to be true.");
    }
    if (m.ResetState == 0 && m.VideoBits != 0) {
      RECV_LOG(kUDTLogInfo, "TimelineMinReset: old-dwVidResetTimelineMin %1d",
               static_cast<int>(m.ResetState));
      m.ResetState = 1;
    }
    m_bFirstPktsDetail = false;
  }
  if (rec.dwSeq > m.HighestSeq) m.HighestSeq = rec.dwSeq;
  if (s.dwLastAudioTick != 0 && now - s.dwLastAudioTick >= 2000) {
    RECV_LOG(kUDTLogInfo,
             "UDTR OnDataHandle Reset dwCurPlayDelay=%u To %u due to long time no audiodata "
             "coming CurRecvTime:%u LastRecvTime:%u Delta:%u RTS:%u",
             s.dwAudDelay, 120U, now, s.dwLastAudioTick, now - s.dwLastAudioTick, s.dwRTS);
    s.dwAudDelay = 120;
  }
  if (rec.cSubType == 1) s.dwLastAudioTick = now;
  s.dwLastRecv = now;
  ++s.TotalRecv;

  // Paused application: after a long stop of the clock the queued data is already past.
  const std::uint32_t gap = now - m.LastClockTick;
  if (m.LastClockTick != 0 && m.TimelineOut != 0 && (m.bPaused || gap > 1000) &&
      gap <= 999999999U && rec.dwTimeline < m.TimelineOut + gap) {
    m.bPaused = true;
    s.pending.clear();
    s.released.clear();
    RECV_LOG(kUDTLogInfo, "Skip dataPacket because the data is past and app is paused");
    return;
  }
  m.bPaused = false;

  const std::uint32_t keep = std::max<std::uint32_t>(6000, m_dwTimelineDeltaMax.load());
  for (auto it = s.recent.begin(); it != s.recent.end();) {
    if (now - it->second < keep) break;
    it = s.recent.erase(it);
  }
  const bool recentHit = s.recent.count(rec.dwSenderSeq) != 0;
  if (!recentHit) {
    bool late = false;
    if (s.reqMap.MarkAnswered(rec.dwSenderSeq, rec.dwSeq, &late)) {
      RECV_LOG(kUDTLogInfo, "recv_request_pkg: subtype %1d seq %5d %5d Uin %llu", rec.cSubType,
               static_cast<int>(rec.dwSenderSeq), static_cast<int>(rec.dwSeq),
               static_cast<unsigned long long>(rec.ddwUin));
    }
    CalcTimelineMaxMin(rec, late);
  }
  if (!recentHit && s.pending.count(rec.dwSenderSeq) == 0) {
    const std::uint32_t stamp = rec.dwTimeline;
    const std::uint32_t senderSeq = rec.dwSenderSeq;
    s.pending.emplace(senderSeq, rec);
    s.recent[senderSeq] = now;
    if (m.TimelineOut >= stamp + 2000 && rec.cSubType != 0 && rec.cSubType != 7) {
      ++s.SkipNum;
      if (s.SkipNum >= 5) {
        const std::uint32_t old = m.TimelineOut;
        m.TimelineOut = s.pending.begin()->second.dwTimeline;
        m.ResetState = 0;
        m.HighestStamp = stamp;
        s.dwStart = now;
        s.bCheck1500Done = false;
        s.SkipNum = 0;
        RECV_LOG(kUDTLogError,
                 "Server Push Early Packet Make TimelineOut From %u Back to %u diff %d "
                 "pkgListSize %d Seq %d",
                 old, m.TimelineOut, static_cast<int>(old - m.TimelineOut),
                 static_cast<int>(s.pending.size()), static_cast<int>(senderSeq));
      }
      RECV_LOG(kUDTLogDebug,
               "skippkg, subtype %d seq %d skipNum %d METimeStamp %u timelineOut %u datalen %d "
               "pkgListSize %d",
               rec.cSubType, static_cast<int>(senderSeq), static_cast<int>(s.SkipNum), stamp,
               m.TimelineOut, static_cast<int>(DataAhead(m)), static_cast<int>(s.pending.size()));
    } else {
      s.SkipNum = 0;
    }
    return;
  }
  RECV_LOG(kUDTLogInfo,
           "Pkg is duplicated: SubType %1u SendSeq %5u %5u Duplicate %1d TimeStamp %u TLMin %u gI "
           "%2d fI %2d pI %2d ft %1d GopC %2d Uin %llu",
           unsigned{rec.cSubType}, rec.dwSenderSeq, rec.dwSeq, recentHit ? 1 : 0, rec.dwTimeStamp,
           m.TimelineMin, rec.cGopIdx, rec.cFrameIdx, rec.cPkgIdx, rec.cFrameType,
           static_cast<int>(s.dwGopCnt), static_cast<unsigned long long>(rec.ddwUin));
}

void CAVGUdtRecv::CalcVidLostInfo(StreamRecord& s) {
  auto& pkgs = s.pending;
  if (pkgs.empty()) return;
  auto first = pkgs.begin();
  {
    PkgRecord& r = first->second;
    if (r.cPkgIdx >= r.cDataPkgs + r.cFecPkgs) {
      RECV_LOG(kUDTLogDebug, "Pkg num error 1, seq %d p_pkg %d p_fec %d p_pkgidx %d ft %1d fidx %3d gidx %3d",
               static_cast<int>(r.dwSenderSeq), r.cDataPkgs, r.cFecPkgs, r.cPkgIdx, r.cFrameType,
               r.cFrameIdx, r.cGopIdx);
      return;
    }
  }
  for (auto& [seq, r] : pkgs) {
    const int left = r.cDataPkgs + r.cFecPkgs - r.cPkgIdx - 1;
    r.wPkgLeft = static_cast<std::uint16_t>(left < 0 ? 0 : left);
  }
  const std::uint32_t mode = m_dwMode.load();
  PkgRecord& r0 = first->second;
  auto second = std::next(first);
  if (second != pkgs.end() && second->second.cLostBefore != 0) {
    const std::uint32_t l = second->second.cLostBefore;
    const std::uint32_t between = second->first - r0.dwSenderSeq - 1;
    if (between < l && r0.cCounted == 0) {
      const std::uint32_t lb = l - (second->first - r0.dwSenderSeq);
      r0.cLostBefore = static_cast<std::uint8_t>(std::min<std::uint32_t>(lb, 255));
      r0.cFrameLost = static_cast<std::uint8_t>(std::min<std::uint32_t>(r0.cPkgIdx, r0.cLostBefore));
    }
    r0.cCounted = 1;
  } else if (s.dwLastOutSeq != 0xFFFFFFFF && s.dwLastOutSeq < r0.dwSenderSeq && r0.cCounted == 0) {
    const std::uint32_t lb = r0.dwSenderSeq - s.dwLastOutSeq - 1;
    r0.cLostBefore = static_cast<std::uint8_t>(std::min<std::uint32_t>(lb, 255));
    r0.cFrameLost = static_cast<std::uint8_t>(std::min<std::uint32_t>(r0.cPkgIdx, r0.cLostBefore));
    r0.cCounted = 1;
    RECV_LOG(kUDTLogDebug, "queue first pkg lost %d, preSeq %d OutSeq %d, gidx %d fidx %d pidx %d PrePkgIdxLeft %d FrmLostNum %d pkglistsize %d",
             r0.cLostBefore, static_cast<int>(r0.dwSenderSeq), static_cast<int>(s.dwLastOutSeq),
             r0.cGopIdx, r0.cFrameIdx, r0.cPkgIdx, r0.wPkgLeft, r0.cFrameLost,
             static_cast<int>(pkgs.size()));
  }
  std::vector<UDTReqEntry> immediate;
  PkgRecord* prev = &r0;
  for (auto it = second; it != pkgs.end(); ++it) {
    PkgRecord& r = it->second;
    if (r.cPkgIdx >= r.cDataPkgs + r.cFecPkgs) {
      RECV_LOG(kUDTLogDebug, "Pkg num error 2, seq %d p_pkg %d p_fec %d p_pkgidx %d ft %1d fidx %3d gidx %3d",
               static_cast<int>(r.dwSenderSeq), r.cDataPkgs, r.cFecPkgs, r.cPkgIdx, r.cFrameType,
               r.cFrameIdx, r.cGopIdx);
      continue;
    }
    const std::uint32_t d = r.dwSenderSeq - prev->dwSenderSeq;
    if (d == 0 || d > 0x7FFF) {
      RECV_LOG(kUDTLogInfo, "Err! pkg is out of order: subType %1d preSeq %5d nextSeq %5d ft %1d gIdx %2d fIdx %2d pIdx %2d Uin %llu",
               r.cSubType, static_cast<int>(prev->dwSenderSeq), static_cast<int>(r.dwSenderSeq),
               r.cFrameType, r.cGopIdx, r.cFrameIdx, r.cPkgIdx,
               static_cast<unsigned long long>(r.ddwUin));
      prev = &r;
      continue;
    }
    const std::uint32_t f = d - 1;
    const bool sameFrame = r.cFrameIdx == prev->cFrameIdx && r.cGopIdx == prev->cGopIdx;
    std::uint32_t c;
    if (f == 0 || sameFrame) {
      c = std::min<std::uint32_t>(f, 255);
    } else if (prev->wPkgLeft > 0 || s.dwGopCnt > m_dwPushGopN.load()) {
      if (f > 100) {
        RECV_LOG(kUDTLogInfo, "Lost %3d is bigger than 100, curSeq %5d preSeq %5d preGIdx %2d preFIdx %2d curGIdx %2d curFIdx %2d",
                 static_cast<int>(f), static_cast<int>(r.dwSenderSeq),
                 static_cast<int>(prev->dwSenderSeq), prev->cGopIdx, prev->cFrameIdx, r.cGopIdx,
                 r.cFrameIdx);
      }
      c = std::min<std::uint32_t>(f, 100);
    } else {
      c = r.cPkgIdx;
    }
    if (r.cFrameType == 1 || r.cFrameType == 2) {
      if (s.dwFirstKeyState == 0) s.dwFirstKeyState = 1;
    } else if (s.dwFirstKeyState == 1) {
      s.dwFirstKeyState = 2;
    }
    std::uint32_t n;
    if (r.cCounted != 0) {
      n = (s.dwFirstKeyState != 1 && r.cLostBefore != 0) ? c : 0;
    } else {
      n = s.dwFirstKeyState == 1 ? 0 : c;
    }
    r.cLostBefore = static_cast<std::uint8_t>(n);
    r.cFrameLost = static_cast<std::uint8_t>(
        sameFrame ? std::min<std::uint32_t>(prev->cFrameLost + n, 255) : r.cPkgIdx);
    r.cCounted = 1;
    if (n > 0 && r.wReqCount == 0 && r.cFrameType == 0 && (mode & kModeFec) == 0) {
      for (std::uint32_t i = 1; i <= n; ++i) {
        immediate.push_back({r.ddwUin, r.cSubType, r.dwSenderSeq - i, 0});
      }
      r.wReqCount = 1;
    } else if (r.cFrameType != 0 && !immediate.empty()) {
      RECV_LOG(kUDTLogInfo, "req_lost: gidx %d fidx %d ft %d size %d", r.cGopIdx, r.cFrameIdx,
               r.cFrameType, static_cast<int>(immediate.size()));
      SendRequests(immediate);
    }
    prev = &r;
  }
  if (!immediate.empty()) SendRequests(immediate);
}

void CAVGUdtRecv::CalcAudPreLost(std::map<std::uint32_t, PkgRecord>& pkgs) {
  if (pkgs.size() < 2) return;
  auto first = pkgs.begin();
  auto second = std::next(first);
  if (first->second.cCounted == 0 &&
      second->second.cLostBefore > second->first - first->first - 1) {
    first->second.cLostBefore = static_cast<std::uint8_t>(
        second->second.cLostBefore - (second->first - first->first));
    first->second.cFrameLost = 0;
  }
  first->second.cCounted = 1;
  PkgRecord* prev = &first->second;
  for (auto it = second; it != pkgs.end(); ++it) {
    PkgRecord& r = it->second;
    const std::uint32_t d = r.dwSenderSeq - prev->dwSenderSeq;
    if (d == 0 || d > 0x7FFF) {
      RECV_LOG(kUDTLogInfo, "Err! pkg is out of order: subType %1d preSeq %5d nextSeq %5dUin %llu",
               r.cSubType, static_cast<int>(prev->dwSenderSeq), static_cast<int>(r.dwSenderSeq),
               static_cast<unsigned long long>(r.ddwUin));
    } else if (!(r.cCounted != 0 && r.cLostBefore == 0)) {
      // The count is one byte: a longer gap saturates instead of wrapping.
      r.cLostBefore = static_cast<std::uint8_t>(std::min<std::uint32_t>(d - 1, 255));
      r.cFrameLost = 0;
      r.cCounted = 1;
    }
    prev = &r;
  }
}

void CAVGUdtRecv::CalcTimelineMaxMin(PkgRecord& rec, bool late) {
  MemberRecord& m = m_members[rec.ddwUin];
  const std::uint32_t now = GetTickCount();
  const std::uint32_t c = now + 0x80000000U - rec.dwTimeStamp;
  const std::uint32_t changeValue = m_dwCalcTimelineChangValue.load();
  const std::uint32_t changeRange = m_dwCalcTimelineChangeRange.load();
  const std::uint32_t creep = m_dwCreepRange.load();
  if (c < m.TimelineMin) {
    m.TimelineMin = c;
  } else if (c > m.TimelineMin + changeRange) {
    m.TimelineMin += changeValue;
  }
  if (!late) {
    if (c < m.DownMin) {
      m.DownMin = c;
    } else if (c > m.DownMin + creep) {
      m.DownMin += changeValue;
    }
  }
  if (m.ResetState == 1) {
    const std::uint32_t oldMax = m.TimelineMax;
    m.TimelineMax = c > m.TimelineMin ? c : m.TimelineMin + m_dwResetTimelineValue.load();
    RECV_LOG(kUDTLogError, "Reset_TimelineMax: subtype %1d seq %5d %5d oldmin %u oldmax %u dwTimeLine %u delta %d",
             rec.cSubType, static_cast<int>(rec.dwSenderSeq), static_cast<int>(rec.dwSeq),
             m.TimelineMin, oldMax, c, static_cast<int>(m.TimelineMax - m.TimelineMin));
    m.DownMax = m.DownMin + 100;
    m.ResetState = 2;
  }
  if (m.SubMax == 0) m.SubMax = c;
  if (m.MaxCandidate == 0) m.MaxCandidate = c;
  if (c > m.TimelineMax) {
    if (m.MaxCandidate < c) {
      const std::uint32_t oldCandidate = m.MaxCandidate;
      m.SubMax = oldCandidate;
      m.MaxCandidate = c;
      const std::uint32_t diff = c - oldCandidate;
      const float half = static_cast<float>(m.TimelineMax - m.TimelineMin) * 0.5F;
      if (diff > 1000 && static_cast<float>(diff) > std::max(1000.0F, half)) {
        m.TimelineMax = oldCandidate;
        RECV_LOG(kUDTLogInfo, "UpdateTimelineMax subtype:%u Uin:%llu maybeBigValue subMax:%u Max:%u MaxAdd:%u curBigThresh:%u  curTraget:%u  ",
                 unsigned{rec.cSubType}, static_cast<unsigned long long>(rec.ddwUin), m.SubMax,
                 c, diff, static_cast<unsigned>(std::max(1000.0F, half)), m.TimelineMax);
      } else {
        m.TimelineMax = c;
      }
      m.LastMaxUpdate = now;
    } else {
      if (m.SubMax < c) m.SubMax = c;
      m.TimelineMax = c;
    }
    if (m.LastMaxUpdate == 0) {
      m.LastMaxUpdate = now;
    } else if (now - m.LastMaxUpdate >= 5000) {
      m.LastMaxUpdate = now;
      m.LastMaxReset = now;
      m.MaxCandidate = m.TimelineMax;
      m.SubMax = m.TimelineMax;
    }
  } else if (c + changeRange < m.TimelineMax) {
    m.TimelineMax -= changeValue;
  }
  if (!late) {
    if (c > m.DownMax) {
      m.DownMax = c;
    } else if (c + creep < m.DownMax) {
      m.DownMax -= changeValue;
    }
  }
  if (rec.dwTimeline > m.HighestStamp) m.HighestStamp = rec.dwTimeline;
}

void CAVGUdtRecv::CalcVidGopInfo(StreamRecord& s, MemberRecord& m, PkgRecord& rec) {
  const std::uint32_t now = GetTickCount();
  const std::uint32_t seq = rec.dwSenderSeq;
  if (s.dwGopLastSeq == 0xFFFFFFFF) {
    s.dwGopLastSeq = seq;
    s.dwLastGop = rec.cGopIdx;
    if (rec.cFrameType == 0) {
      s.dwGopCnt = 1;
      s.RecvTimeElp = now - s.dwStart;
      RECV_LOG(kUDTLogInfo, "FirstIFrmRecv: time %d cur %d chn_start %d",
               static_cast<int>(s.RecvTimeElp), static_cast<int>(now),
               static_cast<int>(m_dwStartTick));
    } else {
      RECV_LOG(kUDTLogInfo, "First pkg isn't I frame, ft %1d gIdx %2d fIdx %2d pIdx %2d seq %5d",
               rec.cFrameType, rec.cGopIdx, rec.cFrameIdx, rec.cPkgIdx, static_cast<int>(seq));
    }
  } else if (seq != s.dwGopLastSeq && seq - s.dwGopLastSeq <= 0x7FFF) {
    if (rec.cGopIdx != s.dwLastGop) {
      const std::uint32_t before = s.dwGopCnt++;
      m_bFirstPktsDetail = false;
      if (before == m_dwPushGopN.load() && m.ResetState == 0) {
        RECV_LOG(kUDTLogInfo, "TimelineMinReset: old-dwVidResetTimelineMin %1d, GopCnt %1d",
                 static_cast<int>(m.ResetState), static_cast<int>(before));
        m.ResetState = 1;
      }
    }
    s.dwGopLastSeq = seq;
    s.dwLastGop = rec.cGopIdx;
  } else if (rec.cFrameType == 0 && s.dwGopCnt == 0) {
    s.dwGopCnt = 1;
    s.RecvTimeElp = now - s.dwStart;
    RECV_LOG(kUDTLogInfo, "FirstIFrmRecv: out of order, time %d cur %d chn_start %d",
             static_cast<int>(s.RecvTimeElp), static_cast<int>(now),
             static_cast<int>(m_dwStartTick));
  }
  if (rec.cPkgIdx + 1 == rec.cDataPkgs) {
    rec.cLastOfFrame = 1;
    if (rec.cFrameType == 0 && !s.bRecvIFrameLogged) {
      s.bRecvIFrameLogged = true;
      RECV_LOG(kUDTLogInfo, "Recv I Frame!");
    }
  }
}

void CAVGUdtRecv::RemoveStream(std::map<StreamKey, StreamRecord>::iterator it) {
  const std::uint64_t uin = it->first.first;
  const std::uint8_t subType = it->first.second;
  m_streams.erase(it);
  m_dwChnClearCnt.fetch_add(1, std::memory_order_relaxed);
  RECV_LOG(kUDTLogError, "OnUDTRecvNoPacket UIN:%llu subType %2d",
           static_cast<unsigned long long>(uin), subType);
  if (m_pCallback != nullptr) m_pCallback->OnUDTRecvNoPacket(uin, subType);
  auto lower = m_streams.lower_bound({uin, 0});
  if (lower == m_streams.end() || lower->first.first != uin) {
    m_members.erase(uin);
    if (m_dwMemberCount > 0) --m_dwMemberCount;
  }
}

void CAVGUdtRecv::ClearChnParam(std::uint32_t selector, const std::vector<std::uint64_t>& uins) {
  if (selector == 255) {
    {
      VAutoLock lock(m_inputLock);
      m_incoming.remove_if([](const PkgRecord& r) { return r.cSubType != 1; });
    }
    for (auto it = m_streams.begin(); it != m_streams.end();) {
      auto next = std::next(it);
      if (it->first.second != 1) RemoveStream(it);
      it = next;
    }
    return;
  }
  for (std::uint64_t uin : uins) {
    {
      VAutoLock lock(m_inputLock);
      m_incoming.remove_if(
          [uin](const PkgRecord& r) { return r.ddwUin == uin && r.cSubType == 2; });
    }
    auto it = m_streams.find({uin, static_cast<std::uint8_t>(selector)});
    if (it != m_streams.end()) RemoveStream(it);
  }
}

void CAVGUdtRecv::SendAudioPkgDirectly(PkgRecord& rec) {
  std::uint32_t delay = 0;
  Release(rec, &delay);
  auto it = m_streams.find({rec.ddwUin, 1});
  if (it != m_streams.end()) {
    m_streams.erase(it);
    RECV_LOG(kUDTLogInfo, "SendAudioPkgDirectly clear audio m_mapUinInPkt, UIN:%llu",
             static_cast<unsigned long long>(rec.ddwUin));
    auto lower = m_streams.lower_bound({rec.ddwUin, 0});
    if ((lower == m_streams.end() || lower->first.first != rec.ddwUin) && m_dwMemberCount > 0) {
      --m_dwMemberCount;
    }
  }
  RECV_LOG(kUDTLogVerbose,
           "UDTR audio pkt send out directly, SubType:%u dwSenerSeq:%u dwSeq:%u dwTimeStamp:%u "
           "mode %d llAccount:%llu",
           unsigned{rec.cSubType}, rec.dwSenderSeq, rec.dwSeq, rec.dwTimeStamp,
           static_cast<int>(m_dwMode.load()), static_cast<unsigned long long>(rec.ddwUin));
}

void CAVGUdtRecv::Release(PkgRecord& rec, std::uint32_t* playDelay) {
  if (m_pCallback == nullptr) return;
  const std::uint32_t before = GetTickCount();
  m_pCallback->OnUDTRecvOutData(rec.data.Get(), playDelay);
  const std::uint32_t took = GetTickCount() - before;
  if (took >= 101) {
    RECV_LOG(kUDTLogInfo, "OutPacketAudioNew CallBack Take %u, more than 100ms", took);
  }
}

std::uint32_t CAVGUdtRecv::DataAhead(const MemberRecord& m) const {
  return m.HighestStamp > m.TimelineOut ? m.HighestStamp - m.TimelineOut : 0;
}

// ---------------------------------------------------------------------------------------------
// Sync and output (receiver thread)

void CAVGUdtRecv::HandleSyncDiff() {
  std::list<SyncRecord> records;
  bool hasObject;
  std::uint64_t objectUin;
  std::uint32_t objectTick;
  {
    VAutoLock lock(m_syncLock);
    records.swap(m_syncList);
    hasObject = m_bSyncObject;
    objectUin = m_ddwSyncUin;
    objectTick = m_dwSyncTick;
    m_bSyncObject = false;
    m_ddwSyncUin = 0;
    m_dwSyncTick = 0;
  }
  static constexpr std::uint8_t kSyncSubTypes[4] = {2, 3, 7, 1};
  for (const SyncRecord& r : records) {
    auto mit = m_members.find(r.uin);
    if (mit == m_members.end()) continue;
    MemberRecord& m = mit->second;
    StreamRecord* streams[4];
    std::int32_t a = INT32_MIN;
    for (int i = 0; i < 4; ++i) {
      auto sit = m_streams.find({r.uin, kSyncSubTypes[i]});
      streams[i] = sit == m_streams.end() ? nullptr : &sit->second;
      const std::int32_t cur = r.diff[i] - (streams[i] ? streams[i]->Sync : 0);
      RECV_LOG(kUDTLogVerbose, "CurDiff:%d,Index:%d", cur, i);
      a = std::max(a, cur);
    }
    const std::uint32_t ahead = DataAhead(m);
    const std::uint32_t p = streams[3] ? streams[3]->dwAudDelay : 0;
    const std::int32_t c = streams[3] ? streams[3]->Sync : 0;
    const std::uint32_t room =
        static_cast<std::uint32_t>(a) + m.TimelineMax + 50 - m.TimelineMin + p;
    const std::int32_t x = room >= ahead ? a : -c;
    for (int i = 0; i < 4; ++i) {
      if (streams[i]) streams[i]->TarSync = x - r.diff[i];
    }
    RECV_LOG(kUDTLogInfo, "SetTargetDiff Main:%d, Sub:%d, Audio:%d, MainTar:%d, SubTar:%d, AudioTar:%d",
             r.diff[0], r.diff[2], r.diff[3], x - r.diff[0], x - r.diff[2], x - r.diff[3]);
  }
  if (hasObject) {
    auto mit = m_members.find(objectUin);
    if (mit != m_members.end()) {
      mit->second.SyncMarkTick = objectTick;
      mit->second.bHasSyncMark = true;
    }
  }
}

void CAVGUdtRecv::StepSync(MemberRecord& m, StreamRecord& s) {
  const std::uint32_t now = GetTickCount();
  if (m.bHasSyncMark && now - m.SyncMarkTick < 30000) {
    s.TarSync = 0;
    if (s.Sync > 0) --s.Sync;
    if (s.Sync < 0) ++s.Sync;
    return;
  }
  if ((s.TarSync < -50 || s.TarSync > 50) && now - s.dwLastSyncStep >= 21) {
    s.dwLastSyncStep = now;
    if (s.TarSync > 0) {
      --s.TarSync;
      ++s.Sync;
    } else {
      ++s.TarSync;
      --s.Sync;
    }
  }
}

void CAVGUdtRecv::OutputStep() {
  if (m_dwRoomState.load() != 3) return;
  for (auto& [uin, m] : m_members) {
    if (m.TimelineOut != 0) CalcTimelineOut(uin, m);
  }
  for (auto& [key, s] : m_streams) {
    if (key.second == 1) {
      OutPacketAudio(key, s);
    } else {
      OutPacketVideo(key, s);
    }
  }
}

void CAVGUdtRecv::CalcTimelineOut(std::uint64_t uin, MemberRecord& m) {
  const std::uint32_t now = GetTickCount();
  if (m.LastClockTick == 0) {
    m.LastClockTick = now;
    return;
  }
  const std::uint32_t t = now - m.LastClockTick;
  if (t < 12) return;
  const std::uint32_t mode = m_dwMode.load();
  const bool low = (mode & kModeLowDelay) != 0;
  const bool fec = (mode & kModeFec) != 0;
  const std::uint32_t downLoss = m_dwDownLoss.load();
  const std::uint32_t lossFactor = std::max<std::uint32_t>(1, m_dwLossFactor.load());
  const std::uint32_t scale = m_dwScaleFactor.load();
  const std::uint32_t spread = m.TimelineMax > m.TimelineMin ? m.TimelineMax - m.TimelineMin : 0;
  if (m.ExWait != 0) {
    std::uint32_t w = (downLoss / lossFactor + 1) * scale;
    std::uint32_t add = 0;
    if (low) {
      if (downLoss > 500) {
        w = downLoss > 2000 ? 300 : 200;
      } else {
        add = spread >= 500 ? 300 : spread >= 400 ? 200 : 0;
        w += add;
      }
    }
    m.ExWait = w;
    RECV_LOG(kUDTLogVerbose, "dwExWaitTick=%u dwExWaitTickAdd:%u m_dwDownLoss:%u  dwTargetValue:%u LossFactor:%u ScaleFactor:%u",
             w, add, downLoss, spread, lossFactor, scale);
    if (spread <= 400 && downLoss < 300) {
      if (++m.LowLossCount >= 50) {
        m.ExWait = 0;
        m.LowLossCount = 0;
        RECV_LOG(kUDTLogInfo, " Set dwExWaitTick=0 cAccLowLossRateCount=0 due to low lossrate");
      }
    } else {
      m.LowLossCount = 0;
    }
  }
  m.LastClockTick = now;
  const std::uint32_t target = TargetDelay(m);
  const std::uint32_t small = (low || fec)         ? m_dwBufExtSmallDelta.load()
                              : 3 * target > 1009 ? 3 * target / 10
                                                  : 100;
  const std::uint32_t ahead = DataAhead(m);
  std::int32_t step = 0;
  if (m.ResetState == 2 || m.VideoBits == 0) {
    const std::uint32_t normal = m_dwNormalDelay.load();
    if (ahead > std::max(normal, target + m_dwBufExtBigDelta.load()) ||
        ahead > std::max(normal, target + small)) {
      step = 1;
    } else if (ahead < target) {
      step = fec ? -2 : -1;
    }
  }
  if (t > 1000) step = 0;
  const bool bigJump = m.HighestStamp > m.TimelineOut + (fec ? 1000U : 15000U);
  const bool checkJump = m.bJumpCheck && m.HighestStamp > m.TimelineOut + 6000;
  if (bigJump || checkJump) {
    const std::uint32_t threshold = (fec || !bigJump) ? 1000 : 5000;
    std::uint32_t minStamp = 0xFFFFFFFF;
    for (auto it = m_streams.lower_bound({uin, 0}); it != m_streams.end() && it->first.first == uin;
         ++it) {
      if (!it->second.pending.empty()) {
        minStamp = std::min(minStamp, it->second.pending.begin()->second.dwTimeline);
      }
    }
    if (minStamp != 0xFFFFFFFF && minStamp > m.TimelineOut + threshold) {
      RECV_LOG(kUDTLogError, "FindTimeStampJump ullAcount:%llu, uTimelineOut:%u, uMinTimeStamp:%u, diff %d, JumThld %d",
               static_cast<unsigned long long>(uin), m.TimelineOut, minStamp,
               static_cast<int>(minStamp - m.TimelineOut), static_cast<int>(threshold));
      m.TimelineOut = minStamp;
    }
    m.bJumpCheck = false;
  }
  const std::int32_t factor = static_cast<std::int32_t>(
      std::max<std::uint32_t>(1, step > 0 ? m.FastFactor : m_dwBufSlowFactor.load()));
  const std::int32_t adjust = (step * static_cast<std::int32_t>(t)) / factor;
  if (ahead == 0) {
    ++m.IdleCount;
    m.TimelineOut += m.IdleCount >= 3 ? t : t + static_cast<std::uint32_t>(adjust);
  } else {
    if (m.IdleCount > 50) m.bJumpCheck = true;
    m.IdleCount = 0;
    m.TimelineOut += t + static_cast<std::uint32_t>(adjust);
  }
  const char* fmt =
      "TimelineOut:%u TickDiff:%u Step:%d FastFactor:%u ExWaitTick:%u Target:%u DataLen:%u "
      "ExtBig:%u ExtSmall:%u TinyID:%llu";
  if ((m.LogFlags & 4) != 0) {
    m.LogFlags &= ~4U;
    RECV_LOG(kUDTLogError, fmt, m.TimelineOut, t, step, m.FastFactor, m.ExWait, target, ahead,
             m_dwBufExtBigDelta.load(), small, static_cast<unsigned long long>(uin));
  } else if (step != 0) {
    RECV_LOG(kUDTLogVerbose, fmt, m.TimelineOut, t, step, m.FastFactor, m.ExWait, target, ahead,
             m_dwBufExtBigDelta.load(), small, static_cast<unsigned long long>(uin));
  }
}

std::uint32_t CAVGUdtRecv::TargetDelay(const MemberRecord& m) const {
  const std::uint32_t mode = m_dwMode.load();
  const std::uint32_t spread = m.TimelineMax > m.TimelineMin ? m.TimelineMax - m.TimelineMin : 0;
  const std::uint32_t w = m.ExWait;
  const std::uint32_t delta = m_dwTimelineDelta.load();
  const std::uint32_t deltaMax = m_dwTimelineDeltaMax.load();
  if ((mode & kModeFec) != 0) return std::min(std::max(spread / 2, delta), deltaMax);
  return std::min(std::max(w + spread * m_dwBufJitterFactor.load() / 10, delta),
                  deltaMax + ((mode & kModeLowDelay) != 0 ? w : 0));
}

bool CAVGUdtRecv::OutPutDelay(const StreamKey& key, StreamRecord& s) {
  const std::uint32_t now = GetTickCount();
  std::uint32_t e = now - s.dwStart;
  if (static_cast<std::int32_t>(e) < 0) {
    RECV_LOG(kUDTLogError, "OutPutDelay, tick overturn happened! tick %d dwRecvFirstPkgTime %d",
             static_cast<int>(now), static_cast<int>(s.dwStart));
    s.bReleased = true;
    e = 0;
  }
  if (!s.pending.empty()) {
    if (key.second == 1) {
      auto partner = m_streams.find({key.first, 2});
      if (partner == m_streams.end()) partner = m_streams.find({key.first, 7});
      if (partner != m_streams.end() && partner->second.bReleased) {
        s.bReady = s.bReleased = true;
      }
    } else if (s.pending.begin()->second.cFrameType == 0) {
      s.bReady = s.bReleased = true;
      if (key.second == 2 || key.second == 7) {
        auto audio = m_streams.find({key.first, 1});
        if (audio != m_streams.end()) audio->second.bReady = audio->second.bReleased = true;
      }
    }
  }
  if (e <= 500 && !s.bReady &&
      !((m_dwMode.load() & kModeLowDelay) != 0 && e > m_dwOutDelay.load())) {
    return false;
  }
  s.bReady = s.bReleased = true;
  RECV_LOG(kUDTLogInfo, "Chn waiting for output is done, DelayTime %d GopCnt %d OutPutDelay",
           static_cast<int>(e), static_cast<int>(s.dwGopCnt));
  return true;
}

CAVGUdtRecv::MemberRecord* CAVGUdtRecv::BeginRelease(const StreamKey& key, StreamRecord& s,
                                                      bool audio) {
  const char* name = audio ? "OutPacketAudioNew" : "OutPacketVideoNew";
  const std::uint32_t state = m_dwRoomState.load();
  if (state != 3) {
    RECV_LOG(kUDTLogError, "%s RoomState:%u is Wrong!", name, state);
    return nullptr;
  }
  if (!s.bReleased && !OutPutDelay(key, s)) return nullptr;
  if (s.pending.empty()) return nullptr;
  auto mit = m_members.find(key.first);
  if (mit == m_members.end()) return nullptr;
  MemberRecord& m = mit->second;
  const std::uint32_t now = GetTickCount();
  StepSync(m, s);
  if (audio && now - s.dwLastDelayStep >= 11) {
    s.dwLastDelayStep = now;
    if (s.dwAudDelay < s.dwRTS) ++s.dwAudDelay;
    else if (s.dwAudDelay > s.dwRTS) --s.dwAudDelay;
  }
  if (m.TimelineOut == 0) {
    m.TimelineOut = s.pending.begin()->second.dwTimeline;
    m.LastClockTick = now;
    RECV_LOG(kUDTLogInfo, "TimelineOut Init %u Uin:%llu %s", m.TimelineOut,
             static_cast<unsigned long long>(key.first), name);
  }
  return &m;
}

void CAVGUdtRecv::OutPacketAudio(const StreamKey& key, StreamRecord& s) {
  MemberRecord* member = BeginRelease(key, s, true);
  if (member == nullptr) return;
  MemberRecord& m = *member;
  const std::uint32_t now = GetTickCount();
  const std::uint32_t mode = m_dwMode.load();
  const std::int64_t p = s.dwAudDelay;
  const std::int64_t shift = (mode & kModeFec) != 0 ? 0 : s.Sync;
  const StreamRecord* partner = nullptr;
  auto pit = m_streams.find({key.first, 2});
  if (pit == m_streams.end()) pit = m_streams.find({key.first, 7});
  if (pit != m_streams.end()) partner = &pit->second;
  for (auto it = s.pending.begin(); it != s.pending.end();) {
    PkgRecord& rec = it->second;
    if (!s.bHasFirstOutStamp && partner != nullptr && partner->bHasFirstOutStamp &&
        rec.dwTimeline < partner->dwFirstOutStamp) {
      RECV_LOG(kUDTLogInfo, "OutPacketAudioNew skip packet at beginning StartStamp:%lu PacketStamp:%lu",
               static_cast<unsigned long>(partner->dwFirstOutStamp),
               static_cast<unsigned long>(rec.dwTimeline));
      it = s.pending.erase(it);
      continue;
    }
    if (static_cast<std::int64_t>(rec.dwTimeline) + shift > static_cast<std::int64_t>(m.TimelineOut) + p) {
      break;
    }
    std::uint32_t delay = 0;
    Release(rec, &delay);
    s.dwRTS = delay;
    if (s.dwLastOutSeq != 0xFFFFFFFF && rec.dwSenderSeq - s.dwLastOutSeq > 1 &&
        rec.dwSenderSeq - s.dwLastOutSeq <= 0x7FFF && rec.cLostBefore == 0) {
      RECV_LOG(kUDTLogInfo, "PrePkgLost is Error! %u,%u", s.dwLastOutSeq, rec.dwSenderSeq);
    }
    s.dwLostCount += rec.cLostBefore;
    s.TotalLoss += rec.cLostBefore;
    s.seqStat.Add(rec.dwSenderSeq);
    if (!s.bHasFirstOutStamp) {
      s.bHasFirstOutStamp = true;
      s.dwFirstOutStamp = rec.dwTimeline;
    }
    s.dwLastOutSeq = rec.dwSenderSeq;
    if (rec.cLostBefore != 0) {
      const std::uint32_t downLoss = m_dwDownLoss.load();
      const std::uint32_t scale = m_dwScaleFactor.load();
      m.ExWait = (mode & kModeLowDelay) != 0 ? std::max(m.ExWait, (downLoss / 750) * scale)
                                             : (downLoss / 2000 + 1) * scale;
      m.FastFactor = m_dwBufFastFactor.load();
      RECV_LOG(kUDTLogInfo, "OutPacketAudioNew lost %d Packets Before %u ExWaitTick %u m_dwDownLoss100 %d, curDiffAV %d pkgListSize %d",
               rec.cLostBefore, rec.dwSenderSeq, m.ExWait, static_cast<int>(downLoss),
               static_cast<int>(shift), static_cast<int>(s.pending.size()));
    }
    const bool detail = m_bFirstPktsDetail || (s.dwDetailFlags & 2) != 0;
    s.dwDetailFlags &= ~2U;
    RECV_LOG(detail ? kUDTLogError : kUDTLogVerbose,
             "OutPkt Subtype:%d Seq:%u %u TLO:%u ME:%u DataLen:%u Jitter:%u Tickout:%u FT:%d "
             "GOP:%d FIdx:%d Data:%d Fec:%d AudDelay:%u RTS:%u Uin:%llu OutStamp:%u Sync:%d %d "
             "TarSync:%d",
             key.second, rec.dwSenderSeq, rec.dwSeq, m.TimelineOut, rec.dwTimeline, DataAhead(m),
             m.TimelineMax - m.TimelineMin, now - rec.dwArrival, rec.cFrameType, rec.cGopIdx,
             rec.cFrameIdx, rec.cDataPkgs, rec.cFecPkgs, s.dwAudDelay, s.dwRTS,
             static_cast<unsigned long long>(key.first), now, s.Sync, static_cast<int>(shift),
             s.TarSync);
    s.released[it->first] = std::move(rec);
    it = s.pending.erase(it);
  }
}

void CAVGUdtRecv::OutPacketVideo(const StreamKey& key, StreamRecord& s) {
  MemberRecord* member = BeginRelease(key, s, false);
  if (member == nullptr) return;
  MemberRecord& m = *member;
  const std::uint32_t now = GetTickCount();
  const std::uint32_t mode = m_dwMode.load();
  const std::int64_t shift = (mode & kModeFec) != 0 ? 0 : s.Sync;
  for (auto it = s.pending.begin(); it != s.pending.end();) {
    PkgRecord& rec = it->second;
    if (static_cast<std::int64_t>(m.TimelineOut) < static_cast<std::int64_t>(rec.dwTimeline) + shift) {
      if (key.second == 0) {
        ++it;
        continue;
      }
      break;
    }
    std::uint32_t delay = 0;
    Release(rec, &delay);
    s.dwRTS = delay;
    s.dwLostCount += rec.cLostBefore;
    s.TotalLoss += rec.cLostBefore;
    const std::uint32_t behind = s.dwLastOutSeq - rec.dwSenderSeq;
    const bool keepBack =
        (mode & kModeFec) != 0 && s.dwLastOutSeq != 0xFFFFFFFF && behind >= 1 && behind <= 29;
    if (!keepBack) {
      s.seqStat.Add(rec.dwSenderSeq);
      s.dwLastOutSeq = rec.dwSenderSeq;
    }
    if (!s.bHasFirstOutStamp) {
      s.bHasFirstOutStamp = true;
      s.dwFirstOutStamp = rec.dwTimeline;
    }
    OutVideoStatInfo(s, rec);
    if (rec.cLostBefore != 0) {
      const std::uint32_t downLoss = m_dwDownLoss.load();
      m.ExWait = (downLoss / std::max<std::uint32_t>(1, m_dwLossFactor.load()) + 1) *
                 m_dwScaleFactor.load();
      m.FastFactor = m_dwBufFastFactor.load();
      RECV_LOG(kUDTLogInfo, "OutPacketVideoNew lost %d Packets Before %u ExWaitTick %u m_dwDownLoss100 %d curDiffAV %d pkgListSize %d",
               rec.cLostBefore, rec.dwSenderSeq, m.ExWait, static_cast<int>(downLoss),
               static_cast<int>(shift), static_cast<int>(s.pending.size()));
    }
    const bool detail = m_bFirstPktsDetail || (s.dwDetailFlags & 2) != 0;
    s.dwDetailFlags &= ~2U;
    RECV_LOG(detail ? kUDTLogInfo : kUDTLogVerbose,
             "OutPkt Subtype:%d Seq:%u %u TLO:%u ME:%u DataLen:%u Jitter:%u Tickout:%u FT:%d "
             "GOP:%d FIdx:%d Data:%d Fec:%d Uin:%llu OutStamp:%u Sync:%d %d TarSync:%d",
             key.second, rec.dwSenderSeq, rec.dwSeq, m.TimelineOut, rec.dwTimeline, DataAhead(m),
             m.TimelineMax - m.TimelineMin, now - rec.dwArrival, rec.cFrameType, rec.cGopIdx,
             rec.cFrameIdx, rec.cDataPkgs, rec.cFecPkgs,
             static_cast<unsigned long long>(key.first), now, s.Sync, static_cast<int>(shift),
             s.TarSync);
    it = s.pending.erase(it);
  }
}

void CAVGUdtRecv::OutVideoStatInfo(StreamRecord& s, const PkgRecord& rec) {
  const std::uint32_t now = GetTickCount();
  const std::uint32_t f = rec.cFrameType, fecN = rec.cFecPkgs, k = rec.cFrameLost;
  const bool last = rec.cLastOfFrame != 0 || rec.cPkgIdx >= rec.cDataPkgs;
  if (f == 0 && last) {
    if (s.dwKeyState != 2) {
      const std::uint32_t elapsed = now - s.dwStart;
      s.FrmElp = elapsed;
      m_dwFirstKeyFrameInfo.store(elapsed * 65536 + fecN * 256 + k, std::memory_order_relaxed);
      RECV_LOG(kUDTLogInfo, "I-frame last pkg is out, tickTime %5d fecN %1d Lost %1d gIdx %2d gCnt %2d fIdx %2d pIdx %2d Account %llu",
               static_cast<int>(elapsed), static_cast<int>(fecN), static_cast<int>(k),
               rec.cGopIdx, static_cast<int>(s.dwGopCnt), rec.cFrameIdx, rec.cPkgIdx,
               static_cast<unsigned long long>(rec.ddwUin));
    }
    s.dwKeyState = 2;
  }
  if (s.dwLastFrameType == 0xFFFFFFFF) s.dwLastFrameType = f;
  if (f == 0) s.bDecodable = fecN >= k;
  const bool completedKey = f == 0 && fecN >= k && last;
  if (!completedKey) {
    if (f == s.dwLastFrameType) return;
    if (s.dwLastFrameType != 0) {
      s.bDecodable = false;
      s.dwLastFrameType = f;
      return;
    }
  }
  ++s.dwReleaseCnt;
  if (s.dwReleaseCnt == 1) {
    s.FirstCanDec = s.bDecodable ? 1 : 0;
    RECV_LOG(kUDTLogInfo, "first I-frm IsDecoded %1d, cur-gIdx %2d gCnt %2d cur-fIdx %2d Uin %llu",
             s.bDecodable ? 1 : 0, rec.cGopIdx, static_cast<int>(s.dwGopCnt), rec.cFrameIdx,
             static_cast<unsigned long long>(rec.ddwUin));
  }
  if (s.CanDecodedTimeElp == 0 && s.bDecodable) {
    s.CanDecodedTimeElp = now - s.dwStart;
    RECV_LOG(kUDTLogInfo, "first I-frm can be decoded, Elp time %d RecvStartTime %d cur-gIdx %2d gCnt %2d cur-fIdx %2d Uin %llu.",
             static_cast<int>(s.CanDecodedTimeElp), static_cast<int>(s.dwStart), rec.cGopIdx,
             static_cast<int>(s.dwGopCnt), rec.cFrameIdx,
             static_cast<unsigned long long>(rec.ddwUin));
  }
  s.bDecodable = false;
  s.dwLastFrameType = f;
}

// ---------------------------------------------------------------------------------------------
// Re-get and loss statistics (receiver thread)

bool CAVGUdtRecv::ReGetPermitted() const {
  if (m_dwMaxResendCnt.load() == 0) return false;
  const std::uint32_t minLoss = m_dwMinLossOfResend.load();
  if (minLoss == 0) return true;
  const std::uint32_t down = m_dwDownLoss.load();
  const std::uint32_t residual = m_dwLossRate.load();
  return down > 100 && (down >= minLoss * 100 || (residual >= 500 && down <= residual - 500));
}

bool CAVGUdtRecv::IsNotNeedResend(const PkgRecord& rec, std::uint32_t* allowance) const {
  const std::uint32_t l = rec.cLostBefore, k = rec.cFrameLost, m = rec.cFecPkgs;
  const std::uint32_t maxCnt = m_dwMaxResendCnt.load();
  bool covered = false;
  if ((m_dwMode.load() & kModeFec) != 0 && l > 0 && m > 0 && m > k) {
    std::uint32_t n;
    if (l > k) {
      *allowance = k;
      n = k;
      RECV_LOG(kUDTLogDebug, "resend: subtype %1d pkg lost %d frmlost %d need resend - %d, seq %d gidx %d fidx %d pidx %d ft %d PkgN %d fecN %d reqCnt %d",
               rec.cSubType, static_cast<int>(l), static_cast<int>(k), static_cast<int>(l - k),
               static_cast<int>(rec.dwSenderSeq), rec.cGopIdx, rec.cFrameIdx, rec.cPkgIdx,
               rec.cFrameType, rec.cDataPkgs, rec.cFecPkgs, rec.wReqCount);
    } else {
      covered = true;
      n = l;
      RECV_LOG(kUDTLogVerbose, "not resend fec: subtype %1d pkg lost %d frmlost %d don't need resend, seq %d gidx %d fidx %d pidx %d ft %d PkgN %d fecN %d reqCnt %d",
               rec.cSubType, static_cast<int>(l), static_cast<int>(k),
               static_cast<int>(rec.dwSenderSeq), rec.cGopIdx, rec.cFrameIdx, rec.cPkgIdx,
               rec.cFrameType, rec.cDataPkgs, rec.cFecPkgs, rec.wReqCount);
    }
    if (n > 1) covered = false;
    if (n == 2 || n == 4) *allowance = 1;
    else if (n == 3) *allowance = 2;
    else if (n >= 5) *allowance = 0;
  }
  if (covered || rec.wReqCount >= maxCnt) {
    RECV_LOG(kUDTLogDebug, "not resend: subtype %1d preLost %2d curSeq %5d ft %1d fidx %2d gidx %2d pidx %d PkgIdxLeft %2d FrmLoss %2d FecNum %1d ReqCnt %2d MaxReqCnt %2d CanFecRecov %1d",
             rec.cSubType, rec.cLostBefore, static_cast<int>(rec.dwSenderSeq), rec.cFrameType,
             rec.cFrameIdx, rec.cGopIdx, rec.cPkgIdx, rec.wPkgLeft, rec.cFrameLost, rec.cFecPkgs,
             rec.wReqCount, static_cast<int>(maxCnt), covered ? 1 : 0);
    return true;
  }
  return false;
}

void CAVGUdtRecv::CheckLostGap(StreamRecord& s, PkgRecord& rec, std::uint32_t allowance,
                               std::uint32_t interval, const MemberRecord& m) {
  const std::uint32_t l = rec.cLostBefore;
  if (l == 0) return;
  const std::uint32_t now = GetTickCount();
  if (now - rec.dwArrival <= m.DownJitter && rec.wReqCount >= m_dwFirstReqLimit.load()) return;
  if (!(rec.dwTimeline > m.TimelineOut)) return;
  if (!(now - rec.dwLastReqTick >= interval || rec.wReqCount <= m_dwCntOfCtrlReqTimeDelta.load())) {
    return;
  }
  const std::uint32_t maxCnt = m_dwMaxResendCnt.load();
  RECV_LOG(kUDTLogDebug, "request: subtype %1d preLost %2d notresend %1d LostStartSeq %5d curSeq %5d pkgN %2d fecN %2d ft %1d fidx %2d gidx %2d PkgIdxLeft %2d ReqCnt %2d MaxReqCnt %2d ReqTimeDelta %u",
           rec.cSubType, static_cast<int>(l), static_cast<int>(allowance),
           static_cast<int>(rec.dwSenderSeq - l), static_cast<int>(rec.dwSenderSeq), rec.cDataPkgs,
           rec.cFecPkgs, rec.cFrameType, rec.cFrameIdx, rec.cGopIdx, rec.wPkgLeft, rec.wReqCount,
           static_cast<int>(maxCnt), now - rec.dwLastReqTick);
  if (allowance > l) {
    RECV_LOG(kUDTLogError, "subtype %d preLost %d dwNotNeedResendNum %d error! uin %llu",
             rec.cSubType, static_cast<int>(l), static_cast<int>(allowance),
             static_cast<unsigned long long>(rec.ddwUin));
    allowance = 0;
  }
  if (allowance == l) {
    ++rec.wReqCount;
    rec.dwLastReqTick = now;
    return;
  }
  std::uint32_t examined = 0;
  bool allAtMax = true;
  for (std::uint32_t i = 0; i < l - allowance && s.lossList.size() <= 99; ++i) {
    const std::uint32_t seq = rec.dwSenderSeq - l + i;
    const std::uint32_t count = s.reqMap.RequestCount(seq);
    ++examined;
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
  rec.wReqCount = (examined > 0 && allAtMax) ? static_cast<std::uint16_t>(maxCnt & 0xFFFF)
                                             : static_cast<std::uint16_t>(rec.wReqCount + 1);
  rec.dwLastReqTick = now;
}

void CAVGUdtRecv::CheckTimeOutNew() {
  const std::uint32_t now = GetTickCount();
  const std::uint32_t rtt = m_dwRTT.load();
  const std::uint32_t interval = m_dwRequestInterval.load();
  const std::uint32_t scanTime = m_dwResendScanTime.load();
  std::uint32_t period = 50;
  if (scanTime != 0) {
    const std::uint32_t f = now - m_dwFirstPassTick < 2000 ? 100 : std::min<std::uint32_t>(interval, 200);
    period = std::max(scanTime, std::min(rtt + 10, f));
  }
  bool scan = false;
  if (m_dwLastScan == 0) {
    m_dwLastScan = now == 0 ? 1 : now;
  } else if (now - m_dwLastScan >= period) {
    m_dwLastScan = now;
    scan = true;
  }
  if (scan) {
    const std::uint32_t timeDelta = m_dwResendTimeDelta.load();
    const std::uint32_t repeat = timeDelta == 0
                                     ? std::min(interval, std::max<std::uint32_t>(400, rtt))
                                     : std::max(rtt + 10, timeDelta);
    const std::uint32_t mode = m_dwMode.load();
    std::vector<UDTReqEntry> all;
    for (auto& [key, s] : m_streams) {
      if (!ReGetPermitted()) break;
      if (key.second == 1 && (mode & kModeDirectAudio) != 0) continue;
      auto mit = m_members.find(key.first);
      if (mit == m_members.end()) {
        RECV_LOG(kUDTLogError, "There should not reach unless before close!");
        break;
      }
      MemberRecord& m = mit->second;
      const std::uint32_t v = (m.DownMax - m.DownMin + 50) / 50;
      const std::uint32_t w = (mode & kModeLowDelay) != 0 ? std::min(50 * v, m_dwFirstReGetTime.load())
                                                          : std::min<std::uint32_t>(50 * v, 1200);
      const std::uint32_t jitter = w / 2 + m.DownJitter / 2;
      RECV_LOG(kUDTLogVerbose, "DownJitter is %u, DownMax:%u, DownMin:%u, NewDownJitter:%u ",
               m.DownJitter, m.DownMax, m.DownMin, jitter);
      m.DownJitter = jitter;
      s.lossList.clear();
      for (auto& [seq, rec] : s.pending) {
        if (s.lossList.size() >= 31) break;
        std::uint32_t allowance = 0;
        if (IsNotNeedResend(rec, &allowance)) continue;
        CheckLostGap(s, rec, allowance, repeat, m);
      }
      if (s.lossList.size() >= 100) {
        RECV_LOG(kUDTLogInfo, "lossSeqVector subtype %1d size %d is larger than 100", key.second,
                 static_cast<int>(s.lossList.size()));
      }
      for (auto it = s.released.begin(); it != s.released.end();) {
        if (it->second.dwTimeline < m.TimelineOut) {
          it = s.released.erase(it);
          continue;
        }
        if (s.lossList.size() <= 30) CheckLostGap(s, it->second, 0, repeat, m);
        ++it;
      }
      all.insert(all.end(), s.lossList.begin(), s.lossList.end());
      s.lossList.clear();
    }
    if (!all.empty()) SendRequests(all);
  }
  CheckLossRateAndChnClear();
}

void CAVGUdtRecv::SendRequests(std::vector<UDTReqEntry>& entries) {
  if (m_bReGetEnabled.load() && m_pCallback != nullptr && !entries.empty()) {
    m_pCallback->OnUDTRecvRequestPkg(0, entries.data(), static_cast<std::uint32_t>(entries.size()),
                                     0, true);
  }
  entries.clear();
}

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
    auto next = std::next(it);
    StreamRecord& s = it->second;
    auto mit = m_members.find(it->first.first);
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

void CAVGUdtRecv::CheckPkgRequestFail() {
  const std::uint32_t now = GetTickCount();
  if (m_dwReqFailTick == 0) {
    m_dwReqFailTick = now == 0 ? 1 : now;
    return;
  }
  if (now - m_dwReqFailTick <= 4000) return;
  m_dwReqFailTick = now;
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

void CAVGUdtRecv::CalcRecvLoss() {
  const std::uint32_t now = GetTickCount();
  if (now - m_dwCalcTimerTick <= m_dwCalcTimer.load()) return;
  m_dwCalcTimerTick = now;
  const std::uint32_t e = m_dwE, r = m_dwR, g = m_dwG;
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
    RECV_LOG(kUDTLogError, "  First I-Frm Info: RecvTimeElp %d FrmElp %d FirstCanDec %d CanDecodedTimeElp %d",
             static_cast<int>(s.RecvTimeElp), static_cast<int>(s.FrmElp),
             static_cast<int>(s.FirstCanDec), static_cast<int>(s.CanDecodedTimeElp));
    RECV_LOG(kUDTLogError, "  DelayInfo: ConfMin %d ConfMax %d RealMin %d RealMax %d RealAccNum %d RealAccCnt %d RealAvg %d",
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

// ---------------------------------------------------------------------------------------------
// Test read-outs

CAVGUdtRecv::ParamsView CAVGUdtRecv::GetParamsForTesting() {
  return {m_dwTimelineDeltaMax, m_dwFirstReGetTime, m_dwRequestInterval, m_dwCalcTimer,
          m_dwTimelineDelta, m_dwOutDelay, m_dwMinDelay, m_dwMode, m_dwPushGopN,
          m_dwMaxResendCnt, m_dwResendScanTime, m_dwResendTimeDelta, m_dwMinLossOfResend,
          m_dwFirstReqLimit, m_dwCntOfCtrlReqTimeDelta, m_dwCalcTimelineChangeRange,
          m_dwCalcTimelineChangValue, m_dwCreepRange, m_dwBufExtBigDelta, m_dwBufExtSmallDelta,
          m_dwBufJitterFactor, m_dwLossFactor, m_dwScaleFactor, m_dwBufFastFactor,
          m_dwBufSlowFactor, m_dwResetTimelineValue, m_dwNormalDelay, m_dwRTT, m_dwAddDelay};
}

CAVGUdtRecv::MemberView CAVGUdtRecv::GetMemberForTesting(std::uint64_t uin) {
  auto it = m_members.find(uin);
  if (it == m_members.end()) return MemberView{};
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
  for (const auto& [seq, rec] : s.pending) {
    v.pendingSeqs.push_back(seq);
    v.pendingLostBefore.push_back(rec.cLostBefore);
  }
  return v;
}

bool UDTCreateRecv(IUDTRecv** out, IUDTRecvEventCallBack* callback) {
  if (out == nullptr) return false;
  *out = new CAVGUdtRecv(callback);
  return true;
}

bool UDTDestroyRecv(IUDTRecv* recv) {
  if (recv == nullptr) return false;
  delete recv;
  return true;
}

}  // namespace morvane::av::udtns
