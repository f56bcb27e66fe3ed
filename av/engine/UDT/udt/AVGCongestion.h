#pragma once
// Congestion control of the UDT sender: a window of send slots (Cwnd). Every non-audio packet on
// the wire holds a slot until its acknowledgement (or give-up) frees it; Available counts the
// free credits and never goes below 0. Audio packets never take a slot.
//
// Parts:
// - `AVGPkgStat`: acknowledgements and resends by sequence number, turned into the loss rate
//   before resends (entries in blocks of 1,024; entry i stands for BaseSeq + i).
// - `Cubic`: the CUBIC window function (RFC 8312) with its TCP-friendly estimate, N = 1.
// - `CAVGCongestion`: slots, Cwnd, Available; timers 1003 (20 ms: feed the sender or let it
//   resend) and 1004 (100 ms: loss check, stuck-window probe, idle stop); the loss check after
//   every acknowledgement list cuts the window when the smoothed loss L reaches
//   MinLostRate + (MinLostRate / 1800 + 2) x CwndDownLossRate / 2 (or a sent packet was given up),
//   else grows it by AddCwnd or Cubic within [MinCwnd, MaxCwnd], which ChangeCwndLimit derives
//   from the packet rate and RTT.
// Loss rates are in parts per ten thousand.
//
// Running: set by the first non-audio save (CheckRunning), the first slot grant or the first
// non-audio acknowledgement; cleared after 101 silent 100 ms periods with nothing in flight.
// Nothing happens on the timers before Enable (the sender's first saved packet).
//
// Threads and locks: the sender calls in while holding its queue lock; the controller's lock
// guards the slots, Cwnd, Available and the counters; AVGPkgStat has its own. Order: sender
// queue lock, then controller lock, then AVGPkgStat lock. The controller calls the sender back
// (UDTCheckSendData, OnCheckResend, SetDoubleSendFlag) and the parameters object only with its
// own lock released, and CheckLostRate_AfterACK and OnTimer are called with no sender lock held.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "av/engine/UDT/common/VLock.h"
#include "av/engine/UDT/common/VTimer.h"
#include "av/engine/UDT/udt/UDTNodePool.h"
#include "av/engine/UDT/udt/UDTSendTypes.h"

namespace morvane::av::udtns {

class AVGRTT;

class IAVGCongestionCallBack {
 public:
  virtual ~IAVGCongestionCallBack() = default;
  virtual bool UDTCheckSendData(std::uint32_t budget) = 0;
  virtual bool OnCheckResend() = 0;
  virtual bool SetDoubleSendFlag(bool on) = 0;
};

// One acknowledged packet as the sender hands a list of them on.
struct UDTAckInfo {
  std::uint32_t seq;
  std::uint8_t subType;
  std::uint32_t sendTick;
};

class AVGPkgStat {
 public:
  static constexpr std::uint32_t kBlock = 1024;
  static constexpr std::uint32_t kNotStarted = 0xFFFFFFFF;

  AVGPkgStat();
  // `now`: the UDT tick of the acknowledgement (read once by the caller for a whole list).
  void RecvPkg(std::uint32_t seq, std::uint32_t sendTick, std::uint32_t now);
  // RecvPkg for each, under one take of the lock.
  void RecvPkgs(const std::vector<UDTAckInfo>& acks, std::uint32_t now);
  void RequestResend(std::uint32_t seq);
  void UpdateStat(std::uint32_t windowMs);
  // Rate min((lost + resends) x 10000 / (total + resends), 10000); 0 with nothing counted.
  std::uint32_t GetBeforeARQLossRate(std::uint32_t* transmissions, std::uint32_t* acknowledged,
                                     std::uint32_t* resends);
  void SetRemovedSeq(std::uint32_t seq);
  void Reset();

  std::uint32_t BaseSeqForTesting();
  std::uint32_t LastSeqForTesting();
  std::uint32_t DisorderTickForTesting();

