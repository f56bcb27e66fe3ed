#pragma once
// `CAVGUdtSend`: makes the room channel's media packets reliable in the sending direction.
//
// Course of a packet: the room network layer numbers it and saves it (UDTSaveRawData); with
// congestion control on it waits unsent in the queue (ordered by sequence number) until the
// window grants it a slot (CheckSendData, driven by the controller's 20 ms timer and by every
// acknowledgement list), then stays until acknowledged (UDTRecvACK), resent after ResendTime
// without acknowledgement up to wMaxResendCnt times, or removed: wQueuePeriod after its first
// send, 1.5 x ResendTime after its last allowed resend, or CongestinLen + 3000 ms after it was
// saved. Resent audio packets get up to MaxSndCnt extra copies >= doubleSndDeltaTime apart on
// lossy links ((UdtMode & 5) == 1). With congestion control off the caller sends the packet
// itself (UDTSaveRawData answers true); the packet counts as sent, keeps no data and is never
// resent (it leaves by the queue-period and life rules).
//
// Reports through CUDTInsideParam: the unsent-data span (timer 1001, 100 ms) with the
// frame-skip decision, the loss rate after resends every wCalcSendLossTime, speed counters
// 0 (total), 1 (first sends), 2 (audio), 4 (video) and the RTT estimator.
//
// Timers: 1001 here, 1003 and 1004 in the controller, all through the event callback, whose task
// thread delivers each due id to UDTOnTimer. Destruction stops 1001-1004 only, so the
// provider's other timers keep running.
//
// Threads and locks: UDTRecvACK and the timers come on the network layer's task thread, the
// rest on any thread; the queue lock guards the queue, the loss records, the parameters and the
// speed counters. Lock order: queue lock, then the controller's lock, then AVGPkgStat's. The
// controller's loss check and timers run without the queue lock held (it calls back into
// UDTCheckSendData), and packets are handed to SendData after the queue lock is released.

#include <cstdint>
#include <memory>
#include <vector>

#include "av/engine/UDT/common/UDTStat.h"
#include "av/engine/UDT/common/VLock.h"
#include "av/engine/UDT/common/VTimer.h"
#include "av/engine/UDT/udt/AVGCongestion.h"
#include "av/engine/UDT/udt/AVGRTT.h"
#include "av/engine/UDT/udt/UDTSendTypes.h"
#include "av/engine/UDT/udt/UDTSeqMap.h"

namespace morvane::av::udtns {

// Implemented by the room network layer; also the timer provider of the sender and controller.
class IUDTSendEventCallBack : public IUDTTimerProvider {
 public:
  // One encoded UDT packet for the room channel; the malloc'ed block passes to the callee.
  virtual void SendData(std::uint8_t* block, std::uint32_t len) = 0;
};

class IUDTSend {
 public:
  virtual ~IUDTSend() = default;
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  // True when the caller must send the packet itself (congestion control off); false when the
  // sender keeps and sends it, or for null data.
  virtual bool UDTSaveRawData(IUDTRawData* data, std::uint32_t size, std::uint32_t seq,
                              std::uint8_t subType) = 0;
  virtual bool UDTRecvACK(const std::uint32_t* seqs, std::uint16_t count) = 0;
  virtual void UDTSetSendParams(const tagUDTSendParam& param) = 0;
  virtual void SetHelloRTT(std::uint32_t rtt) = 0;
  virtual void UDTGetSendLoss(std::uint32_t* rate, std::uint32_t* settled,
                              std::uint32_t* acknowledged, std::uint32_t* indicator) = 0;
  virtual bool UDTEnableResend(bool on) = 0;
  virtual void UDTEnableCongestion(bool on) = 0;
  virtual bool UDTCheckSendData(std::uint32_t budget) = 0;
  virtual bool IsSendQueueFull() = 0;
  virtual void UDTOnTimer(std::uint32_t id) = 0;
};

class CAVGUdtSend final : public VXPTimer, public IUDTSend, public IAVGCongestionCallBack {
 public:
  static constexpr std::uint32_t kTimerCheckPacket = 1001;
  static constexpr std::uint32_t kTimer1002 = 1002;

  explicit CAVGUdtSend(IUDTSendEventCallBack* callback);
  ~CAVGUdtSend() override;

  void OnTimer(std::uint32_t id) override;
  bool Start() override;
  void Stop() override;
  bool UDTSaveRawData(IUDTRawData* data, std::uint32_t size, std::uint32_t seq,
                      std::uint8_t subType) override;
  bool UDTRecvACK(const std::uint32_t* seqs, std::uint16_t count) override;
  void UDTSetSendParams(const tagUDTSendParam& param) override;
  void SetHelloRTT(std::uint32_t rtt) override;
  void UDTGetSendLoss(std::uint32_t* rate, std::uint32_t* settled, std::uint32_t* acknowledged,
                      std::uint32_t* indicator) override;
  bool UDTEnableResend(bool on) override;
  void UDTEnableCongestion(bool on) override;
  bool UDTCheckSendData(std::uint32_t budget) override;
  bool OnCheckResend() override;
  bool SetDoubleSendFlag(bool on) override;
  bool IsSendQueueFull() override;
  void UDTOnTimer(std::uint32_t id) override;

