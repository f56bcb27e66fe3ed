#pragma once
// Two folds over per-stream statistics the engine's audio/video logics share.
//
// Thread safety: plain functions without state.

#include <cstdint>

namespace morvane::av {

// Folds two value lists of `count` streams into the truncated means of their non-zero entries,
// each held to 5..50 (the floor only when the list had a non-zero entry). `sumA` and `sumB`
// accumulate (the caller zeroes them); `flag`, when given, becomes 1 unless both sums are 0.
void AverageNonZeroPair(std::int32_t count, const std::uint32_t* a, const std::uint32_t* b,
                        std::uint8_t* flag, std::uint32_t* sumA, std::uint32_t* sumB);
// Bits 0x1, 0x2 and 0x4 that at least half of the `count` words carry; 0 for count <= 0.
std::uint32_t StreamFlagMajority(const std::uint32_t* words, std::int32_t count);

}  // namespace morvane::av
