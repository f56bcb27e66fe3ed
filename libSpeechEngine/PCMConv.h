#pragma once
// The node "PCMConv": converts 16-bit PCM between the six formats 48000/2, 48000/1, 16000/2,
// 16000/1, 8000/2 and 8000/1 (20-ms frames) with the channel record and the polyphase
// resampler (`PcmConvState`), queueing the result and handing it out one output frame at a
// time. No talk graph links it.
//
// Buffers (a = one 100-ms frame of 48000 Hz stereo, 19200 bytes): scratch (a), resampler input
// (2a), output queue (3a). The resampler's first 255 frames of history are primed with silence
// at start and after an end of stream; at an end of stream the tail is flushed with silence and
// the last partial frame goes out padded when at least half full, else an end-of-stream buffer.
//
// Threads: the graph's data thread; a requested output format is stored under the node lock
// from any thread and taken at the next input.

#include <cstdint>
#include <vector>

#include "libOSCpp/SysLock.h"
#include "libSpeechEngine/PCMFormatConvert.h"
#include "libStreamFramework/Parser.h"

namespace VELM_AACLIB_SDK {

class CPCMConv final : public CXFormParserBase {
 public:
  static constexpr int kFrameBytes = 19200;

  CPCMConv();
  ~CPCMConv() override;

  int EnumInputTypes(int index, CParStrmType** out) override;
  int CheckInputType(const CParStrmType* type) override;
  int EnumOutputTypes(int index, CParStrmType** out) override;
  int CheckOutputType(const CParStrmType* type) override;
  int GetInputStreamInfo(int pin, StrmInfo* info) override;
  int GetOutputStreamInfo(int pin, StrmInfo* info) override;
  int ProcessInput(int pin, CDatBuf* buffer) override;
  int ProcessOutput(int pin, CDatBuf* buffer) override;
  int StartParser() override;
  int StopParser() override;

  // Any thread: the output format to take at the next input.
  void RequestOutputFormat(int rate, int channels);

 private:
  void Configure(int inRate, int inChannels, int outRate, int outChannels);
  void AppendSilence(int bytes);
  void RunLoop();
  int FrameBytesOut() const { return m_nOutRate * m_nOutChannels * 2 / 50; }

  CSysLock m_lock;
  int m_nRequestedRate = 48000;  // guarded by m_lock
  int m_nRequestedChannels = 2;  // guarded by m_lock
  bool m_bRequested = false;     // guarded by m_lock
  int m_nInRate = 48000, m_nInChannels = 2, m_nOutRate = 48000, m_nOutChannels = 2;
  int m_nResampleChannels = 2;
  PcmFormatDesc m_desc;
  PcmConvState m_state;
  bool m_bChannelsBefore = false;
  bool m_bChannelsAfter = false;
  bool m_bResampler = false;
  std::vector<std::uint8_t> m_scratch;   // a
  std::vector<std::uint8_t> m_resampIn;  // 2a
  int m_nResampFill = 0;
  std::vector<std::uint8_t> m_queue;  // 3a
  int m_nQueueFill = 0;
  std::int64_t m_llHeadTime = 0;
  bool m_bAnnounce = false;
  bool m_bPrime = true;
  bool m_bEosPending = false;
};

}  // namespace VELM_AACLIB_SDK
