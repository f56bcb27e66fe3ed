/*
 * Averages five horizontal taps per pixel, alpha included, and supplies the tap distances that the
 * vertical pass uses as well. The distances are recomputed in setInputSize, when the output size
 * or the factor has changed.
 */
#include "filters/Custom/GliskSmoothHorizontalFilter.h"

namespace glisk {

namespace {

const char* const kHorizontalBlurFragment = R"(
precision highp float;
varying highp vec2 textureCoordinate;
uniform sampler2D inputImageTexture;
uniform highp float texelWidthOffset;
uniform highp float texelHeightOffset;
void main() {
  highp vec2 dx = vec2(texelWidthOffset, 0.0);
  highp vec4 sum = texture2D(inputImageTexture, textureCoordinate - 2.0 * dx);
  sum += texture2D(inputImageTexture, textureCoordinate - dx);
  sum += texture2D(inputImageTexture, textureCoordinate);
  sum += texture2D(inputImageTexture, textureCoordinate + dx);
  sum += texture2D(inputImageTexture, textureCoordinate + 2.0 * dx);
  gl_FragColor = sum / 5.0;
}
)";

}  // namespace

// Both sides of the size must be non-zero, as they are divisors. A 320 × 180 output with factor 4
// has g = 1 and gets 1 / 320 and 1 / 180: one texel of the small frame, four pixels of the full
// one.
void smoothTexelOffsets(platform::gpu::Size size, double downSampleFactor, float* widthOffset,
                        float* heightOffset) {
  const float g = static_cast<float>((1280.0 / 720.0) / (size.width / size.height));
  *widthOffset = static_cast<float>(4.0 / g / downSampleFactor / size.width);
  *heightOffset = static_cast<float>(4.0 / g / downSampleFactor / size.height);
}

const char* GliskSmoothHorizontalFilter::fragmentKernel() { return kHorizontalBlurFragment; }

GliskSmoothHorizontalFilter::GliskSmoothHorizontalFilter()
    : Filter(kPassthroughVertex, fragmentKernel(), "Custom/GliskSmoothHorizontalFilter") {}

// Only stores the factor; the uniforms follow at the next setInputSize, so set it before the size.
void GliskSmoothHorizontalFilter::setSampleFactor(double factor) { downSampleFactor_ = factor; }

void GliskSmoothHorizontalFilter::setInputSize(platform::gpu::Size size, int index) {
  // The base class takes the size first, because sizeOfFBO is read right after it.
  Filter::setInputSize(size, index);
  const platform::gpu::Size fbo = sizeOfFBO();
  if (fbo.isZero() || (fbo == offsetsSize_ && downSampleFactor_ == offsetsFactor_)) return;
  offsetsSize_ = fbo;
  offsetsFactor_ = downSampleFactor_;
  float w = 0;
  float h = 0;
  smoothTexelOffsets(fbo, downSampleFactor_, &w, &h);
  setFloat("texelWidthOffset", w);
  setFloat("texelHeightOffset", h);
}

}  // namespace glisk
