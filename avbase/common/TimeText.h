#pragma once
// The wall clock in milliseconds and its time texts in three layouts, shared by the audio/video
// libraries' logs and reports.
//
// Thread safety: plain functions without state (local time through `localtime_r`).

#include <cstdint>
#include <string>

namespace morvane::av {

// Milliseconds since the epoch by the process clock's wall time (it jumps when the system
// clock is set).
std::int64_t GetTimeOfDayMs();

// Local time of `timeMs` (milliseconds since the epoch): kind 0 "%Y/%m/%d %H:%M:%S.mmm",
// kind 1 "%H:%M:%S.mmm", kind 2 "%Y/%m/%d"; any other kind gives "".
std::string FormatTimeMs(std::uint64_t timeMs, std::int32_t kind);
std::string FormatDateTimeMs(std::uint64_t timeMs);
std::string FormatClockTimeMs(std::uint64_t timeMs);
std::string FormatDateMs(std::uint64_t timeMs);

}  // namespace morvane::av
