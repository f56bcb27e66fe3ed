/*
 * Finishes the box blur vertically and works out, per pixel, how strongly the blur may replace the
 * original. Colour comes from the blurred input, while the weight in alpha comes from the second
 * input's green and alpha. The tap distances come from smoothTexelOffsets, shared with the
 * horizontal pass.
 */
#include "filters/Custom/GliskSmoothVerticalFilter.h"

#include "filters/Custom/GliskSmoothHorizontalFilter.h"

namespace glisk {

namespace {

// The nine samples form a plus: five vertical ones including the centre, and four horizontal.
// Their green is compared with the blurred green, not with their own mean. If each differs by
// 0.06, the variance is 0.0036, and at smoothDegree 1 alpha is about 0.5. The 0.00001 avoids 0 / 0
// on flat areas at degree 0, where alpha is then 1.
const char* const kVerticalBlurFragment = R"(
precision highp float;
varying highp vec2 textureCoordinate;
varying highp vec2 textureCoordinate2;
uniform sampler2D inputImageTexture;
uniform sampler2D inputImageTexture2;
uniform highp float texelWidthOffset;
uniform highp float texelHeightOffset;
uniform highp float smoothDegree;
void main() {
  highp vec2 dy = vec2(0.0, texelHeightOffset);
  highp vec2 dx = vec2(texelWidthOffset, 0.0);
  highp vec2 t = textureCoordinate;
  highp vec4 r = texture2D(inputImageTexture, t - 2.0 * dy);
  r += texture2D(inputImageTexture, t - dy);
  r += texture2D(inputImageTexture, t);
  r += texture2D(inputImageTexture, t + dy);
  r += texture2D(inputImageTexture, t + 2.0 * dy);
  r /= 5.0;

  highp vec2 t2 = textureCoordinate2;
  highp vec4 s[9];
  s[0] = texture2D(inputImageTexture2, t2 - 2.0 * dy);
  s[1] = texture2D(inputImageTexture2, t2 - dy);
  s[2] = texture2D(inputImageTexture2, t2);
  s[3] = texture2D(inputImageTexture2, t2 + dy);
  s[4] = texture2D(inputImageTexture2, t2 + 2.0 * dy);
  s[5] = texture2D(inputImageTexture2, t2 - 2.0 * dx);
  s[6] = texture2D(inputImageTexture2, t2 - dx);
  s[7] = texture2D(inputImageTexture2, t2 + dx);
  s[8] = texture2D(inputImageTexture2, t2 + 2.0 * dx);
  highp float variance = 0.0;
  highp float weight = 0.0;
  for (int i = 0; i < 9; i++) {
    highp float dg = s[i].g - r.g;
    variance += dg * dg;
    weight += s[i].a;
  }
  variance /= 9.0;
  highp float alpha = 1.0 - variance / (variance + 0.0036 * smoothDegree + 0.00001);
  weight /= 9.0;
  gl_FragColor = vec4(r.rgb, weight * alpha);
}
)";

}  // namespace

const char* GliskSmoothVerticalFilter::fragmentKernel() { return kVerticalBlurFragment; }

GliskSmoothVerticalFilter::GliskSmoothVerticalFilter()
    : TwoInputFilter(kTwoInputPassthroughVertex, fragmentKernel(),
                     "Custom/GliskSmoothVerticalFilter") {
  setSmoothDegree(0.0);
}

void GliskSmoothVerticalFilter::setSmoothDegree(double degree) {
  setFloat("smoothDegree", static_cast<float>(degree));
}

// Takes effect at the next setInputSize for input 0, not at once.
void GliskSmoothVerticalFilter::setSampleFactor(double factor) { downSampleFactor_ = factor; }

void GliskSmoothVerticalFilter::setInputSize(platform::gpu::Size size, int index) {
  TwoInputFilter::setInputSize(size, index);
  // The offsets are refreshed for input 0 only; a new size on the second input leaves them alone.
  if (index != 0) return;
  const platform::gpu::Size fbo = sizeOfFBO();
  // Skipping a zero size keeps smoothTexelOffsets from dividing by zero.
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
