/*
 * Averages each pixel with its neighbours, weighting them by colour likeness so that edges
 * survive. The size override supplies the texel steps that the kernel needs.
 */
#include "filters/Custom/GliskNoiseFilter.h"

namespace glisk {

namespace {

// At 1280 × 720, k is about 0.00003, so even the corner taps keep a spatial weight near 1 and
// colour decides. A difference of 0.1 in one channel weighs 0.61, one of 0.3 only 0.011. Taps sit
// half a texel off the grid.
const char* const kBilateralFragment = R"(
precision highp float;
varying highp vec2 textureCoordinate;
uniform sampler2D inputImageTexture;
uniform highp float texelWidthOffset;
uniform highp float texelHeightOffset;
void main() {
  highp vec2 sigma = vec2(texelWidthOffset, texelHeightOffset);
  highp vec4 c0 = texture2D(inputImageTexture, textureCoordinate);
  highp float k = 0.5 * 7.0 * 7.0 * sigma.x * sigma.y;
  highp vec3 colorSum = vec3(0.0);
  highp float weightSum = 0.0;
  for (int i = -3; i <= 3; i++) {
    for (int j = -3; j <= 3; j++) {
      highp vec2 offset = (vec2(float(i), float(j)) - vec2(0.5, 0.5)) * sigma;
      highp vec4 c = texture2D(inputImageTexture, textureCoordinate + offset);
      highp vec3 d = c.rgb - c0.rgb;
      highp float w = exp(-float(i * i + j * j) * k) * exp(-dot(d, d) / 2.0 / 0.1 / 0.1);
      colorSum += c.rgb * w;
      weightSum += w;
    }
  }
  gl_FragColor = vec4(colorSum / weightSum, 1.0 / weightSum);
}
)";

}  // namespace

GliskNoiseFilter::GliskNoiseFilter()
    : Filter(kPassthroughVertex, kBilateralFragment, "Custom/GliskNoiseFilter") {}

void GliskNoiseFilter::setInputSize(platform::gpu::Size size, int index) {
  Filter::setInputSize(size, index);
  const platform::gpu::Size fbo = sizeOfFBO();
  // A zero size would divide by zero below, so the steps set earlier stay.
  if (fbo.isZero()) return;
  setFloat("texelWidthOffset", static_cast<float>(1.0 / fbo.width));
  setFloat("texelHeightOffset", static_cast<float>(1.0 / fbo.height));
}

}  // namespace glisk