  // ---- for tests ----
  tagUDTSendParam ParamsForTesting();
  std::uint32_t ResendTimeForTesting();
  std::uint32_t DataLenForTesting();
  std::size_t QueueSizeForTesting();
  std::size_t LossRecordCountForTesting();
  bool HasPacketForTesting(std::uint32_t seq);
  CAVGCongestion& CongestionForTesting() { return m_congestion; }
  AVGRTT& RTTForTesting() { return m_rtt; }

 private:
  struct LossRecord {
    std::uint32_t seq = 0;
    std::uint32_t firstSendTick = 0;
    bool acknowledged = false;
    bool givenUp = false;
  };
  // A block to hand to SendData once the queue lock is released.
  using Outgoing = std::vector<VRefPtr<IUDTRawData>>;
  using PacketRef = VRefPtr<tagUDTSendPacket>;
  // Packet records are reused: an acknowledged or removed packet's record goes back to
  // m_freePackets (at most kMaxFreePackets), so the acknowledgement path frees only the caller's
  // data unit. The queue holds the only reference of each record. Callers hold m_lock.
  static constexpr std::size_t kMaxFreePackets = 4096;
  PacketRef NewPacket();
  void Recycle(PacketRef& pkt);
  // Erases the queue entry at `at` (its record recycled); answers the next position.
  UDTSeqMap<PacketRef>::Pos EraseQueued(UDTSeqMap<PacketRef>::Pos at);

  // Take m_lock themselves; packets go out after it is released.
  void CheckSendData(std::uint32_t budget);
  void InternalUDTCalcSendLoss();
  // Callers hold m_lock.
  void CheckDataRemoveWhenNoResend(tagUDTSendPacket* pkt, std::uint32_t now);
  void CheckDoubleSendData(tagUDTSendPacket* pkt, std::uint32_t now, Outgoing* out);
  // Resends a sent packet whose ResendTime has passed (resend on, data kept, resends left);
  // answers whether it went.
  bool ResendIfDue(tagUDTSendPacket* pkt, std::uint32_t now, bool askController, Outgoing* out);
  void QueueSend(tagUDTSendPacket* pkt, Outgoing* out);
  void AddMedia(const tagUDTSendPacket* pkt);
  bool ShouldRemoveSent(const tagUDTSendPacket* pkt, std::uint32_t now) const;
  void UpdateResendTime();
  // No lock held: hands a copy of each unit to SendData.
  void ReSendRawData(const Outgoing& out);
  // Arms timer 1001 (the 100-ms queue check); caller holds m_lock. The provider's SetTimer calls
  // nothing back, so it is safe under the queue lock.
  void ArmQueueCheckLocked();

  IUDTSendEventCallBack* m_pCallback;
  VLock m_lock;  // the queue lock: guards everything below except the members with own locks
  UDTSeqMap<PacketRef> m_queue;  // saved packets by sequence number
  UDTSeqMap<LossRecord> m_loss;  // first transmissions not yet counted by the loss rate
  std::vector<PacketRef> m_freePackets;
  std::vector<UDTAckInfo> m_acked;          // scratch of UDTRecvACK
  std::vector<tagUDTSendPacket*> m_unsent;  // scratch of CheckSendData
  bool m_bStarted = false;
  tagUDTSendParam m_param;
  std::uint32_t m_uResendTime = 1100;
  std::uint32_t m_uDoubleSndDeltaTime = 20;
  std::uint32_t m_uMaxSndCnt = 2;
  bool m_bDoubleSendFlag = true;
  std::uint32_t m_uSendLossRate = 0;
  bool m_bResendEnabled = true;
  std::uint32_t m_uLastLossCalcTick = 0;
  std::uint32_t m_uLossResult[4] = {0, 0, 0, 0};
  AVGRTT m_rtt{4, 4};
  CAVGCongestion m_congestion;
  std::unique_ptr<UDTSpeedStat> m_pTotal, m_pFirst, m_pAudio, m_pVideo;
  std::uint32_t m_uLastCheckSendTick = 0;
  std::uint32_t m_uSecondCount = 0;
  std::uint32_t m_uSecondStart = 0;
  bool m_bCongestion = true;
  bool m_bSavedBefore = false;
  bool m_bStopped = false;  // set by Stop: no timer is armed after it
  std::uint32_t m_uDataLen = 0;
  std::uint32_t m_uLastRTTUpdate = 0;
  std::uint32_t m_uResendLogStart = 0;
  std::uint32_t m_uResendLogCount = 0;
};

// ---- entry points of the UDT layer ----
class IUDTParam;
class IUDTParamCallback;
// False for a null out pointer; else a new sender on `callback`.
bool UDTCreateSender(IUDTSend** out, IUDTSendEventCallBack* callback);
// False for null; else deletes the whole sender.
bool UDTDestroySender(IUDTSend* sender);
// False for a null out pointer; else the process-wide parameters object with `callback` stored.
bool UDTCreateParam(IUDTParam** out, IUDTParamCallback* callback);

}  // namespace morvane::av::udtns
