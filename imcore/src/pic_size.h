#pragma once
// Sizes of the thumbnail (shorter side at most 198 pixels) and the large picture (at most 720)
// made from an uploaded picture; the aspect is kept and smaller pictures stay as they are.
// Non-positive sizes are answered unchanged.

#include <cstdint>

namespace imcore {

inline constexpr int32_t kThumbSide = 198;
inline constexpr int32_t kLargeSide = 720;

int32_t GetThumbWidth(int32_t width, int32_t height);
int32_t GetThumbHeight(int32_t width, int32_t height);
int32_t GetLargeWidth(int32_t width, int32_t height);
int32_t GetLargeHeight(int32_t width, int32_t height);

}  // namespace imcore
