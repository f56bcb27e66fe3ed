// Per-stage cost of the beauty filters on Mesa's software renderer, at 640 × 480 and
// 1280 × 720: the input stage (upload and conversion), the beauty group, the output stage
// (packing and read-back) and a whole facade call; a machine without a GPU context reports an
// error for each case.
//
// The beauty group's anchor is its floor: the same five passes (mask, horizontal and vertical
// smoothing, mix and whitening, sharpening) drawn with bare GLES calls in a context of the
// framework's kind made directly on the benchmark's thread: the passes' own kernels, the
// uniform values the group set on its first frame, its intermediate sizes (the down-sample
// factor) and RGBA textures, every texture, framebuffer, program and uniform made once; an
// iteration draws the five passes and waits for them (glFinish), as the group's case does.
// Before timing, the floor's result is compared with the group's on the same picture. The
// group's case runs its floor in alternation with itself and is compared with that p50 (a
// few tens of percent apart, on a shared machine whose load moves both by more).
//
// The input and output stages' anchors are libyuv's full-range BT.601 conversions (the
// stages' matrix) with the transfer the stage's result needs: the input's RGBA uploaded into a
// texture of the bare context, the output's RGBA read back from one first (a road the product
// could take, since its frames are in memory before the input and after the output). The
// facade's anchor chains those floors: NV12 → RGBA, upload, the five passes at the facade's
// strengths, read-back, RGBA → NV12 (libyuv has no full-range RGBA → NV12, so that last step
// is its BT.601 limited-range one, the same amount of work); the facade's case alternates with it
// too.

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "filters/Custom/GliskBeautifyFilter.h"
#include "filters/Custom/GliskMaskFilter.h"
#include "filters/Custom/GliskRGB2YUVOutput.h"
#include "filters/Custom/GliskSharpFilter.h"
#include "filters/Custom/GliskSmoothHorizontalFilter.h"
#include "filters/Custom/GliskSmoothMixFilter.h"
#include "filters/Custom/GliskSmoothVerticalFilter.h"
#include "filters/Custom/Linux/GliskYUV2RGBInput.h"
#include "filters/GliskFilter.h"
#include "libyuv/convert_argb.h"
#include "libyuv/convert_from_argb.h"
#include "platform/gpu/Filter.h"
#include "platform/gpu/Framebuffer.h"
#include "platform/gpu/Picture.h"
#include "platform/gpu/ProcessingContext.h"

namespace {

using platform::gpu::ProcessingContext;

class FiltersBenchSink : public platform::gpu::FrameInput {
 public:
  void setInputFramebuffer(std::shared_ptr<platform::gpu::Framebuffer>, int) override {}
  void setInputSize(platform::gpu::Size, int) override {}
  void setInputRotation(platform::gpu::Rotation, int) override {}
  void newFrameReady(platform::gpu::FrameTime, int) override {}
};

// Keeps the last framebuffer handed to it, so its pixels can be read back.
class FiltersCaptureSink : public FiltersBenchSink {
 public:
  void setInputFramebuffer(std::shared_ptr<platform::gpu::Framebuffer> framebuffer, int) override {
    last = std::move(framebuffer);
  }
  std::shared_ptr<platform::gpu::Framebuffer> last;
};

bool filtersBenchReady(benchmark::State& state) {
  if (ProcessingContext::shared().available()) return true;
  state.SkipWithError("no GPU context");
  return false;
}

std::vector<std::uint8_t> filtersBenchFrame(int w, int h) {
  std::vector<std::uint8_t> frame(static_cast<size_t>(w) * h * 3 / 2);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 31 % 251);
  return frame;
}

