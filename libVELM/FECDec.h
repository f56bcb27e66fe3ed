#pragma once
// The FEC decoder's core (`CFECDec`): per received packet of one talker, passes talk packets on
// at once, stores the latest talk and repair packets (`RSDataGroupReceive`), and rebuilds the
// lost talk packets of a group when a repair packet brings the group to N symbols. It also
// measures the receive quality over loss windows of 1.5 s (loss rate, burst factor, jitter,
// group statistics), reported as event 3001 with a 100-byte record, and announces each window
// downstream (event 2).
//
// Per packet, by kind: 0 and 5 (and command 2) talk, 1 command (end of stream resets
// everything), 2 repair, 3 handed to the event handler, others ignored. Repair course:
// store -> bookkeeping -> collect (waiting / ready) -> statistics -> assemble -> validate
// (V = N + M: every packet came, nothing to do) -> decode -> output the missing sources in
// index order, each only when its sequence lies within [S - N, S + N) of the repair's S in
// 16-bit sequence order -> remove the group (or reset the store on failure) and the edge check.
//
// Statistics record (int32 words by byte offset): 4 uid low, 8 uid high, 12 max jitter ms,
// 20 window ms covered, 24 loss accumulator, 28 loss rate (1/100 %), 32 burst factor x100,
// 36 FEC ready rate, 40 repair-use rate (1/10000), 44 talk-loss rate (1/100 %), 56 broken
// groups total, 60 groups total.
//
// Thread: one receive chain's thread; no locks. Only the statistics switch is set from the
// control thread (an atomic, read once per packet).

#include <atomic>
#include <cstdint>

#include "libFormat/format.h"
#include "libRSEngine/RSAlgorithmDecoder.h"
#include "libRSEngine/RSDataGroupReceive.h"

namespace VELM_AACLIB_SDK {

class CDatBuf;

// What the core calls on its node.
class CFECDecSink {
 public:
  virtual int SendPacket(CDatBuf* buffer) = 0;
  virtual int GetOutputBuffer(CDatBuf** out) = 0;
  virtual int SetOutputValue(const std::uint8_t* value) = 0;
  virtual int ReportEvent(int code, void* record) = 0;
  virtual int SendWindowEvent(void* window) = 0;
  virtual ~CFECDecSink() = default;
};

// Event 3001 payload.
struct FecEventRecord {
  std::int32_t kind = 0;  // 0 statistics record, 1 a received kind-3 buffer
  void* pointer = nullptr;
};

// Downstream event 2: the window [first, end).
struct FecWindowEvent {
  std::int32_t first = 0;
  std::int32_t end = 0;
  std::int32_t duration = 0;  // 100-ns units
};

class CFECDec {
 public:
  explicit CFECDec(CFECDecSink* sink);

  // One packet (a received buffer, or the repair part of a kind-5 packet).
  void Process(CDatBuf* buffer);
  // Decode area, symbols and store cleared; a statistics reset requested.
  void FullReset();

  // The statistics switch (the topology's receive statistics).
  void SetStatsOn(bool on) { m_bStatsOn.store(on); }
  int LastGroupN() const { return m_nLastN; }
  int LastGroupM() const { return m_nLastM; }
  // The loss rate last computed from counts (the bit-rate estimator's history reads it).
  std::int32_t PreviousLossRate() const { return m_nPrevLossRate; }
  const std::int32_t* RecordForTesting() const { return m_record; }
  int HighLossWindowsForTesting() const { return m_nHighLoss; }
  std::uint16_t WindowStartForTesting() const { return m_uW0; }
  const RSDataGroupReceive& StoreForTesting() const { return m_store; }

 private:
  void AudioPktProcess(CDatBuf* buffer);
  void FECPktProcess(CDatBuf* buffer);
  // `on`: the switch as this packet read it.
  void Statistics(CDatBuf* buffer, const fmt_reader& r, bool on);
  void StatsReset(std::uint16_t s);
  bool Recover(const RsHeader& h, CDatBuf* repair);

  CFECDecSink* m_pSink;
  int m_nLastN = 0;
  int m_nLastM = 0;
  RSDataGroupReceive m_store;
  RSAlgorithmDecoder m_decoder;
  std::uint8_t m_rebuilt[kRsMaxSpeech][kRsSlotBytes];

  // Loss windows.
  std::atomic<bool> m_bStatsOn{true};
  bool m_bStatsOnBefore = true;
  bool m_bResetAtFirst = true;
  bool m_bResetRequested = false;
  std::uint16_t m_uW0 = 0, m_uW1 = 75, m_uW2 = 150;
  std::int32_t m_nWindowMs = 1500;
  std::int32_t m_nDuration = 200000;
  std::int32_t m_nLastDuration = 200000;
  bool m_bDurationChanged = false;
  std::int32_t m_nPrevSeq = 0;
  std::int64_t m_llPrevTime = 0;
  std::int32_t m_nTotal = 0, m_nWindowCount = 0, m_nNextCount = 0;
  std::uint8_t m_bitmap[75] = {};
  std::uint8_t m_nextBitmap[75] = {};
  std::int32_t m_nLossRate = 0;
  std::int32_t m_nPrevLossRate = 0;
  std::uint8_t m_uLossAcc = 0;
  std::int32_t m_nHighLoss = 0;
  std::int32_t m_nMark = 75;
  std::uint16_t m_uLastSeq = 0;
  std::int64_t m_llLastArrival = 0;
  bool m_bFirstPacket = true;
  std::int32_t m_nJitter = 0;
  std::int32_t m_nMaxJitter = 0;
  std::int32_t m_nBurst = 100;
  std::int32_t m_record[25] = {};
  FecWindowEvent m_window;
};

}  // namespace VELM_AACLIB_SDK
