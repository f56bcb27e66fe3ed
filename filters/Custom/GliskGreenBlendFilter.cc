#include "filters/Custom/GliskGreenBlendFilter.h"

namespace glisk {

namespace {

const char* const kGreenBlendFragment = R"(
precision highp float;
varying highp vec2 textureCoordinate;
varying highp vec2 textureCoordinate2;
uniform sampler2D inputImageTexture;
uniform sampler2D inputImageTexture2;
uniform highp float mixturePercent;
void main() {
  highp vec4 base = texture2D(inputImageTexture, textureCoordinate);
  highp vec4 over = texture2D(inputImageTexture2, textureCoordinate2);
  gl_FragColor = vec4(mix(base.rgb, over.rgb, over.a * mixturePercent), base.a);
}
)";

}  // namespace

GliskGreenBlendFilter::GliskGreenBlendFilter()
    : TwoInputFilter(kTwoInputPassthroughVertex, kGreenBlendFragment,
                     "Custom/GliskGreenBlendFilter") {
  setMix(1.0f);
}

void GliskGreenBlendFilter::setMix(float mix) { setFloat("mixturePercent", mix); }

void GliskGreenBlendFilter::setInputSize(platform::gpu::Size size, int index) {
  if (size.height > size.width) {
    TwoInputFilter::setInputRotation(platform::gpu::Rotation::kRotateRightFlipVertical, 0);
  }
  // The camera frame sets the size of the blend; the background only its texture.
  if (index == 1 && !size.isZero()) forceProcessingAtSize(size);
  TwoInputFilter::setInputSize(size, index);
}

}  // namespace glisk
