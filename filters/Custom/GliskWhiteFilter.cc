/*
 * Whitens a frame in one pass: the shader brightens luminance, rebuilds RGB with the old chroma,
 * applies the overlay and fades the result in. The setters keep the caller's values for the
 * getters and send the shader its uniforms.
 */
#include "filters/Custom/GliskWhiteFilter.h"

namespace glisk {

namespace {

const char* const kWhiteningFragment = R"(
precision highp float;
varying highp vec2 textureCoordinate;
uniform sampler2D inputImageTexture;
uniform highp float temperature;
uniform highp float whiteDegree;
highp float overlayChannel(highp float c) {
  return c < 0.5 ? 2.0 * c * 0.1 : 1.0 - 2.0 * (1.0 - c) * (1.0 - 0.1);
}
void main() {
  highp vec4 s = texture2D(inputImageTexture, textureCoordinate);
  highp float y = 0.299 * s.r + 0.587 * s.g + 0.114 * s.b;
  highp float cr = (s.r - y) * 0.713 + 0.5;
  highp float cb = (s.b - y) * 0.564 + 0.5;
  highp float g = y * 255.0;
  g = g / (0.8968 + 0.0032 * g - 0.0443 * sqrt(g));
  if (g >= 256.0) g = 255.0;
  highp float y2 = g / 255.0;
  highp vec3 rgb = vec3(y2 + 1.403 * (cr - 0.5),
                        y2 - 0.344 * (cb - 0.5) - 0.714 * (cr - 0.5),
                        y2 + 1.773 * (cb - 0.5));
  highp vec3 overlay = vec3(overlayChannel(rgb.r), overlayChannel(rgb.g), overlayChannel(rgb.b));
  highp vec4 white = vec4(mix(rgb, overlay, temperature), s.a);
  gl_FragColor = (1.0 - whiteDegree) * (s - white) + white;
}
)";

}  // namespace

GliskWhiteFilter::GliskWhiteFilter()
    : Filter(kPassthroughVertex, kWhiteningFragment, "Custom/GliskWhiteFilter") {
  setTemperature(4650.0);
  setWhiteDegree(0.0);
}

// Both slopes give 0 at 5000, so the value has no jump there.
float GliskWhiteFilter::temperatureUniform(double t) {
  return static_cast<float>(t < 5000 ? (t - 5000) * 0.0004 : (t - 5000) * 0.00006);
}

void GliskWhiteFilter::setTemperature(double temperature) {
  temperature_ = temperature;
  setFloat("temperature", temperatureUniform(temperature));
}

void GliskWhiteFilter::setWhiteDegree(double degree) {
  whiteDegree_ = degree;
  setFloat("whiteDegree", static_cast<float>(degree));
}

}  // namespace glisk
