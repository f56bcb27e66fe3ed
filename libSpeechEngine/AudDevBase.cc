#include "libSpeechEngine/AudDevBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "libStreamFramework/DatBuf.h"

namespace VELM_AACLIB_SDK {

namespace {
std::uint32_t RoundToU32(float x) { return x <= 0.0f ? 0u : std::uint32_t(x + 0.5f); }
}  // namespace

void CAudDevBase::CopyName(const char* text, char* out, std::int32_t len) {
  if (out == nullptr || len < 1) return;
  const std::size_t n = std::min(std::strlen(text), std::size_t(len - 1));
  std::memcpy(out, text, n);
  out[n] = '\0';
}

void CAudDevBase::ApplyGain(CDatBuf* buffer, float gain) {
  if (gain == 1.0f || buffer == nullptr || buffer->GetData() == nullptr) return;
  auto* s = reinterpret_cast<std::int16_t*>(buffer->GetData());
  for (std::int32_t i = 0; i < buffer->m_nLength / 2; ++i) {
    s[i] = std::int16_t(std::clamp(float(s[i]) * gain, -32768.0f, 32767.0f));
  }
}

int CAudDevBase::SetDevVol(std::uint32_t volume) {
  const std::uint32_t v = std::min(volume, m_uVolCeiling);
  const float f = (float(v) - float(m_uVolMin)) / (float(m_uVolMax) - float(m_uVolMin));
  std::uint32_t level = 0;
  if (m_uHwMax != m_uHwMin) {
    level = RoundToU32(float(m_uHwMin) + (float(m_uHwMax) - float(m_uHwMin)) * std::min(f, 1.0f));
  }
  const int result = SetSoftGain(std::max(f, 1.0f)) | SetHwVolume(level);
  if (m_bTrackFraction) m_fVolFraction = std::min(f, 1.0f);
  return result;
}

int CAudDevBase::GetDevVol(std::uint32_t* volume) {
  std::uint32_t level = 0;
  GetHwVolume(&level);
  const float g = std::max(1.0f, GetSoftGain());
  float w = 0.0f;
  if (m_uHwMax != m_uHwMin) {
    w = (float(level) - float(m_uHwMin)) / (float(m_uHwMax) - float(m_uHwMin));
  }
  if (volume != nullptr) {
    *volume = std::min(
        RoundToU32(float(m_uVolMin) + (float(m_uVolMax) - float(m_uVolMin)) * g * w), m_uVolCeiling);
  }
  return 0;
}

int CAudDevBase::SetHwVolume(std::uint32_t level) {
  float db = m_fDbFloor;
  if (level > m_uHwMin) {
    const double fraction = (double(level) - m_uHwMin) / (double(m_uHwMax) - m_uHwMin);
    db = float(std::max(double(m_fDbFloor), 20.0 * std::log10(fraction)));
  }
  return SetHwVolumeDb(db);
}

int CAudDevBase::GetHwVolume(std::uint32_t* level) {
  float db = 0.0f;
  const int r = GetHwVolumeDb(&db);
  std::uint32_t out = m_uHwMin;
  if (db > m_fDbFloor) {
    out = RoundToU32(float(m_uHwMin) +
                     (float(m_uHwMax) - float(m_uHwMin)) * std::pow(10.0f, db / 20.0f));
  }
  if (level != nullptr) *level = out;
  return r;
}

int CAudDevBase::GetDevLvl(std::int32_t* level) {
  if (level != nullptr) {
    *level = std::int32_t(float(m_uLevelOutScale) * (m_fSignalMeter * m_fVolFraction) /
                          float(m_nLevelScale));
  }
  return 0;
}

}  // namespace VELM_AACLIB_SDK
