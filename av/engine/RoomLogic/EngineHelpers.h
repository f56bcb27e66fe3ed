#pragma once
// Small helpers the engine's utilities, network layer and audio/video logics share: the wall
// clock in milliseconds, time texts in three layouts, and two folds over per-stream statistics.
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

// Folds two value lists of `count` streams into the truncated means of their non-zero entries,
// each held to 5..50 (the floor only when the list had a non-zero entry). `sumA` and `sumB`
// accumulate (the caller zeroes them); `flag`, when given, becomes 1 unless both sums are 0.
void AverageNonZeroPair(std::int32_t count, const std::uint32_t* a, const std::uint32_t* b,
                        std::uint8_t* flag, std::uint32_t* sumA, std::uint32_t* sumB);
// Bits 0x1, 0x2 and 0x4 that at least half of the `count` words carry; 0 for count <= 0.
std::uint32_t StreamFlagMajority(const std::uint32_t* words, std::int32_t count);

}  // namespace morvane::av
