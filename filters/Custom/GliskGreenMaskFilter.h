#pragma once
// The green-screen keyer: writes into alpha how far the pixel's chroma (Cr, Cb) lies from the
// key colour's: smoothstep(0.4, 0.5, distance), 0 on the key, 1 from 0.5 on. The key colour
// ("colorToReplace") is pure green from construction.
//
// Lives on the processing queue; the setter from any thread.

#include "platform/gpu/Filter.h"

namespace glisk {

class GliskGreenMaskFilter : public platform::gpu::Filter {
 public:
  GliskGreenMaskFilter();
  void setColorToReplace(float red, float green, float blue);
};

}  // namespace glisk
