#pragma once
// The codec layer's encoders: the abstract `CEncBase` and, so far, `COPUSEnc` (libopus) and
// `CPCMEnc` (pass-through). The SILK slot, AAC and the format tables join them later.
//
// Calling order: SetInput (one 20-ms frame of 16-bit PCM), then GetEncoded; settings between
// frames, in the order SetBitRate, SetInternalSampleRate, SetComplexity, SetPacketSizeInband,
// SetPacketLossPercentage, SetFecBitRate. Opus gathers frames-per-packet frames in a fixed
// 11520-byte area and encodes them as one Opus frame of n x 20 ms.
//
// Threads: the capture path's thread; nothing allocates per frame.

#include <cstdint>

struct OpusEncoder;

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
  CPCMEnc(int sampleRate, int channels) : m_nRate(sampleRate), m_nChannels(channels) {}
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
  int m_nRate;
  int m_nChannels;
  CDatBuf* m_pInput = nullptr;  // counted reference
};

}  // namespace VELM_AACLIB_SDK
