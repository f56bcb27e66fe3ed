#include "imcore/src/link/pic_size.h"

#include <algorithm>

namespace imcore {
namespace {

uint32_t CeilScale(uint32_t side, uint32_t limit, uint32_t shorter) {
  return static_cast<uint32_t>((static_cast<uint64_t>(side) * limit + shorter - 1) / shorter);
}

void FitSigned(int32_t width, int32_t height, int32_t limit, int32_t* ow, int32_t* oh) {
  uint32_t h = 0, w = 0;
  if (width > 0 && height > 0) {
    FitPicture(static_cast<uint32_t>(height), static_cast<uint32_t>(width),
               static_cast<uint32_t>(limit), &h, &w);
  }
  *ow = static_cast<int32_t>(w);
  *oh = static_cast<int32_t>(h);
}

}  // namespace

void FitPicture(uint32_t height, uint32_t width, uint32_t limit, uint32_t* out_height,
                uint32_t* out_width) {
  if (height == 0 || width == 0) {
    *out_height = 0;
    *out_width = 0;
  } else if (height < width) {
    *out_height = std::min(height, limit);
    *out_width = height <= limit ? width : CeilScale(width, limit, height);
  } else {
    *out_width = std::min(width, limit);
    *out_height = width <= limit ? height : CeilScale(height, limit, width);
  }
}

int32_t GetThumbWidth(int32_t width, int32_t height) {
  int32_t w, h;
  FitSigned(width, height, kThumbSide, &w, &h);
  return w;
}
int32_t GetThumbHeight(int32_t width, int32_t height) {
  int32_t w, h;
  FitSigned(width, height, kThumbSide, &w, &h);
  return h;
}
int32_t GetLargeWidth(int32_t width, int32_t height) {
  int32_t w, h;
  FitSigned(width, height, kLargeSide, &w, &h);
  return w;
}
int32_t GetLargeHeight(int32_t width, int32_t height) {
  int32_t w, h;
  FitSigned(width, height, kLargeSide, &w, &h);
  return h;
}

}  // namespace imcore
