/*
 * Packs a frame into planar YUV on the GPU, four bytes to each RGBA texel, so that one readback
 * fetches all planes. setDataType chooses the layout and rebuilds the program on the processing
 * queue. After a draw the completion callback is told instead of any targets, and getByteBuffer
 * then copies the texels into a buffer that this object owns.
 */
#include "filters/Custom/GliskRGB2YUVOutput.h"

#include <cassert>

#include "platform/gpu/Framebuffer.h"
#include "platform/gpu/ProcessingContext.h"

namespace glisk {

namespace {

using platform::gpu::ProcessingContext;

// Shared by both kernels through literal concatenation. With output the size of the input, each
// output row holds four image rows of luma, so luma fills the top quarter. At width 640, output
// texel 160 of row 0 starts at b.x = 640.5; k is 1, and it wraps to column 0.5 of the next image
// row. The chroma weights each sum to zero, so greys give U = V = 0.5.
#define GLISK_PACKING_COMMON                                                           \
  "precision highp float;\n"                                                           \
  "varying highp vec2 textureCoordinate;\n"                                            \
  "uniform sampler2D inputImageTexture;\n"                                             \
  "uniform highp float width;\n"                                                       \
  "uniform highp float height;\n"                                                      \
  "const highp vec3 kYWeights = vec3(0.299, 0.587, 0.114);\n"                          \
  "const highp vec3 kUWeights = vec3(-0.1687, -0.3313, 0.5);\n"                        \
  "const highp vec3 kVWeights = vec3(0.5, -0.4187, -0.0813);\n"                        \
  "highp vec3 rgbAt(highp vec2 b) {\n"                                                 \
  "  return texture2D(inputImageTexture, b / vec2(width, height)).rgb;\n"              \
  "}\n"                                                                                \
  "highp float lumaAt(highp vec2 b) { return dot(rgbAt(b), kYWeights); }\n"            \
  "highp float uAt(highp vec2 b) { return dot(rgbAt(b), kUWeights) + 0.5; }\n"         \
  "highp float vAt(highp vec2 b) { return dot(rgbAt(b), kVWeights) + 0.5; }\n"         \
  "highp vec4 lumaTexel(highp vec2 p) {\n"                                             \
  "  highp vec2 b = p * vec2(width, height) * vec2(4.0, 4.0) - vec2(1.5, 1.5);\n"      \
  "  highp float k = floor(b.x / width);\n"                                            \
  "  b.x -= k * width;\n"                                                              \
  "  b.y += k;\n"                                                                      \
  "  return vec4(lumaAt(b), lumaAt(b + vec2(1.0, 0.0)), lumaAt(b + vec2(2.0, 0.0)),\n" \
  "              lumaAt(b + vec2(3.0, 0.0)));\n"                                       \
  "}\n"

// Below the luma, each output row holds four rows of interleaved U and V, taken two image rows
// apart, hence 2.0 * k. Within a texel, U is sampled at the first and third positions and V at the
// second and fourth. The rest of the texture is zero.
const char* const kNv12PackingFragment = GLISK_PACKING_COMMON R"(
void main() {
  highp vec2 p = textureCoordinate;
  highp float e = (8.0 - mod(height, 8.0)) / height;
  if (p.y < 0.25) {
    gl_FragColor = lumaTexel(p);
  } else if (p.y < 0.375 + e) {
    highp vec2 n = (p - vec2(0.0, 0.25)) * vec2(width, height);
    highp vec2 b = n * vec2(4.0, 8.0) - vec2(1.5, 1.5);
    highp float k = floor(b.x / width);
    b.x -= k * width;
    b.y += 2.0 * k;
    gl_FragColor = vec4(uAt(b), vAt(b + vec2(1.0, 0.0)), uAt(b + vec2(2.0, 0.0)),
                        vAt(b + vec2(3.0, 0.0)));
  } else {
    gl_FragColor = vec4(0.0);
  }
}
)";

// U and V get separate planes, each a sixteenth of the height. A texel covers eight image columns
// with samples two apart. At width 640, texel 80 of a plane row starts at b.x = 641, which wraps
// to column 1, two image rows further down.
const char* const kI420PackingFragment = GLISK_PACKING_COMMON R"(
// Sample j of a texel of a chroma plane, at b.x + j before wrapping. Each of the four samples
// wraps to the next plane row on its own: a texel may straddle two rows when the width is not a
// multiple of 8.
highp vec2 planeAt(highp vec2 b, highp float j) {
  highp float x = b.x + j;
  highp float k = floor(x / width);
  return vec2(x - k * width, b.y + 2.0 * k);
}
void main() {
  highp vec2 p = textureCoordinate;
  highp float e = (8.0 - mod(height, 8.0)) / height;
  if (p.y < 0.25) {
    gl_FragColor = lumaTexel(p);
  } else if (p.y < 0.3125) {
    highp vec2 n = (p - vec2(0.0, 0.25)) * vec2(width, height);
    highp vec2 b = n * vec2(8.0, 16.0) - vec2(3.0, 6.0);
    gl_FragColor = vec4(uAt(planeAt(b, 0.0)), uAt(planeAt(b, 2.0)), uAt(planeAt(b, 4.0)),
                        uAt(planeAt(b, 6.0)));
  } else if (p.y < 0.375 + e) {
    highp vec2 n = (p - vec2(0.0, 0.3125)) * vec2(width, height);
    highp vec2 b = n * vec2(8.0, 16.0) - vec2(3.0, 6.0) + vec2(0.0, 1.0);
    gl_FragColor = vec4(vAt(planeAt(b, 0.0)), vAt(planeAt(b, 2.0)), vAt(planeAt(b, 4.0)),
                        vAt(planeAt(b, 6.0)));
  } else {
    gl_FragColor = vec4(0.0);
  }
}
)";

