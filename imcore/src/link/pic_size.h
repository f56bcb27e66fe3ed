#pragma once
// Sizes of the thumbnail (shorter side at most 198 pixels) and the large picture (at most 720)
// made from an uploaded picture: a picture whose shorter side is within the limit keeps its
// size; otherwise the shorter side becomes the limit and the longer side keeps the proportion,
// rounded up (ceil(long * limit / short), in 64-bit integers). A zero (or negative) side gives
// 0 for both.

#include <cstdint>

namespace imcore {

inline constexpr int32_t kThumbSide = 198;
inline constexpr int32_t kLargeSide = 720;

// The variant of a `height` x `width` picture under `limit`.
void FitPicture(uint32_t height, uint32_t width, uint32_t limit, uint32_t* out_height,
                uint32_t* out_width);

int32_t GetThumbWidth(int32_t width, int32_t height);
int32_t GetThumbHeight(int32_t width, int32_t height);
int32_t GetLargeWidth(int32_t width, int32_t height);
int32_t GetLargeHeight(int32_t width, int32_t height);

}  // namespace imcore
