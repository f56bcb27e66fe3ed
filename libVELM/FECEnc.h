#pragma once
// The FEC encoder node "FEC Enc" of the talk send chain (PNEnc -> FEC Enc -> NetSink). Every
// talk packet leaves at once; with Reed-Solomon FEC on, the packets are collected into groups
// of N and the group's M repair packets (M' = min(M, N) distinct, the rest repeats) follow its
// last talk packet, each wrapped in a kind-2 engine packet (flags 0x0E: the node's own 16-bit
// wrapper sequence, the millisecond tick, the repair packet as one 2-byte-prefixed payload).
// In merge mode the first-time repairs of a group wait in the merge list and ride, one each, on
// the following talk packets (kind 5); a repair that would not fit (the talk buffer's block, or
// 2042 bytes: the 2048-byte transport limit less the media engine's 6-byte header) leaves as
// its own kind-2 packet right after that talk packet.
//
// FEC on: configured N > 0, configured M > 0 and M <= 2N; re-derived at every input, so a group
// reset never loses the configuration. A group opens with its first talk packet and closes with
// its N-th; end of stream, start, stop and FEC off drop a partial group.
//
// Threads: ProcessInput on the send graph's thread; the output queue is locked, so
// ProcessOutput may run elsewhere; the merge list has its own lock; SetRsFecParam (the
// configured pair, one atomic word) and EnableFecMerge (an atomic switch) store from the control
// thread, read once per packet.

#include <atomic>
#include <cstdint>
#include <list>
#include <utility>

#include "libOSCpp/SysLock.h"
#include "libRSEngine/RSAlgorithmDecoder.h"
#include "libStreamFramework/BufQueue.h"
#include "libStreamFramework/Parser.h"

namespace VELM_AACLIB_SDK {

// What the encoding core hands back to its node.
class CFECEncSink {
 public:
  virtual int OutputPacket(CDatBuf* buffer) = 0;
  virtual int SendRepairPacket(const std::uint8_t* bytes, int length, std::int32_t attribute) = 0;
  virtual int ResendRepairPacket(const std::uint8_t* bytes, int length, std::int32_t attribute) = 0;
  virtual ~CFECEncSink() = default;
};

// Group state and encoding (no buffers of its own beyond the fixed slots).
class CFECEnc {
 public:
  static constexpr int kSlotBytes = 2048;
  static constexpr int kMaxPacket = 2036;  // longest talk packet a group accepts

  explicit CFECEnc(CFECEncSink* sink) : m_pSink(sink) { Reset(); }

  // Any thread (the control thread): the pair is stored as one word, taken at the next input.
  void SetParam(int n, int m);
  // Re-derives FEC on and the current N and M from the configured values.
  void Derive();
  void Reset();
  // Per-packet steps for one talk buffer (FEC on, payload present); the sink gets the talk
  // packet, then the repairs of a completed group.
  void Process(CDatBuf* buffer);

  bool FecOn() const { return m_bFecOn; }
  bool GroupComplete() const { return m_bGroupComplete; }
  std::uint8_t ErrorFlags() const { return m_uErrorFlags; }
  int ConfiguredN() const { return static_cast<std::int16_t>(m_configured.load() >> 16); }
  int ConfiguredM() const { return static_cast<std::int16_t>(m_configured.load() & 0xFFFF); }

 private:
  void EncodeAndSend(std::int32_t attribute);

  CFECEncSink* m_pSink;
  // The configured N (high half) and M (low half), each a 16-bit signed value: one word, so a
  // group is never derived from one call's N and another's M.
  std::atomic<std::uint32_t> m_configured{0};
  bool m_bFecOn = false;
  std::uint8_t m_uCurN = 10;
  std::uint8_t m_uCurM = 1;
  std::uint8_t m_uGroupN = 0;
  std::uint8_t m_uGroupM = 0;
  int m_nCount = 0;
  bool m_bGroupComplete = false;
  int m_nLongest = 0;
  std::uint8_t m_uErrorFlags = 0;
  std::uint16_t m_seqSlots[kRsMaxSpeech] = {};
  std::uint8_t m_sources[kRsMaxSpeech][kSlotBytes];
  std::uint8_t m_repairSymbols[kRsMaxSpeech][kSlotBytes];
  std::uint8_t m_repairSlots[kRsMaxParity][kSlotBytes];
};

class CFECEncParser final : public CXFormParserBase, public CFECEncSink {
 public:
  static constexpr int kMergedLimit = 2042;
  static constexpr int kOutputBlockBytes = 2048;

  CFECEncParser();
  ~CFECEncParser() override;

  int EnumInputTypes(int index, CParStrmType** out) override;
  int CheckInputType(const CParStrmType*) override { return 0; }
  int EnumOutputTypes(int index, CParStrmType** out) override;
  int CheckOutputType(const CParStrmType*) override { return 0; }
  int GetInputStreamInfo(int pin, StrmInfo* info) override;
  int GetOutputStreamInfo(int pin, StrmInfo* info) override;
  int ProcessInput(int pin, CDatBuf* buffer) override;
  int ProcessOutput(int pin, CDatBuf* buffer) override;
  int StartParser() override;
  int StopParser() override;

  virtual int SetRsFecParam(int n, int m);
  virtual int EnableFecMerge(bool enable);
  int OutputPacket(CDatBuf* buffer) override;
  int SendRepairPacket(const std::uint8_t* bytes, int length, std::int32_t attribute) override;
  int ResendRepairPacket(const std::uint8_t* bytes, int length, std::int32_t attribute) override;

  std::uint8_t GetErrorFlags() const {
    return static_cast<std::uint8_t>(m_core.ErrorFlags() | m_uErrorFlags);
  }
  int MergeListSizeForTesting();

 private:
  // A kind-2 buffer carrying one repair packet; null when no output buffer is available.
  CDatBuf* WrapRepair(const std::uint8_t* bytes, int length, std::int32_t attribute);
  void ClearMergeList();

  CFECEnc m_core{this};
  std::uint16_t m_uWrapperSeq = 0;
  std::atomic<bool> m_bMerge{false};
  CSysLock m_mergeLock;
  std::list<std::pair<std::uint16_t, CDatBuf*>> m_mergeList;  // guarded by m_mergeLock
  CSafeBufQueue m_outQueue;
  std::uint8_t m_uErrorFlags = 0;
};

}  // namespace VELM_AACLIB_SDK
