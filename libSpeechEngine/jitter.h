#pragma once
// The node "jitter": one talker's receive buffer between the talk depacketiser and the automatic
// decoder. Its input is pushed coded talk packets (one buffer per packet: one or more codec
// frames, the talk sequence number in the short attribute, the packet time stamp in samples in
// the extra time, the sender's user id); its output is pulled once per 20-ms playout frame and
// gives one frame of decoded 16-bit PCM.
//
// Between the two it orders packets by time stamp (at most 400 queued; duplicates and late
// packets dropped and counted), restarts on an end of stream, an engine reset request, ten very
// late packets or a time stamp jump, decodes packets with the codec layer's decoder of the
// matching format row, recovers a single lost packet from the next one's in-band copy or
// conceals it, keeps decoded frames in the adaptive buffer and time-scales them to the target
// delay of the delay estimator, covers underflows, reports every 2 s (event 3004 to the
// statistics notifier and the engine statistics) and remembers each user's target delay.
//
// Start of playout: after a reset the first packet arms the initial fill; pulls answer
// 0x80001001 until the queued audio reaches G = 3/4 of min(max(initial, minimum delay), 1600) ms
// (40 ms less from 3 × that delay = 164 on) or G ms have passed since the first packet. Before
// any packet the format's prefilled silence plays.
//
// Threads: input on the receive thread, output on the playout pull; the node lock serialises
// both with start and stop. The decoder lock is taken only inside the node lock. Wall-clock ms
// and the tick come from the engine clock.

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "libOSCpp/SysLock.h"
#include "libSpeechEngine/AutoDec.h"
#include "libSpeechEngine/JbmPcmAdaptiveBuffer.h"
#include "libStreamFramework/EngineStatPort.h"
#include "libStreamFramework/Parser.h"

namespace VELM_AACLIB_SDK {

class CDatBlkAlloc;
class CDatBufAlloc;
class CParserEventNotify;

constexpr int SP_ENG_E_NO_DATA = static_cast<int>(0x80001001u);
// Event to the statistics notifier, data1 = a pointer to the JitterStatRecord.
constexpr int kJitterStatEvent = 3004;

class CJitter final : public CXFormParserBase {
 public:
  static constexpr int kMaxQueued = 400;
  static constexpr int kReportMs = 2000;

  CJitter();
  ~CJitter() override;

  int GetInputStrmMode(int pin, int index, int* mode) override;
  int SetInputStrmMode(int pin, int mode) override;
  int GetOutputStrmMode(int pin, int index, int* mode) override;
  int SetOutputStrmMode(int pin, int mode) override;
  int ProcessInput(int pin, CDatBuf* buffer) override;
  int ProcessOutput(int pin, CDatBuf* buffer) override;
  int GetInputStreamInfo(int pin, StrmInfo* info) override;
  int GetOutputStreamInfo(int pin, StrmInfo* info) override;
  int StartParser() override;
  int StopParser() override;
  int OnOutputEvent(int, int, std::intptr_t, std::intptr_t) override { return 0; }
  int EnumInputTypes(int index, CParStrmType** out) override;
  int CheckInputType(const CParStrmType* type) override;
  int EnumOutputTypes(int index, CParStrmType** out) override;
  int CheckOutputType(const CParStrmType* type) override;

  // Set by the topology.
  void SetStatNotify(CParserEventNotify* notify) { m_pStatNotify = notify; }
  // 0 means 80 ms.
  void SetMinimumDelay(int ms);
  // A 0 anywhere restores 1600, 2000 and 100.
  void SetMaximumDelay(int floorMs, int ceilingMs, int percent);

  // Read and cleared by the receive-quality thread.
  struct QualityRead {
    std::int32_t missCount, peak, recvBitRate;
    std::uint64_t uin;
    float compressTotal, compressRun, stretchTotal, stretchRun;
    std::int32_t underflowCounter, concealRuns;
  };
  QualityRead ReadAndClearQuality();

