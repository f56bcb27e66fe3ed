#pragma once
// The render node base: the last node of the receive graph (one input, sink + master). It
// accepts PCM buffers of its input type and moves them to a device, either from its own thread
// (push mode: pre-fill to 60 ms, refill while the device can take data, one silence frame and a
// kind-1 listener request per underrun, silence padding and draining at end of stream) or by
// letting the device's callback pull through the graph (pull mode: the thread only watches the
// device's heartbeat and starts and stops it). It keeps the play position (never decreasing),
// statistics, a render meter and the render thread's states:
//   STOPPED -> STARTING (thread entry) -> STARTED (device started) -> STOPPING (push: end of
//   stream reached) -> STOPPED (stop flag, start failure or drained end of stream).
//
// Threads: `ProcessInput` on the graph's delivering thread only queues and signals; the render
// thread owns the device writes; position and statistics are read under their own locks.

#include <atomic>
#include <cstdint>

#include "libOSCpp/SysLock.h"
#include "libOSCpp/SysSem.h"
#include "libOSCpp/SysThread.h"
#include "libSpeechEngine/AudDevBase.h"
#include "libStreamFramework/BufQueue.h"
#include "libStreamFramework/Parser.h"
#include "platform/Signal.h"

namespace VELM_AACLIB_SDK {

class CDatBlk;
class CPCMStrmType;

enum ERndState : std::int32_t {
  RND_STOPPED = 0,
  RND_STARTING = 1,
  RND_STARTED = 2,
  RND_STOPPING = 3
};

class CAudRndBase : public CAudDevBase, public CRndBase, public CSysThread {
 public:
  explicit CAudRndBase(const char* name);
  ~CAudRndBase() override;

  int GetInputAvailableType(int pin, int index, CParStrmType** out) override;
  int SetInputType(int pin, const CParStrmType* type) override;
  int GetInputStrmMode(int pin, int index, int* mode) override;
  int SetInputStrmMode(int pin, int mode) override;
  int ProcessInput(int pin, CDatBuf* buffer) override;
  int GetInputInfo(int, PinInfo*) override { return -1; }
  int SetInputInfo(int, const PinInfo*) override { return -1; }
  int GetInputStreamInfo(int pin, StrmInfo* info) override;
  int StartParser() override;
  int StopParser() override;
  int AfterStartParser() override;
  int BeforeStopParser() override;
  int GetParserFlags() override { return PARSER_FLAG_SINK | PARSER_FLAG_MASTER; }
  bool IsDevStarted() override { return m_bStarted; }

  virtual int GetPlayPosition(std::int64_t* pos);
  // Eight words: rate, channels, bits, three reserved, inserted silence (100 ns), delay (10 ms).
  virtual int GetRenderStat(std::int32_t* out);
  virtual int MuteInput() {
    m_bMuteInput = true;
    return 0;
  }
  virtual int SetInputFormat(std::int32_t sampleRate, std::int32_t channels);
  virtual std::int32_t GetBufSizeToPlay() { return 0; }
  int ThreadProc() override;
  virtual void ProcessRendered(CDatBuf* buffer);
  virtual std::int32_t GetDevLatencyBytes() = 0;
  virtual int OpenDevice() = 0;
  virtual void CloseDevice() = 0;
  virtual int StartDevice() = 0;
  virtual int StopDevice() = 0;
  virtual int WriteData(const std::uint8_t* data, std::int32_t bytes, std::int32_t* written) = 0;
  virtual bool CanWrite() = 0;
  virtual std::int32_t GetBufferedBytes() = 0;
  virtual int CheckInputType(const CParStrmType* type);
  virtual int PullData(std::uint8_t* data, std::int32_t bytes) = 0;

  std::int32_t GetState() const { return m_nState; }
  // Called by the device node on every device callback. In pull mode the render thread takes
  // these in batches: it wakes for the first one, for a stop and when 200 ms pass without one,
  // not once a period. In push mode every call wakes it, as the device may take data again.
  void NoteDeviceCallback();
  // How many times the pull-mode render thread has gone round its watch loop.
  int WatchPassesForTesting() const { return m_nWatchPasses.load(); }
  // Emitted when playout is first pulled or the device first asks for data.
  platform::Signal<> m_sigRenderReady;

 protected:
  void UpdateRenderMeter(const CDatBuf* buffer);
  std::int64_t Duration(std::int64_t bytes) const;
  void SetState(std::int32_t state);

  std::atomic<bool> m_bStop{false};
  SysSemHandle m_hWakeSem = nullptr;
  CSafeBufQueue m_queue;
  std::atomic<std::int64_t> m_llPlayPosBase{0};
  CDatBlk* m_pSilence = nullptr;
  std::int64_t m_llRecvEnd = 0;
  std::atomic<std::int32_t> m_nState{RND_STOPPED};
  std::int32_t m_stat[8] = {};
  std::atomic<bool> m_bMuteInput{false};
  std::int32_t m_nTargetLevel = 0;
  std::atomic<bool> m_bStarted{false};
  CPCMStrmType* m_pInputType = nullptr;  // counted
  std::atomic<std::int64_t> m_llSilenceSince{0};
  std::int64_t m_llLastPos = 0;
  std::atomic<bool> m_bEosSeen{false};
  CPCMStrmType* m_pRequested = nullptr;  // counted
  CSysLock m_statLock;
  CSysLock m_posLock;
  std::int32_t m_nMeterCount = 0;
  std::int16_t m_meterWindows[5] = {};
  std::int32_t m_nMeterIndex = 0;
  std::int32_t m_nStrmMode = 0;

 private:
  int StartThread();
  // Stops and joins the render thread and closes the device.
  void StopThread(bool logExit);
  int RunPull();
  int RunPush();
  void WriteBuffer(CDatBuf* buffer);
  void WriteSilence();
  void ForwardRenderReady();
  std::atomic<bool> m_bFirstWake{true};
  // Pull mode after the first callback: device callbacks are counted, not signalled.
  std::atomic<bool> m_bBatchCallbacks{false};
  std::atomic<std::uint32_t> m_nDeviceCalls{0};       // callbacks not yet taken
  std::atomic<std::int64_t> m_llLastDeviceCallMs{0};  // engine clock
  std::atomic<int> m_nWatchPasses{0};
};

}  // namespace VELM_AACLIB_SDK
