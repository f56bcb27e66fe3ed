#pragma once
// The node "prep" on the send path (echo canceller → prep → AuxInMix): hands every 20-ms capture
// frame to the data observer's capture-side sources and signals (raw microphone, user-defined
// voice processing, voice changer, speaker loopback), then, while the send switch is on, runs
// voice activity detection and gain control. The VAD gates the output: after 150 frames (3 s)
// without speech nothing is delivered until speech returns.
//
// VAD kinds: 0 the node's own energy/periodicity detector, 1 the block detector (`BlockVadProcess`
// at 8000 Hz), 2 the gain control's speech flag.
//
// Output side, per queued frame: while the gate is open and the send switch on the frame goes out
// (event 1000 (1, 0) on becoming active, then (2, 0) every 20 frames); otherwise one inactive
// transition (event 1000 (0, 0)) and then SP_ENG_NEED_INPUT, except while the observer's
// delayed-microphone-stop flag asks for a tail of 12 zeroed frames ("DelayDisableBitStream End").
//
// The HLS stage is prepared with every format but, as the node clears its switch at every frame,
// never run here. Dumps stay off unless the "EnableInputDump" / "EnableDataDump" properties ask.
//
// Threads: input on the capture thread, output on the send path (the same push chain); the
// switches are plain fields written by the control thread.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "libOSCpp/WavFileWriter.h"
#include "libSpeechEngine/GainControlPort.h"
#include "libSpeechEngine/PCMFormatConvert.h"
#include "libSpeechEngine/dsp/BlockVad.h"
#include "libSpeechEngine/dsp/Limiter.h"
#include "libSpeechEngine/dsp/ModeEffect.h"
#include "libSpeechEngine/dsp/PrepDsp.h"
#include "libSpeechEngine/dsp/SpeechLevel.h"
#include "libStreamFramework/BufQueue.h"
#include "libStreamFramework/ObserverPort.h"
#include "libStreamFramework/Parser.h"
#include "platform/Signal.h"

namespace VELM_AACLIB_SDK {

class CAgcFeedbackEvent;
class CPCMStrmType;

class CPrep final : public CXFormParserBase {
 public:
  static constexpr int kHangover = 150;
  static constexpr int kTailFrames = 12;

  CPrep();
  ~CPrep() override;

  int SetProperty(const ParserProperty* property) override;
  int ProcessInput(int pin, CDatBuf* buffer) override;
  int ProcessOutput(int pin, CDatBuf* buffer) override;
  int StartParser() override;
  int StopParser() override;
  int EnumInputTypes(int, CParStrmType**) override { return SP_ENG_NO_MORE_ITEMS; }
  int CheckInputType(const CParStrmType* type) override;
  int EnumOutputTypes(int index, CParStrmType** out) override;
  int CheckOutputType(const CParStrmType*) override { return 0; }

  // The topology's switches.
  void EnableVAD(bool on) { m_bVadOn.store(on); }
  void SetVADKind(int kind) {
    if (kind >= 0 && kind <= 2) m_nVadKind.store(kind);
  }
  void EnableAGC(bool on);
  void EnableHLS(bool on) { m_bHlsOn.store(on); }
  void SetAGCFactor(int factor) { m_nAgcFactor.store(factor); }
  void SetAGCParams(float volMin, float volMax, float volFast, int dy);
  void SetSendSwitch(bool on);
  void SetFeedbackEvent(CAgcFeedbackEvent* event) { m_pFeedback = event; }

  // The two process-wide error words.
  static std::uint32_t GetErrorWord1();
  static std::uint32_t GetErrorWord2();

  // (source, data, bytes, format) to the user-defined voice processing; (data, bytes, format) to
  // the voice changer. Both process the frame in place.
  platform::Signal<int, void*, int, const VelmAudioParam*> m_sigVoiceDispose;
  platform::Signal<void*, int, const VelmAudioParam*> m_sigVoiceChange;
  // The node's own connections of the two signals to the process's observer port.
  platform::HasSlots m_observerSlots;

  // The figures the topology's AGC, VAD and PESV readers report, from any thread: frames through
  // the send path since the start, AGC frames, VAD frames and those decided as speech, whether the
  // AGC is on, the zero-input watch (zero frames among the first 150, -1 once a sample was not
  // zero), the AGC gain mode, and the AGC-input and AGC-output speech levels (dB), scores and
  // the frames each estimator took (levels -150 dB before its first frame).
  struct PesvRecord {
    std::int32_t frames = 0;
    std::int32_t agcFrames = 0;
    std::int32_t vadFrames = 0;
    std::int32_t voiceFrames = 0;
    bool agcOn = false;
    std::int32_t earlySilence = 0;
    std::int32_t agcGainMode = 0;
    float inLevel = -150.0f, inScore = 0.0f;
    std::int32_t inCount = 0;
    float outLevel = -150.0f, outScore = 0.0f;
    std::int32_t outCount = 0;
  };
  PesvRecord GetPesvRecord() const;

