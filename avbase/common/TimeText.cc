/*
 * Reads the process's wall clock and renders millisecond times as local text, with strftime
 * writing the whole seconds and the milliseconds appended where the layout shows a time of day.
 */
#include "avbase/common/TimeText.h"

#include <cstdio>
#include <ctime>

#include "platform/Clock.h"

namespace morvane::av {

std::int64_t GetTimeOfDayMs() { return platform::Clock::process().wallMs(); }

std::string FormatTimeMs(std::uint64_t timeMs, std::int32_t kind) {
  const char* pattern = kind == 0   ? "%Y/%m/%d %H:%M:%S"
                        : kind == 1 ? "%H:%M:%S"
                        : kind == 2 ? "%Y/%m/%d"
                                    : nullptr;
  if (pattern == nullptr) return {};
  const std::time_t seconds = static_cast<std::time_t>(timeMs / 1000);
  std::tm local{};
  // A time that cannot be converted gives an empty string, like an unknown kind.
  if (localtime_r(&seconds, &local) == nullptr) return {};
  char buffer[32] = {};
  const std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &local);
  if (kind != 2 && n < sizeof buffer) {
    // Written over strftime's terminator at n. The three digits are zero-padded, so 61005 ms ends
    // in ".005".
    std::snprintf(buffer + n, sizeof buffer - n, ".%03llu",
                  static_cast<unsigned long long>(timeMs % 1000));
  }
  return buffer;
}

std::string FormatDateTimeMs(std::uint64_t timeMs) { return FormatTimeMs(timeMs, 0); }
std::string FormatClockTimeMs(std::uint64_t timeMs) { return FormatTimeMs(timeMs, 1); }
std::string FormatDateMs(std::uint64_t timeMs) { return FormatTimeMs(timeMs, 2); }

}  // namespace morvane::av
