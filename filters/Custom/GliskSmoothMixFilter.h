#pragma once
// Pass 4 of the skin-smoothing chain (two inputs: 0 the smoothed frame with its weight in alpha,
// 1 the unprocessed frame): blends the frame towards the blur by the weight, then whitens it
// through a contrast lift and log curve mixed in by min(whiteDegree, 0.8). Alpha leaves as
// 1 − weight: where no smoothing took place.
//
// Lives on the processing queue (see platform::gpu::Filter).

#include "platform/gpu/Filter.h"

namespace glisk {

class GliskSmoothMixFilter : public platform::gpu::TwoInputFilter {
 public:
  GliskSmoothMixFilter();
  // The kernel the pass's program is built from, for code that draws the same pass itself.
  static const char* fragmentKernel();
  void setWhiteDegree(double degree);
};

}  // namespace glisk
