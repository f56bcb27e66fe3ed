#pragma once
// The codec layer's encoders: the abstract `CEncBase`, `COPUSEnc` (libopus), `CSILKEnc` (the SILK
// slot), `CFDKAACEnc` (AAC on libavcodec), `CPCMEnc` (pass-through) and the encoder format table.
//
// The SILK slot keeps codec id 0x1006 and its framing (a 16-bit host-order length, then the
// packet) but carries one Opus packet of 20-100 ms inside: no SILK codec is available, so only
// Lantrel peers decode it. AAC is always AAC-LC with 1024-sample frames; 0x100A and 0x100B are
// sent the same way with an honest AudioSpecificConfig.
//
// Calling order: SetInput (one 20-ms frame of 16-bit PCM), then GetEncoded; settings between
// frames, in the order SetBitRate, SetInternalSampleRate, SetComplexity, SetPacketSizeInband,
// SetPacketLossPercentage, SetFecBitRate. Opus gathers frames-per-packet frames in a fixed
// 11520-byte area and encodes them as one Opus frame of n x 20 ms.
//
// Threads: the capture path's thread; nothing allocates per frame.

#include <cstdint>
#include <vector>

struct OpusEncoder;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace VELM_AACLIB_SDK {

class CDatBuf;

class CEncBase {
 public:
  virtual ~CEncBase() = default;
  // Takes a reference to the next input frame and releases the previous one; 0.
  virtual int SetInput(CDatBuf* buffer) = 0;
  // Coded bytes written (0: nothing yet). Only AAC writes the sample time.
  virtual int GetEncoded(std::uint8_t* out, int capacity, std::int64_t* sampleTime) = 0;
  virtual int GetDelay() = 0;
  virtual int Reset() = 0;
  virtual int SetBitRate(int bitRate) = 0;
  virtual int SetInternalSampleRate(int rate) = 0;
  virtual int SetComplexity(int complexity) = 0;
  virtual int SetPacketSizeInband(int frames) = 0;
  virtual int SetPacketLossPercentage(int percent) = 0;
  virtual int SetFecBitRate(int n, int m, int bitRate) = 0;
  virtual int GetLastError() = 0;
};

class COPUSEnc final : public CEncBase {
 public:
  static constexpr int kAreaBytes = 11520;

  COPUSEnc(int sampleRate, int channels, int bitRate);
  ~COPUSEnc() override;

  int SetInput(CDatBuf* buffer) override;
  int GetEncoded(std::uint8_t* out, int capacity, std::int64_t* sampleTime) override;
  int GetDelay() override { return 0; }
  int Reset() override;
  int SetBitRate(int bitRate) override;
  int SetInternalSampleRate(int) override { return 0; }
  int SetComplexity(int complexity) override;
  int SetPacketSizeInband(int frames) override;
  int SetPacketLossPercentage(int percent) override;
  int SetFecBitRate(int n, int m, int bitRate) override { return SetBitRate(bitRate); }
  int GetLastError() override { return 0; }

  // The library's current settings (tests).
  int ComplexityForTesting() const;
  int FrameDurationForTesting() const;

 private:
  OpusEncoder* m_pEncoder = nullptr;
  CDatBuf* m_pInput = nullptr;  // counted reference
  std::uint8_t m_area[kAreaBytes] = {};
  int m_nGathered = 0;  // bytes
  int m_nFramesPerPacket = 0;
  int m_nFrames = 0;
};

class CPCMEnc final : public CEncBase {
 public:
  // PCM passes through as it comes: the rate and the channel count change nothing it writes.
  CPCMEnc(int sampleRate, int channels) {}
  ~CPCMEnc() override;

  int SetInput(CDatBuf* buffer) override;
  int GetEncoded(std::uint8_t* out, int capacity, std::int64_t* sampleTime) override;
  int GetDelay() override { return 0; }
  int Reset() override;
  int SetBitRate(int) override { return 0; }
  int SetInternalSampleRate(int) override { return 0; }
  int SetComplexity(int) override { return 0; }
  int SetPacketSizeInband(int) override { return 0; }
  int SetPacketLossPercentage(int) override { return 0; }
  int SetFecBitRate(int, int, int bitRate) override { return SetBitRate(bitRate); }
  int GetLastError() override { return 0; }

 private:
  CDatBuf* m_pInput = nullptr;  // counted reference
};

// The SILK slot's encoder control record, in the codec's order.
struct SilkEncControl {
  std::int32_t apiSampleRate = 0;
  std::int32_t maxInternalSampleRate = 24000;
  std::int32_t packetSize = 0;  // samples at the input rate
  std::int32_t bitRate = 0;
  std::int32_t packetLossPercentage = 0;
  std::int32_t complexity = 1;
  std::int32_t useInBandFEC = 0;
  std::int32_t useDTX = 0;
};

class CSILKEnc final : public CEncBase {
 public:
  static constexpr int kMaxPayload = 1250;
  static constexpr int kMaxFrames = 5;

