#pragma once
// The codec layer's decoders: the abstract `CDecBase`, `COPUSDec` (libopus, with concealment and
// in-band FEC), `CSILKDec` (the SILK slot: Opus packets in SILK framing, see AutoEnc.h),
// `CFDKAACDec` (AAC on libavcodec, with the AAC concealment), `CPCMDec` (pass-through) and the
// decoder format table.
//
// Calling order: SetInput with one coded buffer (a lost one carries DATBUF_FLAG_LOST or no
// payload), then GetDecoded for exactly one frame of PCM at a time until the frames-left count
// is 0. GetDecoded returns the wanted bytes or 0, never part of a frame.
// Loss counters: a concealed delivery adds 2 to concealed (10-ms units) and grows the run; the
// burst indicator is 1 once a run reaches two frames; a decoded delivery ends the run.
//
// Threads: the receive chain's thread; nothing allocates per frame.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct OpusDecoder;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace VELM_AACLIB_SDK {

class CDatBuf;

struct DecFrameInfo {
  std::uint8_t concealed = 0;
  std::uint8_t useFec = 0;  // set by the caller
  std::int32_t framesLeft = 0;
};

// The loss counters of the frame decoders (Opus, AAC): a concealed delivery adds 2 (10-ms units)
// and grows the run, the burst indicator is 1 once the run reaches two; a decoded one ends the run.
struct DecLossCounters {
  int concealed = 0;
  bool inLoss = false;
  int run = 0;
  int burst = 0;
  void Count(bool concealedDelivery);
  void Clear() { *this = DecLossCounters{}; }
};

class CDecBase {
 public:
  virtual ~CDecBase() = default;
  virtual int SetInput(CDatBuf* buffer) = 0;
  virtual int GetDecoded(std::uint8_t* out, int wanted, DecFrameInfo* info) = 0;
  virtual int GetDelay() { return 0; }
  virtual int Reset() = 0;
  virtual int GetLossBurst() = 0;
  virtual int ResetLossStat() = 0;
  virtual int GetConcealed() = 0;
  virtual int GetSampleRate() = 0;
  virtual int GetLastError() = 0;
  virtual int GetFecData(const std::uint8_t* payload, int length, std::uint8_t* out,
                         int* outLength) {
    return -1;
  }
};

class COPUSDec final : public CDecBase {
 public:
  static constexpr int kMaxFrame = 5760;
  static constexpr int kAreaBytes = 23044;

  COPUSDec(int sampleRate, int channels);
  ~COPUSDec() override;

  int SetInput(CDatBuf* buffer) override;
  int GetDecoded(std::uint8_t* out, int wanted, DecFrameInfo* info) override;
  int Reset() override;
  int GetLossBurst() override { return m_loss.burst; }
  int ResetLossStat() override;
  int GetConcealed() override { return m_loss.concealed; }
  int GetSampleRate() override { return m_nRate; }
  int GetLastError() override { return -1; }
  int GetFecData(const std::uint8_t* payload, int length, std::uint8_t* out,
                 int* outLength) override;

 private:
  int m_nRate;
  int m_nChannels;
  OpusDecoder* m_pDecoder = nullptr;
  CDatBuf* m_pInput = nullptr;  // counted reference
  std::int16_t m_area[kAreaBytes / 2] = {};
  int m_nBuffered = 0;  // bytes
  DecLossCounters m_loss;
};

class CPCMDec final : public CDecBase {
 public:
  ~CPCMDec() override;
  int SetInput(CDatBuf* buffer) override;
  int GetDecoded(std::uint8_t* out, int wanted, DecFrameInfo* info) override;
  int Reset() override { return 0; }
  int GetLossBurst() override { return 0; }
  int ResetLossStat() override { return 0; }
  int GetConcealed() override { return 0; }
  int GetSampleRate() override { return 0; }
  int GetLastError() override { return 0; }

 private:
  CDatBuf* m_pInput = nullptr;  // counted reference
};

// The SILK slot. A payload is a 16-bit host-order length n, then one Opus packet of n bytes; a
// set top bit of the length marks an in-band FEC copy (made by `GetFecData`) that decodes the
// frame before the packet. One packet carries 1-5 frames of 20 ms, delivered one per call.
class CSILKDec final : public CDecBase {
 public:
  static constexpr int kMaxFrames = 5;

  explicit CSILKDec(int sampleRate);
  ~CSILKDec() override;

  int SetInput(CDatBuf* buffer) override;
  // Delivers exactly one 20-ms frame; `wanted` of another size is a decode error (nothing
  // written, GetLastError set).
  int GetDecoded(std::uint8_t* out, int wanted, DecFrameInfo* info) override;
  int Reset() override;
  int GetLossBurst() override { return m_nBurst; }
  int ResetLossStat() override;
  int GetConcealed() override { return m_nConcealed; }
  int GetSampleRate() override { return m_sInternalRate; }
  int GetLastError() override { return m_nLastError; }
  int GetFecData(const std::uint8_t* payload, int length, std::uint8_t* out,
                 int* outLength) override;

 private:
  void CountFrame(int framesLeft, bool concealed);

