#include "platform/gpu/Filter.h"

#include <GLES2/gl2.h>

#include <cassert>
#include <cstring>

#include "platform/gpu/Framebuffer.h"
#include "platform/gpu/ProcessingContext.h"
#include "platform/gpu/Program.h"

namespace platform::gpu {

const char* const Filter::kPassthroughVertex = R"(
attribute vec4 position;
attribute vec4 inputTextureCoordinate;
varying highp vec2 textureCoordinate;
void main() {
  gl_Position = position;
  textureCoordinate = inputTextureCoordinate.xy;
}
)";

const char* const Filter::kTwoInputPassthroughVertex = R"(
attribute vec4 position;
attribute vec4 inputTextureCoordinate;
attribute vec4 inputTextureCoordinate2;
varying highp vec2 textureCoordinate;
varying highp vec2 textureCoordinate2;
void main() {
  gl_Position = position;
  textureCoordinate = inputTextureCoordinate.xy;
  textureCoordinate2 = inputTextureCoordinate2.xy;
}
)";

namespace {

ProcessingContext& gpuContext() { return ProcessingContext::shared(); }

}  // namespace

Filter::Filter(const std::string& vertexKernel, const std::string& fragmentKernel,
               const char* source)
    : Filter(1, vertexKernel, fragmentKernel, source) {}

Filter::Filter(int textureInputs, const std::string& vertexKernel,
               const std::string& fragmentKernel, const char* source)
    : textureInputs_(textureInputs) {
  gpuContext().runSync([&] { setProgram(vertexKernel, fragmentKernel, source); });
}

Filter::~Filter() {
  gpuContext().runSync([this] {
    if (firstInputFramebuffer_) firstInputFramebuffer_->unlock();
    firstInputFramebuffer_.reset();
    if (outputFramebuffer_) outputFramebuffer_->unlock();
    outputFramebuffer_.reset();
    program_.reset();
  });
}

bool Filter::setProgram(const std::string& vertexKernel, const std::string& fragmentKernel,
                        const char* source) {
  LANTREL_DCHECK_ON_GPU_QUEUE();
  std::shared_ptr<Program> program = gpuContext().program(vertexKernel, fragmentKernel);
  if (!program->initialized()) {
    program->addAttribute("position");
    program->addAttribute("inputTextureCoordinate");
    if (textureInputs_ > 1) program->addAttribute("inputTextureCoordinate2");
    if (!program->linkOrReport(source)) {
      gpuContext().dropProgram(program);
      program_.reset();
      return false;
    }
  }
  program_ = std::move(program);
  positionAttribute_ = program_->attributeIndex("position");
  textureCoordinateAttribute_ = program_->attributeIndex("inputTextureCoordinate");
  program_->use();
  return true;
}

void Filter::storeUniform(Uniform uniform) {
  gpuContext().runSync([&] {
    for (Uniform& u : uniforms_) {
      if (u.name == uniform.name) {
        u = uniform;
        return;
      }
    }
    uniforms_.push_back(std::move(uniform));
  });
}

void Filter::setFloat(const std::string& name, float value) { storeUniform({name, 1, {value}, 0}); }

void Filter::setFloatVec3(const std::string& name, float a, float b, float c) {
  storeUniform({name, 3, {a, b, c}, 0});
}

void Filter::setInt(const std::string& name, int value) { storeUniform({name, 0, {}, value}); }

void Filter::setMatrix3(const std::string& name, const float* columns) {
  Uniform u{name, 9, {}, 0};
  std::memcpy(u.values, columns, sizeof(u.values));
  storeUniform(std::move(u));
}

float Filter::floatForTesting(const std::string& name) const {
  float value = 0;
  gpuContext().runSync([&] {
    for (const Uniform& u : uniforms_) {
      if (u.name == name) value = u.values[0];
    }
  });
  return value;
}

void Filter::applyUniforms() {
  for (const Uniform& u : uniforms_) {
    const int location = program_->uniformIndex(u.name);
    if (location < 0) continue;
    switch (u.kind) {
      case 0:
        glUniform1i(location, u.intValue);
        break;
      case 1:
        glUniform1f(location, u.values[0]);
        break;
      case 3:
        glUniform3f(location, u.values[0], u.values[1], u.values[2]);
        break;
      case 9:
        glUniformMatrix3fv(location, 1, GL_FALSE, u.values);
        break;
    }
  }
}

