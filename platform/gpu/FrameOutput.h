#pragma once
// Frame sources and frame targets of the image-filter framework.
//
// A source (`FrameOutput`) has ordered targets, each with the texture index the target takes
// the source's frames at. For each frame the source hands every target, in target order, its
// output framebuffer and its size at that index, then announces the new frame to each target.
// Targets are borrowed: whoever links a target to a source removes the link before destroying
// the target.
//
// Threads: everything runs on the processing queue of `ProcessingContext`. The link operations
// (`addTarget`, `removeTarget`, `removeAllTargets`, `targets`) and the set-up calls
// (`forceProcessingAtSize`, `setFrameProcessingCompletion`) may be called from any thread: they
// run synchronously on the queue. The frame calls of `FrameInput` are made on the queue only.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/gpu/GpuTypes.h"

namespace platform::gpu {

class Framebuffer;

class FrameInput {
 public:
  virtual ~FrameInput() = default;
  virtual void setInputFramebuffer(std::shared_ptr<Framebuffer> framebuffer, int index) = 0;
  virtual void setInputSize(Size size, int index) = 0;
  virtual void setInputRotation(Rotation rotation, int index) = 0;
  virtual void newFrameReady(FrameTime time, int index) = 0;
  // The index a new link takes when none is given; a two-input target hands out 0 to its first
  // link and 1 to the next.
  virtual int nextAvailableTextureIndex() { return 0; }
};

class FrameOutput {
 public:
  struct Target {
    FrameInput* input;
    int index;
  };
  using Completion = std::function<void(FrameOutput* output, FrameTime time)>;

  FrameOutput() = default;
  virtual ~FrameOutput() = default;
  FrameOutput(const FrameOutput&) = delete;
  FrameOutput& operator=(const FrameOutput&) = delete;

  // Links `target` at its next available texture index.
  void addTarget(FrameInput* target);
  virtual void addTarget(FrameInput* target, int index);
  virtual void removeTarget(FrameInput* target);
  virtual void removeAllTargets();
  virtual std::vector<Target> targets() const;

  // A processing size that overrides the size of the input (zero size: none).
  virtual void forceProcessingAtSize(Size size);
  // Called on the processing queue after each rendered frame.
  void setFrameProcessingCompletion(Completion completion);

  // The framebuffer of the last rendered frame, if the source still holds it.
  virtual std::shared_ptr<Framebuffer> framebufferForOutput() const { return outputFramebuffer_; }

 protected:
  // Hands `framebuffer` (or the output framebuffer) and `size` to every target, in order.
  void deliverToTargets(const std::shared_ptr<Framebuffer>& framebuffer, Size size);
  void announceToTargets(FrameTime time);

  std::vector<Target> targets_;
  std::shared_ptr<Framebuffer> outputFramebuffer_;
  Size forcedSize_;
  Completion completion_;
};

}  // namespace platform::gpu
