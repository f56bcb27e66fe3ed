#pragma once
// Internal: the backend factories and the layer's log line.

#include <memory>
#include <string>

#include "platform/audio/AudioDevice.h"

namespace platform::audio::detail {

void log(const std::string& line);
std::unique_ptr<Backend> makeVirtualBackend(const Config& config);
std::unique_ptr<Backend> makeAlsaBackend(const Config& config);

// Sample conversions shared by the backends. float → int16 rounds and saturates, so a 16-bit
// value goes through int16 → float → int16 unchanged.
inline float toFloat(std::int16_t s) { return float(s) / 32768.0f; }
inline std::int16_t toInt16(float x) {
  const float scaled = x * 32768.0f;
  if (!(scaled > -32768.0f)) return -32768;  // also NaN
  if (scaled >= 32767.0f) return 32767;
  return std::int16_t(scaled >= 0 ? scaled + 0.5f : scaled - 0.5f);
}

}  // namespace platform::audio::detail
