#pragma once
// The beauty group: skin mask → horizontal blur → variance-gated vertical blur → blend with the
// unprocessed frame and whitening → sharpening where nothing was smoothed → optional colour
// lookup. Three strengths in [0, 1]: smoothing, whitening and the lookup's intensity (0, 0 and
// 0.35 from construction); they reach the passes with the next frame.
//
// For frames at least 960 pixels wide with a down-sample factor other than 1, the mask and the
// two blurs run at 1 / factor of the frame's size; narrower frames reset the factor to 1. The
// sharpening strength is smoothing × (aspect / (16 / 9)) × 0.6.
//
// The group owns its passes. Installing or removing the lookup keeps the group's downstream
// targets.
//
// Threads: frames on the processing queue; the setters from any thread (the strengths are
// plain stores; `setFilterImage` relinks synchronously on the processing queue and must not run
// while the caller has a frame in flight).

#include <atomic>
#include <memory>
#include <optional>

#include "platform/gpu/FilterGroup.h"
#include "platform/gpu/Picture.h"

namespace platform::gpu {
class LookupFilter;
}

namespace glisk {

class GliskMaskFilter;
class GliskSmoothHorizontalFilter;
class GliskSmoothVerticalFilter;
class GliskSmoothMixFilter;
class GliskSharpFilter;

class GliskBeautifyFilter : public platform::gpu::FilterGroup {
 public:
  GliskBeautifyFilter();
  ~GliskBeautifyFilter() override;

  void setBeautyLevel(float level);
  void setWhitenessLevel(float level);
  void setFilterMixLevel(float level);
  void setDownSampleFactor(double factor);
  // Installs the image as the lookup table, or removes the lookup with none.
  void setFilterImage(const std::optional<platform::gpu::Image>& image);

  double smoothDegree() const { return smoothDegree_; }
  double whiteDegree() const { return whiteDegree_; }
  double mixDegree() const { return mixDegree_; }
  double downSampleFactor() const { return downSampleFactor_; }
  double sharpFactor() const { return sharpFactor_; }
  platform::gpu::Size imageSize() const { return imageSize_; }

  GliskMaskFilter& maskFilter() { return *maskFilter_; }
  GliskSmoothHorizontalFilter& smoothHorizontalFilter() { return *smoothHorizontalFilter_; }
  GliskSmoothVerticalFilter& smoothVerticalFilter() { return *smoothVerticalFilter_; }
  GliskSmoothMixFilter& smoothMixFilter() { return *smoothMixFilter_; }
  GliskSharpFilter& sharpenFilter() { return *sharpenFilter_; }
  platform::gpu::LookupFilter* lookupFilter() { return inputFilter_.get(); }

  void setInputFramebuffer(std::shared_ptr<platform::gpu::Framebuffer> framebuffer,
                           int index) override;
  void newFrameReady(platform::gpu::FrameTime time, int index) override;

 private:
  std::atomic<double> smoothDegree_{0.0};
  std::atomic<double> whiteDegree_{0.0};
  std::atomic<double> mixDegree_{0.35};
  std::atomic<double> downSampleFactor_{1.0};
  double sharpFactor_ = 1.0;       // processing queue
  platform::gpu::Size imageSize_;  // processing queue
  std::unique_ptr<GliskMaskFilter> maskFilter_;
  std::unique_ptr<GliskSmoothHorizontalFilter> smoothHorizontalFilter_;
  std::unique_ptr<GliskSmoothVerticalFilter> smoothVerticalFilter_;
  std::unique_ptr<GliskSmoothMixFilter> smoothMixFilter_;
  std::unique_ptr<GliskSharpFilter> sharpenFilter_;
  std::unique_ptr<platform::gpu::LookupFilter> inputFilter_;
  std::unique_ptr<platform::gpu::Picture> lookupPicture_;
};

}  // namespace glisk
