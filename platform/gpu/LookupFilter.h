#pragma once
// Colour lookup through a 512 × 512 table at input 1: 64 tiles of 64 × 64 in 8 rows of 8; the
// tile number is the blue level (tile n at column n mod 8, row n / 8), red runs along x and green
// along y inside a tile. Blue is interpolated between the two nearest tiles; the result is
// mixed with the input by "intensity".

#include "platform/gpu/Filter.h"

namespace platform::gpu {

class LookupFilter : public TwoInputFilter {
 public:
  LookupFilter();
  void setIntensity(float intensity);
  float intensity() const { return intensity_; }

 private:
  float intensity_ = 1.0f;
};

}  // namespace platform::gpu
