/*
 * Computes thumbnail and large picture sizes through one shared scaling step, with each getter
 * returning one side of the result.
 */
#include "imcore/src/pic_size.h"

#include <algorithm>

namespace imcore {
namespace {

// The picture scaled so its shorter side is at most `limit`, each side rounded down.
void Fit(int32_t w, int32_t h, int32_t limit, int32_t* ow, int32_t* oh) {
  *ow = w;
  *oh = h;
  // This test also keeps zero out of the divisions below. Past it the divisor exceeds `limit`, so
  // the scaled side is smaller than the original and fits 32 bits.
  if (w <= 0 || h <= 0 || std::min(w, h) <= limit) return;
  if (w <= h) {
    *ow = limit;
    *oh = static_cast<int32_t>(static_cast<int64_t>(h) * limit / w);
  } else {
    *oh = limit;
    *ow = static_cast<int32_t>(static_cast<int64_t>(w) * limit / h);
  }
}

}  // namespace

int32_t GetThumbWidth(int32_t width, int32_t height) {
  int32_t w, h;
  Fit(width, height, kThumbSide, &w, &h);
  return w;
}
int32_t GetThumbHeight(int32_t width, int32_t height) {
  int32_t w, h;
  Fit(width, height, kThumbSide, &w, &h);
  return h;
}
int32_t GetLargeWidth(int32_t width, int32_t height) {
  int32_t w, h;
  // 1080 x 1920 gives width 720 and height 1920 * 720 / 1080 = 1280.
  Fit(width, height, kLargeSide, &w, &h);
  return w;
}
int32_t GetLargeHeight(int32_t width, int32_t height) {
  int32_t w, h;
  Fit(width, height, kLargeSide, &w, &h);
  return h;
}

}  // namespace imcore
