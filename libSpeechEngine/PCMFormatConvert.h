#pragma once
// PCM format conversion of 16-bit interleaved audio: the channel converter record
// (`PcmFormatDesc`: 1 -> 2 duplicates, 2 -> 1 averages truncating toward zero), the sample-rate
// converter on the speech resampler (`CPCMFormatConvertSILKResampler`, held by
// `CPCMFormatConvertResampler_Hidden`), the converter every engine part uses
// (`CPCMFormatConvert`), and the 256-tap polyphase resampler of fixed ratios (`PcmConvState`).
//
// CPCMFormatConvert picks one of five paths at SetFormat: A channels then resample (fewer output
// channels and a rate change), B resample then channels (output that does not fit stays in the
// work buffer and leads the next call), C resample only, D channels only, or a plain copy. An
// unchanged SetFormat keeps the resampler's state. All sizes are bytes.
//
// Records hold magic 0x12345678 while valid and 0xDEADBEEF once invalidated.
// Threads: none of these has a lock; each owner calls from one thread at a time. The converter
// allocates at construction and in PrimeWithSilence only.

#include <cstdint>
#include <memory>
#include <vector>

#include "libSpeechEngine/dsp/SpeechResampler.h"

namespace VELM_AACLIB_SDK {

constexpr std::uint32_t kPcmMagic = 0x12345678;
constexpr std::uint32_t kPcmDeadMagic = 0xDEADBEEF;

struct PcmFormatDesc {
  std::uint32_t magic = kPcmDeadMagic;
  std::int32_t inChannels = 0;
  std::int32_t outChannels = 0;
  std::int32_t inBits = 16;
  std::int32_t outBits = 16;
  int (*inputSize)(int outputBytes) = nullptr;  // input bytes a given output needs
  int (*outputSize)(int inputBytes) = nullptr;  // output bytes a given input gives
  int (*convert)(const std::uint8_t* in, std::uint8_t* out, int inputBytes) = nullptr;
};

void PcmFormatDescInit(PcmFormatDesc* desc, int inChannels, int outChannels);
// Output bytes, or -1 for an invalid record or an unsupported pair.
int PcmFormatDescConvert(const PcmFormatDesc* desc, const std::uint8_t* in, std::uint8_t* out,
                         int inputBytes);

class CPCMFormatConvertResampler {
 public:
  virtual ~CPCMFormatConvertResampler() = default;
  virtual int Init(int channels, int inRate, int outRate) = 0;
  // Output bytes written (never more than `capacity`).
  virtual int Process(const std::uint8_t* in, int inputBytes, std::uint8_t* out, int capacity) = 0;
  virtual int Reset() = 0;
  virtual int Reserved() { return 0; }
  virtual int GetKind() = 0;
};

class CPCMFormatConvertSILKResampler final : public CPCMFormatConvertResampler {
 public:
  static constexpr int kBufferBytes = 15360;

  CPCMFormatConvertSILKResampler();
  // Equal rates copy; 1 channel mono path; 2 channels stereo path; others copy and -1.
  int Init(int channels, int inRate, int outRate) override;
  int Process(const std::uint8_t* in, int inputBytes, std::uint8_t* out, int capacity) override;
  int Reset() override;
  int GetKind() override { return 5; }

 private:
  enum class Path { kCopy, kMono, kStereo };
  int ProcessMono(const std::uint8_t* in, int inputBytes, std::uint8_t* out, int capacity);
  int ProcessStereo(const std::uint8_t* in, int inputBytes, std::uint8_t* out, int capacity);

  int m_nInRate = 0;
  int m_nOutRate = 0;
  int m_nChannels = 1;
  Path m_path = Path::kCopy;
  SpeechResampler m_state[2];
  std::vector<std::int16_t> m_leftIn, m_rightIn, m_leftOut, m_rightOut;  // kBufferBytes each
  int m_nPendingOut = 0;  // mono output samples kept in m_leftOut for the next call
};

class CPCMFormatConvertResampler_Hidden final : public CPCMFormatConvertResampler {
 public:
  CPCMFormatConvertResampler_Hidden()
      : m_pHeld(std::make_unique<CPCMFormatConvertSILKResampler>()) {}
  int Init(int channels, int inRate, int outRate) override {
    return m_pHeld->Init(channels, inRate, outRate);
  }
  int Process(const std::uint8_t* in, int inputBytes, std::uint8_t* out, int capacity) override {
    return m_pHeld->Process(in, inputBytes, out, capacity);
  }
  int Reset() override { return m_pHeld->Reset(); }
  int GetKind() override { return m_nKind; }

