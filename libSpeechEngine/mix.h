#pragma once
// The node "mix": mixes the decoded audio of up to 20 inputs (6 in the talk graph, one per remote
// user) into one playout stream. The render pull drives it: every output pull pulls one buffer
// from each input, converts it to the mix format (the largest rate and channel count seen,
// 48000 Hz stereo at first), applies the user's track weight ramp, sums with the limiter, adds
// the data observer's playout sources, applies the post-mix gain control, the speaker mute,
// comfort noise and acoustic-loop suppression, scales by the output weight and converts to the
// format the downstream node accepts.
//
// Track weights: per input a target (0..20) reached from the previous target in equal 20-ms
// steps over the ramp-up or ramp-down time (strictly between 0 and 10000 ms; otherwise at once);
// a new user on an input resets the weight to 1 at once.
//
// Output weight: percent (100 = unity); the mix is scaled by weight / 100 after the limiter.
//
// Acoustic-loop suppression (`howlingOn`): the mix's first channel is compared, as band
// fingerprints, with the mix itself 120 ms earlier over lags up to 110 ms; a close match while
// the frame is loud and mostly active is a suspected loop (state 1, 15980 ms, then a hold-off of
// 24000 ms; a suspicion inside the hold-off confirms it, state 2, kept). In states 1 and 2 an
// echo canceller with the delayed mix as far end cleans the frame. The fingerprint analysers
// are made by a factory registered at start-up, the post-mix gain control by the gain-control
// port's; without them loop detection and the gain control stay off.
//
// Error bits (never cleared): 0x1 type creation failed, 0x2 pull without a buffer, 0x4 no
// destination payload, 0x8 destination below a frame, 0x10 an input gave another size than one
// frame.
//
// Threads: all processing on the render pull; the topology's setters write plain fields from the
// control thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "libOSCpp/SysLock.h"
#include "libSpeechEngine/GainControlPort.h"
#include "libSpeechEngine/PCMFormatConvert.h"
#include "libSpeechEngine/dsp/DtxCng.h"
#include "libSpeechEngine/dsp/Limiter.h"
#include "libSpeechEngine/dsp/ModeEffect.h"
#include "libSpeechEngine/dsp/SpeechLevel.h"
#include "libStreamFramework/Parser.h"

namespace VELM_AACLIB_SDK {

struct AecmaecInstance;
class CPCMStrmType;

// Band fingerprints of a mono signal at the mix rate: one 32-bit word and one level (dB) per hop.
class CLoopFingerprint {
 public:
  virtual ~CLoopFingerprint() = default;
  virtual int HopSamples() const = 0;
  // Appends at most `capacity` words and levels; their count.
  virtual int Process(const std::int16_t* samples, int count, std::uint32_t* words, float* levels,
                      int capacity) = 0;
};
using LoopFingerprintFactory = std::unique_ptr<CLoopFingerprint> (*)(int sampleRate);

class CMix final : public CParserBase {
 public:
  static constexpr int kMaxInputs = 20;
  static constexpr int kConvBytes = 19200;
  static constexpr int kOutConvBytes = 15360;
  static constexpr int kLoopLine = 105600;

  CMix();
  ~CMix() override;

  static void SetFingerprintFactory(LoopFingerprintFactory factory);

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
  int ProcessInput(int, CDatBuf*) override { return 0; }
  int ProcessOutput(int pin, CDatBuf* buffer) override;
  int GetInputStreamInfo(int pin, StrmInfo* info) override;
  int GetOutputStreamInfo(int pin, StrmInfo* info) override;
  int StartParser() override;
  int StopParser() override;

  void SetInputCount(int count);
  // The render node's device-format signal.
  void OnDeviceFormat();
  // Every input of this user: target weight (0..20) and ramp times (ms).
  void SetTrackWeight(std::uint32_t uinLow, std::uint32_t uinHigh, float target, float rampUpMs,
                      float rampDownMs);
  void SetOutputWeight(std::int32_t percent) { m_nWeight.store(percent); }
  void SetPostAgc(std::int32_t level, float valueDb) {
    m_nPostAgcLevel.store(level);
    m_fPostAgcValue.store(valueDb);
  }
  void SetDtxCng(float value) { m_fDtxCng.store(value); }
  void SetGrCng(float value) { m_fGrCng.store(value); }
  void SetHowlingOn(std::int32_t on) { m_nHowlingOn.store(on); }
  void SetSpeakerMute(bool mute) { m_bSpeakerMute.store(mute); }

