#pragma once
// A filter group: a small graph of filters seen from outside as one filter. Frames handed to the
// group go to its initial filters; its targets are those of its terminal filter. An initial
// filter may be named to be skipped when new frames are announced (it is fed another way).
// The group borrows its filters; the owner of the group owns them.
//
// Lives on the processing queue; the set-up calls run there synchronously from any thread.

#include <vector>

#include "platform/gpu/FrameOutput.h"

namespace platform::gpu {

class FilterGroup : public FrameOutput, public FrameInput {
 public:
  FilterGroup() = default;
  ~FilterGroup() override = default;

  void addFilter(FrameInput* filter);
  void setInitialFilters(std::vector<FrameInput*> filters);
  void setTerminalFilter(FrameOutput* filter);
  FrameOutput* terminalFilter() const;
  void setInputFilterToIgnoreForUpdates(FrameInput* filter);

  using FrameOutput::addTarget;
  void addTarget(FrameInput* target, int index) override;
  void removeTarget(FrameInput* target) override;
  void removeAllTargets() override;
  std::vector<Target> targets() const override;
  std::shared_ptr<Framebuffer> framebufferForOutput() const override;

  void setInputFramebuffer(std::shared_ptr<Framebuffer> framebuffer, int index) override;
  void setInputSize(Size size, int index) override;
  void setInputRotation(Rotation rotation, int index) override;
  void newFrameReady(FrameTime time, int index) override;

 protected:
  std::vector<FrameInput*> filters_;
  std::vector<FrameInput*> initialFilters_;
  FrameOutput* terminalFilter_ = nullptr;
  FrameInput* ignoreForUpdates_ = nullptr;
};

}  // namespace platform::gpu
