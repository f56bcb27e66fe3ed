#pragma once
// The one GPU processing context of the image-filter framework.
//
// An EGL display on Mesa's surfaceless platform (no window system, no X) and a GLES 2 context
// made without a config (EGL_KHR_no_config_context; a 1 x 1 pbuffer config where that extension
// is missing), current on one processing thread: the serial queue "gpu.processing". Every GL
// call of the framework and of the filters runs there, through `runSync` (the queue's
// postAndWait: inline when already on the queue, otherwise the caller blocks until done).
//
// The context also keeps the two caches every filter shares: programs by (vertex, fragment)
// kernel pair and texture-backed framebuffers by size and texture options.
//
// When no context can be made (no EGL, no Mesa driver) `available()` is false and
// `failureReason()` says why; tasks still run on the queue, but GL calls do nothing. Users check
// `available()` before relying on results.
//
// Thread safety: `shared`, `available`, `failureReason`, `runSync`, `runAsync` and
// `isProcessingThread` from any thread; everything else only on the processing queue.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/ThreadChecker.h"

namespace platform {
class SerialQueue;
}

namespace platform::gpu {

class FramebufferCache;
class Program;

class ProcessingContext {
 public:
  // The process-wide context, made on first use and never destroyed.
  static ProcessingContext& shared();

  ~ProcessingContext();
  ProcessingContext(const ProcessingContext&) = delete;
  ProcessingContext& operator=(const ProcessingContext&) = delete;

  bool available() const { return available_; }
  const std::string& failureReason() const { return failureReason_; }

  // Runs `task` on the processing queue and waits; inline on the queue itself. Returns false
  // when the queue refused it (shutting down).
  bool runSync(const std::function<void()>& task);
  bool runAsync(std::function<void()> task);
  bool isProcessingThread() const;
  SerialQueue& queue();
  // Bound to the processing queue; see LANTREL_DCHECK_ON_GPU_QUEUE.
  const ThreadChecker& checker() const { return *checker_; }

  // Makes the context current on the processing thread (it always is; kept for callers that
  // say so explicitly).
  void useAsCurrent();
  // Waits for the GPU to finish every command issued so far.
  void finish();

  // The program of a kernel pair, built (compiled, not linked) on first request; later requests
  // of the same pair return the same program. Linking is the caller's step, since attributes
  // must be registered first.
  std::shared_ptr<Program> program(const std::string& vertexKernel,
                                   const std::string& fragmentKernel);
  // Forgets a program (after a failed link) so the next request builds it anew.
  void dropProgram(const std::shared_ptr<Program>& program);
  int programsBuiltForTesting() const { return programsBuilt_; }

  FramebufferCache& framebufferCache();

 private:
  ProcessingContext();
  void createContext();   // on the queue
  void destroyContext();  // on the queue
  // Lets go of the context and shuts the queue (a no-op once the process's end did).
  void stopForExit();

  std::unique_ptr<SerialQueue> queue_;
  std::unique_ptr<ThreadChecker> checker_;
  bool available_ = false;
  std::string failureReason_;
  void* display_ = nullptr;  // EGLDisplay
  void* context_ = nullptr;  // EGLContext
  void* surface_ = nullptr;  // EGLSurface, only without no-config contexts
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Program>> programs_;
  int programsBuilt_ = 0;
  std::unique_ptr<FramebufferCache> framebuffers_;
};

}  // namespace platform::gpu

// Asserts (debug builds) that the caller runs on the GPU processing queue.
#define LANTREL_DCHECK_ON_GPU_QUEUE() \
  LANTREL_DCHECK_ON(::platform::gpu::ProcessingContext::shared().checker())