  std::uint32_t GetErrorBits() const { return m_uErrorBits; }
  // The user whose audio input `pin` carried last (0: none). Read by the statistics thread as
  // the weights are written, without the pull's ordering: a value one frame old at worst.
  std::uint64_t InputUserId(int pin) const {
    if (pin < 0 || pin >= kMaxInputs) return 0;
    return (static_cast<std::uint64_t>(m_inputs[pin].uinHigh) << 32) | m_inputs[pin].uinLow;
  }
  // Comfort-noise frames (no talker) and all frames since the noise was switched on.
  void DtxCounts(int* emptyFrames, int* frames) const {
    *emptyFrames = m_nDtxEmptyFrames;
    *frames = m_nDtxFrames;
  }
  float CurrentWeightForTesting(int input) const { return m_inputs[input].weight; }
  int LoopStateForTesting() const { return m_nLoopState; }
  int MixRateForTesting() const { return m_nMixRate; }
  float DisplayGainForTesting() const { return m_fDisplayGain; }
  // The shared size-warning counters.
  static void ResetSizeWarningsForTesting();

 private:
  struct Input {
    std::uint32_t uinLow = 0, uinHigh = 0;
    float target = 1.0f, previousTarget = 1.0f, weight = 1.0f, step = 0.0f;
    float rampUpMs = 1000.0f, rampDownMs = 1000.0f;
    CDatBuf* buffer = nullptr;  // held during one pull
    int index = -1;
    bool silent = true;
    int rate = 48000, channels = 2;
    std::unique_ptr<CPCMFormatConvert> converter;
    std::vector<std::int16_t> conv;  // kConvBytes
    int produced = 0;                // bytes this pull
  };

  void ResetWeight(Input& in);
  void AdvanceWeight(Input& in);
  void Reconfigure();
  void ChooseOutputFormat(int rate, int channels, int* outRate, int* outChannels);
  void CollectDownstream();
  void ReleaseInputs();
  void MixSource(int src, std::unique_ptr<LimiterContext>& state);
  void LoopProcess();
  int OutputFrame(CDatBuf* buffer);

  CSysLock m_lock;
  Input m_inputs[kMaxInputs];
  int m_nInputCount = 4;
  int m_nMixRate = 48000, m_nMixChannels = 2, m_nFrameBytes = 7680;
  int m_nOutRate = 48000, m_nOutChannels = 2;
  CPCMStrmType* m_pOutType = nullptr;
  bool m_bOutConvert = false;
  std::unique_ptr<CPCMFormatConvert> m_pOutConverter;
  std::vector<std::int16_t> m_outConv;  // kOutConvBytes
  bool m_bReconfigure = true;
  bool m_bTypeChange = false;
  bool m_bRunning = false;
  std::uint32_t m_uErrorBits = 0;
  std::vector<std::pair<int, int>> m_downstream;  // accepted (rate, channels)

  std::atomic<std::int32_t> m_nWeight{100};
  std::int32_t m_nAppliedWeight = 100;
  std::atomic<std::int32_t> m_nPostAgcLevel{1};
  std::atomic<float> m_fPostAgcValue{0.0f};
  std::atomic<float> m_fDtxCng{0.0f};
  std::atomic<float> m_fGrCng{0.0f};
  std::atomic<std::int32_t> m_nHowlingOn{0};
  std::atomic<bool> m_bSpeakerMute{true};

  std::vector<std::int16_t> m_frame;  // one mix frame
  std::vector<std::int16_t> m_scratch;
  LimiterContext m_limiter;
  std::unique_ptr<CGainControl> m_pAgc;
  AgcGainRecord m_agcRecord;
  float m_fAgcTarget = 0.0f;
  float m_fDisplayGain = 0.0f;
  SpeechLevelBlockState m_level;
  std::unique_ptr<DtxCngState> m_pDtx;
  float m_fDtxValue = 0.0f;
  int m_nDtxRate = 0, m_nDtxChannels = 0;
  int m_nDtxFrames = 0, m_nDtxEmptyFrames = 0;
  ModeEffectState m_cng;
  float m_fCngValue = 0.0f;
  int m_nCngRate = 0, m_nCngChannels = 0;
  std::unique_ptr<LimiterContext> m_pMixToPlay, m_pLoopback;

  // Acoustic-loop detection.
  std::unique_ptr<CLoopFingerprint> m_pRefPrint, m_pFramePrint;
  ModeEffectState m_loopEffect;
  AecmaecInstance* m_pAecm = nullptr;
  std::vector<std::int16_t> m_loopLine;  // delay line of the first channel
  int m_nLoopDelay = 0;
  int m_nLoopWrite = 0;
  std::vector<std::uint32_t> m_refWords, m_frameWords;
  std::vector<float> m_frameLevels;
  std::vector<std::int16_t> m_mono, m_ref, m_processed;
  int m_nLoopState = 0;
  int m_nLoopTimerMs = 0;
  int m_nHoldOffMs = 0;
  bool m_bLoopConfirmedLogged = false;
};

}  // namespace VELM_AACLIB_SDK
