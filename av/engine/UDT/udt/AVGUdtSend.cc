/*
 * Keeps outgoing packets in a queue ordered by sequence number until they are acknowledged or too
 * old, and resends them when their time is up. With congestion control on, a save only queues the
 * data, and the periodic UDTCheckSendData sends it as far as the congestion controller grants;
 * with it off, a save books the packet as already sent and keeps no data. Acknowledgements remove
 * packets and feed the round trip time, which sets the resend time. A second map of loss records
 * outlives the queue entries and yields the send loss rate. m_lock guards both maps, and data goes
 * to the callback after it is released.
 */
#include "av/engine/UDT/udt/AVGUdtSend.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "av/engine/UDT/common/UDTBase.h"
#include "av/engine/UDT/common/VBuffer.h"
#include "av/engine/UDT/udt/UDTInsideParam.h"

namespace morvane::av::udtns {

namespace {

constexpr const char* kSendTag = "AVGUdtSend";

// The frame-skip rows used without a server table: above DataLen keep Left of Total.
struct DefaultSkipRow {
  std::uint32_t above, left, total;
};
// The rows must run from the highest limit down, because OnTimer takes the first one exceeded. A
// backlog of 1300 skips past 3500 and 1500 and lands on 1250, keeping 1 frame of 5; 250 or less
// matches no row.
constexpr DefaultSkipRow kDefaultSkip[] = {
    {3500, 1, 12}, {1500, 1, 7}, {1250, 1, 5}, {1000, 1, 4}, {750, 1, 3}, {500, 1, 2}, {250, 2, 3},
};

}  // namespace

CAVGUdtSend::CAVGUdtSend(IUDTSendEventCallBack* callback)
    : VXPTimer(callback), m_pCallback(callback), m_congestion(callback, this, &m_rtt) {
  // Recycle stops at this size, so returning a record to the free list does not reallocate.
  m_freePackets.reserve(kMaxFreePackets);
  m_acked.reserve(256);
  m_unsent.reserve(256);
}

CAVGUdtSend::~CAVGUdtSend() {
  // Stop also withdraws the counters and the RTT object from the parameters singleton, which would
  // otherwise keep pointers into a destroyed sender.
  Stop();
  // Stop killed 1001 and 1002 here and 1003 and 1004 in the controller; the provider's other
  // timers (the network layer's stream check) are not ours to stop.
}

// Starts the controller on the first call only, then creates missing speed counters and registers
// them with the parameters object. A repeated call just registers the same objects again.
bool CAVGUdtSend::Start() {
  bool first;
  {
    VAutoLock lock(m_lock);
    first = !m_bStarted;
  }
  if (first) m_congestion.Start();
  CUDTInsideParam& param = CUDTInsideParam::GetInstance();
  {
    VAutoLock lock(m_lock);
    if (first) {
      m_uLastLossCalcTick = GetTickCount();
      // The queue check runs only once a packet is saved: the first save arms it (below).
      if (m_bSavedBefore && !m_bStopped) ArmQueueCheckLocked();
    }
    if (!m_pTotal) m_pTotal = std::make_unique<UDTSpeedStat>(10);
    if (!m_pFirst) m_pFirst = std::make_unique<UDTSpeedStat>(10);
    if (!m_pVideo) m_pVideo = std::make_unique<UDTSpeedStat>(10);
    if (!m_pAudio) m_pAudio = std::make_unique<UDTSpeedStat>(10);
    param.RegisterSpeedStat(m_pTotal.get(), CUDTInsideParam::kTotalSend);
    param.RegisterSpeedStat(m_pFirst.get(), CUDTInsideParam::kFirstSend);
    param.RegisterSpeedStat(m_pVideo.get(), CUDTInsideParam::kVideoSend);
    param.RegisterSpeedStat(m_pAudio.get(), CUDTInsideParam::kAudioSend);
    param.RegisterRTT(&m_rtt);
    m_bStarted = true;
  }
  return true;
}

// Shuts down in a fixed order: the stop flag first, so that no save can arm a timer again, then
// the controller and the timers, and last the state under the lock. Parameters return to defaults
// and both maps are emptied.
void CAVGUdtSend::Stop() {
  UDT_LOG(kUDTLogError, kSendTag, "AVGUDTSend::Stop");
  {
    // A save racing this stop arms its timers under the queue lock before this, or not at all.
    VAutoLock lock(m_lock);
    m_bStopped = true;
  }
  m_congestion.Stop();
  KillTimer(kTimerCheckPacket);
  KillTimer(kTimer1002);
  CUDTInsideParam& param = CUDTInsideParam::GetInstance();
  // Declared outside the locked block, so the counters are freed only after m_lock is released.
  std::unique_ptr<UDTSpeedStat> total, first, audio, video;
  {
    VAutoLock lock(m_lock);
    m_param.wQueuePeriod = 2000;
    m_param.wResendMin = 200;
    m_param.wResendMax = 2000;
    m_param.wRTTDelta = 150;
    m_param.RTOFactor = 4;
    m_param.CongestinLen = 4000;
    m_param.wMaxResendCnt = 5;
    m_rtt.SetRTOFactor(4);
    m_uResendTime = 200;
    m_uSendLossRate = 0;
    m_uDataLen = 0;
    m_bSavedBefore = false;
    // Unregister before the counters go, under the parameters object's lock, so a reader on
    // another thread never holds a freed counter.
    for (std::uint32_t index : {CUDTInsideParam::kTotalSend, CUDTInsideParam::kFirstSend,
                                CUDTInsideParam::kAudioSend, CUDTInsideParam::kVideoSend}) {
      param.RegisterSpeedStat(nullptr, index);
    }
    param.RegisterRTT(nullptr);
    total = std::move(m_pTotal);
    first = std::move(m_pFirst);
    audio = std::move(m_pAudio);
    video = std::move(m_pVideo);
    m_queue.clear();
    m_loss.clear();
  }
}

// Queues one packet together with its loss record. Returns true when congestion control is off,
// where the packet is booked as sent now without its data, and false when the data was queued for
// CheckSendData or is null.
bool CAVGUdtSend::UDTSaveRawData(IUDTRawData* data, std::uint32_t size, std::uint32_t seq,
                                 std::uint8_t subType) {
  if (data == nullptr) return false;
  const std::uint32_t now = GetTickCount();
  bool congestion;
  {
    VAutoLock lock(m_lock);
    UDT_LOG(kUDTLogVerbose, kSendTag, "UDTSaveRawData Seq:%u,SubType:%d,Size:%u,ThreadID:%u", seq,
            subType, size, 0u);
    congestion = m_bCongestion;
    PacketRef pkt = NewPacket();
    pkt->dwSeq = seq;
    pkt->dwSaveTick = now;
    pkt->cSubType = subType;
    if (congestion) {
      // The added reference keeps the unit alive after the caller lets go of it, until the record
      // is recycled.
      data->AddRef();
      pkt->data = VRefPtr<IUDTRawData>(data);
    } else {
      pkt->dwFirstSendTick = now;
      pkt->dwLastSendTick = now;
      if (m_pTotal) m_pTotal->Add(size);
      UDTSpeedStat* media = subType == kUDTSubTypeAudio ? m_pAudio.get() : m_pVideo.get();
      if (media != nullptr) media->Add(size);
    }
    // Read before Put, which swaps pkt for an older record under the same number.
    const std::uint32_t firstSend = pkt->dwFirstSendTick;
    m_queue.Put(seq, pkt);  // pkt now holds the record saved before under seq, if any
    Recycle(pkt);
    if (!m_bSavedBefore) {
      m_bSavedBefore = true;
      // The timers (this queue check and the controller's) do nothing before the first save:
      // they are armed now, not at Start, and a sender that never sends never runs them.
      if (!m_bStopped) {
        if (m_bStarted) ArmQueueCheckLocked();
        m_congestion.Enable();
      }
    }
    // Only packets other than audio drive the window limit. Their number over a little more than a
    // second goes to the controller, then the count starts again; a start tick of 0 means that no
    // period is running.
    if (subType != kUDTSubTypeAudio) {
      ++m_uSecondCount;
      if (m_uSecondStart == 0) {
        m_uSecondStart = now;
      } else if (now - m_uSecondStart >= 1001) {
        m_congestion.ChangeCwndLimit(m_uSecondCount);
        m_uSecondCount = 0;
        m_uSecondStart = now;
      }
      m_congestion.CheckRunning();
    }
    // Saving the same number again replaces the loss record too, so an earlier acknowledgement of
    // that number is forgotten.
    LossRecord rec{seq, firstSend, false, false};
    m_loss.Put(seq, rec);
  }
  return !congestion;
}

// Takes a record from the free list if there is one. Recycle has reset it, so old ticks and flags
// do not leak into the new packet.
CAVGUdtSend::PacketRef CAVGUdtSend::NewPacket() {
  if (m_freePackets.empty()) return PacketRef(new tagUDTSendPacket);
  PacketRef pkt = std::move(m_freePackets.back());
  m_freePackets.pop_back();
  return pkt;
}

// Leaves pkt empty whether the record went to the free list or, with the list full, was let go.
void CAVGUdtSend::Recycle(PacketRef& pkt) {
  if (!pkt) return;
  pkt->Reset();  // releases the data unit now, not when the record is reused
  if (m_freePackets.size() < kMaxFreePackets) m_freePackets.push_back(std::move(pkt));
  pkt = PacketRef();
}

// Erases a queue entry, recycles its record and returns the next position for the loop to go on
// with. Raw pointers to the packet must not be used after this call.
UDTSeqMap<CAVGUdtSend::PacketRef>::Pos CAVGUdtSend::EraseQueued(UDTSeqMap<PacketRef>::Pos at) {
  PacketRef pkt;
  const auto next = m_queue.EraseAt(at, &pkt);
  Recycle(pkt);
  return next;
}

// Example: RTO 300 plus delta 150 gives 450 ms, within limits of 50 and 2000. The inner max keeps
// the upper bound from falling below the lower one, which std::clamp does not allow. Its callers
// hold m_lock.
void CAVGUdtSend::UpdateResendTime() {
  const std::uint32_t rto = m_rtt.GetRTO() + m_param.wRTTDelta;
  m_uResendTime = std::clamp<std::uint32_t>(rto, m_param.wResendMin,
                                            std::max(m_param.wResendMin, m_param.wResendMax));
}

// Removes acknowledged packets from the queue, tells the controller and takes at most one RTT
// sample per call, the largest of the batch. Returns false only for an empty or null list.
bool CAVGUdtSend::UDTRecvACK(const std::uint32_t* seqs, std::uint16_t count) {
  if (seqs == nullptr || count == 0) return false;
  const std::uint32_t now = GetTickCount();
  {
    VAutoLock lock(m_lock);
    bool haveSample = false;
    std::uint32_t sample = 0;
    std::uint32_t samples = 0;
    std::vector<UDTAckInfo>& acked = m_acked;
    acked.clear();
    for (std::uint16_t n = 0; n < count; ++n) {
      const std::uint32_t seq = seqs[n];
      const auto at = m_queue.Find(seq);
      if (at != m_queue.kEnd) {
        tagUDTSendPacket* pkt = m_queue.At(at).Get();
        // The acknowledgement of a resent packet does not tell which transmission it answers, so
        // such packets give no sample. After more than a second without an update they are
        // accepted anyway, so that the estimate does not stand still.
        if (pkt->IsSent() && (!pkt->bResent || now - m_uLastRTTUpdate > 1000)) {
          const std::uint32_t s = now - pkt->dwFirstSendTick;
          if (!haveSample || s > sample) sample = s;
          haveSample = true;
          ++samples;
        }
        // The fields are copied before EraseQueued, which recycles the record behind pkt.
        acked.push_back(UDTAckInfo{seq, pkt->cSubType, pkt->dwFirstSendTick});
        EraseQueued(at);
      }
      // Looked up apart from the queue: an acknowledgement that comes after the packet was dropped
      // there still keeps it out of the loss count.
      const auto rec = m_loss.Find(seq);
      if (rec != m_loss.kEnd) m_loss.At(rec).acknowledged = true;
    }
    if (!acked.empty()) m_congestion.RecvAcks(acked, now);
    if (haveSample) {
      m_rtt.AddRTT(sample);
      m_uLastRTTUpdate = now;
      UpdateResendTime();
      UDT_LOG(kUDTLogDebug, kSendTag, "uRTTCount %u, RTO [%u], ResendTime [%u], wRTTDelta[%u]",
              samples, m_rtt.GetRTO(), m_uResendTime, m_param.wRTTDelta);
    }
    // More than two seconds without a sample count as a sign of a slower path: a sample 200 ms
    // above the current estimate is fed in, which pushes the resend time up step by step. A sample
    // taken just above has reset the clock, so both do not happen in one call.
    if (now - m_uLastRTTUpdate >= 2001) {
      m_rtt.AddRTT(m_rtt.GetEffectiveRTT() + 200);
      m_uLastRTTUpdate = now;
      UpdateResendTime();
      UDT_LOG(kUDTLogDebug, kSendTag, "RTO [%u],ResendTime [%u],wRTTDelta[%u]", m_rtt.GetRTO(),
              m_uResendTime, m_param.wRTTDelta);
    }
  }
  m_congestion.CheckLostRate_AfterACK();
  return true;
}

// Fills in and bounds the parameters before they take effect. The resend time is not recalculated
// here; new limits reach it at the next RTT update in UDTRecvACK.
void CAVGUdtSend::UDTSetSendParams(const tagUDTSendParam& p) {
  tagUDTSendParam eff = p;
  // With bit 4 set only zero fields get defaults, so a wResendMax of 500 stays, and a
  // wMaxResendCnt of 0 stays too and means no resends. Without the bit the values are floors: 500
  // becomes 2000, and a count of 0 becomes 5.
  if ((p.UdtMode & 4) != 0) {
    if (eff.wQueuePeriod == 0) eff.wQueuePeriod = 2000;
    if (eff.wResendMin == 0) eff.wResendMin = 50;
    if (eff.wResendMax == 0) eff.wResendMax = 2000;
  } else {
    eff.wQueuePeriod = std::max<std::uint16_t>(eff.wQueuePeriod, 2000);
    eff.wResendMin = std::max<std::uint16_t>(eff.wResendMin, 50);
    eff.wResendMax = std::max<std::uint16_t>(eff.wResendMax, 2000);
    if (eff.wMaxResendCnt == 0) eff.wMaxResendCnt = 5;
  }
  if (eff.wTimerResendCnt == 0) eff.wTimerResendCnt = 10;
  if (eff.wCalcSendLossTime == 0) eff.wCalcSendLossTime = 2000;
  {
    VAutoLock lock(m_lock);
    m_param = eff;
  }
  UDT_LOG(kUDTLogDebug, kSendTag,
          "UDT send, wQueuePeriod[%u] wResendMin[%u] wResendMax[%u] wRTTDelta[%u] "
          "wMaxResendCnt[%u] wTimerResendCnt[%u] wCalcSendLossTime[%u] UdtMode %d Congestion %d "
          "CwndLossRate %d CwndLossRateAfterUDT %d CWndDownFactor %d",
          eff.wQueuePeriod, eff.wResendMin, eff.wResendMax, eff.wRTTDelta, eff.wMaxResendCnt,
          eff.wTimerResendCnt, eff.wCalcSendLossTime, eff.UdtMode, eff.Congestion, eff.CwndLossRate,
          eff.CwndLossRateAfterUDT, eff.CWndDownFactor);
  m_rtt.SetRTOFactor(eff.RTOFactor);
  // Takes m_lock itself, so it is called after the block above has released it.
  UDTEnableCongestion(eff.Congestion != 0);
  m_congestion.SetSendParams(eff);
  CUDTInsideParam::GetInstance().SetUDTMode(eff.UdtMode);
}

void CAVGUdtSend::SetHelloRTT(std::uint32_t rtt) { m_rtt.SetHelloRTT(rtt); }

// Returns the figures of the last InternalUDTCalcSendLoss run, with the rate in units of 1/10000.
// Null pointers are skipped.
void CAVGUdtSend::UDTGetSendLoss(std::uint32_t* rate, std::uint32_t* settled,
                                 std::uint32_t* acknowledged, std::uint32_t* indicator) {
  VAutoLock lock(m_lock);
  if (rate != nullptr) *rate = m_uLossResult[0];
  if (settled != nullptr) *settled = m_uLossResult[1];
  if (acknowledged != nullptr) *acknowledged = m_uLossResult[2];
  if (indicator != nullptr) *indicator = m_uLossResult[3];
}

bool CAVGUdtSend::UDTEnableResend(bool on) {
  VAutoLock lock(m_lock);
  const bool old = m_bResendEnabled;
  m_bResendEnabled = on;
  return old;
}

void CAVGUdtSend::UDTEnableCongestion(bool on) {
  VAutoLock lock(m_lock);
  if (m_bCongestion != on) UDT_LOG(kUDTLogInfo, kSendTag, "UDTEnableCongestion %d", on ? 1 : 0);
  m_bCongestion = on;
}

bool CAVGUdtSend::SetDoubleSendFlag(bool on) {
  VAutoLock lock(m_lock);
  UDT_LOG(kUDTLogInfo, kSendTag, "Reset DoubleSendFlag:%d To %d ", m_bDoubleSendFlag ? 1 : 0,
          on ? 1 : 0);
  m_bDoubleSendFlag = on;
  return true;
}

bool CAVGUdtSend::IsSendQueueFull() {
  VAutoLock lock(m_lock);
  // m_uDataLen is a time span in milliseconds that OnTimer measures, not a size in bytes, so the
  // answer can lag behind the queue by one timer period.
  return m_uDataLen > m_param.CongestinLen;
}

void CAVGUdtSend::ArmQueueCheckLocked() { SetTimer(100, kTimerCheckPacket); }

// Each id goes to both handlers; OnTimer ignores the ones that are not its own.
void CAVGUdtSend::UDTOnTimer(std::uint32_t id) {
  OnTimer(id);
  m_congestion.OnTimer(id);
}

// Measures how far sending lags behind saving, as the time between the oldest unsent and the
// newest packet, and derives a frame skip from it. Results are gathered under the lock and
// reported after it.
void CAVGUdtSend::OnTimer(std::uint32_t id) {
  if (id != kTimerCheckPacket) return;
  bool skipReport = false, skip = false;
  std::uint32_t left = 0, total = 0, dataLen = 0;
  bool reportLen = false;
  {
    VAutoLock lock(m_lock);
    if (!m_bSavedBefore) return;
    // Reset before the early exits, so that an empty or fully sent queue does not leave an old
    // backlog that reads as full.
    m_uDataLen = 0;
    if (m_queue.empty()) return;
    std::uint32_t sentCount = 0;
    std::uint32_t oldestUnsent = 0;
    for (auto at = m_queue.First(); at != m_queue.kEnd; at = m_queue.Next(at)) {
      const tagUDTSendPacket* pkt = m_queue.At(at).Get();
      if (!pkt->IsSent()) {
        oldestUnsent = pkt->dwSaveTick;
        break;
      }
      ++sentCount;
    }
    const tagUDTSendPacket* newest = m_queue.At(m_queue.Last()).Get();
    if (!newest->IsSent()) {
      // Oldest unsent saved at 1000 and newest at 2300 give 1300. The queue is ordered by sequence
      // number, not by save time, so the difference can be negative; it then counts as 0.
      const std::uint32_t span = newest->dwSaveTick - oldestUnsent;
      m_uDataLen = static_cast<std::int32_t>(span) > 0 ? span : 0;
      dataLen = m_uDataLen;
      reportLen = true;
      const std::vector<UDTSkipInfo> table =
          CUDTInsideParam::GetInstance().GetSkipTable(m_param.UdtMode == 1);
      // Set even if no row matches below, so that a backlog that has shrunk is reported as no
      // skip.
      skipReport = true;
      if (!table.empty()) {
        // The table is read from its end, and the first row below the backlog wins; the largest
        // limit must therefore come last, the reverse of kDefaultSkip.
        for (auto it = table.rbegin(); it != table.rend(); ++it) {
          if (it->DataLen < dataLen) {
            skip = true;
            left = it->LeftFrm;
            total = it->TotalFrm;
            UDT_LOG(kUDTLogDebug, kSendTag, "Skip Here! DataLen:%u, BufLenInTick:%u", it->DataLen,
                    dataLen);
            break;
          }
        }
      } else {
        for (const DefaultSkipRow& row : kDefaultSkip) {
          if (dataLen > row.above) {
            skip = true;
            left = row.left;
            total = row.total;
            break;
          }
        }
      }
    }
    UDT_LOG(kUDTLogVerbose, kSendTag, "OnTimer_CheckPacket uCount:%u, uTotal:%zu,", sentCount,
            m_queue.size());
  }
  CUDTInsideParam& param = CUDTInsideParam::GetInstance();
  if (reportLen) param.ReportSendBufferLength(dataLen);
  if (skipReport) param.ReportSkip(skip, left, total);
}

// Periodic entry point: one send pass, then the loss calculation whenever wCalcSendLossTime has
// passed. The calculation takes m_lock itself and so runs outside the block.
bool CAVGUdtSend::UDTCheckSendData(std::uint32_t budget) {
  CheckSendData(budget);
  const std::uint32_t now = GetTickCount();
  bool calc = false;
  {
    VAutoLock lock(m_lock);
    if (now - m_uLastLossCalcTick >= m_param.wCalcSendLossTime) {
      calc = true;
      m_uLastLossCalcTick = now;
    }
  }
  if (calc) InternalUDTCalcSendLoss();
  return true;
}

void CAVGUdtSend::AddMedia(const tagUDTSendPacket* pkt) {
  if (!pkt->data) return;
  UDTSpeedStat* media = pkt->IsAudio() ? m_pAudio.get() : m_pVideo.get();
  if (media != nullptr) media->Add(pkt->data->GetSize());
}

// Collects a unit for sending after the lock is released. It gets a reference of its own, because
// the packet may be acknowledged and recycled before ReSendRawData reaches it. The total counter
// therefore includes resends, unlike m_pFirst.
void CAVGUdtSend::QueueSend(tagUDTSendPacket* pkt, Outgoing* out) {
  if (!pkt->data) return;
  pkt->data->AddRef();
  out->emplace_back(pkt->data.Get());
  if (m_pTotal) m_pTotal->Add(pkt->data->GetSize());
}

// Called without m_lock, so the channel does not run under it. Empty units and failed copies are
// skipped without stopping the rest.
void CAVGUdtSend::ReSendRawData(const Outgoing& out) {
  for (const VRefPtr<IUDTRawData>& unit : out) {
    const std::uint32_t len = unit->GetSize();
    const std::uint8_t* bytes = unit->GetData();
    if (bytes == nullptr || len == 0) {
      UDT_LOG(kUDTLogError, kSendTag, "UDT ReSendRawData Empty buf");
      continue;
    }
    if (m_pCallback == nullptr) continue;
    // Each transmission gets its own copy: the channel owns and frees the block.
    VBuffer block;
    if (!block.SetData(bytes, len)) continue;
    m_pCallback->SendData(block.Detach(), len);
  }
}

// A sent packet goes when it is older than the queue period, or when its resends are used up and
// one and a half resend times have passed since the last: with 400 ms, after more than 600. Both
// products are 64 bits wide so that they cannot overflow.
bool CAVGUdtSend::ShouldRemoveSent(const tagUDTSendPacket* pkt, std::uint32_t now) const {
  if (now - pkt->dwFirstSendTick > m_param.wQueuePeriod) return true;
  return m_param.wMaxResendCnt != 0 && pkt->dwResendCnt >= m_param.wMaxResendCnt &&
         2 * std::uint64_t{now - pkt->dwLastSendTick} > 3 * std::uint64_t{m_uResendTime};
}

// Gives the controller its window space back for a packet that will not be resent and has waited
// too long for an acknowledgement. The packet itself stays queued until ShouldRemoveSent drops it.
void CAVGUdtSend::CheckDataRemoveWhenNoResend(tagUDTSendPacket* pkt, std::uint32_t now) {
  const std::uint32_t x = m_uResendTime * 12;
  // About 1.2 resend times. A resend time of 40 gives x = 480 and a wait of 48 + 50 = 98 ms; 200
  // gives 240 ms, capped at half the queue period.
  const std::uint32_t wait =
      x <= 499 ? x / 10 + 50 : std::min<std::uint32_t>(x / 10, m_param.wQueuePeriod / 2);
  if (now - pkt->dwFirstSendTick > wait) {
    m_congestion.RemoveDataAddAvail(pkt->dwSeq);
    UDT_LOG(kUDTLogDebug, kSendTag,
            "CheckDataRemoveWhenNoResend Seq[%u] Now[%u] FirstTime[%u] QueuePeriod[%d] "
            "ReSendCnt[%u] maxResendCnt[%u] LastTime[%u] ResendTime[%u] dwWaitTime %d",
            pkt->dwSeq, now, pkt->dwFirstSendTick, m_param.wQueuePeriod, pkt->dwResendCnt,
            m_param.wMaxResendCnt, pkt->dwLastSendTick, m_uResendTime, wait);
  }
}

// Sends an already resent packet again after a short delay, up to m_uMaxSndCnt times. These copies
// do not count as resends, but they move dwLastSendTick and so put off the next regular one.
void CAVGUdtSend::CheckDoubleSendData(tagUDTSendPacket* pkt, std::uint32_t now, Outgoing* out) {
  // The caller reads now before taking the lock, so the last send can be slightly later. Without
  // this signed test the unsigned difference below would be huge and pass as a long wait.
  if (static_cast<std::int32_t>(now - pkt->dwLastSendTick) < 0) {
    UDT_LOG(kUDTLogVerbose, kSendTag,
            "udt doublesend  cancel seq:[%u] type:%u resendcnt:[%u] doubleSndcnt:[%u] "
            "dwTimeNow[%u] LastTime[%u]  doubleSndDeltaTime[%u] MaxSndCnt[%u]",
            pkt->dwSeq, pkt->cSubType, pkt->dwResendCnt, pkt->cDoubleSendCnt, now,
            pkt->dwLastSendTick, m_uDoubleSndDeltaTime, m_uMaxSndCnt);
    return;
  }
  if (!pkt->bResent || pkt->cDoubleSendCnt >= m_uMaxSndCnt ||
      now - pkt->dwLastSendTick < m_uDoubleSndDeltaTime || !pkt->data) {
    return;
  }
  ++pkt->cDoubleSendCnt;
  UDT_LOG(kUDTLogDebug, kSendTag,
          "udt doublesend size[%u] seq:[%u] type:%u resendcnt:[%u] doubleSndcnt:[%u] "
          "dwTimeNow[%u] LastTime[%u] dwTickNow[%u] delta[%u] doubleSndDeltaTime[%u] "
          "MaxSndCnt[%u]",
          pkt->data->GetSize(), pkt->dwSeq, pkt->cSubType, pkt->dwResendCnt, pkt->cDoubleSendCnt,
          now, pkt->dwLastSendTick, now, now - pkt->dwLastSendTick, m_uDoubleSndDeltaTime,
          m_uMaxSndCnt);
  pkt->dwLastSendTick = now;
  QueueSend(pkt, out);
  AddMedia(pkt);
}

// Resends a packet whose resend time has passed and returns true if it was queued. With
// wMaxResendCnt at 0 the count test refuses each packet, which is how resending is switched off.
bool CAVGUdtSend::ResendIfDue(tagUDTSendPacket* pkt, std::uint32_t now, bool askController,
                              Outgoing* out) {
  // A packet saved with congestion control off keeps no data and is never resent.
  if (!m_bResendEnabled || !pkt->data || now - pkt->dwLastSendTick < m_uResendTime ||
      pkt->dwResendCnt >= m_param.wMaxResendCnt) {
    return false;
  }
  // Set before the controller is asked, so even a refused resend keeps the packet out of normal
  // RTT sampling.
  pkt->bResent = true;
  UDT_LOG(kUDTLogDebug, kSendTag,
          "udt resend size[%u] seq:[%u] resendcnt:[%u] dwTimeNow[%u] LastTime[%u] ResendTime[%u]",
          pkt->data->GetSize(), pkt->dwSeq, pkt->dwResendCnt, now, pkt->dwLastSendTick,
          m_uResendTime);
  // A refusal leaves the tick and the count unchanged, so the next pass tries again.
  if (askController && !m_congestion.RequestResend(pkt->dwSeq)) {
    UDT_LOG(kUDTLogError, kSendTag, "This should never be triggered!!!");
    return false;
  }
  pkt->dwLastSendTick = now;
  ++pkt->dwResendCnt;
  QueueSend(pkt, out);
  AddMedia(pkt);
  return true;
}

// One send pass under congestion control: walks the queue in sequence order, drops expired
// packets, resends due ones and collects unsent ones for the controller to grant. Without
// congestion control it hands over to OnCheckResend.
void CAVGUdtSend::CheckSendData(std::uint32_t budget) {
  bool congestionOff;
  {
    VAutoLock lock(m_lock);
    congestionOff = !m_bCongestion;
  }
  if (congestionOff) {
    OnCheckResend();
    return;
  }
  const std::uint32_t now = GetTickCount();
  Outgoing out;
  {
    VAutoLock lock(m_lock);
    // Passes less than 10 ms apart are ignored.
    if (now - m_uLastCheckSendTick <= 9) {
      UDT_LOG(kUDTLogVerbose, kSendTag, "CheckSendData:%u is called to much", now);
      return;
    }
    m_uLastCheckSendTick = now;
    std::uint32_t n = budget;
    // Without a given budget, half of the available window is used, rounded up: 7 gives 4, and 2
    // or less gives 1, so the pass can still make progress.
    if (n == 0) {
      const std::int32_t avail = m_congestion.GetAvailable();
      n = avail >= 3 ? static_cast<std::uint32_t>(avail + 1) / 2 : 1;
    }
    // Needs bit 1 of UdtMode set and bit 4 clear.
    const bool doubleAllowed = m_bDoubleSendFlag && (m_param.UdtMode & 5) == 1;
    std::vector<tagUDTSendPacket*>& unsent = m_unsent;
    unsent.clear();
    std::uint32_t c = 0, a = 0;
    for (auto it = m_queue.First(); it != m_queue.kEnd && c < n;) {
      tagUDTSendPacket* pkt = m_queue.At(it).Get();
      if (pkt->IsSent()) {
        if (m_param.wMaxResendCnt == 0 && m_param.Congestion != 0) {
          CheckDataRemoveWhenNoResend(pkt, now);
        }
        if (ShouldRemoveSent(pkt, now)) {
          m_congestion.SetRemovedSeq(pkt->dwSeq);
          if (m_param.wMaxResendCnt != 0) m_congestion.RemoveDataAddAvail(pkt->dwSeq);
          UDT_LOG(kUDTLogError, kSendTag,
                  "RemoveDataAddAvail Seq[%u] Now[%u] FirstTime[%u] QueuePeriod[%d] ReSendCnt[%u] "
                  "maxResendCnt[%u] LastTime[%u] ResendTime[%u]",
                  pkt->dwSeq, now, pkt->dwFirstSendTick, m_param.wQueuePeriod, pkt->dwResendCnt,
                  m_param.wMaxResendCnt, pkt->dwLastSendTick, m_uResendTime);
          it = EraseQueued(it);
          continue;
        }
        // The budget counts only packets other than audio, so audio resends do not use it up.
        if (ResendIfDue(pkt, now, /*askController=*/true, &out) && !pkt->IsAudio()) ++c;
        if (doubleAllowed && pkt->IsAudio() && m_bResendEnabled) {
          CheckDoubleSendData(pkt, now, &out);
        }
      } else {
        unsent.push_back(pkt);
        if (pkt->IsAudio()) {
          // Unsent audio has its own limit: the eleventh packet is still collected, then the walk
          // ends.
          if (++a > 10) break;
        } else {
          ++c;
        }
      }
      it = m_queue.Next(it);
    }
    std::uint32_t granted = 0;
    if (!unsent.empty()) m_congestion.SendData_GetNext(unsent, &granted);
    // Only the granted entries at the front go out; the rest stay unsent in the queue for a later
    // pass. The pointers are still valid because the walk erased only sent packets.
    for (std::uint32_t i = 0; i < granted && i < unsent.size(); ++i) {
      tagUDTSendPacket* pkt = unsent[i];
      QueueSend(pkt, &out);
      UDT_LOG(kUDTLogDebug, kSendTag, "UDT Send Data dwSeq:[%u] cSubType[%d]", pkt->dwSeq,
              pkt->cSubType);
      if (m_pFirst && pkt->data) m_pFirst->Add(pkt->data->GetSize());
      AddMedia(pkt);
      pkt->dwFirstSendTick = now;
      pkt->dwLastSendTick = now;
      // Starts the age of the loss record, which InternalUDTCalcSendLoss cannot settle while its
      // first send tick is 0.
      const auto rec = m_loss.Find(pkt->dwSeq);
      if (rec != m_loss.kEnd) m_loss.At(rec).firstSendTick = now;
    }
    unsent.clear();
  }
  ReSendRawData(out);
}

// Resend pass without a budget: drops packets past their lifetime, then handles the sent ones as
// CheckSendData does. The controller is asked for a resend only if congestion control is on.
bool CAVGUdtSend::OnCheckResend() {
  const std::uint32_t now = GetTickCount();
  Outgoing out;
  {
    VAutoLock lock(m_lock);
    const bool doubleAllowed = m_bDoubleSendFlag && (m_param.UdtMode & 5) == 1;
    // With a CongestinLen of 4000, a packet lives 7000 ms from its save, sent or not. The sum is
    // 64 bits wide so that a large setting cannot wrap.
    const std::uint64_t life = std::uint64_t{m_param.CongestinLen} + 3000;
    for (auto it = m_queue.First(); it != m_queue.kEnd;) {
      tagUDTSendPacket* pkt = m_queue.At(it).Get();
      if (now - pkt->dwSaveTick > life) {
        if (pkt->IsSent()) {
          if (!pkt->IsAudio() && m_bCongestion) {
            m_congestion.SetRemovedSeq(pkt->dwSeq);
            m_congestion.RemoveDataAddAvail(pkt->dwSeq);
          }
        } else {
          // An unsent packet has no send tick to age by, so the record is marked as given up;
          // otherwise it would block the loss calculation at this number.
          const auto rec = m_loss.Find(pkt->dwSeq);
          if (rec != m_loss.kEnd) m_loss.At(rec).givenUp = true;
        }
        UDT_LOG(kUDTLogError, kSendTag,
                "RemoveData Seq[%lu] Now[%lu] UDTTime[%lu] QueuePeriod[%d] ReSendCnt[%lu]",
                static_cast<unsigned long>(pkt->dwSeq), static_cast<unsigned long>(now),
                static_cast<unsigned long>(pkt->dwSaveTick), m_param.wQueuePeriod,
                static_cast<unsigned long>(pkt->dwResendCnt));
        it = EraseQueued(it);
        continue;
      }
      // Unsent packets within their lifetime are left alone; the grants in CheckSendData send
      // them.
      if (!pkt->IsSent()) {
        it = m_queue.Next(it);
        continue;
      }
      if (m_param.wMaxResendCnt == 0 && m_param.Congestion != 0) {
        CheckDataRemoveWhenNoResend(pkt, now);
      }
      if (ShouldRemoveSent(pkt, now)) {
        if (m_bCongestion) m_congestion.SetRemovedSeq(pkt->dwSeq);
        if (m_param.wMaxResendCnt != 0) m_congestion.RemoveDataAddAvail(pkt->dwSeq);
        UDT_LOG(kUDTLogDebug, kSendTag,
                "RemoveData Seq[%lu] Now[%lu] FirstTime[%lu] QueuePeriod[%d] ReSendCnt[%lu]",
                static_cast<unsigned long>(pkt->dwSeq), static_cast<unsigned long>(now),
                static_cast<unsigned long>(pkt->dwFirstSendTick), m_param.wQueuePeriod,
                static_cast<unsigned long>(pkt->dwResendCnt));
        it = EraseQueued(it);
        continue;
      }
      if (ResendIfDue(pkt, now, /*askController=*/m_bCongestion, &out)) {
        // Resends are counted and logged together, at most once in two seconds.
        ++m_uResendLogCount;
        if (now - m_uResendLogStart >= 2000) {
          UDT_LOG(kUDTLogError, kSendTag,
                  "udt resend numbers:[%lu]  ResendTime[%lu] From:[%lu] to [%lu]",
                  static_cast<unsigned long>(m_uResendLogCount),
                  static_cast<unsigned long>(m_uResendTime),
                  static_cast<unsigned long>(m_uResendLogStart), static_cast<unsigned long>(now));
          m_uResendLogStart = now;
          m_uResendLogCount = 0;
        }
      }
      if (doubleAllowed && pkt->IsAudio() && m_bResendEnabled) {
        CheckDoubleSendData(pkt, now, &out);
      }
      it = m_queue.Next(it);
    }
  }
  ReSendRawData(out);
  return true;
}

// Settles loss records from the lowest sequence number on and computes the share without an
// acknowledgement. Settled records are erased, so each packet counts in one result only.
void CAVGUdtSend::InternalUDTCalcSendLoss() {
  const std::uint32_t now = GetTickCount();
  std::uint32_t rate, settled = 0, lost = 0;
  {
    VAutoLock lock(m_lock);
    for (auto it = m_loss.First(); it != m_loss.kEnd;) {
      const LossRecord& rec = m_loss.At(it);
      const bool old = rec.firstSendTick != 0 && now - rec.firstSendTick >= m_param.wQueuePeriod;
      // Stops at the first record that is neither given up nor old enough, so later packets wait
      // behind it even if they are already acknowledged.
      if (!rec.givenUp && !old) break;
      ++settled;
      if (!rec.acknowledged) ++lost;
      it = m_loss.EraseAt(it);
    }
    // With 200 settled and 3 of them unacknowledged, the rate is 150, or 1.5 percent. Nothing
    // settled gives 0.
    rate = settled != 0 ? static_cast<std::uint32_t>(std::uint64_t{lost} * 10000 / settled) : 0;
    m_uSendLossRate = rate;
    m_uLossResult[0] = rate;
    m_uLossResult[1] = settled;
    m_uLossResult[2] = settled - lost;
    m_uLossResult[3] = rate != 0 ? 100 : 0;
  }
  m_congestion.SetLossRateAfterUDT(rate);
  if (rate != 0) {
    UDT_LOG(kUDTLogError, kSendTag,
            "UDTS CalcSendLoss dwNoAckNum[%u] dwSendTotalNum[%u] dwSendLossRate[%u]", lost, settled,
            rate);
  }
}

// ---- tests ----

tagUDTSendParam CAVGUdtSend::ParamsForTesting() {
  VAutoLock lock(m_lock);
  return m_param;
}
std::uint32_t CAVGUdtSend::ResendTimeForTesting() {
  VAutoLock lock(m_lock);
  return m_uResendTime;
}
std::uint32_t CAVGUdtSend::DataLenForTesting() {
  VAutoLock lock(m_lock);
  return m_uDataLen;
}
std::size_t CAVGUdtSend::QueueSizeForTesting() {
  VAutoLock lock(m_lock);
  return m_queue.size();
}
std::size_t CAVGUdtSend::LossRecordCountForTesting() {
  // Can exceed the queue size, since a record stays after its packet was acknowledged, until it is
  // settled.
  VAutoLock lock(m_lock);
  return m_loss.size();
}
bool CAVGUdtSend::HasPacketForTesting(std::uint32_t seq) {
  VAutoLock lock(m_lock);
  return m_queue.Find(seq) != m_queue.kEnd;
}

// ---- entry points ----

bool UDTCreateSender(IUDTSend** out, IUDTSendEventCallBack* callback) {
  // The caller owns the new sender and returns it through UDTDestroySender. *out is cleared first,
  // so it stays null if the construction throws.
  if (out == nullptr) return false;
  *out = nullptr;
  *out = new CAVGUdtSend(callback);
  return true;
}

bool UDTDestroySender(IUDTSend* sender) {
  if (sender == nullptr) return false;
  // The destructor runs Stop, so a sender need not be stopped beforehand.
  delete sender;
  return true;
}

bool UDTCreateParam(IUDTParam** out, IUDTParamCallback* callback) {
  // Hands out the one shared parameters object, which the caller must not delete. A further call
  // returns the same object and sets the callback again.
  if (out == nullptr) return false;
  CUDTInsideParam& param = CUDTInsideParam::GetInstance();
  param.SetCallback(callback);
  *out = &param;
  return true;
}

}  // namespace morvane::av::udtns
