/*
 * Keys on chroma alone, leaving the colour as it is and replacing the input's alpha.
 */
#include "filters/Custom/GliskGreenMaskFilter.h"

namespace glisk {

namespace {

// For pure green, (Cr, Cb) is about (-0.418, -0.331). A grey has zero chroma, so its distance is
// 0.53 and it stays opaque; a half-bright green is 0.27 away and becomes transparent.
const char* const kKeyingFragment = R"(
precision highp float;
varying highp vec2 textureCoordinate;
uniform sampler2D inputImageTexture;
uniform highp vec3 colorToReplace;
void main() {
  highp vec4 t = texture2D(inputImageTexture, textureCoordinate);
  highp vec3 k = colorToReplace;
  highp float kY = 0.2989 * k.r + 0.5866 * k.g + 0.1145 * k.b;
  highp float kCr = 0.7132 * (k.r - kY);
  highp float kCb = 0.5647 * (k.b - kY);
  highp float y = 0.2989 * t.r + 0.5866 * t.g + 0.1145 * t.b;
  highp float cr = 0.7132 * (t.r - y);
  highp float cb = 0.5647 * (t.b - y);
  highp float blend = smoothstep(0.4, 0.4 + 0.1, distance(vec2(cr, cb), vec2(kCr, kCb)));
  gl_FragColor = vec4(t.rgb, blend);
}
)";

}  // namespace

GliskGreenMaskFilter::GliskGreenMaskFilter()
    : Filter(kPassthroughVertex, kKeyingFragment, "Custom/GliskGreenMaskFilter") {
  // A GL uniform starts at zero, which would be a black key and would cut out greys.
  setColorToReplace(0.0f, 1.0f, 0.0f);
}

void GliskGreenMaskFilter::setColorToReplace(float red, float green, float blue) {
  setFloatVec3("colorToReplace", red, green, blue);
}

}  // namespace glisk
