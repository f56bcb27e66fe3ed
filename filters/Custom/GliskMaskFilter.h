#pragma once
// Pass 1 of the skin-smoothing chain: passes the colour on and writes a skin mask into alpha,
// max(v, (v + skin) × 0.5), where v is the value of a contrast-raised, log-curved copy of the
// colour and skin is 1 inside an elliptical skin region of a YCbCr plane, else 0.
//
// Lives on the processing queue (see platform::gpu::Filter).

#include "platform/gpu/Filter.h"

namespace glisk {

class GliskMaskFilter : public platform::gpu::Filter {
 public:
  GliskMaskFilter();
  // The kernel the pass's program is built from, for code that draws the same pass itself.
  static const char* fragmentKernel();
};

}  // namespace glisk
