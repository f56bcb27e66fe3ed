#pragma once
// The tee node ("tee"): copies its one input to several outputs (2 in the talk graph, at most
// 10) without copying bytes: each output queues a reference to the input buffer and hands it
// out by payload sharing.
//
// Types: the tee offers on its input the types every linked downstream node accepts (output 0's
// offers that each other output with offers also accepts, at most 20); its outputs follow the
// input type. Link its outputs before its input. When an output's type differs from the input
// type, the next input buffer without a type of its own carries the input type.
//
// Modes: the input runs in pull mode when any output does, else push; while the input is push
// every output is push.
//
// Threads: the output queues are `CSafeBufQueue`s, so an output's producer and consumer may run
// on different threads; a consumer that falls behind loses the oldest buffers beyond 10.

#include <cstdint>

#include "libStreamFramework/BufQueue.h"
#include "libStreamFramework/Parser.h"

namespace VELM_AACLIB_SDK {

class CTee final : public CParserBase {
 public:
  static constexpr int kMaxOutputs = 10;
  static constexpr int kMaxAvailable = 20;
  static constexpr int kMaxQueued = 10;

  explicit CTee(int outputCount = 2);
  ~CTee() override;

  int GetInputCount(int* count) override;
  int GetOutputCount(int* count) override;
  int GetInputAvailableType(int pin, int index, CParStrmType** out) override;
  int SetInputType(int pin, const CParStrmType* type) override;
  int GetOutputAvailableType(int pin, int index, CParStrmType** out) override;
  int SetOutputType(int pin, const CParStrmType* type) override;
  int GetInputStrmMode(int pin, int index, int* mode) override;
  int SetInputStrmMode(int pin, int mode) override;
  int GetOutputStrmMode(int pin, int index, int* mode) override;
  int SetOutputStrmMode(int pin, int mode) override;
  int ProcessInput(int pin, CDatBuf* buffer) override;
  int ProcessOutput(int pin, CDatBuf* buffer) override;
  int GetInputInfo(int, PinInfo*) override { return -1; }
  int SetInputInfo(int, const PinInfo*) override { return -1; }
  int GetOutputInfo(int, PinInfo*) override { return -1; }
  int SetOutputInfo(int, const PinInfo*) override { return -1; }
  int GetInputStreamInfo(int pin, StrmInfo* info) override;
  int GetOutputStreamInfo(int pin, StrmInfo* info) override;
  int StartParser() override;
  int StopParser() override;

  int QueuedForTesting(int pin) { return m_outputs[pin].queue.GetCount(); }

 private:
  struct Output {
    std::int32_t mode = 0;
    CParStrmType* type = nullptr;  // owned; null = none
    CSafeBufQueue queue;
  };

  void Refresh(bool forced);
  void ClearAvailable();
  bool AnyOutputPulls() const;

  Output m_outputs[kMaxOutputs];
  std::int32_t m_nOutputCount;
  std::int32_t m_nInputMode = 0;
  CParStrmType* m_pInputType = nullptr;  // owned; null = none
  CParStrmType* m_available[kMaxAvailable] = {};
  std::int32_t m_nAvailable = 0;
  std::int32_t m_nTypedAtRefresh = -1;
  bool m_bTypePending = false;
};

}  // namespace VELM_AACLIB_SDK
