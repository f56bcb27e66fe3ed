#pragma once
// Pass 2 of the skin-smoothing chain: a five-tap horizontal box blur of all four channels, taps
// "texelWidthOffset" apart. The offsets follow the pass's output size (W, H) and the group's
// down-sample factor: 4 / g / factor / W and 4 / g / factor / H with g = (16/9) / (W / H), about
// four full-resolution pixels apart.
//
// Lives on the processing queue (see platform::gpu::Filter).

#include "platform/gpu/Filter.h"

namespace glisk {

// The texel offsets of the two blur passes for an output size and a down-sample factor.
void smoothTexelOffsets(platform::gpu::Size size, double downSampleFactor, float* widthOffset,
                        float* heightOffset);

class GliskSmoothHorizontalFilter : public platform::gpu::Filter {
 public:
  GliskSmoothHorizontalFilter();
  // The kernel the pass's program is built from, for code that draws the same pass itself.
  static const char* fragmentKernel();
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