  // Tests.
  int TargetLevelForTesting();
  int QueuedForTesting();
  // The sequence number of the oldest queued packet; -1 when none is queued.
  int OldestQueuedSeqForTesting();
  int MissCountForTesting();
  int FilteredLevelForTesting();
  void SeedLevelForTesting(int level);
  int WarmUpForTesting();
  int LastRateForTesting();
  int UnderflowRunForTesting();
  int FormatIndexForTesting() const { return m_nFormatIndex; }
  int InitialDelayForTesting() const { return m_nLastInitMs; }

 private:
  struct Packet {
    std::uint32_t ts;
    std::uint16_t seq;
    std::uint32_t arrivalMs;
    std::int32_t samples;
    CDatBuf* buffer;  // counted reference to the queue's own copy (`CopyPacket`)
  };

  // Talk packets arrive in the network source's 100-kB receive blocks. A queued packet may wait
  // for seconds (up to `kMaxQueued` of them when nobody pulls), so the queue keeps a copy of the
  // packet's bytes in a block of its own size class, and the receive block goes back to its pool
  // at once. Copies up to `kPacketBlockBytes` come from this node's pools; a larger one gets a
  // block of its exact size.
  static constexpr int kPacketBlockBytes = 2048;
  // A copy of `in` (attributes and payload) with one reference; null when none can be made.
  CDatBuf* CopyPacket(const CDatBuf* in);

  void ResetJitter();
  void ClearPackets();
  int ChangeFormat(CDatBuf* buffer);
  bool CheckInitDataEnough();
  void Refill();
  // Decodes what the decoder was fed into the ring; true when a frame came out.
  bool DecodeInto(std::uint32_t timestamp);
  void PerPullStatistics();
  void Report();

  CSysLock m_lock;
  CSysLock m_decoderLock;
  bool m_bRunning = false;
  std::list<Packet> m_packets;  // oldest first
  bool m_bFirstPacketSeen = false;
  bool m_bPlaying = false;
  std::uint64_t m_llPlayedTs = 0;
  std::int32_t m_nQueuedSamples = 0;
  std::uint16_t m_uPlayedSeq = 0;
  std::int32_t m_nLostRun = 0;
  std::int32_t m_nLateCount = 0;
  CDatBuf* m_pFormatBuf = nullptr;          // attributes of the format's first packet, no payload
  CDatBufAlloc* m_pPacketBufs = nullptr;    // counted reference
  CDatBlkAlloc* m_pPacketBlocks = nullptr;  // counted reference
  CDatBuf* m_pConcealBuf = nullptr;
  CDatBuf* m_pPendingBuf = nullptr;
  std::uint32_t m_uFirstPacketMs = 0;
  bool m_bFirstPacketReceived = false;
  bool m_bDataEnough = false;
  std::int32_t m_nMissCount = 0;
  std::int32_t m_nFrameMs = 20;
  std::int32_t m_nSampleRate = 8000;
  std::unique_ptr<CDecBase> m_pDecoder;
  std::unique_ptr<JbmPcmAdaptiveBuffer> m_pBuffer;
  std::vector<std::int16_t> m_frame;
  DecFrameInfo m_report;
  std::int32_t m_nFormatIndex = -1;
  bool m_bFormatChanged = false;
  std::int32_t m_nFrameBytes = 0;
  std::int32_t m_nPeak = 0;
  std::int32_t m_nUnderflowRun = 0;
  std::int32_t m_nRecvBitRate = 0;
  std::uint64_t m_uin = 0;
  std::int32_t m_nMinDelayMs;
  std::int32_t m_nMaxFloorMs = 1600, m_nMaxCeilMs = 2000, m_nMaxPercent = 100;
  std::int16_t m_nGroupPackets = 1, m_nGroupRedundancy = 0;
  std::int32_t m_nInitMs = 80;
  std::int32_t m_nLastInitMs = 0;  // the initial delay of the format in use
  std::uint16_t m_uLastSeq = 0;
  std::uint32_t m_uLastTs = 0;
  std::int64_t m_llLastResetMs = 0;
  std::uint32_t m_uLastOutputTs = 0;
  std::uint32_t m_uResetTick = 0;
  CParserEventNotify* m_pStatNotify = nullptr;
  bool m_bReportedSinceReset = false;
  bool m_bHeaderLogged = false;
  std::int32_t m_nPacketSamples = 0;
};

}  // namespace VELM_AACLIB_SDK
