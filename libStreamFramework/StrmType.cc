/*
 * Holds the description of a stream (category, type code, format, frame duration, optional extra
 * bytes) and, for PCM, the byte sizes derived from it. The general type stores what it is given
 * without checking it. The PCM type lets the base class change the stored fields and then
 * recomputes its derived numbers, so a setter that bypasses that step leaves them stale. Factories
 * return an object the caller must release, and the extra bytes belong to the type that allocated
 * them.
 */
#include "libStreamFramework/StrmType.h"

#include <cstdio>
#include <cstring>
#include <numeric>

#include "libStreamFramework/Parser.h"

namespace VELM_AACLIB_SDK {

namespace {

const char* StrmCategoryName(std::int32_t category) {
  switch (category) {
    case 0:
      return "CAT_NONE";
    case 1:
      return "CAT_AUDIO";
    case 2:
      return "CAT_VIDEO";
    case 3:
      return "CAT_MUX";
    case 4:
      return "CAT_SUB";
    default:
      return "CAT_UNKNOWN";
  }
}

const char* StrmTypeName(std::int32_t type) {
  switch (type) {
    case STRM_TYPE_NONE:
      return "TYPE_NONE";
    case STRM_TYPE_PCM:
      return "TYPE_PCM";
    case STRM_TYPE_CELT:
      return "TYPE_CELT";
    case STRM_TYPE_SILK:
      return "TYPE_SILK";
    case STRM_TYPE_ECELT:
      return "TYPE_ECELT";
    case STRM_TYPE_OPUS:
      return "TYPE_OPUS";
    case STRM_TYPE_PN:
      return "TYPE_PN";
    case STRM_TYPE_RR:
      return "TYPE_RR";
    default:
      return "TYPE_UNKNOWN";
  }
}

}  // namespace

int CParStrmType::CreateInstance(CParStrmType** out) {
  if (out == nullptr) return SP_ENG_E_POINTER;
  *out = new CParStrmType;
  return 0;
}

int CParStrmType::CreateWithFormat(CParStrmType** out, std::int32_t type, std::int32_t sampleRate,
                                   std::int32_t channels, std::int32_t bitsPerSample,
                                   std::int32_t frameDuration, std::int32_t bitRate) {
  if (out == nullptr) return SP_ENG_E_POINTER;
  auto* t = new CParStrmType;
  t->m_nCategory = STRM_CAT_AUDIO;
  t->m_nType = type;
  t->m_format.sampleRate = sampleRate;
  t->m_format.channels = channels;
  t->m_format.bitsPerSample = bitsPerSample;
  t->m_nFrameDuration = frameDuration;
  t->m_nBitRate = bitRate;
  *out = t;
  return 0;
}

CParStrmType::~CParStrmType() { delete[] m_pExtra; }

int CParStrmType::Clone(CParStrmType** out) const {
  if (out == nullptr) return SP_ENG_E_POINTER;
  auto* t = new CParStrmType;
  // The copy goes through CopyFrom, so the auxiliary values stay 0 in the clone. Cloning a PCM
  // type also yields this general type, without the derived sizes.
  t->CParStrmType::CopyFrom(this);
  *out = t;
  return 0;
}

int CParStrmType::Reset() {
  m_nCategory = 0;
  m_nType = 0;
  m_nBitRate = 0;
  m_nFrameDuration = 0;
  delete[] m_pExtra;
  m_pExtra = nullptr;
  m_nExtraLength = 0;
  m_format = StrmFormat{};
  return 0;
}

int CParStrmType::CopyFrom(const CParStrmType* src) {
  // The qualified call runs the base reset even on a PCM object; CPCMStrmType::CopyFrom recomputes
  // afterwards by itself.
  if (src == nullptr) return CParStrmType::Reset();
  if (src == this) return 0;
  m_nCategory = src->m_nCategory;
  m_nType = src->m_nType;
  m_nBitRate = src->m_nBitRate;
  m_nFrameDuration = src->m_nFrameDuration;
  // The new bytes are allocated and filled before the old ones are freed, so m_pExtra still points
  // at live memory if the allocation throws.
  std::uint8_t* extra = nullptr;
  if (src->m_nExtraLength > 0 && src->m_pExtra != nullptr) {
    extra = new std::uint8_t[src->m_nExtraLength];
    std::memcpy(extra, src->m_pExtra, src->m_nExtraLength);
  }
  delete[] m_pExtra;
  m_pExtra = extra;
  // The length follows the pointer: a source with a length but no bytes gives length 0 here.
  m_nExtraLength = extra != nullptr ? src->m_nExtraLength : 0;
  m_format = src->m_format;
  return 0;
}

int CParStrmType::CopyTo(CParStrmType* dst) const {
  if (dst == nullptr) return SP_ENG_E_POINTER;
  // Dispatches on the destination, so a PCM destination recomputes its sizes after the copy.
  return dst->CopyFrom(this);
}

int CParStrmType::SetCategory(std::int32_t category) {
  m_nCategory = category;
  return 0;
}

int CParStrmType::SetType(std::int32_t type) {
  m_nType = type;
  return 0;
}

int CParStrmType::SetBitRate(std::int32_t bitRate) {
  m_nBitRate = bitRate;
  return 0;
}

int CParStrmType::SetAuxValue1(std::int32_t value) {
  m_nAux1 = value;
  return 0;
}

int CParStrmType::SetAuxValue2(std::int32_t value) {
  m_nAux2 = value;
  return 0;
}

int CParStrmType::SetFrameDuration(std::int32_t duration) {
  m_nFrameDuration = duration;
  return 0;
}

// The pointer handed out is good until this type's extra data is replaced, copied over, reset or
// destroyed.
int CParStrmType::GetExtraData(std::int32_t* length, const std::uint8_t** data) const {
  if (length == nullptr || data == nullptr) return SP_ENG_E_POINTER;
  *length = m_nExtraLength;
  *data = m_pExtra;
  return 0;
}

int CParStrmType::AllocExtraData(std::int32_t size, std::uint8_t** data) {
  if (data == nullptr) return SP_ENG_E_POINTER;
  delete[] m_pExtra;
  // The new bytes start as zeros. A size of 0 or less just drops the old data, hands out null and
  // still returns 0.
  m_pExtra = size > 0 ? new std::uint8_t[size]() : nullptr;
  m_nExtraLength = size > 0 ? size : 0;
  *data = m_pExtra;
  return 0;
}

int CParStrmType::GetFormat(StrmFormat* out) const {
  if (out == nullptr) return SP_ENG_E_POINTER;
  *out = m_format;
  return 0;
}

int CParStrmType::SetFormat(const StrmFormat* format) {
  if (format == nullptr) return SP_ENG_E_POINTER;
  m_format = *format;
  return 0;
}

const char* CParStrmType::ToString(char* text, int size) const {
  if (text == nullptr || size <= 0) return "";
  // Non-audio types keep these empty brackets, because the three format words are printed for
  // audio alone. A PCM type at 48000 Hz stereo 16-bit reads [CAT_AUDIO : TYPE_PCM : [sr=48000,
  // ch=2, b=16] ].
  char format[64] = "[]";
  if (m_nCategory == STRM_CAT_AUDIO) {
    std::snprintf(format, sizeof format, "[sr=%d, ch=%d, b=%d]", m_format.sampleRate,
                  m_format.channels, m_format.bitsPerSample);
  }
  std::snprintf(text, size, "[%s : %s : %s ]", StrmCategoryName(m_nCategory), StrmTypeName(m_nType),
                format);
  return text;
}

// For audio the result is the difference of the first field that differs, in the order rate,
// channels, bits: 48000 against 44100 gives 3900. Other categories are equal once category and
// type match, whatever their format words hold.
int CParStrmType::Compare(const CParStrmType* other) const {
  if (other == nullptr) return 1;
  if (m_nCategory != other->m_nCategory || m_nType != other->m_nType) return 1;
  if (m_nCategory != STRM_CAT_AUDIO) return 0;
  if (m_format.sampleRate != other->m_format.sampleRate)
    return m_format.sampleRate - other->m_format.sampleRate;
  if (m_format.channels != other->m_format.channels)
    return m_format.channels - other->m_format.channels;
  return m_format.bitsPerSample - other->m_format.bitsPerSample;
}

int CPCMStrmType::CreateInstance(CPCMStrmType** out) {
  if (out == nullptr) return SP_ENG_E_POINTER;
  *out = new CPCMStrmType;
  return 0;
}

int CPCMStrmType::CreateWithFormat(CPCMStrmType** out, std::int32_t sampleRate,
                                   std::int32_t channels, std::int32_t bitsPerSample,
                                   std::int32_t frameDuration) {
  if (out == nullptr) return SP_ENG_E_POINTER;
  auto* t = new CPCMStrmType;
  t->m_nCategory = STRM_CAT_AUDIO;
  t->m_nType = STRM_TYPE_PCM;
  t->m_format.sampleRate = sampleRate;
  t->m_format.channels = channels;
  t->m_format.bitsPerSample = bitsPerSample;
  t->m_nFrameDuration = frameDuration;
  // Has to follow the field assignments above, since the derived sizes are read from them.
  t->Recompute();
  *out = t;
  return 0;
}

void CPCMStrmType::Recompute() {
  // Anything but audio PCM gets neutral values: the 1/1 ratio keeps the division in DurationToLen
  // defined, and the zero frame size makes every length 0.
  if (m_nCategory != STRM_CAT_AUDIO || m_nType != STRM_TYPE_PCM) {
    m_nRateNum = 1;
    m_nTimeDen = 1;
    m_nFrameBound = 0;
    m_nDurationBound = 0;
    m_nSampleFrameBytes = 0;
    m_nFrameBytes = 0;
    m_nBitRate = 0;
    return;
  }
  // Missing or negative values fall back to 8000 Hz, 16 bits and one channel for the calculation;
  // m_format itself keeps what was set.
  std::int32_t rate = m_format.sampleRate > 0 ? m_format.sampleRate : 8000;
  std::int32_t bits = m_format.bitsPerSample > 0 ? m_format.bitsPerSample : 16;
  std::int32_t channels = m_format.channels > 0 ? m_format.channels : 1;
  // Reduces samples per 100-ns unit to lowest terms, which keeps later products small. At 48000 Hz
  // the divisor is 16000, giving 3/625; at 44100 Hz it is 100, giving 441/100000.
  std::int32_t g = std::gcd(rate, 10'000'000);
  m_nRateNum = rate / g;
  m_nTimeDen = 10'000'000 / g;
  // The two bounds are the largest values whose product with the denominator or numerator still
  // fits 32 bits. At 48000 Hz they are 3435973 frames and 715827882 units, about 71 seconds.
  m_nFrameBound = 0x7FFFFFFF / m_nTimeDen;
  m_nDurationBound = 0x7FFFFFFF / m_nRateNum;
  m_nSampleFrameBytes = channels * bits / 8;
  m_nBitRate = rate * bits;
  // Comes last because DurationToLen reads the ratio, the duration bound and the sample frame size
  // set above.
  m_nFrameBytes = DurationToLen(m_nFrameDuration);
}

// Multiplies before dividing to keep precision and drops any partial sample frame, so the result
// is a whole number of sample frames. At 48000 Hz stereo 16-bit, 200000 units give 200000 * 3 /
// 625 = 960 frames, or 3840 bytes; 1000 units give 4.8, cut to 4 frames or 16 bytes.
std::int32_t CPCMStrmType::DurationToLen(std::int64_t duration) const {
  std::int64_t frames = 0;
  // Inside the bound, on either side of zero, the 32-bit product cannot overflow; longer durations
  // take the 64-bit path with the same formula.
  if (-static_cast<std::int64_t>(m_nDurationBound) < duration && duration < m_nDurationBound) {
    frames = static_cast<std::int32_t>(duration) * m_nRateNum / m_nTimeDen;
  } else {
    frames = duration * m_nRateNum / m_nTimeDen;
  }
  return static_cast<std::int32_t>(frames * m_nSampleFrameBytes);
}

int CPCMStrmType::Reset() {
  CParStrmType::Reset();
  Recompute();
  return 0;
}

int CPCMStrmType::CopyFrom(const CParStrmType* src) {
  CParStrmType::CopyFrom(src);
  // Also replaces the bit rate just copied with the derived one. After a null or non-PCM source
  // the sizes become 0.
  Recompute();
  return 0;
}

int CPCMStrmType::SetFrameDuration(std::int32_t duration) {
  CParStrmType::SetFrameDuration(duration);
  Recompute();
  return 0;
}

int CPCMStrmType::SetFormat(const StrmFormat* format) {
  int rc = CParStrmType::SetFormat(format);
  // On a null format nothing was stored, so this yields the same values again and the error still
  // reaches the caller.
  Recompute();
  return rc;
}

}  // namespace VELM_AACLIB_SDK
