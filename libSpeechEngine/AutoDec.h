#pragma once
// The codec layer's decoders: the abstract `CDecBase` and, so far, `COPUSDec` (libopus, with
// concealment and in-band FEC) and `CPCMDec` (pass-through). The SILK slot, AAC and the format
// tables join them later.
//
// Calling order: SetInput with one coded buffer (a lost one carries DATBUF_FLAG_LOST or no
// payload), then GetDecoded for exactly one frame of PCM at a time until the frames-left count
// is 0. GetDecoded returns the wanted bytes or 0, never part of a frame.
// Loss counters: a concealed delivery adds 2 to concealed (10-ms units) and grows the run; the
// burst indicator is 1 once a run reaches two frames; a decoded delivery ends the run.
//
// Threads: the receive chain's thread; nothing allocates per frame.

#include <cstdint>

struct OpusDecoder;

namespace VELM_AACLIB_SDK {

class CDatBuf;

struct DecFrameInfo {
  std::uint8_t concealed = 0;
  std::uint8_t useFec = 0;  // set by the caller
  std::int32_t framesLeft = 0;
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
  int GetLossBurst() override { return m_nBurst; }
  int ResetLossStat() override;
  int GetConcealed() override { return m_nConcealed; }
  int GetSampleRate() override { return m_nRate; }
  int GetLastError() override { return -1; }
  int GetFecData(const std::uint8_t* payload, int length, std::uint8_t* out,
                 int* outLength) override;

 private:
  void CountDelivery(bool concealed);

  int m_nRate;
  int m_nChannels;
  OpusDecoder* m_pDecoder = nullptr;
  CDatBuf* m_pInput = nullptr;  // counted reference
  std::int16_t m_area[kAreaBytes / 2] = {};
  int m_nBuffered = 0;  // bytes
  int m_nConcealed = 0;
  bool m_bInLoss = false;
  int m_nRun = 0;
  int m_nBurst = 0;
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

// The decoder format table: nine rows, 16 bits and 20 ms in every row. A row matches a coded
// stream type when codec, rate, channels and bits are all equal; the first match wins. The
// creator returns a decoder owned by the caller, or null when none can be made (the SILK and AAC
// rows until their decoders exist).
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
