/*
 * Sets up an offscreen GLES 2 context on one serial queue and keeps the shader programs and
 * framebuffer cache that go with it. The constructor creates the context on the queue and waits;
 * after that, work gets there through runSync() or runAsync(). A context is current on one thread
 * at a time, so GL calls belong on this queue. A failed setup throws nothing: it records a reason
 * and leaves available_ unset. Teardown may be requested more than once, and destroyContext()
 * allows for that.
 */
#include "platform/gpu/ProcessingContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "platform/ProcessEnd.h"
#include "platform/SerialQueue.h"
#include "platform/gpu/Framebuffer.h"
#include "platform/gpu/Program.h"

namespace platform::gpu {

namespace {

// Matches whole names in the space-separated list. A bare strstr would also find "EGL_KHR_image"
// inside "EGL_KHR_image_base"; the character on either side must be a space or an end of the list.
bool hasEglExtension(EGLDisplay display, const char* name) {
  const char* all = eglQueryString(display, EGL_EXTENSIONS);
  if (all == nullptr) return false;
  const size_t len = std::strlen(name);
  for (const char* p = all; (p = std::strstr(p, name)) != nullptr; p += len) {
    if ((p == all || p[-1] == ' ') && (p[len] == ' ' || p[len] == '\0')) return true;
  }
  return false;
}

EGLDisplay openSurfacelessDisplay() {
  const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (clientExtensions != nullptr &&
      std::strstr(clientExtensions, "EGL_MESA_platform_surfaceless") != nullptr) {
    // Extension functions are looked up at run time; a null result falls through to the default
    // display.
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay != nullptr) {
      EGLDisplay display =
          getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
      if (display != EGL_NO_DISPLAY) return display;
    }
  }
  // Without the platform extension the default display follows EGL_PLATFORM.
  return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

}  // namespace

ProcessingContext& ProcessingContext::shared() {
  // Never destroyed: filters on other threads still reach it while `exit` runs. An exit without
  // the process's end (a library's) still lets go of the context and joins the queue, where its
  // destructor did, so that no GL call meets the driver's own clean-up.
  static ProcessingContext* const instance = [] {
    auto* made = new ProcessingContext;
    std::atexit([] { shared().stopForExit(); });
    return made;
  }();
  return *instance;
}

ProcessingContext::ProcessingContext()
    : queue_(std::make_unique<SerialQueue>("gpu.processing")),
      checker_(std::make_unique<ThreadChecker>(*queue_)) {
  // Waiting settles available_ and failureReason_ before the constructor returns.
  queue_->postAndWait([this] { createContext(); });
  // The process's end lets go of the context and joins the queue before static destructors;
  // the filters' objects destroyed later find the queue shut (runSync answers false).
  SerialQueue* queue = queue_.get();
  // If the end-of-process step is not accepted, the context is given up at once and the queue
  // shut, which leaves available_ false.
  if (!ProcessEnd::process().add(EndStage::kShared, "GPU queue \"gpu.processing\"", [this, queue] {
        queue->postAndWait([this] { destroyContext(); });
        return queue->shutdown();
      })) {
    queue_->postAndWait([this] { destroyContext(); });
    queue_->shutdown();
  }
}

ProcessingContext::~ProcessingContext() { stopForExit(); }

void ProcessingContext::stopForExit() {
  // After an earlier teardown the queue is already shut and the task does not run.
  queue_->postAndWait([this] { destroyContext(); });
  queue_->shutdown();
}

void ProcessingContext::createContext() {
  EGLDisplay display = openSurfacelessDisplay();
  if (display == EGL_NO_DISPLAY) {
    failureReason_ = "no EGL display on the surfaceless platform";
    return;
  }
  EGLint major = 0;
  EGLint minor = 0;
  if (!eglInitialize(display, &major, &minor)) {
    failureReason_ = "eglInitialize failed (error 0x" + std::to_string(eglGetError()) + ")";
    return;
  }
  // Stored as soon as the display is initialised, so destroyContext() still releases the thread's
  // EGL state when a later step fails.
  display_ = display;
  if (!eglBindAPI(EGL_OPENGL_ES_API)) {
    failureReason_ = "EGL has no OpenGL ES API";
    return;
  }
  const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
  // Both extensions are needed: one creates a context without a config, the other makes it current
  // without a surface.
  if (hasEglExtension(display, "EGL_KHR_no_config_context") &&
      hasEglExtension(display, "EGL_KHR_surfaceless_context")) {
    context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, contextAttributes);
  } else {
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                       EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (eglChooseConfig(display, configAttributes, &config, 1, &count) && count == 1) {
      // The 1 × 1 pbuffer only gives eglMakeCurrent a surface to bind; pictures are drawn into
      // framebuffer objects of their own size.
      const EGLint pbufferAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
      surface = eglCreatePbufferSurface(display, config, pbufferAttributes);
      context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    }
  }
  // Covers both branches, including the one where no config was found and no creation was tried.
  if (context == EGL_NO_CONTEXT) {
    failureReason_ = "no GLES 2 context (EGL error " + std::to_string(eglGetError()) + ")";
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    return;
  }
  if (!eglMakeCurrent(display, surface, surface, context)) {
    failureReason_ = "eglMakeCurrent failed (EGL error " + std::to_string(eglGetError()) + ")";
    // The members are not set yet, so destroyContext() would not find these handles; they must be
    // released here.
    eglDestroyContext(display, context);
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    return;
  }
  context_ = context;
  surface_ = surface;
  framebuffers_ = std::make_unique<FramebufferCache>();
  available_ = true;
}

