#pragma once
// `CAVGUdtRecv`: the UDT receiver. It takes every other member's media packets from the room
// network layer, orders them per (member uin, subtype) stream, counts what is missing, asks the
// server again for it (re-get requests) before it is due, and releases audio and video on one
// output clock per member (TimelineOut, media-timestamp ms), audio held until the member's video
// can be shown, to the event callback's `OnUDTRecvOutData`.
//
// Subtypes: 1 audio, 2 main video, 3 small video, 7 sub video (0: a version 1 packet). Ticks are
// `udtns::GetTickCount` ms; every tick difference is an unsigned 32-bit subtraction. Loss rates
// are in 0.01 % (10000 = 100 %). Mode bits (server parameter): 1 low-delay mode, 4 FEC-aware
// mode, 8 audio handed out directly.
//
// Threads: `UDTReceiveNetData`, `ClearRecvChn`, `UDTSetRecvParams`, the read-outs,
// `SetSyncDiff` and `SetRecvObject` come from other threads; everything else runs on the
// receiver's own thread in passes of 10 ms (`RunPass`, which tests call step by step on the
// manual clock). The input lock guards the incoming queue and the timestamp-widening map; the
// parameter lock the change flags, Mode, TimelineDelta and the clear request; the statistics lock
// the down-loss counters; the sync lock the sync list and the sync member. No two are held
// together, and no callback runs under any of them. Stream, member and re-get maps belong to the
// thread. Counters read by other threads are relaxed atomics.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "av/engine/UDT/common/UDTStat.h"
#include "av/engine/UDT/common/VLock.h"
#include "av/engine/UDT/common/VRefCount.h"
#include "av/engine/UDT/common/VTimer.h"
#include "av/engine/UDT/udt/IUDTRecv.h"
#include "av/engine/UDT/udt/UDTSeqMap.h"

namespace morvane::av::udtns {

class CAVGUdtRecv final : public VThread, public IUDTRecv {
 public:
  // The play-out delay (ms) each member's output clock keeps behind the newest media stamp
  // received (TimelineDelta) until the server's receive parameters set another: a packet is held
  // about this long before it is released, whatever the network's own delay.
  static constexpr std::uint32_t kDefaultTimelineDelta = 1000;

  explicit CAVGUdtRecv(IUDTRecvEventCallBack* callback);
  ~CAVGUdtRecv() override;

  void Stop() override;
  void Start() override;
  void UDTSetRecvRTT(std::uint32_t rtt) override;
  void UDTSetRecvParams(const tagUDTRecvParam& param) override;
  void GetRecvLossInfo(std::uint32_t* lossRate, std::uint32_t* expected, std::uint32_t* received,
                       std::uint32_t* lossMode) override;
  void GetDownPacketRecvInfo(std::uint32_t* total, std::uint32_t* real, std::uint32_t* bytes,
                             std::uint32_t* firstKeyFrame) override;
  void UDTEnableReGetPkg(bool enable) override;
  void SetRoomState(std::uint32_t state) override;
  bool UDTReceiveNetData(std::uint32_t senderSeq, std::uint64_t uin, std::uint32_t seq,
                         std::uint16_t dataTime, std::uint8_t subType, IUDTRawData* data,
                         std::uint32_t totalLen) override;
  void ClearRecvChn(std::uint64_t uin, std::uint32_t selector) override;
  void GetRecvStatInfo(UDTRecvStatInfo* info) override;
  std::uint32_t GetStreamStatInfo(UDTStreamStatInfo* items, std::uint32_t capacity) override;
  void SetSyncDiff(std::uint64_t tinyId, std::int32_t mainDiff, std::int32_t minDiff,
                   std::int32_t subDiff) override;
  void SetRecvObject(std::uint64_t uin) override;

  // One pass of the receiver's thread: input, sync, output, re-get scan, statistics.
  void RunPass();
  // `Start` without the thread: the test drives `RunPass` itself.
  void StartWithoutThreadForTesting();
  // `Stop` for a receiver started without its thread (runs the end of the thread too).
  void StopWithoutThreadForTesting();