 private:
  struct Entry {
    std::uint32_t sendTick = 0;  // 0 = not acknowledged
    std::uint8_t late = 0;
    std::uint8_t dup = 0;
    std::uint8_t resend = 0;
  };
  // Caller holds m_lock. Moves i into range (restarting at `seq` or adding a block); false when
  // the sequence lies behind BaseSeq.
  bool Place(std::uint32_t seq, std::uint32_t* i);
  void RecvPkgLocked(std::uint32_t seq, std::uint32_t sendTick, std::uint32_t now);
  void ClearEntries();
  void RemoveOldData(std::uint32_t disorderTick, std::uint32_t windowMs);

  std::vector<Entry> m_entries;
  VLock m_lock;  // guards everything
  std::uint32_t m_uBlocks = 1;
  std::uint32_t m_uBaseSeq = kNotStarted;
  std::uint32_t m_uLastSeq = 0;
  std::uint32_t m_uTotal = 0, m_uLost = 0, m_uDup = 0, m_uLate = 0;
  std::uint32_t m_uResendTotal = 0;
  std::uint32_t m_uLastSendTick = 0;
  std::uint32_t m_uLastRecvTick = 0;
  std::uint32_t m_uDisorderTick = 0;
  bool m_bRemovedSet = false;
  std::uint32_t m_uRemovedSeq = 0;
};

class Cubic {
 public:
  Cubic();
  void OnLoss(std::uint64_t cwnd);
  std::uint64_t CongestionWindowAfterAck(std::uint64_t cwnd, std::uint32_t delayMs);
  void Reset();
  std::uint64_t AckedCountForTesting() const { return m_ackedCount; }

 private:
  std::int32_t m_nConnections = 1;
  std::uint32_t m_epoch = 0;
  std::uint32_t m_lastUpdate = 0;
  std::uint64_t m_lastCwnd = 0;
  std::uint64_t m_lastMaxCwnd = 0;
  std::uint64_t m_ackedCount = 0;
  std::uint64_t m_estTcpCwnd = 0;
  std::uint64_t m_originCwnd = 0;
  std::int64_t m_timeToOrigin = 0;  // 1/1024 s
  std::uint64_t m_lastTarget = 0;
};

class CAVGCongestion final : public VXPTimer {
 public:
  static constexpr std::uint32_t kTimerSend = 1003;   // 20 ms
  static constexpr std::uint32_t kTimerCheck = 1004;  // 100 ms

  CAVGCongestion(IUDTTimerProvider* provider, IAVGCongestionCallBack* callback, AVGRTT* rtt);
  ~CAVGCongestion() override;

  void OnTimer(std::uint32_t id) override;
  // Timers 1003 (20 ms) and 1004 (100 ms) run while the controller is started and enabled (the
  // sender's first saved packet): `Start` or `Enable`, whichever comes second, arms them.
  void Start();
  void Stop();
  void Enable();
  void CheckRunning();
  void SetSendParams(const tagUDTSendParam& param);
  // Grants slots to the unsent packets (sequence order); *granted is how many from the front
  // may go now (audio ones included). Answers -1 when the window is used up, else a slot count.
  int SendData_GetNext(const std::vector<tagUDTSendPacket*>& list, std::uint32_t* granted);
  void RecvAck_Congestion(std::uint32_t seq, std::uint8_t subType, std::uint32_t sendTick);
  // RecvAck_Congestion for every packet of an acknowledgement list, taking each lock once;
  // `now` is the tick of the list.
  void RecvAcks(const std::vector<UDTAckInfo>& acks, std::uint32_t now);
  void RemoveDataAddAvail(std::uint32_t seq);
  bool RequestResend(std::uint32_t seq);
  void SetRemovedSeq(std::uint32_t seq);
  void ChangeCwndLimit(std::uint32_t packetsLastSecond);
  void CheckLostRate_AfterACK();
  void SetLossRateAfterUDT(std::uint32_t rate);
  std::int32_t GetAvailable();

  // ---- for tests ----
  std::uint32_t CwndForTesting();
  std::uint32_t MaxCwndForTesting();
  std::uint32_t MinCwndForTesting();
  std::uint32_t SlotCountForTesting();
  // The sequence number of each slot, 0 for a free one.
  std::vector<std::uint32_t> SlotSeqsForTesting();
  std::uint32_t MinLostRateForTesting();
  std::uint32_t CurLostRateForTesting();
  bool RunningForTesting();
  void SetStateForTesting(std::uint32_t cwnd, std::uint32_t minLostRate, std::uint32_t curLostRate);
  void SetLostRealForTesting(bool on);
  std::uint32_t CutThresholdForTesting();
  AVGPkgStat& PkgStatForTesting() { return m_pkgStat; }
  Cubic& CubicForTesting() { return m_cubic; }

