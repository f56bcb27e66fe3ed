#pragma once
// A stand-alone denoise filter: a 7 × 7 bilateral kernel, spatial step one texel (1 / W, 1 / H
// of its output size, set when the input size is set), colour sigma 0.1. Alpha carries
// 1 / (sum of weights): about 1 / 49 on a flat area.
//
// Lives on the processing queue (see platform::gpu::Filter).

#include "platform/gpu/Filter.h"

namespace glisk {

class GliskNoiseFilter : public platform::gpu::Filter {
 public:
  GliskNoiseFilter();
  void setInputSize(platform::gpu::Size size, int index) override;
};

}  // namespace glisk
