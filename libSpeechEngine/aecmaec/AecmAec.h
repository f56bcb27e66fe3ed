#pragma once
// The node "CAecmAec" of the talk graph: the send path's echo canceller. Capture enters on input
// 0 and leaves, echo-free and noise-suppressed, on output 0 toward pre-processing; the playout
// mix (the tee's second output) enters on input 1 as the reference. It owns one canceller
// instance (created at start, released at stop) and answers the AEC information record.
//
// Per output step (one 20-ms capture block): the next queued reference block goes to the far-end
// buffer (stereo averaged to mono), a stereo capture is mixed to mono through a limiter (with
// the second channel inverted once the first 100 stereo frames showed the channels mostly in
// anti-phase), the canceller runs, and a stereo output duplicates the result. Any failure turns
// the step into a plain format conversion of the capture, and an error bit records it:
//   0x01 creation failed (status 0)      0x02 creation failed (status 7)
//   0x04 missing instance (2)            0x08 unsupported rate at initialisation (1)
//   0x10 reference block without data    0x20 bad count (4)
//   0x40 bad internal rate (5)           0x80 processing lacked a buffer (2)
//   and a separate flag for processing answering -1.
// The echo-cancelled flag of each processed block goes to the output buffer's m_nAttr8.
//
// Threads: ProcessInput on pin 1 comes from the render side and meets the capture side only in
// the reference queue, which locks itself; the output-format request is written and taken under
// the node lock; the switches are atomics the control thread sets, read once per step;
// GetAecState runs on any thread and reads the canceller's figures under the figures lock, which
// the capture thread holds while the canceller processes, starts or goes (so a record never
// pairs one step's sum with another's count). Each lock is taken alone; nothing is called under
// either. Everything else runs on the capture (graph) thread.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "libOSCpp/SysLock.h"
#include "libSpeechEngine/PCMFormatConvert.h"
#include "libSpeechEngine/aecmaec/Aecmaec.h"
#include "libSpeechEngine/dsp/Limiter.h"
#include "libSpeechEngine/include/SpeechEngine.h"
#include "libStreamFramework/BufQueue.h"
#include "libStreamFramework/Parser.h"

namespace VELM_AACLIB_SDK {

class CPCMStrmType;


enum : std::uint8_t {
  kAecErrCreate = 0x01,
  kAecErrCreateSpectral = 0x02,
  kAecErrMissing = 0x04,
  kAecErrRate = 0x08,
  kAecErrNoRefData = 0x10,
  kAecErrCount = 0x20,
  kAecErrInternalRate = 0x40,
  kAecErrBuffer = 0x80,
};

// References kept at most; older ones are dropped.
constexpr int kAecRefQueueMax = 100;
// The periodic log lines appear on steps that are multiples of this.
constexpr std::uint64_t kAecLogPeriod = 333511;

class CAecmAec final : public CParserBase {
 public:
  // The switches come from the engine's configuration; Start turns both on.
  CAecmAec(bool aecOn, bool nsOn);
  ~CAecmAec() override;

  int GetInputCount(int* count) override;
  int GetOutputCount(int* count) override;
  int GetInputAvailableType(int pin, int index, CParStrmType** out) override;
  int SetInputType(int pin, const CParStrmType* type) override;
  int GetOutputAvailableType(int pin, int index, CParStrmType** out) override;
  int SetOutputType(int pin, const CParStrmType* type) override;
  int ProcessInput(int pin, CDatBuf* buffer) override;
  int ProcessOutput(int pin, CDatBuf* buffer) override;
  int GetInputStreamInfo(int pin, StrmInfo* info) override;
  int GetOutputStreamInfo(int pin, StrmInfo* info) override;
  int StartParser() override;
  int StopParser() override;

  // Fills the record, first refreshing the statistics from the running canceller.
  void GetAecState(AecInfoRecord* record);

  // Any thread: the output format to take at the next output step.
  void RequestOutputFormat(int sampleRate, int channels);
  // Any thread: empty the reference queue at the next processing step.
  void ClearReferenceQueue() { m_bClearRefQueue.store(true); }

  // Any thread; taken at the next output step.
  void SetSwitches(bool aecOn, bool nsOn) {
    m_bAecmAecOn.store(aecOn ? 1 : 0);
    m_bAecmAecNSOn.store(nsOn ? 1 : 0);
  }
  std::uint8_t ErrorBits() const { return m_uErrBits; }
  bool ProcessFailed() const { return m_bProcessFailed; }
  int ReferenceCountForTesting() { return m_refQueue.GetCount(); }
  AecmaecInstance* InstanceForTesting() { return m_pAec; }
  float SecondGainForTesting() const { return m_limiter.inputGains[1]; }

 private:
  void Reinit();
  void ReleaseHeld();
  // Capture bytes (at the input format) converted to the output format into `out`.
  int ConvertCapture(const std::uint8_t* in, int bytes, CDatBuf* out);
  int MixDownCapture(const std::int16_t* in, int frames, std::int16_t* mono);
  void FeedReference();

  CPCMStrmType* m_pInType = nullptr;   // owned
  CPCMStrmType* m_pRefType = nullptr;  // owned
  CPCMStrmType* m_pOutType = nullptr;  // owned
  CDatBuf* m_pHeldIn = nullptr;        // one reference
  CSafeBufQueue m_refQueue;
  std::atomic<bool> m_bClearRefQueue{false};
  CDatBuf* m_pHeldRef = nullptr;  // one reference
  CPCMFormatConvert m_oFmtConv;
  std::mutex m_aecLock;               // the figures lock
  AecmaecInstance* m_pAec = nullptr;  // written under m_aecLock (read unlocked on the graph thread)
  std::atomic<std::uint8_t> m_bAecmAecOn{0};
  std::atomic<std::uint8_t> m_bAecmAecNSOn{0};
  CSysLock m_lock;
  bool m_bAecmaecChangeOutFormat = false;  // guarded by m_lock
  int m_nChangeRate = 0;                   // guarded by m_lock
  int m_nChangeChannels = 0;               // guarded by m_lock
  bool m_bOutTypeChanged = false;
  bool m_bSkipCompareIn = false;
  bool m_bSkipCompareOut = false;
  LimiterContext m_limiter;
  int m_nStereoFrames = 1;
  int m_nAntiPhaseFrames = 0;
  int m_nInPhaseFrames = 0;
  std::uint8_t m_uErrBits = 0;
  bool m_bProcessFailed = false;
  std::uint64_t m_nFrameCount = 0;
  std::int32_t m_stats[10] = {};  // m_aecLock
  bool m_bRegistered = false;
  // Debug dumps of reference, capture and output: never switched on, so never written.
  bool m_bDump = false;
  std::FILE* m_pDumpFiles[3] = {};
};

}  // namespace VELM_AACLIB_SDK
