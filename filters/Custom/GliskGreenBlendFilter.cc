#include "filters/Custom/GliskGreenBlendFilter.h"

namespace glisk {

void GliskGreenBlendFilter::setInputSize(platform::gpu::Size size, int index) {
  if (size.height > size.width) {
    AlphaBlendFilter::setInputRotation(platform::gpu::Rotation::kRotateRightFlipVertical, 0);
  }
  // The camera frame sets the size of the blend; the background only its texture.
  if (index == 1 && !size.isZero()) forceProcessingAtSize(size);
  AlphaBlendFilter::setInputSize(size, index);
}

}  // namespace glisk
