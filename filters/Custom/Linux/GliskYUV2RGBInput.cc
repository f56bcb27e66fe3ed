/*
 * Turns the raw bytes of an NV12 (format 1) or I420 (format 2) frame into an RGB framebuffer and
 * hands it to the targets. setDataType picks the format and has initInput build the matching
 * program on the processing queue; without a program processBytes returns false. For each frame,
 * uploadBytes lets strideFrame widen the rows where needed, loads the planes into textures and
 * draws one quad into a framebuffer from the cache. A semaphore lets one frame through at a time.
 */
#include "filters/Custom/Linux/GliskYUV2RGBInput.h"

#include <GLES2/gl2.h>

#include <cassert>
#include <cstring>

#include "platform/gpu/Filter.h"
#include "platform/gpu/Framebuffer.h"
#include "platform/gpu/ProcessingContext.h"
#include "platform/gpu/Program.h"

namespace glisk {

namespace {

using platform::gpu::ProcessingContext;
using platform::gpu::Size;

// BT.601 full range, columns applied to (Y, U - 0.5, V - 0.5).
const float kBt601FullRange[9] = {
    1.0f, 1.0f,    1.0f,    // Y
    0.0f, -0.343f, 1.765f,  // U
    1.4f, -0.711f, 0.0f,    // V
};

// Chroma pairs are uploaded as GL_LUMINANCE_ALPHA, which puts the first byte (U) in r and the
// second (V) in a, hence the .ra swizzle.
const char* const kNv12ConversionFragment = R"(
precision highp float;
varying highp vec2 textureCoordinate;
uniform sampler2D yTexture;
uniform sampler2D uTexture;
uniform sampler2D vTexture;
uniform highp mat3 colorConversionMatrix;
void main() {
  highp vec3 yuv;
  yuv.x = texture2D(yTexture, textureCoordinate).r;
  yuv.yz = texture2D(uTexture, textureCoordinate).ra - vec2(0.5, 0.5);
  gl_FragColor = vec4(colorConversionMatrix * yuv, 1.0);
}
)";

const char* const kI420ConversionFragment = R"(
precision highp float;
varying highp vec2 textureCoordinate;
uniform sampler2D yTexture;
uniform sampler2D uTexture;
uniform sampler2D vTexture;
uniform highp mat3 colorConversionMatrix;
void main() {
  highp vec3 yuv;
  yuv.x = texture2D(yTexture, textureCoordinate).r;
  yuv.y = texture2D(uTexture, textureCoordinate).r - 0.5;
  yuv.z = texture2D(vTexture, textureCoordinate).r - 0.5;
  gl_FragColor = vec4(colorConversionMatrix * yuv, 1.0);
}
)";

