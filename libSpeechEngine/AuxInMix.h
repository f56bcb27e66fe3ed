#pragma once
// The node "AuxInMix" on the send path (pre-processing → AuxInMix → encoder): passes the
// processed microphone frame on, silences it while the microphone is closed, adds the audio the
// data observer supplies for sending (the `eMixToSend` source 1 and the synchronous
// `eSyncMixtosend` source 7, filled through a signal) and hands the outgoing frame to the
// `eSend` source (2).
//
// Sums saturate to -32767..32767. A held frame whose length is not one frame of the input type
// goes out without additions. The output shares the held buffer's payload.
//
// Threads: the send path's thread runs input and output in turn; the microphone flag is written
// by the control thread.

#include <atomic>
#include <cstdint>
#include <vector>

#include "libStreamFramework/ObserverPort.h"
#include "libStreamFramework/Parser.h"
#include "platform/Signal.h"

namespace VELM_AACLIB_SDK {

class CPCMStrmType;

class CAuxInMix final : public CParserBase {
 public:
  static constexpr int kScratchBytes = 7680;

  CAuxInMix();
  ~CAuxInMix() override;

  int GetInputCount(int* count) override;
  int GetOutputCount(int* count) override;
  int GetInputAvailableType(int, int, CParStrmType**) override { return SP_ENG_NO_MORE_ITEMS; }
  int SetInputType(int pin, const CParStrmType* type) override;
  int GetOutputAvailableType(int pin, int index, CParStrmType** out) override;
  int SetOutputType(int pin, const CParStrmType*) override {
    return pin != 0 ? SP_ENG_E_INVALIDARG : 0;
  }
  int ProcessInput(int pin, CDatBuf* buffer) override;
  int ProcessOutput(int pin, CDatBuf* buffer) override;
  int GetInputStreamInfo(int pin, StrmInfo* info) override;
  int GetOutputStreamInfo(int pin, StrmInfo* info) override;
  int StartParser() override { return 0; }
  int StopParser() override { return 0; }

  void SetMicOpen(bool open);

  // (source 7, data, bytes, format): the client fills the frame synchronously.
  platform::Signal<int, void*, int, const VelmAudioParam*> m_sigSyncMixToSend;

 private:
  CPCMStrmType* m_pInputType = nullptr;
  CDatBuf* m_pHeld = nullptr;
  std::atomic<bool> m_bMicOpen{false};
  VelmAudioParam m_param;
  std::vector<std::int16_t> m_scratch;
};

}  // namespace VELM_AACLIB_SDK