#undef GLISK_PACKING_COMMON

}  // namespace

GliskRGB2YUVOutput::GliskRGB2YUVOutput()
    : Filter(kPassthroughVertex, kNv12PackingFragment, "Custom/GliskRGB2YUVOutput") {}

// Type 1 is NV12 and type 2 is I420; other values return false and change nothing. Asking for the
// current type rebuilds nothing and just reports whether the program is ready.
bool GliskRGB2YUVOutput::setDataType(std::int64_t dataType) {
  if (dataType != 1 && dataType != 2) return false;
  if (dataType == dataType_) return ready();
  dataType_ = dataType;
  bool ok = false;
  ProcessingContext::shared().runSync([&] {
    reInitFragment();
    ok = ready();
  });
  return ok;
}

void GliskRGB2YUVOutput::reInitFragment() {
  ProcessingContext& context = ProcessingContext::shared();
  LANTREL_DCHECK_ON_GPU_QUEUE();
  ++reInitCount_;
  context.useAsCurrent();
  const char* fragment = dataType_ == 1 ? kNv12PackingFragment : kI420PackingFragment;
  // kernel_ changes only when the program is built, so it names the last layout that succeeded,
  // while dataType_ holds the one asked for. reInitCount_ counts failed attempts too.
  if (setProgram(kPassthroughVertex, fragment, "Custom/GliskRGB2YUVOutput")) kernel_ = dataType_;
}

// The kernels turn texture coordinates into image pixels with these two values, so they must
// follow each change of input size.
void GliskRGB2YUVOutput::setInputSize(platform::gpu::Size size, int index) {
  setFloat("width", static_cast<float>(size.width));
  setFloat("height", static_cast<float>(size.height));
  Filter::setInputSize(size, index);
}

void GliskRGB2YUVOutput::informTargetsAboutNewFrame(platform::gpu::FrameTime time) {
  if (!completion_) return;
  // Waits for the GPU, so the callback can read finished pixels. Without a callback this wait is
  // skipped.
  ProcessingContext::shared().finish();
  completion_(this, time);
}

// The pointer refers to this object's own buffer: the next call overwrites the bytes, and a change
// of output size may move them. With no output framebuffer the previous bytes are returned, or
// null if there are none.
const std::uint8_t* GliskRGB2YUVOutput::getByteBuffer() {
  const std::uint8_t* bytes = nullptr;
  ProcessingContext::shared().runSync([&] {
    if (!outputFramebuffer_) {
      bytes = rawBytesForImage_.empty() ? nullptr : rawBytesForImage_.data();
      return;
    }
    const platform::gpu::Size size = outputFramebuffer_->size();
    // The buffer is resized only when the output size changes. It covers the whole texture, zero
    // area included: 640 × 360 takes 921600 bytes, of which the YUV planes fill the first 345600.
    if (size != imageSize_) {
      imageSize_ = size;
      rawBytesForImage_.assign(
          static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 4, 0);
    }
    outputFramebuffer_->readRgba(rawBytesForImage_.data());
    bytes = rawBytesForImage_.data();
  });
  return bytes;
}

}  // namespace glisk
