/*
 * Recolours an image through a lookup table in a fragment shader, with the strength set from C++
 * as a uniform.
 */
#include "platform/gpu/LookupFilter.h"

namespace platform::gpu {

namespace {

// For c.b = 0.5, blue is 31.5: tile 31 (column 7, row 3) and tile 32 (column 0, row 4) are mixed
// half and half. The half-texel offsets keep red and green between texel centres 0.5 and 63.5 of a
// tile, so linear sampling does not bleed into its neighbour.
const char* const kLookupFragment = R"(
precision highp float;
varying highp vec2 textureCoordinate;
varying highp vec2 textureCoordinate2;
uniform sampler2D inputImageTexture;
uniform sampler2D inputImageTexture2;
uniform highp float intensity;
void main() {
  highp vec4 c = texture2D(inputImageTexture, textureCoordinate);
  highp float blue = c.b * 63.0;
  highp vec2 quad1;
  quad1.y = floor(floor(blue) / 8.0);
  quad1.x = floor(blue) - quad1.y * 8.0;
  highp vec2 quad2;
  quad2.y = floor(ceil(blue) / 8.0);
  quad2.x = ceil(blue) - quad2.y * 8.0;
  highp vec2 pos1 = quad1 * 0.125 + 0.5 / 512.0 + (0.125 - 1.0 / 512.0) * c.rg;
  highp vec2 pos2 = quad2 * 0.125 + 0.5 / 512.0 + (0.125 - 1.0 / 512.0) * c.rg;
  highp vec4 color1 = texture2D(inputImageTexture2, pos1);
  highp vec4 color2 = texture2D(inputImageTexture2, pos2);
  highp vec4 table = mix(color1, color2, fract(blue));
  gl_FragColor = mix(c, vec4(table.rgb, c.a), intensity);
}
)";

}  // namespace

LookupFilter::LookupFilter()
    : TwoInputFilter(kTwoInputPassthroughVertex, kLookupFragment, "platform/gpu/LookupFilter") {
  setIntensity(1.0f);
}

void LookupFilter::setIntensity(float intensity) {
  intensity_ = intensity;
  setFloat("intensity", intensity);
}

}  // namespace platform::gpu