Rotation Filter::inputRotation(int index) const {
  Rotation rotation = Rotation::kNone;
  gpuContext().runSync([&] { rotation = inputRotation_; });
  return rotation;
}

Size Filter::sizeOfFBO() const {
  if (!forcedSize_.isZero()) return forcedSize_;
  return inputTextureSize_;
}

void Filter::forceProcessingAtSize(Size size) {
  gpuContext().runSync([&] {
    forcedSize_ = size;
    runSetupIfSizeChanged();
  });
}

void Filter::runSetupIfSizeChanged() {
  const Size size = sizeOfFBO();
  if (size.isZero() || size == lastSetupSize_ || !program_) return;
  lastSetupSize_ = size;
  program_->use();
  setupFilterForSize(size);
}

void Filter::setInputFramebuffer(std::shared_ptr<Framebuffer> framebuffer, int index) {
  LANTREL_DCHECK_ON_GPU_QUEUE();
  if (firstInputFramebuffer_) firstInputFramebuffer_->unlock();
  firstInputFramebuffer_ = std::move(framebuffer);
  if (firstInputFramebuffer_) firstInputFramebuffer_->lock();
}

void Filter::setInputSize(Size size, int index) {
  LANTREL_DCHECK_ON_GPU_QUEUE();
  if (size.isZero()) return;
  inputTextureSize_ = rotationSwapsSize(inputRotation_) ? Size{size.height, size.width} : size;
  runSetupIfSizeChanged();
}

void Filter::setInputRotation(Rotation rotation, int index) {
  gpuContext().runSync([&] {
    inputRotation_ = rotation;
    lastSetupSize_ = {};  // size-dependent uniforms may depend on the rotation
    runSetupIfSizeChanged();
  });
}

void Filter::newFrameReady(FrameTime time, int index) {
  LANTREL_DCHECK_ON_GPU_QUEUE();
  renderToTexture(fullQuadVertices(), textureCoordinatesFor(inputRotation_));
  informTargetsAboutNewFrame(time);
}

void Filter::renderToTexture(const float* vertices, const float* textureCoordinates) {
  LANTREL_DCHECK_ON_GPU_QUEUE();
  if (outputFramebuffer_) outputFramebuffer_->unlock();
  outputFramebuffer_.reset();
  const Size size = sizeOfFBO();
  if (!program_ || size.isZero()) {
    releaseInputsAfterDraw();
    return;
  }
  runSetupIfSizeChanged();
  program_->use();
  outputFramebuffer_ =
      gpuContext().framebufferCache().fetch(size, TextureOptions{}, /*onlyTexture=*/false);
  outputFramebuffer_->activate();
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  applyUniforms();

  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, firstInputFramebuffer_ ? firstInputFramebuffer_->texture() : 0);
  const int sampler = program_->uniformIndex("inputImageTexture");
  if (sampler >= 0) glUniform1i(sampler, 2);
  bindExtraInputs();

  glVertexAttribPointer(static_cast<GLuint>(positionAttribute_), 2, GL_FLOAT, GL_FALSE, 0,
                        vertices);
  glEnableVertexAttribArray(static_cast<GLuint>(positionAttribute_));
  glVertexAttribPointer(static_cast<GLuint>(textureCoordinateAttribute_), 2, GL_FLOAT, GL_FALSE, 0,
                        textureCoordinates);
  glEnableVertexAttribArray(static_cast<GLuint>(textureCoordinateAttribute_));
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  releaseInputsAfterDraw();
}

void Filter::releaseInputsAfterDraw() {
  if (firstInputFramebuffer_) firstInputFramebuffer_->unlock();
  firstInputFramebuffer_.reset();
}

void Filter::informTargetsAboutNewFrame(FrameTime time) {
  LANTREL_DCHECK_ON_GPU_QUEUE();
  if (!outputFramebuffer_) return;
  std::shared_ptr<Framebuffer> frame = std::move(outputFramebuffer_);
  deliverToTargets(frame, sizeOfFBO());
  frame->unlock();
  announceToTargets(time);
  if (completion_) completion_(this, time);
}

// ---------------------------------------------------------------------------------------------