platform::gpu::Image filtersBenchImage(int w, int h) {
  platform::gpu::Image image{w, h, std::vector<std::uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (size_t i = 0; i < image.rgba.size(); ++i) {
    image.rgba[i] = static_cast<std::uint8_t>(i * 17 % 253);
  }
  return image;
}

std::string filtersBenchAnchor(const char* anchor, int w, int h) {
  return std::string(anchor) + "/" + std::to_string(w) + "/" + std::to_string(h);
}

void finishGpu() {
  ProcessingContext::shared().runSync([] { ProcessingContext::shared().finish(); });
}

// The group's strengths in every beauty case (the facade's levels 6 and 4 of 10).
constexpr float kBenchSmoothing = 0.6f;
constexpr float kBenchWhitening = 0.4f;

// A GLES 2 context of the kind the framework makes (Mesa's surfaceless display, a context
// without a config, else one on a 1 × 1 pbuffer), current on the thread that made it, with
// none of the framework around it. Lives on that thread.
class BareGlContext {
 public:
  BareGlContext() {
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (clientExtensions != nullptr &&
        std::strstr(clientExtensions, "EGL_MESA_platform_surfaceless") != nullptr) {
      auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
          eglGetProcAddress("eglGetPlatformDisplayEXT"));
      if (getPlatformDisplay != nullptr) {
        display_ = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
      }
    }
    if (display_ == EGL_NO_DISPLAY) display_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, nullptr, nullptr) ||
        !eglBindAPI(EGL_OPENGL_ES_API)) {
      return;
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    const char* extensions = eglQueryString(display_, EGL_EXTENSIONS);
    if (extensions != nullptr && std::strstr(extensions, "EGL_KHR_no_config_context") &&
        std::strstr(extensions, "EGL_KHR_surfaceless_context")) {
      context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, contextAttributes);
    } else {
      const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                         EGL_OPENGL_ES2_BIT, EGL_NONE};
      EGLConfig config = nullptr;
      EGLint count = 0;
      if (eglChooseConfig(display_, configAttributes, &config, 1, &count) && count == 1) {
        const EGLint pbufferAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        surface_ = eglCreatePbufferSurface(display_, config, pbufferAttributes);
        context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, contextAttributes);
      }
    }
    if (context_ != EGL_NO_CONTEXT && !eglMakeCurrent(display_, surface_, surface_, context_)) {
      eglDestroyContext(display_, context_);
      context_ = EGL_NO_CONTEXT;
    }
  }

  ~BareGlContext() {
    if (display_ == EGL_NO_DISPLAY) return;
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
    // The display stays initialised: the framework's context shares it.
    eglReleaseThread();
  }

  BareGlContext(const BareGlContext&) = delete;
  BareGlContext& operator=(const BareGlContext&) = delete;

  bool ready() const { return context_ != EGL_NO_CONTEXT; }

 private:
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  EGLSurface surface_ = EGL_NO_SURFACE;
};

// An RGBA texture with the framework's texture options (linear, clamped to the edge), holding
// `pixels` when given, and a framebuffer around it when `withFramebuffer`.
struct BareTarget {
  GLuint texture = 0;
  GLuint framebuffer = 0;
  GLsizei width = 0;
  GLsizei height = 0;

  void make(GLsizei w, GLsizei h, const std::uint8_t* pixels, bool withFramebuffer) {
    width = w;
    height = h;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    if (withFramebuffer) {
      glGenFramebuffers(1, &framebuffer);
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    }
  }

  void upload(const std::uint8_t* pixels) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  }

  void read(std::uint8_t* pixels) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  }

  void release() {
    if (framebuffer != 0) glDeleteFramebuffers(1, &framebuffer);
    if (texture != 0) glDeleteTextures(1, &texture);
    texture = framebuffer = 0;
  }
};

