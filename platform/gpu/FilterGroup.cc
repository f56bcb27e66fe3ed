#include "platform/gpu/FilterGroup.h"

#include <cassert>

#include "platform/gpu/ProcessingContext.h"

namespace platform::gpu {

namespace {

ProcessingContext& groupContext() { return ProcessingContext::shared(); }

}  // namespace

void FilterGroup::addFilter(FrameInput* filter) {
  groupContext().runSync([&] { filters_.push_back(filter); });
}

void FilterGroup::setInitialFilters(std::vector<FrameInput*> filters) {
  groupContext().runSync([&] { initialFilters_ = std::move(filters); });
}

void FilterGroup::setTerminalFilter(FrameOutput* filter) {
  groupContext().runSync([&] { terminalFilter_ = filter; });
}

FrameOutput* FilterGroup::terminalFilter() const {
  FrameOutput* terminal = nullptr;
  groupContext().runSync([&] { terminal = terminalFilter_; });
  return terminal;
}

void FilterGroup::setInputFilterToIgnoreForUpdates(FrameInput* filter) {
  groupContext().runSync([&] { ignoreForUpdates_ = filter; });
}

void FilterGroup::addTarget(FrameInput* target, int index) {
  if (FrameOutput* terminal = terminalFilter()) terminal->addTarget(target, index);
}

void FilterGroup::removeTarget(FrameInput* target) {
  if (FrameOutput* terminal = terminalFilter()) terminal->removeTarget(target);
}

void FilterGroup::removeAllTargets() {
  if (FrameOutput* terminal = terminalFilter()) terminal->removeAllTargets();
}

std::vector<FrameOutput::Target> FilterGroup::targets() const {
  if (FrameOutput* terminal = terminalFilter()) return terminal->targets();
  return {};
}

std::shared_ptr<Framebuffer> FilterGroup::framebufferForOutput() const {
  std::shared_ptr<Framebuffer> framebuffer;
  groupContext().runSync([&] {
    if (terminalFilter_) framebuffer = terminalFilter_->framebufferForOutput();
  });
  return framebuffer;
}

void FilterGroup::setInputFramebuffer(std::shared_ptr<Framebuffer> framebuffer, int index) {
  LANTREL_DCHECK_ON_GPU_QUEUE();
  for (FrameInput* filter : initialFilters_) filter->setInputFramebuffer(framebuffer, index);
}

void FilterGroup::setInputSize(Size size, int index) {
  LANTREL_DCHECK_ON_GPU_QUEUE();
  for (FrameInput* filter : initialFilters_) filter->setInputSize(size, index);
}

void FilterGroup::setInputRotation(Rotation rotation, int index) {
  groupContext().runSync([&] {
    for (FrameInput* filter : initialFilters_) filter->setInputRotation(rotation, index);
  });
}

void FilterGroup::newFrameReady(FrameTime time, int index) {
  LANTREL_DCHECK_ON_GPU_QUEUE();
  for (FrameInput* filter : initialFilters_) {
    if (filter != ignoreForUpdates_) filter->newFrameReady(time, index);
  }
}

}  // namespace platform::gpu
