#pragma once
// Lays input 1 over input 0: rgb = mix(input0.rgb, input1.rgb, input1.a × mix), alpha from
// input 0 ("mixturePercent", 0.5 from construction).
//
// Lives on the processing queue; the setter from any thread.

#include "platform/gpu/Filter.h"

namespace platform::gpu {

class AlphaBlendFilter : public TwoInputFilter {
 public:
  AlphaBlendFilter();
  void setMix(float mix);
};

}  // namespace platform::gpu
