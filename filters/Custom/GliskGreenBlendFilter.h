#pragma once
// The framework's alpha blend with one change in how input sizes are taken. It lays the keyed
// camera frame (input 1) over the background movie (input 0), sampled by
// normalised coordinates so that a movie of any size fills the frame; the blend renders at the
// camera frame's size. Once a size taller than wide arrives at either input, the background is
// sampled transposed (turned right and flipped vertically) for the rest of the filter's life.
//
// Lives on the processing queue; the setter from any thread.

#include "platform/gpu/AlphaBlendFilter.h"

namespace glisk {

class GliskGreenBlendFilter : public platform::gpu::AlphaBlendFilter {
 public:
  void setInputSize(platform::gpu::Size size, int index) override;
};

}  // namespace glisk
