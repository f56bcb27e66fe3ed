#pragma once
// Pass 5 of the skin-smoothing chain: an unsharp step o × (1 + 4s) − s × (four neighbours),
// mixed in by the input's alpha (where the mix pass did not smooth); the output is opaque.
// The neighbour steps are one input texel: 1 / width and 1 / height of the output size, swapped
// when the input rotation swaps the sides.
//
// Lives on the processing queue (see platform::gpu::Filter).

#include "platform/gpu/Filter.h"

namespace glisk {

class GliskSharpFilter : public platform::gpu::Filter {
 public:
  GliskSharpFilter();
  // The kernel the pass's program is built from, for code that draws the same pass itself.
  static const char* fragmentKernel();
  void setSharpness(double sharpness);
  double sharpness() const { return sharpness_; }

 protected:
  void setupFilterForSize(platform::gpu::Size size) override;

 private:
  double sharpness_ = 0.0;
};

}  // namespace glisk
