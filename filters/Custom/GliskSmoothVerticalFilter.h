#pragma once
// Pass 3 of the skin-smoothing chain (two inputs: 0 the horizontal blur, 1 the mask pass): the
// vertical half of a 5 × 5 box blur, and a smoothing weight in alpha, high on flat masked areas
// and low on edges: the mask averaged over nine plus-shaped samples times
// 1 − var / (var + 0.0036 × smoothDegree + 0.00001), var being the green variance of those
// samples around the blur.
//
// Lives on the processing queue (see platform::gpu::Filter).

#include "platform/gpu/Filter.h"

namespace glisk {

class GliskSmoothVerticalFilter : public platform::gpu::TwoInputFilter {
 public:
  GliskSmoothVerticalFilter();
  // The kernel the pass's program is built from, for code that draws the same pass itself.
  static const char* fragmentKernel();
  void setSmoothDegree(double degree);
  void setSampleFactor(double factor);
  double downSampleFactor() const { return downSampleFactor_; }
  void setInputSize(platform::gpu::Size size, int index) override;

 private:
  double downSampleFactor_ = 1.0;
  // The size and factor the offsets were last set for: they change with the size, not per frame.
  platform::gpu::Size offsetsSize_;
  double offsetsFactor_ = 0.0;
};

}  // namespace glisk