void ProcessingContext::destroyContext() {
  // Programs and cached framebuffers go while the context is still current, because deleting GL
  // objects needs it.
  programs_.clear();
  framebuffers_.reset();
  // Null when no display was initialised or an earlier call has already cleaned up.
  if (display_ == nullptr) return;
  EGLDisplay display = display_;
  // EGL puts off destroying a context that is still current, so it is unbound first.
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (context_ != nullptr) eglDestroyContext(display, context_);
  if (surface_ != nullptr) eglDestroySurface(display, surface_);
  // The display is not terminated: that would unload Mesa's driver at exit, and LeakSanitizer
  // could then no longer tell Mesa's own allocations from ours.
  eglReleaseThread();
  context_ = surface_ = display_ = nullptr;
  available_ = false;
}

// The caller is blocked until the task has run, so a task may capture locals by reference. One
// given to runAsync() may outlive the call and must own what it uses.
bool ProcessingContext::runSync(const std::function<void()>& task) {
  return queue_->postAndWait(task);
}

bool ProcessingContext::runAsync(std::function<void()> task) {
  return queue_->post(std::move(task));
}

bool ProcessingContext::isProcessingThread() const { return queue_->isCurrent(); }

SerialQueue& ProcessingContext::queue() { return *queue_; }

void ProcessingContext::useAsCurrent() { LANTREL_DCHECK_ON(*checker_); }

void ProcessingContext::finish() {
  LANTREL_DCHECK_ON(*checker_);
  // Without a current context there is nothing to wait for, and GL must not be called.
  if (available_) glFinish();
}

std::shared_ptr<Program> ProcessingContext::program(const std::string& vertexKernel,
                                                    const std::string& fragmentKernel) {
  LANTREL_DCHECK_ON(*checker_);
  // Both sources together form the key, so filters with identical shaders share one program. The
  // map keeps its own reference: a program stays until dropProgram() or teardown, even when no
  // filter uses it.
  auto key = std::make_pair(vertexKernel, fragmentKernel);
  auto it = programs_.find(key);
  if (it != programs_.end()) return it->second;
  auto program = std::make_shared<Program>(vertexKernel, fragmentKernel);
  ++programsBuilt_;
  programs_.emplace(std::move(key), program);
  return program;
}

void ProcessingContext::dropProgram(const std::shared_ptr<Program>& program) {
  LANTREL_DCHECK_ON(*checker_);
  for (auto it = programs_.begin(); it != programs_.end(); ++it) {
    // Compares identity, not source text. Other holders keep their program, while the next
    // program() call with the same sources builds a new one.
    if (it->second == program) {
      programs_.erase(it);
      return;
    }
  }
}

FramebufferCache& ProcessingContext::framebufferCache() {
  LANTREL_DCHECK_ON(*checker_);
  // Created on demand when setup failed or teardown has run, so the returned reference is valid
  // even without a context.
  if (!framebuffers_) framebuffers_ = std::make_unique<FramebufferCache>();
  return *framebuffers_;
}

}  // namespace platform::gpu
