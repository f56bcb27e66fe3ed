/*
 * Blends the unprocessed frame with its blurred copy by the blur's alpha, then brightens the
 * result by whiteDegree.
 */
#include "filters/Custom/GliskSmoothMixFilter.h"

namespace glisk {

namespace {

// The log curves keep 0 at 0 and 1 at 1 and lift what lies between, red slightly more through the
// factor 1.2. For a grey of 0.5 and whiteDegree 0.5, d is about 1, so green becomes log 1.5 / log
// 2 = 0.585 and, mixed in by half, 0.54. The 0.00001 keeps the divisor log(d + 1) from being zero
// for black pixels or degree 0.
const char* const kSmoothMixFragment = R"(
precision highp float;
varying highp vec2 textureCoordinate;
varying highp vec2 textureCoordinate2;
uniform sampler2D inputImageTexture;
uniform sampler2D inputImageTexture2;
uniform highp float whiteDegree;
void main() {
  highp vec4 s = texture2D(inputImageTexture, textureCoordinate);
  highp vec4 o = texture2D(inputImageTexture2, textureCoordinate2);
  highp vec4 sm = vec4(mix(o.rgb, s.rgb, s.a), s.a);
  highp vec4 wt;
  wt.rgb = (sm.rgb - 0.5) * (1.0 + whiteDegree * 0.125) + 0.5;
  wt.a = sm.a;
  highp float d = 4.0 * max(wt.r, max(wt.g, wt.b)) * whiteDegree + 0.00001;
  wt.r = log(1.0 + d * 1.2 * wt.r) / log(d * 1.2 + 1.0);
  wt.g = log(1.0 + d * wt.g) / log(d + 1.0);
  wt.b = log(1.0 + d * wt.b) / log(d + 1.0);
  wt = mix(sm, wt, min(whiteDegree, 0.8));
  gl_FragColor = vec4(wt.rgb, 1.0 - sm.a);
}
)";

}  // namespace

const char* GliskSmoothMixFilter::fragmentKernel() { return kSmoothMixFragment; }

GliskSmoothMixFilter::GliskSmoothMixFilter()
    : TwoInputFilter(kTwoInputPassthroughVertex, fragmentKernel(), "Custom/GliskSmoothMixFilter") {
  setWhiteDegree(0.0);
}

void GliskSmoothMixFilter::setWhiteDegree(double degree) {
  setFloat("whiteDegree", static_cast<float>(degree));
}

}  // namespace glisk
