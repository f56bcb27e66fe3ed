#include "platform/gpu/AlphaBlendFilter.h"

namespace platform::gpu {

namespace {

const char* const kAlphaBlendFragment = R"(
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

AlphaBlendFilter::AlphaBlendFilter()
    : TwoInputFilter(kTwoInputPassthroughVertex, kAlphaBlendFragment,
                     "platform/gpu/AlphaBlendFilter") {
  setMix(0.5f);
}

void AlphaBlendFilter::setMix(float mix) { setFloat("mixturePercent", mix); }

}  // namespace platform::gpu
