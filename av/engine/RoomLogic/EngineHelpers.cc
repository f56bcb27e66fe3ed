#include "av/engine/RoomLogic/EngineHelpers.h"

#include <algorithm>

namespace morvane::av {

void AverageNonZeroPair(std::int32_t count, const std::uint32_t* a, const std::uint32_t* b,
                        std::uint8_t* flag, std::uint32_t* sumA, std::uint32_t* sumB) {
  if (sumA == nullptr || sumB == nullptr) return;
  std::uint32_t nonZeroA = 0, nonZeroB = 0;
  for (std::int32_t i = 0; i < count && a != nullptr && b != nullptr; ++i) {
    *sumA += a[i];
    *sumB += b[i];
    nonZeroA += a[i] != 0 ? 1 : 0;
    nonZeroB += b[i] != 0 ? 1 : 0;
  }
  if (*sumA == 0 && *sumB == 0) return;
  if (nonZeroA > 0) *sumA /= nonZeroA;
  if (nonZeroB > 0) *sumB /= nonZeroB;
  *sumA = std::min<std::uint32_t>(*sumA, 50);
  *sumB = std::min<std::uint32_t>(*sumB, 50);
  if (nonZeroA > 0 && *sumA < 5) *sumA = 5;
  if (nonZeroB > 0 && *sumB < 5) *sumB = 5;
  if (flag != nullptr) *flag = 1;
}

std::uint32_t StreamFlagMajority(const std::uint32_t* words, std::int32_t count) {
  if (count <= 0 || words == nullptr) return 0;
  std::uint32_t result = 0;
  for (std::uint32_t bit : {0x1u, 0x2u, 0x4u}) {
    std::int32_t with = 0;
    for (std::int32_t i = 0; i < count; ++i) with += (words[i] & bit) != 0 ? 1 : 0;
    if (static_cast<double>(with) / count >= 0.5) result |= bit;
  }
  return result;
}

}  // namespace morvane::av