  // ---- read-outs for tests (receiver's thread only) ----
  struct ParamsView {
    std::uint32_t TimelineDeltaMax, FirstReGetTime, RequestInterval, CalcTimer, TimelineDelta,
        OutDelay, MinDelay, Mode, PushGopN, MaxResendCnt, ResendScanTime, ResendTimeDelta,
        MinLossOfResend, FirstReqLimit, CntOfCtrlReqTimeDelta, CalcTimelineChangeRange,
        CalcTimelineChangValue, CreepRange, BufExtBigDelta, BufExtSmallDelta, BufJitterFactor,
        LossFactor, ScaleFactor, BufFastFactor, BufSlowFactor, ResetTimelineValue, NormalDelay, RTT,
        AddDelay;
  };
  ParamsView GetParamsForTesting();
  struct MemberView {
    bool present;
    std::uint32_t TimelineOut, HighestStamp, TimelineMin, TimelineMax, ResetState, ExWait,
        DownJitter, FastFactor, Target;
  };
  MemberView GetMemberForTesting(std::uint64_t uin);
  struct StreamView {
    bool present;
    std::size_t pending, released;
    std::uint32_t SkipNum, TotalRecv, TotalLoss, TotalReqFail, FirstCanDec, LostCount;
    bool releasedFlag;
    std::int32_t TarSync, Sync;
    std::vector<std::uint32_t> pendingSeqs;
    std::vector<std::uint8_t> pendingLostBefore, pendingFrameLost;
    std::vector<std::uint32_t> releasedSeqs;
    std::vector<std::uint8_t> releasedLostBefore;
  };
  StreamView GetStreamForTesting(std::uint64_t uin, std::uint8_t subType);
  std::uint32_t GetRoomStateForTesting() const { return m_dwRoomState.load(); }
  std::uint32_t GetMemberCountForTesting() const { return m_dwMemberCount; }
  std::size_t GetSyncQueueSizeForTesting();
  // The newest queued sync record (member, main, small and sub differences); false when none.
  bool GetNewestSyncForTesting(std::uint64_t* uin, std::int32_t diffs[3]);
  std::uint32_t GetDownLossForTesting() const { return m_dwDownLoss.load(); }
  void SetDownLossForTesting(std::uint32_t rate) { m_dwDownLoss.store(rate); }
  void SetResidualLossForTesting(std::uint32_t rate) { m_dwLossRate.store(rate); }
  bool IsReGetPermittedForTesting() const { return ReGetPermitted(); }
  // The widened data timestamp of the last packet taken for (uin, subType).
  std::uint32_t LastWidenedTimeForTesting() const { return m_dwLastWidened; }

 protected:
  void Run() override;

 private:
  struct PkgRecord {
    std::uint32_t dwSenderSeq = 0;
    std::uint32_t dwTimeStamp = 0;
    std::uint64_t ddwUin = 0;
    std::uint32_t dwSeq = 0;
    VRefPtr<IUDTRawData> data;
    std::uint32_t dwArrival = 0;
    std::uint8_t cSubType = 0;
    std::uint8_t cLostBefore = 0;
    std::uint8_t cLastOfFrame = 0;
    std::uint8_t cGopIdx = 0, cFrameIdx = 0, cPkgIdx = 0, cFrameType = 0, cDataPkgs = 0,
                 cFecPkgs = 0;
    std::uint8_t cFrameLost = 0;
    std::uint8_t cCounted = 0;
    std::uint16_t wPkgLeft = 0;
    std::uint16_t wReqCount = 0;
    std::uint32_t dwTimeline = 0;
    std::uint32_t dwLastReqTick = 0;
  };

  // The smallest and largest of the sequences added since it was last emptied (`any` false).
  struct SeqSpan {
    bool any = false;
    std::uint32_t lo = 0, hi = 0;
    void Add(std::uint32_t seq) {
      lo = any ? std::min(lo, seq) : seq;
      hi = any ? std::max(hi, seq) : seq;
      any = true;
    }
  };

  // Released sender sequences of one period: missing ranges, highest offset and count.
  struct SeqStat {
    bool bFirst = true;
    std::map<std::uint32_t, std::uint32_t> missing;  // start -> end offsets
    std::uint32_t base = 0, highest = 0, count = 0;
    std::uint32_t lastGaps = 0, lastHighest = 0, lastCount = 0;
    void Add(std::uint32_t seq);
    void Close();
  };

  // Packets by sender sequence, in the order of their numbers (as std::map would keep them).
  // They arrive nearly in order and leave from the front, which this map does without a
  // search or an allocation per packet.
  using PkgMap = UDTSeqMap<PkgRecord>;