// The beauty group's five passes on a bare context. Each pass is its filter's program with the
// uniform values the product's filter last used; the attribute locations are bound as the
// framework binds them (position, coordinates, second coordinates), so one quad set once
// serves every pass.
class BareBeautyPasses {
 public:
  // Builds the passes after the product's `group`; false with `why` set when a kernel does
  // not build.
  bool make(glisk::GliskBeautifyFilter& group, double downSampleFactor,
            const platform::gpu::Image& image, std::string* why) {
    using platform::gpu::Filter;
    const GLsizei w = image.width, h = image.height;
    const GLsizei dw = static_cast<GLsizei>(w / downSampleFactor);
    const GLsizei dh = static_cast<GLsizei>(h / downSampleFactor);
    source_.make(w, h, image.rgba.data(), false);
    // Inputs by index: kSource is the picture, others are earlier passes.
    struct Spec {
      Filter* filter;
      const char* vertex;
      const char* fragment;
      GLsizei w, h;
      int input0, input1;
      std::vector<const char*> uniforms;
    };
    const Spec specs[kPasses] = {
        {&group.maskFilter(),
         Filter::kPassthroughVertex,
         glisk::GliskMaskFilter::fragmentKernel(),
         dw,
         dh,
         kSource,
         kNone,
         {}},
        {&group.smoothHorizontalFilter(),
         Filter::kPassthroughVertex,
         glisk::GliskSmoothHorizontalFilter::fragmentKernel(),
         dw,
         dh,
         0,
         kNone,
         {"texelWidthOffset", "texelHeightOffset"}},
        {&group.smoothVerticalFilter(),
         Filter::kTwoInputPassthroughVertex,
         glisk::GliskSmoothVerticalFilter::fragmentKernel(),
         dw,
         dh,
         1,
         0,
         {"texelWidthOffset", "texelHeightOffset", "smoothDegree"}},
        {&group.smoothMixFilter(),
         Filter::kTwoInputPassthroughVertex,
         glisk::GliskSmoothMixFilter::fragmentKernel(),
         w,
         h,
         2,
         kSource,
         {"whiteDegree"}},
        {&group.sharpenFilter(),
         Filter::kPassthroughVertex,
         glisk::GliskSharpFilter::fragmentKernel(),
         w,
         h,
         3,
         kNone,
         {"sharpness", "imageWidthFactor", "imageHeightFactor"}},
    };
    for (int i = 0; i < kPasses; ++i) {
      const Spec& spec = specs[i];
      Pass& pass = passes_[i];
      pass.program = buildProgram(spec.vertex, spec.fragment, why);
      if (pass.program == 0) return false;
      pass.output.make(spec.w, spec.h, nullptr, true);
      pass.input0 = textureOf(spec.input0);
      pass.input1 = textureOf(spec.input1);
      glUseProgram(pass.program);
      glUniform1i(glGetUniformLocation(pass.program, "inputImageTexture"), 0);
      glUniform1i(glGetUniformLocation(pass.program, "inputImageTexture2"), 1);
      for (const char* name : spec.uniforms) {
        glUniform1f(glGetUniformLocation(pass.program, name), spec.filter->floatForTesting(name));
      }
    }
    const float* quad = platform::gpu::fullQuadVertices();
    const float* coordinates = platform::gpu::textureCoordinatesFor(platform::gpu::Rotation::kNone);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, quad);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, coordinates);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 0, coordinates);
    for (GLuint a = 0; a < 3; ++a) glEnableVertexAttribArray(a);
    if (glGetError() == GL_NO_ERROR) return true;
    *why = "a GL error while making the passes";
    return false;
  }

  ~BareBeautyPasses() {
    for (Pass& pass : passes_) {
      pass.output.release();
      if (pass.program != 0) glDeleteProgram(pass.program);
    }
    source_.release();
  }

  // Replaces the picture the passes start from.
  void upload(const std::uint8_t* rgba) { source_.upload(rgba); }

  // Issues the five passes (without waiting for them).
  void draw() {
    for (Pass& pass : passes_) {
      glUseProgram(pass.program);
      glBindFramebuffer(GL_FRAMEBUFFER, pass.output.framebuffer);
      glViewport(0, 0, pass.output.width, pass.output.height);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, pass.input0);
      if (pass.input1 != 0) {
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, pass.input1);
      }
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
  }

  // Reads the last pass's result (width × height × 4 bytes, row 0 first).
  void read(std::uint8_t* rgba) { passes_[kPasses - 1].output.read(rgba); }

 private:
  static constexpr int kPasses = 5;
  static constexpr int kSource = -1;
  static constexpr int kNone = -2;

  struct Pass {
    GLuint program = 0;
    BareTarget output;
    GLuint input0 = 0;
    GLuint input1 = 0;
  };

  GLuint textureOf(int index) const {
    if (index == kSource) return source_.texture;
    if (index == kNone) return 0;
    return passes_[index].output.texture;
  }

  static GLuint buildProgram(const char* vertex, const char* fragment, std::string* why) {
    auto compile = [](GLenum type, const char* source) {
      const GLuint shader = glCreateShader(type);
      glShaderSource(shader, 1, &source, nullptr);
      glCompileShader(shader);
      return shader;
    };
    const GLuint vs = compile(GL_VERTEX_SHADER, vertex);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, fragment);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glBindAttribLocation(program, 0, "position");
    glBindAttribLocation(program, 1, "inputTextureCoordinate");
    glBindAttribLocation(program, 2, "inputTextureCoordinate2");
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked == GL_TRUE) return program;
    glDeleteProgram(program);
    *why = "a pass's kernels do not link";
    return 0;
  }

  BareTarget source_;
  Pass passes_[kPasses];
};

