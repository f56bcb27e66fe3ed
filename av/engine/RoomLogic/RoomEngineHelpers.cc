/*
 * Folds per-decoder figures into single values by plain arithmetic over the caller's arrays,
 * keeping no state between calls.
 */
#include "av/engine/RoomLogic/RoomEngineHelpers.h"

#include <algorithm>

namespace morvane::av {

void AverageNonZeroPair(std::int32_t count, const std::uint32_t* a, const std::uint32_t* b,
                        std::uint8_t* flag, std::uint32_t* sumA, std::uint32_t* sumB) {
  std::uint32_t nzA = 0;
  std::uint32_t nzB = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    *sumA += a[i];
    *sumB += b[i];
    nzA += a[i] != 0 ? 1 : 0;
    nzB += b[i] != 0 ? 1 : 0;
  }
  if (*sumA == 0 && *sumB == 0) return;
  if (nzA > 0) *sumA /= nzA;
  if (nzB > 0) *sumB /= nzB;
  *sumA = std::min<std::uint32_t>(*sumA, 50);
  *sumB = std::min<std::uint32_t>(*sumB, 50);
  // The floor needs a non-zero entry, so a list of zeros stays 0. Starting from 0, entries 3 and 0
  // give 3 / 1 = 3, raised to 5.
  if (nzA > 0 && *sumA < 5) *sumA = 5;
  if (nzB > 0 && *sumB < 5) *sumB = 5;
  if (flag != nullptr) *flag = 1;
}

std::uint32_t StreamFlagMajority(const std::uint32_t* words, std::int32_t count) {
  if (count <= 0) return 0;
  std::uint32_t result = 0;
  for (std::uint32_t bit : {0x1u, 0x2u, 0x4u}) {
    std::int32_t n = 0;
    for (std::int32_t i = 0; i < count; ++i) n += (words[i] & bit) != 0 ? 1 : 0;
    // Exactly half is enough: 2 of 4 words keep the bit, 1 of 3 drops it.
    if (static_cast<double>(n) / count >= 0.5) result |= bit;
  }
  return result;
}

}  // namespace morvane::av