 private:
  std::unique_ptr<CPCMFormatConvertSILKResampler> m_pHeld;
  int m_nKind = 1;
};

class CPCMFormatConvert {
 public:
  using ConvertFn = int (*)(CPCMFormatConvert* self, const std::uint8_t* in, int inputBytes,
                            std::uint8_t* out, int capacity);
  static constexpr int kWorkBytes = 153600;

  CPCMFormatConvert();
  ~CPCMFormatConvert();
  CPCMFormatConvert(const CPCMFormatConvert&) = delete;
  CPCMFormatConvert& operator=(const CPCMFormatConvert&) = delete;

  void SetFormat(int inRate, int inChannels, int outRate, int outChannels);
  // Output bytes.
  int Convert(const std::uint8_t* in, int inputBytes, std::uint8_t* out, int capacity) {
    return m_pConvert(this, in, inputBytes, out, capacity);
  }
  // When resampling: 20 ms of silence through the converter, its output discarded.
  void PrimeWithSilence();
  void Uninit();

  bool ChannelsBeforeForTesting() const { return m_bChannelsBefore; }
  bool ChannelsAfterForTesting() const { return m_bChannelsAfter; }
  int WorkBytesForTesting() const { return m_nWorkFill; }

  ConvertFn m_pConvert;

 private:
  static int ConvertCopy(CPCMFormatConvert* s, const std::uint8_t* in, int n, std::uint8_t* out,
                         int cap);
  static int ConvertA(CPCMFormatConvert* s, const std::uint8_t* in, int n, std::uint8_t* out,
                      int cap);
  static int ConvertB(CPCMFormatConvert* s, const std::uint8_t* in, int n, std::uint8_t* out,
                      int cap);
  static int ConvertC(CPCMFormatConvert* s, const std::uint8_t* in, int n, std::uint8_t* out,
                      int cap);
  static int ConvertD(CPCMFormatConvert* s, const std::uint8_t* in, int n, std::uint8_t* out,
                      int cap);

  int m_nInRate = 0;
  int m_nInChannels = 0;
  int m_nOutRate = 0;
  int m_nOutChannels = 0;
  std::vector<std::uint8_t> m_work;  // kWorkBytes
  int m_nWorkFill = 0;
  int m_nResampleChannels = 0;
  bool m_bResample = false;
  bool m_bChannelsBefore = false;
  bool m_bChannelsAfter = false;
  std::unique_ptr<CPCMFormatConvertResampler> m_pResampler;
  PcmFormatDesc m_desc;
};

// Polyphase resampler of the fixed ratios (M : L) 1:2, 1:3, 1:6, 2:1, 3:1, 6:1; 256 taps per
// phase, each phase summing to 1, its peak at tap 127.
struct PcmConvState {
  std::uint32_t magic = kPcmDeadMagic;
  std::int32_t channels = 0;
  std::int32_t inRate = 0;
  std::int32_t outRate = 0;
  std::int32_t inBits = 16;
  std::int32_t outBits = 16;
  std::int32_t m = 1;                   // input step
  std::int32_t l = 1;                   // output step
  const float* coefficients = nullptr;  // l phases x taps
  std::int32_t taps = 256;
  std::int32_t mModL = 0;
  std::int32_t mDivL = 1;
  std::int32_t phase = 0;
};

int PcmConvStateInit(PcmConvState* state, int channels, int inRate, int outRate);
// Output bytes (-1 invalid state, 0 null pointer or no input); `unusedBytes` gets the input
// the caller keeps for the next call.
int PcmConvStateProcess(PcmConvState* state, const std::uint8_t* in, int inputBytes,
                        int* unusedBytes, std::uint8_t* out, int capacity);
int PcmConvStateHistoryBytes(const PcmConvState* state);

}  // namespace VELM_AACLIB_SDK
