#pragma once
// Small stateless helpers the video logics use when they fold the statistics of all their
// decoders into one record.

#include <cstdint>

namespace morvane::av {

// Adds A[i] and B[i] (i < count) to the two accumulators, then turns each into the truncated
// mean of its list's non-zero entries, at most 50 and, when the list had a non-zero entry, at
// least 5. With both sums 0 nothing changes and `flag` is left alone; otherwise `flag` (when
// given) becomes 1.
void AverageNonZeroPair(std::int32_t count, const std::uint32_t* a, const std::uint32_t* b,
                        std::uint8_t* flag, std::uint32_t* sumA, std::uint32_t* sumB);

// Bits 0x1, 0x2 and 0x4 that at least half of the words carry; 0 for count <= 0.
std::uint32_t StreamFlagMajority(const std::uint32_t* words, std::int32_t count);

}  // namespace morvane::av