 private:
  struct Slot {
    std::uint32_t seq = 0;
    bool busy = false;
  };
  // Caller holds m_lock.
  void AvailChange(std::int32_t delta);
  void ReduceSender();
  void SetRunningLocked(std::uint32_t now);
  // True once per start, when the controller is both started and enabled: the caller then arms
  // timers 1003 and 1004 (`ArmTimers`, outside the lock).
  bool TakeTimerArmingLocked();
  void ArmTimers();
  std::uint32_t AddCwnd();
  void Grant(std::size_t index, tagUDTSendPacket* pkt, std::uint32_t now);
  // Frees the busy slot `index` of `seq` (its entry in m_slotIndex is the caller's to erase).
  void FreeSlot(std::size_t index);
  // Debug builds: every busy slot has exactly one index entry pointing at it, and Available is
  // never negative.
  void CheckSlotsLocked() const;
  std::uint32_t ThresholdLocked() const;

  std::vector<Slot> m_slots;
  // Busy slots by sequence number (slot indexes), so an acknowledgement finds its slot without a
  // walk. Kept in step with m_slots under m_lock; its nodes come from m_slotPool, so sending
  // and acknowledging do not allocate once the window is warm.
  UDTNodePool m_slotPool;
  std::unordered_multimap<std::uint32_t, std::uint32_t, std::hash<std::uint32_t>,
                          std::equal_to<std::uint32_t>,
                          UDTPoolAllocator<std::pair<const std::uint32_t, std::uint32_t>>>
      m_slotIndex{512, std::hash<std::uint32_t>(), std::equal_to<std::uint32_t>(),
                  UDTPoolAllocator<std::pair<const std::uint32_t, std::uint32_t>>(&m_slotPool)};
  IAVGCongestionCallBack* m_pCallback;
  AVGPkgStat m_pkgStat;
  Cubic m_cubic;
  bool m_bRunning = false;
  std::uint32_t m_uCwnd = 12;
  std::uint32_t m_uLastLossCheck = 0;
  std::uint32_t m_uMinLostRate = 10000;
  std::uint32_t m_uCurLostRate = 0;
  VLock m_lock;  // guards every field of this object (not m_pkgStat, which has its own)
  std::uint32_t m_uMaxPkgCount = 0;
  std::int32_t m_nAvailable = 0;
  std::uint32_t m_uAckInPeriod = 0;
  std::uint32_t m_uPeriodsNoAck = 0;
  std::uint32_t m_uCutCount = 0;
  std::uint32_t m_uLastLossRate = 0;
  bool m_bDoubleSend = true;
  std::uint8_t m_uLargeLossCnt = 0;
  std::uint8_t m_uSmallLossCnt = 0;
  AVGRTT* m_pRTT;
  std::uint32_t m_uLowAvailCnt = 0;
  std::uint32_t m_uPeriodsNoLowAvail = 0;
  std::int32_t m_nAvailMin = 100;
  bool m_bLostReal = false;
  bool m_bCubicAllowed = false;
  std::uint32_t m_uStartTick = 0;
  std::uint32_t m_uMaxCwnd = 100;
  std::uint32_t m_uMinCwnd = 5;
  std::uint32_t m_uSmoothCwnd10 = 0;
  std::uint32_t m_uCwnd10Acc = 0;
  std::uint16_t m_wCwndDownLossRate = 500;
  std::uint16_t m_wCWndDownFactor = 80;
  std::uint8_t m_CwndUpTable[8] = {20, 10, 4, 1, 1, 0, 0, 0};
  std::uint16_t m_wCwndMin = 5;
  std::uint16_t m_wMinCwndMax = 20;
  std::uint32_t m_uLastRTT = 0;
  bool m_bEnabled = false;
  bool m_bStarted = false;
  bool m_bTimersArmed = false;
  std::uint16_t m_wCwndLossRateAfterUDT = 0;
  std::uint32_t m_uLossRateAfterUDT = 0;
};

}  // namespace morvane::av::udtns