// The product's beauty group on `image` at the benchmarks' strengths and the facade's
// down-sample factor, run for one frame: the floor copies its uniforms and checks its result.
struct ProductBeautyFrame {
  glisk::GliskBeautifyFilter group;
  FiltersCaptureSink sink;
  double downSampleFactor = 1;
  std::vector<std::uint8_t> rgba;

  explicit ProductBeautyFrame(const platform::gpu::Image& image) {
    group.addTarget(&sink);
    group.setBeautyLevel(kBenchSmoothing);
    group.setWhitenessLevel(kBenchWhitening);
    group.setDownSampleFactor(2.0);
    platform::gpu::Picture picture(image);
    picture.addTarget(&group);
    picture.processImage();
    downSampleFactor = group.downSampleFactor();
    rgba.resize(image.rgba.size());
    ProcessingContext::shared().runSync([this] {
      if (sink.last) sink.last->readRgba(rgba.data());
      sink.last.reset();
    });
    picture.removeAllTargets();
  }
  ~ProductBeautyFrame() { group.removeAllTargets(); }
};

// The bare context and passes for `image`, checked against the product's result; false (with
// the case skipped) when they cannot be made or draw something else.
bool makeBeautyFloor(benchmark::State& state, const BareGlContext& context,
                     BareBeautyPasses& passes, const platform::gpu::Image& image) {
  if (!context.ready()) {
    state.SkipWithError("no bare GLES 2 context");
    return false;
  }
  ProductBeautyFrame product(image);
  std::string why;
  if (!passes.make(product.group, product.downSampleFactor, image, &why)) {
    state.SkipWithError(why.c_str());
    return false;
  }
  std::vector<std::uint8_t> result(image.rgba.size());
  passes.draw();
  passes.read(result.data());
  int worst = 0;
  for (size_t i = 0; i < result.size(); ++i) {
    worst = std::max(worst, std::abs(int(result[i]) - int(product.rgba[i])));
  }
  if (worst > 1) {
    state.SkipWithError(("the floor's result differs from the group's by " + std::to_string(worst) +
                         " in a channel")
                            .c_str());
    return false;
  }
  return true;
}

void BM_FiltersInputStage(benchmark::State& state) {
  if (!filtersBenchReady(state)) return;
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  glisk::GliskYUV2RGBInput input;
  FiltersBenchSink sink;
  input.addTarget(&sink);
  input.setDataType(2);
  const auto frame = filtersBenchFrame(w, h);
  for (auto _ : state) {
    input.processBytes(frame.data(), {double(w), double(h)});
    finishGpu();
  }
  input.removeAllTargets();
  bench::Versus(state, filtersBenchAnchor("BM_FiltersInputFloor", w, h), false);
}