TwoInputFilter::TwoInputFilter(const std::string& vertexKernel, const std::string& fragmentKernel,
                               const char* source)
    : Filter(2, vertexKernel, fragmentKernel, source) {
  gpuContext().runSync([&] {
    if (program())
      secondCoordinateAttribute_ = program()->attributeIndex("inputTextureCoordinate2");
  });
}

TwoInputFilter::~TwoInputFilter() {
  gpuContext().runSync([this] {
    if (secondInputFramebuffer_) secondInputFramebuffer_->unlock();
    secondInputFramebuffer_.reset();
  });
}

void TwoInputFilter::disableFirstFrameCheck() {
  gpuContext().runSync([this] { checkDisabled_[0] = true; });
}

void TwoInputFilter::disableSecondFrameCheck() {
  gpuContext().runSync([this] { checkDisabled_[1] = true; });
}

bool TwoInputFilter::hasFirstInputForTesting() const {
  bool has = false;
  gpuContext().runSync([&] { has = firstInputFramebuffer_ != nullptr; });
  return has;
}

int TwoInputFilter::nextAvailableTextureIndex() {
  if (firstIndexClaimed_) return 1;
  firstIndexClaimed_ = true;
  return 0;
}

void TwoInputFilter::setInputFramebuffer(std::shared_ptr<Framebuffer> framebuffer, int index) {
  if (index == 0) {
    Filter::setInputFramebuffer(std::move(framebuffer), 0);
    return;
  }
  LANTREL_DCHECK_ON_GPU_QUEUE();
  if (secondInputFramebuffer_) secondInputFramebuffer_->unlock();
  secondInputFramebuffer_ = std::move(framebuffer);
  if (secondInputFramebuffer_) secondInputFramebuffer_->lock();
}

void TwoInputFilter::setInputSize(Size size, int index) {
  LANTREL_DCHECK_ON_GPU_QUEUE();
  if (index == 0) {
    if (size.isZero()) {
      // A source that went away: forget its texture.
      if (firstInputFramebuffer_) firstInputFramebuffer_->unlock();
      firstInputFramebuffer_.reset();
      received_[0] = false;
      return;
    }
    Filter::setInputSize(size, 0);
    return;
  }
  secondInputSize_ = size;
}

void TwoInputFilter::setInputRotation(Rotation rotation, int index) {
  if (index == 0) {
    Filter::setInputRotation(rotation, 0);
    return;
  }
  gpuContext().runSync([&] { secondRotation_ = rotation; });
}

bool TwoInputFilter::waitsFor(int index) const {
  if (checkDisabled_[index]) return false;
  const auto& held = index == 0 ? firstInputFramebuffer_ : secondInputFramebuffer_;
  // A still picture stays until replaced and is never waited for again.
  return !(held && !held->referenceCounted());
}

void TwoInputFilter::newFrameReady(FrameTime time, int index) {
  LANTREL_DCHECK_ON_GPU_QUEUE();
  if (index < 0 || index > 1) return;
  received_[index] = true;
  for (int i = 0; i < 2; ++i) {
    if (waitsFor(i) && !received_[i]) return;
  }
  renderToTexture(fullQuadVertices(), textureCoordinatesFor(inputRotation_));
  received_[0] = received_[1] = false;
  informTargetsAboutNewFrame(time);
}

void TwoInputFilter::bindExtraInputs() {
  glActiveTexture(GL_TEXTURE3);
  glBindTexture(GL_TEXTURE_2D, secondInputFramebuffer_ ? secondInputFramebuffer_->texture() : 0);
  const int sampler = program()->uniformIndex("inputImageTexture2");
  if (sampler >= 0) glUniform1i(sampler, 3);
  if (secondCoordinateAttribute_ >= 0) {
    glVertexAttribPointer(static_cast<GLuint>(secondCoordinateAttribute_), 2, GL_FLOAT, GL_FALSE, 0,
                          textureCoordinatesFor(secondRotation_));
    glEnableVertexAttribArray(static_cast<GLuint>(secondCoordinateAttribute_));
  }
}

void TwoInputFilter::releaseInputsAfterDraw() {
  if (waitsFor(0)) Filter::releaseInputsAfterDraw();
  if (waitsFor(1)) {
    if (secondInputFramebuffer_) secondInputFramebuffer_->unlock();
    secondInputFramebuffer_.reset();
  }
}

}  // namespace platform::gpu