  struct StreamRecord {
    std::uint32_t dwLastRecv = 0, dwStart = 0;
    PkgMap pending{64};
    PkgMap released{16};
    SeqStat seqStat;
    std::uint32_t dwLastOutSeq = 0xFFFFFFFF, dwLostCount = 0, dwFirstOutStamp = 0;
    bool bReleased = false;
    bool bHasFirstOutStamp = false;
    // Sender sequence -> arrival tick, for duplicates: nearly every packet lands at the back
    // and leaves from the front, which this map does without a search or an allocation.
    UDTSeqMap<std::uint32_t> recent{64};
    UDTReqRecordMap reqMap;
    std::uint32_t dwKeyState = 0, dwGopLastSeq = 0xFFFFFFFF, dwLastGop = 0xFFFFFFFF, dwGopCnt = 0,
                  dwFirstKeyState = 0;
    std::uint32_t dwRTS = 0, dwAudDelay = 0, dwLastAudioTick = 0, dwLastDelayStep = 0;
    std::uint32_t RecvTimeElp = 0, FrmElp = 0, FirstCanDec = 0xFFFFFFFF, CanDecodedTimeElp = 0;
    std::uint32_t ConfMin = 0, ConfMax = 0, RealMin = 0xFFFFFFFF, RealMax = 0, RealAccNum = 0,
                  RealAccCnt = 0, RealCur = 0;
    std::uint32_t SkipNum = 0, StampErrCnt = 0, TotalRecv = 0, TotalLoss = 0, TotalReqFail = 0;
    std::uint32_t dwLastFrameType = 0xFFFFFFFF, dwReleaseCnt = 0;
    bool bDecodable = false;
    std::uint32_t dwDetailFlags = 0;
    bool bReady = false;
    bool bCheck1500Done = false;
    bool bRecvIFrameLogged = false;
    std::int32_t TarSync = 0, Sync = 0;
    std::uint32_t dwLastSyncStep = 0;
    std::vector<UDTReqEntry> lossList;
    // Audio only: sender sequences inserted into or erased from `pending` / `released` since the
    // last loss count. A packet's count depends only on itself and the packet before it, so a
    // pass recounts just the packets next to these instead of walking both maps.
    std::vector<std::uint32_t> pendingTouched, releasedTouched;
    // Video: the last count changed nothing and `lossInputs` are what it read besides the
    // packets; until a packet is added, removed or asked for again, or one of those moves, the
    // count would change nothing again.
    bool bLossSettled = false;
    std::array<std::uint32_t, 4> lossInputs{};
    // Video: where the next count has to look. A held packet other than the first is steady when
    // counting it again after the packet before it would change nothing, ask for nothing and
    // log nothing. After a count that logged nothing per packet (`bLossQuiet`) all of them are
    // steady, and they stay so until a packet is added (within `lossAdded`; the one after it
    // gets a new predecessor), the GOP test or the FEC bit
    // that the count read moves, or a request count drops back to 0 (`bLossRecount`). Removing
    // packets from the front leaves every other packet its predecessor. Once the key-frame state
    // is 2 (it never leaves 2) a count then only looks at the first packet and from the first
    // added packet on, up to an unchanged packet past the last added one.
    bool bLossRecount = true;
    bool bLossQuiet = false;
    SeqSpan lossAdded;
    bool bLossGopPast = false, bLossFec = false;
    // Every pending packet with a loss before it or a request count lies within `reGet`: the
    // re-get scan does nothing for the others, so it passes over them without a walk.
    SeqSpan reGet;
  };

  struct MemberRecord {
    std::uint32_t TimelineOut = 0, HighestStamp = 0, TimelineMin = 0xFFFFFFFF, TimelineMax = 0;
    std::uint32_t ResetState = 0, LastClockTick = 0;
    std::uint8_t VideoBits = 0;
    std::uint32_t FastFactor = 12, ExWait = 0, LogFlags = 0, IdleCount = 0, SyncMarkTick = 0;
    bool bHasSyncMark = false;
    std::uint32_t HighestSeq = 0, DownMin = 0xFFFFFFFF, DownMax = 0, DownJitter = 0;
    bool bJumpCheck = false;
    std::uint8_t LowLossCount = 0;
    std::uint32_t MaxCandidate = 0, SubMax = 0, LastMaxUpdate = 0, LastMaxReset = 0;
    bool bPaused = false;
  };

  struct SyncRecord {
    std::uint64_t uin;
    std::int32_t diff[4];  // main, small, sub, audio
  };

  using StreamKey = std::pair<std::uint64_t, std::uint8_t>;