  CSILKEnc(int sampleRate, int channels, int bitRate);
  ~CSILKEnc() override;

  int SetInput(CDatBuf* buffer) override;
  int GetEncoded(std::uint8_t* out, int capacity, std::int64_t* sampleTime) override;
  int GetDelay() override { return 0; }
  int Reset() override;
  int SetBitRate(int bitRate) override;
  int SetInternalSampleRate(int) override;
  int SetComplexity(int) override;
  int SetPacketSizeInband(int frames) override;
  int SetPacketLossPercentage(int percent) override;
  int SetFecBitRate(int, int, int bitRate) override { return SetBitRate(bitRate); }
  int GetLastError() override { return m_nLastError; }

  const SilkEncControl& ControlForTesting() const { return m_encControl; }
  int NullPacketsForTesting() const { return m_nullpacketsnum; }

 private:
  // (Re)creates the inner codec from m_encControl; the gathered samples are dropped.
  void OpenCodec();
  void ApplyControl();

  CDatBuf* m_pInput = nullptr;  // counted reference
  SilkEncControl m_encControl;
  OpusEncoder* m_pEncoder = nullptr;
  std::int16_t m_area[48000 / 50 * kMaxFrames] = {};
  int m_nGathered = 0;  // samples
  int m_nPendingPacketSize = 0;
  bool m_bPendingPacketSize = false;
  bool m_bNothingEncoded = true;
  int m_nullpacketsnum = 0;
  int m_nLastError = 0;
};

// AAC-LC on libavcodec's own encoder. Output of one coded frame: the descriptor byte (bit 0
// stereo, bits 1-3 frame-length index, bits 4-7 AudioSpecificConfig length), the
// AudioSpecificConfig, then one raw access unit.
class CFDKAACEnc final : public CEncBase {
 public:
  static constexpr int kAccumBytes = 40960;
  static constexpr int kFrameLength = 1024;

  CFDKAACEnc(int sampleRate, int channels, int codec, int bitRate);
  ~CFDKAACEnc() override;

  int SetInput(CDatBuf* buffer) override;
  int GetEncoded(std::uint8_t* out, int capacity, std::int64_t* sampleTime) override;
  int GetDelay() override;
  int Reset() override;
  int SetBitRate(int bitRate) override;
  int SetInternalSampleRate(int) override { return 0; }
  int SetComplexity(int) override { return 0; }
  int SetPacketSizeInband(int) override { return 0; }
  int SetPacketLossPercentage(int) override { return 0; }
  int SetFecBitRate(int, int, int bitRate) override { return SetBitRate(bitRate); }
  // -1 after a frame that did not fit the caller's area, else 0.
  int GetLastError() override { return m_nLastError; }

  bool IsOpen() const { return m_pCtx != nullptr; }
  int BufferedBytesForTesting() const { return m_nFill; }
  int FrameBytesForTesting() const { return m_nFrameBytes; }
  std::uint8_t DescriptorForTesting() const { return m_uDescriptor; }

 private:
  bool Open();
  void Close();
  void WriteRawStreamRecord(const std::uint8_t* frame, int bytes, std::int64_t mediaTime);

  CDatBuf* m_pInput = nullptr;  // counted reference
  int m_nChannels;
  int m_nRate;
  int m_nBitRate;
  int m_nCodec;
  AVCodecContext* m_pCtx = nullptr;
  AVFrame* m_pFrame = nullptr;
  AVPacket* m_pPacket = nullptr;
  std::uint8_t m_asc[16] = {};
  int m_nAscLength = 0;
  int m_nDelaySamples = 0;
  int m_nFrameBytes = 0;
  std::vector<std::uint8_t> m_accum;  // kAccumBytes, made once
  int m_nFill = 0;
  std::uint8_t m_uDescriptor = 0;
  int m_nLastError = 0;
};

// The encoder format table: nine rows, 16 bits and 20 ms in every row.
struct EncFormatEntry {
  std::int32_t sampleRate;
  std::int32_t channels;
  std::int32_t bitsPerSample;
  std::int32_t frameDuration;  // 100-ns units
  std::int32_t codec;
  std::int32_t defaultBitRate;  // bit/s
  CEncBase* (*create)(int sampleRate, int channels, int frameDuration, int codec, int bitRate);
  int (*maxCodedBytes)(int sampleRate, int channels, int frameDuration, int codec, int bitRate);
};

constexpr int kEncFormatCount = 9;
extern const EncFormatEntry g_EncFormatTable[kEncFormatCount];

}  // namespace VELM_AACLIB_SDK