// The input stage's result by the CPU road: I420, full-range BT.601, to RGBA, uploaded into a
// texture of the bare context.
void BM_FiltersInputFloor(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  BareGlContext context;
  if (!context.ready()) {
    state.SkipWithError("no bare GLES 2 context");
    return;
  }
  const auto frame = filtersBenchFrame(w, h);
  const std::uint8_t* y = frame.data();
  const std::uint8_t* u = y + static_cast<size_t>(w) * h;
  const std::uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
  std::vector<std::uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  BareTarget texture;
  texture.make(w, h, nullptr, false);
  for (auto _ : state) {
    libyuv::J420ToABGR(y, w, u, w / 2, v, w / 2, rgba.data(), w * 4, w, h);
    texture.upload(rgba.data());
    glFinish();
  }
  texture.release();
}

// The group's frame, and in alternation with it its floor's (the anchor's p50 over the same
// stretch of time: the shared machine's load moves both alike).
void BM_FiltersBeautyGroup(benchmark::State& state) {
  if (!filtersBenchReady(state)) return;
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const platform::gpu::Image image = filtersBenchImage(w, h);
  BareGlContext context;
  BareBeautyPasses floor;
  if (!makeBeautyFloor(state, context, floor, image)) return;
  glisk::GliskBeautifyFilter beauty;
  FiltersBenchSink sink;
  beauty.addTarget(&sink);
  beauty.setBeautyLevel(kBenchSmoothing);
  beauty.setWhitenessLevel(kBenchWhitening);
  platform::gpu::Picture picture(image);
  picture.addTarget(&beauty);
  auto frame = [&] {
    beauty.setDownSampleFactor(2.0);
    picture.processImage();
    finishGpu();
  };
  // One frame before timing, as the floor has had: the first draws build the renderer's code.
  frame();
  bench::RunInterleaved(
      state, static_cast<std::int64_t>(image.rgba.size()), frame,
      [&] {
        floor.draw();
        glFinish();
      },
      1);
  picture.removeAllTargets();
  beauty.removeAllTargets();
  bench::Versus(state, filtersBenchAnchor("BM_FiltersBeautyFloor", w, h), false);
}

// The beauty group's floor: its five passes on a bare context (see the top of this file).
void BM_FiltersBeautyFloor(benchmark::State& state) {
  if (!filtersBenchReady(state)) return;
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const platform::gpu::Image image = filtersBenchImage(w, h);
  BareGlContext context;
  BareBeautyPasses passes;
  if (!makeBeautyFloor(state, context, passes, image)) return;
  for (auto _ : state) {
    passes.draw();
    glFinish();
  }
}

void BM_FiltersOutputStage(benchmark::State& state) {
  if (!filtersBenchReady(state)) return;
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  glisk::GliskRGB2YUVOutput output;
  output.setDataType(2);
  const std::uint8_t* bytes = nullptr;
  output.setFrameProcessingCompletion([&](platform::gpu::FrameOutput*, platform::gpu::FrameTime) {
    bytes = output.getByteBuffer();
  });
  platform::gpu::Picture picture(filtersBenchImage(w, h));
  picture.addTarget(&output);
  for (auto _ : state) {
    picture.processImage();
    benchmark::DoNotOptimize(bytes);
  }
  picture.removeAllTargets();
  bench::Versus(state, filtersBenchAnchor("BM_FiltersOutputFloor", w, h), false);
}

