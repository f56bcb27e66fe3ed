#pragma once
// The FEC decoder node "FEC Dec" at the head of each per-talker receive chain (dmx -> FEC Dec
// -> PN Dec). Output 0 carries every talk packet once (as received, or rebuilt by the core
// `CFECDec`), stamped with the receive bit-rate estimate and the last group's N and M; output 1
// (type TYPE_RR) carries an 8-byte value when someone stored one.
//
// Kind-5 packets are split: the talk part (first payload; the first byte becomes 0 so it reads
// as kind 0) goes to the core first, then the appended repair packet in a buffer of its own.
// The passed list (the latest 40 sequence numbers put out) keeps a packet from leaving twice,
// as received and as rebuilt.
//
// Receive bit-rate estimate (bit/s): bytes per millisecond over the last 501 ms (packet length
// less 15) x 16; once 200 samples exist, the mean of the last 200 weighted by (loss + 10000) /
// 10000; the running maximum during the first 2 s, then the mean of the maxima of two 2-s
// periods. Wall-clock milliseconds of the engine clock.
//
// Thread: one receive chain's thread; no lock of its own.

#include <cstdint>
#include <deque>

#include "libStreamFramework/BufQueue.h"
#include "libStreamFramework/Parser.h"
#include "libVELM/FECDec.h"

namespace VELM_AACLIB_SDK {

// The topology's receiver of event 3001: handler(context, 3001, &slot holding the record
// pointer, &zeroed word).
using FecDecEventHandler = int (*)(void* context, int event, void* data1, void* data2);

class CFECDecParser final : public CParserBase, public CFECDecSink {
 public:
  // Output 0's block size: a talk packet of a group is at most 2036 bytes.
  static constexpr int kFecDecOutputBlockBytes = 2048;
  CFECDecParser();
  ~CFECDecParser() override;

  int GetInputCount(int* count) override;
  int GetOutputCount(int* count) override;
  int GetInputAvailableType(int pin, int index, CParStrmType** out) override;
  int SetInputType(int, const CParStrmType*) override { return 0; }
  int GetOutputAvailableType(int pin, int index, CParStrmType** out) override;
  int SetOutputType(int pin, const CParStrmType* type) override;
  int GetInputStreamInfo(int pin, StrmInfo* info) override;
  int GetOutputStreamInfo(int pin, StrmInfo* info) override;
  int ProcessInput(int pin, CDatBuf* buffer) override;
  int ProcessOutput(int pin, CDatBuf* buffer) override;
  int StartParser() override;
  int StopParser() override;

  int SendPacket(CDatBuf* buffer) override;
  int GetOutputBuffer(CDatBuf** out) override;
  int SetOutputValue(const std::uint8_t* value) override;
  int ReportEvent(int code, void* record) override;
  int SendWindowEvent(void* window) override;

  void SetEventHandler(void* context, FecDecEventHandler handler) {
    m_pEventContext = context;
    m_pEventHandler = handler;
  }
  void SetStatsOn(bool on) { m_core.SetStatsOn(on); }
  std::int32_t ReceiveBitRate() const { return m_nEstimate; }
  const CFECDec& CoreForTesting() const { return m_core; }

 private:
  void FullReset();
  void EstimateBitRate(int packetLength);

  CFECDec m_core{this};
  CBufQueue m_outQueue;
  std::deque<std::uint16_t> m_passed;  // at most 40
  bool m_bLastMerged = false;
  std::uint8_t m_outputValue[8] = {};
  bool m_bOutputReady = false;
  void* m_pEventContext = nullptr;
  FecDecEventHandler m_pEventHandler = nullptr;

  // Bit-rate estimator (never reset).
  std::int32_t m_buckets[501] = {};
  std::int64_t m_llSum = 0;
  std::int64_t m_llNewestMs = 0;
  bool m_bStarted = false;
  std::int64_t m_llFirstMs = 0;
  std::int64_t m_llPeriodStartMs = 0;
  std::int32_t m_nSamples = 0;
  struct Sample {
    std::int32_t rate;
    std::int32_t loss;
  };
  Sample m_history[200] = {};
  std::int32_t m_nEstimate = 0;
  std::int32_t m_periodMax[2] = {};
  int m_nPeriod = 0;
};

}  // namespace VELM_AACLIB_SDK