  int VoiceStateForTesting() const { return m_nVoiceState; }
  std::int64_t FramesSentForTesting() const { return m_llVadSent; }
  std::int32_t VadFramesForTesting() const { return m_nVadFrames; }
  // The last VAD decision of kind 0 or 1 (1 speech).
  int LastDecisionForTesting() const { return m_nLastDecision; }

 private:
  void Configure();  // every DSP state for the input type
  void ApplyAgcSettingsIfChanged(bool beforeStart);
  int OwnVad(const std::int16_t* frame, int values);
  int BlockVad(const std::int16_t* frame, int values);
  void NoiseFloorFromHistory();
  void UpdateNoise(float v);
  void VoiceStateChange(int state);
  void Notify1001(std::intptr_t a, std::intptr_t b);
  void OpenInputDump(const char* path);
  void LogSummary(const char* prefix, bool withStop);

  CSafeBufQueue m_queue;
  CPCMStrmType* m_pType = nullptr;
  std::atomic<bool> m_bVadOn{false};
  std::atomic<int> m_nVadKind{2};
  std::atomic<bool> m_bAgcOn{false};
  bool m_bAgcWasOn = false;
  bool m_bAgcEveryFrame = true;
  std::atomic<bool> m_bHlsOn{false};
  std::atomic<bool> m_bSendSwitch{false};
  bool m_bSendFlag = true;
  int m_nHangover = kHangover;
  int m_nVoiceState = 0;
  int m_nEventCountdown = 20;
  int m_nSilentTail = 0;
  bool m_bTypeAnnounced = false;
  std::int32_t m_nVadFrames = 0;
  std::int64_t m_llVadSent = 0;
  int m_nLastDecision = 0;

  // Own detector.
  float m_fAvgNoise = 0.0001f, m_fAvgSpeech = 0.0001f, m_fNoiseFloor = 0.0001f, m_fSnr = 1.0f;
  float m_fV = 0.0f, m_fA = 0.0f;
  float m_history[15] = {};
  int m_nRun = 0, m_nHold = 0;
  bool m_bSpeechRun = false;
  int m_nLagLow = 0, m_nLagHigh = 0;

  // Gain control.
  float m_set[3] = {0.0f, 18.0f, 15.0f};  // min, max, fast
  float m_applied[3] = {0.0f, 18.0f, 15.0f};
  std::atomic<int> m_nAgcDy{0};
  std::atomic<int> m_nAgcFactor{1};
  AgcGainRecord m_agc;
  std::unique_ptr<CGainControl> m_pAgc;
  // The PESV figures: written on the processing thread under m_pesvMutex, read by
  // GetPesvRecord under it.
  mutable std::mutex m_pesvMutex;
  int m_nAgcFrames = 0;
  std::int32_t m_nSendFrames = 0;
  std::int32_t m_nVoiceFrames = 0;
  std::int32_t m_nPesvGainMode = 0;
  SpeechLevelRecord m_levelIn, m_levelOut;
  int m_nWatchFrames = 0;
  int m_nZeroFrames = 0;  // -1 once a non-zero sample was seen
  CAgcFeedbackEvent* m_pFeedback = nullptr;

  // Dumps.
  bool m_bInputDump = false;
  bool m_bDataDump = false;
  CWavFileWriter m_inputDump;
  std::FILE* m_pCsv1 = nullptr;
  std::FILE* m_pCsv2 = nullptr;

  VelmAudioParam m_param;
  std::vector<float> m_analysis;      // 3840
  std::vector<float> m_autocorr;      // 180
  std::vector<std::int16_t> m_copy;   // one frame (analysis copy)
  std::vector<std::int16_t> m_mono;   // first channel
  std::vector<std::uint8_t> m_vadIn;  // the block VAD's resampled input

  ModeEffectState m_preFilter;
  LimiterContext m_preGain;
  BlockVadState m_blockVad;
  std::unique_ptr<CPCMFormatConvert> m_pVadResampler;
  int m_nVadRate = 0;
  PrepDspState m_hls;
  std::int64_t m_llActiveStartMs = 0;
  std::int64_t m_llActiveTotalMs = 0;
};

}  // namespace VELM_AACLIB_SDK
