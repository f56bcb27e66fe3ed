/*
 * Sharpens a frame against its four direct neighbours, with the input's alpha setting the amount
 * for each pixel. The strength reaches the shader through setSharpness and the neighbour distances
 * through setupFilterForSize.
 */
#include "filters/Custom/GliskSharpFilter.h"

namespace glisk {

namespace {

const char* const kSharpenFragment = R"(
precision highp float;
varying highp vec2 textureCoordinate;
uniform sampler2D inputImageTexture;
uniform highp float sharpness;
uniform highp float imageWidthFactor;
uniform highp float imageHeightFactor;
void main() {
  highp vec2 t = textureCoordinate;
  highp float centerMultiplier = 1.0 + 4.0 * sharpness;
  highp float edgeMultiplier = sharpness;
  highp vec4 o = texture2D(inputImageTexture, t);
  highp vec3 left = texture2D(inputImageTexture, t - vec2(imageWidthFactor, 0.0)).rgb;
  highp vec3 right = texture2D(inputImageTexture, t + vec2(imageWidthFactor, 0.0)).rgb;
  highp vec3 top = texture2D(inputImageTexture, t + vec2(0.0, imageHeightFactor)).rgb;
  highp vec3 bottom = texture2D(inputImageTexture, t - vec2(0.0, imageHeightFactor)).rgb;
  highp vec3 sharp = o.rgb * centerMultiplier - (left + right + top + bottom) * edgeMultiplier;
  gl_FragColor = vec4(mix(o.rgb, sharp, o.a), 1.0);
}
)";

}  // namespace

const char* GliskSharpFilter::fragmentKernel() { return kSharpenFragment; }

GliskSharpFilter::GliskSharpFilter()
    : Filter(kPassthroughVertex, fragmentKernel(), "Custom/GliskSharpFilter") {
  setSharpness(0.0);
}

void GliskSharpFilter::setSharpness(double sharpness) {
  sharpness_ = sharpness;
  setFloat("sharpness", static_cast<float>(sharpness));
}

// The steps must follow the input texture's own axes: a 720 × 1280 output with swapped sides reads
// a 1280 × 720 input, so the width step is 1 / 1280.
void GliskSharpFilter::setupFilterForSize(platform::gpu::Size size) {
  if (platform::gpu::rotationSwapsSize(inputRotation_)) {
    setFloat("imageWidthFactor", static_cast<float>(1.0 / size.height));
    setFloat("imageHeightFactor", static_cast<float>(1.0 / size.width));
  } else {
    setFloat("imageWidthFactor", static_cast<float>(1.0 / size.width));
    setFloat("imageHeightFactor", static_cast<float>(1.0 / size.height));
  }
}

}  // namespace glisk
