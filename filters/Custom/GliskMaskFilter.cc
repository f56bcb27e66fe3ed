/*
 * Computes the mask in one draw from each pixel's own colour, without reading neighbours.
 */
#include "filters/Custom/GliskMaskFilter.h"

namespace glisk {

namespace {

// The skin test uses the original colour, not the curved copy. Mid-grey gives q of about 1583,
// outside both limits. The curve lifts a 0.5 grey to about 0.70. For v = 0.5, skin gives alpha
// 0.75, while other pixels keep 0.5 because max discards the halved value.
const char* const kMaskFragment = R"(
precision highp float;
varying highp vec2 textureCoordinate;
uniform sampler2D inputImageTexture;

highp float skinOf(highp vec3 c) {
  highp float y = (0.182604 * c.r + 0.614526 * c.g + 0.061976 * c.b + 0.0625) * 255.0;
  highp float cb = (-0.100640 * c.r - 0.338688 * c.g + 0.439327 * c.b + 0.5) * 255.0 - 109.0;
  highp float cr = (0.440654 * c.r - 0.400285 * c.g - 0.040370 * c.b + 0.5) * 255.0 - 152.0;
  highp float x1 = ((819.0 * cr - 614.0 * cb) / 32.0 + 51.0) * 41.0 / 1024.0;
  highp float y1 = ((819.0 * cr + 614.0 * cb) / 32.0 + 77.0) * 73.0 / 1024.0;
  highp float q = x1 * x1 + y1 * y1;
  if (y < 100.0) return q < 700.0 ? 1.0 : 0.0;
  return q < 850.0 ? 1.0 : 0.0;
}

void main() {
  highp vec4 o = texture2D(inputImageTexture, textureCoordinate);
  highp vec3 m = (o.rgb - 0.5) * 1.25 + 0.5;
  highp float d = 10.0 * max(m.r, max(m.g, m.b)) + 0.00001;
  m = log(1.0 + d * m) / log(d + 1.0);
  highp float v = max(m.r, max(m.g, m.b));
  gl_FragColor = vec4(o.rgb, max(v, (v + skinOf(o.rgb)) * 0.5));
}
)";

}  // namespace

// Points to a string literal, so it stays valid for the whole run and nobody frees it.
const char* GliskMaskFilter::fragmentKernel() { return kMaskFragment; }

GliskMaskFilter::GliskMaskFilter()
    : Filter(kPassthroughVertex, fragmentKernel(), "Custom/GliskMaskFilter") {}

}  // namespace glisk
