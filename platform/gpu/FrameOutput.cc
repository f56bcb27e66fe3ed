#include "platform/gpu/FrameOutput.h"

#include <algorithm>
#include <cassert>

#include "platform/gpu/ProcessingContext.h"

namespace platform::gpu {

void FrameOutput::addTarget(FrameInput* target) {
  if (target == nullptr) return;
  addTarget(target, target->nextAvailableTextureIndex());
}

void FrameOutput::addTarget(FrameInput* target, int index) {
  if (target == nullptr) return;
  ProcessingContext::shared().runSync([&] {
    for (const Target& t : targets_) {
      if (t.input == target) return;
    }
    targets_.push_back({target, index});
  });
}

void FrameOutput::removeTarget(FrameInput* target) {
  ProcessingContext::shared().runSync([&] {
    targets_.erase(std::remove_if(targets_.begin(), targets_.end(),
                                  [target](const Target& t) { return t.input == target; }),
                   targets_.end());
  });
}

void FrameOutput::removeAllTargets() {
  ProcessingContext::shared().runSync([&] { targets_.clear(); });
}

std::vector<FrameOutput::Target> FrameOutput::targets() const {
  std::vector<Target> copy;
  ProcessingContext::shared().runSync([&] { copy = targets_; });
  return copy;
}

void FrameOutput::forceProcessingAtSize(Size size) {
  ProcessingContext::shared().runSync([&] { forcedSize_ = size; });
}

void FrameOutput::setFrameProcessingCompletion(Completion completion) {
  ProcessingContext::shared().runSync([&] { completion_ = std::move(completion); });
}

void FrameOutput::deliverToTargets(const std::shared_ptr<Framebuffer>& framebuffer, Size size) {
  LANTREL_DCHECK_ON_GPU_QUEUE();
  for (const Target& t : targets_) {
    t.input->setInputFramebuffer(framebuffer, t.index);
    t.input->setInputSize(size, t.index);
  }
}

void FrameOutput::announceToTargets(FrameTime time) {
  LANTREL_DCHECK_ON_GPU_QUEUE();
  // A target may relink while it handles the frame; announce to the targets of this frame.
  const size_t count = targets_.size();
  for (size_t i = 0; i < count && i < targets_.size(); ++i) {
    const Target t = targets_[i];
    t.input->newFrameReady(time, t.index);
  }
}

}  // namespace platform::gpu
