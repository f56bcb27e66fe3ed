#pragma once
// The node "AutoDec" at the end of each per-user receive chain (jitter → AutoDec → mixer input):
// the jitter buffer before it already decodes, so its buffers carry 20-ms PCM under the coded
// stream type. This node turns that type into the row's PCM type for the mixer, passes the PCM
// through with the user id, tells the jitter buffer the frame's energy (upstream event 1),
// reports the decoding format and output level to the engine statistics and hands every frame
// to the data observer's network-stream source (5). Its own decoder instance of the row is never
// fed; it serves the loss counters and the status.
//
// Network-stream delivery: every decoded frame goes to the data observer's `NotifyNetStream`,
// which takes the source's lock, keeps a frame of exactly 20 ms of a user the source wants, runs
// the first callback's gain stage and the user's converter slot and calls every callback.
//
// Threads: the graph drives input and output on the user's chain (the mixer's pull); the node
// lock guards the decoder for `GetLossStat` (the topology's statistics thread).

#include <cstdint>
#include <memory>

#include "libOSCpp/SysLock.h"
#include "libSpeechEngine/AutoDec.h"
#include "libStreamFramework/Parser.h"

namespace VELM_AACLIB_SDK {

class CAutoDec final : public CXFormParserBase {
 public:
  CAutoDec();
  ~CAutoDec() override;

  int ProcessInput(int pin, CDatBuf* buffer) override;
  int ProcessOutput(int pin, CDatBuf* buffer) override;
  int StartParser() override;
  int StopParser() override;
  int OnInputEvent(int pin, int event, std::intptr_t data1, std::intptr_t data2) override;
  int GetInputStreamInfo(int pin, StrmInfo* info) override;
  int GetOutputStreamInfo(int pin, StrmInfo* info) override;
  int EnumInputTypes(int index, CParStrmType** out) override;
  int CheckInputType(const CParStrmType* type) override;
  int EnumOutputTypes(int index, CParStrmType** out) override;
  int CheckOutputType(const CParStrmType* type) override;

  // out[0] loss burst, out[1] concealed (then the decoder's counters restart); {0, 0} without a
  // decoder. 0.
  int GetLossStat(std::int32_t* out);
  std::uint32_t GetErrorFlags() const { return m_uErrorFlags; }
  std::int32_t GetDecoderStatus() const { return m_nDecoderStatus; }
  int CurrentRowForTesting() const { return m_nRow; }
  const CDecBase* DecoderForTesting() const { return m_pDecoder.get(); }

 private:
  void DeliverNetStream(const std::int16_t* frame, int bytes);

  std::int64_t m_llMediaTime = 0;
  bool m_bHasData = false;
  std::uint32_t m_uInputFlags = 0;
  std::unique_ptr<CDecBase> m_pDecoder;
  int m_nRow = -1;
  bool m_bFormatChanged = false;
  CDatBuf* m_pInput = nullptr;  // counted reference
  CSysLock m_lock;
  std::uint32_t m_uErrorFlags = 0;
  std::int32_t m_nDecoderStatus = 0;
  std::uint64_t m_uin = 0;
};

}  // namespace VELM_AACLIB_SDK