  int m_nRate;
  OpusDecoder* m_pDecoder = nullptr;
  CDatBuf* m_pInput = nullptr;  // counted reference
  bool m_bInputDecoded = false;
  std::int16_t m_area[48000 / 50 * kMaxFrames] = {};
  int m_nAreaFrames = 0;  // frames of the current packet still in the area
  int m_nAreaAt = 0;      // next frame to deliver
  int m_nPacketFrames = 1;  // frames of the last decoded packet
  int m_nFramesLeft = 0;
  int m_nLastError = 0;
  // Loss counters (see the .cc): K, P, the flags A, B and in-loss C.
  int m_nK = 1;
  int m_nP = 0;
  bool m_bA = false;
  bool m_bB = false;
  bool m_bC = false;
  int m_nConcealed = 0;
  int m_nRun = 0;
  int m_nBurst = 0;
  std::int16_t m_sInternalRate = 0;
};

class AacConcealment;

// The AAC payload's descriptor byte: bit 0 stereo, bits 1-3 the frame-length index (480, 512,
// 960, 1024, 1920, 2048; 6 and 7 keep `previousLength`), bits 4-7 the config length.
struct AacDescriptorInfo {
  int channels;
  int frameLength;
  int configLength;
};
AacDescriptorInfo AacParseDescriptor(std::uint8_t descriptor, int previousLength);

// AAC on libavcodec's own decoder, configured from the AudioSpecificConfig each payload carries
// (descriptor byte, config, access unit; see AutoEnc.h). A lost frame is a repeat of the last
// frame at falling gain; with a PLC kind of 1 or more the AAC concealment runs over every frame.
class CFDKAACDec final : public CDecBase {
 public:
  static constexpr int kPcmBytes = 40960;

  CFDKAACDec(int sampleRate, int channels);
  ~CFDKAACDec() override;

  int SetInput(CDatBuf* buffer) override;
  int GetDecoded(std::uint8_t* out, int wanted, DecFrameInfo* info) override;
  int GetDelay() override;
  int Reset() override;
  int GetLossBurst() override { return m_loss.burst; }
  int ResetLossStat() override;
  int GetConcealed() override { return m_loss.concealed; }
  int GetSampleRate() override { return m_nRate; }
  int GetLastError() override { return 0; }

  int BufferedBytesForTesting() const { return m_nFill; }
  int ConfigurationsForTesting() const { return m_nConfigurations; }
  // Lost inputs the decoder itself concealed (repeat and fade).
  int CodecConcealsForTesting() const { return m_nCodecConceals; }

 private:
  bool Configure(std::uint8_t descriptor, const std::uint8_t* asc, int ascLength);
  // Decodes one access unit into m_frame; the sample count per channel, or -1.
  int DecodeUnit(const std::uint8_t* unit, int bytes);
  int Conceal();

  int m_nRate;
  bool m_bOpened = false;
  AVCodecContext* m_pCtx = nullptr;
  AVFrame* m_pFrame = nullptr;
  AVPacket* m_pPacket = nullptr;
  CDatBuf* m_pInput = nullptr;  // counted reference
  int m_nFrameLength = 1920;    // per channel, from the descriptor
  int m_nStreamChannels = 1;    // from the descriptor
  std::uint8_t m_uDescriptor = 0;
  std::uint8_t m_config[15] = {};
  int m_nConfigLength = 0;
  bool m_bConfigured = false;
  int m_nConfigurations = 0;
  int m_nDelay = 0;  // samples
  std::vector<std::uint8_t> m_pcm;  // kPcmBytes, made once
  int m_nFill = 0;
  std::vector<std::int16_t> m_frame;  // the last frame, interleaved (2 x 2048 values)
  int m_nFrameSamples = 0;            // per channel, of m_frame
  float m_fConcealGain = 1.0f;
  bool m_bPrevConcealed = false;
  std::unique_ptr<AacConcealment> m_pPlc;
  int m_nPlcLength = 960;
  int m_nPlcChannels = 1;
  int m_nCodecConceals = 0;
  DecLossCounters m_loss;
};

// The process-wide PLC kind (0 or 2), written by the data observer (twice its PLC switch) and read
// by every AAC decoder at each frame.
extern std::atomic<std::int32_t> m_memplckind;

// The decoder format table: nine rows, 16 bits and 20 ms in every row. A row matches a coded
// stream type when codec, rate, channels and bits are all equal; the first match wins. The
// creator returns a decoder owned by the caller (null only when memory runs out).
struct DecFormatEntry {
  std::int32_t sampleRate;
  std::int32_t channels;
  std::int32_t bitsPerSample;
  std::int32_t frameDuration;  // 100-ns units
  std::int32_t codec;
  CDecBase* (*create)(int sampleRate, int channels, int frameDuration, int codec);
};

constexpr int kDecFormatCount = 9;
extern const DecFormatEntry g_DecFormatTable[kDecFormatCount];
// Index of the first matching row, or -1.
int FindDecFormat(int codec, int sampleRate, int channels, int bitsPerSample);

}  // namespace VELM_AACLIB_SDK
