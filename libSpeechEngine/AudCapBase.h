#pragma once
// The capture node base: a source node with a thread of its own that waits for device data,
// cuts it into 20-ms frames of the output type, stamps them (media time, capture time, tick),
// removes the DC offset, applies the node's gain, keeps the level meter and pushes each frame
// into the graph; at stop it sends one empty end-of-stream buffer. The device node supplies
// open, close, start, stop and `FillBuffer`.
//
// Threads: the capture thread runs a pass (buffer, fill, stamp, deliver, frame after frame until
// the device's data is used up) under the capture lock; start, stop, `SetOutputFormat` and the
// stream info take the same lock on the control thread. A capture that runs behind the device
// never uses its data up, so a control thread waiting for the lock ends the pass after the frame
// in hand, and the capture thread takes the lock again only once that thread has had it. Device
// data arrives on a device thread, which only signals the data semaphore.

#include <atomic>
#include <cstdint>

#include "libOSCpp/SysLock.h"
#include "libOSCpp/SysSem.h"
#include "libOSCpp/SysThread.h"
#include "libSpeechEngine/AudDevBase.h"
#include "libSpeechEngine/dsp/BandFilter.h"
#include "libStreamFramework/Parser.h"

namespace VELM_AACLIB_SDK {

class CPCMStrmType;

// The largest (meter window + 200000) seen since the engine instance was created.
std::int32_t VelmCapMeterMax();
void VelmResetCapMeterMax();

class CAudCapBase : public CPushSrcParserBase, public CSysThread, public CAudDevBase {
 public:
  explicit CAudCapBase(const char* name);
  ~CAudCapBase() override;

  int GetOutputAvailableType(int pin, int index, CParStrmType** out) override;
  int SetOutputType(int pin, const CParStrmType* type) override;
  int GetOutputStreamInfo(int pin, StrmInfo* info) override;
  int AfterStartParser() override;
  int BeforeStopParser() override;

  bool IsDevStarted() override { return m_bStarted; }
  bool IsEnabled() const { return m_bEnabled; }
  int Enable(bool on);
  bool IsStarted() const { return m_bStarted; }
  int SetOutputFormat(std::int32_t sampleRate, std::int32_t channels);
  virtual int ReloadDeviceFormat() = 0;
  virtual int GetMicBoost(bool* on) = 0;
  virtual int SetMicBoost(bool on) = 0;
  void ResetCapTS2();
  void SignalCapture() { SysSemSignal(m_hDataSem); }
  int SetProcFlag(std::int32_t flag) {
    m_nProcFlag = flag;
    return 0;
  }
  int SetProcGain(std::uint32_t value) {
    m_fProcGain = float(value) / 65535.0f;
    return 0;
  }
  virtual std::int32_t GetBufferedBytes() { return 0; }
  int ThreadProc() override;
  // One pass of the capture thread after a wake-up: every whole frame buffered is taken,
  // stamped, cleaned of DC, given its gain and metered, and delivered downstream. Takes the
  // capture lock; the capture thread calls it, and so may anyone driving the node without it.
  void DeliverCaptured();
  // The software gain on a captured buffer; device nodes apply their own gain instead.
  virtual void ProcessCaptured(CDatBuf* buffer);
  virtual int OpenCapture() = 0;
  virtual void CloseCapture() = 0;
  virtual int StartCapture() = 0;
  virtual int StopCapture() = 0;
  // Bytes copied into `dst` (exactly `bytes`), or 0 when a whole frame is not there yet.
  virtual std::int32_t FillBuffer(std::uint8_t* dst, std::int32_t bytes, std::int32_t* aux,
                                  std::int32_t* remain) = 0;
  virtual int CheckOutputType(const CParStrmType* type);

  std::int32_t CapTickCountForTesting() const { return m_nCapTickCnt; }
  std::int64_t MissedBuffersForTesting() const { return m_nMissedBuffers.load(); }
  std::int32_t ControlWaitingForTesting() const { return m_nControlWaiting; }

 protected:
  void DeliverCapturedLocked();  // m_capLock held

  // The capture lock as a control thread takes it (announced to the capture pass).
  class ControlLock;

  CSysLock m_capLock;
  std::atomic<std::int32_t> m_nControlWaiting{0};  // control threads waiting for m_capLock
  SysSemHandle m_hDataSem = nullptr;
  std::int64_t m_llRunningTs = 0;  // 100-ns units
  std::atomic<std::int32_t> m_nCapTickCnt{0};
  std::atomic<bool> m_bStopping{false};
  bool m_bTsStarted = false;
  bool m_bEnabled = true;
  std::atomic<bool> m_bStarted{false};
  bool m_bTsSeeded = false;
  CPCMStrmType* m_pOutputType = nullptr;  // counted; guarded by m_capLock
  std::int32_t m_nBufCounter = 0;
  std::int16_t m_meterWindows[5] = {};
  std::int32_t m_nWindowIndex = 0;
  DcRemoveState m_dc;
  std::int32_t m_nDcSamplesPer20ms = 0;
  std::int32_t m_nDcRate = 0;
  std::int32_t m_nProcFlag = 1;
  float m_fProcGain = 1.0f;
  bool m_bFirstBuffer = true;
  std::int32_t m_nMeterMaxOffset = 200000;
  std::atomic<std::int64_t> m_nMissedBuffers{0};  // passes that found no graph buffer
  bool m_bSignalConnected = false;
};

}  // namespace VELM_AACLIB_SDK