  // thread steps
  void InputStep();
  void OnDataHandle(PkgRecord& rec);
  void CalcVidLostInfo(StreamRecord& stream);
  // One count over the held video packets; true when it changed a figure or asked for a packet.
  bool CountVideoLosses(StreamRecord& stream, std::uint32_t mode, std::uint32_t pushGopN);
  // The gap counted before held video packet `r` whose predecessor in the count is `prev`
  // (1 to 0x7FFF sequences behind it); `sameFrame` tells whether both are of one frame,
  // `tooLong` whether the gap was cut to 100 (which is logged).
  static std::uint32_t VideoGap(const PkgRecord& r, const PkgRecord& prev, bool gopPast,
                                bool* sameFrame, bool* tooLong);
  // The lost-before count that packet `r` gets for gap `gap` in key-frame state `keyState`.
  static std::uint32_t VideoLostBefore(const PkgRecord& r, std::uint32_t keyState,
                                       std::uint32_t gap);
  // Debug builds: every held packet but the first is steady (see `bLossQuiet`).
  void CheckVideoLossSteady(const StreamRecord& stream, bool fec) const;
  // `reGet`: the stream whose re-get range covers `pkgs` (its pending map), else null.
  void CalcAudPreLost(PkgMap& pkgs, std::vector<std::uint32_t>& touched, StreamRecord* reGet);
  // Debug builds: no pending packet outside the re-get range has a loss or a request count.
  static void CheckReGetRange(const StreamRecord& stream);
  void UdtModeProcessNew();
  void ClearChnParam(std::uint32_t selector, const std::vector<std::uint64_t>& uins);
  void RemoveStream(std::map<StreamKey, StreamRecord>::iterator it);
  void HandleSyncDiff();
  void OutputStep();
  void CalcTimelineOut(std::uint64_t uin, MemberRecord& m);
  bool OutPutDelay(const StreamKey& key, StreamRecord& s);
  // The common start of a release call: room state, gate, sync step, clock start. Null when
  // nothing is to be released.
  MemberRecord* BeginRelease(const StreamKey& key, StreamRecord& s, bool audio);
  void OutPacketAudio(const StreamKey& key, StreamRecord& s);
  void OutPacketVideo(const StreamKey& key, StreamRecord& s);
  void OutVideoStatInfo(StreamRecord& s, const PkgRecord& rec);
  void StepSync(MemberRecord& m, StreamRecord& s);
  void SendAudioPkgDirectly(PkgRecord& rec);
  void CalcTimelineMaxMin(MemberRecord& m, const PkgRecord& rec, bool late);
  void CalcVidGopInfo(StreamRecord& s, MemberRecord& m, PkgRecord& rec);
  void CheckTimeOutNew();
  bool ReGetPermitted() const { return ReGetPermitted(m_dwMaxResendCnt.load()); }
  // With MaxResendCnt `maxCnt` (one reading per stream of a scan).
  bool ReGetPermitted(std::uint32_t maxCnt) const;
  bool IsNotNeedResend(const PkgRecord& rec, std::uint32_t maxCnt, std::uint32_t* allowance) const;
  void CheckLostGap(StreamRecord& s, PkgRecord& rec, std::uint32_t allowance,
                    std::uint32_t interval, std::uint32_t maxCnt, const MemberRecord& m);
  // The re-get scan's walk over one stream's pending packets.
  void ScanPending(StreamRecord& s, std::uint32_t repeat, std::uint32_t maxCnt,
                   const MemberRecord& m);
  void CheckLossRateAndChnClear();
  void StatisticsStep();
  void CheckPkgRequestFail();
  void CalcRecvLoss();
  void SendRequests(std::vector<UDTReqEntry>& entries);
  void Release(PkgRecord& rec, std::uint32_t* playDelay);
  std::uint32_t DataAhead(const MemberRecord& m) const;
  std::uint32_t TargetDelay(const MemberRecord& m) const;
  void PrintStatInfo();
  void ClearAll();

  IUDTRecvEventCallBack* m_pCallback;

  VLock m_inputLock;
  std::vector<PkgRecord> m_incoming;  // guarded by m_inputLock
  // The batch a pass takes: swapped with `m_incoming`, so both keep their capacity and a packet
  // costs no allocation on its way in.
  std::vector<PkgRecord> m_taken;
  struct Widen {
    std::uint32_t base = 0;
    std::uint16_t last = 0;
    std::uint8_t wrapped = 0;
  };
  std::map<StreamKey, Widen> m_widen;  // guarded by m_inputLock
  std::uint32_t m_dwLastWidened = 0;   // guarded by m_inputLock

  std::map<StreamKey, StreamRecord> m_streams;
  std::map<std::uint64_t, MemberRecord> m_members;