// OpenGL ES 2 samples textures whose sides are not powers of two only with edge clamping and a
// filter without mipmaps, so these parameters are required for ordinary frame sizes.
void makePlaneTexture(unsigned* texture) {
  glGenTextures(1, texture);
  glBindTexture(GL_TEXTURE_2D, *texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

}  // namespace

GliskYUV2RGBInput::GliskYUV2RGBInput() = default;

GliskYUV2RGBInput::~GliskYUV2RGBInput() {
  ProcessingContext::shared().runSync([this] {
    const GLuint textures[] = {yTexture_, uTexture_, vTexture_};
    // The three textures are made together, so a non-zero yTexture_ stands for all of them.
    if (yTexture_ != 0) glDeleteTextures(3, textures);
    yuvConversionProgram_.reset();
    if (outputFramebuffer_) outputFramebuffer_->unlock();
    outputFramebuffer_.reset();
  });
}

// Formats other than 1 and 2 are refused and leave the current program in place. A change of
// format blocks until the new program has been built on the processing queue.
bool GliskYUV2RGBInput::setDataType(std::int64_t dataType) {
  if (dataType != 1 && dataType != 2) return false;
  if (dataType == dataType_) return true;
  dataType_ = dataType;
  ProcessingContext::shared().runSync([this] { initInput(); });
  return yuvConversionProgram_ != nullptr;
}

void GliskYUV2RGBInput::initInput() {
  ProcessingContext& context = ProcessingContext::shared();
  LANTREL_DCHECK_ON_GPU_QUEUE();
  ++initCount_;
  context.useAsCurrent();
  const char* fragment = dataType_ == 1 ? kNv12ConversionFragment : kI420ConversionFragment;
  std::shared_ptr<platform::gpu::Program> program =
      context.program(platform::gpu::Filter::kPassthroughVertex, fragment);
  // The context may hand back a program that is already linked, in which case only the indices
  // below are looked up. Attributes are added before linking, since OpenGL ES applies attribute
  // bindings at link time.
  if (!program->initialized()) {
    program->addAttribute("position");
    program->addAttribute("inputTextureCoordinate");
    if (!program->linkOrReport("Custom/Linux/GliskYUV2RGBInput")) {
      // A program that failed to link is dropped from the context, and the null pointer makes
      // processBytes refuse frames.
      context.dropProgram(program);
      yuvConversionProgram_.reset();
      return;
    }
  }
  yuvConversionProgram_ = std::move(program);
  yuvConversionPositionAttribute_ = yuvConversionProgram_->attributeIndex("position");
  yuvConversionTextureCoordinateAttribute_ =
      yuvConversionProgram_->attributeIndex("inputTextureCoordinate");
  yTextureUniform_ = yuvConversionProgram_->uniformIndex("yTexture");
  uTextureUniform_ = yuvConversionProgram_->uniformIndex("uTexture");
  vTextureUniform_ = yuvConversionProgram_->uniformIndex("vTexture");
  yuvConversionMatrixUniform_ = yuvConversionProgram_->uniformIndex("colorConversionMatrix");
  yuvConversionProgram_->use();
  preferredConversion_ = kBt601FullRange;
  glEnableVertexAttribArray(static_cast<GLuint>(yuvConversionPositionAttribute_));
  glEnableVertexAttribArray(static_cast<GLuint>(yuvConversionTextureCoordinateAttribute_));
  // The plane textures serve every format; they are made once.
  if (yTexture_ == 0) {
    glActiveTexture(GL_TEXTURE4);
    makePlaneTexture(&yTexture_);
    glActiveTexture(GL_TEXTURE5);
    makePlaneTexture(&uTexture_);
    makePlaneTexture(&vTexture_);
  }
}

// Returns true only if the frame was drawn and passed on. A call that arrives while another frame
// is in progress is turned away at once instead of waiting. The bytes are read only during the
// call, as the queue work is synchronous and glTexImage2D copies its data.
bool GliskYUV2RGBInput::processBytes(const std::uint8_t* bytes, Size inputSize) {
  if (!frameRenderingSemaphore_.try_acquire()) return false;
  bool drawn = false;
  ProcessingContext::shared().runSync([&] {
    if (bytes == nullptr || !yuvConversionProgram_ || inputSize.isZero()) return;
    uploadedImageSize_ = inputSize;
    uploadBytes(bytes);
    if (!outputFramebuffer_) return;
    // Moving the framebuffer out leaves the member empty for the next frame. This input keeps its
    // lock until deliverToTargets has returned, and the targets are told of the frame last.
    std::shared_ptr<platform::gpu::Framebuffer> frame = std::move(outputFramebuffer_);
    deliverToTargets(frame, uploadedImageSize_);
    frame->unlock();
    announceToTargets(platform::gpu::kInvalidFrameTime);
    drawn = true;
  });
  frameRenderingSemaphore_.release();
  return drawn;
}

// Widens the rows to the next multiple of 8 and returns true, or returns false if the width
// already is one and the caller's bytes can be used directly. A 540 × 960 frame gets rows of 544
// and a buffer of 544 × 960 × 3 / 2 = 783360 bytes.
bool GliskYUV2RGBInput::strideFrame(const std::uint8_t* bytes, std::uint32_t width,
                                    std::uint32_t height) {
  if (width % 8 == 0) return false;
  const std::size_t w = width;
  const std::size_t h = height;
  const std::size_t sw = (w + 7) / 8 * 8;
  const std::size_t needed = sw * h * 3 / 2;
  if (strideBuf_.size() != needed) strideBuf_.assign(needed, 0);
  std::uint8_t* out = strideBuf_.data();
  for (std::size_t i = 0; i < h; ++i) std::memcpy(out + sw * i, bytes + w * i, w);
  // The padding repeats each row's last sample: the linear filter of the half-size chroma
  // textures reaches a quarter texel into it at the frame's right edge.
  auto padRow = [](std::uint8_t* row, std::size_t used, std::size_t total, std::size_t sample) {
    // Appends copies of the last sample until the row is full: for NV12 at width 540, the pair at
    // byte 538 goes to 540 and 542. The used >= sample test avoids reading before the start of a
    // row too short to hold a sample.
    for (std::size_t x = used; x + sample <= total && used >= sample; x += sample) {
      std::memcpy(row + x, row + used - sample, sample);
    }
  };
  if (dataType_ == 1) {
    // NV12: height / 2 rows of interleaved pairs, each w bytes, widened to sw.
    for (std::size_t i = 0; i < h / 2; ++i) {
      std::uint8_t* row = out + sw * h + sw * i;
      std::memcpy(row, bytes + w * h + w * i, w);
      // The used length is rounded down to whole pairs so that U and V keep their places in the
      // padding.
      padRow(row, w / 2 * 2, sw, 2);
    }
  } else {
    for (std::size_t i = 0; i < h / 2; ++i) {
      std::uint8_t* uRow = out + sw * h + (sw * i) / 2;
      // V starts after the luma plane and a U plane a quarter of its size: at 544 × 960, byte
      // 522240 × 5 / 4 = 652800.
      std::uint8_t* vRow = out + (sw * h * 5) / 4 + (sw * i) / 2;
      std::memcpy(uRow, bytes + w * h + (w * i) / 2, w / 2);
      std::memcpy(vRow, bytes + (w * h * 5) / 4 + (w * i) / 2, w / 2);
      padRow(uRow, w / 2, sw / 2, 1);
      padRow(vRow, w / 2, sw / 2, 1);
    }
  }
  strideWidth_ = static_cast<int>(sw);
  // The share of the widened texture that holds picture, 540 / 544 = 0.9926 in the example;
  // uploadBytes uses it as the right texture edge.
  stridedTexCoord_ = static_cast<float>(w) / static_cast<float>(sw);
  return true;
}

void GliskYUV2RGBInput::uploadBytes(const std::uint8_t* bytes) {
  ProcessingContext& context = ProcessingContext::shared();
  context.useAsCurrent();
  // The program is selected again for every frame, since other passes may have drawn with their
  // own in between.
  yuvConversionProgram_->use();
  outputFramebuffer_ =
      context.framebufferCache().fetch(uploadedImageSize_, platform::gpu::TextureOptions{}, false);
  outputFramebuffer_->activate();
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  const int width = static_cast<int>(uploadedImageSize_.width);
  const int height = static_cast<int>(uploadedImageSize_.height);
  int planeWidth = width;
  const std::uint8_t* source = bytes;
  float s = 1.0f;
  if (strideFrame(bytes, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height))) {
    source = strideBuf_.data();
    planeWidth = strideWidth_;
    s = stridedTexCoord_;
  }
  rightEdge_ = s;
  const std::size_t lumaBytes = static_cast<std::size_t>(planeWidth) * height;
  // Rows follow each other without gaps, so OpenGL must not assume any alignment padding between
  // them.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glActiveTexture(GL_TEXTURE4);
  glBindTexture(GL_TEXTURE_2D, yTexture_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, planeWidth, height, 0, GL_LUMINANCE,
               GL_UNSIGNED_BYTE, source);
  glUniform1i(yTextureUniform_, 4);
  if (dataType_ == 1) {
    glActiveTexture(GL_TEXTURE5);
    glBindTexture(GL_TEXTURE_2D, uTexture_);
    // planeWidth is a multiple of 8 here, widened or not, so halving it is exact.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE_ALPHA, planeWidth / 2, height / 2, 0,
                 GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, source + lumaBytes);
    glUniform1i(uTextureUniform_, 5);
  } else {
    glActiveTexture(GL_TEXTURE5);
    glBindTexture(GL_TEXTURE_2D, uTexture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, planeWidth / 2, height / 2, 0, GL_LUMINANCE,
                 GL_UNSIGNED_BYTE, source + lumaBytes);
    glUniform1i(uTextureUniform_, 5);
    glActiveTexture(GL_TEXTURE6);
    glBindTexture(GL_TEXTURE_2D, vTexture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, planeWidth / 2, height / 2, 0, GL_LUMINANCE,
                 GL_UNSIGNED_BYTE, source + (lumaBytes * 5) / 4);
    glUniform1i(vTextureUniform_, 6);
  }
  // The matrix is stored column by column, as GL_FALSE (no transpose) expects. With Y = 0.5, U =
  // 0.5 and V = 0.6, red is 0.5 + 1.4 × 0.1 = 0.64.
  glUniformMatrix3fv(yuvConversionMatrixUniform_, 1, GL_FALSE, preferredConversion_);
  // Ending at s leaves the padding out of the picture: output pixel x samples luma at (x + 0.5) /
  // planeWidth, the centre of its own texel. OpenGL reads this local array at the draw call, so it
  // must stay alive until then.
  const float textureCoordinates[] = {0, 0, s, 0, 0, 1, s, 1};
  glVertexAttribPointer(static_cast<GLuint>(yuvConversionPositionAttribute_), 2, GL_FLOAT, GL_FALSE,
                        0, platform::gpu::fullQuadVertices());
  glEnableVertexAttribArray(static_cast<GLuint>(yuvConversionPositionAttribute_));
  glVertexAttribPointer(static_cast<GLuint>(yuvConversionTextureCoordinateAttribute_), 2, GL_FLOAT,
                        GL_FALSE, 0, textureCoordinates);
  glEnableVertexAttribArray(static_cast<GLuint>(yuvConversionTextureCoordinateAttribute_));
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

}  // namespace glisk