// The output stage's result by the CPU road: the RGBA frame read back from a framebuffer of the
// bare context, then to I420, full-range BT.601.
void BM_FiltersOutputFloor(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  BareGlContext context;
  if (!context.ready()) {
    state.SkipWithError("no bare GLES 2 context");
    return;
  }
  const platform::gpu::Image image = filtersBenchImage(w, h);
  BareTarget source;
  source.make(w, h, image.rgba.data(), true);
  std::vector<std::uint8_t> rgba(image.rgba.size());
  std::vector<std::uint8_t> frame(static_cast<size_t>(w) * h * 3 / 2);
  std::uint8_t* y = frame.data();
  std::uint8_t* u = y + static_cast<size_t>(w) * h;
  std::uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
  for (auto _ : state) {
    source.read(rgba.data());
    libyuv::ABGRToJ420(rgba.data(), w * 4, y, w, u, w / 2, v, w / 2, w, h);
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  source.release();
}

// The facade's frame by the floors above, in place like the facade: NV12 (full-range BT.601) to
// RGBA, uploaded, the beauty group's five passes at the facade's strengths (6 and 4 of 10),
// read back, RGBA to NV12.
class FacadeFloor {
 public:
  FacadeFloor(int w, int h)
      : w_(w), h_(h), frame_(filtersBenchFrame(w, h)), rgba_(size_t(w) * h * 4) {}

  bool make(benchmark::State& state) {
    return makeBeautyFloor(state, context_, passes_, filtersBenchImage(w_, h_));
  }

  void frame() {
    std::uint8_t* y = frame_.data();
    std::uint8_t* uv = y + static_cast<size_t>(w_) * h_;
    libyuv::NV12ToABGRMatrix(y, w_, uv, w_, rgba_.data(), w_ * 4, &libyuv::kYuvJPEGConstants, w_,
                             h_);
    passes_.upload(rgba_.data());
    passes_.draw();
    passes_.read(rgba_.data());
    libyuv::ABGRToNV12(rgba_.data(), w_ * 4, y, w_, uv, w_, w_, h_);
    benchmark::DoNotOptimize(frame_.data());
    benchmark::ClobberMemory();
  }

 private:
  const int w_, h_;
  std::vector<std::uint8_t> frame_;
  std::vector<std::uint8_t> rgba_;
  BareGlContext context_;
  BareBeautyPasses passes_;
};

// A facade call, and in alternation with it its floor's frame (as the beauty group's case).
void BM_FiltersFacadeFrame(benchmark::State& state) {
  if (!filtersBenchReady(state)) return;
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  FacadeFloor floor(w, h);
  if (!floor.make(state)) return;
  auto filter = glisk::GliskFilter::create();
  filter->setBeautyLevel(6);
  filter->setWhitenessLevel(4);
  auto frame = filtersBenchFrame(w, h);
  auto call = [&] {
    benchmark::DoNotOptimize(
        filter->processData(frame.data(), 1, 1, static_cast<int>(frame.size()), w, h));
  };
  call();
  bench::RunInterleaved(
      state, static_cast<std::int64_t>(frame.size()), call, [&] { floor.frame(); }, 1);
  bench::Versus(state, filtersBenchAnchor("BM_FiltersFacadeFloor", w, h), false);
}

void BM_FiltersFacadeFloor(benchmark::State& state) {
  if (!filtersBenchReady(state)) return;
  FacadeFloor floor(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (!floor.make(state)) return;
  for (auto _ : state) floor.frame();
}

void filtersBenchSizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);
}

// Frames a case interleaved with its anchor times (each of them, and of the anchor's).
constexpr int kFiltersInterleavedFrames = 40;

BENCHMARK(BM_FiltersInputStage)->Apply(filtersBenchSizes)->UseRealTime();
BENCHMARK(BM_FiltersInputFloor)->Apply(filtersBenchSizes)->UseRealTime();
BENCHMARK(BM_FiltersBeautyGroup)
    ->Apply(filtersBenchSizes)
    ->Iterations(kFiltersInterleavedFrames)
    ->UseManualTime();
BENCHMARK(BM_FiltersBeautyFloor)->Apply(filtersBenchSizes)->UseRealTime();
BENCHMARK(BM_FiltersOutputStage)->Apply(filtersBenchSizes)->UseRealTime();
BENCHMARK(BM_FiltersOutputFloor)->Apply(filtersBenchSizes)->UseRealTime();
BENCHMARK(BM_FiltersFacadeFrame)
    ->Apply(filtersBenchSizes)
    ->Iterations(kFiltersInterleavedFrames)
    ->UseManualTime();
BENCHMARK(BM_FiltersFacadeFloor)->Apply(filtersBenchSizes)->UseRealTime();

}  // namespace
