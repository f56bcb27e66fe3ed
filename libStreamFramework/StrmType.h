#pragma once
// Stream types: what flows through a node's pin. `CParStrmType` is the general type;
// `CPCMStrmType` is the PCM type, which derives the byte sizes PCM processing needs.
//
// Types are reference counted; factories hand out a type with count 1. A node keeps its own pin
// types and copies offered types into them (`CopyFrom`), so types are shared across pins only
// when a buffer carries one.
// Thread safety: a type is changed by its one owner; shared types are only read.

#include <cstdint>

#include "libStreamFramework/RefObj.h"

namespace VELM_AACLIB_SDK {

enum EStrmCategory : std::int32_t {
  STRM_CAT_NONE = 0,
  STRM_CAT_AUDIO = 1,
  STRM_CAT_VIDEO = 2,
  STRM_CAT_MUX = 3,
  STRM_CAT_SUB = 4,
};

enum EStrmTypeCode : std::int32_t {
  STRM_TYPE_NONE = 0,
  STRM_TYPE_PCM = 0x1001,
  STRM_TYPE_CELT = 0x1003,
  STRM_TYPE_SILK = 0x1006,
  STRM_TYPE_ECELT = 0x1007,
  STRM_TYPE_OPUS = 0x1021,
  STRM_TYPE_PN = 0x3001,
  STRM_TYPE_RR = 0x3002,
};

// The 32-byte format record: audio uses the first three words; video all eight.
struct StrmFormat {
  std::int32_t sampleRate = 0;
  std::int32_t bitsPerSample = 0;
  std::int32_t channels = 0;
  std::int32_t video[5] = {};
};
static_assert(sizeof(StrmFormat) == 32);

// Fits every text form `ToString` makes.
constexpr int kStrmTypeTextBytes = 96;

class CParStrmType : public CRefObj {
 public:
  // An empty type (everything 0), count 1. 0, or 0x80000001 for a null out.
  static int CreateInstance(CParStrmType** out);
  // Category audio with the given values, count 1.
  static int CreateWithFormat(CParStrmType** out, std::int32_t type, std::int32_t sampleRate,
                              std::int32_t channels, std::int32_t bitsPerSample,
                              std::int32_t frameDuration, std::int32_t bitRate);

  ~CParStrmType() override;

  // A new plain `CParStrmType` (count 1) holding a copy of this type.
  virtual int Clone(CParStrmType** out) const;
  // Everything but the auxiliary values becomes 0; extra data is freed.
  virtual int Reset();
  // Copies category, type, bit rate, frame duration, extra data and format; null resets.
  virtual int CopyFrom(const CParStrmType* src);
  // dst copies this type; 0x80000001 (nothing changed) for a null dst.
  virtual int CopyTo(CParStrmType* dst) const;
  virtual std::int32_t GetCategory() const { return m_nCategory; }
  virtual int SetCategory(std::int32_t category);
  virtual std::int32_t GetType() const { return m_nType; }
  virtual int SetType(std::int32_t type);
  virtual std::int32_t GetBitRate() const { return m_nBitRate; }
  virtual int SetBitRate(std::int32_t bitRate);
  virtual int SetAuxValue1(std::int32_t value);
  virtual int SetAuxValue2(std::int32_t value);
  virtual std::int32_t GetFrameDuration() const { return m_nFrameDuration; }
  virtual int SetFrameDuration(std::int32_t duration);
  // Hands out the internal bytes (no copy).
  virtual int GetExtraData(std::int32_t* length, const std::uint8_t** data) const;
  // Replaces the extra data with `size` new bytes for the caller to fill.
  virtual int AllocExtraData(std::int32_t size, std::uint8_t** data);
  virtual int GetFormat(StrmFormat* out) const;
  virtual int SetFormat(const StrmFormat* format);
  virtual StrmFormat* FormatPtr() { return &m_format; }
  // "[<category> : <type> : [sr=.., ch=.., b=..] ]" into `text` (at least kStrmTypeTextBytes).
  virtual const char* ToString(char* text, int size) const;
  // 0 when equal: category and type, and for audio rate, channels and bits.
  virtual int Compare(const CParStrmType* other) const;

  const StrmFormat& Format() const { return m_format; }

 protected:
  CParStrmType() : CRefObj(1) {}

  std::int32_t m_nCategory = 0;
  std::int32_t m_nType = 0;
  std::int32_t m_nBitRate = 0;
  std::int32_t m_nAux1 = 0;           // stored only
  std::int32_t m_nAux2 = 0;           // stored only
  std::int32_t m_nFrameDuration = 0;  // 100-ns units; 200000 = 20 ms
  std::int32_t m_nExtraLength = 0;
  std::uint8_t* m_pExtra = nullptr;
  StrmFormat m_format;
};

class CPCMStrmType final : public CParStrmType {
 public:
  // An empty PCM type object (category 0, type 0), count 1.
  static int CreateInstance(CPCMStrmType** out);
  // Category audio, type PCM, the given format and frame duration, count 1.
  static int CreateWithFormat(CPCMStrmType** out, std::int32_t sampleRate, std::int32_t channels,
                              std::int32_t bitsPerSample, std::int32_t frameDuration);

  int Reset() override;
  int CopyFrom(const CParStrmType* src) override;
  int SetFrameDuration(std::int32_t duration) override;
  int SetFormat(const StrmFormat* format) override;
  // The PCM bit rate is always derived: these store nothing.
  int SetBitRate(std::int32_t) override { return 0; }
  int SetAuxValue1(std::int32_t) override { return 0; }
  int SetAuxValue2(std::int32_t) override { return 0; }

  // Bytes of `duration` (100-ns units) at this format; exact also past the 32-bit range.
  std::int32_t DurationToLen(std::int64_t duration) const;

  std::int32_t FrameBytes() const { return m_nFrameBytes; }
  std::int32_t RateNumerator() const { return m_nRateNum; }
  std::int32_t TimeDenominator() const { return m_nTimeDen; }
  std::int32_t FrameCountBound() const { return m_nFrameBound; }
  std::int32_t DurationBound() const { return m_nDurationBound; }
  std::int32_t BytesPerSampleFrame() const { return m_nSampleFrameBytes; }

 private:
  CPCMStrmType() = default;
  void Recompute();

  std::int32_t m_nFrameBytes = 0;
  std::int32_t m_nRateNum = 1;
  std::int32_t m_nTimeDen = 1;
  std::int32_t m_nFrameBound = 0;
  std::int32_t m_nDurationBound = 0;
  std::int32_t m_nSampleFrameBytes = 0;
};

}  // namespace VELM_AACLIB_SDK