  std::atomic<bool> m_bStopped{true};
  VEvent* m_pEvent = nullptr;
  std::uint32_t m_dwStartTick = 0;
  bool m_bFirstPassDone = false;
  std::uint32_t m_dwFirstPassTick = 0;
  std::uint32_t m_dwLastScan = 0;
  std::atomic<std::uint32_t> m_dwRequestInterval{200}, m_dwFirstReGetTime{300};
  std::uint32_t m_dwReqFailTick = 0;
  std::atomic<std::uint32_t> m_dwTimelineDeltaMax{6000}, m_dwRTT{0}, m_dwAddDelay{0};
  std::uint32_t m_dwAggTick = 0, m_dwE = 0, m_dwR = 0, m_dwG = 0, m_dwAggCount = 0;
  std::atomic<bool> m_bReGetEnabled{true};
  std::uint32_t m_dwCalcTimerTick = 0;
  std::atomic<std::uint32_t> m_dwLossRate{0}, m_dwLossExpected{0}, m_dwLossReceived{0},
      m_dwLossMode{0};
  std::atomic<std::uint32_t> m_dwDownLoss{0};
  std::atomic<std::uint32_t> m_dwCalcTimer{2000}, m_dwTimelineDelta{kDefaultTimelineDelta},
      m_dwMode{0}, m_dwOutDelay{500};
  std::uint32_t m_dwChangeFlags = 0;  // guarded by m_paramLock
  VLock m_paramLock;
  std::uint32_t m_dwClearSelector = 0;     // guarded by m_paramLock
  std::vector<std::uint64_t> m_clearUins;  // guarded by m_paramLock
  std::atomic<std::uint32_t> m_dwRoomState{0};

  VLock m_statLock;
  std::uint32_t m_dwDownPkts = 0, m_dwDownBytes = 0;                 // guarded by m_statLock
  std::uint32_t m_dwDownFirst = 0, m_dwDownHighest = 0;              // guarded by m_statLock
  bool m_bDownHasFirst = false;                                      // guarded by m_statLock
  std::uint32_t m_dwDownMax = 0, m_dwDownMin = 0xFFFFFFFF;           // guarded by m_statLock
  std::uint32_t m_dwDownLast = 0, m_dwDownSum = 0, m_dwDownCnt = 0;  // guarded by m_statLock
  std::unique_ptr<UDTSpeedStat> m_pTotalSpeed, m_pAudioSpeed, m_pVideoSpeed;

  std::atomic<std::uint32_t> m_dwPushGopN{2}, m_dwMinDelay{500};
  std::atomic<std::uint32_t> m_dwFirstKeyFrameInfo{0};
  bool m_bFirstPktsDetail = true;
  std::atomic<std::uint32_t> m_dwChnClearCnt{0};
  std::uint32_t m_dwMemberCount = 0;
  std::atomic<std::uint32_t> m_dwStreamCount{0};
  std::uint32_t m_dwStatTwoSecTick = 0;

  VLock m_syncLock;
  std::list<SyncRecord> m_syncList;  // guarded by m_syncLock
  std::uint64_t m_ddwSyncUin = 0;    // guarded by m_syncLock
  std::uint32_t m_dwSyncTick = 0;    // guarded by m_syncLock
  bool m_bSyncObject = false;        // guarded by m_syncLock

  std::atomic<std::uint32_t> m_dwMaxResendCnt{65535}, m_dwResendScanTime{0}, m_dwResendTimeDelta{0},
      m_dwMinLossOfResend{0}, m_dwFirstReqLimit{0}, m_dwCntOfCtrlReqTimeDelta{2},
      m_dwCalcTimelineChangeRange{500}, m_dwCalcTimelineChangValue{1}, m_dwCreepRange{25},
      m_dwBufExtBigDelta{3000}, m_dwBufExtSmallDelta{500}, m_dwBufJitterFactor{12},
      m_dwLossFactor{2000}, m_dwScaleFactor{1000}, m_dwBufFastFactor{12}, m_dwBufSlowFactor{8},
      m_dwResetTimelineValue{1000}, m_dwNormalDelay{0};

  // Snapshot of the stream statistics for readers on other threads.
  VLock m_readLock;
  std::vector<UDTStreamStatInfo> m_statSnapshot;  // guarded by m_readLock
  // The next snapshot, built without the lock and swapped in: both keep their capacity.
  std::vector<UDTStreamStatInfo> m_statBuild;
  // The re-get entries of one scan (kept for its capacity).
  std::vector<UDTReqEntry> m_scanRequests;
  void PublishStats();
};

bool UDTCreateRecv(IUDTRecv** out, IUDTRecvEventCallBack* callback);
bool UDTDestroyRecv(IUDTRecv* recv);

}  // namespace morvane::av::udtns
